// Answers to the page: a command body's result becomes a resolved JSON value
// or a rejection with the error text as a JSON string.
#pragma once

#include <cstdint>
#include <string_view>

#include "commands/invoke.hpp"
#include "report/analysis_report.hpp"
#include "report/result.hpp"

namespace tallyfin {

// Rejects the call with `text` as a JSON string.
void reject_with_text(CommandCall& call, std::string_view text);

// Resolves with the report's JSON; rejects with the error text, or with the
// JSON writer's message should writing fail.
void respond_with_report(CommandCall& call, Result<AnalysisReport> result);

// Resolves with the count as a JSON number; rejects with the error text.
void respond_with_count(CommandCall& call, Result<std::uint64_t> result);

// Resolves with null; rejects with the error text.
void respond_with_nothing(CommandCall& call, Status result);

}  // namespace tallyfin
