// Spreadsheet workbooks (xlsx, xlsm, xlam, xlsb, xls, xla, ods) read as typed
// cells, and one sheet of them loaded as text rows.
//
// A workbook is opened by path; it lists its sheet names in workbook order and
// returns the used rectangle of one sheet as typed cells. `read_sheet_rows`
// is the one call the report readers use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reading/sheet_rows.hpp"
#include "report/result.hpp"

namespace tallyfin {

enum class CellKind : std::uint8_t {
    Empty,
    Integer,
    Float,
    Text,
    Boolean,
    DateTime,     // a number shown with a date or time format: day serial, 1900 system
    DateTimeIso,  // ISO 8601 date or date-time text
    DurationIso,  // ISO 8601 duration text
    Error,
};

enum class CellError : std::uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// One typed cell. `text` points into the SheetRange it came from.
struct CellValue {
    CellKind kind = CellKind::Empty;
    CellError error = CellError::Value;
    bool boolean = false;
    std::int64_t integer = 0;
    double number = 0;  // Float and DateTime
    std::string_view text;
};

// The error kind name of an error cell ("Div0", "NA", ...).
std::string_view cell_error_name(CellError error);

// The text of one cell: integers in digits, floats as their shortest
// round-trip decimal without exponent, trimmed texts, "true"/"false",
// date-times as their day serial, error kind names.
std::string cell_to_text(const CellValue& cell);
// The same without allocating: a view of the cell's own text (trimmed), of
// a fixed text, or of `buffer`, which must hold kCellTextBuffer characters.
inline constexpr std::size_t kCellTextBuffer = 400;
std::string_view cell_text(const CellValue& cell, char* buffer);

// An immutable table of texts (a workbook's shared strings) kept in one arena.
class TextTable {
  public:
    void add(std::string_view text);
    // Appends to the text being built; `finish_entry` closes it.
    void append(std::string_view piece) { arena_.append(piece); }
    // The text being built, for writers that append to a string.
    std::string& entry_text() { return arena_; }
    void finish_entry() { ends_.push_back(arena_.size()); }
    std::size_t size() const { return ends_.size(); }
    std::string_view get(std::size_t index) const;
    std::size_t bytes() const { return arena_.size(); }

  private:
    std::string arena_;
    std::vector<std::size_t> ends_;
};

// The non-empty cells of one sheet as a back end reports them, in any order
// (a later cell at the same position replaces an earlier one). Rows and
// columns count from 0 at the sheet's top-left corner. The used rectangle is
// the smallest one holding every cell added.
//
// Cells that come in reading order, each after the one before and none left
// of the first, go straight into text rows: no typed cell is kept for them.
// The first cell that does not turns the rows built so far into stored
// cells, and from then on cells are stored and put in order when loaded.
class SheetRange {
  public:
    void add_integer(std::uint32_t row, std::uint32_t col, std::int64_t value);
    void add_number(std::uint32_t row, std::uint32_t col, double value,
                    CellKind kind = CellKind::Float);
    void add_boolean(std::uint32_t row, std::uint32_t col, bool value);
    void add_error(std::uint32_t row, std::uint32_t col, CellError error);
    // Copies the text.
    void add_text(std::uint32_t row, std::uint32_t col, std::string_view text,
                  CellKind kind = CellKind::Text);
    // A text of the shared table given to `set_shared_texts`, held as a view
    // of it; an index past its end adds nothing.
    void add_shared_text(std::uint32_t row, std::uint32_t col, std::uint32_t index);
    void set_shared_texts(std::shared_ptr<const TextTable> table) { shared_ = std::move(table); }
    void reserve(std::size_t cells);

    SheetRange() = default;
    SheetRange(SheetRange&&) noexcept = default;
    SheetRange& operator=(SheetRange&&) noexcept = default;

    std::size_t cell_count() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::uint32_t first_row() const { return empty() ? 0 : min_row_; }
    std::uint32_t first_col() const { return empty() ? 0 : min_col_; }
    // 64-bit: a sheet may place cells anywhere in the 32-bit grid.
    std::uint64_t height() const { return empty() ? 0 : std::uint64_t{max_row_} - min_row_ + 1; }
    std::uint64_t width() const { return empty() ? 0 : std::uint64_t{max_col_} - min_col_ + 1; }

