/*
 * Turns typed spreadsheet cells into text, gathers one sheet's cells into text rows, and opens
 * workbook files through their format back ends. A back end feeds a SheetRange through its add_*
 * calls. While cells arrive in reading order, add_in_order writes them straight into SheetRows.
 * The first out-of-order cell makes stop_building_rows move what was built into Stored cells in
 * cells_ and texts_. load_sheet_rows then uses up the range: it either hands over the built rows,
 * or sorts the stored cells and lays them out row by row under the row, column, cell and text
 * caps. read_sheet_rows joins opening, reading one sheet and that loading, and words every failure
 * for the user.
 */
#include "reading/workbook/workbook.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "reading/regular_file.hpp"
#include "reading/text.hpp"
#include "reading/workbook/backends.hpp"

namespace tallyfin {

// Gives each CellError its own name; the same names are what cell_text returns for error cells.
std::string_view cell_error_name(CellError error) {
    switch (error) {
        case CellError::Div0:
            return "Div0";
        case CellError::NA:
            return "NA";
        case CellError::Name:
            return "Name";
        case CellError::Null:
            return "Null";
        case CellError::Num:
            return "Num";
        case CellError::Ref:
            return "Ref";
        case CellError::Value:
            return "Value";
        case CellError::GettingData:
            return "GettingData";
    }
    // A value outside the enum's listed members falls back to "Value", the same error that
    // CellValue and Stored cells default to.
    return "Value";
}

namespace {

// The shortest decimal digits that read back as the same double, written
// positionally (no exponent) into `out`; returns the length. The digits
// come from to_chars' shortest scientific form: its fixed form writes every
// digit of a large integer (434567890123456768) rather than the shortest
// ones followed by zeros (434567890123456800).
std::size_t shortest_positional(double x, char* out) {
    // 32 characters hold any shortest scientific form of a double, which is at most a sign, 17
    // digits, a point and a four-character exponent.
    char sci[32];
    auto [sci_end, ec] = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    // A failed conversion is written as "NaN". Callers only pass finite values.
    if (ec != std::errc()) {
        std::memcpy(out, "NaN", 3);
        return 3;
    }
    const char* p = sci;
    char* o = out;
    // The sign goes out first so that `digits` below collects only mantissa digits.
    if (*p == '-')
        *o++ = *p++;
    // d[.ddd]e[+-]XX
    char digits[20];
    std::size_t n = 0;
    // Collects the mantissa digits without the point: "1.2345e+03" gives digits 12345 and n = 5,
    // leaving p at the 'e'.
    for (; p < sci_end && *p != 'e'; ++p) {
        if (*p != '.')
            digits[n++] = *p;
    }
    int exponent = 0;
    // Skips the 'e' and any '+', because from_chars does not accept a leading plus. A '-' is read
    // as part of the exponent, so "e-03" gives -3.
    std::from_chars(p + 1 + (p[1] == '+'), sci_end, exponent);
    // All digits lie left of the point, padded with zeros. For 4.345678901234568e+17, n = 16 and
    // the exponent is 17, so two zeros follow, giving 434567890123456800. The longest output,
    // about 330 characters for the smallest subnormals, fits kCellTextBuffer.
    if (exponent >= static_cast<int>(n) - 1) {
        std::memcpy(o, digits, n);
        o += n;
        const std::size_t zeros = static_cast<std::size_t>(exponent) + 1 - n;
        std::memset(o, '0', zeros);
        o += zeros;
    } else if (exponent >= 0) {
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        std::memcpy(o, digits, whole);
        o += whole;
        *o++ = '.';
        std::memcpy(o, digits + whole, n - whole);
        o += n - whole;
    } else {
        *o++ = '0';
        *o++ = '.';
        // A negative exponent puts exponent-minus-one zeros after "0.": 1.5e-03 gives one less
        // than 3, so two zeros and then 15, which is 0.0015.
        const std::size_t zeros = static_cast<std::size_t>(-exponent - 1);
        std::memset(o, '0', zeros);
        o += zeros;
        std::memcpy(o, digits, n);
        o += n;
    }
    return static_cast<std::size_t>(o - out);
}

// 24 characters hold any int64, which needs at most 20 with its sign, so to_chars cannot run out
// of room and its error is ignored.
std::string_view integer_text(std::int64_t value, char* out) {
    auto [end, ec] = std::to_chars(out, out + 24, value);
    (void)ec;
    return {out, static_cast<std::size_t>(end - out)};
}

std::string_view non_finite_text(double x) {
    if (std::isnan(x))
        return "NaN";
    return x > 0 ? "inf" : "-inf";
}

std::string_view float_text(double x, char* out) {
    if (!std::isfinite(x))
        return non_finite_text(x);
    // Whole values below 1e15 in magnitude convert to int64 exactly and print as plain digits, so
    // 3.0 becomes "3". Larger whole values such as 1e20 go through shortest_positional, which
    // keeps only the significant digits before the zeros.
    if (x == std::trunc(x) && std::fabs(x) < 1e15)
        return integer_text(static_cast<std::int64_t>(x), out);
    return {out, shortest_positional(x, out)};
}

}  // namespace

// The returned view may point into `buffer`, into the cell's own text, or at a literal. It stays
// valid only while both the buffer and the SheetRange behind cell.text do.
std::string_view cell_text(const CellValue& cell, char* buffer) {
    switch (cell.kind) {
        case CellKind::Empty:
            return {};
        case CellKind::Integer:
            return integer_text(cell.integer, buffer);
        case CellKind::Float:
            return float_text(cell.number, buffer);
        case CellKind::Text:
            // Only plain Text is trimmed; the ISO kinds below are returned exactly as stored.
            return trim_white_space(cell.text);
        case CellKind::Boolean:
            return cell.boolean ? "true" : "false";
        // A date serial skips float_text's integer shortcut: 45000.0 comes out through
        // shortest_positional as digits 45 and three zeros, "45000".
        case CellKind::DateTime:
            if (!std::isfinite(cell.number))
                return non_finite_text(cell.number);
            // Both 0 and -0 compare equal to 0 here, so a negative zero serial is written "0"
            // rather than the "-0" that shortest_positional would give.
            if (cell.number == 0)
                return "0";
            return {buffer, shortest_positional(cell.number, buffer)};
        case CellKind::DateTimeIso:
        case CellKind::DurationIso:
            return cell.text;
        case CellKind::Error:
            return cell_error_name(cell.error);
    }
    return {};
}

// Copies the view, which may point into this local buffer that ends with the call.
std::string cell_to_text(const CellValue& cell) {
    char buffer[kCellTextBuffer];
    return std::string(cell_text(cell, buffer));
}

// An entry's end offset in arena_ is all that is recorded; get takes the previous entry's end as
// its start.
void TextTable::add(std::string_view text) {
    arena_.append(text);
    finish_entry();
}

std::string_view TextTable::get(std::size_t index) const {
    // With ends_ = {3, 5}, entry 0 is arena_[0, 3) and entry 1 is arena_[3, 5).
    std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(arena_).substr(begin, ends_[index] - begin);
}

SheetRange::Cells::~Cells() {
    release_large(data_);
}

// Only grows. Stored holds plain fields and a union, so memcpy carries the cells over. The new
// buffer is obtained before the old one is released, so a failure leaves the old cells in place.
void SheetRange::Cells::reserve(std::size_t n) {
    if (n <= capacity_)
        return;
    std::size_t bytes = n * sizeof(Stored);
    auto* grown = static_cast<Stored*>(allocate_large(bytes));
    // Throws with data_, size_ and capacity_ untouched.
    if (grown == nullptr)
        throw std::bad_alloc();
    if (size_ > 0)
        std::memcpy(static_cast<void*>(grown), data_, size_ * sizeof(Stored));
    release_large(data_);
    data_ = grown;
    // Capacity is taken back from the byte count, so it equals n here.
    capacity_ = bytes / sizeof(Stored);
}

// Reserves in whichever store is active: the rows while cells come in order, the stored cells
// after stop_building_rows.
void SheetRange::reserve(std::size_t cells) {
    if (in_order_) {
        rows_.reserve_cells(cells);
    } else {
        cells_.reserve(cells);
    }
}

// min_row_ and min_col_ start at UINT32_MAX and the maxima at 0, so the first cell sets all four
// bounds.
void SheetRange::grow(std::uint32_t row, std::uint32_t col) {
    if (row < min_row_)
        min_row_ = row;
    if (row > max_row_)
        max_row_ = row;
    if (col < min_col_)
        min_col_ = col;
    if (col > max_col_)
        max_col_ = col;
}

// Emplaced memory is uninitialised, so every field is set here; integer = 0 clears the whole
// union. count_ counts cells placed, including later duplicates of one position.
SheetRange::Stored& SheetRange::place(std::uint32_t row, std::uint32_t col, CellKind kind) {
    grow(row, col);
    ++count_;
    Stored& s = cells_.emplace_back();
    s.row = row;
    s.col = col;
    s.kind = kind;
    s.error = CellError::Value;
    s.shared = false;
    s.length = 0;
    s.integer = 0;
    return s;
}

void SheetRange::add(std::uint32_t row, std::uint32_t col, const CellValue& value, bool shared,
                     std::uint32_t shared_index) {
    if (in_order_) {
        // A cell follows when it is the first, or strictly later in row-major order and not left
        // of the first column. With the last cell at (2,5) and min_col_ 3, (2,6) and (3,3) follow,
        // but (2,4) and (3,1) do not.
        const bool follows =
            count_ == 0 ||
            ((row > last_row_ || (row == last_row_ && col > last_col_)) && col >= min_col_);
        if (follows) {
            char buffer[kCellTextBuffer];
            add_in_order(row, col, cell_text(value, buffer), shared);
            return;
        }
        // Out of order: the rows built so far become stored cells, and this cell is then stored
        // too.
        stop_building_rows();
    }
    Stored& s = place(row, col, value.kind);
    switch (value.kind) {
        case CellKind::Integer:
            s.integer = value.integer;
            break;
        case CellKind::Boolean:
            s.integer = value.boolean ? 1 : 0;
            break;
        case CellKind::Float:
        case CellKind::DateTime:
            s.number = value.number;
            break;
        case CellKind::Text:
        case CellKind::DateTimeIso:
        case CellKind::DurationIso:
            // A shared text keeps only its table index in offset; value_of looks it up in shared_
            // again.
            if (shared) {
                s.shared = true;
                s.offset = shared_index;
            } else {
                // Own texts are appended to texts_ and found again by offset and length.
                s.offset = texts_.size();
                s.length = static_cast<std::uint32_t>(value.text.size());
                texts_.append(value.text);
            }
            break;
        case CellKind::Error:
            s.error = value.error;
            break;
        case CellKind::Empty:
            break;
    }
}

void SheetRange::add_in_order(std::uint32_t row, std::uint32_t col, std::string_view text,
                              bool shared) {
    // After the first cap is passed, every later cell is dropped; the saved message is what
    // load_sheet_rows reports.
    if (!too_large_.empty())
        return;
    // In this mode rows never decrease and no column lies left of the first cell, so min_row_ and
    // min_col_ are still the first cell's position.
    const std::uint32_t top = count_ == 0 ? row : min_row_;
    const std::uint32_t left = count_ == 0 ? col : min_col_;
    // Row offsets are measured from the first row: with kMaxSheetRows rows allowed, top 0 accepts
    // rows up to kMaxSheetRows - 1.
    if (row - top >= kMaxSheetRows) {
        too_large_ =
            too_large_error("its values span more than " + std::to_string(kMaxSheetRows) + " rows")
                .text;
        return;
    }
    if (col - left >= kMaxSheetColumns) {
        too_large_ = too_large_error("its values span more than " +
                                     std::to_string(kMaxSheetColumns) + " columns")
                         .text;
        return;
    }
    // A new row closes the previous one and adds a blank row for each skipped row: going from row
    // 2 to row 5 adds rows 3 and 4 empty.
    if (count_ == 0 || row != last_row_) {
        if (count_ > 0) {
            rows_.end_row();
            rows_.add_empty_rows(row - last_row_ - 1);
        }
        next_col_ = left;
    }
    // The empty cells before this one in its row, counted from left in a new row. col is never
    // below next_col_, because cells follow in order and are never left of min_col_.
    const std::uint64_t gap = col - next_col_;
    // Padding cells count against kMaxRowCells as well as the cells holding values.
    if (rows_.stored_cells() + gap >= kMaxRowCells) {
        too_large_ = too_large_error("its rows hold more than " + std::to_string(kMaxRowCells) +
                                     " cells up to their last values")
                         .text;
        return;
    }
    // The text is counted before it is added, so the cell that passes kMaxSheetText is never
    // stored.
    text_total_ += text.size();
    if (text_total_ > kMaxSheetText) {
        too_large_ = too_large_error("its cells hold more than " +
                                     std::to_string(kMaxSheetText >> 20) + " MiB of text")
                         .text;
        return;
    }
    rows_.add_empty_cells(static_cast<std::size_t>(gap));
    if (shared) {
        // A view into the shared table, which the rows keep alive.
        rows_.add_shared_cell(text);
        shares_ = true;
    } else {
        rows_.add_cell(text);
    }
    // Kept 64-bit so that a cell in column UINT32_MAX does not wrap next_col_ to 0.
    next_col_ = std::uint64_t{col} + 1;
    last_row_ = row;
    last_col_ = col;
    ++count_;
    grow(row, col);
}

// rows_ is emptied and in_order_ cleared first, so every later add goes through place.
void SheetRange::stop_building_rows() {
    in_order_ = false;
    SheetRows built = std::move(rows_);
    rows_ = SheetRows();
    if (count_ == 0)
        return;
    built.end_row();
    // The rectangle stays as it is; the cells holding texts become stored
    // cells of a kind whose text is taken as it is (their texts are final).
    const std::uint32_t top = min_row_;
    const std::uint32_t left = min_col_;
    // count_ restarts because place counts each copied cell again. The bounds are kept, and the
    // copied cells all lie inside them.
    count_ = 0;
    cells_.reserve(built.stored_cells());
    for (std::size_t r = 0; r < built.size(); ++r) {
        const auto cells = built.row(r);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (cells[c].empty())
                continue;
            // cell_text returns DateTimeIso text untouched, whereas Text would be trimmed a second
            // time. Shared texts are copied into texts_ here like any other.
            Stored& s = place(top + static_cast<std::uint32_t>(r),
                              left + static_cast<std::uint32_t>(c), CellKind::DateTimeIso);
            s.offset = texts_.size();
            s.length = static_cast<std::uint32_t>(cells[c].size());
            texts_.append(cells[c]);
        }
    }
}

