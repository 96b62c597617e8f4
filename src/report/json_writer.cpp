#include "report/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tallyfin {

namespace {

// 0: copy the byte as it is; 1: needs an escape; 2: first byte of a
// multi-byte UTF-8 sequence (or an invalid byte), checked separately.
constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 0x20; ++c) {
        classes[c] = 1;
    }
    classes['"'] = 1;
    classes['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) {
        classes[c] = 2;
    }
    return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

constexpr char kHex[] = "0123456789abcdef";

// Writes the escape of c at p; gives the end of what it wrote.
char* write_escape(char* p, unsigned char c) {
    *p++ = '\\';
    switch (c) {
        case '"':
            *p++ = '"';
            break;
        case '\\':
            *p++ = '\\';
            break;
        case '\b':
            *p++ = 'b';
            break;
        case '\t':
            *p++ = 't';
            break;
        case '\n':
            *p++ = 'n';
            break;
        case '\f':
            *p++ = 'f';
            break;
        case '\r':
            *p++ = 'r';
            break;
        default:
            *p++ = 'u';
            *p++ = '0';
            *p++ = '0';
            *p++ = kHex[c >> 4];
            *p++ = kHex[c & 0x0f];
            break;
    }
    return p;
}

bool is_continuation(unsigned char c) {
    return (c & 0xc0) == 0x80;
}

// Length of the valid UTF-8 sequence starting at text[i] (a byte >= 0x80),
// or 0 when the bytes there are not valid UTF-8 (overlong forms, surrogates
// and values above U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    const std::size_t left = text.size() - i;
    const unsigned char b0 = p[0];
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        return left >= 2 && is_continuation(p[1]) ? 2 : 0;
    }
    if (b0 >= 0xe0 && b0 <= 0xef) {
        if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) {
            return 0;
        }
        if (b0 == 0xe0 && p[1] < 0xa0) {
            return 0;  // overlong
        }
        if (b0 == 0xed && p[1] >= 0xa0) {
            return 0;  // surrogate
        }
        return 3;
    }
    if (b0 >= 0xf0 && b0 <= 0xf4) {
        if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) ||
            !is_continuation(p[3])) {
            return 0;
        }
        if (b0 == 0xf0 && p[1] < 0x90) {
            return 0;  // overlong
        }
        if (b0 == 0xf4 && p[1] >= 0x90) {
            return 0;  // above U+10FFFF
        }
        return 4;
    }
    return 0;
}

// Writes text as a JSON string at p, which must have room for
// escaped_size_bound(text.size()) bytes; gives the end of what it wrote.
char* write_escaped(char* p, std::string_view text) {
    *p++ = '"';
    const char* data = text.data();
    const std::size_t n = text.size();
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    auto flush = [&](std::size_t upto) {
        std::memcpy(p, data + run, upto - run);
        p += upto - run;
    };
    while (i < n) {
        const auto c = static_cast<unsigned char>(data[i]);
        const std::uint8_t cls = kByteClass[c];
        if (cls == 0) {
            ++i;
            continue;
        }
        if (cls == 2) {
            const std::size_t len = utf8_sequence_length(text, i);
            if (len != 0) {
                i += len;
                continue;
            }
            flush(i);
            std::memcpy(p, "\xef\xbf\xbd", 3);  // U+FFFD for a byte that is not UTF-8
            p += 3;
            ++i;
            run = i;
            continue;
        }
        flush(i);
        p = write_escape(p, c);
        ++i;
        run = i;
    }
    flush(n);
    *p++ = '"';
    return p;
}

// Every input byte becomes at most 6 output bytes (\u00xx), plus the quotes.
constexpr std::size_t escaped_size_bound(std::size_t n) {
    return 6 * n + 2;
}

}  // namespace

void JsonWriter::grow(std::size_t n) {
    std::size_t capacity = buf_.size() * 2;
    if (capacity < len_ + n) {
        capacity = len_ + n;
    }
    if (capacity < 256) {
        capacity = 256;
    }
    buf_.resize(capacity);
}

void JsonWriter::int_value(std::int64_t value) {
    char* p = separator(room(24));
    auto res = std::to_chars(p, p + 23, value);
    len_ = static_cast<std::size_t>(res.ptr - buf_.data());
}

void JsonWriter::uint_value(std::uint64_t value) {
    char* p = separator(room(24));
    auto res = std::to_chars(p, p + 23, value);
    len_ = static_cast<std::size_t>(res.ptr - buf_.data());
}

void JsonWriter::double_value(double value) {
    if (!std::isfinite(value)) {
        null_value();
        return;
    }
    // Shortest round-trip form: "5", "-0", "0.1", "1e+21", "1e-07"; every one
    // of them is a valid JSON number.
    char* p = separator(room(33));
    auto res = std::to_chars(p, p + 32, value);
    len_ = static_cast<std::size_t>(res.ptr - buf_.data());
}

void JsonWriter::string_value(std::string_view text) {
    char* p = separator(room(escaped_size_bound(text.size()) + 1));
    p = write_escaped(p, text);
    len_ = static_cast<std::size_t>(p - buf_.data());
}

std::string json_string(std::string_view text) {
    JsonWriter w(escaped_size_bound(text.size()));
    w.string_value(text);
    return std::move(w).take();
}

}  // namespace tallyfin
