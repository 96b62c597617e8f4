/*
 * Tests the Flipkart report readers against fixture workbooks and CSV files. It covers row
 * counting per workbook, the combined parse of an orders workbook, one or more settlement
 * workbooks and an optional ads report into an AnalysisReport, the ads spend parser and the
 * fee-line builder. Failure tests are tables where each case expects either an exact message or,
 * when the expected text ends in ": ", a message that starts with that prefix and carries more
 * text after it. Several tests compare the output of report_to_json, so equal reports must
 * serialize to identical strings.
 */
#include "flipkart/flipkart_reports.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_path.hpp"

namespace tallyfin {
namespace {

using testing::flipkart_fixture;
using testing::workbook_fixture;

// Reads in binary mode so the golden JSON is compared byte for byte with no newline translation; a
// file that fails to open yields an empty string, which the golden test rejects before comparing.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fixture paths are built once at namespace scope and shared by every test; per the comment in
// SmallSetInFull, the March and April workbooks share one row.
const std::string kOrders = flipkart_fixture("orders.xlsx");
const std::string kMarch = flipkart_fixture("settlement_march.xlsx");
const std::string kApril = flipkart_fixture("settlement_april.xlsx");

// Full messages of the header-less readers: compared whole by the count functions, and placed
// after a "Failed to parse" prefix by parse_flipkart_reports.
const char* const kOrdersNoHeader =
    "Could not find the header row in the Flipkart orders report \u2014 expected a row naming "
    "order_id, order_item_status, sku. Check you picked the right file.";
const char* const kSettlementNoHeader =
    "Could not find the header row in the Flipkart settlement report \u2014 expected a row naming "
    "order id, seller sku. Check you picked the right file.";

// Compares only the first start.size() characters; a text shorter than the prefix compares
// unequal, so the result is false.
bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

TEST(FlipkartCounts, RowsOfEachWorkbook) {
    // The line without an order id is not counted; the cancelled one is.
    auto orders = count_flipkart_orders_rows(kOrders);
    ASSERT_TRUE(orders.ok()) << orders.error();
    EXPECT_EQ(*orders, 4u);
    // A row repeated within one workbook counts once; the total row not at all.
    auto march = count_flipkart_settlement_rows(kMarch);
    ASSERT_TRUE(march.ok()) << march.error();
    EXPECT_EQ(*march, 2u);
    // Rows that another workbook also holds are counted.
    auto april = count_flipkart_settlement_rows(kApril);
    ASSERT_TRUE(april.ok()) << april.error();
    EXPECT_EQ(*april, 2u);
}

// The count functions return the reader's message with no "Failed to parse" wrapper; the
// settlement counter also reports a missing "Orders" sheet.
TEST(FlipkartCounts, FailuresAnsweredBare) {
    const struct {
        std::string path;
        bool orders;
        std::string text;  // whole text, or its start when it ends in ": "
    } cases[] = {
        {flipkart_fixture("orders_missing_columns.xlsx"), true, kOrdersNoHeader},
        {flipkart_fixture("settlement_no_header.xlsx"), false, kSettlementNoHeader},
        {flipkart_fixture("no_orders_sheet.xlsx"), true,
         "The workbook has no sheet named \"Orders\". It contains: Sheet1, Payments."},
        {flipkart_fixture("no_orders_sheet.xlsx"), false,
         "The workbook has no sheet named \"Orders\". It contains: Sheet1, Payments."},
        {flipkart_fixture("not_a_workbook.xlsx"), true,
         "Could not open " + flipkart_fixture("not_a_workbook.xlsx") + " as a spreadsheet: "},
        {flipkart_fixture("damaged.xlsx"), false,
         "Could not open " + flipkart_fixture("damaged.xlsx") + " as a spreadsheet: "},
        {flipkart_fixture("encrypted.xlsx"), true,
         "Could not open " + flipkart_fixture("encrypted.xlsx") + " as a spreadsheet: "},
        {"/nonexistent/settlement.xlsx", false,
         "Could not open /nonexistent/settlement.xlsx as a spreadsheet: "},
    };
    for (const auto& c : cases) {
        auto count =
            c.orders ? count_flipkart_orders_rows(c.path) : count_flipkart_settlement_rows(c.path);
        ASSERT_FALSE(count.ok()) << c.path;
        // For prefix cases, the size check makes sure some reason follows the prefix, so a message
        // that is only the prefix fails.
        if (c.text.ends_with(": ")) {
            EXPECT_TRUE(starts_with(count.error(), c.text)) << count.error();
            EXPECT_GT(count.error().size(), c.text.size()) << count.error();
        } else {
            EXPECT_EQ(count.error(), c.text);
        }
    }
}

// Worked figures: gross revenue 780 is product sales 800 plus rebates of -20, and the fee total
// 190 is commission 70 plus shipping 120. The counter found 4 order lines, but only 3 distinct
// orders are processed.
TEST(FlipkartReports, SmallSetInFull) {
    auto report = parse_flipkart_reports(kOrders, {kMarch, kApril}, flipkart_fixture("ads.csv"));
    ASSERT_TRUE(report.ok()) << report.error();
    const AnalysisReport& r = *report;
    EXPECT_EQ(r.marketplace, "flipkart");
    EXPECT_EQ(r.orders_processed, 3u);  // OD1, OD2, OD3
    EXPECT_EQ(r.order_counts.total, 3u);
    EXPECT_EQ(r.order_counts.delivered, 1u);
    EXPECT_EQ(r.order_counts.returned, 1u);
    EXPECT_EQ(r.order_counts.in_transit, 1u);
    // ROW_2 stands in both workbooks and ROW_1 twice in the first.
    EXPECT_EQ(r.transaction_rows_processed, 3u);
    EXPECT_EQ(r.orders_date_range.start, "2024-03-05");
    EXPECT_EQ(r.orders_date_range.end, "2024-04-01");
    EXPECT_FALSE(r.orders_month);  // 3 of 4 dated lines in March: below 80 %
    EXPECT_EQ(r.date_range.start, "2024-03-12");
    EXPECT_EQ(r.date_range.end, "2024-04-09");
    EXPECT_EQ(r.revenue.product_sales, 800);
    EXPECT_EQ(r.revenue.promotional_rebates, -20);
    EXPECT_EQ(r.revenue.gross_revenue, 780);
    EXPECT_EQ(r.refunds.refund_count, 1u);
    EXPECT_EQ(r.refunds.refund_gross_amount, 499);
    EXPECT_EQ(r.ad_spend, 200);
    EXPECT_EQ(r.net_settlement_total, 590);
    EXPECT_EQ(r.transfers_to_bank, 590);
    // Commission 70 and shipping 120 of a marketplace fee total of 190.
    ASSERT_EQ(r.fees.lines.size(), 2u);
    EXPECT_EQ(r.fees.lines[0].key, "commission");
    EXPECT_EQ(r.fees.lines[0].amount, 70);
    EXPECT_EQ(r.fees.lines[1].key, "shipping_fee");
    EXPECT_EQ(r.fees.lines[1].label, "Forward shipping");
    EXPECT_EQ(r.fees.total, 190);
    EXPECT_TRUE(r.leakage.unsettled_orders.empty());
    ASSERT_EQ(r.multi_sku_orders.size(), 1u);
    EXPECT_EQ(r.multi_sku_orders[0].settlement, 400);
    ASSERT_EQ(r.sku_breakdown.size(), 3u);
    EXPECT_EQ(r.sku_breakdown[0].sku, "SKU-A");
    EXPECT_EQ(r.sku_breakdown[0].units_sold, 3);
    // Units are summed over order lines that are not cancelled: SKU-A 3 plus SKU-C 3 gives 6.
    EXPECT_EQ(r.total_units_sold, 6);  // A 3, C 3; B's only line is cancelled
    EXPECT_TRUE(r.coverage.sufficient);
    EXPECT_TRUE(r.state_breakdown.empty());
}

// Listing the same workbook twice must give identical JSON, since every row of the second copy was
// already seen in the first.
TEST(FlipkartReports, TheSameSettlementTwiceIsTakenOnce) {
    auto once = parse_flipkart_reports(kOrders, {kMarch}, std::nullopt);
    auto twice = parse_flipkart_reports(kOrders, {kMarch, kMarch}, std::nullopt);
    ASSERT_TRUE(once.ok()) << once.error();
    ASSERT_TRUE(twice.ok()) << twice.error();
    EXPECT_EQ(*report_to_json(std::move(once).value()), *report_to_json(std::move(twice).value()));
}

// The first case shows that an empty settlement list is refused before the nonexistent orders file
// is opened. Later cases show that settlement failures win over a missing ads file. A missing
// Orders sheet comes back bare, while header failures are wrapped with "Failed to parse the orders
// report: " or "Failed to parse <path>: ".
TEST(FlipkartReports, FailuresInStepOrder) {
    const std::string missing_ads = flipkart_fixture("no_such_ads.csv");
    const std::string bad_settlement = flipkart_fixture("settlement_no_header.xlsx");
    const struct {
        const char* name;
        std::string orders;
        std::vector<std::string> settlements;
        std::optional<std::string> ads;
        std::string text;  // whole text, or its start when it ends in ": "
    } cases[] = {
        {"no settlement report, before any file",
         "/nonexistent/orders.xlsx",
         {},
         std::nullopt,
         "At least one settlement report is needed."},
        {"orders workbook without an Orders sheet",
         flipkart_fixture("no_orders_sheet.xlsx"),
         {kMarch},
         std::nullopt,
         "The workbook has no sheet named \"Orders\". It contains: Sheet1, Payments."},
        {"orders sheet without its header",
         flipkart_fixture("orders_missing_columns.xlsx"),
         {kMarch},
         std::nullopt,
         std::string("Failed to parse the orders report: ") + kOrdersNoHeader},
        {"orders file not a workbook",
         flipkart_fixture("not_a_workbook.xlsx"),
         {kMarch},
         std::nullopt,
         "Could not open " + flipkart_fixture("not_a_workbook.xlsx") + " as a spreadsheet: "},
        {"settlement path that does not exist",
         kOrders,
         {kMarch, "/nonexistent/s.xlsx"},
         std::nullopt,
         "Could not open /nonexistent/s.xlsx as a spreadsheet: "},
        {"second of three settlements without its header",
         kOrders,
         {kMarch, bad_settlement, kApril},
         missing_ads,
         "Failed to parse " + bad_settlement + ": " + kSettlementNoHeader},
        {"settlement workbook damaged",
         kOrders,
         {flipkart_fixture("damaged.xlsx")},
         std::nullopt,
         "Could not open " + flipkart_fixture("damaged.xlsx") + " as a spreadsheet: "},
        {"settlement workbook encrypted",
         kOrders,
         {flipkart_fixture("encrypted.xlsx")},
         std::nullopt,
         "Could not open " + flipkart_fixture("encrypted.xlsx") + " as a spreadsheet: "},
        {"ads report missing", kOrders, {kMarch}, missing_ads, "Could not read the ads report: "},
        {"ads report not UTF-8",
         kOrders,
         {kMarch},
         flipkart_fixture("ads_latin1.csv"),
         "Could not read the ads report: "},
        {"ads report without a spend column",
         kOrders,
         {kMarch},
         flipkart_fixture("ads_no_spend.csv"),
         "Failed to parse the ads report: This does not look like a Flipkart ads report \u2014 it "
         "has no \"Ad spends\" column."},
        {"ads report that is a workbook",
         kOrders,
         {kMarch},
         kOrders,
         "Could not read the ads report: "},
        // Workbooks that claim far more than they hold fail without loading
        // it: their sheet is too large to read.
        {"orders workbook of 256 MiB of XML",
         workbook_fixture("bomb.xlsx"),
         {kMarch},
         std::nullopt,
         "Could not open " + workbook_fixture("bomb.xlsx") + " as a spreadsheet: "},
        {"settlement workbook of 1.8 GB of text",
         kOrders,
         {workbook_fixture("shared_bomb.xlsx")},
         std::nullopt,
         "Could not open " + workbook_fixture("shared_bomb.xlsx") + " as a spreadsheet: "},
    };
    // The cases are independent calls; each is labelled by its name so a failure shows which one.
    for (const auto& c : cases) {
        auto report = parse_flipkart_reports(c.orders, c.settlements, c.ads);
        ASSERT_FALSE(report.ok()) << c.name;
        if (c.text.ends_with(": ")) {
            EXPECT_TRUE(starts_with(report.error(), c.text)) << c.name << ": " << report.error();
        } else {
            EXPECT_EQ(report.error(), c.text) << c.name;
        }
    }
}

// The workbooks read together give the answer of reading them one after
// another: the same JSON, or the same first failure in list order.
TEST(FlipkartReports, ReadTogetherAsOneThreadReadsThem) {
    const std::string bad_settlement = flipkart_fixture("settlement_no_header.xlsx");
    const struct {
        std::string orders;
        std::vector<std::string> settlements;
        std::optional<std::string> ads;
    } cases[] = {
        {kOrders, {kMarch, kApril}, flipkart_fixture("ads.csv")},
        {kOrders, {kApril, kMarch, kApril}, std::nullopt},
        {flipkart_fixture("realistic/orders.xlsx"),
         {flipkart_fixture("realistic/settlement_1.xlsx"),
          flipkart_fixture("realistic/settlement_2.xlsx")},
         flipkart_fixture("realistic/ads.csv")},
        // Failures of several reports at once: the first in list order.
        {flipkart_fixture("orders_missing_columns.xlsx"), {bad_settlement}, std::nullopt},
        {kOrders, {kMarch, bad_settlement, "/nonexistent/s.xlsx"}, std::nullopt},
        {kOrders, {kMarch, "/nonexistent/s.xlsx", bad_settlement}, std::nullopt},
        {kOrders, {bad_settlement}, flipkart_fixture("ads_no_spend.csv")},
        {kOrders, {kMarch}, flipkart_fixture("ads_no_spend.csv")},
    };
    // Maps success and failure into one string, so a single comparison covers both outcomes, and
    // the "error: " prefix marks failures apart from JSON.
    auto answer = [](Result<AnalysisReport> report) {
        return report ? *report_to_json(std::move(report).value()) : "error: " + report.error();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orders + " + " + std::to_string(c.settlements.size()) + " settlements");
        // The kOneThread run is the reference; the call without that argument must return the same
        // string, whether JSON or the first error in list order.
        const std::string one_thread =
            answer(parse_flipkart_reports(c.orders, c.settlements, c.ads, kOneThread));
        EXPECT_EQ(answer(parse_flipkart_reports(c.orders, c.settlements, c.ads)), one_thread);
    }
}

// Case traces: -120 and 80 give 200, so spend is summed as magnitudes. "Ad Spends" beats an
// earlier "ad spend" column, and a title that begins with "Ad Spends" also qualifies. Quoted
// thousands like "1,250.5" read as 1250.5, and a leading UTF-8 byte order mark and CR LF line ends
// are accepted.
TEST(FlipkartAds, SpendColumnAndAmounts) {
    const struct {
        const char* name;
        const char* text;
        double spend;
    } cases[] = {
        {"Ad Spend in any case and spacing", "Campaign,AD   spend\nA,-120\nB,80\n", 200},
        {"ad spends wins wherever it stands", "ad spend,x,Ad Spends\n1000,0,5\n", 5},
        {"a title beginning with ad spends", "Ad Spends (INR),ad spend\n7,1000\n", 7},
        {"blank, text and short records add 0", "c,ad spend\na,\nb,abc\nc\n", 0},
        {"an amount with thousands separators", "c,ad spend\n\"d\",\"1,250.5\"\n", 1250.5},
        {"a header and no records", "ad spend\n", 0},
        {"quoted fields and CR LF",
         "\xEF\xBB\xBF\"Name, long\",\"Ad Spend\"\r\n\"x,y\",\"12.5\"\r\n", 12.5},
    };
    for (const auto& c : cases) {
        auto spend = parse_flipkart_ads(c.text);
        ASSERT_TRUE(spend.ok()) << c.name << ": " << spend.error();
        EXPECT_EQ(*spend, c.spend) << c.name;
    }
    const std::string refusal =
        "This does not look like a Flipkart ads report \u2014 it has no \"Ad spends\" column.";
    // Empty text, a bare "spend" column and blank lines all lack an ad spend header and get the
    // same refusal.
    for (const char* text : {"", "campaign,spend\n1,2\n", "\n\n"}) {
        auto spend = parse_flipkart_ads(text);
        ASSERT_FALSE(spend.ok()) << text;
        EXPECT_EQ(spend.error(), refusal);
    }
    // A record that is not UTF-8 ends the call with the reader's text.
    auto bad = parse_flipkart_ads("ad spend\n1\n\xff\n");
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(ads_read_error_text("gone"), "Could not read the ads report: gone");
    EXPECT_EQ(ads_parse_error_text("bad"), "Failed to parse the ads report: bad");
}

// Traces: 99.995 against 100 leaves 0.005, which is within a hundredth, so no other-fees line is
// added. 99.98 leaves 0.02, which adds a line of 0.02, and 101 adds a line of -1. A NaN total adds
// none. When the line is added, the fee total equals the marketplace total.
TEST(FlipkartFeeLines, OtherFeesBeyondOneHundredth) {
    const struct {
        double commission;
        double marketplace_total;
        bool other;
        double other_amount;
    } cases[] = {
        {99.995, 100, false, 0},
        {99.98, 100, true, 0.02},
        {101, 100, true, -1},
        {50, NAN, false, 0},
    };
    for (const auto& c : cases) {
        // Only index 0, the commission slot per the settlement tests, is charged; every other
        // amount stays zero and not present.
        FeeAmounts amounts{};
        amounts[0] = {c.commission, true};
        const FeeBreakdown fees = build_flipkart_fee_lines(amounts, c.marketplace_total);
        ASSERT_EQ(fees.lines.size(), c.other ? 2u : 1u) << c.commission;
        if (c.other) {
            EXPECT_EQ(fees.lines[1].key, "other_fees");
            EXPECT_EQ(fees.lines[1].label, "Other marketplace fees");
            EXPECT_FALSE(fees.lines[1].of_which);
            EXPECT_NEAR(fees.lines[1].amount, c.other_amount, 1e-9);
            EXPECT_NEAR(fees.total, c.marketplace_total, 1e-9);
        }
    }
    // Every column in table order; none charged and no total gives nothing.
    FeeAmounts all{};
    for (auto& amount : all) {
        amount = {1, true};
    }
    // With one unit in each column, the total 13 must lie within a hundredth of the column sum;
    // otherwise an other-fees line would make the sizes differ.
    const FeeBreakdown every = build_flipkart_fee_lines(all, 13);
    ASSERT_EQ(every.lines.size(), kFlipkartFeeColumns.size());
    for (std::size_t i = 0; i < every.lines.size(); ++i) {
        EXPECT_EQ(every.lines[i].key, kFlipkartFeeColumns[i].fee_key);
        EXPECT_EQ(every.lines[i].label, kFlipkartFeeColumns[i].label);
    }
    // Nothing charged and a zero total give no lines at all, not even an other-fees line.
    const FeeBreakdown none = build_flipkart_fee_lines(FeeAmounts{}, 0);
    EXPECT_TRUE(none.lines.empty());
    EXPECT_EQ(none.total, 0);
}

// A realistic set made by bench/flipkart/generate.py (300 order lines under
// preamble rows, two settlement workbooks of 220 rows whose periods overlap,
// 40 ads records; seed 7) checked whole against its golden JSON answer. The
// golden file's key figures were checked against an independent computation
// over the four files (tests/fixtures/flipkart/realistic/check.py, plain
// Python reading the workbooks with openpyxl and the ads report with the csv
// module): ordersProcessed, orderCounts, totalUnitsSold,
// transactionRowsProcessed, both date ranges, ordersMonth, revenue, every fee
// line and the fee total, taxes, refunds, adSpend, netSettlementTotal,
// reimbursements, every SKU row, every multi-SKU order and the unsettled
// order ids.
TEST(FlipkartRealisticSet, WholeAnswerMatchesTheGoldenFile) {
    auto report = parse_flipkart_reports(flipkart_fixture("realistic/orders.xlsx"),
                                         {flipkart_fixture("realistic/settlement_1.xlsx"),
                                          flipkart_fixture("realistic/settlement_2.xlsx")},
                                         flipkart_fixture("realistic/ads.csv"));
    ASSERT_TRUE(report.ok()) << report.error();
    auto json = report_to_json(std::move(report).value());
    ASSERT_TRUE(json.ok()) << json.error();
    const std::string golden = read_all(flipkart_fixture("realistic/report.json"));
    ASSERT_FALSE(golden.empty());
    // The comparison is exact, so key order, number formatting and whitespace in report_to_json
    // must all match the golden file.
    EXPECT_EQ(*json, golden);
}

}  // namespace
}  // namespace tallyfin
