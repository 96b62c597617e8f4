// Path functions for the page, on POSIX paths: joining, normalising and
// resolving lexically (the file system is not asked), the parts of a path,
// and the standard folders of the user and of the application.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/result.hpp"

namespace tallyfin::shell {

inline constexpr std::string_view kPathSeparator = "/";
inline constexpr std::string_view kPathDelimiter = ":";

// Collapses repeated separators and "." parts and folds ".." into the part
// before it; ".." cannot climb above the root of an absolute path. A
// trailing separator is dropped. The empty path normalises to ".".
std::string normalize_path(std::string_view path);
// The parts joined by separators, then normalised; empty parts are skipped.
std::string join_paths(const std::vector<std::string>& parts);
// An absolute path: the parts taken from the right until one is absolute,
// then on top of `cwd` when none is, normalised.
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd);
// The parts of the normalised path, so that the folder joined with the
// name gives the normalised path again.
// "/a/b/c" -> "/a/b"; "c" -> "."; "/" -> "/".
std::string path_dirname(std::string_view path);
// The last part ("" for the root); `suffix` is removed when the part ends
// with it and is longer than it.
std::string path_basename(std::string_view path, std::string_view suffix = "");
// The extension of the last part without its dot ("report.csv" -> "csv");
// empty when there is none (a leading dot starts no extension).
std::string path_extname(std::string_view path);
bool path_is_absolute(std::string_view path);

// The standard folders, numbered as the page's bridge names them.
enum class BaseDirectory {
    audio = 1,
    cache = 2,
    config = 3,
    data = 4,
    local_data = 5,
    document = 6,
    download = 7,
    picture = 8,
    public_share = 9,
    video = 10,
    resource = 11,
    temp = 12,
    app_config = 13,
    app_data = 14,
    app_local_data = 15,
    app_cache = 16,
    app_log = 17,
    desktop = 18,
    executable = 19,
    font = 20,
    home = 21,
    runtime = 22,
    template_dir = 23,
};

std::optional<BaseDirectory> base_directory_from_number(long long number);

// Where the standard folders are: the environment (XDG variables, HOME,
// TMPDIR), the user's folder list (user-dirs.dirs in the configuration
// folder), the application identifier and the program's own folder.
struct FolderEnvironment {
    std::function<std::optional<std::string>(const char* name)> getenv;
    std::string identifier;
    std::string executable_dir;
};

// The process's own environment.
FolderEnvironment process_folder_environment(std::string identifier);

// The folder, or an error naming it when this user has none.
Result<std::string> resolve_base_directory(BaseDirectory directory, const FolderEnvironment& env);

// The per-user cache folder: $XDG_CACHE_HOME when absolute, else ~/.cache.
std::string user_cache_home();

}  // namespace tallyfin::shell
