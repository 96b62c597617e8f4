#include "shell/platform/plugin.hpp"

#include <string>

namespace tallyfin::shell {

std::string text_arg(const nlohmann::json& args, std::string_view key, std::string_view fallback) {
    if (!args.is_object()) {
        return std::string(fallback);
    }
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return std::string(fallback);
    }
    return it->get<std::string>();
}

bool bool_arg(const nlohmann::json& args, std::string_view key, bool fallback) {
    if (!args.is_object()) {
        return fallback;
    }
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) {
        return fallback;
    }
    return it->get<bool>();
}

}  // namespace tallyfin::shell
