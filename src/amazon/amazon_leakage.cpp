/*
 * Finds order lines bought inside a settlement window that have no transaction row, pricing each
 * from its line or from its SKU's average sales, and flags weight-handling charges well above
 * their SKU's middle fee. unsettled_window turns the transaction report's first and last
 * date-times into the window that unsettled_amazon_order and collect_unsettled_amazon_orders test
 * purchases against. find_fee_outliers groups charges by SKU and uses collect_fee_amounts to get
 * each group's fees.
 */
#include "amazon/amazon_leakage.hpp"

#include <algorithm>
#include <string>

#include "report/orderings.hpp"

namespace tallyfin {

UnsettledWindow unsettled_window(const std::optional<DateTime>& earliest_transaction,
                                 const std::optional<DateTime>& latest_transaction) {
    UnsettledWindow window;
    if (!earliest_transaction || !latest_transaction) {
        return window;
    }
    window.lower = earliest_transaction;
    // 21 whole days back with the time of day kept, unless that leaves the
    // range of date-times.
    static const std::int64_t first_day = [] {
        auto first = DateTime::from_parts(DateTime::kMinYear, 1, 1);
        return first ? first->days : std::int64_t{0};
    }();
    // Subtracts only when at least 21 days lie between the latest date-time and the first day of
    // the smallest year; latest at first_day + 30 gives an upper bound at first_day + 9, same time
    // of day. Otherwise upper stays none and no order counts as unsettled.
    if (latest_transaction->days - first_day >= kSettlementWaitDays) {
        DateTime upper = *latest_transaction;
        upper.days -= kSettlementWaitDays;
        window.upper = upper;
    }
    return window;
}

std::optional<UnsettledOrder> unsettled_amazon_order(const AmazonOrderLine& line,
                                                     const UnsettledWindow& window,
                                                     const AmazonTransactionsData& transactions,
                                                     const SkuSalesMap& sku_sales) {
    if (line.cancelled || transactions.transacted(line.order_id) || !line.purchase_date ||
        !window.lower || !window.upper) {
        return std::nullopt;
    }
    const DateTime& purchased = *line.purchase_date;
    // Both bounds are inclusive: only purchases strictly outside them are dropped.
    if (purchased < *window.lower || *window.upper < purchased) {
        return std::nullopt;
    }
    UnsettledOrder order;
    order.order_id = std::string(line.order_id);
    order.sku = std::string(line.sku);
    order.purchase_date = purchased.format_date();
    order.status = std::string(line.status);
    if (line.item_price > 0) {
        order.item_price = line.item_price;
        order.price_is_estimated = false;
    } else {
        // The SKU's average price (after tax) over its non-cancelled rows.
        order.item_price = 0.0;
        auto sales = sku_sales.find(line.sku);
        if (sales != sku_sales.end() && sales->second.units > 0) {
            // 3 units and 1500.0 of sales give 500.0; with no entry or zero units the price stays
            // 0.0 but is still marked estimated.
            order.item_price = sales->second.item_sales / static_cast<double>(sales->second.units);
        }
        order.price_is_estimated = true;
    }
    return order;
}

std::vector<UnsettledOrder> collect_unsettled_amazon_orders(
    const OrderLines& lines, const UnsettledWindow& window,
    const AmazonTransactionsData& transactions, const SkuSalesMap& sku_sales) {
    std::vector<UnsettledOrder> orders;
    if (!window.lower || !window.upper) {
        return orders;
    }
    for (const AmazonOrderLine& line : lines) {
        if (auto order = unsettled_amazon_order(line, window, transactions, sku_sales)) {
            orders.push_back(std::move(*order));
        }
    }
    return orders;
}

std::vector<double> collect_fee_amounts(const std::vector<const WeightHandlingCharge*>& charges) {
    std::vector<double> fees;
    fees.reserve(charges.size());
    for (const WeightHandlingCharge* charge : charges) {
        fees.push_back(charge->fee);
    }
    return fees;
}

std::vector<FeeOutlier> find_fee_outliers(const std::vector<WeightHandlingCharge>& charges) {
    StringMap<std::vector<const WeightHandlingCharge*>> groups;
    for (const WeightHandlingCharge& charge : charges) {
        // The groups hold pointers into `charges`, so they are valid only while it is unchanged.
        groups[charge.sku].push_back(&charge);
    }
    // Visiting the groups by sku keeps outliers of equal excess in the same
    // order from run to run.
    std::vector<std::string_view> skus;
    skus.reserve(groups.size());
    for (const auto& entry : groups) {
        skus.push_back(entry.first);
    }
    std::sort(skus.begin(), skus.end(), text_before);

    std::vector<FeeOutlier> outliers;
    for (std::string_view sku : skus) {
        const auto& group = groups.at(sku);
        if (group.size() < kOutlierGroupMinimum) {
            continue;
        }
        std::vector<double> fees = collect_fee_amounts(group);
        sort_fee_amounts(fees);
        // The minimum group size keeps `fees` non-empty; with fees 10, 11, 12 and 30 sorted
        // ascending, index 2 gives 12, the bound is 14.4, and only 30 is reported, with an excess
        // of 18.
        const double typical = fees[fees.size() / 2];
        for (const WeightHandlingCharge* charge : group) {
            if (charge->fee > kOutlierFactor * typical) {
                outliers.push_back({std::string(charge->order_id), std::string(sku), charge->fee,
                                    typical, charge->fee - typical});
            }
        }
    }
    return outliers;
}

}  // namespace tallyfin
