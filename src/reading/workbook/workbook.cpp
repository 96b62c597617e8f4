#include "reading/workbook/workbook.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "reading/text.hpp"
#include "reading/workbook/backends.hpp"

namespace tallyfin {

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
    return "Value";
}

namespace {

// Shortest decimal that reads back as the same double, written positionally
// (to_chars in fixed form picks the shortest round-trip digits).
std::string shortest_positional(double x) {
    // The longest fixed form of a finite double (the smallest subnormal) has
    // about 330 characters.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    if (ec != std::errc()) {
        return "NaN";
    }
    return std::string(buffer, end);
}

std::string integer_text(std::int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

std::string float_text(double x) {
    if (std::isnan(x)) {
        return "NaN";
    }
    if (std::isinf(x)) {
        return x > 0 ? "inf" : "-inf";
    }
    if (x == std::trunc(x) && std::fabs(x) < 1e15) {
        return integer_text(static_cast<std::int64_t>(x));
    }
    return shortest_positional(x);
}

}  // namespace

std::string cell_to_text(const CellValue& cell) {
    switch (cell.kind) {
        case CellKind::Empty:
            return std::string();
        case CellKind::Integer:
            return integer_text(cell.integer);
        case CellKind::Float:
            return float_text(cell.number);
        case CellKind::Text:
            return std::string(trim_white_space(cell.text));
        case CellKind::Boolean:
            return cell.boolean ? "true" : "false";
        case CellKind::DateTime:
            if (std::isnan(cell.number)) {
                return "NaN";
            }
            if (std::isinf(cell.number)) {
                return cell.number > 0 ? "inf" : "-inf";
            }
            if (cell.number == 0) {
                return "0";
            }
            return shortest_positional(cell.number);
        case CellKind::DateTimeIso:
        case CellKind::DurationIso:
            return std::string(cell.text);
        case CellKind::Error:
            return std::string(cell_error_name(cell.error));
    }
    return std::string();
}

void TextTable::add(std::string_view text) {
    arena_.append(text);
    finish_entry();
}

std::string_view TextTable::get(std::size_t index) const {
    std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(arena_).substr(begin, ends_[index] - begin);
}

SheetRange::Cells::~Cells() {
    release_large(data_);
}

void SheetRange::Cells::reserve(std::size_t n) {
    if (n <= capacity_)
        return;
    std::size_t bytes = n * sizeof(Stored);
    auto* grown = static_cast<Stored*>(allocate_large(bytes));
    if (grown == nullptr)
        throw std::bad_alloc();
    if (size_ > 0)
        std::memcpy(static_cast<void*>(grown), data_, size_ * sizeof(Stored));
    release_large(data_);
    data_ = grown;
    capacity_ = bytes / sizeof(Stored);
}

SheetRange::Stored& SheetRange::place(std::uint32_t row, std::uint32_t col, CellKind kind) {
    if (row < min_row_)
        min_row_ = row;
    if (row > max_row_)
        max_row_ = row;
    if (col < min_col_)
        min_col_ = col;
    if (col > max_col_)
        max_col_ = col;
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

void SheetRange::add_integer(std::uint32_t row, std::uint32_t col, std::int64_t value) {
    place(row, col, CellKind::Integer).integer = value;
}

void SheetRange::add_number(std::uint32_t row, std::uint32_t col, double value, CellKind kind) {
    place(row, col, kind).number = value;
}

void SheetRange::add_boolean(std::uint32_t row, std::uint32_t col, bool value) {
    place(row, col, CellKind::Boolean).integer = value ? 1 : 0;
}

void SheetRange::add_error(std::uint32_t row, std::uint32_t col, CellError error) {
    place(row, col, CellKind::Error).error = error;
}

void SheetRange::add_text(std::uint32_t row, std::uint32_t col, std::string_view text,
                          CellKind kind) {
    Stored& s = place(row, col, kind);
    s.offset = texts_.size();
    s.length = static_cast<std::uint32_t>(text.size());
    texts_.append(text);
}

void SheetRange::add_shared_text(std::uint32_t row, std::uint32_t col, std::uint32_t index) {
    if (!shared_ || index >= shared_->size()) {
        return;
    }
    Stored& s = place(row, col, CellKind::Text);
    s.shared = true;
    s.offset = index;
}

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

SheetRows sheet_range_to_rows(const SheetRange& range) {
    SheetRows rows;
    if (range.empty()) {
        return rows;
    }
    const std::uint32_t top = range.first_row();
    const std::uint32_t left = range.first_col();
    const std::uint64_t height = range.height();
    const std::size_t n = range.cell_count();
    rows.set_width(static_cast<std::size_t>(range.width()));
    rows.reserve_cells(n);
    // Cells mostly come in reading order; otherwise they are put in reading
    // order by a stable sort, so that of two cells at one position the later
    // one wins.
    std::vector<std::size_t> order;
    bool in_order = true;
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
    auto at = [&](std::size_t k) { return in_order ? k : order[k]; };
    std::uint64_t next_row = 0;
    for (std::size_t k = 0; k < n;) {
        const std::uint64_t r = range.row_of(at(k)) - top;
        rows.add_empty_rows(static_cast<std::size_t>(r - next_row));
        std::uint64_t next_col = 0;
        while (k < n && range.row_of(at(k)) - top == r) {
            // The last of the cells at one position is the one kept.
            std::size_t i = at(k);
            while (k + 1 < n && range.row_of(at(k + 1)) == range.row_of(i) &&
                   range.col_of(at(k + 1)) == range.col_of(i))
                i = at(++k);
            const std::uint64_t c = range.col_of(i) - left;
            rows.add_empty_cells(static_cast<std::size_t>(c - next_col));
            rows.add_cell(cell_to_text(range.value_of(i)));
            next_col = c + 1;
            ++k;
        }
        rows.end_row();
        next_row = r + 1;
    }
    rows.add_empty_rows(static_cast<std::size_t>(height - next_row));
    return rows;
}

namespace {

// The extension after the last '.' of the file name (not of a folder name).
std::string_view extension_of(std::string_view path) {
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
    std::string_view ext = extension_of(path);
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
    if (range.ok() && (range->empty() || range->height() <= kMaxRectangleCells / range->width())) {
        SheetRows rows = sheet_range_to_rows(*range);
        workbook.reset();
        return rows;
    }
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
