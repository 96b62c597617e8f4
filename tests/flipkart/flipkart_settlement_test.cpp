/*
 * Tests parse_flipkart_settlement, which folds one sheet of rows into a SettlementTotals. A
 * SeenPairs set, passed in by the caller and shared across calls, makes each row count once, so
 * the first occurrence wins even across workbooks. A row is keyed by its order item id, or by its
 * order id when that is blank, together with its NEFT id. Headers match in any case and any column
 * order. A sheet without the needed header changes neither the totals nor the seen set.
 */
#include "flipkart/flipkart_settlement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tallyfin {
namespace {

const char* const kNoHeader =
    "Could not find the header row in the Flipkart settlement report \u2014 expected a row naming "
    "order id, seller sku. Check you picked the right file.";

// Adds one sheet to fresh totals.
SettlementTotals totals_of(const SheetRows& rows) {
    // Each call uses fresh totals and a fresh seen set, so the cases share no dedup state. EXPECT
    // is used instead of ASSERT because gtest's ASSERT macros need a function that returns void.
    SettlementTotals totals = new_settlement_totals();
    SeenPairs seen;
    Status added = parse_flipkart_settlement(rows, totals, seen);
    EXPECT_TRUE(added.ok()) << added.error();
    return totals;
}

TEST(FlipkartSettlement, SumsSetsAndSkuFigures) {
    // The "Payments" line comes before the header and is skipped. The last row has neither an
    // order id nor an item id, so it is ignored like a total row.
    const SheetRows rows{
        {"Payments"},
        {"Order ID",
         "Order Item ID",
         "NEFT ID",
         "Sale Amount (Rs.)",
         "Bank Settlement Value",
         "Refund (Rs.)",
         "My Share (Rs.)",
         "Protection Fund (Rs.)",
         "Marketplace Fee (Rs.)",
         "TCS (Rs.)",
         "TDS (Rs.)",
         "GST on MP Fees (Rs.)",
         "Seller SKU",
         "Quantity",
         "Item Return Status",
         "Payment Date",
         "Order Date",
         "Commission (Rs.)",
         "Shopsy Marketing Fee (Rs.)",
         "Fixed Fee (Rs.)"},
        {"OD1",  "I1",    "N1", "500", "400", "0",          "120",        "10",    "-80", "-5",
         "-0.5", "-14.4", "A",  "2",   "",    "2024-03-12", "2024-03-01", "-35.4", "0",   ""},
        {"OD2", "I2", "N1", "0", "-60", "-499",       "-120",       "-3", "-60", "",
         "",    "",   "A",  "3", "",    "not a date", "2024-03-02", "",   "",    "-0"},
        {"OD3", "I3", "N2", "300", "250", "20", "", "",   "", "",
         "",    "",   "B",  "",    "",    "",   "", "-7", "", ""},
        {"OD4",        "I4", "N2", "100", "90",
         "0",          "",   "",   "",    "",
         "",           "",   "",   "",    "Return Completed",
         "2024-04-09", "",   "",   "",    ""},
        {"", "I5", "N3", "50", "45", "0", "", "", "", "", "", "", "C", "1", "", "", "", "", "", ""},
        {"", "", "N9", "999", "999"},
    };
    const SettlementTotals t = totals_of(rows);
    // Traces: sales 500+0+300+100+50 give 950, and bank 400-60+250+90+45 gives 725. Refund
    // 0-499+20 stays signed at -479. My share of 120 and -120 gives 240, so magnitudes are added.
    // Protection fund 10 and -3 give 7. Fee, TCS, TDS and GST columns hold negatives that are
    // reported as positives, so -80 and -60 give 140.
    EXPECT_EQ(t.counted_rows, 5u);
    EXPECT_DOUBLE_EQ(t.sale_amount_total, 950);
    EXPECT_DOUBLE_EQ(t.bank_settlement_total, 725);
    EXPECT_DOUBLE_EQ(t.refund_total, -479);
    EXPECT_DOUBLE_EQ(t.my_share_total, 240);
    EXPECT_DOUBLE_EQ(t.protection_fund_total, 7);
    EXPECT_DOUBLE_EQ(t.marketplace_fee_total, 140);
    EXPECT_DOUBLE_EQ(t.tcs_total, 5);
    EXPECT_DOUBLE_EQ(t.tds_total, 0.5);
    EXPECT_DOUBLE_EQ(t.gst_on_fees_total, 14.4);

    // Commission charged; a fee column that is zero or -0 everywhere is absent.
    EXPECT_TRUE(t.fee_amounts[0].present);
    // Commission -35.4 on OD1 plus -7 on OD3 gives 42.4.
    EXPECT_DOUBLE_EQ(t.fee_amounts[0].amount, 42.4);
    EXPECT_FALSE(t.fee_amounts[1].present);   // fixed fee: "" and -0
    EXPECT_FALSE(t.fee_amounts[11].present);  // shopsy marketing fee: 0
    for (std::size_t i = 2; i < 11; ++i) {
        EXPECT_FALSE(t.fee_amounts[i].present) << kFlipkartFeeColumns[i].fee_key;
    }

    // Four order ids OD1 to OD4 map to their bank settlement values. The I5 row has no order id
    // and settles no order.
    EXPECT_EQ(t.settlement_by_order.size(), 4u);
    EXPECT_DOUBLE_EQ(t.settlement_by_order.at("OD2"), -60);
    EXPECT_FALSE(t.settled(""));
    // A refund makes a row returned, and so does a return status.
    EXPECT_EQ(t.returned_order_ids, (StringSet{"OD2", "OD3", "OD4"}));

    ASSERT_EQ(t.sku_settlements.size(), 3u);
    const SkuSettlement& a = t.sku_settlements.at("A");
    EXPECT_DOUBLE_EQ(a.sales, 500);
    // A's fees of 35.4 come from commission alone; the 80 marketplace fee on the same row is not
    // part of it. A's 3 returned units come from OD2's quantity.
    EXPECT_DOUBLE_EQ(a.fees, 35.4);
    EXPECT_EQ(a.returned_units, 3);
    EXPECT_DOUBLE_EQ(a.refund_amount, 499);
    const SkuSettlement& b = t.sku_settlements.at("B");
    EXPECT_EQ(b.returned_units, 1);  // no quantity reads as 1
    EXPECT_DOUBLE_EQ(b.refund_amount, 20);
    EXPECT_DOUBLE_EQ(b.fees, 7);
    // A row with an order item id but no order id is counted for its SKU.
    EXPECT_DOUBLE_EQ(t.sku_settlements.at("C").sales, 50);

    // The order date stands in for a payment date that does not read.
    EXPECT_EQ(t.earliest_row_date->format_date(), "2024-03-02");
    EXPECT_EQ(t.latest_row_date->format_date(), "2024-04-09");
}

// In the third case, the two N1 rows of OD1 share a key even though their SKUs differ. The row
// without a NEFT id and the short row share another key, which gives 2. The last case shows that
// "OD1"+"N1" and "OD1N"+"1" stay distinct even though their joined text is the same.
TEST(FlipkartSettlement, RowsKeyedByItemIdOrOrderIdWithNeftId) {
    const struct {
        const char* name;
        SheetRows rows;
        std::uint64_t counted;
    } cases[] = {
        {"a repeated row counts once",
         {{"order id", "order item id", "neft id", "seller sku", "sale amount (rs.)"},
          {"OD1", "I1", "N1", "A", "10"},
          {"OD1", "I1", "N1", "A", "99"}},
         1},
        {"one item paid under two NEFT ids counts twice",
         {{"order id", "order item id", "neft id", "seller sku"},
          {"OD1", "I1", "N1", "A"},
          {"OD1", "I1", "N2", "A"}},
         2},
        {"without an item id the order id keys the row",
         {{"order id", "order item id", "neft id", "seller sku"},
          {"OD1", "", "N1", "A"},
          {"OD1", "", "N1", "B"},
          {"OD1", "", "", "A"},
          {"OD1"}},
         2},
        {"without a NEFT id column",
         {{"order id", "seller sku", "order item id"}, {"OD1", "A", "I1"}, {"OD1", "A", "I2"}},
         2},
        {"no id at all is skipped",
         {{"order id", "seller sku", "neft id"}, {"", "A", "N1"}, {}, {"", "", "Total"}},
         0},
        {"the id and the NEFT id do not run together",
         {{"order id", "seller sku", "neft id"}, {"OD1", "A", "N1"}, {"OD1N", "A", "1"}},
         2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(totals_of(c.rows).counted_rows, c.counted) << c.name;
    }
}

// The duplicate in the second workbook is dropped with its 99, so sales are 10 + 5 = 15 even
// though the columns are reordered.
TEST(FlipkartSettlement, FirstOccurrenceAcrossWorkbooksWins) {
    const SheetRows first{
        {"order id", "order item id", "neft id", "seller sku", "sale amount (rs.)"},
        {"OD1", "I1", "N1", "A", "10"}};
    const SheetRows second{
        {"seller sku", "neft id", "order item id", "order id", "sale amount (rs.)"},
        {"A", "N1", "I1", "OD1", "99"},
        {"B", "N1", "I2", "OD2", "5"}};
    SettlementTotals totals = new_settlement_totals();
    SeenPairs seen;
    ASSERT_TRUE(parse_flipkart_settlement(first, totals, seen).ok());
    ASSERT_TRUE(parse_flipkart_settlement(second, totals, seen).ok());
    EXPECT_EQ(totals.counted_rows, 2u);
    EXPECT_DOUBLE_EQ(totals.sale_amount_total, 15);
    EXPECT_DOUBLE_EQ(totals.sku_settlements.at("A").sales, 10);
}

TEST(FlipkartSettlement, ASheetWithoutItsHeaderAddsNothing) {
    SettlementTotals totals = new_settlement_totals();
    SeenPairs seen;
    const SheetRows good{{"order id", "seller sku"}, {"OD1", "A"}};
    ASSERT_TRUE(parse_flipkart_settlement(good, totals, seen).ok());
    // An empty sheet and a sheet naming "sku" instead of "seller sku" both fail. OD2 is neither
    // counted nor added to the seen set.
    for (const SheetRows& bad : {SheetRows{}, SheetRows{{"order id", "sku"}, {"OD2", "B"}}}) {
        Status added = parse_flipkart_settlement(bad, totals, seen);
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error(), kNoHeader);
    }
    EXPECT_EQ(totals.counted_rows, 1u);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(FlipkartSettlement, NonFiniteAmountsReachTheSums) {
    const SettlementTotals t =
        totals_of(SheetRows{{"order id", "seller sku", "refund (rs.)", "commission (rs.)"},
                            {"OD1", "A", "nan", "inf"}});
    // NaN and infinity are summed as read, not dropped.
    EXPECT_TRUE(std::isnan(t.refund_total));
    // A NaN refund is not 0: the row is returned.
    EXPECT_TRUE(t.returned_order_ids.contains("OD1"));
    EXPECT_TRUE(t.fee_amounts[0].present);
    EXPECT_TRUE(std::isinf(t.fee_amounts[0].amount));
}

TEST(FlipkartSettlement, ReturnedUnitsStopAtTheLargestValue) {
    const SettlementTotals t =
        totals_of(SheetRows{{"order id", "order item id", "seller sku", "refund (rs.)", "quantity"},
                            {"OD1", "I1", "A", "-1", "inf"},
                            {"OD1", "I2", "A", "-1", "5"}});
    // An infinite quantity clamps returned units at INT64_MAX, and adding the 5 from the second
    // row stays at that value without overflowing.
    EXPECT_EQ(t.sku_settlements.at("A").returned_units, INT64_MAX);
}

}  // namespace
}  // namespace tallyfin
