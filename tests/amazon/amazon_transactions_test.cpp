#include "amazon/amazon_transactions.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "amazon/amazon_reports.hpp"
#include "fixture_path.hpp"
#include "reading/delimited_reader.hpp"
#include "report/analysis_report.hpp"

namespace tallyfin {
namespace {

using testing::amazon_fixture;

TEST(TextLines, SplitsAtLfAndDropsOneCrBeforeIt) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\r\nb\rc\n\n", {"a\r", "b\rc", ""}},
        {"\n", {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_lines(c.text), c.lines) << c.text;
    }
}

TEST(TransactionsHeaderLine, QuotedDateTimeFirstTitleInAnyCase) {
    EXPECT_TRUE(is_transactions_header_line("\"date/time\",\"type\""));
    EXPECT_TRUE(is_transactions_header_line("  \"DATE/TIME\",\"TYPE\""));
    EXPECT_TRUE(is_transactions_header_line("\t\"Date/Time\","));
    EXPECT_FALSE(is_transactions_header_line("date/time,type"));
    EXPECT_FALSE(is_transactions_header_line("\"date/time\""));
    EXPECT_FALSE(is_transactions_header_line("\"date/time is shown in UTC\""));
    EXPECT_FALSE(is_transactions_header_line(""));
    EXPECT_FALSE(is_transactions_header_line("\xC3\xA9\"date/time\","));
}

TEST(ReadTransactionsText, DropsBomPreambleAndCrBeforeLf) {
    auto text = read_transactions_text(amazon_fixture("transactions_preamble_crlf.csv"));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_TRUE(text->starts_with("\"date/time\",\"settlement id\","));
    EXPECT_EQ(text->find('\r'), std::string::npos);
    EXPECT_FALSE(text->ends_with("\n"));
    // Header, two rows, and the line ends inside two quoted fields.
    EXPECT_EQ(text_lines(*text).size(), 5u);
}

TEST(ReadTransactionsText, RefusesFilesWithoutHeaderOrNotUtf8) {
    auto missing_header = read_transactions_text(amazon_fixture("transactions_no_header.csv"));
    ASSERT_FALSE(missing_header.ok());
    EXPECT_EQ(missing_header.error(),
              "Could not find the header row (expected a column starting with \"date/time\")");
    auto invalid = read_transactions_text(amazon_fixture("transactions_invalid_preamble.csv"));
    ASSERT_FALSE(invalid.ok());
    EXPECT_FALSE(invalid.error().empty());
    auto absent = read_transactions_text(amazon_fixture("no_such_transactions.csv"));
    ASSERT_FALSE(absent.ok());
    EXPECT_FALSE(absent.error().empty());
}

TEST(AmazonTransactionsErrors, CountAndParseGiveTheSameBareTexts) {
    const std::string missing_columns =
        "This does not look like an Amazon transaction report \xE2\x80\x94 it is missing the "
        "selling fees, total columns. Check you picked the right file.";
    struct Case {
        const char* file;
        std::string error;  // empty: any non-empty text
    };
    const Case cases[] = {
        {"transactions_no_header.csv",
         "Could not find the header row (expected a column starting with \"date/time\")"},
        {"transactions_missing_columns.csv", missing_columns},
        {"transactions_invalid_preamble.csv", ""},
        {"no_such_transactions.csv", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto count = count_transactions_rows(amazon_fixture(c.file));
        auto parsed = parse_amazon_transactions(amazon_fixture(c.file));
        ASSERT_FALSE(count.ok());
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(count.error(), parsed.error());
        if (!c.error.empty()) {
            EXPECT_EQ(count.error(), c.error);
        } else {
            EXPECT_FALSE(count.error().empty());
        }
    }
}

// The transaction report is read whole as strict UTF-8, so one bad record
// refuses the whole file, for the count as for the parse (unlike the orders
// report, whose count skips it).
TEST(AmazonTransactionsErrors, InvalidUtf8AnywhereRefusesTheFileWithTheReadError) {
    // A bad byte in a record, in the preamble, and in a record of a report
    // that also lacks columns: the file's fault comes first.
    for (const char* file : {"transactions_invalid_record.csv", "transactions_invalid_preamble.csv",
                             "transactions_invalid_without_fees.csv"}) {
        SCOPED_TRACE(file);
        const std::string path = amazon_fixture(file);
        auto read = read_file(path);
        ASSERT_FALSE(read.ok());
        auto count = count_transactions_rows(path);
        ASSERT_FALSE(count.ok());
        EXPECT_EQ(count.error(), read.error());
        auto parsed = parse_amazon_transactions(path);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), read.error());
        auto text = read_transactions_text(path);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error(), read.error());
    }
}

