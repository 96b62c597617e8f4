/*
 * Builds the Flipkart analysis report from an orders workbook, one or more settlement workbooks
 * and an optional ads report. parse_flipkart_reports starts the three reads through run_together,
 * then checks their results in a fixed order: orders, then settlements, then ads. Every settlement
 * workbook is added into one SettlementTotals, and a single SeenPairs is shared across them. The
 * report is then filled from the parsed order lines and those totals: fee lines, order outcomes,
 * SKU rows, multi-SKU orders, unsettled orders, date ranges and money figures. The ads parser and
 * the fee-line builders used for the fees section are also here.
 */
#include "flipkart/flipkart_reports.hpp"

#include <cmath>
#include <utility>

#include "analysis/mapped_file.hpp"
#include "analysis/report_fields.hpp"
#include "flipkart/flipkart_orders.hpp"
#include "flipkart/flipkart_outcomes.hpp"
#include "flipkart/flipkart_sheet.hpp"
#include "reading/fields.hpp"
#include "reading/header_index.hpp"
#include "reading/workbook/workbook.hpp"
#include "report/orderings.hpp"

namespace tallyfin {

namespace {

// An absent date stays absent in the report rather than becoming empty text.
std::optional<std::string> date_text(const std::optional<DateTime>& value) {
    if (!value) {
        return std::nullopt;
    }
    return value->format_date();
}

// The orders workbook read and parsed; its sheet is released on return.
Result<FlipkartOrdersData> read_orders(const std::string& path) {
    auto rows = read_orders_sheet(path);
    if (!rows) {
        return rows.take_error();
    }
    auto orders = parse_flipkart_orders(*rows);
    if (!orders) {
        // Only parse failures get this prefix; a failure to read the workbook is passed on as its
        // own text.
        return make_error("Failed to parse the orders report: " + orders.error());
    }
    return orders;
}

// Every settlement workbook added to the totals in list order, the
// workbooks read together when `parallel`; each sheet is released once it
// is added. The first failure in list order is the one answered.
Status add_settlements(const std::vector<std::string>& paths, SettlementTotals& totals,
                       bool parallel) {
    // There is one slot per path, and each slot is filled only by the task of its own index, so
    // reads running at the same time never write the same slot.
    std::vector<std::optional<Result<SheetRows>>> sheets(paths.size());
    run_each(parallel, paths.size(),
             [&](std::size_t i) { sheets[i].emplace(read_orders_sheet(paths[i])); });
    // One SeenPairs is kept for all workbooks, so a row repeated in a later settlement workbook is
    // skipped just like a row repeated within one workbook.
    SeenPairs seen;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // This relies on run_each having run every index, so every slot holds a result here.
        Result<SheetRows>& rows = *sheets[i];
        if (!rows) {
            return rows.take_error();
        }
        if (auto added = parse_flipkart_settlement(*rows, totals, seen); !added) {
            return make_error("Failed to parse " + paths[i] + ": " + added.error());
        }
        // The sheet can be freed here because the totals keep their own copies of the order and
        // SKU texts used as keys.
        sheets[i].reset();
    }
    return {};
}

Result<double> read_ad_spend(const std::optional<std::string>& path) {
    if (!path) {
        // With no ads report, spend is 0 and not an error.
        return 0.0;
    }
    // The stamp is taken before the read and checked after it, so a file changed during the read
    // is refused even when the read succeeded. The change check comes before the read-error check.
    const std::optional<FileStamp> before = file_stamp(*path);
    auto text = read_file(*path);
    if (!same_file(*path, before)) {
        return make_error(file_changed_text(*path));
    }
    if (!text) {
        return make_error(ads_read_error_text(text.error()));
    }
    auto spend = parse_flipkart_ads(*text);
    if (!spend) {
        return make_error(ads_parse_error_text(spend.error()));
    }
    return spend;
}

}  // namespace

std::vector<std::string> record_to_texts(const DelimitedRecord& record) {
    return {record.fields.begin(), record.fields.end()};
}

