// A compact JSON writer that appends to one growing buffer.
//
// Written by hand because the report's JSON text is fixed byte for byte (no
// white space, exact escapes, shortest round-trip numbers, NaN as null) and a
// report can hold 100,000 rows: one pass, no intermediate document tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyfin {

class JsonWriter {
  public:
    JsonWriter() = default;
    explicit JsonWriter(std::size_t reserve) { out_.reserve(reserve); }

    // Objects and arrays. Separators are placed automatically: a comma goes
    // before every key or array element that does not directly follow the
    // opening bracket.
    void begin_object() {
        separate();
        out_.push_back('{');
    }
    void end_object() { out_.push_back('}'); }
    void begin_array() {
        separate();
        out_.push_back('[');
    }
    void end_array() { out_.push_back(']'); }

    // Writes `"name":`. The name is written as it is: keys are fixed ASCII
    // identifiers that need no escaping.
    void key(std::string_view name) {
        separate();
        out_.push_back('"');
        out_.append(name);
        out_.append("\":", 2);
        after_key_ = true;
    }

    void null_value() {
        separate();
        out_.append("null", 4);
    }
    void bool_value(bool value) {
        separate();
        if (value) {
            out_.append("true", 4);
        } else {
            out_.append("false", 5);
        }
    }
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

    const std::string& text() const& { return out_; }
    std::string take() && { return std::move(out_); }

  private:
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!out_.empty()) {
            char last = out_.back();
            if (last != '{' && last != '[') {
                out_.push_back(',');
            }
        }
    }

    std::string out_;
    bool after_key_ = false;
};

// `text` as a JSON string value, by the escaping of JsonWriter::string_value.
std::string json_string(std::string_view text);

}  // namespace tallyfin
