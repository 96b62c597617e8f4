// The Flipkart orders workbook: the "Orders" sheet's rows, one per order
// item under a header row that may have other rows above it, reduced to the
// order lines, the non-cancelled order ids, the month counts and the range of
// order dates.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/string_map.hpp"
#include "analysis/text_store.hpp"
#include "reading/fields.hpp"
#include "reading/large_allocator.hpp"
#include "reading/sheet_rows.hpp"
#include "report/result.hpp"

namespace tallyfin {

// One order line. The texts are views into the TextStore of the
// FlipkartOrdersData that holds the line, copied from the sheet's cells.
struct FlipkartOrderLine {
    std::string_view order_id;       // "order_id", never empty
    std::string_view sku;            // "sku"
    std::string_view fsn;            // "fsn"
    std::string_view product_title;  // "product_title"
    std::string_view status;         // "order_item_status" as written, case kept
    std::int64_t quantity = 1;       // "quantity" by flipkart_quantity, at least 1
    std::optional<DateTime> order_date;
    bool cancelled = false;  // the lower-cased status contains "cancel"
};

using FlipkartOrderLines = LargeVector<FlipkartOrderLine>;

// What the orders workbook gives. Every text view in it points into `texts`,
// so the record may be moved but the views must not outlive it.
struct FlipkartOrdersData {
    TextStore texts;
    // The lines in sheet order, top to bottom.
    FlipkartOrderLines lines;
    // The order id of every line that is not cancelled, once each.
    StringSet non_cancelled_order_ids;
    // "%Y-%m" -> number of lines whose order date reads (cancelled ones too).
    CountTable month_counts;
    // Earliest and latest order date; both none when no line has one.
    std::optional<DateTime> earliest_order_date;
    std::optional<DateTime> latest_order_date;
};

// The header-row search of the orders sheet: its required columns and the
// report's name in the refusal.
inline constexpr std::string_view kFlipkartOrdersRequired[] = {"order_id", "order_item_status",
                                                               "sku"};
inline constexpr std::string_view kFlipkartOrdersReport = "Flipkart orders report";

// The rows of the "Orders" sheet below its header row, skipping rows whose
// "order_id" cell is empty. Fails only when no row names the three required
// columns, with find_header_row's text.
Result<FlipkartOrdersData> parse_flipkart_orders(const SheetRows& rows);

}  // namespace tallyfin
