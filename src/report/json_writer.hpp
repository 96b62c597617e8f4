// A compact JSON writer that appends to one growing buffer.
//
// Written by hand because the report's JSON text is fixed byte for byte (no
// white space, exact escapes, shortest round-trip numbers, NaN as null) and a
// report can hold 100,000 rows: one pass straight into the output buffer, no
// intermediate document tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tallyfin {

class JsonWriter {
  public:
    JsonWriter() = default;
    explicit JsonWriter(std::size_t reserve) { buf_.resize(reserve); }

    // Objects and arrays. Separators are placed automatically: a comma goes
    // before every key or array element that does not directly follow the
    // opening bracket.
    void begin_object() { put_separated('{'); }
    void end_object() { put('}'); }
    void begin_array() { put_separated('['); }
    void end_array() { put(']'); }

    // Writes `"name":`. The name is written as it is: keys are fixed ASCII
    // identifiers that need no escaping.
    void key(std::string_view name) {
        char* p = room(name.size() + 4);
        p = separator(p);
        *p++ = '"';
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = '"';
        *p++ = ':';
        len_ = static_cast<std::size_t>(p - buf_.data());
        after_key_ = true;
    }

    void null_value() { literal("null"); }
    void bool_value(bool value) { literal(value ? std::string_view("true") : "false"); }
    void int_value(std::int64_t value);
    void uint_value(std::uint64_t value);
    // A finite double as the shortest text that reads back as the same
    // double (-0.0 as "-0", whole values without a fraction, e.g. "5");
    // NaN and the infinities as null.
    void double_value(double value);
    // A JSON string: \" \\ \b \t \n \f \r, other control characters as
    // \u00xx (lower-case hex), everything else as its own UTF-8 bytes.
    // Bytes that do not form valid UTF-8 are written as U+FFFD so that the
    // text stays well-formed JSON.
    void string_value(std::string_view text);

    void optional_string(const std::optional<std::string>& text) {
        if (text) {
            string_value(*text);
        } else {
            null_value();
        }
    }
    void optional_int(const std::optional<std::int64_t>& value) {
        if (value) {
            int_value(*value);
        } else {
            null_value();
        }
    }

    // The text written so far.
    std::string_view text() const { return std::string_view(buf_.data(), len_); }
    // The text, taken out of the writer.
    std::string take() && {
        buf_.resize(len_);
        len_ = 0;
        return std::move(buf_);
    }

  private:
    // A pointer to at least `n` writable bytes at the end of the text.
    char* room(std::size_t n) {
        if (buf_.size() - len_ < n) {
            grow(n);
        }
        return buf_.data() + len_;
    }
    void grow(std::size_t n);

    // Writes the comma that a new value or key needs, if any, at p.
    char* separator(char* p) {
        if (after_key_) {
            after_key_ = false;
            return p;
        }
        if (len_ != 0) {
            const char last = buf_[len_ - 1];
            if (last != '{' && last != '[') {
                *p++ = ',';
            }
        }
        return p;
    }
    void put(char c) {
        char* p = room(1);
        *p = c;
        ++len_;
    }
    void put_separated(char c) {
        char* p = separator(room(2));
        *p++ = c;
        len_ = static_cast<std::size_t>(p - buf_.data());
    }
    void literal(std::string_view text) {
        char* p = separator(room(text.size() + 1));
        std::memcpy(p, text.data(), text.size());
        len_ = static_cast<std::size_t>(p + text.size() - buf_.data());
    }

    std::string buf_;  // storage: the text is its first len_ bytes
    std::size_t len_ = 0;
    bool after_key_ = false;
};

// `text` as a JSON string value, by the escaping of JsonWriter::string_value.
std::string json_string(std::string_view text);

}  // namespace tallyfin
