/*
 * Tests the shell's path helpers against fixed tables: the lexical functions on single paths,
 * joining and resolving lists of parts against a fixed working directory, and the lookup of
 * standard folders. The folder test builds a FolderEnvironment whose getenv reads an in-test map,
 * and writes a user-dirs file into a temporary home, so desktop, document, download and picture
 * folders come from that file while other folders come from the map.
 */
#include "shell/desktop/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "shell_test_support.hpp"

namespace tallyfin::shell {
namespace {

TEST(Paths, LexicalFunctions) {
    struct Case {
        const char* path;
        const char* normalized;
        const char* dirname;
        const char* basename;
        const char* extname;
        bool absolute;
    } cases[] = {
        {"/foo/bar//baz/asdf/quux/..", "/foo/bar/baz/asdf", "/foo/bar/baz", "asdf", "", true},
        {"/home/seller/orders.txt", "/home/seller/orders.txt", "/home/seller", "orders.txt", "txt",
         true},
        {"reports/./june/../july/", "reports/july", "reports", "july", "", false},
        {"a/b/archive.tar.gz", "a/b/archive.tar.gz", "a/b", "archive.tar.gz", "gz", false},
        {"/", "/", "/", "", "", true},
        {"", ".", ".", "", "", false},
        {".", ".", ".", ".", "", false},
        {"..", "..", ".", "..", "", false},
        {"../../x", "../../x", "../..", "x", "", false},
        {"/../../etc", "/etc", "/", "etc", "", true},
        {"//double//slash", "/double/slash", "/double", "slash", "", true},
        {".profile", ".profile", ".", ".profile", "", false},
        {"name.", "name.", ".", "name.", "", false},
        {"plain", "plain", ".", "plain", "", false},
        {"/tmp/Reports 2025/ज़ून.csv", "/tmp/Reports 2025/ज़ून.csv", "/tmp/Reports 2025", "ज़ून.csv",
         "csv", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(normalize_path(c.path), c.normalized);
        EXPECT_EQ(path_dirname(c.path), c.dirname);
        EXPECT_EQ(path_basename(c.path), c.basename);
        EXPECT_EQ(path_extname(c.path), c.extname);
        EXPECT_EQ(path_is_absolute(c.path), c.absolute);
        // The join of dirname and basename must give back the normalized path, e.g. "reports" and
        // "july" give "reports/july"; it is skipped for an empty basename, as for "/" and "",
        // where there is no name to join.
        if (*c.basename != '\0') {
            EXPECT_EQ(join_paths({c.dirname, c.basename}), c.normalized);
        }
    }
    // A suffix is cut only where it ends the name: "html" without its dot leaves "quux." behind.
    EXPECT_EQ(path_basename("/a/quux.html", ".html"), "quux");
    EXPECT_EQ(path_basename("/a/quux.html", "html"), "quux.");
    EXPECT_EQ(path_basename("/a/.html", ".html"), ".html");  // the whole name stays
}

TEST(Paths, JoinAndResolve) {
    struct Case {
        std::vector<std::string> parts;
        const char* joined;
        const char* resolved;  // from /work/cwd
    } cases[] = {
        {{"/foo", "bar", "baz/asdf", "quux", ".."}, "/foo/bar/baz/asdf", "/foo/bar/baz/asdf"},
        {{"reports", "june.csv"}, "reports/june.csv", "/work/cwd/reports/june.csv"},
        {{"a", "/b", "c"}, "a/b/c", "/b/c"},
        {{"/a", "", "b/"}, "/a/b", "/a/b"},
        {{}, ".", "/work/cwd"},
        {{"", ""}, ".", "/work/cwd"},
        {{"..", "..", ".."}, "../../..", "/"},
        {{"/x", "../../y"}, "/y", "/y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joined);
        EXPECT_EQ(join_paths(c.parts), c.joined);
        // Resolving starts at "/work/cwd" and restarts at each absolute part, so {"a", "/b", "c"}
        // gives "/b/c" where joining gives "a/b/c"; three ".." from "/work/cwd" stop at "/".
        EXPECT_EQ(resolve_paths(c.parts, "/work/cwd"), c.resolved);
    }
    EXPECT_EQ(kPathSeparator, "/");
    EXPECT_EQ(kPathDelimiter, ":");
}

TEST(Paths, StandardFolders) {
    testing::TempFolder home;
    const std::string h = home.path().string();
    std::filesystem::create_directories(home.path() / ".config");
    // "$HOME" in an entry stands for the home folder h; an entry naming only the home folder
    // counts as unset, which is why the picture case below expects no folder.
    std::ofstream(home.path() / ".config/user-dirs.dirs")
        << "# written by xdg-user-dirs-update\n"
           "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
           "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
           "XDG_DOWNLOAD_DIR=\"/mnt/downloads\"\n"
           "XDG_PICTURES_DIR=\"$HOME/\"\n";  // the home folder itself: not set
    // XDG_CACHE_HOME is relative, so it is not used and cache falls back to h + "/.cache";
    // XDG_DATA_HOME serves both data and local_data.
    std::map<std::string, std::string> vars = {
        {"HOME", h}, {"XDG_DATA_HOME", "/data/share"}, {"XDG_CACHE_HOME", "relative/ignored"}};
    FolderEnvironment env;
    // The lambda holds vars by reference, so variables added later in the test are seen by the
    // same env.
    env.getenv = [&vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // The identifier is appended to the config, data, local data and cache folders to give the
    // app_ folders; app_log adds "logs" under app_data.
    env.identifier = "com.vadiduveredovaver.app";
    // The resource folder is this executable folder itself.
    env.executable_dir = "/opt/tallyfin";

    struct Case {
        BaseDirectory directory;
        std::string folder;  // empty: none
    } cases[] = {
        {BaseDirectory::home, h},
        {BaseDirectory::config, h + "/.config"},
        {BaseDirectory::data, "/data/share"},
        {BaseDirectory::local_data, "/data/share"},
        {BaseDirectory::cache, h + "/.cache"},
        {BaseDirectory::document, h + "/Papers"},
        {BaseDirectory::download, "/mnt/downloads"},
        {BaseDirectory::desktop, h + "/Desk"},
        {BaseDirectory::picture, ""},
        {BaseDirectory::video, ""},
        {BaseDirectory::temp, "/tmp"},
        {BaseDirectory::runtime, ""},
        {BaseDirectory::resource, "/opt/tallyfin"},
        {BaseDirectory::app_config, h + "/.config/com.vadiduveredovaver.app"},
        {BaseDirectory::app_data, "/data/share/com.vadiduveredovaver.app"},
        {BaseDirectory::app_local_data, "/data/share/com.vadiduveredovaver.app"},
        {BaseDirectory::app_cache, h + "/.cache/com.vadiduveredovaver.app"},
        {BaseDirectory::app_log, "/data/share/com.vadiduveredovaver.app/logs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.directory));
        Result<std::string> folder = resolve_base_directory(c.directory, env);
        // An empty expected folder means resolution must fail with an error rather than return a
        // path.
        if (c.folder.empty()) {
            EXPECT_FALSE(folder);
        } else {
            ASSERT_TRUE(folder) << folder.error();
            EXPECT_EQ(*folder, c.folder);
        }
    }
    EXPECT_EQ(resolve_base_directory(BaseDirectory::picture, env).error(),
              "This user has no pictures folder.");
    // The trailing slash of TMPDIR is dropped, giving "/var/tmp" in place of the "/tmp" used when
    // it is unset; runtime has no folder until XDG_RUNTIME_DIR is set.
    vars["TMPDIR"] = "/var/tmp/";
    vars["XDG_RUNTIME_DIR"] = "/run/user/1000";
    EXPECT_EQ(*resolve_base_directory(BaseDirectory::temp, env), "/var/tmp");
    EXPECT_EQ(*resolve_base_directory(BaseDirectory::runtime, env), "/run/user/1000");
    // Numbers 0 and 24 match no directory, while 13 matches app_config.
    EXPECT_EQ(base_directory_from_number(0), std::nullopt);
    EXPECT_EQ(base_directory_from_number(24), std::nullopt);
    EXPECT_EQ(base_directory_from_number(13), BaseDirectory::app_config);
}

}  // namespace
}  // namespace tallyfin::shell
