// What the two Flipkart workbook readers share: columns of a sheet found by
// title below its header row, and the quantity rule of their cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reading/header_index.hpp"
#include "reading/sheet_rows.hpp"
#include "report/result.hpp"

namespace tallyfin {

// The position of a sheet column found with find_column (the exact title,
// else the leftmost title that begins with the name), or a position past
// every row when the sheet has no such column, so that SheetRows::cell reads
// its cells as the empty text.
std::size_t sheet_column(const HeaderIndex& index, std::string_view name);

// The workbook's "Orders" sheet as read_sheet_rows reads it, or
// file_changed_text when another program changed the workbook meanwhile.
Result<SheetRows> read_orders_sheet(const std::string& path);

// A quantity cell: its amount, at least 1 (an unreadable or not-a-number
// amount giving 1), truncated toward zero; amounts of 2^63 and above give the
// largest signed 64-bit value.
std::int64_t flipkart_quantity(std::string_view text);

}  // namespace tallyfin
