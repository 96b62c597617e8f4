// Reads the JSON text of a call from the page. A list of bytes (the value
// of a member named "rgba", "bytes" or "icon" that holds only whole numbers
// from 0 to 255: an image's pixels or file) is kept as bytes, one byte
// each, instead of one JSON value each: a picture of 64 megapixels is 256
// MiB then, where the values would take 16 times as much.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyfin::shell {

struct ReadCall {
    nlohmann::json value;
    // Whether any list was kept as bytes.
    bool has_bytes = false;
};

// The value of `text`, or nothing when it is not one JSON value (or when
// `stop` turns true while it is read).
std::optional<ReadCall> read_call_json(std::string_view text,
                                       const std::atomic<bool>* stop = nullptr);

// Turns the lists kept as bytes back into lists of numbers, for a call that
// takes no bytes.
void restore_byte_lists(nlohmann::json& value);

}  // namespace tallyfin::shell
