// Reader for delimited text (tab- or comma-separated reports).
//
// Dialect: a chosen one-byte delimiter; the first record is the header;
// records may have any number of fields; fields may be quoted with '"' and
// hold doubled quotes, delimiters and line ends; CR, LF or CR LF end a record;
// empty lines are skipped; a UTF-8 byte-order mark at the very start is
// skipped; fields are not trimmed. Text after a closing quote is appended to
// the field, a quote inside an unquoted field is an ordinary character and an
// unclosed quote runs to the end of the input. Each record must be valid UTF-8
// by itself: one that is not is delivered as an error and the next record
// reads normally.
//
// Hand-written rather than taken from a library: it is the hottest loop of the
// program, and it must give exactly this dialect (per-record UTF-8 errors, the
// BOM, blank lines) with fields as views and no allocation per field.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/result.hpp"

namespace tallyfin {

// One record. `fields` are views into the reader's buffers, valid until the
// reader's next call to next() (or until the reader is destroyed).
struct DelimitedRecord {
    std::vector<std::string_view> fields;
    std::uint64_t number = 0;  // 1-based; the header is record 1
    std::uint64_t line = 0;    // 1-based line on which the record starts
    std::string error_text;    // empty when the record reads

    bool ok() const { return error_text.empty(); }
    const std::string& error() const { return error_text; }
    std::size_t size() const { return fields.size(); }
    std::string_view operator[](std::size_t i) const { return fields[i]; }
    operator std::span<const std::string_view>() const { return fields; }
};

// How far a reader of text in memory looks ahead, for a text whose bytes may
// be lost while it is read: a mapped file that another program cuts, whose
// lost pages read as zeros, in which no record ever ends. Without it (the
// default) the reader sees the whole text at once.
struct TextReach {
    static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

    // Bytes past `stop` (for from_text: past the start) the reader looks at
    // first; a record that runs on past them makes it look twice as far,
    // and so on.
    std::size_t ahead = kWhole;
    // Whether it may look further than `ahead` past `stop` at all: when
    // not, a record that runs on past there ends the read unfinished.
    bool grow = true;
    // Looked at each time the reader looks further: once it is set, the
    // read ends unfinished there.
    const std::atomic<bool>* lost = nullptr;
};

class DelimitedReader {
  public:
    static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 20;

    // Reads the text in memory (which must outlive the reader).
    static DelimitedReader from_text(std::string_view text, char delimiter,
                                     const TextReach& reach = {});

    // Reads the records of the text in memory that start at byte `begin` or
    // later and before byte `stop`: `begin` is taken to be where a record
    // starts, no byte-order mark is looked for and no header is read (the
    // header is empty), and lines count from 1 at `begin`. A record that
    // starts before `stop` is read whole, whatever its length (unless the
    // reach ends the read first), so the next one may start after `stop`
    // (offset() tells where).
    static DelimitedReader over_text(std::string_view text, char delimiter, std::size_t begin,
                                     std::size_t stop, const TextReach& reach = {});

    // Reads the file record by record through a refilled buffer of about
    // `buffer_size` bytes (it grows only for a record longer than that),
    // from byte `offset` of the file on (the input starts there: a
    // byte-order mark is skipped there, line numbers count from there).
    // Fails with the system's error text when the file cannot be opened,
    // and with open_regular_file's when it is not a regular file.
    static Result<DelimitedReader> from_file(const std::string& path, char delimiter,
                                             std::size_t buffer_size = kDefaultBufferSize,
                                             std::uint64_t offset = 0);

    DelimitedReader(DelimitedReader&&) noexcept;
    DelimitedReader& operator=(DelimitedReader&&) noexcept;
    ~DelimitedReader();

    // The header record (read when the reader was made). An empty input has
    // a header of no fields. It may carry an error like any record. Its
    // fields stay valid for the life of the reader.
    const DelimitedRecord& header() const;

    // Reads the next record into `record`; false at the end of the input.
    // A record that cannot be read comes back with ok() false and its error.
    bool next(DelimitedRecord& record);

    // Reads the next record like next() without splitting it into fields:
    // `record` comes back with no fields but with the number, line and error
    // that next() would give it. Only the quote and line-end bytes are
    // looked at (and the record's non-ASCII bytes checked as UTF-8), which
    // makes it two to three times faster than next() for counting.
    bool skip(DelimitedRecord& record);

    // The records that are left, read with skip(): how many read and how
    // many failed, with the first failure's error text.
    struct RecordCount {
        std::uint64_t read = 0;
        std::uint64_t failed = 0;
        std::string first_error;
    };
    RecordCount count_rest();

    // For a reader of text in memory: the byte where the next record (or the
    // blank lines before it) starts, and the line on which that byte stands.
    std::size_t offset() const;
    std::uint64_t line() const;

    // For a reader of text in memory: the byte before which it has read the
    // text, offset() or, for a read that its reach ended, as far as it
    // looked for the end of the record it could not finish.
    std::size_t looked_to() const;

    // Whether the read ended before its records did, by its reach: a record
    // ran on past where the reader may look, or the text was lost. The
    // records given before are whole; offset() is where the next starts.
    bool unfinished() const;

  private:
    struct State;
    explicit DelimitedReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The error of a record that is not UTF-8 text, starting on the line.
std::string not_text_error(std::uint64_t line);

// The whole file as it is, without any check of its text; the system's
// error text when it cannot be read, the text of open_regular_file when it
// is not a regular file, and that of read_whole_file when it changes while
// it is read.
Result<std::string> read_file_bytes(const std::string& path);

// The whole file as text. Fails as read_file_bytes does, or with an
// invalid-UTF-8 error when it is not valid UTF-8.
Result<std::string> read_file(const std::string& path);

// The bytes as text: read_file's invalid-UTF-8 error when they are not
// valid UTF-8.
Result<std::string> text_of_bytes(std::string bytes);

}  // namespace tallyfin
