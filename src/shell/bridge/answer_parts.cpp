/*
 * Cuts one JSON text into byte ranges along its structure and writes a JSON plan telling how the
 * parsed ranges fit back together. Splitter first finds where the top value ends, then plan_of
 * recurses: long strings become text pieces, small values single parts, and big objects and arrays
 * are walked member by member, with small array elements grouped into runs. Each part's index goes
 * into the plan as it is made, so plan numbers follow creation order. If any check fails,
 * answer_parts falls back to one part holding the whole text; append_answer_part rebuilds each
 * part's text.
 */
#include "shell/bridge/answer_parts.hpp"

#include <cstring>
#include <optional>

namespace tallyfin::shell {

namespace {

// Walks the structure of a JSON text: just enough to find where values end
// (strings skipped to their closing quote with memchr); the page's parser
// checks everything else.
class Splitter {
  public:
    Splitter(std::string_view json, std::size_t run_bytes) : json_(json), run_bytes_(run_bytes) {}

    // Only whitespace may follow the top value. A failure anywhere in the plan gives nullopt, and
    // the caller then uses its single-part fallback.
    std::optional<AnswerPlan> plan() {
        std::size_t start = skip_space(0);
        std::optional<std::size_t> end = value_end(start);
        if (!end || skip_space(*end) != json_.size()) {
            return std::nullopt;
        }
        AnswerPlan out;
        if (!plan_of(start, *end, out.plan)) {
            return std::nullopt;
        }
        out.parts = std::move(parts_);
        return out;
    }

  private:
    std::size_t skip_space(std::size_t at) const {
        while (at < json_.size() &&
               (json_[at] == ' ' || json_[at] == '\n' || json_[at] == '\r' || json_[at] == '\t')) {
            ++at;
        }
        return at;
    }

    // The end of the string whose opening quote is at `at`.
    std::optional<std::size_t> string_end(std::size_t at) const {
        const char* text = json_.data();
        for (;;) {
            // Searches from the byte after the current quote. A quote found at an escaped position
            // sends the loop on from there.
            const void* quote = std::memchr(text + at + 1, '"', json_.size() - at - 1);
            if (quote == nullptr) {
                return std::nullopt;
            }
            std::size_t close = static_cast<const char*>(quote) - text;
            std::size_t backslashes = 0;
            // Counts the backslashes right before the quote, stopping at the opening quote. An
            // even count, as in \\", means the quote is real; an odd one, as in \", means it is
            // escaped.
            while (close - backslashes > at + 1 && text[close - backslashes - 1] == '\\') {
                ++backslashes;
            }
            at = close;
            if (backslashes % 2 == 0) {
                return close + 1;
            }
        }
    }

    // The end of the value that starts at `at`.
    std::optional<std::size_t> value_end(std::size_t at) const {
        if (at >= json_.size()) {
            return std::nullopt;
        }
        char c = json_[at];
        if (c == '"') {
            return string_end(at);
        }
        // A scalar such as a number, true, false or null ends at the first comma, closing bracket
        // or whitespace. Its spelling is left for the page's parser.
        if (c != '{' && c != '[') {
            while (at < json_.size() && std::strchr(",]} \n\r\t", json_[at]) == nullptr) {
                ++at;
            }
            return at;
        }
        // Brackets of either kind count the same. Whether they pair up is also left to the page's
        // parser.
        int depth = 0;
        while (at < json_.size()) {
            c = json_[at];
            if (c == '"') {
                std::optional<std::size_t> end = string_end(at);
                if (!end) {
                    return std::nullopt;
                }
                at = *end;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return at + 1;
            }
            ++at;
        }
        return std::nullopt;
    }

    // The index written into the plan is the part's position in parts_, so the plan and the vector
    // stay in step.
    void part(std::size_t start, std::size_t end, AnswerPart::Kind kind, std::string& out) {
        out += std::to_string(parts_.size());
        parts_.push_back(AnswerPart{start, end, kind});
    }

