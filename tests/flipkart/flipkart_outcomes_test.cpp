/*
 * Checks the Flipkart outcome helpers. classify_flipkart_status maps a status text and a returned
 * flag to an OrderStatusClass, and count_flipkart_outcomes classes each order and tallies units
 * per sku. The collect_ helpers build the sku breakdown, multi-sku order and unsettled order rows,
 * which the sort_ helpers then put in order. The tests feed hand-made order lines from lines_of
 * and settlement figures set by hand, and check the results against what each line should add.
 */
#include "flipkart/flipkart_outcomes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "report/orderings.hpp"

namespace tallyfin {
namespace {

using C = OrderStatusClass;

TEST(ClassifyFlipkartStatus, FirstMatchingWordWins) {
    const struct {
        const char* status;
        bool returned;
        C cls;
    } cases[] = {
        {"COURIER_RETURN", false, C::Rto},
        {"READY_TO_SHIP", false, C::Pending},
        {"Shipped", false, C::InTransit},
        {"SHIPPED", false, C::InTransit},
        {"dispatched", false, C::InTransit},
        {"in transit", false, C::InTransit},
        {"Completed", false, C::Delivered},
        {"CANCELLED", false, C::Cancelled},
        {"cancellation_requested", false, C::Cancelled},
        {"", false, C::Other},
        {"undelivered", false, C::Delivered},
        {"RTO_COMPLETED", false, C::Rto},
        {"cancel_return", false, C::Cancelled},
        {"return", false, C::Returned},
        {"approved", false, C::Pending},
        {"PENDING", false, C::Pending},
        {"unknown", false, C::Other},
        // A returned order is Returned unless cancelled or returned to origin.
        {"delivered", true, C::Returned},
        {"", true, C::Returned},
        {"Cancelled", true, C::Cancelled},
        {"courier_return", true, C::Rto},
        {"DÉLIVERED", false, C::Other},
        {"İN TRANSİT", false, C::Other},
    };
    // The order of checks decides the class: an Rto word beats return and completed, cancel beats
    // return, and "undelivered" still counts as delivered. Statuses with letters outside ASCII, as
    // in "DÉLIVERED", match nothing and give Other.
    for (const auto& c : cases) {
        EXPECT_EQ(classify_flipkart_status(c.status, c.returned), c.cls)
            << c.status << (c.returned ? " (returned)" : "");
    }
}

// Order lines made by hand: order id, sku, status, quantity; the cancelled
// flag follows the status.
FlipkartOrderLines lines_of(
    std::initializer_list<std::tuple<const char*, const char*, const char*, std::int64_t>> rows) {
    FlipkartOrderLines lines;
    for (const auto& [order, sku, status, quantity] : rows) {
        FlipkartOrderLine& line = lines.emplace_back();
        line.order_id = order;
        line.sku = sku;
        line.status = status;
        line.quantity = quantity;
        // Any status containing "ancel" is cancelled, so both "Cancelled" and "cancelled" count.
        line.cancelled = std::string(status).find("ancel") != std::string::npos;
    }
    return lines;
}

TEST(FlipkartOutcomes, OrdersByTheirFirstLineUnitsByEachLine) {
    const FlipkartOrderLines lines = lines_of({
        {"O1", "A", "Cancelled", 1},
        {"O1", "B", "Delivered", 2},
        {"O2", "A", "delivered", 1},  // returned by the settlement
        {"O2", "B", "RETURNED", 4},
        {"O3", "", "SHIPPED", 1},
        {"O4", "C", "cancelled", 3},
        {"O5", "A", "courier_return", 1},
        {"O6", "D", "READY_TO_SHIP", 2},
        {"O6", "E", "Cancelled", 9},
    });
    const FlipkartOutcomes out = count_flipkart_outcomes(lines, StringSet{"O2", "O4", "O5"});
    // Each order takes the class of its first line, in order of first appearance. O1's first line
    // is cancelled, O4 stays Cancelled though the settlement returned it, and O5's courier return
    // beats the returned flag.
    EXPECT_EQ(out.order_classes, (std::vector<C>{C::Cancelled, C::Returned, C::InTransit,
                                                 C::Cancelled, C::Rto, C::Pending}));
    const SkuOutcomeCounts& a = out.sku_counts.at("A").outcomes;
    // Orders count toward the sku of their first line only, so A has O1, O2 and O5, and B has
    // none.
    EXPECT_EQ(a.orders_total, 3);
    EXPECT_EQ(a.orders_cancelled, 1);
    EXPECT_EQ(a.orders_returned, 1);
    EXPECT_EQ(a.orders_rto, 1);
    EXPECT_EQ(out.sku_counts.at("A").units_sold, 2);  // O2 and O5
    EXPECT_EQ(a.units_returned, 2);                   // O2 (returned) and O5 (rto)
    EXPECT_EQ(a.units_kept, 0);
    const SkuOutcomeCounts& b = out.sku_counts.at("B").outcomes;
    EXPECT_EQ(b.orders_total, 0);
    // B sells 2 + 4 = 6 units though it leads no order, since units come from each line that is
    // not cancelled; the same rule gives E nothing.
    EXPECT_EQ(out.sku_counts.at("B").units_sold, 6);
    EXPECT_EQ(b.units_kept, 2);      // the delivered line of O1
    EXPECT_EQ(b.units_returned, 4);  // O2's line, returned by the settlement too
    const SkuOutcomeCounts& e = out.sku_counts.at("E").outcomes;
    EXPECT_EQ(e.orders_total, 0);
    EXPECT_EQ(out.sku_counts.at("E").units_sold, 0);
    EXPECT_EQ(e.units_kept, 0);
    // O3's line has no sku, so it adds to no sku at all.
    EXPECT_FALSE(out.sku_counts.contains(""));
    EXPECT_EQ(out.sku_counts.at("D").outcomes.units_kept, 2);
}

TEST(FlipkartOutcomes, SkuRowsFromBothSides) {
    FlipkartOrderLines lines = lines_of({
        {"O1", "A", "delivered", 1},
        {"O2", "A", "returned", 1},
        {"O3", "A", "courier_return", 1},
        {"O4", "A", "shipped", 1},
        {"O5", "B", "Cancelled", 1},
    });
    lines[0].product_title = "";
    lines[0].fsn = "";
    lines[1].product_title = "Mug";
    SettlementTotals totals = new_settlement_totals();
    totals.sku_settlements["A"] = SkuSettlement{500, 40, 1, 499};
    totals.sku_settlements["Z"] = SkuSettlement{-10, 2, 0, 0};
    const FlipkartOutcomes out = count_flipkart_outcomes(lines, {});
    const auto info = first_flipkart_product_info(lines);
    // The sku set joins both sides: A and B come from the order lines, Z only from the settlement.
    const StringSet skus = collect_flipkart_skus(totals.sku_settlements, out.sku_counts);
    EXPECT_EQ(skus, (StringSet{"A", "B", "Z"}));
    std::vector<SkuBreakdownRow> rows =
        collect_flipkart_sku_rows(skus, totals.sku_settlements, out.sku_counts, info);
    sort_sku_rows(rows);
    ASSERT_EQ(rows.size(), 3u);
    const SkuBreakdownRow& a = rows[0];
    EXPECT_EQ(a.sku, "A");
    // The first line wins even with an empty title.
    EXPECT_EQ(a.product_name, "");
    EXPECT_EQ(a.gross_item_sales, 500);
    EXPECT_EQ(a.net_product_sales, 500);
    EXPECT_EQ(a.attributed_fees, 40);
    EXPECT_EQ(a.units_refunded, 1);
    EXPECT_EQ(a.refund_amount, 499);
    EXPECT_EQ(a.orders_total, 4);
    // Return rate is a percentage of the sku's orders: O2 returned and O3 returned to origin make
    // 2 of 4, giving 50.
    EXPECT_EQ(a.return_rate, 50);
    EXPECT_EQ(rows[1].sku, "B");
    EXPECT_EQ(rows[1].orders_cancelled, 1);
    EXPECT_EQ(rows[1].return_rate, 0);
    // Only the settlement names Z.
    EXPECT_EQ(rows[2].sku, "Z");
    EXPECT_EQ(rows[2].orders_total, 0);
    EXPECT_EQ(rows[2].product_name, "");
    EXPECT_EQ(rows[2].gross_item_sales, -10);
}

TEST(FlipkartOutcomes, MultiSkuOrders) {
    FlipkartOrderLines lines = lines_of({
        {"O1", "B", "Delivered", 1},
        {"O2", "A", "delivered", 1},
        {"O1", "A", "Cancelled", 2},
        {"O3", "A", "delivered", 1},
        {"O3", "A", "delivered", 1},
        {"O1", "B", "Delivered", 3},
        {"O4", "", "Delivered", 1},
        {"O4", "C", "Delivered", 1},
    });
    lines[0].product_title = "Lamp";
    lines[2].product_title = "Mug";
    lines[5].product_title = "Later lamp";
    StringMap<double> settlement;
    settlement["O1"] = 123.5;
    std::vector<MultiSkuOrder> orders =
        collect_flipkart_multi_sku_orders(lines, group_flipkart_order_lines(lines), settlement);
    sort_flipkart_multi_sku_orders(orders);
    ASSERT_EQ(orders.size(), 2u);
    const MultiSkuOrder& o1 = orders[0];
    EXPECT_EQ(o1.order_id, "O1");
    // The order takes the status of its first line and its settlement from the map, 0 when absent,
    // as for O4.
    EXPECT_EQ(o1.status, "Delivered");
    EXPECT_EQ(o1.settlement, 123.5);
    ASSERT_EQ(o1.lines.size(), 2u);
    EXPECT_EQ(o1.lines[0].sku, "A");
    // Units are summed per sku across the order, the cancelled line included, so A gives 2 and B
    // gives 1 + 3 = 4. The name comes from the sku's first line, so B is Lamp, not Later lamp.
    EXPECT_EQ(o1.lines[0].units, 2);
    EXPECT_EQ(o1.lines[0].product_name, "Mug");
    EXPECT_EQ(o1.lines[1].sku, "B");
    EXPECT_EQ(o1.lines[1].units, 4);
    EXPECT_EQ(o1.lines[1].product_name, "Lamp");
    // The empty sku is a sku of its own here.
    const MultiSkuOrder& o4 = orders[1];
    EXPECT_EQ(o4.order_id, "O4");
    EXPECT_EQ(o4.settlement, 0);
    ASSERT_EQ(o4.lines.size(), 2u);
    EXPECT_EQ(o4.lines[0].sku, "");
}

TEST(FlipkartOutcomes, UnsettledOrders) {
    FlipkartOrderLines lines = lines_of({
        {"O1", "A", "Delivered", 1},  // settled
        {"O2", "A", "Cancelled", 1},  // its first non-cancelled line follows
        {"O2", "B", "SHIPPED", 1},
        {"O3", "A", "Pending", 1},  // first non-cancelled line pending
        {"O3", "A", "Delivered", 1},
        {"O4", "A", "cancelled", 1},  // only cancelled lines
        {"O5", "C", "RETURNED", 1},
        {"O0", "D", "delivered", 1},
    });
    lines[6].order_date = DateTime::from_parts(2024, 3, 5, 10);
    SettlementTotals totals = new_settlement_totals();
    totals.settlement_by_order["O1"] = 1;
    std::vector<UnsettledOrder> orders = collect_unsettled_flipkart_orders(lines, totals);
    sort_flipkart_unsettled_orders(orders);
    // O1 is settled, O3's first non-cancelled line is pending and O4 has only cancelled lines.
    // That leaves three orders, each shown by its first non-cancelled line.
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].order_id, "O0");
    EXPECT_EQ(orders[1].order_id, "O2");
    EXPECT_EQ(orders[1].sku, "B");
    EXPECT_EQ(orders[1].status, "SHIPPED");
    EXPECT_EQ(orders[1].purchase_date, "");
    EXPECT_EQ(orders[2].order_id, "O5");
    // The purchase date is the date part of the order date, empty when the line has none, and no
    // price is given or estimated here.
    EXPECT_EQ(orders[2].purchase_date, "2024-03-05");
    EXPECT_EQ(orders[2].item_price, 0);
    EXPECT_FALSE(orders[2].price_is_estimated);
}

TEST(FlipkartOutcomes, NoOrderLines) {
    const FlipkartOrderLines lines;
    const FlipkartOutcomes out = count_flipkart_outcomes(lines, {});
    EXPECT_TRUE(out.order_classes.empty());
    EXPECT_TRUE(out.sku_counts.empty());
    EXPECT_EQ(group_flipkart_order_lines(lines).size(), 0u);
    EXPECT_TRUE(collect_unsettled_flipkart_orders(lines, new_settlement_totals()).empty());
}

}  // namespace
}  // namespace tallyfin
