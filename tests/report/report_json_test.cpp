/*
 * These tests check the JSON output of the analysis report. A full golden report and an empty
 * report must match fixture files byte for byte, and the Flipkart coverage keys must appear in
 * order. The output must parse back to the same values, and the writer's number, literal and
 * string formatting is checked directly. Random doubles must round-trip bit for bit, invalid UTF-8
 * must become replacement characters, and a large report must be written whole.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/analysis_report.hpp"
#include "report/json_writer.hpp"
#include "report/report_json.hpp"

namespace tallyfin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads a fixture from the report directory under TALLYFIN_FIXTURES and drops one trailing
// newline, so a file saved with a final newline still equals writer output that has none. A
// missing file is flagged by the expectation, and the comparison then fails against empty text.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TALLYFIN_FIXTURES) + "/report/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Returns bytes 0x00 through 0x1F, each of which a JSON string must escape.
std::string all_control_characters() {
    std::string text;
    for (int c = 0; c < 0x20; ++c) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

// A report with every record kind, empty and filled lists, non-finite and
// negative-zero amounts, absent optionals and texts that need escaping.
AnalysisReport golden_report() {
    AnalysisReport r;
    r.marketplace = "amazon";
    r.orders_processed = 3;
    // 2.0 / 3.0 * 100.0 has a long expansion, which tests that the printed double keeps full
    // precision.
    r.order_counts = OrderCounts{3, 1, 0, 1, 1, 0, 0, 0, 1, 2.0 / 3.0 * 100.0};
    r.total_units_sold = -2;
    // The largest uint64 must print exactly, which a trip through double could not do.
    r.transaction_rows_processed = std::numeric_limits<std::uint64_t>::max();
    r.orders_date_range = DateSpan{"2024-03-01", "2024-03-31"};
    r.orders_month = std::nullopt;
    r.date_range = DateSpan{};
    r.coverage = Coverage{std::nullopt, 20, false, "2024-04-20"};
    // NaN is written as null, and negative zero is written as "-0".
    r.revenue = Revenue{1234.5, -0.0, -12.25, kNaN};
    r.fees = make_fee_breakdown(
        {fee_line("selling_fees", "Selling fees (referral + closing)", 100.0),
         fee_line_of_which("weight_handling_fees", "Weight handling fees", kInf)});
    // Per the number cases below, these print as "0.1", "1e+21", "1e-07" and null.
    r.taxes = Taxes{0.1, 1e21, 1e-7, -kInf};
    r.refunds = Refunds{0, 0.0};
    r.ad_spend = 5.0;
    r.net_settlement_total = -9876.54321;
    // The sum is not the double nearest 0.3, so the fixture pins exactly how such a value prints.
    r.transfers_to_bank = 0.1 + 0.2;
    // The sku holds a quote, backslash, slash, tab and 0x01. The literal is split after "\x01" so
    // that the following "f" is not read as part of the hex escape.
    r.leakage.unsettled_orders.push_back(UnsettledOrder{"402-1",
                                                        "a\"b\\c/d\te\x01"
                                                        "f",
                                                        "", "Shipped", 499.0, true});
    r.leakage.unsettled_value = 499.0;
    r.leakage.fee_outliers.push_back(FeeOutlier{"403-9", "SKU-1", 61.5, 20.0, 41.5});
    r.leakage.fee_outlier_excess = 41.5;
    r.leakage.reimbursements_received = 12.5;
    r.leakage.total_recoverable = 499.0;
    SkuBreakdownRow sku;
    sku.sku = "SKU-\u20b9";
    sku.product_name =
        all_control_characters() + "\x7f \u20b9 \u00fcn\u00efc\u00f8d\u00e9 \U0001f600";
    sku.asin = "";
    sku.units_sold = 7;
    // The smallest subnormal prints as "5e-324" per the number cases below.
    sku.gross_item_sales = std::numeric_limits<double>::denorm_min();
    sku.net_product_sales = std::numeric_limits<double>::max();
    sku.attributed_fees = -1e100;
    sku.units_refunded = -1;
    sku.refund_amount = 0.0;
    // The int64 extremes must be written exactly, with no trip through double.
    sku.orders_total = std::numeric_limits<std::int64_t>::max();
    sku.orders_delivered = std::numeric_limits<std::int64_t>::min();
    sku.orders_returned = 2;
    sku.orders_rto = 3;
    sku.orders_cancelled = 4;
    sku.units_kept = 5;
    sku.units_returned = 6;
    sku.return_rate = 55.5;
    r.sku_breakdown.push_back(sku);
    r.state_breakdown.push_back(StateBreakdownRow{"TAMIL NADU", 4, 2, 1, 0, 1, 25.0});
    r.state_breakdown.push_back(StateBreakdownRow{"Unknown", 0, 0, 0, 0, 0, 0.0});
    MultiSkuOrder order{"405-7", "Delivered", kNaN, {}};
    order.lines.push_back(MultiSkuLine{"A", "Mug \"large\"", "B0X", 2});
    order.lines.push_back(MultiSkuLine{"B", "", "", 1});
    r.multi_sku_orders.push_back(order);
    r.multi_sku_orders.push_back(MultiSkuOrder{"405-8", "", -0.0, {}});
    return r;
}

TEST(ReportJson, GoldenReportMatchesByteForByte) {
    Result<std::string> json = report_to_json(golden_report());
    ASSERT_TRUE(json.ok()) << json.error();
    EXPECT_EQ(json.value(), read_fixture("full_report.json"));
}

TEST(ReportJson, EmptyReportWritesEveryKeyAndEmptyLists) {
    Result<std::string> json = report_to_json(AnalysisReport{});
    ASSERT_TRUE(json.ok()) << json.error();
    EXPECT_EQ(json.value(), read_fixture("empty_report.json"));
}

TEST(ReportJson, FlipkartCoverageKeysInOrder) {
    JsonWriter w;
    // Absent optionals become null, and the keys come out in the order trailingDays,
    // recommendedTrailingDays, sufficient, suggestedPaymentsEnd.
    coverage_to_json(w, Coverage{std::nullopt, 0, true, std::nullopt});
    EXPECT_EQ(w.text(), R"({"trailingDays":null,"recommendedTrailingDays":0,"sufficient":true,)"
                        R"("suggestedPaymentsEnd":null})");
}

TEST(ReportJson, ParsesBackWithTheSameValues) {
    AnalysisReport r = golden_report();
    Result<std::string> json = report_to_json(golden_report());
    ASSERT_TRUE(json.ok());
    // Parsing the output and comparing the escaped texts with the originals shows that every
    // escape decodes back to the same bytes.
    nlohmann::json parsed = nlohmann::json::parse(json.value());
    EXPECT_EQ(parsed["skuBreakdown"][0]["productName"].get<std::string>(),
              r.sku_breakdown[0].product_name);
    EXPECT_EQ(parsed["leakage"]["unsettledOrders"][0]["sku"].get<std::string>(),
              r.leakage.unsettled_orders[0].sku);
    // The fourth Revenue field is NaN in the golden report and reads back as null.
    EXPECT_TRUE(parsed["revenue"]["grossRevenue"].is_null());
    // -0 stays negative zero when read back as a double.
    EXPECT_NE(json.value().find(R"("shippingCredits":-0,)"), std::string::npos);
    EXPECT_EQ(parsed["orderCounts"]["returnRate"].get<double>(), 2.0 / 3.0 * 100.0);
}

TEST(JsonWriter, NumbersAndLiterals) {
    struct Case {
        double value;
        const char* text;
    };
    // The expected texts are the shorter of plain and exponent form, with plain kept on a tie. For
    // example, 100000 (6 characters) loses to "1e+05" (5), while 1200000 (7) ties with "1.2e+06"
    // (7) and stays plain. Every NaN and infinity, whatever its sign, becomes null.
    const Case cases[] = {
        {5.0, "5"},
        {-0.0, "-0"},
        {0.0, "0"},
        {0.1, "0.1"},
        {-12.25, "-12.25"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {100000.0, "1e+05"},
        {1200000.0, "1200000"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {kNaN, "null"},
        {-kNaN, "null"},
        {kInf, "null"},
        {-kInf, "null"},
    };
    for (const Case& c : cases) {
        JsonWriter w;
        w.double_value(c.value);
        EXPECT_EQ(w.text(), c.text) << c.value;
    }
    // Mixes integer extremes, both booleans, null and empty containers in one array, checking the
    // exact digits and the commas between elements.
    JsonWriter w;
    w.begin_array();
    w.int_value(std::numeric_limits<std::int64_t>::min());
    w.uint_value(std::numeric_limits<std::uint64_t>::max());
    w.bool_value(true);
    w.bool_value(false);
    w.null_value();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    EXPECT_EQ(w.text(), "[-9223372036854775808,18446744073709551615,true,false,null,{},[]]");
}

TEST(JsonWriter, FiniteDoublesReadBackExactly) {
    // Draws 20000 random bit patterns with a fixed seed and skips the non-finite ones. Comparing
    // the bits with memcmp also catches a lost sign on zero, and every output must be valid JSON.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = rng();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        JsonWriter w;
        w.double_value(value);
        double back = std::strtod(std::string(w.text()).c_str(), nullptr);
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << w.text();
        ASSERT_TRUE(nlohmann::json::accept(w.text())) << w.text();
    }
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain ascii / slash", R"("plain ascii / slash")"},
        {"q\"b\\t\tu\x01", R"("q\"b\\t\tu\u0001")"},
        {std::string("\0x", 2), R"("\u0000x")"},
        {"\b\f\n\r\x0b\x1f\x7f", "\"\\b\\f\\n\\r\\u000b\\u001f\x7f\""},
        {"\u20b9 100 \u00e9\U0001f600", "\"\u20b9 100 \u00e9\U0001f600\""},
        // Bytes that are not UTF-8 become U+FFFD one by one.
        {"a\xff"
         "b",
         "\"a\xef\xbf\xbd"
         "b\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"end\xe2\x82", "\"end\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const Case& c : cases) {
        // json_string and JsonWriter::string_value must give identical text for every case.
        EXPECT_EQ(json_string(c.in), c.out);
        JsonWriter w;
        w.string_value(c.in);
        EXPECT_EQ(w.text(), c.out);
        EXPECT_TRUE(nlohmann::json::accept(c.out));
    }
}

TEST(ReportJson, LargeReportIsWrittenWhole) {
    // 100000 SKU rows check that a large report is written in full: the last row is present and
    // the output closes with the remaining empty lists.
    AnalysisReport r;
    for (int i = 0; i < 100000; ++i) {
        SkuBreakdownRow row;
        row.sku = "SKU-" + std::to_string(i);
        row.units_sold = i;
        r.sku_breakdown.push_back(std::move(row));
    }
    Result<std::string> json = report_to_json(std::move(r));
    ASSERT_TRUE(json.ok());
    EXPECT_TRUE(nlohmann::json::accept(json.value()));
    const std::string last = R"({"sku":"SKU-99999","productName":"","asin":"","unitsSold":99999,)";
    EXPECT_NE(json.value().find(last), std::string::npos);
    EXPECT_TRUE(
        json.value().ends_with(R"("returnRate":0}],"stateBreakdown":[],"multiSkuOrders":[]})"));
}

}  // namespace
}  // namespace tallyfin
