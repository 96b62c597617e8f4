/*
 * Moves a command's held answer text into the null that a later call marked for it, can hand that
 * text back when the call is refused, and keeps big answers cut into part envelopes under a byte
 * budget. fill_held_answers and return_held_answer share one optional HeldAnswer that the caller
 * owns. AnswersInParts keeps its answers oldest first and evicts the oldest to fit a new one. It
 * also keeps a bounded list of evicted tokens, so a late request for a part can tell an evicted
 * answer from an unknown one.
 */
#include "shell/bridge/held_answer.hpp"

#include <algorithm>
#include <utility>

namespace tallyfin::shell {

namespace {

// How many tokens of answers let go for room are remembered, so that their
// parts answer why they are gone.
constexpr std::size_t kLetGoRemembered = 64;

// The value that `path` leads to inside `args`, or nullptr.
nlohmann::json* place_of(nlohmann::json& args, const nlohmann::json& path) {
    // An empty path would name `args` itself, which is never a place for a held text.
    if (!path.is_array() || path.empty()) {
        return nullptr;
    }
    nlohmann::json* at = &args;
    // A string step goes into an object and an unsigned number into a list, so ["report", 0]
    // reaches args["report"][0]. Any other step, a missing key or an index past the end gives
    // nullptr.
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
    return at;
}

}  // namespace

Status fill_held_answers(nlohmann::json& args, const nlohmann::json& references,
                         std::optional<HeldAnswer>& held, std::optional<TakenHeldAnswer>* taken) {
    if (!references.is_array()) {
        return make_error(kMalformedMessageText);
    }
    nlohmann::json* filled = nullptr;
    const nlohmann::json* filled_path = nullptr;
    // Every reference is checked before anything moves, so a refusal leaves `args` and `held`
    // untouched. A second valid reference is refused because the text can fill only one place.
    for (const nlohmann::json& reference : references) {
        if (!reference.is_object()) {
            return make_error(kMalformedMessageText);
        }
        auto answer = reference.find("answer");
        auto path = reference.find("path");
        if (answer == reference.end() || !answer->is_string() || path == reference.end()) {
            return make_error(kMalformedMessageText);
        }
        nlohmann::json* place = place_of(args, *path);
        if (place == nullptr || !place->is_null()) {
            return make_error(kMalformedMessageText);
        }
        // One text, one use: a second reference to the same token is stale.
        if (!held || answer->get_ref<const std::string&>() != held->token || filled != nullptr) {
            return make_error(kHeldAnswerGoneText);
        }
        filled = place;
        filled_path = &*path;
    }
    // The token moves into `taken` before `held` is reset, so return_held_answer can restore the
    // same token.
    if (filled != nullptr) {
        *filled = std::move(held->text);
        if (taken != nullptr) {
            *taken = TakenHeldAnswer{std::move(held->token), *filled_path};
        }
        held.reset();
    }
    return {};
}

void return_held_answer(nlohmann::json& args, const TakenHeldAnswer& taken,
                        std::optional<HeldAnswer>& held) {
    nlohmann::json* place = place_of(args, taken.path);
    // If the text is no longer a string at that place, nothing is given back and `held` stays
    // empty.
    if (place == nullptr || !place->is_string()) {
        return;
    }
    held = HeldAnswer{taken.token, std::move(place->get_ref<std::string&>())};
    *place = nullptr;
}

void AnswersInParts::hold(std::string token, std::vector<std::string> parts) {
    std::size_t bytes = 0;
    for (const std::string& part : parts) {
        bytes += part.size();
    }
    if (bytes > max_bytes_) {
        // Larger than all that may be held: it is let go at once.
        remember_let_go(std::move(token));
        return;
    }
    bytes_ += bytes;
    std::size_t count = parts.size();
    held_.push_back(Held{std::move(token), std::move(parts), bytes, count});
    // Evicts the oldest first until the total fits. The new answer itself is never evicted, since
    // its size alone is within the budget. For example, with a budget of 10 holding answers of 4
    // and 5, a new 6 makes 15, which drops the 4 (11) and then the 5 (6).
    while (bytes_ > max_bytes_) {
        bytes_ -= held_.front().bytes;
        remember_let_go(std::move(held_.front().token));
        held_.pop_front();
    }
}

void AnswersInParts::remember_let_go(std::string token) {
    let_go_.push_back(std::move(token));
    // Only the newest 64 evicted tokens are recognised, so older ones answer as unknown.
    if (let_go_.size() > kLetGoRemembered) {
        let_go_.pop_front();
    }
}

Result<std::string> AnswersInParts::part(std::string_view token, std::size_t n) {
    auto it = std::find_if(held_.begin(), held_.end(),
                           [&](const Held& held) { return held.token == token; });
    if (it == held_.end()) {
        bool let_go = std::find(let_go_.begin(), let_go_.end(), token) != let_go_.end();
        return make_error(let_go ? kAnswerLetGoText : kHeldAnswerGoneText);
    }
    if (n >= it->parts.size()) {
        return make_error(kMalformedMessageText);
    }
    if (it->parts[n].empty()) {
        return make_error(kHeldAnswerGoneText);  // each part is sent once
    }
    // Taking the part leaves an empty string, which marks it as given. Both byte counts drop by
    // its size, so later eviction weighs only what remains.
    std::string envelope = std::exchange(it->parts[n], std::string());
    bytes_ -= envelope.size();
    it->bytes -= envelope.size();
    if (--it->left == 0) {
        held_.erase(it);
    }
    return envelope;
}

}  // namespace tallyfin::shell
