// The workbook back ends and the pieces they share: the zip container with
// its size caps, the XML parser with its DTD refusal, and number formats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reading/stop_reading.hpp"
#include "reading/workbook/workbook.hpp"

struct zip;

namespace tallyfin {

// Caps on what one sheet may cost. Empty cells cost nothing, so the used
// rectangle itself is not capped, only what is held for it: cells holding
// values (also while reading, so that repeated cells or a flood of records
// cannot exhaust memory first), the cells stored in rows up to each row's
// last value, the rows, the columns and the total text of the cells. A
// sheet past a cap is refused with an error saying it is too large to read.
inline constexpr std::size_t kMaxStoredCells = 32u * 1024 * 1024;
inline constexpr std::size_t kMaxRowCells = 64u * 1024 * 1024;
inline constexpr std::uint64_t kMaxSheetRows = 16u * 1024 * 1024;
inline constexpr std::uint64_t kMaxSheetColumns = 64u * 1024;
inline constexpr std::uint64_t kMaxSheetText = 512ull << 20;
// Shared strings per workbook: more than a sheet can hold cells is no real
// table, and each costs its offset even when empty.
inline constexpr std::size_t kMaxSharedStrings = kMaxStoredCells;

// The words of every error that a cap gives; read_sheet_rows answers such an
// error with the open error rather than the missing-sheet one.
inline constexpr std::string_view kTooLargeToRead = "too large to read";
inline Error too_large_error(std::string_view what) {
    return make_error("the sheet is " + std::string(kTooLargeToRead) + " (" + std::string(what) +
                      ")");
}
inline bool is_too_large_error(std::string_view error) {
    return error.find(kTooLargeToRead) != std::string_view::npos;
}
// The words of a sheet error that is a fault of the whole file (the part
// holding every sheet is damaged), also answered with the open error.
inline constexpr std::string_view kWorkbookDamaged = "the workbook is damaged";
inline bool is_open_error(std::string_view error) {
    return is_too_large_error(error) || error.starts_with(kWorkbookDamaged);
}

// Whether a loop over a sheet's records or tags is to end for the stop
// flag (the program is closing), looked at once in 65,536 steps; it then
// fails with stopped_error().
inline bool stop_now(std::uint64_t& steps) {
    return (++steps & 0xFFFF) == 0 && reading_stopped();
}
inline Error stopped_error() {
    return make_error(kReadingStoppedText);
}

// Largest xls file read (it is read whole).
inline constexpr std::uint64_t kMaxXlsBytes = 512ull << 20;
// Largest inflated zip entry accepted, and the largest inflate ratio for
// entries above kRatioCheckBytes (deflate tops out near 1032:1; real sheet
// XML stays far below 300:1).
inline constexpr std::uint64_t kMaxEntryBytes = 1024ull * 1024 * 1024;
inline constexpr std::uint64_t kRatioCheckBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxInflateRatio = 300;

Result<std::unique_ptr<Workbook>> open_xls(const std::string& path);
Result<std::unique_ptr<Workbook>> open_xlsx(const std::string& path);
Result<std::unique_ptr<Workbook>> open_xlsb(const std::string& path);
Result<std::unique_ptr<Workbook>> open_ods(const std::string& path);

// Memory for large buffers; `bytes` is rounded up to what is reserved. On
// Linux, buffers of 2 MiB and more are 2 MiB aligned and marked for huge
// pages, which cuts the page faults of first touching them by a factor of
// 512 where the kernel allows it: sheets run to hundreds of megabytes, and
// faulting them in 4 KiB pages costs more than reading them.
void* allocate_large(std::size_t& bytes);
void release_large(void* p);

// A heap buffer of bytes, left uninitialised when made (large zip entries
// are written straight into it), with a NUL byte after its end.
class ZipBuffer {
  public:
    ZipBuffer() = default;
    explicit ZipBuffer(std::size_t size);
    ZipBuffer(ZipBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    ZipBuffer& operator=(ZipBuffer&& other) noexcept;
    ~ZipBuffer();
    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool valid() const { return data_ != nullptr; }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// A zip archive opened read-only. Entry names are matched without regard to
// ASCII case, as the package formats ask.
class ZipArchive {
  public:
    static Result<ZipArchive> open(const std::string& path);
    ZipArchive(ZipArchive&& other) noexcept : archive_(other.archive_) { other.archive_ = nullptr; }
    ZipArchive& operator=(ZipArchive&&) = delete;
    ~ZipArchive();

    bool has(std::string_view name) const;
    // The whole inflated entry, checked against its CRC and the size caps.
    Result<std::string> read(std::string_view name) const;
    // The same into a buffer that is not zero-filled first (large parts).
    Result<ZipBuffer> read_buffer(std::string_view name) const;

  private:
    explicit ZipArchive(zip* archive) : archive_(archive) {}
    zip* archive_;
};

// Resolves a relationship target against the folder of the part holding the
// relationship ("xl/workbook.xml" + "worksheets/sheet1.xml").
std::string resolve_part(std::string_view source_part, std::string_view target);

// The relationships of a part: (id, type, resolved target).
struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};
Result<std::vector<Relationship>> read_relationships(const ZipArchive& zip,
                                                     std::string_view source_part);

// The part of the sheet called `name` in a package whose workbook part lists
// its sheets by name and relationship id (`ids` beside `names`); the last
// relationship wins when several share the id.
Result<std::string> sheet_part(const std::vector<std::string>& names,
                               const std::vector<std::string>& ids,
                               const std::vector<Relationship>& rels, std::string_view name);

// The position of the sheet called `name`, or names.size() when none is.
inline std::size_t sheet_index(const std::vector<std::string>& names, std::string_view name) {
    std::size_t i = 0;
    while (i < names.size() && names[i] != name)
        ++i;
    return i;
}

// Opens a zip-packaged workbook: `Book` is made from the archive and loaded.
template <class Book>
Result<std::unique_ptr<Workbook>> open_zip_workbook(const std::string& path) {
    auto zip = ZipArchive::open(path);
    if (!zip.ok())
        return zip.take_error();
    auto book = std::make_unique<Book>(std::move(*zip));
    Status loaded = book->load();
    if (!loaded.ok())
        return loaded.take_error();
    return std::unique_ptr<Workbook>(std::move(book));
}

// Streaming XML events. Element and attribute names arrive without their
// namespace prefix. Character data may come in several pieces.
class XmlHandler {
  public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view piece) = 0;
    // Set to stop parsing with an error.
    std::string failure;
    // Set to stop parsing early without one (all that was wanted is read).
    bool done = false;
};

// Parses a whole document; documents with a DOCTYPE (and so entity
// declarations) are refused.
Status parse_xml(std::string_view document, XmlHandler& handler);

// The same events from a UTF-8 document in a writable buffer, which the
// scanner cuts up in place (names and values are NUL-terminated and decoded
// where they lie). Documents in other encodings go to parse_xml.
Status parse_xml_in_place(char* data, std::size_t size, XmlHandler& handler);

// The value of an attribute by local name, or null.
const char* xml_attribute(const char** attributes, std::string_view name);

// What a number format shows: no date, a date (perhaps with a time of day),
// or only a time of day or a duration.
enum class DateKind : std::uint8_t { None, Date, Time };
DateKind date_kind_of_id(unsigned id);
DateKind date_kind_of_code(std::string_view code);
// True for the built-in date and time number formats and for format codes
// with a date or time token outside quotes and brackets.
inline bool is_date_format_id(unsigned id) {
    return date_kind_of_id(id) != DateKind::None;
}
inline bool is_date_format_code(std::string_view code) {
    return date_kind_of_code(code) != DateKind::None;
}

// Day serials of the 1904 date system moved to the 1900 system.
inline constexpr double kDays1904To1900 = 1462;

// Which cell styles show a date or time, and the workbook's date system. A
// number in such a style is a date-time serial, always given in the 1900
// system so that one date has one serial in every format; a time of day or
// a duration is a count of days in either system and stays as it is.
struct DateStyles {
    std::vector<DateKind> by_style;
    bool date1904 = false;

    DateKind kind(std::size_t style) const {
        return style < by_style.size() ? by_style[style] : DateKind::None;
    }
    bool shows_date(std::size_t style) const { return kind(style) != DateKind::None; }
    double serial(std::size_t style, double x) const {
        return date1904 && kind(style) == DateKind::Date ? x + kDays1904To1900 : x;
    }
};

// Adds a number cell: a date-time serial when its style shows a date or
// time, else a plain number.
inline void add_styled_number(SheetRange& range, std::uint32_t row, std::uint32_t col,
                              const DateStyles& dates, std::size_t style, double x) {
    if (dates.shows_date(style)) {
        range.add_number(row, col, dates.serial(style, x), CellKind::DateTime);
    } else {
        range.add_number(row, col, x);
    }
}

// Excel's error literal ("#DIV/0!") to its kind; false when unknown.
bool parse_error_literal(std::string_view text, CellError& error);

// The binary error codes that xls and xlsb cells share (0x07 is #DIV/0!) to
// their kind; false when unknown.
bool error_of_code(unsigned code, CellError& error);

// Appends one code point as UTF-8; lone surrogates become U+FFFD. Inline:
// the binary readers call it for every character of every string.
inline void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace tallyfin
