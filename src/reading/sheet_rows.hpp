// A workbook sheet loaded as rows of text cells.
#pragma once

#include <string>
#include <vector>

namespace tallyfin {

// The sheet's used rectangle, top row first; every row is as wide as the
// rectangle and position 0 is the rectangle's first column. An empty sheet
// gives no rows.
using SheetRow = std::vector<std::string>;
using SheetRows = std::vector<SheetRow>;

}  // namespace tallyfin
