#include "analysis/mapped_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tallyfin {
namespace {

class MappedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tallyfin-mapped-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        path_ = (folder_ / "report.csv").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

    // Adds up every byte, as a reader touches every page.
    static std::size_t checksum(std::string_view text) {
        std::size_t sum = 0;
        for (char c : text) {
            sum += static_cast<unsigned char>(c);
        }
        return sum;
    }

    std::filesystem::path folder_;
    std::string path_;
};

// A file cut short while it is read: the pages it lost read as zeros instead
// of ending the program, and the reader learns that the bytes are not the
// file's.
TEST_F(MappedFileTest, ATruncatedFileReadsAsZerosAndIsMarkedChanged) {
    const std::string bytes(8 << 20, 'x');
    write(bytes);
    auto file = MappedFile::open(path_);
    ASSERT_TRUE(file) << file.error();
    ASSERT_FALSE(file->checked_utf8());  // mapped
    EXPECT_TRUE(file->unchanged());
    ASSERT_NE(file->lost(), nullptr);
    ASSERT_EQ(::truncate(path_.c_str(), 1 << 20), 0);
    EXPECT_FALSE(*file->lost());  // no lost page touched yet

    const std::string_view text = file->text();
    ASSERT_EQ(text.size(), bytes.size());
    EXPECT_EQ(checksum(text), std::size_t{1 << 20} * 'x');
    EXPECT_EQ(text[(1 << 20) - 1], 'x');
    EXPECT_EQ(text[1 << 20], '\0');
    // Readers learn of the loss the moment it happens.
    EXPECT_TRUE(*file->lost());
    EXPECT_FALSE(file->unchanged());

    // A second file mapped afterwards is guarded afresh.
    write("a,b\n1,2\n");
    auto again = MappedFile::open(path_);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), "a,b\n1,2\n");
    EXPECT_TRUE(again->unchanged());
    EXPECT_FALSE(*again->lost());
}

TEST_F(MappedFileTest, AFileRewrittenInPlaceIsMarkedChanged) {
    write(std::string(1 << 16, 'a'));
    auto file = MappedFile::open(path_);
    ASSERT_TRUE(file);
    // Past the file system's clock tick, as any rewrite during a read is.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write(std::string(1 << 16, 'b'));  // same size
    (void)checksum(file->text());
    EXPECT_FALSE(file->unchanged());
}

TEST_F(MappedFileTest, AFileReplacedByAnotherKeepsWhatWasMapped) {
    write("first\n");
    auto file = MappedFile::open(path_);
    ASSERT_TRUE(file);
    const std::string next = (folder_ / "next.csv").string();
    std::ofstream(next) << "second\n";
    std::filesystem::rename(next, path_);
    EXPECT_EQ(file->text(), "first\n");
    EXPECT_TRUE(file->unchanged());
}

// A bus error outside every mapped report still ends the program.
TEST_F(MappedFileTest, OtherBusErrorsStillEndTheProgram) {
    write(std::string(1 << 16, 'a'));
    auto file = MappedFile::open(path_);  // installs the guard
    ASSERT_TRUE(file);
    EXPECT_DEATH(
        {
            const int fd = ::open(path_.c_str(), O_RDWR);
            void* base = ::mmap(nullptr, 1 << 16, PROT_READ, MAP_SHARED, fd, 0);
            (void)::ftruncate(fd, 0);
            volatile char c = static_cast<const char*>(base)[100];
            (void)c;
            std::exit(0);
        },
        "");
}

}  // namespace
}  // namespace tallyfin
