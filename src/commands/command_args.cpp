/*
 * Decodes a command's named arguments from a JSON object into strings, string lists and optional
 * strings, and checks the path variants with refuse_nul_in_path. A missing key or a value of the
 * wrong type becomes an error naming the key and the command. A wrong type's message also
 * describes the value found, with quoted_debug and float_text shaping strings and floats.
 */
#include "commands/command_args.hpp"

#include <charconv>
#include <cstdio>

#include "report/os_text.hpp"

namespace tallyfin {

namespace {

// Builds the frame of every argument error: key path, command open and reason r give "invalid args
// `path` for command `open`: r". The reserve covers the fixed text around the three parts.
std::string args_error(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text;
    text.reserve(48 + command.size() + key.size() + reason.size());
    text.append("invalid args `").append(key).append("` for command `").append(command);
    text.append("`: ").append(reason);
    return text;
}

// The reason repeats the command and key inside the frame, giving "invalid args `path` for command
// `open`: command open missing required key path".
Error missing_key(std::string_view command, std::string_view key) {
    std::string reason;
    reason.append("command ").append(command).append(" missing required key ").append(key);
    return make_error(args_error(command, key, reason));
}

Error invalid_type(std::string_view command, std::string_view key, const nlohmann::json& found,
                   std::string_view expected) {
    // A reason such as "invalid type: integer `5`, expected a string".
    std::string reason = "invalid type: ";
    reason.append(unexpected_json_value(found)).append(", expected ").append(expected);
    return make_error(args_error(command, key, reason));
}

// The value under `key`, or null when `args` has no such key (or is not an object).
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
    // Args that are not an object read as lacking every key, so each required decoder reports the
    // key missing.
    if (!args.is_object()) {
        return nullptr;
    }
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// A text in double quotes with the reader's debug escapes: \" \\ \t \r \n \0,
// other control characters as \u{xx}; everything else as it is.
std::string quoted_debug(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

// A float as the JSON reader prints it: the shortest round-trip digits, in
// plain notation with at least one fractional digit ("2.0", "0.0001") while
// the decimal point falls within 16 places, else in exponent form ("1e21",
// "1.5e-7").
std::string float_text(double value) {
    char buf[64];
    // Scientific form without a precision gives the shortest digits that read back as the same
    // double, e.g. 123.45 as "1.2345e+02".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    int exponent = 0;
    // The exponent is read from after the 'e' and any '+', while a '-' is left for from_chars:
    // "e+02" gives 2, "e-07" gives -7.
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    std::string text;
    if (!mantissa.empty() && mantissa.front() == '-') {
        text.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    // All digits fall before the point, padded with zeros. 2.0 has digits "2" and point 1, giving
    // "2.0"; 1e15 gives 1, fifteen zeros, then ".0".
    if (point >= length && point <= 16) {
        text += digits;
        text.append(static_cast<std::size_t>(point - length), '0');
        text += ".0";
    } else if (point > 0 && point <= 16) {
        text.append(digits, 0, static_cast<std::size_t>(point));
        text.push_back('.');
        text.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else {
        text.push_back(digits[0]);
        if (length > 1) {
            text.push_back('.');
            text.append(digits, 1);
        }
        text.push_back('e');
        text += std::to_string(point - 1);
    }
    return text;
}

}  // namespace

std::string unexpected_json_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
            return "null";
        case Type::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Type::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        // Unsigned numbers have their own case so that values above the signed 64-bit range print
        // in full.
        case Type::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Type::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Type::string:
            return "string " + quoted_debug(value.get_ref<const std::string&>());
        case Type::array:
            return "sequence";
        case Type::object:
            return "map";
        case Type::binary:
            return "byte array";
        case Type::discarded:
            break;
    }
    // A discarded value, like any type not named above, is described as a unit value.
    return "unit value";
}

Result<std::string> decode_string_arg(const nlohmann::json& args, std::string_view command,
                                      std::string_view key) {
    const nlohmann::json* value = find_arg(args, key);
    if (value == nullptr) {
        return missing_key(command, key);
    }
    if (!value->is_string()) {
        return invalid_type(command, key, *value, "a string");
    }
    return value->get_ref<const std::string&>();
}

Result<std::vector<std::string>> decode_string_list_arg(const nlohmann::json& args,
                                                        std::string_view command,
                                                        std::string_view key) {
    const nlohmann::json* value = find_arg(args, key);
    if (value == nullptr) {
        return missing_key(command, key);
    }
    if (!value->is_array()) {
        return invalid_type(command, key, *value, "a sequence");
    }
    std::vector<std::string> items;
    items.reserve(value->size());
    for (const nlohmann::json& item : *value) {
        // The first item that is not a string ends the decoding; its error describes that item
        // under the list's key.
        if (!item.is_string()) {
            return invalid_type(command, key, item, "a string");
        }
        items.push_back(item.get_ref<const std::string&>());
    }
    return items;
}

Result<std::optional<std::string>> decode_optional_string_arg(const nlohmann::json& args,
                                                              std::string_view command,
                                                              std::string_view key) {
    const nlohmann::json* value = find_arg(args, key);
    // An absent key and an explicit null both give an empty optional without error; any other
    // non-string value is a type error.
    if (value == nullptr || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return invalid_type(command, key, *value, "a string");
    }
    return std::optional<std::string>(value->get_ref<const std::string&>());
}

Result<std::string> decode_path_arg(const nlohmann::json& args, std::string_view command,
                                    std::string_view key) {
    // A decoding error passes through as it is; only a decoded path is checked, and a refusal's
    // error replaces it.
    Result<std::string> path = decode_string_arg(args, command, key);
    if (path) {
        if (Status usable = refuse_nul_in_path(*path); !usable) {
            return usable.take_error();
        }
    }
    return path;
}

Result<std::vector<std::string>> decode_path_list_arg(const nlohmann::json& args,
                                                      std::string_view command,
                                                      std::string_view key) {
    // The first path that refuse_nul_in_path refuses ends the check with its error.
    Result<std::vector<std::string>> paths = decode_string_list_arg(args, command, key);
    if (paths) {
        for (const std::string& path : *paths) {
            if (Status usable = refuse_nul_in_path(path); !usable) {
                return usable.take_error();
            }
        }
    }
    return paths;
}

Result<std::optional<std::string>> decode_optional_path_arg(const nlohmann::json& args,
                                                            std::string_view command,
                                                            std::string_view key) {
    Result<std::optional<std::string>> path = decode_optional_string_arg(args, command, key);
    // Only a present path is checked; an empty optional is returned as decoded.
    if (path && *path) {
        if (Status usable = refuse_nul_in_path(**path); !usable) {
            return usable.take_error();
        }
    }
    return path;
}

}  // namespace tallyfin