    // Whether a text may be cut before byte `at`: not inside a character's
    // UTF-8 bytes nor inside an escape (the nearest backslash before `at`
    // decides, as hex digits hold none), so that every piece is a text of
    // its own.
    bool may_cut_text(std::size_t first, std::size_t at) const {
        // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would
        // split the character.
        if ((static_cast<unsigned char>(json_[at]) & 0xC0) == 0x80) {
            return false;
        }
        for (std::size_t back = at; back > first && at - back < 6;) {
            --back;
            if (json_[back] != '\\') {
                continue;
            }
            std::size_t run = back;
            while (run > first && json_[run - 1] == '\\') {
                --run;
            }
            // Backslashes run from run to back. An odd count means the one at back opens an
            // escape; an even count means back is the second half of an escaped backslash that
            // starts at back - 1.
            std::size_t escape = (back - run) % 2 == 0 ? back : back - 1;
            std::size_t length = json_[escape + 1] == 'u' ? 6 : 2;
            if (length == 6 && escape + length == at) {
                // Nor between the two escapes of a surrogate pair.
                char d = json_[escape + 2];
                char x = json_[escape + 3];
                return !((d == 'd' || d == 'D') && std::strchr("89abAB", x) != nullptr);
            }
            // The cut is allowed only once the escape has ended at or before at. For \n at bytes
            // 10 and 11, a cut at 11 is refused and a cut at 12 is allowed.
            return escape + length <= at;
        }
        return true;
    }

    void text_plan(std::size_t start, std::size_t end, std::string& out) {
        out += "{\"s\":[";
        // Pieces cover only the bytes between the quotes; append_answer_part puts quotes around
        // each piece when it is sent.
        std::size_t piece = start + 1;
        std::size_t last = end - 1;  // the closing quote
        while (piece < last) {
            // Example: with run_bytes_ 4 and ten characters between quotes at 0 and 11, the pieces
            // are [1,5), [5,9) and [9,11).
            std::size_t cut = last - piece <= run_bytes_ ? last : piece + run_bytes_;
            // A cut that falls badly moves forward byte by byte, so a piece may run a few bytes
            // past run_bytes_.
            while (cut < last && !may_cut_text(start + 1, cut)) {
                ++cut;
            }
            if (piece > start + 1) {
                out += ',';
            }
            part(piece, cut, AnswerPart::Kind::text, out);
            piece = cut;
        }
        out += "]}";
    }

    bool plan_of(std::size_t start, std::size_t end, std::string& out) {
        // A string longer than run_bytes_, counting its quotes, is split into pieces.
        if (end - start > run_bytes_ && json_[start] == '"') {
            text_plan(start, end, out);
            return true;
        }
        // Anything within run_bytes_, and any long scalar such as a very long number, is sent
        // whole.
        if (end - start <= run_bytes_ || (json_[start] != '{' && json_[start] != '[')) {
            part(start, end, AnswerPart::Kind::value, out);
            return true;
        }
        return json_[start] == '{' ? object_plan(start, end, out) : array_plan(start, end, out);
    }

    bool object_plan(std::size_t start, std::size_t end, std::string& out) {
        out += "{\"o\":[";
        std::size_t at = skip_space(start + 1);
        bool first = true;
        // end - 1 is the closing brace. Each pass reads one member and the comma after it.
        while (at < end - 1) {
            if (json_[at] != '"') {
                return false;
            }
            std::optional<std::size_t> key_end = string_end(at);
            if (!key_end) {
                return false;
            }
            std::size_t colon = skip_space(*key_end);
            if (colon >= end || json_[colon] != ':') {
                return false;
            }
            std::size_t value = skip_space(colon + 1);
            std::optional<std::size_t> value_stop = value_end(value);
            // The member's value must end before the closing brace; if it runs past it, the
            // brackets do not match.
            if (!value_stop || *value_stop > end - 1) {
                return false;
            }
            out += first ? "[" : ",[";
            first = false;
            // The key is copied verbatim, quotes and escapes included, so it stays a valid JSON
            // string inside the plan.
            out.append(json_.substr(at, *key_end - at)).push_back(',');
            if (!plan_of(value, *value_stop, out)) {
                return false;
            }
            out += ']';
            at = skip_space(*value_stop);
            if (at < end - 1) {
                if (json_[at] != ',') {
                    return false;
                }
                at = skip_space(at + 1);
                if (at >= end - 1) {
                    return false;  // a comma before the closing brace
                }
            }
        }
        out += "]}";
        return true;
    }

