#include "amazon/amazon_reports.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "fixture_path.hpp"

namespace tallyfin {
namespace {

using testing::amazon_fixture;

Result<AnalysisReport> analyse(const char* orders, const char* transactions) {
    return parse_amazon_reports(amazon_fixture(orders), amazon_fixture(transactions));
}

TEST(AmazonReportErrors, PrefixesNameTheFailingReport) {
    struct Case {
        const char* orders;
        const char* transactions;
        std::string error;
    };
    const std::string missing_orders_columns =
        "Failed to parse orders report: This does not look like an Amazon orders report "
        "\xE2\x80\x94 it is missing the sku column. Check you picked the right file.";
    const Case cases[] = {
        {"orders_without_sku.txt", "leakage_transactions.csv", missing_orders_columns},
        // Both faulty: only the orders failure is told.
        {"orders_without_sku.txt", "transactions_no_header.csv", missing_orders_columns},
        {"leakage_orders.txt", "transactions_no_header.csv",
         "Failed to parse transactions report: Could not find the header row (expected a column "
         "starting with \"date/time\")"},
        {"leakage_orders.txt", "transactions_missing_columns.csv",
         "Failed to parse transactions report: This does not look like an Amazon transaction "
         "report \xE2\x80\x94 it is missing the selling fees, total columns. Check you picked the "
         "right file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.orders) + " + " + c.transactions);
        auto report = analyse(c.orders, c.transactions);
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error(), c.error);
    }
    auto bad_record = analyse("orders_invalid_utf8.txt", "leakage_transactions.csv");
    ASSERT_FALSE(bad_record.ok());
    EXPECT_TRUE(bad_record.error().starts_with("Failed to parse orders report: "));
    auto bad_file = analyse("leakage_orders.txt", "transactions_invalid_record.csv");
    ASSERT_FALSE(bad_file.ok());
    EXPECT_TRUE(bad_file.error().starts_with("Failed to parse transactions report: "));
}

// leakage_orders.txt with leakage_transactions.csv: transaction dates from
// 1 March 00:00 to 31 March 18:00, so the window ends on 10 March 18:00.
class AmazonLeakage : public ::testing::Test {
  protected:
    void SetUp() override {
        auto parsed = analyse("leakage_orders.txt", "leakage_transactions.csv");
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        report = std::move(parsed).value();
    }
    AnalysisReport report;
};

TEST_F(AmazonLeakage, UnsettledOrdersInsideTheWindow) {
    const auto& orders = report.leakage.unsettled_orders;
    std::vector<std::string> ids;
    for (const auto& o : orders) {
        ids.push_back(o.order_id);
    }
    // In: 404-IN (10 March 18:00, the upper bound), 404-X (named only by a
    // Transfer row), 404-EST and 404-ZERO (estimated prices). Out: 404-OUT
    // (18:01), 404-EARLY (before the first transaction), 404-T (settled),
    // 404-C (cancelled), 404-NOD (no purchase date). Largest price first.
    ASSERT_EQ(ids, (std::vector<std::string>{"404-X", "404-IN", "404-EST", "404-ZERO"}));
    EXPECT_EQ(orders[1].purchase_date, "2024-03-10");
    EXPECT_EQ(orders[1].sku, "W");
    EXPECT_EQ(orders[1].status, "Shipped");
    EXPECT_DOUBLE_EQ(orders[1].item_price, 300.0);
    EXPECT_FALSE(orders[1].price_is_estimated);
    // EST sells 4 units for 1000 after tax: 250 each.
    EXPECT_DOUBLE_EQ(orders[2].item_price, 250.0);
    EXPECT_TRUE(orders[2].price_is_estimated);
    // ZU's units sum to 0: no estimate, still marked.
    EXPECT_EQ(orders[3].item_price, 0.0);
    EXPECT_TRUE(orders[3].price_is_estimated);
    EXPECT_DOUBLE_EQ(report.leakage.unsettled_value, 1050.0);
    EXPECT_EQ(report.leakage.total_recoverable, report.leakage.unsettled_value);
}

TEST_F(AmazonLeakage, FeeOutliersAboveOneFifthOverTheMedian) {
    const auto& outliers = report.leakage.fee_outliers;
    // X: 30, 30, 40, 80 -> typical 40, 80 is 40 over. Y: three charges only.
    // Z: 50, 10, 10, 50, 10, 10 -> typical 10, both 50s are 40 over and keep
    // file order; equal excesses of different SKUs come by sku.
    ASSERT_EQ(outliers.size(), 3u);
    EXPECT_EQ(outliers[0].order_id, "404-X3");
    EXPECT_EQ(outliers[0].sku, "X");
    EXPECT_DOUBLE_EQ(outliers[0].fee_charged, 80.0);
    EXPECT_DOUBLE_EQ(outliers[0].typical_fee, 40.0);
    EXPECT_DOUBLE_EQ(outliers[0].excess, 40.0);
    EXPECT_EQ(outliers[1].order_id, "404-Z0");
    EXPECT_EQ(outliers[2].order_id, "404-Z3");
    EXPECT_DOUBLE_EQ(outliers[2].typical_fee, 10.0);
    EXPECT_DOUBLE_EQ(report.leakage.fee_outlier_excess, 120.0);
}

TEST_F(AmazonLeakage, FeeLinesDatesAndCoverage) {
    const auto& lines = report.fees.lines;
    ASSERT_EQ(lines.size(), 6u);
    const char* keys[] = {"selling_fees",           "fba_fees",
                          "other_transaction_fees", "other_adjustments",
                          "weight_handling_fees",   "cancellation_charges"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i].key, keys[i]);
        EXPECT_EQ(lines[i].of_which, i >= 4);
    }
    EXPECT_EQ(lines[0].label, "Selling fees (referral + closing)");
    EXPECT_EQ(lines[4].label, "of which weight handling");
    EXPECT_EQ(lines[5].label, "of which cancellations");
    // 30 selling; 30+30+40+80 + 30+30+80 + 6 x ... weight-handling and the
    // advertising row stays out.
    const double weight_handling = 30 + 30 + 40 + 80 + 30 + 30 + 80 + 50 + 10 + 10 + 50 + 10 + 10;
    EXPECT_DOUBLE_EQ(lines[0].amount, 30.0);
    EXPECT_DOUBLE_EQ(lines[2].amount, weight_handling);
    EXPECT_DOUBLE_EQ(lines[4].amount, weight_handling);
    EXPECT_DOUBLE_EQ(report.fees.total, 30.0 + weight_handling);
    EXPECT_DOUBLE_EQ(report.taxes.gst_on_fees, (30.0 + weight_handling) * 0.18);
    EXPECT_DOUBLE_EQ(report.ad_spend, 100.0);
    EXPECT_EQ(report.date_range.start, "2024-03-01");
    EXPECT_EQ(report.date_range.end, "2024-03-31");
    EXPECT_EQ(report.orders_date_range.start, "2024-02-29");
    EXPECT_EQ(report.orders_date_range.end, "2024-03-10");
    EXPECT_EQ(report.orders_month, "2024-03");  // 8 of the 9 dated rows
    // Latest order 10 March 18:01, latest payment 31 March: 21 days.
    EXPECT_EQ(report.coverage.trailing_days, 21);
    EXPECT_TRUE(report.coverage.sufficient);
    EXPECT_EQ(report.coverage.suggested_payments_end, "2024-03-30");
}

