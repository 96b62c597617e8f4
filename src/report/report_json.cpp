/*
 * Turns an AnalysisReport into JSON text in one walk over its records. analysis_report_to_json
 * writes the top object and calls the writer of each nested record, and list_to_json wraps a
 * vector in an array by calling an item writer on each element. All of them append to one
 * JsonWriter, and the order of key() calls in each function fixes the byte order of the text. No
 * commas are written here; the JsonWriter adds them from the byte it last wrote, so each writer
 * pairs every key() with exactly one value.
 */
#include "report/report_json.hpp"

#include <new>
#include <utility>

namespace tallyfin {

namespace {

// Writes "[", then each item through write_item in the vector's own order, then "]"; an empty
// vector gives "[]". Items are not reordered, so the order in the vector is the order in the text.
template <class T, class F>
void list_to_json(JsonWriter& w, const std::vector<T>& items, F&& write_item) {
    w.begin_array();
    // After the first item the writer's last byte is no longer '[', so JsonWriter puts a comma
    // before each later item by itself.
    for (const T& item : items) {
        write_item(w, item);
    }
    w.end_array();
}

// A rough size of the text, so that the buffer seldom grows while writing.
std::size_t estimated_json_size(const AnalysisReport& r) {
    // 4096 bytes covers the top-level keys and scalar records, and each list adds a guess per row.
    // For example, 10 SKU rows, 5 states and one multi-SKU order of 2 lines, with empty leakage
    // lists: 4096 + 4800 + 800 + 96 + 240 = 10032.
    std::size_t size = 4096;
    size += r.sku_breakdown.size() * 480;
    size += r.state_breakdown.size() * 160;
    for (const MultiSkuOrder& order : r.multi_sku_orders) {
        size += 96 + order.lines.size() * 120;
    }
    size += r.leakage.unsettled_orders.size() * 200;
    size += r.leakage.fee_outliers.size() * 160;
    // This is only a starting capacity. A longer text is still written in full, because
    // JsonWriter::room grows the buffer to twice its size, or to what is needed if that is more.
    return size;
}

}  // namespace

void order_counts_to_json(JsonWriter& w, const OrderCounts& v) {
    w.begin_object();
    // key() marks the writer so that the value after it gets no comma, while the next key() gets
    // one.
    w.key("total");
    w.uint_value(v.total);
    w.key("delivered");
    w.uint_value(v.delivered);
    w.key("inTransit");
    w.uint_value(v.in_transit);
    w.key("returned");
    w.uint_value(v.returned);
    w.key("rto");
    w.uint_value(v.rto);
    w.key("cancelled");
    w.uint_value(v.cancelled);
    w.key("pending");
    w.uint_value(v.pending);
    w.key("other");
    w.uint_value(v.other);
    w.key("successful");
    w.uint_value(v.successful);
    w.key("returnRate");
    // The key stays even when the rate is NaN or infinite; double_value then writes null.
    w.double_value(v.return_rate);
    w.end_object();
}

void date_span_to_json(JsonWriter& w, const DateSpan& v) {
    w.begin_object();
    w.key("start");
    // An absent start or end still writes its key, with null as the value:
    // {"start":null,"end":null}.
    w.optional_string(v.start);
    w.key("end");
    w.optional_string(v.end);
    w.end_object();
}

void coverage_to_json(JsonWriter& w, const Coverage& v) {
    w.begin_object();
    w.key("trailingDays");
    // trailingDays can be null, but recommendedTrailingDays always goes through int_value and is
    // always written as a number.
    w.optional_int(v.trailing_days);
    w.key("recommendedTrailingDays");
    w.int_value(v.recommended_trailing_days);
    w.key("sufficient");
    w.bool_value(v.sufficient);
    w.key("suggestedPaymentsEnd");
    w.optional_string(v.suggested_payments_end);
    w.end_object();
}

void revenue_to_json(JsonWriter& w, const Revenue& v) {
    w.begin_object();
    w.key("productSales");
    w.double_value(v.product_sales);
    w.key("shippingCredits");
    w.double_value(v.shipping_credits);
    w.key("promotionalRebates");
    w.double_value(v.promotional_rebates);
    w.key("grossRevenue");
    w.double_value(v.gross_revenue);
    w.end_object();
}

void fee_line_to_json(JsonWriter& w, const FeeLine& v) {
    w.begin_object();
    w.key("key");
    // Unlike the key names, key and label are data and go through string_value, so quotes, control
    // bytes and invalid UTF-8 in them are escaped or replaced.
    w.string_value(v.key);
    w.key("label");
    w.string_value(v.label);
    w.key("amount");
    w.double_value(v.amount);
    w.key("ofWhich");
    w.bool_value(v.of_which);
    w.end_object();
}

void fee_breakdown_to_json(JsonWriter& w, const FeeBreakdown& v) {
    w.begin_object();
    w.key("lines");
    list_to_json(w, v.lines, fee_line_to_json);
    w.key("total");
    w.double_value(v.total);
    w.end_object();
}

void taxes_to_json(JsonWriter& w, const Taxes& v) {
    w.begin_object();
    w.key("gstOnSales");
    w.double_value(v.gst_on_sales);
    w.key("gstOnFees");
    w.double_value(v.gst_on_fees);
    w.key("tcs");
    w.double_value(v.tcs);
    w.key("tds");
    w.double_value(v.tds);
    w.end_object();
}

void refunds_to_json(JsonWriter& w, const Refunds& v) {
    w.begin_object();
    w.key("refundCount");
    w.uint_value(v.refund_count);
    w.key("refundGrossAmount");
    w.double_value(v.refund_gross_amount);
    w.end_object();
}

void unsettled_order_to_json(JsonWriter& w, const UnsettledOrder& v) {
    w.begin_object();
    w.key("orderId");
    w.string_value(v.order_id);
    w.key("sku");
    w.string_value(v.sku);
    w.key("purchaseDate");
    w.string_value(v.purchase_date);
    w.key("status");
    w.string_value(v.status);
    w.key("itemPrice");
    w.double_value(v.item_price);
    w.key("priceIsEstimated");
    w.bool_value(v.price_is_estimated);
    w.end_object();
}

void fee_outlier_to_json(JsonWriter& w, const FeeOutlier& v) {
    w.begin_object();
    w.key("orderId");
    w.string_value(v.order_id);
    w.key("sku");
    w.string_value(v.sku);
    w.key("feeCharged");
    w.double_value(v.fee_charged);
    w.key("typicalFee");
    w.double_value(v.typical_fee);
    w.key("excess");
    w.double_value(v.excess);
    w.end_object();
}

void leakage_to_json(JsonWriter& w, const Leakage& v) {
    w.begin_object();
    w.key("unsettledOrders");
    list_to_json(w, v.unsettled_orders, unsettled_order_to_json);
    w.key("unsettledValue");
    w.double_value(v.unsettled_value);
    w.key("feeOutliers");
    list_to_json(w, v.fee_outliers, fee_outlier_to_json);
    w.key("feeOutlierExcess");
    w.double_value(v.fee_outlier_excess);
    w.key("reimbursementsReceived");
    w.double_value(v.reimbursements_received);
    w.key("weightHandlingReversals");
    w.double_value(v.weight_handling_reversals);
    w.key("pendingRelease");
    w.double_value(v.pending_release);
    w.key("totalRecoverable");
    w.double_value(v.total_recoverable);
    w.end_object();
}

void sku_breakdown_row_to_json(JsonWriter& w, const SkuBreakdownRow& v) {
    w.begin_object();
    w.key("sku");
    w.string_value(v.sku);
    w.key("productName");
    w.string_value(v.product_name);
    w.key("asin");
    w.string_value(v.asin);
    w.key("unitsSold");
    w.int_value(v.units_sold);
    w.key("grossItemSales");
    w.double_value(v.gross_item_sales);
    w.key("netProductSales");
    w.double_value(v.net_product_sales);
    w.key("attributedFees");
    w.double_value(v.attributed_fees);
    w.key("unitsRefunded");
    w.int_value(v.units_refunded);
    w.key("refundAmount");
    w.double_value(v.refund_amount);
    w.key("ordersTotal");
    w.int_value(v.orders_total);
    w.key("ordersDelivered");
    w.int_value(v.orders_delivered);
    w.key("ordersReturned");
    w.int_value(v.orders_returned);
    w.key("ordersRto");
    w.int_value(v.orders_rto);
    w.key("ordersCancelled");
    w.int_value(v.orders_cancelled);
    w.key("unitsKept");
    w.int_value(v.units_kept);
    w.key("unitsReturned");
    w.int_value(v.units_returned);
    w.key("returnRate");
    w.double_value(v.return_rate);
    w.end_object();
}

void state_breakdown_row_to_json(JsonWriter& w, const StateBreakdownRow& v) {
    w.begin_object();
    w.key("state");
    w.string_value(v.state);
    w.key("ordersTotal");
    w.int_value(v.orders_total);
    w.key("delivered");
    w.int_value(v.delivered);
    w.key("returned");
    w.int_value(v.returned);
    w.key("rto");
    w.int_value(v.rto);
    w.key("cancelled");
    w.int_value(v.cancelled);
    w.key("returnRate");
    w.double_value(v.return_rate);
    w.end_object();
}

void multi_sku_line_to_json(JsonWriter& w, const MultiSkuLine& v) {
    w.begin_object();
    w.key("sku");
    w.string_value(v.sku);
    w.key("productName");
    w.string_value(v.product_name);
    w.key("asin");
    w.string_value(v.asin);
    w.key("units");
    w.int_value(v.units);
    w.end_object();
}

void multi_sku_order_to_json(JsonWriter& w, const MultiSkuOrder& v) {
    w.begin_object();
    w.key("orderId");
    w.string_value(v.order_id);
    w.key("status");
    w.string_value(v.status);
    w.key("settlement");
    w.double_value(v.settlement);
    w.key("lines");
    // The lines array nests inside this order's object: begin_array follows the "lines" key
    // without a comma, and the first line object follows "[" without one.
    list_to_json(w, v.lines, multi_sku_line_to_json);
    w.end_object();
}

void analysis_report_to_json(JsonWriter& w, const AnalysisReport& v) {
    w.begin_object();
    w.key("marketplace");
    w.string_value(v.marketplace);
    w.key("ordersProcessed");
    w.uint_value(v.orders_processed);
    // A nested record is written by calling its writer right after key(); that writer's
    // begin_object stands as the key's value.
    w.key("orderCounts");
    order_counts_to_json(w, v.order_counts);
    w.key("totalUnitsSold");
    w.int_value(v.total_units_sold);
    w.key("transactionRowsProcessed");
    w.uint_value(v.transaction_rows_processed);
    w.key("ordersDateRange");
    date_span_to_json(w, v.orders_date_range);
    w.key("ordersMonth");
    w.optional_string(v.orders_month);
    w.key("dateRange");
    date_span_to_json(w, v.date_range);
    w.key("coverage");
    coverage_to_json(w, v.coverage);
    w.key("revenue");
    revenue_to_json(w, v.revenue);
    w.key("fees");
    fee_breakdown_to_json(w, v.fees);
    w.key("taxes");
    taxes_to_json(w, v.taxes);
    w.key("refunds");
    refunds_to_json(w, v.refunds);
    w.key("adSpend");
    w.double_value(v.ad_spend);
    w.key("netSettlementTotal");
    w.double_value(v.net_settlement_total);
    w.key("transfersToBank");
    w.double_value(v.transfers_to_bank);
    w.key("leakage");
    leakage_to_json(w, v.leakage);
    w.key("skuBreakdown");
    list_to_json(w, v.sku_breakdown, sku_breakdown_row_to_json);
    w.key("stateBreakdown");
    list_to_json(w, v.state_breakdown, state_breakdown_row_to_json);
    w.key("multiSkuOrders");
    list_to_json(w, v.multi_sku_orders, multi_sku_order_to_json);
    w.end_object();
}

Result<std::string> report_to_json(AnalysisReport report) {
    // Writing cannot fail on any report; only running out of memory for the
    // text can, and that must not escape the command as an exception.
    try {
        // The writer starts at the estimated capacity. A std::bad_alloc from that first
        // allocation, or from any later growth, is caught below.
        JsonWriter w(estimated_json_size(report));
        analysis_report_to_json(w, report);
        // take() cuts the buffer down to the written length and moves it out; the std::string then
        // becomes a successful Result through Result's value constructor.
        return std::move(w).take();
    } catch (const std::bad_alloc&) {
        // The Error from make_error becomes a failed Result through Result's Error constructor, so
        // the caller gets the text instead of an exception.
        return make_error("The analysis report could not be written as JSON: out of memory.");
    }
}

}  // namespace tallyfin
