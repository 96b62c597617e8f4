// The Amazon orders report: a tab-delimited export with one row per order
// item, read record by record into the aggregates of the analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/core_pool.hpp"
#include "analysis/string_map.hpp"
#include "analysis/text_store.hpp"
#include "reading/fields.hpp"
#include "reading/header_index.hpp"
#include "reading/large_allocator.hpp"
#include "report/result.hpp"

namespace tallyfin {

// One kept row of the orders report (a row with both a sku and an order id).
// The texts are views into the TextStore of the AmazonOrdersData that holds
// the line.
struct AmazonOrderLine {
    std::uint32_t order = 0;        // position of the order id in AmazonOrdersData::orders
    std::string_view order_id;      // "amazon-order-id", never empty
    std::string_view sku;           // "sku", never empty
    std::string_view status;        // "order-status" as written
    std::string_view state;         // normalize_state of "ship-state"
    std::string_view product_name;  // "product-name"
    std::string_view asin;          // "asin"
    double item_price = 0.0;        // "item-price"
    std::int64_t quantity = 0;      // "quantity"; 0 when unreadable
    std::optional<DateTime> purchase_date;
    bool cancelled = false;  // the lower-cased status contains "cancel"
};

using OrderLines = LargeVector<AmazonOrderLine>;

// A distinct order id of the report and the status of its first row.
struct OrderEntry {
    std::string_view order_id;
    std::string_view first_status;
};

using OrderEntries = LargeVector<OrderEntry>;

// Units and item value (price less tax) of a SKU's non-cancelled rows.
struct SkuSales {
    std::int64_t units = 0;
    double item_sales = 0.0;
};

// What the orders pass collects. Every text view in it points into `texts`,
// so the record may be moved but the views must not outlive it.
struct AmazonOrdersData {
    TextStore texts;

    // sku -> units and item sales over the non-cancelled rows with a sku.
    StringMap<SkuSales> sku_sales;
    // Number of order ids with a kept line that is not cancelled.
    std::uint64_t non_cancelled_orders = 0;
    // The kept lines in file order.
    OrderLines order_lines;
    // "%Y-%m" -> number of rows whose purchase date reads (every row).
    CountTable month_counts;
    // Every non-empty order id of the report (rows without a sku included),
    // in order of first appearance, with the status of its first row; lines
    // refer to it by position.
    OrderEntries orders;
    // order id -> position in `orders`.
    StringMap<std::uint32_t> order_positions;

    // The status of the first row that carries the order id, or none.
    std::optional<std::string_view> first_status(std::string_view order_id) const {
        auto found = order_positions.find(order_id);
        if (found == order_positions.end()) {
            return std::nullopt;
        }
        return orders[found->second].first_status;
    }
    // Earliest and latest purchase date over every row whose date reads.
    std::optional<DateTime> earliest_purchase;
    std::optional<DateTime> latest_purchase;
};

// Columns the orders report must have, in the order the refusal names them.
inline constexpr std::string_view kOrdersRequiredColumns[] = {"amazon-order-id", "purchase-date",
                                                              "order-status", "sku", "quantity"};

// Reads the whole orders report. The first record that cannot be read ends
// the pass with the reader's error text (bare); a file that another program
// changed while it was read gives file_changed_text.
Result<AmazonOrdersData> parse_amazon_orders(const std::string& path, const ReadingPlan& plan = {});

}  // namespace tallyfin