std::string ads_read_error_text(std::string_view error) {
    std::string text = "Could not read the ads report: ";
    text.append(error);
    return text;
}

std::string ads_parse_error_text(std::string_view error) {
    std::string text = "Failed to parse the ads report: ";
    text.append(error);
    return text;
}

Result<double> parse_flipkart_ads(std::string_view text) {
    DelimitedReader reader = DelimitedReader::from_text(text, ',');
    const DelimitedRecord& header = reader.header();
    if (!header.ok()) {
        return make_error(header.error());
    }
    const HeaderIndex index = normalized_header_index(record_to_texts(header));
    // "ad spends" is tried first; "ad spend" is used only when that column is missing.
    auto spend = find_column(index, "ad spends");
    if (!spend) {
        spend = find_column(index, "ad spend");
    }
    if (!spend) {
        return make_error(
            "This does not look like a Flipkart ads report \u2014 it has no \"Ad spends\" column.");
    }
    double total = 0.0;
    DelimitedRecord record;
    while (reader.next(record)) {
        if (!record.ok()) {
            return make_error(record.error());
        }
        // A record too short to have the spend column adds nothing and is not an error. Amounts
        // are added as absolute values, so -120 and 120 each add 120.
        if (*spend < record.size()) {
            total += std::abs(parse_amount(record[*spend]));
        }
    }
    return total;
}

std::optional<FeeLine> flipkart_fee_line(const FeeAmounts& amounts, std::size_t entry) {
    // entry indexes both amounts and kFlipkartFeeColumns, so it must be below
    // kFlipkartFeeColumns.size().
    const FeeAmount& amount = amounts[entry];
    if (!amount.present) {
        return std::nullopt;
    }
    const FlipkartFeeColumn& column = kFlipkartFeeColumns[entry];
    return fee_line(column.fee_key, column.label, amount.amount);
}

std::vector<FeeLine> collect_flipkart_fee_lines(const FeeAmounts& amounts) {
    std::vector<FeeLine> lines;
    for (std::size_t entry = 0; entry < kFlipkartFeeColumns.size(); ++entry) {
        if (auto line = flipkart_fee_line(amounts, entry)) {
            lines.push_back(std::move(*line));
        }
    }
    return lines;
}

FeeBreakdown build_flipkart_fee_lines(const FeeAmounts& amounts, double marketplace_fee_total) {
    std::vector<FeeLine> lines = collect_flipkart_fee_lines(amounts);
    double columns = 0.0;
    for (const FeeLine& line : lines) {
        columns += line.amount;
    }
    // Example: the fee columns sum to 950 and the marketplace fee total is 1000, so rest is 50 and
    // an "other_fees" line of 50 is added. A rest of -30 also adds a line; a rest of 0.005 adds
    // none.
    const double rest = marketplace_fee_total - columns;
    // A NaN difference fails the comparison and makes no line.
    if (std::abs(rest) > 0.01) {
        lines.push_back(fee_line("other_fees", "Other marketplace fees", rest));
    }
    return make_fee_breakdown(std::move(lines));
}

