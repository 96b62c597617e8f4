/*
 * Classifies Flipkart order statuses and builds the per-sku and per-order parts of the report from
 * the order lines. A status is lower-cased, its underscores become spaces, and it is tested for
 * keywords in a fixed order. A return seen in the settlements overrides every class but Cancelled
 * and Rto. Outcome counts take each order once by its first line but units from every line. The
 * sku rows merge settlement money, the first product info and those counts. Lines are grouped by
 * order id for the multi-sku orders, and unsettled orders are non-cancelled orders with no
 * settlement whose status says they shipped.
 */
#include "flipkart/flipkart_outcomes.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "analysis/report_fields.hpp"
#include "reading/text.hpp"
#include "report/orderings.hpp"

namespace tallyfin {

namespace {

// The class of a status when the settlement did not return its order.
OrderStatusClass status_class(std::string_view status) {
    std::string text;
    to_lower_into(status, text);
    // For example, "READY_TO_SHIP" becomes "ready to ship" and matches the Pending test below.
    std::replace(text.begin(), text.end(), '_', ' ');
    // The order of the tests decides overlaps: "courier return" is caught as Rto before the
    // general "return" test, and a status naming both delivered and shipped is Delivered.
    if (contains(text, "cancel")) {
        return OrderStatusClass::Cancelled;
    }
    if (contains(text, "courier return") || contains(text, "rto")) {
        return OrderStatusClass::Rto;
    }
    if (contains(text, "return")) {
        return OrderStatusClass::Returned;
    }
    if (contains(text, "delivered") || contains(text, "completed")) {
        return OrderStatusClass::Delivered;
    }
    if (contains(text, "ready to ship") || contains(text, "approved") ||
        contains(text, "pending")) {
        return OrderStatusClass::Pending;
    }
    if (contains(text, "shipped") || contains(text, "dispatch") || contains(text, "transit")) {
        return OrderStatusClass::InTransit;
    }
    return OrderStatusClass::Other;
}

// A returned order is Returned unless its status says cancelled or returned
// to origin, which the status tests ahead of the return test.
OrderStatusClass with_returned(OrderStatusClass base, bool returned) {
    // For example, Delivered with a return becomes Returned, while Rto with a return stays Rto.
    if (returned && base != OrderStatusClass::Cancelled && base != OrderStatusClass::Rto) {
        return OrderStatusClass::Returned;
    }
    return base;
}

// status_class of each distinct status text, computed once: a sheet holds a
// handful of statuses over many lines.
class StatusClasses {
  public:
    OrderStatusClass of(std::string_view status) {
        // try_emplace stores a default class for a new key, which is replaced at once with the
        // computed one.
        auto [slot, fresh] = classes_.try_emplace(status);
        if (fresh) {
            slot->second = status_class(status);
        }
        return slot->second;
    }

