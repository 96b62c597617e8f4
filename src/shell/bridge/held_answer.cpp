#include "shell/bridge/held_answer.hpp"

namespace tallyfin::shell {

namespace {

constexpr const char* kMalformedText = "The call is not a valid message.";

// The null that `path` leads to inside `args`, or nullptr.
nlohmann::json* place_of(nlohmann::json& args, const nlohmann::json& path) {
    if (!path.is_array() || path.empty()) {
        return nullptr;
    }
    nlohmann::json* at = &args;
    for (const nlohmann::json& step : path) {
        if (step.is_string() && at->is_object()) {
            auto it = at->find(step.get_ref<const std::string&>());
            if (it == at->end()) {
                return nullptr;
            }
            at = &*it;
        } else if (step.is_number_unsigned() && at->is_array()) {
            auto index = step.get<std::size_t>();
            if (index >= at->size()) {
                return nullptr;
            }
            at = &(*at)[index];
        } else {
            return nullptr;
        }
    }
    return at->is_null() ? at : nullptr;
}

}  // namespace

Status fill_held_answers(nlohmann::json& args, const nlohmann::json& references,
                         std::optional<HeldAnswer>& held) {
    if (!references.is_array()) {
        return make_error(kMalformedText);
    }
    nlohmann::json* filled = nullptr;
    for (const nlohmann::json& reference : references) {
        if (!reference.is_object()) {
            return make_error(kMalformedText);
        }
        auto answer = reference.find("answer");
        auto path = reference.find("path");
        if (answer == reference.end() || !answer->is_string() || path == reference.end()) {
            return make_error(kMalformedText);
        }
        nlohmann::json* place = place_of(args, *path);
        if (place == nullptr) {
            return make_error(kMalformedText);
        }
        // One text, one use: a second reference to the same token is stale.
        if (!held || !held->text || answer->get_ref<const std::string&>() != held->token ||
            filled != nullptr) {
            return make_error(kHeldAnswerGoneText);
        }
        filled = place;
    }
    if (filled != nullptr) {
        *filled = *std::move(held->text);
        held->text.reset();
        if (held->parts_left == 0) {
            held.reset();
        }
    }
    return {};
}

}  // namespace tallyfin::shell