TEST(AmazonLeakageEdges, TenDaysOfTransactionsLeaveNothingUnsettled) {
    auto report = analyse("leakage_orders.txt", "leakage_transactions_ten_days.csv");
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_TRUE(report->leakage.unsettled_orders.empty());
    EXPECT_EQ(report->leakage.unsettled_value, 0.0);
    EXPECT_TRUE(std::signbit(report->leakage.unsettled_value));
    EXPECT_TRUE(std::signbit(report->leakage.total_recoverable));
    EXPECT_TRUE(report->leakage.fee_outliers.empty());
    EXPECT_TRUE(std::signbit(report->leakage.fee_outlier_excess));
}

TEST(AmazonLeakageEdges, TransfersOnlyGiveSixZeroFeeLinesAndNoDates) {
    auto report = analyse("leakage_orders.txt", "transactions_transfers_only.csv");
    ASSERT_TRUE(report.ok()) << report.error();
    ASSERT_EQ(report->fees.lines.size(), 6u);
    for (const FeeLine& line : report->fees.lines) {
        EXPECT_EQ(line.amount, 0.0) << line.key;
    }
    EXPECT_EQ(report->fees.total, 0.0);
    EXPECT_EQ(report->taxes.gst_on_fees, 0.0);
    EXPECT_EQ(report->transaction_rows_processed, 0u);
    EXPECT_DOUBLE_EQ(report->transfers_to_bank, 3000.0);
    EXPECT_FALSE(report->date_range.start.has_value());
    EXPECT_FALSE(report->date_range.end.has_value());
    // Orders are dated but payments are not: no trailing days, sufficient.
    EXPECT_FALSE(report->coverage.trailing_days.has_value());
    EXPECT_TRUE(report->coverage.sufficient);
    EXPECT_EQ(report->coverage.recommended_trailing_days, 20);
    // Without a transaction date there is no window, so nothing is unsettled.
    EXPECT_TRUE(report->leakage.unsettled_orders.empty());
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A realistic pair made by bench/amazon/generate.py (300 order lines, 1100
// transaction rows, seed 11) checked whole against its golden JSON answer.
// The golden file's key figures were checked against an independent
// computation over the two files (tests/fixtures/amazon/realistic/check.py,
// plain Python reading the reports with the csv module): ordersProcessed,
// orderCounts, transactionRowsProcessed, ordersDateRange, dateRange,
// revenue, the six fee lines and the fee total, taxes, refunds, adSpend,
// netSettlementTotal, transfersToBank, reimbursements, pending release, the
// number of SKU, state and multi-SKU rows, every SKU row's figures and order
// counters, every state row's counters and shown spelling, every multi-SKU
// order's status, settlement and merged lines, the unsettled order ids and
// the fee outliers.
TEST(AmazonRealisticPair, WholeAnswerMatchesTheGoldenFile) {
    auto report = parse_amazon_reports(amazon_fixture("realistic/orders.txt"),
                                       amazon_fixture("realistic/transactions.csv"));
    ASSERT_TRUE(report.ok()) << report.error();
    auto json = report_to_json(std::move(report).value());
    ASSERT_TRUE(json.ok()) << json.error();
    const std::string golden = read_all(amazon_fixture("realistic/report.json"));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(*json, golden);
}

}  // namespace
}  // namespace tallyfin
