#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "commands/write_text_file.hpp"

namespace tallyfin {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string kBom = "\xef\xbb\xbf";

TEST(WriteTextFile, WritesByteOrderMarkAndContentsExactly) {
    const testing_support::ScratchDir dir("write");
    struct Case {
        const char* name;
        std::string contents;
    };
    const Case cases[] = {
        {"empty.csv", ""},
        {"rows.csv", "a,b\r\n1,2\r\n\"q\",\u20b9 5"},
        {"lf and nul.csv", std::string("x\ny\0z\n", 6)},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        testing_support::Answer a = testing_support::invoke(
            "write_text_file", json{{"path", path}, {"contents", c.contents}});
        EXPECT_TRUE(a.taken);
        EXPECT_EQ(a.answers, 1);
        EXPECT_EQ(a.resolved, "null") << a.rejection_text();
        EXPECT_EQ(read_bytes(path), kBom + c.contents) << c.name;
    }
    EXPECT_EQ(fs::file_size(dir / "empty.csv"), 3u);
}

TEST(WriteTextFile, TruncatesALongerFile) {
    const testing_support::ScratchDir dir("truncate");
    const fs::path path = dir / "report.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(10000, 'x');
    }
    ASSERT_TRUE(write_text_file(path.string(), "short").ok());
    EXPECT_EQ(read_bytes(path), kBom + "short");
}

TEST(WriteTextFile, FailuresNameThePathAndTheSystemError) {
    const testing_support::ScratchDir dir("fail");
    std::ofstream(dir / "plain file") << "x";
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {(dir / "missing folder" / "x.csv").string(), "No such file or directory (os error 2)"},
        {dir.path().string(), "Is a directory (os error 21)"},
        {(dir / "plain file" / "x.csv").string(), "Not a directory (os error 20)"},
        // A NUL would cut the path short: refused, and nothing is written.
        {(dir / "plain file").string() + std::string("\0.csv", 5),
         "Invalid argument (os error 22)"},
    };
    for (const Case& c : cases) {
        testing_support::Answer a = testing_support::invoke(
            "write_text_file", json{{"path", c.path}, {"contents", "data"}});
        EXPECT_EQ(a.answers, 1);
        EXPECT_FALSE(a.resolved);
        EXPECT_EQ(a.rejection_text(), "Could not write " + c.path + ": " + c.error);
    }
    EXPECT_EQ(read_bytes(dir / "plain file"), "x");
}

TEST(WriteTextFile, OsErrorText) {
    EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(28), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace tallyfin