TEST(AmazonTransactionsParse, PreambleAndCrLfReadAsPlainLines) {
    auto count = count_transactions_rows(amazon_fixture("transactions_preamble_crlf.csv"));
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 2u);
    auto parsed = parse_amazon_transactions(amazon_fixture("transactions_preamble_crlf.csv"));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->rows_processed, 2u);
    EXPECT_DOUBLE_EQ(parsed->product_sales, 1500.0);
    EXPECT_DOUBLE_EQ(parsed->selling_fees, 180.0);
    EXPECT_DOUBLE_EQ(parsed->fba_fees, 50.0);
    EXPECT_DOUBLE_EQ(parsed->net_settlement_total, 1270.0);
    ASSERT_TRUE(parsed->earliest_transaction && parsed->latest_transaction);
    EXPECT_EQ(parsed->earliest_transaction->format_date_time(), "2024-03-01 10:00:00");
    EXPECT_EQ(parsed->latest_transaction->format_date_time(), "2024-03-31 18:00:00");
    // A quoted SKU that holds a CR LF keeps it as an LF, as in the joined text.
    EXPECT_TRUE(parsed->sku_figures.contains("MUG\n-2"));
    EXPECT_TRUE(parsed->sku_figures.contains("MUG-1"));
    EXPECT_EQ(parsed->sku_figures.size(), 2u);
}

// The report is read from its file's bytes, CR LF ends and all, rather than
// from the LF-joined text: the whole analysis must come out the same as for
// that text written to a file of its own. The fixture holds CR LF inside
// quoted order ids, SKUs, a type, a status, an amount and a date-time.
TEST(AmazonTransactionsParse, QuotedCrLfReadsAsInTheJoinedText) {
    const std::string orders = amazon_fixture("orders_quoted_line_ends.txt");
    const std::string original = amazon_fixture("transactions_quoted_line_ends.csv");
    auto joined = read_transactions_text(original);
    ASSERT_TRUE(joined.ok()) << joined.error();
    const std::string rewritten = ::testing::TempDir() + "transactions_joined.csv";
    {
        std::ofstream out(rewritten, std::ios::binary | std::ios::trunc);
        out << *joined;
    }
    auto count = count_transactions_rows(original);
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 9u);
    EXPECT_EQ(count_transactions_rows(rewritten).value(), 9u);

    auto parsed = parse_amazon_transactions(original);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->rows_processed, 8u);  // "Trans\r\nfer" is no Transfer row
    EXPECT_TRUE(parsed->transacted("ORD\nX"));
    EXPECT_EQ(parsed->refunded_order_ids, (StringSet{"ORD\nX"}));
    EXPECT_DOUBLE_EQ(parsed->pending_release, 90.0);
    EXPECT_EQ(parsed->latest_transaction->format_date_time(), "2024-03-31 18:00:00");
    ASSERT_EQ(parsed->weight_handling_charges.size(), 1u);
    EXPECT_EQ(parsed->weight_handling_charges[0].order_id, "ORD\nX");
    EXPECT_EQ(parsed->weight_handling_charges[0].sku, "MUG\n-2");
    ASSERT_TRUE(parsed->sku_figures.contains("MUG\n-2"));
    EXPECT_DOUBLE_EQ(parsed->sku_figures.at("MUG\n-2").net_product_sales, 0.0);
    EXPECT_DOUBLE_EQ(parsed->sku_figures.at("MUG\n-2").attributed_fees, 80.0);
    // ORD-3's first SKU is CUP "XL", so its rows without a SKU go there even
    // after a row that names it with PLATE.
    ASSERT_EQ(parsed->sku_figures.size(), 3u);
    EXPECT_DOUBLE_EQ(parsed->sku_figures.at("CUP \"XL\"").net_product_sales, 400.0);
    EXPECT_DOUBLE_EQ(parsed->sku_figures.at("CUP \"XL\"").attributed_fees, 47.0);
    EXPECT_DOUBLE_EQ(parsed->sku_figures.at("PLATE").net_product_sales, 0.0);
    EXPECT_DOUBLE_EQ(parsed->sku_figures.at("PLATE").attributed_fees, 5.0);

    auto from_file = parse_amazon_reports(orders, original);
    ASSERT_TRUE(from_file.ok()) << from_file.error();
    ASSERT_EQ(from_file->leakage.unsettled_orders.size(), 1u);
    EXPECT_EQ(from_file->leakage.unsettled_orders[0].order_id, "ORD-2");
    auto from_text = parse_amazon_reports(orders, rewritten);
    ASSERT_TRUE(from_text.ok()) << from_text.error();
    EXPECT_EQ(report_to_json(std::move(from_file).value()).value(),
              report_to_json(std::move(from_text).value()).value());
}

