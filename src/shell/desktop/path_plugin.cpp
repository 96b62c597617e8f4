// The path calls: lexical path functions and the standard folders.
#include <unistd.h>

#include <climits>
#include <utility>

#include "shell/desktop/desktop_plugins.hpp"

namespace tallyfin::shell {

namespace {

// The `paths` argument: a list of texts.
std::optional<std::vector<std::string>> paths_arg(const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const nlohmann::json& path : args["paths"]) {
        if (!path.is_string()) {
            return std::nullopt;
        }
        paths.push_back(path.get<std::string>());
    }
    return paths;
}

std::optional<std::string> path_arg(const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
        return std::nullopt;
    }
    return args["path"].get<std::string>();
}

std::string current_folder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string("/");
}

}  // namespace

bool PathPlugin::handle(PluginCall& call, Host& host) {
    const std::string& command = call.command;
    if (command == "resolve_directory") {
        const nlohmann::json& args = call.args;
        std::optional<BaseDirectory> directory;
        if (args.is_object() && args.contains("directory") &&
            args["directory"].is_number_integer()) {
            directory = base_directory_from_number(args["directory"].get<long long>());
        }
        if (!directory) {
            call.reply.reject("resolve_directory needs a known folder number as directory.");
            return true;
        }
        FolderEnvironment env =
            env_ ? *env_ : process_folder_environment(host.context().identity.identifier);
        Result<std::string> folder = resolve_base_directory(*directory, env);
        if (!folder) {
            call.reply.reject(folder.error());
            return true;
        }
        std::string sub = text_arg(args, "path");
        if (sub.empty()) {
            call.reply.resolve(*folder);
        } else if (path_is_absolute(sub)) {
            call.reply.reject("The path inside a standard folder must be relative: " + sub);
        } else {
            call.reply.resolve(join_paths({*folder, sub}));
        }
        return true;
    }
    if (command == "join" || command == "resolve") {
        std::optional<std::vector<std::string>> paths = paths_arg(call.args);
        if (!paths) {
            call.reply.reject(command + " needs paths, a list of texts.");
        } else if (command == "join") {
            call.reply.resolve(join_paths(*paths));
        } else {
            call.reply.resolve(resolve_paths(*paths, current_folder()));
        }
        return true;
    }
    if (command != "normalize" && command != "dirname" && command != "basename" &&
        command != "extname" && command != "is_absolute") {
        return false;
    }
    std::optional<std::string> path = path_arg(call.args);
    if (!path) {
        call.reply.reject(command + " needs path, a text.");
    } else if (command == "normalize") {
        call.reply.resolve(normalize_path(*path));
    } else if (command == "dirname") {
        call.reply.resolve(path_dirname(*path));
    } else if (command == "basename") {
        call.reply.resolve(path_basename(*path, text_arg(call.args, "ext")));
    } else if (command == "extname") {
        call.reply.resolve(path_extname(*path));
    } else {
        call.reply.resolve(path_is_absolute(*path));
    }
    return true;
}

std::string page_path_constants_script() {
    nlohmann::json constants = {{"sep", kPathSeparator}, {"delimiter", kPathDelimiter}};
    return "Object.defineProperty(window, '__tallyfinPath', { value: Object.freeze(" +
           constants.dump() + ") });";
}

}  // namespace tallyfin::shell
