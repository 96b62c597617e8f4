/*
 * Classifies each order of the orders report once, by its first status and whether a refund names
 * it, and derives from those classes the order counts, per-SKU outcome counts, per-state tallies,
 * multi-SKU orders and per-SKU rows. Lines reach their class through `line.order`, the order's
 * position in AmazonOrdersData::orders, which also indexes the OrderClassMap, so
 * order_status_classes must run first over the same orders. Most intermediate maps hold
 * string_views into the orders data, which must outlive them; the row builders copy the texts they
 * keep into strings.
 */
#include "amazon/amazon_outcomes.hpp"

#include <functional>
#include <unordered_set>
#include <utility>

#include "analysis/report_fields.hpp"
#include "reading/fields.hpp"
#include "report/orderings.hpp"

namespace tallyfin {

namespace {

// The four groups into which the breakdown counters file a class.
enum class ClassGroup { Cancelled, Rto, Returned, Delivered };

// Every class not named in a case lands in Delivered in both the SKU and the state breakdowns.
ClassGroup class_group(OrderStatusClass c) {
    switch (c) {
        case OrderStatusClass::Cancelled:
            return ClassGroup::Cancelled;
        case OrderStatusClass::Rto:
            return ClassGroup::Rto;
        case OrderStatusClass::Returned:
            return ClassGroup::Returned;
        default:
            // InTransit, Pending and Other orders count as delivered in the
            // breakdown rows.
            return ClassGroup::Delivered;
    }
}

// Units of Delivered, InTransit and Pending orders stayed sold; those of any
// other class came back.
bool units_kept(OrderStatusClass c) {
    return c == OrderStatusClass::Delivered || c == OrderStatusClass::InTransit ||
           c == OrderStatusClass::Pending;
}

// Key of the set of (order, sku) pairs already counted; both views point into the orders data's
// texts, so the set must not outlive it.
struct OrderSkuPair {
    std::string_view order_id;
    std::string_view sku;
    bool operator==(const OrderSkuPair&) const = default;
};

struct OrderSkuPairHash {
    std::size_t operator()(const OrderSkuPair& p) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(p.order_id);
        const std::size_t b = std::hash<std::string_view>{}(p.sku);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

}  // namespace

// classes[i] is the class of orders[i], which is what lets lines index the result by `line.order`.
OrderClassMap order_status_classes(const OrderEntries& orders,
                                   const OrderIdSet& refunded_order_ids) {
    OrderClassMap classes;
    classes.reserve(orders.size());
    // Classes depend only on the status text and the refunded flag, so each
    // distinct pair is classified once.
    StringMap<OrderStatusClass> plain;
    // The refunded flag is part of the key, so refunded and plain orders use separate caches
    // instead of one map keyed by status and flag.
    StringMap<OrderStatusClass> refunded;
    for (const OrderEntry& order : orders) {
        const bool was_refunded = refunded_order_ids.contains(order.order_id);
        auto& cache = was_refunded ? refunded : plain;
        auto found = cache.find(order.first_status);
        if (found == cache.end()) {
            found =
                cache.emplace(order.first_status, classify_status(order.first_status, was_refunded))
                    .first;
        }
        classes.push_back(found->second);
    }
    return classes;
}

OrderCounts tally_amazon_order_counts(const OrderClassMap& classes) {
    return tally_order_counts(classes);
}

SkuOutcomeMap count_sku_outcomes(const OrderLines& lines, const OrderClassMap& classes) {
    SkuOutcomeMap outcomes;
    // The pairs already counted: most orders carry one sku, so each order's
    // first sku is kept in a flat map and only further skus of an order go
    // to the set of pairs.
    std::vector<std::string_view> first_sku(classes.size());
    std::unordered_set<OrderSkuPair, OrderSkuPairHash> more_skus;
    for (const AmazonOrderLine& line : lines) {
        // A line whose order position has no class counts toward neither orders nor units.
        if (line.order >= classes.size()) {
            continue;
        }
        const OrderStatusClass cls = classes[line.order];
        SkuOutcomeCounts& counts = outcomes[line.sku];
        // An empty view marks an order not yet seen; that holds because kept lines never have an
        // empty sku.
        std::string_view& first = first_sku[line.order];
        const bool new_order = first.empty();
        if (new_order) {
            first = line.sku;
        }
        // A pair is new at the order's first line, or when the sku differs from the first sku and
        // is not yet in the set. E.g. an order with lines A, B, A, B counts A at the first line
        // and B at the second; the third matches `first` and the fourth fails to insert, so each
        // sku gets orders_total 1.
        const bool new_pair =
            new_order || (first != line.sku && more_skus.insert({line.order_id, line.sku}).second);
        if (new_pair) {
            ++counts.orders_total;
            switch (class_group(cls)) {
                case ClassGroup::Cancelled:
                    ++counts.orders_cancelled;
                    break;
                case ClassGroup::Rto:
                    ++counts.orders_rto;
                    break;
                case ClassGroup::Returned:
                    ++counts.orders_returned;
                    break;
                case ClassGroup::Delivered:
                    ++counts.orders_delivered;
                    break;
            }
        }
        // Units are added for every non-cancelled line, not only for new pairs. A class counted as
        // delivered above that is not Delivered, InTransit or Pending, such as Other, puts its
        // units in units_returned.
        if (!line.cancelled) {
            add_wrapping(units_kept(cls) ? counts.units_kept : counts.units_returned,
                         line.quantity);
        }
    }
    return outcomes;
}

StateTallyMap tally_order_states(const OrderLines& lines, const OrderClassMap& classes) {
    StateTallyMap tallies;
    // `seen` is indexed by order position, so each order is tallied once, under the state of its
    // first kept line in file order; the states of its later lines are ignored.
    std::vector<bool> seen(classes.size());
    // The grouping key is a pure function of the state text; states repeat
    // across orders, so each distinct text is keyed once.
    StringMap<StateTally*> by_text;
    for (const AmazonOrderLine& line : lines) {
        if (line.order >= classes.size() || seen[line.order]) {
            continue;
        }
        seen[line.order] = true;
        const OrderStatusClass cls = classes[line.order];
        // Distinct spellings with the same alnum_upper_key share one tally; by_text only saves
        // recomputing the key for a text already met.
        auto slot = by_text.find(line.state);
        if (slot == by_text.end()) {
            // Pointers to map values stay valid while the map grows.
            slot = by_text.emplace(line.state, &tallies[alnum_upper_key(line.state)]).first;
        }
        StateTally& tally = *slot->second;
        // The exact text is counted per order so that state_row can name the tally by its most
        // common spelling.
        ++tally.spelling_counts[line.state];
        ++tally.orders_total;
        switch (class_group(cls)) {
            case ClassGroup::Cancelled:
                ++tally.cancelled;
                break;
            case ClassGroup::Rto:
                ++tally.rto;
                break;
            case ClassGroup::Returned:
                ++tally.returned;
                break;
            case ClassGroup::Delivered:
                ++tally.delivered;
                break;
        }
    }
    return tallies;
}

// Ties are broken by length and then byte order, so the result does not depend on map iteration
// order. E.g. {"Kerala": 3, "KERALA": 3, "Kerala ": 1}: the two six-byte spellings tie at 3, and
// "KERALA" wins because 'E' sorts before 'e'.
std::optional<std::string_view> pick_state_spelling(
    const StringMap<std::uint64_t>& spelling_counts) {
    std::optional<std::string_view> best;
    std::uint64_t best_count = 0;
    for (const auto& [spelling, count] : spelling_counts) {
        const bool better =
            !best || count > best_count ||
            (count == best_count && (spelling.size() < best->size() ||
                                     (spelling.size() == best->size() && spelling < *best)));
        if (better) {
            best = spelling;
            best_count = count;
        }
    }
    return best;
}

// The key is unused; the row is named by its most common spelling, or "Unknown" when the tally has
// no spellings.
StateBreakdownRow state_row(std::string_view /*key*/, const StateTally& tally) {
    StateBreakdownRow row;
    const auto spelling = pick_state_spelling(tally.spelling_counts);
    row.state = spelling ? std::string(*spelling) : std::string("Unknown");
    row.orders_total = tally.orders_total;
    row.delivered = tally.delivered;
    row.returned = tally.returned;
    row.rto = tally.rto;
    row.cancelled = tally.cancelled;
    row.return_rate = return_rate_of(tally.returned, tally.rto, tally.orders_total);
    return row;
}

// state_row copies the chosen spelling into a string, so the rows do not depend on the tallies
// taken by value.
std::vector<StateBreakdownRow> collect_state_rows(StateTallyMap tallies) {
    std::vector<StateBreakdownRow> rows;
    rows.reserve(tallies.size());
    for (const auto& [key, tally] : tallies) {
        rows.push_back(state_row(key, tally));
    }
    return rows;
}

OrderLineGroups group_amazon_order_lines(const OrderLines& lines, std::size_t order_count) {
    // Count the lines of each order first; only orders of several lines get
    // a group, created at their first line so that groups come by first line.
    std::vector<std::uint32_t> line_counts(order_count);
    for (const AmazonOrderLine& line : lines) {
        if (line.order < order_count) {
            ++line_counts[line.order];
        }
    }
    constexpr std::uint32_t kNoGroup = static_cast<std::uint32_t>(-1);
    std::vector<std::uint32_t> group_of(order_count, kNoGroup);
    OrderLineGroups groups;
    for (const AmazonOrderLine& line : lines) {
        // Orders of one line, and lines whose position is past order_count, get no group. E.g.
        // lines for orders 0, 1, 0 give counts {2, 1}: order 0 gets group 0 at its first line with
        // both line pointers, order 1 none.
        if (line.order >= order_count || line_counts[line.order] < 2) {
            continue;
        }
        std::uint32_t& index = group_of[line.order];
        if (index == kNoGroup) {
            index = static_cast<std::uint32_t>(groups.size());
            groups.push_back({line.order_id, line.status, {}});
            groups.back().lines.reserve(line_counts[line.order]);
        }
        // Groups hold pointers into `lines`, so those OrderLines must stay alive and unchanged
        // while the groups are used.
        groups[index].lines.push_back(&line);
    }
    return groups;
}

std::optional<MultiSkuOrder> amazon_multi_sku_order(const OrderLineGroup& group,
                                                    const SettlementByOrder& settlement) {
    // Groups of one line are refused up front; a group whose lines all share one sku passes here
    // and is refused after merging.
    if (group.lines.size() < 2) {
        return std::nullopt;
    }
    // Lines of one order are few, so skus are matched by a linear search.
    std::vector<MultiSkuLine> built;
    for (const AmazonOrderLine* line : group.lines) {
        MultiSkuLine* same = nullptr;
        for (MultiSkuLine& existing : built) {
            if (existing.sku == line->sku) {
                same = &existing;
                break;
            }
        }
        if (same) {
            // A repeated sku adds its quantity to the entry of its first line, which keeps that
            // line's product name and asin.
            add_wrapping(same->units, line->quantity);
        } else {
            built.push_back({std::string(line->sku), std::string(line->product_name),
                             std::string(line->asin), line->quantity});
        }
    }
    if (built.size() < 2) {
        return std::nullopt;
    }
    sort_multi_sku_lines(built);
    MultiSkuOrder order;
    order.order_id = std::string(group.order_id);
    order.status = std::string(group.status);
    auto settled = settlement.find(group.order_id);
    // An order id missing from the settlement map gets settlement 0.0.
    order.settlement = settled == settlement.end() ? 0.0 : settled->second.settlement;
    order.lines = std::move(built);
    return order;
}

std::vector<MultiSkuOrder> collect_amazon_multi_sku_orders(OrderLineGroups groups,
                                                           const SettlementByOrder& settlement) {
    std::vector<MultiSkuOrder> orders;
    for (const OrderLineGroup& group : groups) {
        if (auto order = amazon_multi_sku_order(group, settlement)) {
            orders.push_back(std::move(*order));
        }
    }
    return orders;
}

SkuProductInfoMap first_product_info(const OrderLines& lines) {
    SkuProductInfoMap info;
    for (const AmazonOrderLine& line : lines) {
        // try_emplace never replaces an entry, which keeps the first line's values; the views
        // still point into the orders data's texts.
        info.try_emplace(line.sku, SkuProductInfo{line.product_name, line.asin});
    }
    return info;
}

SkuSet collect_amazon_skus(const SkuSalesMap& sales, const SkuFiguresMap& figures) {
    SkuSet skus;
    // The reserve is an upper bound; skus present in both maps are inserted once.
    skus.reserve(sales.size() + figures.size());
    for (const auto& entry : sales) {
        skus.insert(entry.first);
    }
    for (const auto& entry : figures) {
        skus.insert(entry.first);
    }
    return skus;
}

SkuBreakdownRow amazon_sku_row(std::string_view sku, const SkuSalesMap& sales,
                               const SkuFiguresMap& figures, const SkuOutcomeMap& outcomes,
                               const SkuProductInfoMap& info) {
    // Each source is optional: a sku absent from a map leaves that map's fields at their
    // SkuBreakdownRow defaults, e.g. a sku with transaction figures but no order lines gets no
    // product name, asin or units_sold.
    SkuBreakdownRow row;
    row.sku = std::string(sku);
    if (auto found = info.find(sku); found != info.end()) {
        row.product_name = std::string(found->second.product_name);
        row.asin = std::string(found->second.asin);
    }
    if (auto found = sales.find(sku); found != sales.end()) {
        row.units_sold = found->second.units;
        row.gross_item_sales = found->second.item_sales;
    }
    if (auto found = figures.find(sku); found != figures.end()) {
        row.net_product_sales = found->second.net_product_sales;
        row.attributed_fees = found->second.attributed_fees;
        row.units_refunded = found->second.units_refunded;
        row.refund_amount = found->second.refund_amount;
    }
    if (auto found = outcomes.find(sku); found != outcomes.end()) {
        fill_outcome_fields(row, found->second);
    }
    return row;
}

std::vector<SkuBreakdownRow> collect_amazon_sku_rows(SkuSet skus, const SkuSalesMap& sales,
                                                     const SkuFiguresMap& figures,
                                                     const SkuOutcomeMap& outcomes,
                                                     const SkuProductInfoMap& info) {
    std::vector<SkuBreakdownRow> rows;
    rows.reserve(skus.size());
    skus.for_each([&](std::string_view sku) {
        rows.push_back(amazon_sku_row(sku, sales, figures, outcomes, info));
    });
    return rows;
}

}  // namespace tallyfin
