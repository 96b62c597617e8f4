// BIFF workbooks (xls, xla) through libfreexl.
#include <freexl.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "reading/workbook/backends.hpp"
#include "reading/workbook/xls_biff.hpp"

namespace tallyfin {
namespace {

std::string freexl_error_text(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return "the file does not exist or cannot be read";
        case FREEXL_INSUFFICIENT_MEMORY:
            return "out of memory";
        case FREEXL_INVALID_CFBF_HEADER:
        case FREEXL_CFBF_INVALID_SIGNATURE:
            return "not an xls file (no compound document header)";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
            return "the compound document holds no workbook stream";
        case FREEXL_CRAFTED_FILE:
            return "the xls file is corrupt";
        default:
            return "the xls file cannot be read (code " + std::to_string(code) + ")";
    }
}

// The day serial (1900 system) of the texts libfreexl makes of date cells:
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS".
bool text_to_serial(const char* text, double& serial) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::size_t len = std::strlen(text);
    if (len == 8 && std::sscanf(text, "%2d:%2d:%2d", &h, &mi, &s) == 3) {
        serial = (h * 3600 + mi * 60 + s) / 86400.0;
        return true;
    }
    int fields = std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s);
    if (fields != 3 && fields != 6)
        return false;
    using namespace std::chrono;
    year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!date.ok())
        return false;
    // Serial 0 is 30 December 1899 for every date after February 1900.
    constexpr sys_days epoch = sys_days(year(1899) / December / 30);
    double days = static_cast<double>((sys_days(date) - epoch).count());
    // Serials 1 to 60 count the fictitious 29 February 1900.
    if (days < 61)
        days -= 1;
    serial = days + (h * 3600 + mi * 60 + s) / 86400.0;
    return true;
}

class XlsWorkbook : public Workbook {
  public:
    XlsWorkbook(const void* handle, std::vector<XlsSheetExtras> extras)
        : handle_(handle), extras_(std::move(extras)) {}
    ~XlsWorkbook() override { freexl_close(handle_); }

    Status load() {
        unsigned int count = 0;
        int rc = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count);
        if (rc != FREEXL_OK)
            return make_error(freexl_error_text(rc));
        for (unsigned int i = 0; i < count && i < 65536; ++i) {
            const char* name = nullptr;
            rc = freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name);
            if (rc != FREEXL_OK)
                return make_error(freexl_error_text(rc));
            names_.emplace_back(name != nullptr ? name : "");
        }
        return Status();
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    Result<SheetRange> read_sheet(std::string_view name) override {
        std::size_t index = 0;
        while (index < names_.size() && names_[index] != name)
            ++index;
        if (index == names_.size())
            return make_error("no such sheet");
        int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
        if (rc != FREEXL_OK)
            return make_error(freexl_error_text(rc));
        unsigned int rows = 0;
        unsigned short cols = 0;
        rc = freexl_worksheet_dimensions(handle_, &rows, &cols);
        if (rc != FREEXL_OK)
            return make_error(freexl_error_text(rc));
        if ((static_cast<std::uint64_t>(rows) + 1) * (cols + 1u) > kMaxRectangleCells) {
            return make_error("the sheet is too large");
        }
        SheetRange range;
        // The reported dimensions are not reliably inclusive or exclusive:
        // one row and column past them are asked too (out of range is an error).
        for (unsigned int r = 0; r <= rows; ++r) {
            for (unsigned int c = 0; c <= cols && c < 65536; ++c) {
                FreeXL_CellValue cell;
                if (freexl_get_cell_value(handle_, r, static_cast<unsigned short>(c), &cell) !=
                    FREEXL_OK)
                    continue;
                switch (cell.type) {
                    case FREEXL_CELL_INT:
                        range.add_integer(r, c, cell.value.int_value);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        range.add_number(r, c, cell.value.double_value);
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                        if (cell.value.text_value != nullptr) {
                            range.add_text(r, c, cell.value.text_value);
                        }
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME: {
                        double serial = 0;
                        if (cell.value.text_value == nullptr)
                            break;
                        if (text_to_serial(cell.value.text_value, serial)) {
                            range.add_number(r, c, serial, CellKind::DateTime);
                        } else {
                            range.add_text(r, c, cell.value.text_value);
                        }
                        break;
                    }
                    default:
                        break;
                }
            }
        }
        add_extras(name, range);
        return range;
    }

  private:
    // Formula results, booleans and errors, which libfreexl leaves out; they
    // are added after its cells.
    void add_extras(std::string_view name, SheetRange& range) const {
        for (const XlsSheetExtras& sheet : extras_) {
            if (sheet.name != name)
                continue;
            for (const XlsExtraCell& cell : sheet.cells) {
                switch (cell.kind) {
                    case XlsExtraCell::Number:
                        range.add_number(cell.row, cell.col, cell.number);
                        break;
                    case XlsExtraCell::Text:
                        range.add_text(cell.row, cell.col, cell.text);
                        break;
                    case XlsExtraCell::Boolean:
                        range.add_boolean(cell.row, cell.col, cell.boolean);
                        break;
                    case XlsExtraCell::Error:
                        range.add_error(cell.row, cell.col, cell.error);
                        break;
                }
            }
            return;
        }
    }

    const void* handle_;
    std::vector<XlsSheetExtras> extras_;
    std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(const std::string& path) {
    auto scan = scan_xls(path);
    if (!scan.ok())
        return scan.take_error();
    if (scan->declared_cells > kMaxXlsDeclaredCells) {
        return make_error("the xls file declares more cells than can be read");
    }
    const void* handle = nullptr;
    int rc = freexl_open(path.c_str(), &handle);
    if (rc != FREEXL_OK) {
        if (handle != nullptr)
            freexl_close(handle);
        return make_error(freexl_error_text(rc));
    }
    auto book = std::make_unique<XlsWorkbook>(handle, std::move(scan->sheets));
    Status loaded = book->load();
    if (!loaded.ok())
        return loaded.take_error();
    return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace tallyfin
