// Order outcomes and breakdowns of the Amazon analysis: one class per order,
// the order counts, and the per-SKU, per-state and multi-SKU lists.
//
// Every function reads the two aggregates and builds its own result; the
// collected lists come out in map order and are put in their fixed order by
// the sorts of report/orderings.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "amazon/amazon_orders.hpp"
#include "amazon/amazon_transactions.hpp"
#include "analysis/sku_outcome_counts.hpp"
#include "report/analysis_report.hpp"

namespace tallyfin {

using OrderIdSet = StringSet;
// One class per order id of the orders report, by the order's position in
// AmazonOrdersData::orders (which is how order lines refer to their order).
using OrderClassMap = std::vector<OrderStatusClass>;

// One class per order id of the orders report, from its first status and
// whether a Refund row names it.
OrderClassMap order_status_classes(const OrderEntries& orders,
                                   const OrderIdSet& refunded_order_ids);

// The report's orderCounts over the classes.
OrderCounts tally_amazon_order_counts(const OrderClassMap& classes);

using SkuOutcomeMap = StringMap<SkuOutcomeCounts>;

// Each (order, sku) pair counted once under its order's class; the units of
// non-cancelled lines as kept or returned.
SkuOutcomeMap count_sku_outcomes(const OrderLines& lines, const OrderClassMap& classes);

struct StateTally {
    // State text exactly as on the line -> orders counted under it.
    StringMap<std::uint64_t> spelling_counts;
    std::int64_t orders_total = 0;
    std::int64_t delivered = 0;
    std::int64_t returned = 0;
    std::int64_t rto = 0;
    std::int64_t cancelled = 0;
};
// alnum_upper_key of the state -> its tally.
using StateTallyMap = std::unordered_map<std::string, StateTally>;

// Each order counted once, under the state of its first line.
StateTallyMap tally_order_states(const OrderLines& lines, const OrderClassMap& classes);

// The spelling with the highest count; among those the shortest in bytes;
// among those the byte-wise smallest. None for no spellings.
std::optional<std::string_view> pick_state_spelling(
    const StringMap<std::uint64_t>& spelling_counts);

StateBreakdownRow state_row(std::string_view key, const StateTally& tally);

// One row per state key, in map order.
std::vector<StateBreakdownRow> collect_state_rows(StateTallyMap tallies);

struct OrderLineGroup {
    std::string_view order_id;
    std::string_view status;                    // status of the first line
    std::vector<const AmazonOrderLine*> lines;  // file order
};
// The groups of the orders that have more than one line, by first line:
// an order of one line can carry only one sku, so it is never a multi-SKU
// order and needs no group.
using OrderLineGroups = std::vector<OrderLineGroup>;

// `order_count` is the number of orders the lines refer to.
OrderLineGroups group_amazon_order_lines(const OrderLines& lines, std::size_t order_count);

// What the transaction report holds per order id (settlement).
using SettlementByOrder = StringMap<OrderMoney>;

// The multi-SKU order of a group, or none when its lines carry fewer than two
// distinct skus.
std::optional<MultiSkuOrder> amazon_multi_sku_order(const OrderLineGroup& group,
                                                    const SettlementByOrder& settlement);

// The multi-SKU orders among the groups, in map order.
std::vector<MultiSkuOrder> collect_amazon_multi_sku_orders(OrderLineGroups groups,
                                                           const SettlementByOrder& settlement);

struct SkuProductInfo {
    std::string_view product_name;
    std::string_view asin;
};
using SkuProductInfoMap = StringMap<SkuProductInfo>;

// Product name and asin of the first line of each sku.
SkuProductInfoMap first_product_info(const OrderLines& lines);

using SkuSalesMap = StringMap<SkuSales>;
using SkuFiguresMap = StringMap<SkuFigures>;
using SkuSet = StringSet;

// Every sku of SKU sales or SKU figures.
SkuSet collect_amazon_skus(const SkuSalesMap& sales, const SkuFiguresMap& figures);

SkuBreakdownRow amazon_sku_row(std::string_view sku, const SkuSalesMap& sales,
                               const SkuFiguresMap& figures, const SkuOutcomeMap& outcomes,
                               const SkuProductInfoMap& info);

// One row per sku of the set, in set order.
std::vector<SkuBreakdownRow> collect_amazon_sku_rows(SkuSet skus, const SkuSalesMap& sales,
                                                     const SkuFiguresMap& figures,
                                                     const SkuOutcomeMap& outcomes,
                                                     const SkuProductInfoMap& info);

}  // namespace tallyfin
