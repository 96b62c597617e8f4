// How a big answer reaches the page without one long parse: its JSON text
// is cut into parts of about a mebibyte along its own structure, the page
// asks for each part as a call of its own and parses it when it comes, so
// the window keeps drawing between them. Putting the parsed parts together
// as the plan says gives exactly the value of the whole text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfin::shell {

inline constexpr std::size_t kAnswerPartBytes = std::size_t{1} << 20;

// One part: bytes [start, end) of the text. A value is sent as it is; a run
// holds whole elements of an array, separated by commas, and is sent inside
// "[" and "]"; a piece of a long text (cut between characters, never inside
// an escape) is sent inside quotes.
struct AnswerPart {
    enum class Kind { value, run, text };
    std::size_t start = 0;
    std::size_t end = 0;
    Kind kind = Kind::value;
};

// The plan of an answer and its parts. The plan is JSON text:
//   n                              part n, the whole value;
//   {"o": [[key, plan], ...]}      an object: each member's key (the JSON
//                                  string of the text) and its value's plan,
//                                  in the text's order;
//   {"a": [n or plan, ...]}        an array: n is a part that holds a run of
//                                  its elements, a plan is one big element;
//   {"s": [n, ...]}                a long text: the parts' texts joined.
struct AnswerPlan {
    std::string plan;
    std::vector<AnswerPart> parts;
};

// Cuts `json` into parts of about `run_bytes`. A text that is not one
// well-formed JSON value is one part, so that the page's parser reports it
// as it would the whole text.
AnswerPlan answer_parts(std::string_view json, std::size_t run_bytes = kAnswerPartBytes);

// The JSON text of part `part` of `json`.
std::string answer_part_text(std::string_view json, const AnswerPart& part);

// Appends that text to `out`.
void append_answer_part(std::string& out, std::string_view json, const AnswerPart& part);

}  // namespace tallyfin::shell
