// Money to chase in the Amazon analysis: orders shipped but never settled,
// and weight-handling fees charged well above their SKU's usual level.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "amazon/amazon_orders.hpp"
#include "amazon/amazon_transactions.hpp"
#include "reading/fields.hpp"
#include "report/analysis_report.hpp"

namespace tallyfin {

// Payments take up to this long to arrive after a purchase.
inline constexpr std::int64_t kSettlementWaitDays = 21;
// Smallest group of one SKU's weight-handling charges that is examined.
inline constexpr std::size_t kOutlierGroupMinimum = 4;
// A charge above this multiple of its group's median is an outlier.
inline constexpr double kOutlierFactor = 1.2;

// The purchase date-times whose orders should have been settled by the end of
// the transaction report: from its earliest date-time to its latest less 21
// days, both bounds included. Both bounds are none without transaction dates;
// the upper bound is none when the subtraction leaves the date-time range.
struct UnsettledWindow {
    std::optional<DateTime> lower;
    std::optional<DateTime> upper;
};

UnsettledWindow unsettled_window(const std::optional<DateTime>& earliest_transaction,
                                 const std::optional<DateTime>& latest_transaction);

using SkuSalesMap = StringMap<SkuSales>;

// The line as an unsettled order, or none when it is cancelled, has a
// transaction row, has no purchase date or was purchased outside the window.
std::optional<UnsettledOrder> unsettled_amazon_order(const AmazonOrderLine& line,
                                                     const UnsettledWindow& window,
                                                     const AmazonTransactionsData& transactions,
                                                     const SkuSalesMap& sku_sales);

// The unsettled orders in order-line order.
std::vector<UnsettledOrder> collect_unsettled_amazon_orders(
    const OrderLines& lines, const UnsettledWindow& window,
    const AmazonTransactionsData& transactions, const SkuSalesMap& sku_sales);

// The fees of the charges, same order.
std::vector<double> collect_fee_amounts(const std::vector<const WeightHandlingCharge*>& charges);

// The outliers among the weight-handling charges, SKU groups visited in
// ascending byte-wise sku order and charges in file order within a group
// (not yet sorted by excess).
std::vector<FeeOutlier> find_fee_outliers(const std::vector<WeightHandlingCharge>& charges);

}  // namespace tallyfin
