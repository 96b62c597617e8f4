// What the xls back end learns from the BIFF8 records before libfreexl
// opens the file: the cells libfreexl does not report, per sheet, and the
// sum of the sheets' declared sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reading/workbook/workbook.hpp"

namespace tallyfin {

struct XlsExtraCell {
    enum Kind { Number, Text, Boolean, Error };
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    Kind kind = Number;
    bool boolean = false;
    CellError error = CellError::Value;
    double number = 0;
    std::string text;
};

struct XlsSheetExtras {
    std::string name;
    std::vector<XlsExtraCell> cells;  // formula results, booleans and errors
};

struct XlsScan {
    std::uint64_t declared_cells = 0;  // rows x columns, summed over the sheets
    std::vector<XlsSheetExtras> sheets;
};

// Reads the compound document and its workbook stream; fails when the file
// is no compound document or its structure is broken.
Result<XlsScan> scan_xls(const std::string& path);

}  // namespace tallyfin