// This and the add_* calls below build a CellValue and pass it to add as an unshared cell.
void SheetRange::add_integer(std::uint32_t row, std::uint32_t col, std::int64_t value) {
    CellValue v;
    v.kind = CellKind::Integer;
    v.integer = value;
    add(row, col, v, false, 0);
}

void SheetRange::add_number(std::uint32_t row, std::uint32_t col, double value, CellKind kind) {
    CellValue v;
    v.kind = kind;
    v.number = value;
    add(row, col, v, false, 0);
}

void SheetRange::add_boolean(std::uint32_t row, std::uint32_t col, bool value) {
    CellValue v;
    v.kind = CellKind::Boolean;
    v.boolean = value;
    add(row, col, v, false, 0);
}

void SheetRange::add_error(std::uint32_t row, std::uint32_t col, CellError error) {
    CellValue v;
    v.kind = CellKind::Error;
    v.error = error;
    add(row, col, v, false, 0);
}

void SheetRange::add_text(std::uint32_t row, std::uint32_t col, std::string_view text,
                          CellKind kind) {
    CellValue v;
    v.kind = kind;
    v.text = text;
    add(row, col, v, false, 0);
}

void SheetRange::add_shared_text(std::uint32_t row, std::uint32_t col, std::uint32_t index) {
    // With no shared table, or an index past its end, the cell is dropped without error.
    if (!shared_ || index >= shared_->size()) {
        return;
    }
    CellValue v;
    v.kind = CellKind::Text;
    v.text = shared_->get(index);
    // Passes the index along, so that a stored cell keeps the index rather than a copy of the
    // text.
    add(row, col, v, true, index);
}