  private:
    StringMap<OrderStatusClass> classes_;
};

}  // namespace

OrderStatusClass classify_flipkart_status(std::string_view status, bool returned) {
    return with_returned(status_class(status), returned);
}

FlipkartOutcomes count_flipkart_outcomes(const FlipkartOrderLines& lines,
                                         const StringSet& returned_order_ids) {
    FlipkartOutcomes outcomes;
    StringSet seen_orders;
    StatusClasses classes;
    for (const FlipkartOrderLine& line : lines) {
        // Whether an order was returned comes from the settlements through its id, so every line
        // of that order gets the same override.
        const OrderStatusClass cls =
            with_returned(classes.of(line.status), returned_order_ids.contains(line.order_id));
        // insert is true only for the order's first line, so an order's class and totals come from
        // that line alone.
        const bool new_order = seen_orders.insert(line.order_id);
        if (new_order) {
            outcomes.order_classes.push_back(cls);
        }
        // A line without a sku still gave its order a class above, but it adds to no sku's counts.
        if (line.sku.empty()) {
            continue;
        }
        FlipkartSkuCounts& sku = outcomes.sku_counts[line.sku];
        SkuOutcomeCounts& counts = sku.outcomes;
        // Order totals go only to the sku of an order's first line; if that line has no sku, the
        // order counts toward no sku's totals.
        if (new_order) {
            ++counts.orders_total;
            switch (cls) {
                case OrderStatusClass::Cancelled:
                    ++counts.orders_cancelled;
                    break;
                case OrderStatusClass::Rto:
                    ++counts.orders_rto;
                    break;
                case OrderStatusClass::Returned:
                    ++counts.orders_returned;
                    break;
                case OrderStatusClass::Delivered:
                    ++counts.orders_delivered;
                    break;
                // Pending, InTransit and Other orders raise only orders_total.
                default:
                    break;
            }
        }
        if (!line.cancelled) {
            // Saturating addition keeps a very large quantity from overflowing the total.
            add_saturating(sku.units_sold, line.quantity);
        }
        // Units follow the class of each line. For example, a Delivered line of quantity 2 adds 2
        // to units_kept, while Cancelled and Other lines add to neither.
        switch (cls) {
            case OrderStatusClass::Rto:
            case OrderStatusClass::Returned:
                add_saturating(counts.units_returned, line.quantity);
                break;
            case OrderStatusClass::Delivered:
            case OrderStatusClass::InTransit:
            case OrderStatusClass::Pending:
                add_saturating(counts.units_kept, line.quantity);
                break;
            default:
                break;
        }
    }
    return outcomes;
}

FlipkartProductInfoMap first_flipkart_product_info(const FlipkartOrderLines& lines) {
    FlipkartProductInfoMap info;
    for (const FlipkartOrderLine& line : lines) {
        // try_emplace keeps the title and fsn of the first line for each sku, and later lines
        // never overwrite them.
        info.try_emplace(line.sku, FlipkartProductInfo{line.product_title, line.fsn});
    }
    return info;
}

StringSet collect_flipkart_skus(const StringMap<SkuSettlement>& settlements,
                                const FlipkartSkuCountsMap& counts) {
    StringSet skus;
    // The reserve is an upper bound, since a sku in both maps is inserted once.
    skus.reserve(settlements.size() + counts.size());
    for (const auto& entry : settlements) {
        skus.insert(entry.first);
    }
    for (const auto& entry : counts) {
        skus.insert(entry.first);
    }
    return skus;
}

SkuBreakdownRow flipkart_sku_row(std::string_view sku, const StringMap<SkuSettlement>& settlements,
                                 const FlipkartSkuCountsMap& counts,
                                 const FlipkartProductInfoMap& info) {
    SkuBreakdownRow row;
    row.sku = sku;
    if (auto found = info.find(sku); found != info.end()) {
        row.product_name = found->second.product_title;
        // The Flipkart fsn fills the row's asin field.
        row.asin = found->second.fsn;
    }
    if (auto found = settlements.find(sku); found != settlements.end()) {
        const SkuSettlement& s = found->second;
        row.gross_item_sales = s.sales;
        // Gross and net sales are both the settlement's sales figure.
        row.net_product_sales = s.sales;
        row.attributed_fees = s.fees;
        row.units_refunded = s.returned_units;
        row.refund_amount = s.refund_amount;
    }
    if (auto found = counts.find(sku); found != counts.end()) {
        row.units_sold = found->second.units_sold;
        // A sku found in only one source keeps the row's default values for the other's fields.
        fill_outcome_fields(row, found->second.outcomes);
    }
    return row;
}

std::vector<SkuBreakdownRow> collect_flipkart_sku_rows(const StringSet& skus,
                                                       const StringMap<SkuSettlement>& settlements,
                                                       const FlipkartSkuCountsMap& counts,
                                                       const FlipkartProductInfoMap& info) {
    std::vector<SkuBreakdownRow> rows;
    rows.reserve(skus.size());
    skus.for_each([&](std::string_view sku) {
        rows.push_back(flipkart_sku_row(sku, settlements, counts, info));
    });
    return rows;
}

FlipkartOrderGroups group_flipkart_order_lines(const FlipkartOrderLines& lines) {
    // Each line's group by its order id in order of first appearance, then
    // the lines placed group by group (a counting sort keeps sheet order
    // within a group).
    StringMap<std::uint32_t> group_of;
    std::vector<std::uint32_t> line_group(lines.size());
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // For example, order ids A, B, A, C give groups 0, 1, 0, 2 and sizes 2, 1, 1.
        auto [slot, fresh] =
            group_of.try_emplace(lines[i].order_id, static_cast<std::uint32_t>(sizes.size()));
        if (fresh) {
            sizes.push_back(0);
        }
        line_group[i] = slot->second;
        ++sizes[slot->second];
    }
    FlipkartOrderGroups groups;
    groups.ends.resize(sizes.size());
    std::vector<std::uint32_t> next(sizes.size());
    std::uint32_t end = 0;
    // Running sums give each group's first slot and its end: with sizes 2, 1, 1, next is 0, 2, 3
    // and ends is 2, 3, 4.
    for (std::size_t g = 0; g < sizes.size(); ++g) {
        next[g] = end;
        end += sizes[g];
        groups.ends[g] = end;
    }
    groups.lines.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Continuing the example, the line indices land as 0, 2, 1, 3: both A lines first, in
        // sheet order, then B, then C.
        groups.lines[next[line_group[i]]++] = static_cast<std::uint32_t>(i);
    }
    return groups;
}

