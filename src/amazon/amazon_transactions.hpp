// The Amazon transaction report: comma-separated text with a preamble before
// its "date/time" header line, one line per money movement.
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
#include "report/result.hpp"

namespace tallyfin {

// One weight-handling fee charged on an order (views into the
// AmazonTransactionsData's TextStore).
struct WeightHandlingCharge {
    std::string_view order_id;  // never empty
    std::string_view sku;       // the row's own SKU or the one of its order id
    double fee = 0.0;           // the attributed fee, always above 0
};

// Per-SKU money of the transaction report.
struct SkuFigures {
    double net_product_sales = 0.0;
    double attributed_fees = 0.0;  // positive for a cost
    std::int64_t units_refunded = 0;
    double refund_amount = 0.0;
};

// What the report holds about one order id.
struct OrderMoney {
    // Sum of "total" over the order's non-Transfer rows.
    double settlement = 0.0;
    // Whether a non-Transfer row names the order: the transacted order ids.
    bool transacted = false;
    // The SKU of the first row (Transfer rows included) that names the order
    // id together with a SKU; empty when none does.
    std::string_view sku;
};

// What the transactions pass collects. Every text view points into `texts`.
struct AmazonTransactionsData {
    TextStore texts;

    StringMap<SkuFigures> sku_figures;
    // Every order id that a row names.
    StringMap<OrderMoney> orders;
    // The order ids of the Refund rows.
    StringSet refunded_order_ids;
    std::vector<WeightHandlingCharge> weight_handling_charges;  // file order
    std::uint64_t rows_processed = 0;                           // non-Transfer rows

    // Sums as signed in the report.
    double product_sales = 0.0;
    double shipping_credits = 0.0;
    double promotional_rebates = 0.0;
    double gst_on_sales = 0.0;
    // Negated sums: positive when tax was collected or deducted.
    double tcs = 0.0;
    double tds = 0.0;
    // Negated sums: positive when charged.
    double selling_fees = 0.0;
    double fba_fees = 0.0;
    double other_transaction_fees = 0.0;
    double other_adjustments = 0.0;
    double weight_handling_fees = 0.0;
    double weight_handling_reversals = 0.0;
    double cancellation_charges = 0.0;
    double ad_spend = 0.0;
    double reimbursements_received = 0.0;
    double net_settlement_total = 0.0;
    double transfers_to_bank = 0.0;
    double pending_release = 0.0;
    std::uint64_t refund_count = 0;
    double refund_gross_amount = 0.0;
    // Earliest and latest "date/time" of the non-Transfer rows.
    std::optional<DateTime> earliest_transaction;
    std::optional<DateTime> latest_transaction;

    // Whether a non-Transfer row names the order id.
    bool transacted(std::string_view order_id) const {
        auto found = orders.find(order_id);
        return found != orders.end() && found->second.transacted;
    }
};

// Columns the transaction report must have, in the order the refusal names them.
inline constexpr std::string_view kTransactionsRequiredColumns[] = {"type", "product sales",
                                                                    "selling fees", "total"};

inline constexpr std::string_view kTransactionsHeaderNotFound =
    "Could not find the header row (expected a column starting with \"date/time\")";

// The text's lines: each ends at an LF, one CR directly before the LF going
// with it; the last line needs no LF and a final LF gives no empty line.
std::vector<std::string_view> text_lines(std::string_view text);

// Whether the line is the header line: trimmed and lower-cased, it begins
// with "date/time" in double quotes followed by a comma.
bool is_transactions_header_line(std::string_view line);

// The report's text from its header line on: the whole file read as strict
// UTF-8, a byte-order mark dropped, the lines before the header line dropped
// and the rest joined with LF (no LF after the last line).
Result<std::string> read_transactions_text(const std::string& path);

// Reads the whole transaction report. Errors are bare: the file cannot be
// read, it is not valid UTF-8 anywhere (read_file's text), it has no header
// line, or its header lacks a required column.
// A file that another program changed while it was read gives
// file_changed_text.
Result<AmazonTransactionsData> parse_amazon_transactions(const std::string& path,
                                                         const ReadingPlan& plan = {});

}  // namespace tallyfin
