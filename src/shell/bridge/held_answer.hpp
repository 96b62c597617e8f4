// A command's big answer travels to the page once. The shell keeps the JSON
// text of the last command answer that was an object (an analysis report),
// under a token that the answer envelope carries; a later call from the page
// names the token where the text belongs among its arguments, and the shell
// puts the text there before the call runs. Saving a fresh analysis then
// sends a few bytes instead of the whole report again.
//
// A big answer (of a command or a plugin) is also held for the page to ask
// for in parts, each under its own token, until the page has had each part.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/result.hpp"
#include "shell/bridge/answer_parts.hpp"
#include "shell/platform/plugin.hpp"

namespace tallyfin::shell {

// The text of the last object answer of a command, for one later call.
struct HeldAnswer {
    std::string token;
    std::string text;
};

// The refusal when a call names a token that is not the one held: unknown,
// replaced by a newer answer, or already used (a text is used once).
inline constexpr const char* kHeldAnswerGoneText =
    "The program no longer holds that answer: it is kept for one use, until the next one comes.";

// The refusal of a part of a big answer that was let go, before the page had
// all of its parts, to make room for newer big answers.
inline constexpr const char* kAnswerLetGoText =
    "The program let go of that answer before all of it was read, to make room for newer "
    "answers; ask for it again.";

// The refusal of a message that does not follow the bridge's form.
inline constexpr const char* kMalformedMessageText = "The call is not a valid message.";

// The message key that lists where held answers go: a list of
// {"answer": token, "path": [key or index, ...]}, each path leading inside
// the call's arguments to a null the page left in the text's place. The
// references travel beside the arguments, so no value the page sends is
// ever taken for one.
inline constexpr std::string_view kHeldAnswersKey = "heldAnswers";

// Where a held text was put in a call's arguments, so that it can be given
// back when the call is refused before it runs.
struct TakenHeldAnswer {
    std::string token;
    nlohmann::json path;
};

// Puts the held text in each place `references` names in `args` and lets
// go of it; the held answer itself stays while the page has parts of it to
// ask for. Checks every reference before changing anything: a malformed
// list, a path that does not lead to a null, or a token other than the held
// one fails with a text, and `args` and `held` stay as they were. `taken`,
// when given, learns where the text went (or nothing, for no references).
Status fill_held_answers(nlohmann::json& args, const nlohmann::json& references,
                         std::optional<HeldAnswer>& held,
                         std::optional<TakenHeldAnswer>* taken = nullptr);

// Gives a taken text back: moves it out of `args`, leaving the null the
// page sent, into `held`.
void return_held_answer(nlohmann::json& args, const TakenHeldAnswer& taken,
                        std::optional<HeldAnswer>& held);

// Big answers that the page reads in parts. Each is held under its own
// token until the page has had each of its parts once. What is held in all
// is bounded: past `max_bytes` the oldest answers are let go, and their
// remaining parts answer kAnswerLetGoText; an answer larger than
// `max_bytes` by itself is let go at once (the shell refuses such an
// answer before it comes here).
class AnswersInParts {
  public:
    // The longest answer a plugin or command may give, and room for the
    // envelopes of its parts (a few bytes a mebibyte).
    static constexpr std::size_t kMaxBytes = kMaxAnswerBytes + (kMaxAnswerBytes >> 10);

    explicit AnswersInParts(std::size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

    // Holds the answer envelopes of the parts of an answer, made ready off
    // the main thread, so that answering a part only hands one over.
    void hold(std::string token, std::vector<std::string> parts);

    // The envelope of part `part` of the answer under `token`. Each part is
    // given once; the answer is let go once each has been. A token not held,
    // or a part already given, answers kHeldAnswerGoneText (or
    // kAnswerLetGoText), a part past the end kMalformedMessageText.
    Result<std::string> part(std::string_view token, std::size_t part);

    // The bytes held now.
    std::size_t held_bytes() const { return bytes_; }

  private:
    void remember_let_go(std::string token);

    struct Held {
        std::string token;
        std::vector<std::string> parts;  // empty once given
        std::size_t bytes = 0;
        std::size_t left = 0;
    };

    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::deque<Held> held_;  // oldest first
    // The tokens of the answers let go for room, newest last (a few).
    std::deque<std::string> let_go_;
};

}  // namespace tallyfin::shell
