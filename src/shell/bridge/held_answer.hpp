// A command's big answer travels to the page once. The shell keeps the JSON
// text of the last command answer that was an object (an analysis report),
// under a token that the answer envelope carries; a later call from the page
// names the token where the text belongs among its arguments, and the shell
// puts the text there before the call runs. Saving a fresh analysis then
// sends a few bytes instead of the whole report again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/result.hpp"
#include "shell/bridge/answer_parts.hpp"

namespace tallyfin::shell {

struct HeldAnswer {
    std::string token;
    // The text, until a call has used it.
    std::optional<std::string> text;
    // When the text is big, the answer envelope of each part that the page
    // asks for one by one, made ready off the main thread; a part is sent
    // once and left empty, and `parts_left` counts those still to send.
    std::vector<std::string> parts;
    std::size_t parts_left = 0;
};

// The refusal when a call names a token that is not the one held: unknown,
// replaced by a newer answer, or already used (a text is used once).
inline constexpr const char* kHeldAnswerGoneText =
    "The program no longer holds that answer: it is kept for one use, until the next one comes.";

// The message key that lists where held answers go: a list of
// {"answer": token, "path": [key or index, ...]}, each path leading inside
// the call's arguments to a null the page left in the text's place. The
// references travel beside the arguments, so no value the page sends is
// ever taken for one.
inline constexpr std::string_view kHeldAnswersKey = "heldAnswers";

// Puts the held text in each place `references` names in `args` and lets
// go of it; the held answer itself stays while the page has parts of it to
// ask for. Checks every reference before changing anything: a malformed
// list, a path that does not lead to a null, or a token other than the held
// one fails with a text, and `args` and `held` stay as they were.
Status fill_held_answers(nlohmann::json& args, const nlohmann::json& references,
                         std::optional<HeldAnswer>& held);

}  // namespace tallyfin::shell