TEST(AmazonTransactionsParse, HeaderOnlyGivesZeroRowsAndNoDates) {
    auto count = count_transactions_rows(amazon_fixture("transactions_header_only.csv"));
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 0u);
    auto parsed = parse_amazon_transactions(amazon_fixture("transactions_header_only.csv"));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->rows_processed, 0u);
    EXPECT_FALSE(parsed->earliest_transaction.has_value());
    EXPECT_TRUE(parsed->sku_figures.empty());
    EXPECT_TRUE(parsed->orders.empty());
}

TEST(AmazonTransactionsParse, OnlyTheRequiredColumnsStillParse) {
    // No "transaction status", "order id" or "sku": those figures stay 0 or empty.
    auto parsed = parse_amazon_transactions(amazon_fixture("transactions_required_only.csv"));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->rows_processed, 2u);
    EXPECT_DOUBLE_EQ(parsed->product_sales, 0.0);
    EXPECT_DOUBLE_EQ(parsed->selling_fees, 0.0);
    EXPECT_EQ(parsed->refund_count, 1u);
    EXPECT_DOUBLE_EQ(parsed->refund_gross_amount, 500.0);
    EXPECT_EQ(parsed->pending_release, 0.0);
    EXPECT_TRUE(parsed->orders.empty());
    EXPECT_TRUE(parsed->refunded_order_ids.empty());
    EXPECT_TRUE(parsed->sku_figures.empty());
    EXPECT_EQ(parsed->latest_transaction->format_date(), "2024-03-02");
}

TEST(AmazonTransactionsParse, HeaderInCapitalsAfterLookalikeLines) {
    auto count = count_transactions_rows(amazon_fixture("transactions_header_capitals.csv"));
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 1u);
    auto parsed = parse_amazon_transactions(amazon_fixture("transactions_header_capitals.csv"));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_DOUBLE_EQ(parsed->product_sales, 100.0);
    EXPECT_DOUBLE_EQ(parsed->selling_fees, 10.0);
}

// transactions_kinds.csv: one row for each kind the pass tells apart (see
// the fixture's rows; the figures below are worked out from them row by row).
class AmazonTransactionKinds : public ::testing::Test {
  protected:
    void SetUp() override {
        auto parsed = parse_amazon_transactions(amazon_fixture("transactions_kinds.csv"));
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        data = std::move(parsed).value();
    }
    AmazonTransactionsData data;
};

TEST_F(AmazonTransactionKinds, TransfersOnlyLowerTransfersToBank) {
    auto count = count_transactions_rows(amazon_fixture("transactions_kinds.csv"));
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 13u);  // Transfer rows count like the others
    EXPECT_EQ(data.rows_processed, 11u);
    EXPECT_DOUBLE_EQ(data.transfers_to_bank, 7500.5);
    // The Transfer row's order id is not transacted, its date not in the
    // range, its "Pending" status not pending release.
    EXPECT_FALSE(data.transacted("402-9"));
    EXPECT_EQ(data.earliest_transaction->format_date_time(), "2024-03-02 09:00:00");
    EXPECT_EQ(data.latest_transaction->format_date_time(), "2024-03-11 09:00:00");
    EXPECT_FALSE(data.sku_figures.contains("MUG-9"));
}

