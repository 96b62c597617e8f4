// A report file's bytes, mapped into memory read-only.
//
// A delimited report (such as the transaction report) is read whole. Mapping it shares the pages
// that the system already caches for the file instead of copying several hundred megabytes into
// fresh memory, which is most of the cost of reading a large report. Only a regular file is read
// (open_regular_file); one that mapping cannot handle (an empty file, a failure to map) is read
// into memory instead.
//
// Another program may rewrite or truncate the file while it is read. A page that a truncation
// takes away would end the program (the system signals a bus error on touching it); here such a
// page and the rest of the mapping after it read as zeros instead, and unchanged() tells the
// reader that what it read is not the file, so it answers an error instead of figures. The
// zeros hold no line end, so a reader that meets them would read on to the end of the mapping:
// lost() is set the moment a page is lost, for readers to stop at.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reading/regular_file.hpp"
#include "report/result.hpp"

namespace tallyfin {

class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // The file's contents. Fails with read_file's error text when the file
    // cannot be read (not_a_file_text for anything but a regular file). A
    // file that is read instead of mapped has been checked to be valid
    // UTF-8; a mapped one is checked by the caller (see utf8_error_of),
    // which can check the parts it reads anyway for less. With `check_utf8`
    // false a file that is read instead of mapped is not checked either (a
    // reader that checks each record does that itself).
    static Result<MappedFile> open(const std::string& path, bool check_utf8 = true);

    bool checked_utf8() const { return checked_utf8_; }

    // Views into the text stay valid when the MappedFile is moved.
    std::string_view text() const { return owned_ ? std::string_view(*owned_) : mapped_; }

    // Whether the bytes of text() are still the file's: no page of the
    // mapping was lost to a truncation, and the file's size and
    // modification time are those it had when it was opened (a file put in
    // its place by a rename leaves the mapped one as it was). Ask after
    // reading; a reader may also ask in between, to stop early (once it
    // has answered no it keeps answering no). A file read into memory is
    // always unchanged: its bytes are the program's own.
    bool unchanged() const;

    // Set the moment a page of the mapping is lost to a truncation (the
    // bus-error guard's flag for it); null for a file read into memory.
    // Cheap enough to look at often.
    const std::atomic<bool>* lost() const;

  private:
    void release();

    std::string_view mapped_;  // the mapping, when the file is mapped
    int fd_ = -1;              // the mapped file, kept open to see whether it changes
    int guard_ = -1;           // the mapping's slot in the bus-error guard
    off_t size_ = 0;
    timespec modified_{};
    // The contents, when read instead. Held apart so that moving the
    // MappedFile never moves the bytes (a short std::string keeps its bytes
    // inside the object).
    std::unique_ptr<std::string> owned_;
    bool checked_utf8_ = false;
    // Once unchanged() has found the file changed.
    mutable std::atomic<bool> changed_{false};
};

// What tells whether a file that is read through a library (a workbook) was
// changed by another program meanwhile: which file the path names, its size
// and its modification time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

// The stamp of the file at the path; none when it cannot be looked at.
std::optional<FileStamp> file_stamp(const std::string& path);

// Whether the path still names the file of the stamp, unchanged. A path
// that could not be looked at before is taken as unchanged (the read itself
// gave its error).
bool same_file(const std::string& path, const std::optional<FileStamp>& before);

}  // namespace tallyfin
