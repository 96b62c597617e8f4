/*
 * Tests write_text_file, directly and through the dispatcher. A written file is always the UTF-8
 * byte order mark followed by the contents byte for byte, and a failure reads "Could not write
 * <path>: <system text> (os error N)". Pipes and devices are refused at once, without blocking. A
 * failed write leaves the earlier file unchanged and no temporary file, which names_in checks, and
 * replacing a file keeps its mode and the symlinks that lead to it. Some tests change the
 * process-wide umask, file size limit and SIGXFSZ handling, and each restores them afterwards.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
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

// The three bytes of the UTF-8 byte order mark.
const std::string kBom = "\xef\xbb\xbf";

// The names in a folder: an export leaves no temporary file behind.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat status = {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    return status.st_mode & 07777;
}

TEST(WriteTextFile, WritesByteOrderMarkAndContentsExactly) {
    const testing_support::ScratchDir dir("write");
    struct Case {
        const char* name;
        std::string contents;
    };
    // The length 6 keeps the NUL inside the third contents, and the write must keep it too.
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
    // Empty contents still give a 3-byte file, the byte order mark alone.
    EXPECT_EQ(fs::file_size(dir / "empty.csv"), 3u);
}

TEST(WriteTextFile, TruncatesALongerFile) {
    const testing_support::ScratchDir dir("truncate");
    const fs::path path = dir / "report.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(10000, 'x');
    }
    // A 10000-byte file becomes 8 bytes (3 for the mark, 5 for the text), with none of its old
    // tail left.
    ASSERT_TRUE(write_text_file(path.string(), "short").ok());
    EXPECT_EQ(read_bytes(path), kBom + "short");
}

TEST(WriteTextFile, FailuresNameThePathAndTheSystemError) {
    const testing_support::ScratchDir dir("fail");
    std::ofstream(dir / "plain file") << "x";
    // Two links naming each other make any open through them fail with too many levels of links.
    fs::create_symlink("loop b", dir / "loop a");
    fs::create_symlink("loop a", dir / "loop b");
    struct Case {
        std::string path;
        std::string error;
    };
    // The error numbers are Linux's errno values, each shown after the system's text.
    const Case cases[] = {
        {(dir / "missing folder" / "x.csv").string(), "No such file or directory (os error 2)"},
        {dir.path().string(), "Is a directory (os error 21)"},
        {(dir / "plain file" / "x.csv").string(), "Not a directory (os error 20)"},
        {(dir / "loop a").string(), "Too many levels of symbolic links (os error 40)"},
    };
    for (const Case& c : cases) {
        testing_support::Answer a = testing_support::invoke(
            "write_text_file", json{{"path", c.path}, {"contents", "data"}});
        EXPECT_EQ(a.answers, 1);
        EXPECT_FALSE(a.resolved);
        EXPECT_EQ(a.rejection_text(), "Could not write " + c.path + ": " + c.error);
    }
    // The failed writes leave the plain file as it was and add nothing to the folder.
    EXPECT_EQ(read_bytes(dir / "plain file"), "x");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"loop a", "loop b", "plain file"}));
}

// A pipe would hold the export, and every command behind it, until something
// read it; a device or a folder is no place for it. Each is refused at once,
// and nothing is made beside it.
TEST(WriteTextFile, OnlyARegularFileIsReplacedWithoutWaiting) {
    const testing_support::ScratchDir dir("special");
    const fs::path pipe = dir / "export pipe.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, dir / "link to pipe.csv");
    fs::create_symlink("/dev/zero", dir / "zero.csv");
    fs::create_directory(dir / "folder.csv");
    // A pipe, a link to it and a link to /dev/zero are all refused as an unsupported operation; a
    // folder gives its own error.
    const std::string unsupported = "Operation not supported (os error 95)";
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {pipe, unsupported},
        {dir / "link to pipe.csv", unsupported},
        {dir / "zero.csv", unsupported},
        {dir / "folder.csv", "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The call runs on another thread, so a write that blocks on the pipe cannot hang the test
        // past 5 seconds.
        auto call = std::async(std::launch::async, [&c] {
            return testing_support::invoke("write_text_file",
                                           json{{"path", c.path}, {"contents", "data"}});
        });
        if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // The write waits for a reader of the pipe: be one, so it ends.
            const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
            call.wait();
            ::close(reader);
            ADD_FAILURE() << "the write waited on the pipe";
            continue;
        }
        testing_support::Answer a = call.get();
        EXPECT_EQ(a.rejection_text(), "Could not write " + c.path.string() + ": " + c.error);
    }
    // Nothing new appears beside the refused targets: the folder stays empty and zero.csv is still
    // a link.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"export pipe.csv", "folder.csv",
                                                           "link to pipe.csv", "zero.csv"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder.csv"));
    EXPECT_TRUE(fs::is_symlink(dir / "zero.csv"));
}

// An export that cannot be finished leaves the earlier export byte for byte
// and no temporary file; one that fits then replaces it.
void expect_failed_export_keeps_the_earlier(const fs::path& folder, const std::string& error) {
    const fs::path path = folder / "export.csv";
    // 1 MiB of contents, more than the 256 KiB file system or the 64 KiB size limit allows, so the
    // write fails part way.
    const std::string too_big(1 << 20, 'n');
    testing_support::Answer a =
        testing_support::invoke("write_text_file", json{{"path", path}, {"contents", too_big}});
    EXPECT_EQ(a.rejection_text(), "Could not write " + path.string() + ": " + error);
    const std::string kept = read_bytes(path);
    // The earlier export is the mark plus 100 KiB of 'e'. The check uses == under EXPECT_TRUE, so
    // a failure prints only the size, not the whole text.
    EXPECT_TRUE(kept == kBom + std::string(100 << 10, 'e'))
        << "the earlier export was changed: " << kept.size() << " bytes now";
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"export.csv"}));
}

void write_earlier_export(const fs::path& folder) {
    ASSERT_TRUE(write_text_file((folder / "export.csv").string(), std::string(100 << 10, 'e')));
}

TEST(WriteTextFile, AFullFileSystemKeepsTheEarlierExport) {
    const testing_support::ScratchDir dir("full");
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    // A 256 KiB tmpfs holds the 100 KiB earlier export but not the 1 MiB one; mounting needs root,
    // and the test is skipped without it.
    if (::mount("tallyfin-test", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0) {
        GTEST_SKIP() << "a small file system to fill needs mounting a tmpfs, which takes root: "
                     << os_error_text(errno);
    }
    // The destructor detaches the tmpfs on every way out of the test, ASSERT returns included.
    struct Unmount {
        const fs::path& disk;
        ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
    } unmount{disk};
    write_earlier_export(disk);
    expect_failed_export_keeps_the_earlier(disk, "No space left on device (os error 28)");
    // After the failure, an export that fits replaces the file and leaves nothing else behind.
    ASSERT_TRUE(write_text_file((disk / "export.csv").string(), "fits"));
    EXPECT_EQ(read_bytes(disk / "export.csv"), kBom + "fits");
    EXPECT_EQ(names_in(disk), (std::set<std::string>{"export.csv"}));
}

// The same failure without root: a file size limit stops the write half way.
TEST(WriteTextFile, AFileSizeLimitKeepsTheEarlierExport) {
    const testing_support::ScratchDir dir("limit");
    write_earlier_export(dir.path());
    rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // 64 KiB is below even the earlier export, which was written before the limit was set.
    limited.rlim_cur = 64 << 10;
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignored, it lets
    // the write fail with EFBIG instead.
    const auto saved_signal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    expect_failed_export_keeps_the_earlier(dir.path(), "File too large (os error 27)");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_signal);
}

// A replaced file keeps its permission bits, a new one is made as the system
// makes files; a link keeps linking to the file it names, which gets the
// export, and a read-only file stays as it was.
TEST(WriteTextFile, ReplacingKeepsModesAndLinks) {
    const testing_support::ScratchDir dir("modes");
    // With umask 022 a new file gets 0666 & ~022 = 0644; the old umask is put back after the
    // writes.
    const mode_t saved_umask = ::umask(022);
    const fs::path kept = dir / "kept.csv";
    std::ofstream(kept) << "old";
    fs::permissions(kept, fs::perms(0640));
    fs::create_directory(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "linked.csv") << "old";
    fs::create_symlink("elsewhere/linked.csv", dir / "link.csv");
    // The link's target does not exist yet, so the write must create elsewhere/made.csv through
    // it.
    fs::create_symlink("elsewhere/made.csv", dir / "dangling.csv");
    const fs::path read_only = dir / "read-only.csv";
    std::ofstream(read_only) << "old";
    fs::permissions(read_only, fs::perms(0444));

    // Each file gets its own name as contents, so each result shows which write reached it.
    for (const char* name : {"new.csv", "kept.csv", "link.csv", "dangling.csv"}) {
        EXPECT_TRUE(write_text_file((dir / name).string(), name)) << name;
    }
    ::umask(saved_umask);
    EXPECT_EQ(read_bytes(dir / "new.csv"), kBom + "new.csv");
    EXPECT_EQ(mode_of(dir / "new.csv"), 0644u);
    EXPECT_EQ(read_bytes(kept), kBom + "kept.csv");
    EXPECT_EQ(mode_of(kept), 0640u);
    EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
    EXPECT_EQ(read_bytes(dir / "elsewhere" / "linked.csv"), kBom + "link.csv");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.csv"));
    EXPECT_EQ(read_bytes(dir / "elsewhere" / "made.csv"), kBom + "dangling.csv");
    EXPECT_EQ(names_in(dir / "elsewhere"), (std::set<std::string>{"linked.csv", "made.csv"}));

    // Root may write any file, as it could before.
    if (::geteuid() != 0) {
        // 0444 refuses the write with EACCES, and the old contents stay.
        Status refused = write_text_file(read_only.string(), "new");
        EXPECT_EQ(refused.error(),
                  "Could not write " + read_only.string() + ": Permission denied (os error 13)");
        EXPECT_EQ(read_bytes(read_only), "old");
    }
    // Links stay links, and no temporary file is left in the top folder.
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"dangling.csv", "elsewhere", "kept.csv", "link.csv", "new.csv",
                                     "read-only.csv"}));
}

TEST(WriteTextFile, OsErrorText) {
    // os_error_text gives the system's text for an errno value followed by "(os error N)".
    EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(28), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace tallyfin
