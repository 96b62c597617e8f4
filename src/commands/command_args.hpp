// Decoding of a command's arguments by key, with the shell's error texts.
//
// Each decoder gives the value or the whole rejection text:
//   "invalid args `{key}` for command `{command}`: {reason}"
// where the reason is "command {command} missing required key {key}" for an
// absent key, or "invalid type: {found}, expected {expected}" for a value of
// another JSON type (null included for a required value).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/result.hpp"

namespace tallyfin {

// A required string argument.
Result<std::string> decode_string_arg(const nlohmann::json& args, std::string_view command,
                                      std::string_view key);

// A required array of strings (an empty array decodes).
Result<std::vector<std::string>> decode_string_list_arg(const nlohmann::json& args,
                                                        std::string_view command,
                                                        std::string_view key);

// An optional string: none when the key is absent or its value is null.
Result<std::optional<std::string>> decode_optional_string_arg(const nlohmann::json& args,
                                                              std::string_view command,
                                                              std::string_view key);

// The same three for paths of files to read or write: a path that holds a NUL
// character is refused with the text of refuse_nul_in_path.
Result<std::string> decode_path_arg(const nlohmann::json& args, std::string_view command,
                                    std::string_view key);
Result<std::vector<std::string>> decode_path_list_arg(const nlohmann::json& args,
                                                      std::string_view command,
                                                      std::string_view key);
Result<std::optional<std::string>> decode_optional_path_arg(const nlohmann::json& args,
                                                            std::string_view command,
                                                            std::string_view key);

// How the JSON reader names a value it did not expect: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string unexpected_json_value(const nlohmann::json& value);

}  // namespace tallyfin
