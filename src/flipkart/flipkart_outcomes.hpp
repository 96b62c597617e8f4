// Order outcomes and breakdowns of the Flipkart analysis: the class of every
// order and the order counts, the per-SKU rows, the multi-SKU orders and the
// orders never settled.
//
// Every function reads the order lines and the settlement totals and builds
// its own result; collected lists come out in map order and are put in their
// fixed order by the sorts of report/orderings.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/sku_outcome_counts.hpp"
#include "analysis/string_map.hpp"
#include "flipkart/flipkart_orders.hpp"
#include "flipkart/flipkart_settlement.hpp"
#include "report/analysis_report.hpp"

namespace tallyfin {

// The class of a Flipkart status, case folded and "_" read as a space;
// `returned` (the settlement returned the order) makes any status that is
// neither cancelled nor returned to origin Returned.
OrderStatusClass classify_flipkart_status(std::string_view status, bool returned);

// The outcome counters of a SKU and the units of its non-cancelled lines.
struct FlipkartSkuCounts {
    SkuOutcomeCounts outcomes;
    std::int64_t units_sold = 0;
};
using FlipkartSkuCountsMap = StringMap<FlipkartSkuCounts>;

struct FlipkartOutcomes {
    // One class per distinct order id, each by its order's first line.
    std::vector<OrderStatusClass> order_classes;
    // Counters of every non-empty sku of the lines.
    FlipkartSkuCountsMap sku_counts;
};

// Each order classified by its first line in sheet order and counted for the
// sku of that line; every line's units counted for its own sku by the class
// of the line.
FlipkartOutcomes count_flipkart_outcomes(const FlipkartOrderLines& lines,
                                         const StringSet& returned_order_ids);

struct FlipkartProductInfo {
    std::string_view product_title;
    std::string_view fsn;
};
using FlipkartProductInfoMap = StringMap<FlipkartProductInfo>;

// The product title and FSN of the first line of each sku.
FlipkartProductInfoMap first_flipkart_product_info(const FlipkartOrderLines& lines);

// Every sku that the settlement figures or the counters name.
StringSet collect_flipkart_skus(const StringMap<SkuSettlement>& settlements,
                                const FlipkartSkuCountsMap& counts);

SkuBreakdownRow flipkart_sku_row(std::string_view sku, const StringMap<SkuSettlement>& settlements,
                                 const FlipkartSkuCountsMap& counts,
                                 const FlipkartProductInfoMap& info);

// One row per sku of the set, in set order.
std::vector<SkuBreakdownRow> collect_flipkart_sku_rows(const StringSet& skus,
                                                       const StringMap<SkuSettlement>& settlements,
                                                       const FlipkartSkuCountsMap& counts,
                                                       const FlipkartProductInfoMap& info);

// The lines of every order, each order's lines in sheet order: `lines` holds
// positions into the order lines, grouped by order, and `ends` where each
// order's group ends.
struct FlipkartOrderGroups {
    std::vector<std::uint32_t> lines;
    std::vector<std::uint32_t> ends;

    std::size_t size() const { return ends.size(); }
    std::span<const std::uint32_t> group(std::size_t g) const {
        const std::uint32_t begin = g == 0 ? 0 : ends[g - 1];
        return {lines.data() + begin, ends[g] - begin};
    }
};
FlipkartOrderGroups group_flipkart_order_lines(const FlipkartOrderLines& lines);

// The MultiSkuLine of one sku of an order.
MultiSkuLine multi_sku_line(const FlipkartOrderLine& first, std::int64_t units);

// One line per distinct sku of the order (the empty sku counts as one), in
// order of first occurrence: units summed, title and FSN of the first line.
std::vector<MultiSkuLine> collect_multi_sku_lines(const FlipkartOrderLines& lines,
                                                  std::span<const std::uint32_t> group);

// The order's entry when it holds two or more distinct skus.
std::optional<MultiSkuOrder> flipkart_multi_sku_order(const FlipkartOrderLines& lines,
                                                      std::span<const std::uint32_t> group,
                                                      const StringMap<double>& settlement_by_order);

std::vector<MultiSkuOrder> collect_flipkart_multi_sku_orders(
    const FlipkartOrderLines& lines, const FlipkartOrderGroups& groups,
    const StringMap<double>& settlement_by_order);

// Orders whose first non-cancelled line is delivered, returned or in transit
// and that no counted settlement row names, in sheet order.
std::vector<UnsettledOrder> collect_unsettled_flipkart_orders(const FlipkartOrderLines& lines,
                                                              const SettlementTotals& totals);

}  // namespace tallyfin
