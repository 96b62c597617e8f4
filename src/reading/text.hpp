// Unicode text helpers shared by the report readers.
//
// Every helper takes an ASCII fast path first and falls back to ICU only for
// text that holds non-ASCII bytes; both paths give the same answers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfin {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without Unicode white space at both ends (a view into `text`).
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// Every '"' removed from the start and every '"' removed from the end (all of
// them, not one pair).
std::string_view strip_surrounding_quotes(std::string_view text);

// Full Unicode case mappings (ß upper-cases to SS). Invalid UTF-8 bytes are
// passed through unchanged.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// to_lower into a buffer the caller reuses (no allocation once it is big
// enough).
void to_lower_into(std::string_view text, std::string& out);

// The text split at runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> whitespace_words(std::string_view text);

// The next white-space separated word of `rest`, or "" when none is left;
// `rest` moves past it. Splits like whitespace_words without allocating.
std::string_view next_word(std::string_view& rest);

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above
// U+10FFFF. Takes sixteen ASCII bytes at a time.
bool is_valid_utf8(std::string_view text);

// Offset of the first byte that starts an invalid UTF-8 sequence, or
// text.size() when the whole text is valid.
std::size_t utf8_error_offset(std::string_view text);

// Whole-text comparison with a fixed ASCII word, ASCII letters compared
// without regard to case ("Transfer" equals "transfer"; non-ASCII bytes must
// match exactly).
bool equals_ascii_ignore_case(std::string_view text, std::string_view word);

// Lower-cases the text with full case mapping and tells whether it contains
// the lower-case word as a byte substring.
bool lower_contains(std::string_view text, std::string_view lower_word);

// Byte substring test.
inline bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace tallyfin
