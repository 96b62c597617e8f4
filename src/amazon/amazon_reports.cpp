/*
 * Builds the Amazon AnalysisReport from the orders report and the transaction report. Both files
 * are read, possibly at once, and a failure of either returns an error naming that report, the
 * orders failure taking precedence. Fee and tax figures are set first, then four independent tasks
 * fill separate parts of the report from the two read-only data records, and the remaining fields
 * are copied from the totals of the two reports.
 */
#include "amazon/amazon_reports.hpp"

#include <atomic>
#include <utility>

#include "amazon/amazon_leakage.hpp"
#include "amazon/amazon_orders.hpp"
#include "amazon/amazon_outcomes.hpp"
#include "amazon/amazon_transactions.hpp"
#include "reading/fields.hpp"
#include "report/orderings.hpp"

namespace tallyfin {

namespace {

// GST charged on the marketplace's fees.
constexpr double kGstRateOnFees = 0.18;

// A missing date stays none rather than becoming an empty string.
std::optional<std::string> date_text(const std::optional<DateTime>& value) {
    if (!value) {
        return std::nullopt;
    }
    return value->format_date();
}

}  // namespace

Result<AnalysisReport> parse_amazon_reports(const std::string& orders_path,
                                            const std::string& transactions_path,
                                            const ReadingPlan& plan) {
    // The two reports are read together; the orders report's failure is
    // the one answered when both fail, so once the orders report fails the
    // transaction report's read is given up.
    std::optional<Result<AmazonOrdersData>> orders_read;
    std::optional<Result<AmazonTransactionsData>> transactions_read;
    // orders_failed reaches the transaction reader through its plan's `abandoned` pointer; it
    // lives on this frame, so run_together must not return before both tasks end, and both
    // optionals are dereferenced right after it.
    std::atomic<bool> orders_failed{false};
    ReadingPlan transactions_plan = plan;
    transactions_plan.abandoned = &orders_failed;
    run_together(plan.parallel, {[&] {
                                     orders_read.emplace(parse_amazon_orders(orders_path, plan));
                                     if (!*orders_read) {
                                         orders_failed = true;
                                     }
                                 },
                                 [&] {
                                     transactions_read.emplace(parse_amazon_transactions(
                                         transactions_path, transactions_plan));
                                 }});
    // Checked before the transaction result, so when the transaction read was given up because the
    // orders failed, the orders error is the one returned.
    if (!*orders_read) {
        return make_error("Failed to parse orders report: " + orders_read->error());
    }
    // From here on both results hold data; the references point into the optionals, which live
    // until the function returns.
    const AmazonOrdersData& orders = **orders_read;
    if (!*transactions_read) {
        return make_error("Failed to parse transactions report: " + transactions_read->error());
    }
    const AmazonTransactionsData& tx = **transactions_read;

    AnalysisReport report;
    report.marketplace = "amazon";

    // Fee lines in their fixed order; the "of which" lines stay out of the total.
    report.fees = make_fee_breakdown({
        fee_line("selling_fees", "Selling fees (referral + closing)", tx.selling_fees),
        fee_line("fba_fees", "FBA fees", tx.fba_fees),
        fee_line("other_transaction_fees", "Other transaction fees", tx.other_transaction_fees),
        fee_line("other_adjustments", "Other adjustments", tx.other_adjustments),
        fee_line_of_which("weight_handling_fees", "of which weight handling",
                          tx.weight_handling_fees),
        fee_line_of_which("cancellation_charges", "of which cancellations",
                          tx.cancellation_charges),
    });

    // Taxes; GST on fees is charged at the fixed rate on the fee total.
    report.taxes.gst_on_sales = tx.gst_on_sales;
    // E.g. a fee total of 1000 gives gst_on_fees 180; the rate applies to the total, not to each
    // fee line.
    report.taxes.gst_on_fees = report.fees.total * kGstRateOnFees;
    report.taxes.tcs = tx.tcs;
    report.taxes.tds = tx.tds;

    // The parts below only read the two reports' data and each fills its own
    // fields of the report, so they are worked out together.
    Leakage& leakage = report.leakage;
    const bool parallel = plan.parallel;
    // Each task writes its own set of report fields and only reads `orders` and `tx`, which is
    // what lets them run together.
    run_together(
        parallel,
        {[&] {
             // One class per order, then the breakdowns by SKU and by state.
             const OrderClassMap classes =
                 order_status_classes(orders.orders, tx.refunded_order_ids);
             report.order_counts = tally_amazon_order_counts(classes);
             SkuOutcomeMap outcomes;
             SkuProductInfoMap info;
             // These three inner tasks are independent; the SKU rows below need both outcomes and
             // info, so they are built only after this run_together returns.
             run_together(parallel,
                          {[&] { outcomes = count_sku_outcomes(orders.order_lines, classes); },
                           [&] { info = first_product_info(orders.order_lines); },
                           [&] {
                               report.state_breakdown = collect_state_rows(
                                   tally_order_states(orders.order_lines, classes));
                               sort_state_rows(report.state_breakdown);
                           }});
             // The SKU set is the union of skus with order sales and skus with transaction
             // figures, so a row may have only one side filled.
             report.sku_breakdown =
                 collect_amazon_sku_rows(collect_amazon_skus(orders.sku_sales, tx.sku_figures),
                                         orders.sku_sales, tx.sku_figures, outcomes, info);
             sort_sku_rows(report.sku_breakdown);
             std::int64_t units = 0;
             for (const SkuBreakdownRow& row : report.sku_breakdown) {
                 // Summed as unsigned so an overflowing total wraps instead of being undefined
                 // signed overflow.
                 units = static_cast<std::int64_t>(static_cast<std::uint64_t>(units) +
                                                   static_cast<std::uint64_t>(row.units_sold));
             }
             report.total_units_sold = units;
         },
         [&] {
             // Orders of more than one SKU.
             report.multi_sku_orders = collect_amazon_multi_sku_orders(
                 group_amazon_order_lines(orders.order_lines, orders.orders.size()), tx.orders);
             sort_amazon_multi_sku_orders(report.multi_sku_orders);
         },
         [&] {
             // Orders shipped but never settled; the sum starts from negative zero.
             const UnsettledWindow window =
                 unsettled_window(tx.earliest_transaction, tx.latest_transaction);
             leakage.unsettled_orders =
                 collect_unsettled_amazon_orders(orders.order_lines, window, tx, orders.sku_sales);
             sort_amazon_unsettled_orders(leakage.unsettled_orders);
             // With no orders the value stays -0.0; the first addition gives exactly that order's
             // price, since -0.0 + x is x.
             leakage.unsettled_value = -0.0;
             for (const UnsettledOrder& order : leakage.unsettled_orders) {
                 leakage.unsettled_value += order.item_price;
             }
         },
         [&] {
             // Fee outliers.
             leakage.fee_outliers = find_fee_outliers(tx.weight_handling_charges);
             sort_fee_outliers(leakage.fee_outliers);
             // Same negative-zero start as the unsettled sum, so an empty outlier list yields
             // -0.0.
             leakage.fee_outlier_excess = -0.0;
             for (const FeeOutlier& outlier : leakage.fee_outliers) {
                 leakage.fee_outlier_excess += outlier.excess;
             }
         }});
    leakage.reimbursements_received = tx.reimbursements_received;
    leakage.weight_handling_reversals = tx.weight_handling_reversals;
    leakage.pending_release = tx.pending_release;
    // total_recoverable takes only the unsettled value; fee_outlier_excess and the copied
    // transaction amounts are not added to it.
    leakage.total_recoverable = leakage.unsettled_value;

    // Dates, coverage and the orders month.
    report.orders_date_range = {date_text(orders.earliest_purchase),
                                date_text(orders.latest_purchase)};
    report.date_range = {date_text(tx.earliest_transaction), date_text(tx.latest_transaction)};
    // Coverage compares the latest purchase date with the latest transaction date, either of which
    // may be none.
    report.coverage = compute_coverage(orders.latest_purchase, tx.latest_transaction);
    report.orders_month = dominant_value(orders.month_counts);

    // The rest of the report.
    report.orders_processed = orders.non_cancelled_orders;
    report.transaction_rows_processed = tx.rows_processed;
    report.revenue.product_sales = tx.product_sales;
    report.revenue.shipping_credits = tx.shipping_credits;
    report.revenue.promotional_rebates = tx.promotional_rebates;
    // Gross revenue is the plain sum of the three figures as read; e.g. 1000 + 50 + 20 gives 1070.
    report.revenue.gross_revenue = tx.product_sales + tx.shipping_credits + tx.promotional_rebates;
    report.refunds.refund_count = tx.refund_count;
    report.refunds.refund_gross_amount = tx.refund_gross_amount;
    report.ad_spend = tx.ad_spend;
    report.net_settlement_total = tx.net_settlement_total;
    report.transfers_to_bank = tx.transfers_to_bank;
    return report;
}

}  // namespace tallyfin
