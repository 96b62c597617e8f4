// The analysis report: the one result of an analysis command, a tree of
// plain records that the page shows, saves and exports.
//
// Field order is declaration order and also the key order of the JSON form
// (report_json.hpp); the JSON key of each field is given beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/result.hpp"

namespace tallyfin {

// The class of one order. The numbers are fixed: the marketplaces' status
// rules and the order-count tally share them.
enum class OrderStatusClass : std::uint8_t {
    Cancelled = 0,
    Rto = 1,
    Returned = 2,
    Delivered = 3,
    InTransit = 4,
    Pending = 5,
    Other = 6,
};

// Every distinct order, classified once.
struct OrderCounts {
    std::uint64_t total = 0;       // "total"
    std::uint64_t delivered = 0;   // "delivered"
    std::uint64_t in_transit = 0;  // "inTransit"
    std::uint64_t returned = 0;    // "returned"
    std::uint64_t rto = 0;         // "rto"
    std::uint64_t cancelled = 0;   // "cancelled"
    std::uint64_t pending = 0;     // "pending"
    std::uint64_t other = 0;       // "other"
    std::uint64_t successful = 0;  // "successful": delivered + inTransit + pending
    double return_rate = 0.0;      // "returnRate": (rto + returned) / total * 100, 0 to 100
};

// Earliest and latest date, "%Y-%m-%d"; both null when no row had a readable date.
struct DateSpan {
    std::optional<std::string> start;  // "start"
    std::optional<std::string> end;    // "end"
};

// Whether the payment data reaches far enough past the last order.
struct Coverage {
    std::optional<std::int64_t> trailing_days;          // "trailingDays"
    std::int64_t recommended_trailing_days = 0;         // "recommendedTrailingDays"
    bool sufficient = false;                            // "sufficient"
    std::optional<std::string> suggested_payments_end;  // "suggestedPaymentsEnd"
};

struct Revenue {
    double product_sales = 0.0;        // "productSales"
    double shipping_credits = 0.0;     // "shippingCredits"
    double promotional_rebates = 0.0;  // "promotionalRebates": zero or negative
    double gross_revenue = 0.0;        // "grossRevenue"
};

// One fee line. An "of which" line is part of money already counted in other
// lines: it is shown beneath them and never added to the total.
struct FeeLine {
    std::string key;        // "key": snake-case identifier, e.g. "selling_fees"
    std::string label;      // "label"
    double amount = 0.0;    // "amount": positive for a cost
    bool of_which = false;  // "ofWhich"
};

struct FeeBreakdown {
    std::vector<FeeLine> lines;  // "lines"
    double total = 0.0;          // "total": see fee_total()
};

// Positive values are tax collected or charged.
struct Taxes {
    double gst_on_sales = 0.0;  // "gstOnSales"
    double gst_on_fees = 0.0;   // "gstOnFees"
    double tcs = 0.0;           // "tcs"
    double tds = 0.0;           // "tds"
};

struct Refunds {
    std::uint64_t refund_count = 0;    // "refundCount"
    double refund_gross_amount = 0.0;  // "refundGrossAmount"
};

// An order that was shipped but never settled.
struct UnsettledOrder {
    std::string order_id;             // "orderId"
    std::string sku;                  // "sku"
    std::string purchase_date;        // "purchaseDate": "%Y-%m-%d" or ""
    std::string status;               // "status"
    double item_price = 0.0;          // "itemPrice"
    bool price_is_estimated = false;  // "priceIsEstimated"
};

// A fee charged well above its SKU's usual level.
struct FeeOutlier {
    std::string order_id;      // "orderId"
    std::string sku;           // "sku"
    double fee_charged = 0.0;  // "feeCharged"
    double typical_fee = 0.0;  // "typicalFee"
    double excess = 0.0;       // "excess"
};

// Money still to chase and fees to review.
struct Leakage {
    std::vector<UnsettledOrder> unsettled_orders;  // "unsettledOrders"
    double unsettled_value = 0.0;                  // "unsettledValue"
    std::vector<FeeOutlier> fee_outliers;          // "feeOutliers"
    double fee_outlier_excess = 0.0;               // "feeOutlierExcess"
    double reimbursements_received = 0.0;          // "reimbursementsReceived"
    double weight_handling_reversals = 0.0;        // "weightHandlingReversals"
    double pending_release = 0.0;                  // "pendingRelease"
    double total_recoverable = 0.0;                // "totalRecoverable": equals unsettledValue
};

struct SkuBreakdownRow {
    std::string sku;                    // "sku"
    std::string product_name;           // "productName"
    std::string asin;                   // "asin"
    std::int64_t units_sold = 0;        // "unitsSold"
    double gross_item_sales = 0.0;      // "grossItemSales"
    double net_product_sales = 0.0;     // "netProductSales"
    double attributed_fees = 0.0;       // "attributedFees"
    std::int64_t units_refunded = 0;    // "unitsRefunded"
    double refund_amount = 0.0;         // "refundAmount"
    std::int64_t orders_total = 0;      // "ordersTotal"
    std::int64_t orders_delivered = 0;  // "ordersDelivered"
    std::int64_t orders_returned = 0;   // "ordersReturned"
    std::int64_t orders_rto = 0;        // "ordersRto"
    std::int64_t orders_cancelled = 0;  // "ordersCancelled"
    std::int64_t units_kept = 0;        // "unitsKept"
    std::int64_t units_returned = 0;    // "unitsReturned"
    double return_rate = 0.0;           // "returnRate"
};

struct StateBreakdownRow {
    std::string state;              // "state": display name, "Unknown" when none
    std::int64_t orders_total = 0;  // "ordersTotal"
    std::int64_t delivered = 0;     // "delivered"
    std::int64_t returned = 0;      // "returned"
    std::int64_t rto = 0;           // "rto"
    std::int64_t cancelled = 0;     // "cancelled"
    double return_rate = 0.0;       // "returnRate"
};

struct MultiSkuLine {
    std::string sku;           // "sku"
    std::string product_name;  // "productName"
    std::string asin;          // "asin"
    std::int64_t units = 0;    // "units"
};

// An order that carries more than one distinct SKU.
struct MultiSkuOrder {
    std::string order_id;             // "orderId"
    std::string status;               // "status"
    double settlement = 0.0;          // "settlement"
    std::vector<MultiSkuLine> lines;  // "lines"
};

// The root record.
struct AnalysisReport {
    std::string marketplace;                         // "marketplace": "amazon" or "flipkart"
    std::uint64_t orders_processed = 0;              // "ordersProcessed"
    OrderCounts order_counts;                        // "orderCounts"
    std::int64_t total_units_sold = 0;               // "totalUnitsSold"
    std::uint64_t transaction_rows_processed = 0;    // "transactionRowsProcessed"
    DateSpan orders_date_range;                      // "ordersDateRange"
    std::optional<std::string> orders_month;         // "ordersMonth"
    DateSpan date_range;                             // "dateRange"
    Coverage coverage;                               // "coverage"
    Revenue revenue;                                 // "revenue"
    FeeBreakdown fees;                               // "fees"
    Taxes taxes;                                     // "taxes"
    Refunds refunds;                                 // "refunds"
    double ad_spend = 0.0;                           // "adSpend"
    double net_settlement_total = 0.0;               // "netSettlementTotal"
    double transfers_to_bank = 0.0;                  // "transfersToBank"
    Leakage leakage;                                 // "leakage"
    std::vector<SkuBreakdownRow> sku_breakdown;      // "skuBreakdown"
    std::vector<StateBreakdownRow> state_breakdown;  // "stateBreakdown"
    std::vector<MultiSkuOrder> multi_sku_orders;     // "multiSkuOrders"
};

// An ordinary fee line (ofWhich false).
FeeLine fee_line(std::string_view key, std::string_view label, double amount);

// A fee line that is part of money already in other lines (ofWhich true).
FeeLine fee_line_of_which(std::string_view key, std::string_view label, double amount);

// The fee total: the amounts of the lines whose ofWhich is false, added in
// line order starting from 0; "of which" lines never enter it.
double fee_total(const std::vector<FeeLine>& lines);

// A FeeBreakdown of these lines with its total by fee_total().
FeeBreakdown make_fee_breakdown(std::vector<FeeLine> lines);

// Tallies one class per distinct order id: total, one counter per class,
// successful = delivered + inTransit + pending, and
// returnRate = double(rto + returned) / double(total) * 100 (0 when total is 0).
OrderCounts tally_order_counts(std::span<const OrderStatusClass> classes);

// The report's JSON text: compact, keys in field order, non-finite numbers
// and absent optionals as null. Takes the report over and releases it.
Result<std::string> report_to_json(AnalysisReport report);

}  // namespace tallyfin