// Rebuilds the typed cell from its stored form: booleans come back from 1 or 0 in integer, and
// texts are views into shared_ or texts_, valid while this range lives.
CellValue SheetRange::value_of(std::size_t i) const {
    const Stored& s = cells_[i];
    CellValue v;
    v.kind = s.kind;
    switch (s.kind) {
        case CellKind::Integer:
            v.integer = s.integer;
            break;
        case CellKind::Boolean:
            v.boolean = s.integer != 0;
            break;
        case CellKind::Float:
        case CellKind::DateTime:
            v.number = s.number;
            break;
        case CellKind::Text:
        case CellKind::DateTimeIso:
        case CellKind::DurationIso:
            v.text = s.shared ? shared_->get(s.offset)
                              : std::string_view(texts_).substr(s.offset, s.length);
            break;
        case CellKind::Error:
            v.error = s.error;
            break;
        case CellKind::Empty:
            break;
    }
    return v;
}

Result<SheetRows> load_sheet_rows(SheetRange& given) {
    // The range is used up: its rows are moved out, its cells released.
    SheetRange range = std::move(given);
    given = SheetRange();
    // A cap passed while rows were built in order is reported before anything else.
    if (!range.too_large_.empty())
        return make_error(range.too_large_);
    SheetRows rows;
    if (range.empty()) {
        return rows;
    }
    // In-order rows need only their last row closed and their width set. The shared table is
    // handed to keep_alive only when some cell views it.
    if (range.in_order_) {
        rows = std::move(range.rows_);
        rows.end_row();
        rows.set_width(static_cast<std::size_t>(range.width()));
        if (range.shares_)
            rows.keep_alive(range.shared_, range.shared_->bytes());
        return rows;
    }
    const std::uint32_t top = range.first_row();
    const std::uint32_t left = range.first_col();
    const std::uint64_t height = range.height();
    const std::size_t n = range.cell_count();
    // Stored cells were not checked against the caps as they came in, so the rectangle is checked
    // here before any row is built.
    if (height > kMaxSheetRows)
        return too_large_error("its values span more than " + std::to_string(kMaxSheetRows) +
                               " rows");
    if (range.width() > kMaxSheetColumns)
        return too_large_error("its values span more than " + std::to_string(kMaxSheetColumns) +
                               " columns");
    rows.set_width(static_cast<std::size_t>(range.width()));
    rows.reserve_cells(n);
    // Cells mostly come in reading order; otherwise they are put in reading
    // order by a stable sort, so that of two cells at one position the later
    // one wins.
    std::vector<std::size_t> order;
    bool in_order = true;
    // Only strictly increasing positions count as in order, so two cells at one position always go
    // through the stable sort, which keeps the later one after the earlier.
    for (std::size_t i = 1; i < n && in_order; ++i) {
        in_order =
            range.row_of(i - 1) < range.row_of(i) ||
            (range.row_of(i - 1) == range.row_of(i) && range.col_of(i - 1) < range.col_of(i));
    }
    if (!in_order) {
        order.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return range.row_of(a) != range.row_of(b) ? range.row_of(a) < range.row_of(b)
                                                      : range.col_of(a) < range.col_of(b);
        });
    }
    // Maps the k-th cell in reading order to its index in cells_.
    auto at = [&](std::size_t k) { return in_order ? k : order[k]; };
    // The text the cells expand to, shared texts counted for every cell that
    // names them: what a caller copying the cells would hold.
    std::uint64_t text_total = 0;
    bool shares = false;
    char buffer[kCellTextBuffer];
    std::uint64_t next_row = 0;
    std::uint64_t steps = 0;
    for (std::size_t k = 0; k < n;) {
        // Polled once per row; when stop_now says so, the load ends with stopped_error.
        if (stop_now(steps))
            return stopped_error();
        const std::uint64_t r = range.row_of(at(k)) - top;
        // Blank rows fill the gap from the previous row: after row 1 (next_row 2), a row at offset
        // 5 adds rows 2 to 4 empty.
        rows.add_empty_rows(static_cast<std::size_t>(r - next_row));
        std::uint64_t next_col = 0;
        while (k < n && range.row_of(at(k)) - top == r) {
            // The last of the cells at one position is the one kept.
            std::size_t i = at(k);
            // Among cells at one position, i moves to the last: for (0,0) "a" then (0,0) "b", "b"
            // is the one kept.
            while (k + 1 < n && range.row_of(at(k + 1)) == range.row_of(i) &&
                   range.col_of(at(k + 1)) == range.col_of(i))
                i = at(++k);
            const std::uint64_t c = range.col_of(i) - left;
            // The same cap as in add_in_order, counting padding cells.
            if (rows.stored_cells() + (c - next_col) >= kMaxRowCells)
                return too_large_error("its rows hold more than " + std::to_string(kMaxRowCells) +
                                       " cells up to their last values");
            rows.add_empty_cells(static_cast<std::size_t>(c - next_col));
            const std::string_view text = cell_text(range.value_of(i), buffer);
            text_total += text.size();
            if (text_total > kMaxSheetText)
                return too_large_error("its cells hold more than " +
                                       std::to_string(kMaxSheetText >> 20) + " MiB of text");
            // The stored flag decides whether the text is added as a view of the shared table.
            if (range.cells_[i].shared) {
                // A view into the shared table, kept alive by the rows.
                rows.add_shared_cell(text);
                shares = true;
            } else {
                rows.add_cell(text);
            }
            next_col = c + 1;
            ++k;
        }
        rows.end_row();
        next_row = r + 1;
    }
    rows.add_empty_rows(static_cast<std::size_t>(height - next_row));
    if (shares)
        rows.keep_alive(range.shared_, range.shared_->bytes());
    return rows;
}

