// The application, its configuration and plugins stay free of the
// windowing system, so another back end can take the place of gtk/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(Layering, OnlyTheBackEndKnowsGtkAndWebKit) {
    std::filesystem::path core = std::filesystem::path(TALLYFIN_SOURCE_DIR) / "src/shell/core";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(core)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("#include", 0) != 0) {
                continue;
            }
            EXPECT_EQ(line.find("gtk"), std::string::npos) << entry.path() << ": " << line;
            EXPECT_EQ(line.find("webkit"), std::string::npos) << entry.path() << ": " << line;
            EXPECT_EQ(line.find("glib"), std::string::npos) << entry.path() << ": " << line;
            EXPECT_EQ(line.find("gdk"), std::string::npos) << entry.path() << ": " << line;
        }
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace
