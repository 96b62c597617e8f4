/*
 * Turns a command body's result into exactly one answer: every failure goes through
 * reject_with_text as a JSON string, and each success resolves with JSON text.
 */
#include "commands/responders.hpp"

#include <string>
#include <utility>

#include "report/json_writer.hpp"

namespace tallyfin {

void reject_with_text(CommandCall& call, std::string_view text) {
    call.reject(json_string(text));
}

void respond_with_report(CommandCall& call, Result<AnalysisReport> result) {
    if (!result.ok()) {
        reject_with_text(call, result.error());
        return;
    }
    // Writing the report can fail on its own, after the analysis succeeded, and that error is
    // rejected the same way.
    Result<std::string> json = report_to_json(std::move(result).value());
    if (!json.ok()) {
        reject_with_text(call, json.error());
        return;
    }
    call.resolve(std::move(json).value());
}

void respond_with_count(CommandCall& call, Result<std::uint64_t> result) {
    if (!result.ok()) {
        reject_with_text(call, result.error());
        return;
    }
    // The decimal digits of the count are already valid JSON number text, for example 42 becomes
    // "42".
    call.resolve(std::to_string(result.value()));
}

void respond_with_nothing(CommandCall& call, Status result) {
    if (!result.ok()) {
        reject_with_text(call, result.error());
        return;
    }
    call.resolve("null");
}

}  // namespace tallyfin