Result<AnalysisReport> parse_flipkart_reports(const std::string& orders_path,
                                              const std::vector<std::string>& settlement_paths,
                                              const std::optional<std::string>& ads_path,
                                              const ReadingPlan& plan) {
    // This is refused before any file is read.
    if (settlement_paths.empty()) {
        return make_error("At least one settlement report is needed.");
    }
    // The workbooks and the ads report are read together; failures are
    // answered in the order the reports are listed.
    std::optional<Result<FlipkartOrdersData>> orders_read;
    // The lambdas fill totals and added, and emplace orders_read and ad_spend. Each is read only
    // after run_together returns.
    SettlementTotals totals = new_settlement_totals();
    Status added;
    std::optional<Result<double>> ad_spend;
    run_together(plan.parallel,
                 {[&] { orders_read.emplace(read_orders(orders_path)); },
                  [&] { added = add_settlements(settlement_paths, totals, plan.parallel); },
                  [&] { ad_spend.emplace(read_ad_spend(ads_path)); }});
    // Results are checked in listed order whatever order the reads finished in, so an orders
    // failure is reported even when a settlement read also failed.
    if (!*orders_read) {
        return orders_read->take_error();
    }
    const FlipkartOrdersData& orders = **orders_read;
    if (!added) {
        return added.take_error();
    }
    if (!*ad_spend) {
        return ad_spend->take_error();
    }

    AnalysisReport report;
    report.marketplace = "flipkart";
    report.fees = build_flipkart_fee_lines(totals.fee_amounts, totals.marketplace_fee_total);

    // Order outcomes, SKU rows, multi-SKU orders and unsettled orders.
    const FlipkartOutcomes outcomes =
        count_flipkart_outcomes(orders.lines, totals.returned_order_ids);
    report.order_counts = tally_order_counts(outcomes.order_classes);
    const FlipkartProductInfoMap info = first_flipkart_product_info(orders.lines);
    // The SKU set joins SKUs named in settlements and SKUs counted from order lines, so a SKU seen
    // only in settlements still gets a row. Set order is not report order, hence the sort.
    report.sku_breakdown = collect_flipkart_sku_rows(
        collect_flipkart_skus(totals.sku_settlements, outcomes.sku_counts), totals.sku_settlements,
        outcomes.sku_counts, info);
    sort_sku_rows(report.sku_breakdown);
    // Lines are grouped per order before multi-SKU orders are picked out, with each order's
    // settlement taken from settlement_by_order.
    report.multi_sku_orders = collect_flipkart_multi_sku_orders(
        orders.lines, group_flipkart_order_lines(orders.lines), totals.settlement_by_order);
    sort_flipkart_multi_sku_orders(report.multi_sku_orders);
    report.leakage.unsettled_orders = collect_unsettled_flipkart_orders(orders.lines, totals);
    sort_flipkart_unsettled_orders(report.leakage.unsettled_orders);

    // Dates and the orders month.
    report.orders_date_range = {date_text(orders.earliest_order_date),
                                date_text(orders.latest_order_date)};
    report.date_range = {date_text(totals.earliest_row_date), date_text(totals.latest_row_date)};
    // The orders month is the value with the most counts in month_counts.
    report.orders_month = dominant_value(orders.month_counts);

    // The rest of the report; coverage, states, outliers and the Amazon-only
    // money figures keep their fixed values.
    report.orders_processed = orders.non_cancelled_order_ids.size();
    // Units are the sum over the SKU rows, added with add_saturating rather than plain addition.
    std::int64_t units = 0;
    for (const SkuBreakdownRow& row : report.sku_breakdown) {
        add_saturating(units, row.units_sold);
    }
    report.total_units_sold = units;
    report.transaction_rows_processed = totals.counted_rows;
    report.coverage = {std::nullopt, 0, true, std::nullopt};
    report.revenue.product_sales = totals.sale_amount_total;
    report.revenue.shipping_credits = 0.0;
    // my_share_total is summed as absolute values, so it is negated here. Example: sales 10000 and
    // my share 500 give rebates of -500 and gross revenue of 9500.
    report.revenue.promotional_rebates = -totals.my_share_total;
    report.revenue.gross_revenue = totals.sale_amount_total - totals.my_share_total;
    report.taxes.gst_on_sales = 0.0;
    report.taxes.gst_on_fees = totals.gst_on_fees_total;
    report.taxes.tcs = totals.tcs_total;
    report.taxes.tds = totals.tds_total;
    // The refund count is the number of distinct returned order ids, not the number of refund
    // rows.
    report.refunds.refund_count = totals.returned_order_ids.size();
    // refund_total is a signed sum, so the absolute value of the net is reported.
    report.refunds.refund_gross_amount = std::abs(totals.refund_total);
    report.ad_spend = **ad_spend;
    // Both fields take the same bank settlement total.
    report.net_settlement_total = totals.bank_settlement_total;
    report.transfers_to_bank = totals.bank_settlement_total;
    report.leakage.reimbursements_received = totals.protection_fund_total;
    return report;
}

}  // namespace tallyfin
