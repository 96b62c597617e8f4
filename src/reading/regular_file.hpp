// Report files are read only when they are regular files. A named pipe would
// make the open, and then every read, wait for a writer that may never come;
// a device such as /dev/zero never ends; a folder holds no report. Such a
// path is refused with a text that says what it is, without waiting.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>

#include "report/result.hpp"

namespace tallyfin {

// An open file, closed with the object.
class OpenFile {
  public:
    OpenFile() = default;
    OpenFile(int fd, const struct stat& info) : fd_(fd), info_(info) {}
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), info_(other.info_) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    int fd() const { return fd_; }
    // What the file was when it was opened.
    const struct stat& info() const { return info_; }
    // Gives the descriptor up to the caller, who then closes it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
    struct stat info_ {};
};

// The file at the path opened for reading when it is a regular file. The
// path is looked at before it is opened, so that no pipe or device is ever
// opened; the open does not wait (in case the path changed in between) and
// what was opened is looked at again. Fails with not_a_file_text for
// anything but a regular file, else with the system's error text.
Result<OpenFile> open_regular_file(const std::string& path);

// What the path names when that is not a regular file ("folder", "named
// pipe", "device", ...); empty for a regular file and for a path that
// cannot be looked at.
std::string not_a_file_kind(const std::string& path);

// "The path {path} is a {kind}, not a file the program can read."
std::string not_a_file_text(const std::string& path, const std::string& kind);

// The same said of a file already named: "it is a {kind}, not a file the
// program can read."
std::string not_a_file_reason(const std::string& kind);

// The whole of an open regular file, read in blocks that each look at the
// stop flag first (a closing program ends the read with its text). A file
// that holds more or fewer bytes than it had when it was opened is being
// written or cut by another program: that read fails with
// file_changed_text.
Result<std::string> read_whole_file(const OpenFile& file, const std::string& path);

// The text of a report that another program changed while it was read.
std::string file_changed_text(const std::string& path);

}  // namespace tallyfin
