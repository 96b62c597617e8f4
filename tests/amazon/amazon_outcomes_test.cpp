/*
 * Checks how orders are classified into outcomes and rolled up. The pure helpers are tested on
 * hand-built inputs first. A fixture then runs parse_amazon_reports on a paired orders and
 * transactions file and checks the order counts, the multi-SKU orders, the SKU rows and the state
 * rows of the resulting AnalysisReport. Each TEST_F parses the pair again in SetUp, so the tests
 * share no state.
 */
#include "amazon/amazon_outcomes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "amazon/amazon_reports.hpp"
#include "fixture_path.hpp"

namespace tallyfin {
namespace {

using testing::amazon_fixture;

// The refunded set turns the delivered order "2" and the empty-status order "5" into Returned. The
// refunded but cancelled order "3" stays Cancelled, and "not-an-order" adds no entry, so the map
// still holds five classes in order.
TEST(OrderStatusClasses, RefundFlagComesFromTheRefundedOrderIds) {
    const OrderEntries orders = {{"1", "Shipped - Delivered to Buyer"},
                                 {"2", "Shipped - Delivered to Buyer"},
                                 {"3", "Cancelled"},
                                 {"4", "Shipped - Returned to Seller"},
                                 {"5", ""}};
    const OrderIdSet refunded = {"2", "3", "5", "not-an-order"};
    const OrderClassMap classes = order_status_classes(orders, refunded);
    EXPECT_EQ(classes, (OrderClassMap{OrderStatusClass::Delivered, OrderStatusClass::Returned,
                                      OrderStatusClass::Cancelled, OrderStatusClass::Rto,
                                      OrderStatusClass::Returned}));
    // Returned counts orders 2 and 5, and RTO counts order 4. The return rate is returned plus RTO
    // over total: 3 / 5 * 100 = 60.
    const OrderCounts counts = tally_amazon_order_counts(classes);
    EXPECT_EQ(counts.total, 5u);
    EXPECT_EQ(counts.returned, 2u);
    // Only order 1 is successful: 5 less 2 returned, 1 RTO and 1 cancelled.
    EXPECT_EQ(counts.successful, 1u);
    EXPECT_DOUBLE_EQ(counts.return_rate, 3.0 / 5.0 * 100.0);
    // An empty map gives a rate of 0 rather than a division by zero.
    EXPECT_EQ(tally_amazon_order_counts({}).return_rate, 0.0);
}

TEST(PickStateSpelling, MostOrdersThenFewestBytesThenByteOrder) {
    using Counts = StringMap<std::uint64_t>;
    // Three against three is a tie, so the shorter spelling wins: "TAMILNADU" has 9 bytes and
    // "TAMIL NADU" has 10.
    EXPECT_EQ(pick_state_spelling(Counts{{"TAMIL NADU", 3}, {"TAMILNADU", 3}}), "TAMILNADU");
    EXPECT_EQ(pick_state_spelling(Counts{{"TAMIL NADU", 4}, {"TAMILNADU", 3}}), "TAMIL NADU");
    // Both spellings have 10 bytes, so byte order decides: a space (0x20) sorts before '-' (0x2D).
    EXPECT_EQ(pick_state_spelling(Counts{{"TAMIL-NADU", 2}, {"TAMIL NADU", 2}}), "TAMIL NADU");
    EXPECT_EQ(pick_state_spelling(Counts{}), std::nullopt);
    // A tally with no spellings shows as "Unknown".
    EXPECT_EQ(state_row("X", StateTally{}).state, "Unknown");
}

// outcomes_orders.txt with outcomes_transactions.csv: multi-SKU orders,
// state spellings, a refunded order and a SKU known only to the
// transaction report.
class AmazonOutcomes : public ::testing::Test {
  protected:
    void SetUp() override {
        auto parsed = parse_amazon_reports(amazon_fixture("outcomes_orders.txt"),
                                           amazon_fixture("outcomes_transactions.csv"));
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        report = std::move(parsed).value();
    }
    // Looks up a breakdown row by SKU and names the SKU if no row matches.
    const SkuBreakdownRow& sku(std::string_view name) const {
        auto found = std::find_if(report.sku_breakdown.begin(), report.sku_breakdown.end(),
                                  [&](const SkuBreakdownRow& r) { return r.sku == name; });
        EXPECT_NE(found, report.sku_breakdown.end()) << name;
        return *found;
    }
    AnalysisReport report;
};

TEST_F(AmazonOutcomes, OrderCountsClassifyEveryOrderOnce) {
    const OrderCounts& c = report.order_counts;
    // The six class counters add up to the total: 12 + 2 + 1 + 1 + 1 + 0 = 17.
    EXPECT_EQ(c.total, 17u);
    EXPECT_EQ(c.delivered, 12u);
    EXPECT_EQ(c.in_transit, 2u);  // 403-4 (first record Shipped) and 403-17
    EXPECT_EQ(c.returned, 1u);    // 403-2: delivered, but refunded
    EXPECT_EQ(c.rto, 1u);
    EXPECT_EQ(c.pending, 1u);  // 403-3: its first record has no sku
    EXPECT_EQ(c.cancelled, 0u);
    // Successful is the total less returned, RTO and cancelled: 17 - 1 - 1 - 0 = 15.
    EXPECT_EQ(c.successful, 15u);
    // The return rate is returned plus RTO over all orders: 2 / 17.
    EXPECT_DOUBLE_EQ(c.return_rate, 2.0 / 17.0 * 100.0);
    EXPECT_EQ(report.orders_processed, 17u);
}

TEST_F(AmazonOutcomes, MultiSkuOrdersMergeLinesOfOneSku) {
    ASSERT_EQ(report.multi_sku_orders.size(), 3u);
    // Settlement 100 first, then the two unsettled ones by order id.
    const MultiSkuOrder& first = report.multi_sku_orders[0];
    EXPECT_EQ(first.order_id, "403-1");
    EXPECT_EQ(first.status, "Shipped - Delivered to Buyer");
    EXPECT_DOUBLE_EQ(first.settlement, 100.0);
    ASSERT_EQ(first.lines.size(), 2u);
    EXPECT_EQ(first.lines[0].sku, "A");
    EXPECT_EQ(first.lines[0].units, 2);
    // The order's B lines merge into one entry whose units add up to 4.
    EXPECT_EQ(first.lines[1].sku, "B");
    EXPECT_EQ(first.lines[1].units, 4);
    EXPECT_EQ(first.lines[1].product_name, "Bee One");  // from the first B line
    EXPECT_EQ(first.lines[1].asin, "B0B1");
    // 403-3: the status of its first line, not of its first record (Pending).
    EXPECT_EQ(report.multi_sku_orders[1].order_id, "403-3");
    EXPECT_EQ(report.multi_sku_orders[1].status, "Shipped");
    EXPECT_EQ(report.multi_sku_orders[1].settlement, 0.0);
    // 403-4: a cancelled line still counts in its order's lines.
    EXPECT_EQ(report.multi_sku_orders[2].order_id, "403-4");
    ASSERT_EQ(report.multi_sku_orders[2].lines.size(), 2u);
    EXPECT_EQ(report.multi_sku_orders[2].lines[1].sku, "G");
    EXPECT_EQ(report.multi_sku_orders[2].lines[1].units, 1);
}

TEST_F(AmazonOutcomes, SkuRowsCountEachOrderOncePerSku) {
    std::vector<std::string> names;
    for (const auto& row : report.sku_breakdown) {
        names.push_back(row.sku);
    }
    // G's only record is cancelled and no transaction names it: no row.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "S", "TX-ONLY"}));
    // Two lines of one sku in one order: one order, 3 units.
    EXPECT_EQ(sku("C").orders_total, 1);
    // C's only order is returned, so all 3 of its units count as returned and the rate is 1 / 1 =
    // 100%.
    EXPECT_EQ(sku("C").orders_returned, 1);
    EXPECT_EQ(sku("C").units_returned, 3);
    EXPECT_EQ(sku("C").units_kept, 0);
    EXPECT_DOUBLE_EQ(sku("C").return_rate, 100.0);
    // The refund figures come from the transaction report and are separate from the order outcome:
    // 1 unit refunded against 3 returned.
    EXPECT_EQ(sku("C").units_refunded, 1);
    EXPECT_DOUBLE_EQ(sku("C").refund_amount, 100.0);
    EXPECT_EQ(sku("B").orders_total, 1);
    EXPECT_EQ(sku("B").units_kept, 4);
    EXPECT_EQ(sku("B").units_sold, 4);
    EXPECT_DOUBLE_EQ(sku("B").gross_item_sales, 200.0);
    // Gross sales come from the order lines (200), while net product sales come from the
    // transaction report (100).
    EXPECT_DOUBLE_EQ(sku("B").net_product_sales, 100.0);
    // The cancelled G line adds no units; F's order is InTransit, counted as delivered.
    EXPECT_EQ(sku("F").orders_delivered, 1);
    EXPECT_EQ(sku("F").units_kept, 1);
    // 403-7 .. 403-16 plus 403-5, 403-6, 403-17: 13 orders, one returned to origin.
    EXPECT_EQ(sku("S").orders_total, 13);
    EXPECT_EQ(sku("S").orders_rto, 1);
    EXPECT_EQ(sku("S").units_returned, 1);
    // The SKU rate divides returned and RTO orders by the SKU's own orders: 1 / 13.
    EXPECT_DOUBLE_EQ(sku("S").return_rate, 1.0 / 13.0 * 100.0);
    // TX-ONLY has no order lines, so its name and ASIN are empty, its counters are zero and its
    // rate is 0 without a division. Only its money figures are filled.
    const SkuBreakdownRow& only = sku("TX-ONLY");
    EXPECT_EQ(only.product_name, "");
    EXPECT_EQ(only.asin, "");
    EXPECT_EQ(only.orders_total, 0);
    EXPECT_EQ(only.return_rate, 0.0);
    EXPECT_DOUBLE_EQ(only.net_product_sales, 50.0);
    EXPECT_DOUBLE_EQ(only.attributed_fees, 5.0);
    // This sum is 25, the units of the seven SKUs that have order lines. TX-ONLY adds none.
    EXPECT_EQ(report.total_units_sold, 2 + 4 + 3 + 1 + 1 + 1 + 13);
}

TEST_F(AmazonOutcomes, StateRowsGroupSpellingsByKey) {
    ASSERT_EQ(report.state_breakdown.size(), 4u);
    const StateBreakdownRow& karnataka = report.state_breakdown[0];
    // The spelling with the most orders is shown, and the row still counts the orders of every
    // spelling, 4 + 3 = 7.
    EXPECT_EQ(karnataka.state, "KARNATAKA");  // 4 orders against 3 as "KARNATAKA."
    EXPECT_EQ(karnataka.orders_total, 7);
    const StateBreakdownRow& tamil = report.state_breakdown[1];
    EXPECT_EQ(tamil.state, "TAMILNADU");  // 3 against 3: the shorter spelling
    EXPECT_EQ(tamil.orders_total, 6);
    EXPECT_EQ(tamil.returned, 1);
    EXPECT_EQ(tamil.delivered, 5);
    const StateBreakdownRow& bengal = report.state_breakdown[2];
    EXPECT_EQ(bengal.state, "WEST BENGAL");
    EXPECT_EQ(bengal.orders_total, 3);
    EXPECT_EQ(bengal.rto, 1);
    // The quotient first, then times 100.
    EXPECT_EQ(bengal.return_rate, 33.33333333333333);
    // The order with no state is grouped under "Unknown".
    EXPECT_EQ(report.state_breakdown[3].state, "Unknown");
    EXPECT_EQ(report.state_breakdown[3].orders_total, 1);
}

}  // namespace
}  // namespace tallyfin