MultiSkuLine multi_sku_line(const FlipkartOrderLine& first, std::int64_t units) {
    // The views are copied into owned strings, so the multi-sku lines do not depend on the orders'
    // TextStore.
    return MultiSkuLine{std::string(first.sku), std::string(first.product_title),
                        std::string(first.fsn), units};
}

std::vector<MultiSkuLine> collect_multi_sku_lines(const FlipkartOrderLines& lines,
                                                  std::span<const std::uint32_t> group) {
    // An order holds a few lines: the distinct skus are found by a scan.
    std::vector<std::pair<const FlipkartOrderLine*, std::int64_t>> skus;
    for (std::uint32_t i : group) {
        const FlipkartOrderLine& line = lines[i];
        // A linear search per line is quadratic in the order's size, which stays small.
        auto found = std::find_if(skus.begin(), skus.end(),
                                  [&](const auto& entry) { return entry.first->sku == line.sku; });
        if (found == skus.end()) {
            // The first line of each sku supplies its title and fsn, and quantities add up
            // saturating. For example, skus X×1, Y×2, X×3 give X 4 and Y 2.
            skus.emplace_back(&line, line.quantity);
        } else {
            add_saturating(found->second, line.quantity);
        }
    }
    std::vector<MultiSkuLine> result;
    result.reserve(skus.size());
    for (const auto& [first, units] : skus) {
        result.push_back(multi_sku_line(*first, units));
    }
    return result;
}

std::optional<MultiSkuOrder> flipkart_multi_sku_order(
    const FlipkartOrderLines& lines, std::span<const std::uint32_t> group,
    const StringMap<double>& settlement_by_order) {
    // A one-line order is never multi-sku.
    if (group.size() < 2) {
        return std::nullopt;
    }
    const FlipkartOrderLine& first = lines[group.front()];
    const bool several = std::any_of(group.begin() + 1, group.end(),
                                     [&](std::uint32_t i) { return lines[i].sku != first.sku; });
    // Several lines that all share one sku are also not a multi-sku order.
    if (!several) {
        return std::nullopt;
    }
    MultiSkuOrder order;
    order.order_id = first.order_id;
    order.status = first.status;
    // An order with no settlement keeps the default settlement value.
    if (auto found = settlement_by_order.find(first.order_id); found != settlement_by_order.end()) {
        order.settlement = found->second;
    }
    order.lines = collect_multi_sku_lines(lines, group);
    sort_multi_sku_lines(order.lines);
    return order;
}

std::vector<MultiSkuOrder> collect_flipkart_multi_sku_orders(
    const FlipkartOrderLines& lines, const FlipkartOrderGroups& groups,
    const StringMap<double>& settlement_by_order) {
    std::vector<MultiSkuOrder> orders;
    // Orders come out in the order of their first appearance in the sheet.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (auto order = flipkart_multi_sku_order(lines, groups.group(g), settlement_by_order)) {
            orders.push_back(std::move(*order));
        }
    }
    return orders;
}

std::vector<UnsettledOrder> collect_unsettled_flipkart_orders(const FlipkartOrderLines& lines,
                                                              const SettlementTotals& totals) {
    std::vector<UnsettledOrder> orders;
    StringSet examined;
    StatusClasses classes;
    for (const FlipkartOrderLine& line : lines) {
        // A cancelled line returns before the insert, so a later non-cancelled line of the same
        // order can still be examined.
        if (line.cancelled || !examined.insert(line.order_id) || totals.settled(line.order_id)) {
            continue;
        }
        // Unlike count_flipkart_outcomes, no returned override is applied here, and Pending, Rto,
        // Cancelled and Other orders are skipped.
        const OrderStatusClass cls = classes.of(line.status);
        if (cls != OrderStatusClass::Returned && cls != OrderStatusClass::Delivered &&
            cls != OrderStatusClass::InTransit) {
            continue;
        }
        UnsettledOrder& order = orders.emplace_back();
        order.order_id = line.order_id;
        order.sku = line.sku;
        // A line with no order date gives an empty purchase date.
        order.purchase_date = line.order_date ? line.order_date->format_date() : std::string();
        order.status = line.status;
    }
    return orders;
}

}  // namespace tallyfin
