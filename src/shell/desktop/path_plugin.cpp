// The path calls: lexical path functions and the standard folders.
#include <unistd.h>

#include <climits>
#include <utility>

#include "report/os_text.hpp"
#include "shell/desktop/desktop_plugins.hpp"

namespace tallyfin::shell {

namespace {

// The `paths` argument: a list of texts, none with a NUL.
Result<std::vector<std::string>> paths_arg(const nlohmann::json& args, const std::string& command) {
    // A missing, non-object or wrongly typed argument gives the same message, prefixed with the
    // command name.
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
        return make_error(command + " needs paths, a list of texts.");
    }
    std::vector<std::string> paths;
    for (const nlohmann::json& path : args["paths"]) {
        if (!path.is_string()) {
            return make_error(command + " needs paths, a list of texts.");
        }
        // Each item is checked before it is copied, so one bad item rejects the whole list and no
        // partial list is returned.
        if (Status usable = refuse_nul_in_path(path.get_ref<const std::string&>()); !usable) {
            return usable.take_error();
        }
        paths.push_back(path.get<std::string>());
    }
    return paths;
}

// The `path` argument: a text without a NUL.
Result<std::string> path_arg(const nlohmann::json& args, const std::string& command) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
        return make_error(command + " needs path, a text.");
    }
    const std::string& path = args["path"].get_ref<const std::string&>();
    if (Status usable = refuse_nul_in_path(path); !usable) {
        return usable.take_error();
    }
    return path;
}

// Whether a relative path climbs above the folder it is taken in.
bool climbs_out(const std::string& relative) {
    // Normalising first makes "a/../../b" count as climbing out, since it becomes "../b", while
    // "a/../b" becomes "b" and stays inside.
    std::string normal = normalize_path(relative);
    return normal == ".." || normal.rfind("../", 0) == 0;
}

std::string current_folder() {
    char buffer[PATH_MAX];
    // If getcwd fails, "/" is used as the current folder.
    return getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string("/");
}

}  // namespace

// Returns false only for commands outside this plugin's set, so the caller can pass the call on.
// Each command it takes gets a reply through call.reply, resolved or rejected, and returns true.
bool PathPlugin::handle(PluginCall& call, Host& host) {
    const std::string& command = call.command;
    if (command == "resolve_directory") {
        const nlohmann::json& args = call.args;
        std::optional<BaseDirectory> directory;
        if (args.is_object() && args.contains("directory") &&
            args["directory"].is_number_integer()) {
            // Out-of-range numbers come back empty from base_directory_from_number. A missing or
            // non-integer directory also leaves the optional empty, so both cases fail with the
            // same message.
            directory = base_directory_from_number(args["directory"].get<long long>());
        }
        if (!directory) {
            call.reply.reject("resolve_directory needs a known folder number as directory.");
            return true;
        }
        // A stored environment, when set, is used in place of the process one. Otherwise the
        // process environment is read on each call, with the host identity's identifier naming the
        // application folders.
        FolderEnvironment env =
            env_ ? *env_ : process_folder_environment(host.context().identity.identifier);
        Result<std::string> folder = resolve_base_directory(*directory, env);
        if (!folder) {
            call.reply.reject(folder.error());
            return true;
        }
        Result<std::string> inside = text_arg(args, "path");
        if (refused(inside, call.reply)) {
            return true;
        }
        const std::string& sub = *inside;
        // An empty sub-path returns the folder itself. Otherwise the checks run in order:
        // NUL-free, then relative, then not climbing out. So "/etc" is refused as absolute before
        // the climb check runs.
        if (sub.empty()) {
            call.reply.resolve(*folder);
        } else if (Status usable = refuse_nul_in_path(sub); !usable) {
            call.reply.reject(usable.error());
        } else if (path_is_absolute(sub)) {
            call.reply.reject("The path inside a standard folder must be relative: " + sub);
        } else if (climbs_out(sub)) {
            call.reply.reject("The path inside a standard folder must stay inside it: " + sub);
        } else {
            // join_paths normalises, so "notes/./a.txt" under "/home/u/Documents" gives
            // "/home/u/Documents/notes/a.txt".
            call.reply.resolve(join_paths({*folder, sub}));
        }
        return true;
    }
    if (command == "join" || command == "resolve") {
        Result<std::vector<std::string>> paths = paths_arg(call.args, command);
        if (!paths) {
            call.reply.reject(paths.error());
        } else if (command == "join") {
            call.reply.resolve(join_paths(*paths));
        } else {
            // resolve reads the process's working folder at call time, so the same arguments can
            // resolve differently after that folder changes.
            call.reply.resolve(resolve_paths(*paths, current_folder()));
        }
        return true;
    }
    // Only these five commands take a single path. Any other command returns false before its
    // arguments are read.
    if (command != "normalize" && command != "dirname" && command != "basename" &&
        command != "extname" && command != "is_absolute") {
        return false;
    }
    Result<std::string> path = path_arg(call.args, command);
    if (!path) {
        call.reply.reject(path.error());
    } else if (command == "normalize") {
        call.reply.resolve(normalize_path(*path));
    } else if (command == "dirname") {
        call.reply.resolve(path_dirname(*path));
    } else if (command == "basename") {
        // The ext suffix is cut only when the name is longer than it: "report.csv" with ".csv"
        // gives "report", but ".csv" with ".csv" stays ".csv".
        if (Result<std::string> ext = text_arg(call.args, "ext"); !refused(ext, call.reply)) {
            call.reply.resolve(path_basename(*path, *ext));
        }
    } else if (command == "extname") {
        call.reply.resolve(path_extname(*path));
    } else {
        call.reply.resolve(path_is_absolute(*path));
    }
    return true;
}

std::string page_path_constants_script() {
    // dump() writes the values as JSON text. defineProperty without flags makes the property
    // neither writable nor configurable, and the frozen object cannot be changed by page scripts.
    nlohmann::json constants = {{"sep", kPathSeparator}, {"delimiter", kPathDelimiter}};
    return "Object.defineProperty(window, '__tallyfinPath', { value: Object.freeze(" +
           constants.dump() + ") });";
}

}  // namespace tallyfin::shell
