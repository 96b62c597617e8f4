/*
 * Gives the refusal text for an oversized answer, and reads text and boolean arguments from a JSON
 * object, with fallbacks for missing values.
 */
#include "shell/platform/plugin.hpp"

#include <string>
#include <utility>

namespace tallyfin::shell {

std::string answer_too_large_text(std::size_t bytes) {
    // Rounds up to whole mebibytes, so 1,572,864 bytes reads as 2 MiB.
    return "The answer is too large to send: it would take " +
           std::to_string((bytes + (std::size_t{1} << 20) - 1) >> 20) +
           " MiB, and an answer may take at most " + std::to_string(kMaxAnswerBytes >> 20) +
           " MiB.";
}

Result<std::string> text_arg(const nlohmann::json& args, std::string_view key,
                             std::string_view fallback) {
    if (!args.is_object()) {
        return std::string(fallback);
    }
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) {
        return std::string(fallback);
    }
    if (!it->is_string()) {
        return make_error("The argument " + std::string(key) + " must be a text.");
    }
    return it->get<std::string>();
}

Status read_text_args(const nlohmann::json& args,
                      std::initializer_list<std::pair<std::string_view, std::string*>> texts) {
    for (const auto& [key, place] : texts) {
        // Each place's current text is its fallback, so a missing or null key leaves it unchanged;
        // places written before a refusal stay written.
        Result<std::string> text = text_arg(args, key, *place);
        if (!text) {
            return text.take_error();
        }
        *place = std::move(*text);
    }
    return {};
}

bool bool_arg(const nlohmann::json& args, std::string_view key, bool fallback) {
    if (!args.is_object()) {
        return fallback;
    }
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) {
        return fallback;
    }
    return it->get<bool>();
}

}  // namespace tallyfin::shell
