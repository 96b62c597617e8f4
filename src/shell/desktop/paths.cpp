/*
 * Pure string functions normalise, join, resolve and split slash-separated paths without touching
 * the disk, and the rest maps each BaseDirectory to a folder following the freedesktop XDG
 * base-directory rules. Folder lookup reads everything through a FolderEnvironment: its getenv
 * hook, identifier and executable_dir come either from the running process through
 * process_folder_environment or from the caller. locate picks a rule per folder, building on
 * absolute_env, xdg_base and user_dir, which reads the user-dirs.dirs file. resolve_base_directory
 * turns an unknown folder into an error naming it, and user_cache_home falls back to "/tmp".
 */
#include "shell/desktop/paths.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace tallyfin::shell {

namespace {

bool is_absolute(std::string_view path) {
    // Only a leading '/' counts as absolute, and the empty path is relative.
    return !path.empty() && path.front() == '/';
}

// The parts of a path between separators, without empty ones and ".".
std::vector<std::string_view> split_parts(std::string_view path) {
    // The parts are views into the caller's text and live only as long as it does.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Looping while start <= size still takes the text after the last slash. For "a//b/" the parts
    // are "a" and "b", because the empty pieces between and after the slashes are dropped.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// The last part of the normalised path ("" for the root and the empty path).
std::string last_part(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    // Normalising first drops trailing slashes and dot parts, so "a/b/." gives "b". For "/" the
    // text after its only slash is "".
    std::string normal = normalize_path(path);
    std::size_t slash = normal.rfind('/');
    return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

std::optional<std::string> absolute_env(const FolderEnvironment& env, const char* name) {
    std::optional<std::string> value = env.getenv(name);
    // A set but relative value counts as unset, so HOME=foo makes every folder built on home
    // unknown rather than relative to the working folder.
    if (value && is_absolute(*value)) {
        return normalize_path(*value);
    }
    return std::nullopt;
}

std::optional<std::string> home_of(const FolderEnvironment& env) {
    return absolute_env(env, "HOME");
}

// An XDG base folder: the variable when it holds an absolute path, else
// the given folder under home.
std::optional<std::string> xdg_base(const FolderEnvironment& env, const char* variable,
                                    std::string_view under_home) {
    // With XDG_CONFIG_HOME unset and HOME=/home/u, the config base is "/home/u/.config". With no
    // absolute HOME, the base is unknown.
    if (std::optional<std::string> value = absolute_env(env, variable)) {
        return value;
    }
    std::optional<std::string> home = home_of(env);
    if (!home) {
        return std::nullopt;
    }
    return join_paths({*home, std::string(under_home)});
}

// One entry of the user's folder list, such as XDG_DOCUMENTS_DIR="$HOME/Documents".
// A folder that is the home folder itself counts as not set, as the
// desktop's own tools treat it.
std::optional<std::string> user_dir(const FolderEnvironment& env, std::string_view key) {
    std::optional<std::string> home = home_of(env);
    std::optional<std::string> config = xdg_base(env, "XDG_CONFIG_HOME", ".config");
    // The file lives in the config folder, and home is needed to expand $HOME, so either one
    // missing means no folder.
    if (!home || !config) {
        return std::nullopt;
    }
    // If the file cannot be opened, the first getline fails, the loop body never runs and nothing
    // is found.
    std::ifstream in(*config + "/user-dirs.dirs");
    std::string line;
    std::optional<std::string> found;
    // Every matching line overwrites found, so the last valid entry for the key wins.
    while (std::getline(in, line)) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
        }
        // The key must be followed directly by =" after optional leading blanks. This keeps
        // XDG_DESKTOP_DIR from matching a longer key that starts with it, and it skips lines with
        // spaces around '='.
        if (text.substr(0, key.size()) != key || text.substr(key.size(), 2) != "=\"") {
            continue;
        }
        text.remove_prefix(key.size() + 2);
        std::size_t close = text.find('"');
        if (close == std::string_view::npos) {
            continue;
        }
        text = text.substr(0, close);
        std::string value;
        // Only a leading $HOME is expanded: "$HOME/Documents" with home "/home/u" gives
        // "/home/u/Documents". Any other value that is not absolute is skipped.
        if (text.substr(0, 5) == "$HOME") {
            value = *home + std::string(text.substr(5));
        } else if (is_absolute(text)) {
            value = std::string(text);
        } else {
            continue;
        }
        found = normalize_path(value);
    }
    // Both sides are normalised, so XDG_DESKTOP_DIR="$HOME/" becomes "/home/u", equals home and is
    // reported as unset.
    if (found && *found == *home) {
        return std::nullopt;
    }
    return found;
}

// An unknown base stays unknown, so chained calls such as the one for app_log yield nothing if any
// step fails.
std::optional<std::string> under(std::optional<std::string> base, std::string_view name) {
    if (!base) {
        return std::nullopt;
    }
    return join_paths({*base, std::string(name)});
}

const char* folder_name(BaseDirectory directory) {
    // The text names the folder in resolve_base_directory's error, as in "This user has no
    // documents folder.".
    switch (directory) {
        case BaseDirectory::audio:
            return "music";
        case BaseDirectory::cache:
            return "cache";
        case BaseDirectory::config:
            return "configuration";
        case BaseDirectory::data:
            return "data";
        case BaseDirectory::local_data:
            return "local data";
        case BaseDirectory::document:
            return "documents";
        case BaseDirectory::download:
            return "downloads";
        case BaseDirectory::picture:
            return "pictures";
        case BaseDirectory::public_share:
            return "public";
        case BaseDirectory::video:
            return "videos";
        case BaseDirectory::resource:
            return "resource";
        case BaseDirectory::temp:
            return "temporary";
        case BaseDirectory::app_config:
            return "application configuration";
        case BaseDirectory::app_data:
            return "application data";
        case BaseDirectory::app_local_data:
            return "application local data";
        case BaseDirectory::app_cache:
            return "application cache";
        case BaseDirectory::app_log:
            return "application log";
        case BaseDirectory::desktop:
            return "desktop";
        case BaseDirectory::executable:
            return "executable";
        case BaseDirectory::font:
            return "font";
        case BaseDirectory::home:
            return "home";
        case BaseDirectory::runtime:
            return "runtime";
        case BaseDirectory::template_dir:
            return "templates";
    }
    // A value outside the listed enumerators gets "requested".
    return "requested";
}

// Temp is the only folder that always has an answer. Every other case can come back empty when the
// variables, home or the user-dirs entry it needs are missing.
std::optional<std::string> locate(BaseDirectory directory, const FolderEnvironment& env) {
    switch (directory) {
        case BaseDirectory::home:
            return home_of(env);
        case BaseDirectory::config:
            return xdg_base(env, "XDG_CONFIG_HOME", ".config");
        case BaseDirectory::data:
        case BaseDirectory::local_data:
            return xdg_base(env, "XDG_DATA_HOME", ".local/share");
        case BaseDirectory::cache:
            return xdg_base(env, "XDG_CACHE_HOME", ".cache");
        case BaseDirectory::font:
            return under(xdg_base(env, "XDG_DATA_HOME", ".local/share"), "fonts");
        case BaseDirectory::executable:
            return xdg_base(env, "XDG_BIN_HOME", ".local/bin");
        case BaseDirectory::runtime:
            return absolute_env(env, "XDG_RUNTIME_DIR");
        case BaseDirectory::temp: {
            std::optional<std::string> tmp = absolute_env(env, "TMPDIR");
            // TMPDIR is used when it holds an absolute path, else "/tmp".
            return tmp ? tmp : std::optional<std::string>("/tmp");
        }
        case BaseDirectory::audio:
            return user_dir(env, "XDG_MUSIC_DIR");
        case BaseDirectory::document:
            return user_dir(env, "XDG_DOCUMENTS_DIR");
        case BaseDirectory::download:
            return user_dir(env, "XDG_DOWNLOAD_DIR");
        case BaseDirectory::picture:
            return user_dir(env, "XDG_PICTURES_DIR");
        case BaseDirectory::public_share:
            return user_dir(env, "XDG_PUBLICSHARE_DIR");
        case BaseDirectory::video:
            return user_dir(env, "XDG_VIDEOS_DIR");
        case BaseDirectory::template_dir:
            return user_dir(env, "XDG_TEMPLATES_DIR");
        case BaseDirectory::desktop: {
            std::optional<std::string> desktop = user_dir(env, "XDG_DESKTOP_DIR");
            // Only the desktop folder falls back to a folder under home when user-dirs has no
            // entry; the other user folders have no fallback.
            return desktop ? desktop : under(home_of(env), "Desktop");
        }
        case BaseDirectory::resource:
            // An empty executable_dir, as left when readlink fails, means no resource folder.
            return env.executable_dir.empty() ? std::nullopt
                                              : std::optional<std::string>(env.executable_dir);
        case BaseDirectory::app_config:
            // join_paths skips empty parts, so an empty identifier makes each application folder
            // the same as its base folder.
            return under(xdg_base(env, "XDG_CONFIG_HOME", ".config"), env.identifier);
        case BaseDirectory::app_data:
        case BaseDirectory::app_local_data:
            return under(xdg_base(env, "XDG_DATA_HOME", ".local/share"), env.identifier);
        case BaseDirectory::app_cache:
            return under(xdg_base(env, "XDG_CACHE_HOME", ".cache"), env.identifier);
        case BaseDirectory::app_log:
            // With XDG_DATA_HOME unset and HOME=/home/u, this gives
            // "/home/u/.local/share/<identifier>/logs".
            return under(under(xdg_base(env, "XDG_DATA_HOME", ".local/share"), env.identifier),
                         "logs");
    }
    return std::nullopt;
}

}  // namespace

