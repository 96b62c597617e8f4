/*
 * Sorts each report list in place. The comparison functions give strict orders for byte-wise text
 * and for doubles with NaN last, and each sort_* function passes a comparison built from them to
 * one stable-sort helper. Where a comparison has no further key, ties keep their input order
 * because the sort is stable.
 */
#include "report/orderings.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tallyfin {

bool text_before(std::string_view a, std::string_view b) {
    // char_traits<char> compares as unsigned char, so this is the byte-wise
    // UTF-8 order with a prefix first.
    return a.compare(b) < 0;
}

// If b is NaN and a is a number, the second clause puts a first, and two NaNs give false both
// ways, so they are equivalent; e.g. [NaN, 2, 1] sorts to [1, 2, NaN].
bool number_before_ascending(double a, double b) {
    return a < b || (std::isnan(b) && !std::isnan(a));
}

// The NaN clause is the same as in the ascending form, so NaN still goes last: [NaN, 1, 2] sorts
// to [2, 1, NaN].
bool number_before_descending(double a, double b) {
    return a > b || (std::isnan(b) && !std::isnan(a));
}

bool numbers_equivalent(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

namespace {

template <class T, class Before>
void stable_sort_list(std::vector<T>& items, Before before) {
    // Empty and one-item lists are returned as they are, without calling the sort.
    if (items.size() < 2) {
        return;
    }
    std::stable_sort(items.begin(), items.end(), before);
}

}  // namespace

void sort_sku_rows(std::vector<SkuBreakdownRow>& rows) {
    stable_sort_list(rows, [](const SkuBreakdownRow& a, const SkuBreakdownRow& b) {
        return text_before(a.sku, b.sku);
    });
}

void sort_multi_sku_lines(std::vector<MultiSkuLine>& lines) {
    stable_sort_list(lines, [](const MultiSkuLine& a, const MultiSkuLine& b) {
        return text_before(a.sku, b.sku);
    });
}

void sort_state_rows(std::vector<StateBreakdownRow>& rows) {
    stable_sort_list(rows, [](const StateBreakdownRow& a, const StateBreakdownRow& b) {
        if (a.orders_total != b.orders_total) {
            return a.orders_total > b.orders_total;
        }
        return text_before(a.state, b.state);
    });
}

void sort_amazon_multi_sku_orders(std::vector<MultiSkuOrder>& orders) {
    stable_sort_list(orders, [](const MultiSkuOrder& a, const MultiSkuOrder& b) {
        // Ties are tested with the orderings' own notion of equal, so two NaN settlements, or -0
        // and +0, fall through to orderId: (NaN,"B") and (NaN,"A") come out as A, then B.
        if (!numbers_equivalent(a.settlement, b.settlement)) {
            return number_before_descending(a.settlement, b.settlement);
        }
        return text_before(a.order_id, b.order_id);
    });
}

void sort_flipkart_multi_sku_orders(std::vector<MultiSkuOrder>& orders) {
    stable_sort_list(orders, [](const MultiSkuOrder& a, const MultiSkuOrder& b) {
        return text_before(a.order_id, b.order_id);
    });
}

void sort_amazon_unsettled_orders(std::vector<UnsettledOrder>& orders) {
    stable_sort_list(orders, [](const UnsettledOrder& a, const UnsettledOrder& b) {
        // There is no second key, so equal prices, and NaN prices among themselves, keep their
        // input order.
        return number_before_descending(a.item_price, b.item_price);
    });
}

void sort_flipkart_unsettled_orders(std::vector<UnsettledOrder>& orders) {
    stable_sort_list(orders, [](const UnsettledOrder& a, const UnsettledOrder& b) {
        return text_before(a.order_id, b.order_id);
    });
}

void sort_fee_outliers(std::vector<FeeOutlier>& outliers) {
    stable_sort_list(outliers, [](const FeeOutlier& a, const FeeOutlier& b) {
        return number_before_descending(a.excess, b.excess);
    });
}

void sort_fee_amounts(std::vector<double>& amounts) {
    stable_sort_list(amounts, number_before_ascending);
}

}  // namespace tallyfin
