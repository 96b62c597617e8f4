#include "commands/command_args.hpp"

#include <charconv>
#include <cstdio>

namespace tallyfin {

namespace {

std::string args_error(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text;
    text.reserve(48 + command.size() + key.size() + reason.size());
    text.append("invalid args `").append(key).append("` for command `").append(command);
    text.append("`: ").append(reason);
    return text;
}

Error missing_key(std::string_view command, std::string_view key) {
    std::string reason;
    reason.append("command ").append(command).append(" missing required key ").append(key);
    return make_error(args_error(command, key, reason));
}

Error invalid_type(std::string_view command, std::string_view key, const nlohmann::json& found,
                   std::string_view expected) {
    std::string reason = "invalid type: ";
    reason.append(unexpected_json_value(found)).append(", expected ").append(expected);
    return make_error(args_error(command, key, reason));
}

// The value under `key`, or null when `args` has no such key (or is not an object).
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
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

// A float as the reader prints it: shortest round-trip digits in plain
// decimal notation, with ".0" added to a whole number.
std::string float_text(double value) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, res.ptr);
    if (text.find('.') == std::string::npos) {
        text += ".0";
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
    if (value == nullptr || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return invalid_type(command, key, *value, "a string");
    }
    return std::optional<std::string>(value->get_ref<const std::string&>());
}

}  // namespace tallyfin
