#include "reading/regular_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "reading/stop_reading.hpp"

namespace tallyfin {
namespace {

// A file read whole is the file as it was when it was opened: one that
// another program writes or cuts in between is said to have changed, and a
// read stops for the stop flag.
TEST(ReadWholeFile, GivesTheFileAsOpenedOrSaysItChanged) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("whole-" + std::to_string(::getpid()))).string();
    const std::string bytes(100000, 'r');
    const struct {
        const char* name;
        std::function<void()> meanwhile;  // between the open and the read
        std::string answer;
    } cases[] = {
        {"left alone", [] {}, bytes},
        {"written on", [&] { std::ofstream(path, std::ios::app) << "more"; },
         "error: " + file_changed_text(path)},
        {"cut short", [&] { std::filesystem::resize_file(path, 10); },
         "error: " + file_changed_text(path)},
        {"read while the program closes", [] { stop_reading(); },
         std::string("error: ") + kReadingStoppedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        auto file = open_regular_file(path);
        ASSERT_TRUE(file.ok()) << file.error();
        c.meanwhile();
        auto read = read_whole_file(*file, path);
        stop_reading(false);
        EXPECT_EQ(read.ok() ? *read : "error: " + read.error(), c.answer);
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tallyfin