TEST_F(AmazonTransactionKinds, SumsPerKind) {
    EXPECT_DOUBLE_EQ(data.product_sales, -100.0);
    EXPECT_DOUBLE_EQ(data.shipping_credits, 40.0);
    EXPECT_DOUBLE_EQ(data.promotional_rebates, -20.0);
    EXPECT_DOUBLE_EQ(data.gst_on_sales, 91.53);
    EXPECT_DOUBLE_EQ(data.tcs, 6.0);
    EXPECT_DOUBLE_EQ(data.tds, 0.6);
    // Advertising (also of type Reimbursements) and reimbursements stay out
    // of the four fee sums.
    EXPECT_DOUBLE_EQ(data.selling_fees, -10.0);
    EXPECT_DOUBLE_EQ(data.fba_fees, 40.0);
    EXPECT_DOUBLE_EQ(data.other_transaction_fees, 20.0);
    EXPECT_DOUBLE_EQ(data.other_adjustments, 35.0);
    EXPECT_DOUBLE_EQ(data.ad_spend, 405.0);
    EXPECT_DOUBLE_EQ(data.reimbursements_received, 250.0);
    // -60 is a weight-handling fee, +60 a reversal.
    EXPECT_DOUBLE_EQ(data.weight_handling_fees, 60.0);
    EXPECT_DOUBLE_EQ(data.weight_handling_reversals, 60.0);
    EXPECT_DOUBLE_EQ(data.cancellation_charges, 35.0);
    EXPECT_DOUBLE_EQ(data.net_settlement_total, -326.6);
    // "Deferred" and "Pending" add their totals; "Released", "RELEASED" and
    // the empty status do not.
    EXPECT_DOUBLE_EQ(data.pending_release, 335.0);
}

TEST_F(AmazonTransactionKinds, RefundsAndOrderIds) {
    EXPECT_EQ(data.refund_count, 2u);
    EXPECT_DOUBLE_EQ(data.refund_gross_amount, 1100.0);
    EXPECT_EQ(data.refunded_order_ids, (StringSet{"402-7", "402-8"}));
    // 402-9 is named only by a Transfer row.
    ASSERT_EQ(data.orders.size(), 4u);
    EXPECT_TRUE(data.transacted("402-7"));
    EXPECT_TRUE(data.transacted("402-8"));
    EXPECT_TRUE(data.transacted("402-10"));
    EXPECT_DOUBLE_EQ(data.orders.at("402-7").settlement, -171.6);
    EXPECT_DOUBLE_EQ(data.orders.at("402-8").settlement, -225.0);
    EXPECT_DOUBLE_EQ(data.orders.at("402-10").settlement, 370.0);
    EXPECT_EQ(data.orders.at("402-9").settlement, 0.0);
    // The first SKU named with each order id, the Transfer row's included.
    EXPECT_EQ(data.orders.at("402-7").sku, "LAMP-1");
    EXPECT_EQ(data.orders.at("402-8").sku, "MUG-1");
    EXPECT_EQ(data.orders.at("402-9").sku, "MUG-9");
}

TEST_F(AmazonTransactionKinds, SkuFiguresThroughOwnSkuOrOrderId) {
    ASSERT_EQ(data.sku_figures.size(), 2u);
    // LAMP-1: the closing fee before its order row (20), the order (110), the
    // advertising credit (0), the weight-handling fee (60) and its reversal
    // (-60), and the refund without own SKU (-70; product sales -600, but no
    // refunded units or amount).
    const SkuFigures& lamp = data.sku_figures.at("LAMP-1");
    EXPECT_DOUBLE_EQ(lamp.net_product_sales, 0.0);
    EXPECT_DOUBLE_EQ(lamp.attributed_fees, 60.0);
    EXPECT_EQ(lamp.units_refunded, 0);
    EXPECT_DOUBLE_EQ(lamp.refund_amount, 0.0);
    // MUG-1: reimbursement (0), cancellation charge via order id (35), refund
    // with own SKU (-60; quantity -2, product sales -500) and the last order (50).
    const SkuFigures& mug = data.sku_figures.at("MUG-1");
    EXPECT_DOUBLE_EQ(mug.net_product_sales, -100.0);
    EXPECT_DOUBLE_EQ(mug.attributed_fees, 25.0);
    EXPECT_EQ(mug.units_refunded, 2);
    EXPECT_DOUBLE_EQ(mug.refund_amount, 500.0);
}

TEST_F(AmazonTransactionKinds, WeightHandlingChargesAreThePositiveAttributedFees) {
    ASSERT_EQ(data.weight_handling_charges.size(), 1u);
    EXPECT_EQ(data.weight_handling_charges[0].order_id, "402-7");
    EXPECT_EQ(data.weight_handling_charges[0].sku, "LAMP-1");
    EXPECT_DOUBLE_EQ(data.weight_handling_charges[0].fee, 60.0);
}

}  // namespace
}  // namespace tallyfin
