// The shell's folders depend on each other one way only: configuration at
// the bottom, the platform seam above it, the plugins and the bridge side by
// side (knowing each other only through the plugin interface), start-up on
// top. Only the back end in gtk/ knows GTK and WebKit, so another back end
// can take its place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct FolderRule {
    std::string folder;
    // Folders of src/shell whose headers this folder may include, besides its own.
    std::vector<std::string> may_include;
    bool may_know_the_toolkit = false;
};

const std::vector<std::string> kShellFolders = {"config",  "platform", "bridge",  "store",
                                                "updates", "desktop",  "startup", "gtk"};

const std::vector<FolderRule> kRules = {
    {"config", {}},
    {"platform", {"config"}},
    {"bridge", {"config", "platform"}},
    {"store", {"config", "platform"}},
    {"updates", {"config", "platform"}},
    {"desktop", {"config", "platform"}},
    {"startup", {"config", "platform", "bridge", "store", "updates", "desktop"}},
    {"gtk", {"config", "platform", "store", "updates", "desktop"}, true},
};

bool allowed(const FolderRule& rule, const std::string& folder) {
    if (folder == rule.folder) {
        return true;
    }
    for (const auto& other : rule.may_include) {
        if (other == folder) {
            return true;
        }
    }
    return false;
}

TEST(Layering, EachShellFolderIncludesOnlyTheFoldersBelowIt) {
    const std::filesystem::path shell = std::filesystem::path(TALLYFIN_SOURCE_DIR) / "src/shell";
    for (const auto& rule : kRules) {
        SCOPED_TRACE(rule.folder);
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(shell / rule.folder)) {
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("#include", 0) != 0) {
                    continue;
                }
                for (const auto& folder : kShellFolders) {
                    if (line.find("\"shell/" + folder + "/") != std::string::npos) {
                        EXPECT_TRUE(allowed(rule, folder)) << entry.path() << ": " << line;
                    }
                }
                if (!rule.may_know_the_toolkit) {
                    for (const char* toolkit : {"gtk", "webkit", "glib", "gdk"}) {
                        EXPECT_EQ(line.find(toolkit), std::string::npos)
                            << entry.path() << ": " << line;
                    }
                }
            }
            ++files;
        }
        EXPECT_GT(files, 0);
    }
}

}  // namespace