    bool array_plan(std::size_t start, std::size_t end, std::string& out) {
        out += "{\"a\":[";
        bool first = true;
        auto next = [&] {
            if (!first) {
                out += ',';
            }
            first = false;
        };
        std::size_t at = skip_space(start + 1);
        // A run spans from the start of its first element to the end of its last, with the commas
        // and whitespace between. It is sent inside brackets.
        std::size_t run_start = at;
        std::size_t run_end = at;  // the end of the run's last element
        auto flush = [&] {
            if (run_end > run_start) {
                next();
                part(run_start, run_end, AnswerPart::Kind::run, out);
            }
        };
        while (at < end - 1) {
            std::optional<std::size_t> element_end = value_end(at);
            if (!element_end || *element_end > end - 1) {
                return false;
            }
            // Only a big container or string gets a plan of its own. A big scalar joins a run,
            // since it cannot be cut.
            if (*element_end - at > run_bytes_ &&
                (json_[at] == '{' || json_[at] == '[' || json_[at] == '"')) {
                flush();
                next();
                if (!plan_of(at, *element_end, out)) {
                    return false;
                }
                run_start = run_end = *element_end;
            } else {
                // Example: with run_bytes_ 10 and elements 1234,5678,9012 starting at 1, adding
                // the third would make the run 14 bytes. So [1,10) is flushed as a part, and a new
                // run starts at 11.
                if (*element_end - run_start > run_bytes_ && run_end > run_start) {
                    flush();
                    run_start = at;
                }
                run_end = *element_end;
            }
            at = skip_space(*element_end);
            if (at < end - 1) {
                if (json_[at] != ',') {
                    return false;
                }
                at = skip_space(at + 1);
                if (at >= end - 1) {
                    return false;  // a comma before the closing bracket
                }
                // After a flush or a big element the run is empty, so it restarts at the next
                // element rather than at the comma.
                if (run_end == run_start) {
                    run_start = run_end = at;
                }
            }
        }
        // Writes the last run. An array with no elements writes none, giving {"a":[]}.
        flush();
        out += "]}";
        return true;
    }

    // json_ views the caller's text, which must outlive the Splitter; every part is an offset into
    // it.
    std::string_view json_;
    std::size_t run_bytes_;
    std::vector<AnswerPart> parts_;
};

}  // namespace

AnswerPlan answer_parts(std::string_view json, std::size_t run_bytes) {
    if (std::optional<AnswerPlan> plan = Splitter(json, run_bytes).plan()) {
        return *std::move(plan);
    }
    // The fallback plan "0" names a single part, the whole text as a value, so the page's parser
    // meets the text exactly as it was.
    return AnswerPlan{"0", {AnswerPart{0, json.size(), AnswerPart::Kind::value}}};
}

std::string answer_part_text(std::string_view json, const AnswerPart& part) {
    std::string text;
    append_answer_part(text, json, part);
    return text;
}

void append_answer_part(std::string& out, std::string_view json, const AnswerPart& part) {
    // part.end - part.start is the part's length in bytes.
    std::string_view bytes = json.substr(part.start, part.end - part.start);
    if (part.kind == AnswerPart::Kind::value) {
        out.append(bytes);
        return;
    }
    // A run is whole elements joined by commas, so brackets make it an array. A text piece is
    // string content, so quotes make it a string.
    const char around = part.kind == AnswerPart::Kind::run ? '[' : '"';
    out.push_back(around);
    out.append(bytes);
    out.push_back(around == '[' ? ']' : '"');
}

}  // namespace tallyfin::shell
