/*
 * Trims, splits, case-maps and validates UTF-8 text, each taking a byte-level ASCII path when it
 * can and handing non-ASCII text to ICU. Trimming and word splitting step one whole character at a
 * time through leading_space_len and trailing_space_len, which decode a single UTF-8 sequence and
 * test it against Unicode White_Space. Case mapping goes through map_case with a per-thread
 * root-locale UCaseMap, copying the text unchanged whenever ICU cannot map it. The UTF-8 check
 * scans ASCII runs sixteen or eight bytes at a time and decodes only from the first high byte.
 */
#include "reading/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyfin {

namespace {

// Space plus 9 to 13: tab, line feed, vertical tab, form feed and carriage return.
bool is_ascii_space(unsigned char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Adding 32 moves 'A' (65) to 'a' (97); any byte outside A to Z, UTF-8 bytes included, passes
// unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Empty text counts as ASCII. Eight bytes are tested at once: the mask keeps the top bit of each
// byte, so any byte of 0x80 or above makes the word nonzero; memcpy reads the word without an
// unaligned pointer load.
bool all_ascii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ULL)
            return false;
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
        ++p;
        --n;
    }
    return true;
}

// Deleter that lets unique_ptr close an ICU case map.
struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Root-locale case mapping (no Turkish or Lithuanian rules).
const UCaseMap* case_map() {
    // Each thread opens its own map once, on first use, and closes it when the thread ends; if
    // opening fails the pointer stays null and map_case copies text unchanged.
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &err));
    }();
    return map.get();
}

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Text over INT32_MAX / 4 bytes is copied unchanged, which keeps the first buffer size (1.5 times
// plus 16) and its int32 cast in range. For 10 bytes the first try gets 10 + 5 + 16 = 31 bytes; on
// overflow ICU reports the exact length in n, and the retry gets exactly that.
void map_case(CaseFn fn, std::string_view text, std::string& out) {
    const UCaseMap* map = case_map();
    if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
        out.assign(text);
        return;
    }
    const auto len = static_cast<int32_t>(text.size());
    // Full case mapping may lengthen the text (ß -> SS); start with room for
    // a little growth and retry once with the exact size.
    out.resize(text.size() + text.size() / 2 + 16);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), text.data(), len, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(n));
        err = U_ZERO_ERROR;
        n = fn(map, out.data(), static_cast<int32_t>(out.size()), text.data(), len, &err);
    }
    // Any other failure leaves the input as the result rather than a half-mapped buffer.
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
        out.assign(text);
        return;
    }
    // Trims the slack of the first guess down to the mapped length.
    out.resize(static_cast<std::size_t>(n));
}

// Length of the white-space character at the start of `text`, or 0.
std::size_t leading_space_len(std::string_view text) {
    // The caller must pass non-empty text. The decode is limited to four bytes, the longest UTF-8
    // sequence; i ends at the sequence length, so "\xC2\xA0" (U+00A0, a White_Space character)
    // gives 2, while an ill-formed sequence yields a negative c and so 0.
    const auto c0 = static_cast<unsigned char>(text[0]);
    if (c0 < 0x80)
        return is_ascii_space(c0) ? 1 : 0;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(text.data(), i, static_cast<int32_t>(std::min<std::size_t>(text.size(), 4)), c);
    return (c >= 0 && u_isUWhiteSpace(c)) ? static_cast<std::size_t>(i) : 0;
}

// Length of the white-space character at the end of `text`, or 0.
std::size_t trailing_space_len(std::string_view text) {
    // The caller must pass non-empty text. U8_PREV steps back from the end of the last four bytes
    // over one character and leaves i at its start: for "a\xC2\xA0" the window is 3 bytes, i ends
    // at 1, and the length is 3 - 1 = 2.
    const auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80)
        return is_ascii_space(last) ? 1 : 0;
    const std::size_t window = std::min<std::size_t>(text.size(), 4);
    const char* base = text.data() + text.size() - window;
    auto i = static_cast<int32_t>(window);
    UChar32 c;
    U8_PREV(base, 0, i, c);
    return (c >= 0 && u_isUWhiteSpace(c)) ? window - static_cast<std::size_t>(i) : 0;
}

}  // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80)
        return is_ascii_space(static_cast<unsigned char>(c));
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Removes one white-space character per pass until a non-space one or the end; all-space text
// gives an empty view into the same buffer.
std::string_view trim_start_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = leading_space_len(text);
        if (n == 0)
            break;
        text.remove_prefix(n);
    }
    return text;
}

std::string_view trim_end_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = trailing_space_len(text);
        if (n == 0)
            break;
        text.remove_suffix(n);
    }
    return text;
}

