#include "report/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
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

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        default: {
            char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0f]};
            out.append(buf, 6);
            break;
        }
    }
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

void append_escaped(std::string& out, std::string_view text) {
    out.push_back('"');
    const std::size_t n = text.size();
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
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
            out.append(text.data() + run, i - run);
            out.append("\xef\xbf\xbd", 3);  // U+FFFD for a byte that is not UTF-8
            ++i;
            run = i;
            continue;
        }
        out.append(text.data() + run, i - run);
        append_escape(out, c);
        ++i;
        run = i;
    }
    out.append(text.data() + run, n - run);
    out.push_back('"');
}

}  // namespace

void JsonWriter::int_value(std::int64_t value) {
    separate();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
}

void JsonWriter::uint_value(std::uint64_t value) {
    separate();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
}

void JsonWriter::double_value(double value) {
    separate();
    if (!std::isfinite(value)) {
        out_.append("null", 4);
        return;
    }
    // Shortest round-trip form: "5", "-0", "0.1", "1e+21", "1e-07"; every one
    // of them is a valid JSON number.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
}

void JsonWriter::string_value(std::string_view text) {
    separate();
    append_escaped(out_, text);
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_escaped(out, text);
    return out;
}

}  // namespace tallyfin