  private:
    friend Result<SheetRows> load_sheet_rows(SheetRange& range);

    struct Stored {
        std::uint32_t row;
        std::uint32_t col;
        CellKind kind;
        CellError error;
        bool shared;
        std::uint32_t length;
        union {
            std::int64_t integer;
            double number;
            std::uint64_t offset;
        };
    };
    void add(std::uint32_t row, std::uint32_t col, const CellValue& value, bool shared,
             std::uint32_t shared_index);
    void add_in_order(std::uint32_t row, std::uint32_t col, std::string_view text, bool shared);
    Stored& place(std::uint32_t row, std::uint32_t col, CellKind kind);
    void stop_building_rows();
    void grow(std::uint32_t row, std::uint32_t col);
    std::uint32_t row_of(std::size_t i) const { return cells_[i].row; }
    std::uint32_t col_of(std::size_t i) const { return cells_[i].col; }
    CellValue value_of(std::size_t i) const;

    // A growable array of stored cells in large-buffer memory (huge pages
    // where the system has them): sheets run to millions of cells.
    class Cells {
      public:
        Cells() = default;
        Cells(Cells&& other) noexcept { swap(other); }
        Cells& operator=(Cells&& other) noexcept {
            Cells moved(std::move(other));
            swap(moved);
            return *this;
        }
        Cells(const Cells&) = delete;
        Cells& operator=(const Cells&) = delete;
        ~Cells();
        void reserve(std::size_t n);
        Stored& emplace_back() {
            if (size_ == capacity_)
                reserve(capacity_ < 64 ? 64 : capacity_ * 2);
            return data_[size_++];
        }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        const Stored& operator[](std::size_t i) const { return data_[i]; }

      private:
        void swap(Cells& other) noexcept {
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
            std::swap(capacity_, other.capacity_);
        }
        Stored* data_ = nullptr;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    std::size_t count_ = 0;
    std::uint32_t min_row_ = UINT32_MAX, min_col_ = UINT32_MAX, max_row_ = 0, max_col_ = 0;
    std::shared_ptr<const TextTable> shared_;
    // Rows built as the cells come: from the first cell's row and column.
    bool in_order_ = true;
    SheetRows rows_;
    std::uint32_t last_row_ = 0, last_col_ = 0;
    std::uint64_t next_col_ = 0;
    std::uint64_t text_total_ = 0;
    bool shares_ = false;
    // Why the rows could not be built (a cap passed), or empty.
    std::string too_large_;
    // Stored cells, once cells stop coming in order.
    Cells cells_;
    std::string texts_;
};

// The rectangle as rows of texts: every row as wide as the rectangle,
// position 0 at its first column. Cells naming one shared text share one
// copy of it. Fails with an error saying the sheet is too large to read
// when the rows would pass the caps on rows, columns, stored cells or text.
// The range is used up.
Result<SheetRows> load_sheet_rows(SheetRange& range);
// The same, with no rows for a range past the caps.
SheetRows sheet_range_to_rows(SheetRange& range);

enum class WorkbookFormat { Xls, Xlsx, Xlsb, Ods };

// An open workbook of one format.
class Workbook {
  public:
    virtual ~Workbook() = default;
    // Sheet names in workbook order.
    virtual const std::vector<std::string>& sheet_names() const = 0;
    // The cells of the sheet whose name matches exactly.
    virtual Result<SheetRange> read_sheet(std::string_view name) = 0;
};

// Opens the workbook in one format, or fails with the reader's error text.
Result<std::unique_ptr<Workbook>> open_workbook_as(const std::string& path, WorkbookFormat format);

// Opens by path: an extension of exactly "xlsx", "xlsm", "xlam", "xlsb",
// "xls", "xla" or "ods" fixes the format; any other is tried as xls, xlsx,
// xlsb and ods in that order, the first that opens winning.
Result<std::unique_ptr<Workbook>> open_workbook(const std::string& path);

// One sheet of a workbook file as text rows, or the error text for the user.
Result<SheetRows> read_sheet_rows(const std::string& path, const std::string& sheet_name);

}  // namespace tallyfin
