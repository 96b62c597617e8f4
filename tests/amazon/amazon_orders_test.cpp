#include "amazon/amazon_orders.hpp"

#include <gtest/gtest.h>

#include "amazon/amazon_reports.hpp"
#include "fixture_path.hpp"

namespace tallyfin {
namespace {

using testing::amazon_fixture;

constexpr const char* kAllFiveMissing =
    "This does not look like an Amazon orders report \xE2\x80\x94 it is missing the "
    "amazon-order-id, purchase-date, order-status, sku, quantity columns. Check you picked the "
    "right file.";
constexpr const char* kSkuMissing =
    "This does not look like an Amazon orders report \xE2\x80\x94 it is missing the sku column. "
    "Check you picked the right file.";

TEST(AmazonOrdersHeader, RefusalNamesEveryMissingColumnForCountAndParse) {
    struct Case {
        const char* file;
        const char* message;
    };
    for (const Case& c : {Case{"orders_foreign_header.txt", kAllFiveMissing},
                          Case{"orders_without_sku.txt", kSkuMissing}}) {
        SCOPED_TRACE(c.file);
        auto count = count_orders_rows(amazon_fixture(c.file));
        ASSERT_FALSE(count.ok());
        EXPECT_EQ(count.error(), c.message);
        auto parsed = parse_amazon_orders(amazon_fixture(c.file));
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), c.message);
    }
}

TEST(AmazonOrdersHeader, MissingFileIsAnErrorForBoth) {
    const std::string path = amazon_fixture("no_such_orders.txt");
    auto count = count_orders_rows(path);
    ASSERT_FALSE(count.ok());
    EXPECT_FALSE(count.error().empty());
    auto parsed = parse_amazon_orders(path);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), count.error());
}

TEST(AmazonOrdersParse, HeaderOnlyGivesZeroRowsAndEmptyAggregates) {
    auto count = count_orders_rows(amazon_fixture("orders_header_only.txt"));
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 0u);
    auto parsed = parse_amazon_orders(amazon_fixture("orders_header_only.txt"));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_TRUE(parsed->order_lines.empty());
    EXPECT_TRUE(parsed->sku_sales.empty());
    EXPECT_TRUE(parsed->month_counts.empty());
    EXPECT_TRUE(parsed->orders.empty());
    EXPECT_FALSE(parsed->earliest_purchase.has_value());
    EXPECT_FALSE(parsed->latest_purchase.has_value());
}

TEST(AmazonOrdersParse, InvalidUtf8RecordIsSkippedByTheCountAndStopsTheParse) {
    auto count = count_orders_rows(amazon_fixture("orders_invalid_utf8.txt"));
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 2u);
    auto parsed = parse_amazon_orders(amazon_fixture("orders_invalid_utf8.txt"));
    ASSERT_FALSE(parsed.ok());
    EXPECT_FALSE(parsed.error().empty());
}

// orders_rows.txt: a BOM, CR LF ends, titles in other case, padded and
// quoted, a repeated "sku" title, and one record for each path of the row
// algorithm (see the comments in the expectations).
class AmazonOrdersRows : public ::testing::Test {
  protected:
    void SetUp() override {
        auto parsed = parse_amazon_orders(amazon_fixture("orders_rows.txt"));
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        data = std::move(parsed).value();
    }
    const AmazonOrderLine* line(std::size_t i) const { return &data.order_lines.at(i); }
    AmazonOrdersData data;
};

TEST_F(AmazonOrdersRows, CountIncludesRowsWithoutSkuOrOrderId) {
    auto count = count_orders_rows(amazon_fixture("orders_rows.txt"));
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 10u);
}