// The work is purely lexical: links are not followed, so "a/link/.." becomes "a" wherever link
// points. Leading ".." parts are kept on relative paths, so "../../a" stays, but dropped on
// absolute ones, so "/../a" gives "/a".
std::string normalize_path(std::string_view path) {
    const bool absolute = is_absolute(path);
    std::vector<std::string_view> kept;
    for (std::string_view part : split_parts(path)) {
        if (part == "..") {
            // Checking back() != ".." keeps one ".." from cancelling another, so "../.." keeps
            // both parts.
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
            if (absolute) {
                continue;  // nothing above the root
            }
        }
        kept.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out.append(kept[i]);
    }
    // Only a relative path with no parts left, such as "" or "a/..", becomes "."; the root stays
    // "/".
    return out.empty() ? "." : out;
}

// Empty parts are skipped, so {"", "a"} gives "a", not "/a". A later absolute part does not
// restart the path: {"a", "/b"} builds "a//b", which becomes "a/b".
std::string join_paths(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += '/';
        }
        joined += part;
    }
    return normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd) {
    std::vector<std::string> taken;
    bool absolute = false;
    // Parts are taken from the right, skipping empty ones, until an absolute one is found. So
    // {"/a", "b", "/c", "d"} gives "/c/d", and {"x", "../y"} with cwd "/w" gives "/w/y".
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) {
            continue;
        }
        taken.insert(taken.begin(), *it);
        absolute = is_absolute(*it);
    }
    if (!absolute) {
        taken.insert(taken.begin(), std::string(cwd));
    }
    std::string resolved = join_paths(taken);
    // The leading "/" covers a cwd that is itself relative, so the result always starts with '/'.
    return is_absolute(resolved) ? resolved : "/" + resolved;
}

