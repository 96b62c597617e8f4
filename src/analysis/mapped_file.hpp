// A report file's bytes, mapped into memory read-only.
//
// A delimited report (such as the transaction report) is read whole. Mapping it shares the pages
// that the system already caches for the file instead of copying several hundred megabytes into
// fresh memory, which is most of the cost of reading a large report. Anything that mapping cannot
// handle (an empty file, a pipe, a failure to map) is read through read_file instead, which also
// supplies the error texts.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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
    // cannot be read. A file that is read instead of mapped has been checked
    // to be valid UTF-8; a mapped one is checked by the caller (see
    // utf8_error_of), which can check the parts it reads anyway for less.
    static Result<MappedFile> open(const std::string& path);

    bool checked_utf8() const { return mapped_.empty(); }

    // Views into the text stay valid when the MappedFile is moved.
    std::string_view text() const { return owned_ ? std::string_view(*owned_) : mapped_; }

  private:
    void release();

    std::string_view mapped_;  // the mapping, when the file is mapped
    // The contents, when read instead. Held apart so that moving the
    // MappedFile never moves the bytes (a short std::string keeps its bytes
    // inside the object).
    std::unique_ptr<std::string> owned_;
};

}  // namespace tallyfin
