/*
 * Checks how parse_flipkart_orders finds the header row of a Flipkart orders sheet and turns the
 * rows under it into order lines, the set of orders not wholly cancelled, counts per month and the
 * earliest and latest order dates. Also checks how flipkart_quantity turns cell text into a unit
 * count. Each test builds SheetRows by hand and compares the parsed fields with what those rows
 * should give.
 */
#include "flipkart/flipkart_orders.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flipkart/flipkart_sheet.hpp"

namespace tallyfin {
namespace {

const char* const kNoHeader =
    "Could not find the header row in the Flipkart orders report \u2014 expected a row naming "
    "order_id, order_item_status, sku. Check you picked the right file.";

TEST(FlipkartOrders, HeaderFoundBelowPreambleRows) {
    // The header sits on the third row, behind a title and an empty row, and its titles match
    // despite spaces around them and a different case.
    const SheetRows rows{{"Orders report"},
                         {},
                         {" Order_ID ", "ORDER_ITEM_STATUS", "sku", "quantity ordered", "fsn"},
                         {"OD1", "Delivered", "A", "2", "F1"}};
    auto data = parse_flipkart_orders(rows);
    ASSERT_TRUE(data.ok()) << data.error();
    ASSERT_EQ(data->lines.size(), 1u);
    const FlipkartOrderLine& line = data->lines[0];
    EXPECT_EQ(line.order_id, "OD1");
    // The status keeps its case.
    EXPECT_EQ(line.status, "Delivered");
    EXPECT_EQ(line.sku, "A");
    EXPECT_EQ(line.fsn, "F1");
    EXPECT_EQ(line.product_title, "");
    // "quantity ordered" answers to "quantity" when no title is exactly that.
    EXPECT_EQ(line.quantity, 2);
    EXPECT_FALSE(line.order_date);
}

TEST(FlipkartOrders, SheetsWithoutTheThreeRequiredColumnsAreRefused) {
    // The three sheets are empty, name "order id" with a space instead of an underscore, and split
    // the required titles over two rows; each gets the same error.
    const std::vector<SheetRows> sheets = [] {
        std::vector<SheetRows> s;
        s.push_back(SheetRows{});
        s.push_back(SheetRows{{"order id", "order_item_status", "sku"}, {"OD1", "x", "A"}});
        s.push_back(SheetRows{{"order_id", "order_item_status"}, {"sku"}});
        return s;
    }();
    for (const SheetRows& rows : sheets) {
        auto data = parse_flipkart_orders(rows);
        ASSERT_FALSE(data.ok());
        EXPECT_EQ(data.error(), kNoHeader);
    }
}

TEST(FlipkartOrders, LinesIdsMonthsAndDates) {
    const SheetRows rows{
        {"order_id", "order_item_status", "sku", "order_date", "product_title"},
        {"OD1", "Cancelled", "A", "2024-03-05 14:20:00", "Mug"},
        {"OD1", "DELIVERED", "B", "2024-03-05 14:20:00"},
        {"", "Delivered", "C", "2023-01-01"},  // no order id: no line, no date
        {"OD2", "cancellation_requested", "A", "2024-04-30"},
        {"OD3", "", "", "45809"},  // a date value arrives as its day serial
        {"OD4"},
    };
    auto data = parse_flipkart_orders(rows);
    ASSERT_TRUE(data.ok()) << data.error();
    // Five lines: the row without an order id gives none, and the rows short of cells still give
    // lines with empty fields.
    ASSERT_EQ(data->lines.size(), 5u);
    EXPECT_TRUE(data->lines[0].cancelled);
    EXPECT_FALSE(data->lines[1].cancelled);
    // Both spellings of a cancelled status mark the line cancelled, whatever their case.
    EXPECT_TRUE(data->lines[2].cancelled);
    EXPECT_EQ(data->lines[0].product_title, "Mug");
    EXPECT_EQ(data->lines[0].order_date->format_date_time(), "2024-03-05 14:20:00");
    EXPECT_FALSE(data->lines[3].order_date);
    const FlipkartOrderLine& bare = data->lines[4];
    EXPECT_EQ(bare.sku, "");
    EXPECT_EQ(bare.status, "");
    EXPECT_EQ(bare.quantity, 1);
    EXPECT_FALSE(bare.order_date);
    // OD1 has a delivered line; OD2 only cancelled ones.
    EXPECT_EQ(data->non_cancelled_order_ids, (StringSet{"OD1", "OD3", "OD4"}));
    // Only OD1's two lines and OD2's one carry a date the parser reads, so the months count three
    // lines, and OD3's bare number gives no date at all.
    EXPECT_EQ(data->month_counts, (CountTable{{"2024-03", 2}, {"2024-04", 1}}));
    EXPECT_EQ(data->earliest_order_date->format_date_time(), "2024-03-05 14:20:00");
    EXPECT_EQ(data->latest_order_date->format_date_time(), "2024-04-30 00:00:00");
}

TEST(FlipkartOrders, WithoutOptionalColumns) {
    const SheetRows rows{{"sku", "order_item_status", "order_id"}, {"A", "Shipped", "OD1"}};
    auto data = parse_flipkart_orders(rows);
    ASSERT_TRUE(data.ok()) << data.error();
    ASSERT_EQ(data->lines.size(), 1u);
    EXPECT_EQ(data->lines[0].quantity, 1);
    EXPECT_TRUE(data->month_counts.empty());
    EXPECT_FALSE(data->earliest_order_date);
    EXPECT_FALSE(data->latest_order_date);
}

TEST(FlipkartQuantity, AtLeastOneTruncatedAndBounded) {
    const struct {
        const char* text;
        std::int64_t quantity;
    } cases[] = {
        {"", 1},
        {"0", 1},
        {"-4", 1},
        {"0.5", 1},
        {"1.99", 1},
        {"abc", 1},
        {"nan", 1},
        {"2.9", 2},
        {"7", 7},
        {"inf", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"1e300", INT64_MAX},
        {"9223372036854774784", 9223372036854774784},
    };
    // Empty, zero, negative, non-numeric and fractional-below-one text all give 1. Other fractions
    // are cut down, as 2.9 to 2. Infinity and anything past INT64_MAX, such as INT64_MAX + 1 or
    // 1e300, stop at INT64_MAX, while a large value below it comes back unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(flipkart_quantity(c.text), c.quantity) << c.text;
    }
}

}  // namespace
}  // namespace tallyfin