std::string path_dirname(std::string_view path) {
    std::string normal = normalize_path(path);
    // "/a" gives "/" through slash == 0, "a" gives "." and "a/b/" gives "a".
    if (normal == "/" || normal == ".") {
        return normal;
    }
    std::size_t slash = normal.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : normal.substr(0, slash);
}

std::string path_basename(std::string_view path, std::string_view suffix) {
    std::string name = last_part(path);
    if (!suffix.empty() && name.size() > suffix.size() &&
        name.substr(name.size() - suffix.size()) == suffix) {
        name.resize(name.size() - suffix.size());
    }
    return name;
}

std::string path_extname(std::string_view path) {
    std::string name = last_part(path);
    // The extension is returned without its dot: "a.tar.gz" gives "gz", and "a." gives "". A dot
    // at index 0, as in ".bashrc" or ".", gives "". The ".." check is needed because its last dot
    // is at index 1.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") {
        return {};
    }
    return name.substr(dot + 1);
}

bool path_is_absolute(std::string_view path) {
    return is_absolute(path);
}

std::optional<BaseDirectory> base_directory_from_number(long long number) {
    // Every integer from audio to template_dir inclusive is cast to BaseDirectory; anything
    // outside that range is refused.
    if (number < static_cast<long long>(BaseDirectory::audio) ||
        number > static_cast<long long>(BaseDirectory::template_dir)) {
        return std::nullopt;
    }
    return static_cast<BaseDirectory>(number);
}

FolderEnvironment process_folder_environment(std::string identifier) {
    FolderEnvironment env;
    // The hook calls std::getenv each time a folder is looked up, so it sees the process
    // environment as it is at lookup time.
    env.getenv = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    env.identifier = std::move(identifier);
    char exe[PATH_MAX];
    // readlink does not add a NUL, so the returned length bounds the view. On failure
    // executable_dir stays empty and the resource folder is unknown.
    ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (length > 0) {
        env.executable_dir = path_dirname(std::string_view(exe, static_cast<std::size_t>(length)));
    }
    return env;
}

Result<std::string> resolve_base_directory(BaseDirectory directory, const FolderEnvironment& env) {
    std::optional<std::string> folder = locate(directory, env);
    if (!folder) {
        return make_error(std::string("This user has no ") + folder_name(directory) + " folder.");
    }
    return std::move(*folder);
}

std::string user_cache_home() {
    FolderEnvironment env = process_folder_environment("");
    // With an empty identifier and no absolute XDG_CACHE_HOME or HOME, the cache folder is unknown
    // and "/tmp" is returned.
    return locate(BaseDirectory::cache, env).value_or("/tmp");
}

}  // namespace tallyfin::shell