// Any error, including a passed cap, becomes an empty set of rows.
SheetRows sheet_range_to_rows(SheetRange& range) {
    auto rows = load_sheet_rows(range);
    return rows.ok() ? std::move(*rows) : SheetRows();
}

namespace {

// The extension after the last '.' of the file name (not of a folder name).
std::string_view extension_of(std::string_view path) {
    // Both separators are accepted, so a dot in a folder name is never taken as the extension:
    // "dir.v2/report" has none.
    std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_workbook_as(const std::string& path, WorkbookFormat format) {
    switch (format) {
        case WorkbookFormat::Xls:
            return open_xls(path);
        case WorkbookFormat::Xlsx:
            return open_xlsx(path);
        case WorkbookFormat::Xlsb:
            return open_xlsb(path);
        case WorkbookFormat::Ods:
            return open_ods(path);
    }
    return make_error("unknown workbook format");
}

Result<std::unique_ptr<Workbook>> open_workbook(const std::string& path) {
    // Said once for every format: a path that is not a regular file, or no
    // file the program may open.
    if (const std::string kind = not_a_file_kind(path); !kind.empty()) {
        return make_error(not_a_file_reason(kind));
    }
    // The file is opened only to learn whether it can be; it closes again at the end of this
    // statement.
    if (auto file = open_regular_file(path); !file.ok()) {
        return file.take_error();
    }
    std::string_view ext = extension_of(path);
    // Extensions are compared exactly, so "XLSX" is not matched here and falls through to trying
    // every format.
    if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") {
        return open_xlsx(path);
    }
    if (ext == "xlsb") {
        return open_xlsb(path);
    }
    if (ext == "xls" || ext == "xla") {
        return open_xls(path);
    }
    if (ext == "ods") {
        return open_ods(path);
    }
    // Each format's error is gathered, joined by "; ", so that a file no format opens reports why
    // each one failed.
    std::string reasons;
    for (WorkbookFormat format :
         {WorkbookFormat::Xls, WorkbookFormat::Xlsx, WorkbookFormat::Xlsb, WorkbookFormat::Ods}) {
        auto opened = open_workbook_as(path, format);
        if (opened.ok()) {
            return opened;
        }
        if (!reasons.empty()) {
            reasons += "; ";
        }
        reasons += opened.error();
    }
    return make_error("it is not an xls, xlsx, xlsb or ods workbook (" + reasons + ")");
}

Result<SheetRows> read_sheet_rows(const std::string& path, const std::string& sheet_name) {
    auto opened = open_workbook(path);
    if (!opened.ok()) {
        return make_error("Could not open " + path + " as a spreadsheet: " + opened.error());
    }
    std::unique_ptr<Workbook> workbook = std::move(opened.value());
    auto range = workbook->read_sheet(sheet_name);
    std::string error;
    if (range.ok()) {
        auto rows = load_sheet_rows(*range);
        if (rows.ok()) {
            // The workbook is released once the rows are built; any shared texts they view were
            // handed to keep_alive.
            workbook.reset();
            return rows;
        }
        error = rows.error();
    } else {
        error = range.error();
    }
    // A sheet past a cap, or in a damaged file, may well be there: say the
    // file cannot be read, not that the sheet is missing.
    if (is_open_error(error)) {
        return make_error("Could not open " + path + " as a spreadsheet: " + error);
    }
    // Any other failure is taken to mean the sheet is missing, and the workbook's sheet names are
    // listed in order, comma-separated.
    std::string text = "The workbook has no sheet named \"" + sheet_name + "\". It contains: ";
    const auto& names = workbook->sheet_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += names[i];
    }
    text += ".";
    return make_error(std::move(text));
}

}  // namespace tallyfin