TEST_F(AmazonOrdersRows, LinesAreTheRowsWithSkuAndOrderId) {
    // Rows 4 (no sku) and 5 (no order id) give no line.
    ASSERT_EQ(data.order_lines.size(), 8u);
    EXPECT_EQ(line(0)->order_id, "171-0000001");
    EXPECT_EQ(line(0)->sku, "MUG-1");  // the first "sku" column wins
    EXPECT_EQ(line(0)->status, "Shipped - Delivered to Buyer");
    EXPECT_EQ(line(0)->state, "TAMIL NADU");
    EXPECT_EQ(line(0)->product_name, "Steel Mug");
    EXPECT_EQ(line(0)->asin, "B0MUG");
    EXPECT_DOUBLE_EQ(line(0)->item_price, 1000.0);
    EXPECT_EQ(line(0)->quantity, 2);
    ASSERT_TRUE(line(0)->purchase_date.has_value());
    EXPECT_EQ(line(0)->purchase_date->format_date_time(), "2024-03-05 04:30:00");
    EXPECT_FALSE(line(0)->cancelled);

    EXPECT_TRUE(line(1)->cancelled);          // "Cancelled"
    EXPECT_EQ(line(1)->quantity, 3);          // "+3"
    EXPECT_EQ(line(1)->state, "TAMIL NADU");  // "TN"

    // A record shorter than the header: missing fields read as "".
    EXPECT_EQ(line(2)->quantity, -2);
    EXPECT_DOUBLE_EQ(line(2)->item_price, 0.0);
    EXPECT_EQ(line(2)->state, "Unknown");

    EXPECT_TRUE(line(3)->cancelled);                   // "CANCELLED"
    EXPECT_FALSE(line(4)->purchase_date.has_value());  // "5 March"
    EXPECT_TRUE(line(6)->cancelled);                   // "Cancellation requested"
}

TEST_F(AmazonOrdersRows, QuantitiesReadAsStrictIntegers) {
    // "3 units", "2.0", "1,000" and a 20-digit number read 0.
    EXPECT_EQ(line(4)->quantity, 0);
    EXPECT_EQ(line(5)->quantity, 0);
    EXPECT_EQ(line(6)->quantity, 0);
    EXPECT_EQ(line(7)->quantity, 0);
}

TEST_F(AmazonOrdersRows, SkuSalesCountNonCancelledRowsWithASku) {
    ASSERT_EQ(data.sku_sales.size(), 2u);
    // Only row 1: 2 units, 1000 - 180.
    EXPECT_EQ(data.sku_sales.at("MUG-1").units, 2);
    EXPECT_DOUBLE_EQ(data.sku_sales.at("MUG-1").item_sales, 820.0);
    // -2 (short row) + 4 (row without order id, padded quantity) + three 0s;
    // 0 + 360 + 10 + 10 + 10.
    EXPECT_EQ(data.sku_sales.at("LAMP-1").units, 2);
    EXPECT_DOUBLE_EQ(data.sku_sales.at("LAMP-1").item_sales, 390.0);
}

TEST_F(AmazonOrdersRows, FirstStatusesAndOrderIds) {
    // Seven order ids in order of first appearance.
    ASSERT_EQ(data.orders.size(), 7u);
    EXPECT_EQ(data.orders[0].order_id, "171-0000001");
    EXPECT_EQ(data.orders[6].order_id, "171-0000007");
    // The later Cancelled row of the same order changes nothing.
    EXPECT_EQ(data.first_status("171-0000001"), "Shipped - Delivered to Buyer");
    // A row without a sku still sets its order's first status.
    EXPECT_EQ(data.first_status("171-0000003"), "Pending");
    EXPECT_EQ(data.first_status("171-0000004"), "CANCELLED");
    EXPECT_EQ(data.first_status("171-9999999"), std::nullopt);
    // Lines refer to their order by position.
    for (const AmazonOrderLine& line : data.order_lines) {
        EXPECT_EQ(data.orders.at(line.order).order_id, line.order_id);
    }
    // 171-0000001, 171-0000002, 171-0000005 and 171-0000007.
    EXPECT_EQ(data.non_cancelled_orders, 4u);
}

TEST_F(AmazonOrdersRows, MonthsAndDateRangeCountEveryDatedRow) {
    // Seven dated rows in March (the row without an order id included), one
    // in April (the row without a sku).
    EXPECT_EQ(data.month_counts, (CountTable{{"2024-03", 7}, {"2024-04", 1}}));
    ASSERT_TRUE(data.earliest_purchase && data.latest_purchase);
    EXPECT_EQ(data.earliest_purchase->format_date_time(), "2024-03-05 04:30:00");
    EXPECT_EQ(data.latest_purchase->format_date_time(), "2024-04-30 23:00:00");
}

}  // namespace
}  // namespace tallyfin