// Both steps shrink the same view, so nothing is copied.
std::string_view trim_white_space(std::string_view text) {
    return trim_end_white_space(trim_start_white_space(text));
}

// Quotes are removed one at a time from each end: "\"\"a\"" gives "a", and text made only of
// quotes becomes empty in the first loop.
std::string_view strip_surrounding_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '"')
        text.remove_suffix(1);
    return text;
}

// The ASCII path resizes `out` and overwrites it in place, so a reused buffer keeps its capacity;
// only text with a high byte goes to ICU.
void to_lower_into(std::string_view text, std::string& out) {
    if (all_ascii(text)) {
        out.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            out[i] = ascii_lower(text[i]);
        return;
    }
    map_case(ucasemap_utf8ToLower, text, out);
}

std::string to_lower(std::string_view text) {
    std::string out;
    to_lower_into(text, out);
    return out;
}

// Same two paths as to_lower_into, with a fresh string each call.
std::string to_upper(std::string_view text) {
    std::string out;
    if (all_ascii(text)) {
        out.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            out[i] = ascii_upper(text[i]);
        return out;
    }
    map_case(ucasemap_utf8ToUpper, text, out);
    return out;
}

// Leading white space is skipped first; the word then runs to the next white-space character, and
// `rest` keeps that space for the next call to skip. For "  ab cd" the word is "ab" and `rest`
// becomes " cd"; empty or all-space input gives "".
std::string_view next_word(std::string_view& rest) {
    rest = trim_start_white_space(rest);
    std::size_t i = 0;
    while (i < rest.size()) {
        const auto c = static_cast<unsigned char>(rest[i]);
        if (c < 0x80) {
            if (is_ascii_space(c)) {
                break;
            }
            ++i;
            continue;
        }
        // A non-ASCII byte may begin a white-space character such as U+00A0, which also ends the
        // word.
        if (leading_space_len(rest.substr(i)) > 0) {
            break;
        }
        // Step over one whole character so a multi-byte one is never cut.
        auto j = static_cast<int32_t>(i);
        UChar32 cp;
        U8_NEXT(rest.data(), j, static_cast<int32_t>(rest.size()), cp);
        (void)cp;
        i = static_cast<std::size_t>(j);
    }
    const std::string_view word = rest.substr(0, i);
    rest.remove_prefix(i);
    return word;
}

// next_word gives an empty word only once `text` holds nothing but white space, so the loop ends
// exactly when the words run out.
std::vector<std::string_view> whitespace_words(std::string_view text) {
    std::vector<std::string_view> words;
    for (std::string_view w = next_word(text); !w.empty(); w = next_word(text)) {
        words.push_back(w);
    }
    return words;
}

// Returns the offset of the lead byte of the first bad sequence, not of the bad continuation byte:
// for "ab\xED\xA0\x80" (a surrogate) it returns 2.
std::size_t utf8_error_offset(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII fast path: sixteen bytes at a time up to the first block with
        // a byte of 0x80 or above, then eight, then one.
#if defined(__SSE2__)
        while (i + 16 <= n) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const int high = _mm_movemask_epi8(x);
            if (high != 0) {
                // The mask has one bit per byte with its top bit set; counting its trailing zeros
                // lands i on the first such byte.
                i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
                break;
            }
            i += 16;
        }
#endif
        // Breaks at the first word holding a high byte without moving i onto it; the single-byte
        // step below walks the remaining ASCII bytes.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Well-formed sequences, as in the Unicode standard's table of
        // well-formed UTF-8 byte sequences.
        std::size_t len;
        // By default every continuation byte must lie in 0x80 to 0xBF; some lead bytes narrow the
        // range of the second byte.
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 are absent because they could only encode ASCII in two bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // E0 with a second byte below A0 would be an overlong form; ED with one above 9F would
            // encode a surrogate from D800 to DFFF.
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // F0 below 90 would be overlong; F4 above 8F would pass U+10FFFF.
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is reported at its lead byte.
        if (i + len > n)
            return i;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return i;
        for (std::size_t k = 2; k < len; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return i;
        }
        i += len;
    }
    return n;
}

bool is_valid_utf8(std::string_view text) {
    return utf8_error_offset(text) == text.size();
}

// Lengths must match first; then ASCII letters are lowered on both sides and every other byte must
// be equal.
bool equals_ascii_ignore_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(word[i]))
            return false;
    }
    return true;
}

// Only `text` is lowered, so `lower_word` must already be lower-case. The per-thread buffer is
// reused across calls, so repeated checks stop allocating once it is large enough.
bool lower_contains(std::string_view text, std::string_view lower_word) {
    thread_local std::string lowered;
    to_lower_into(text, lowered);
    return contains(lowered, lower_word);
}

}  // namespace tallyfin
