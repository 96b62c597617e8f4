/*
 * These tests check the sort functions for report lists. SKUs sort byte-wise, states by total
 * descending then by name, and Amazon lists by amount descending with NaN last, with ties broken
 * by order id or kept in input order. Flipkart lists sort by order id alone, and fee amounts sort
 * ascending with NaN last. A randomized test at the end checks that a long list with many
 * non-finite and repeated keys comes out as a sorted and stable permutation.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/orderings.hpp"

namespace tallyfin {
namespace {

// Non-finite keys test where NaN and both infinities land relative to ordinary amounts.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Collects the order_id of each element in list order, for any record type with that field, so a
// whole ordering can be compared in one assertion.
template <class T>
std::vector<std::string> order_ids(const std::vector<T>& items) {
    std::vector<std::string> ids;
    for (const T& item : items) {
        ids.push_back(item.order_id);
    }
    return ids;
}

using Texts = std::vector<std::string>;

TEST(Orderings, SkuRowsByteWise) {
    std::vector<SkuBreakdownRow> rows;
    // The inputs mix upper and lower case, digit runs, a prefix of another SKU and a two-byte
    // UTF-8 letter.
    for (const char* sku : {"b", "B", "a-2", "\u00e9", "a-10", "ab", "a", "Z"}) {
        SkuBreakdownRow row;
        row.sku = sku;
        rows.push_back(row);
    }
    sort_sku_rows(rows);
    Texts skus;
    for (const auto& row : rows) {
        skus.push_back(row.sku);
    }
    // Upper case before lower case, digits not read as numbers, a prefix
    // first, and non-ASCII (lead byte >= 0x80) after all ASCII.
    EXPECT_EQ(skus, (Texts{"B", "Z", "a", "a-10", "a-2", "ab", "b", "\u00e9"}));
}

TEST(Orderings, MultiSkuLinesBySku) {
    std::vector<MultiSkuLine> lines = {
        {"SKU-9", "", "", 1}, {"SKU-10", "", "", 2}, {"A", "", "", 3}};
    sort_multi_sku_lines(lines);
    EXPECT_EQ(lines[0].sku, "A");
    EXPECT_EQ(lines[1].sku, "SKU-10");
    EXPECT_EQ(lines[2].sku, "SKU-9");
}

TEST(Orderings, StateRowsByTotalThenName) {
    // The second field is the total. KARNATAKA's 9 leads, the two 5s are ordered by name (ASSAM
    // before WEST BENGAL), and the negative total comes last.
    std::vector<StateBreakdownRow> rows = {
        {"WEST BENGAL", 5, 0, 0, 0, 0, 0},
        {"KARNATAKA", 9, 0, 0, 0, 0, 0},
        {"ASSAM", 5, 0, 0, 0, 0, 0},
        {"GOA", -1, 0, 0, 0, 0, 0},
    };
    sort_state_rows(rows);
    Texts states;
    for (const auto& row : rows) {
        states.push_back(row.state);
    }
    EXPECT_EQ(states, (Texts{"KARNATAKA", "ASSAM", "WEST BENGAL", "GOA"}));
}

TEST(Orderings, AmazonMultiSkuOrdersBySettlementNaNLast) {
    std::vector<MultiSkuOrder> orders = {
        {"402-B", "", 100.0, {}}, {"401-A", "", kNaN, {}},  {"403-C", "", 250.0, {}},
        {"402-A", "", 100.0, {}}, {"400-Z", "", -kInf, {}}, {"399-N", "", kNaN, {}},
        {"404-I", "", kInf, {}},
    };
    // Infinity comes first and minus infinity sits below every finite value but still before the
    // NaN settlements. The two 100.0 entries are ordered by order id (402-A before 402-B).
    sort_amazon_multi_sku_orders(orders);
    // Two NaN settlements are equal, so their order ids decide.
    EXPECT_EQ(order_ids(orders),
              (Texts{"404-I", "403-C", "402-A", "402-B", "400-Z", "399-N", "401-A"}));
}

// Zero and negative zero are equal keys. The multi-SKU sort then falls back to order id ("A"
// before "B"), while the unsettled sort keeps input order.
TEST(Orderings, NegativeAndPositiveZeroAreEqual) {
    std::vector<MultiSkuOrder> orders = {{"B", "", 0.0, {}}, {"A", "", -0.0, {}}};
    sort_amazon_multi_sku_orders(orders);
    EXPECT_EQ(order_ids(orders), (Texts{"A", "B"}));

    std::vector<UnsettledOrder> unsettled = {{"first", "", "", "", 0.0, false},
                                             {"second", "", "", "", -0.0, false}};
    sort_amazon_unsettled_orders(unsettled);
    EXPECT_EQ(order_ids(unsettled), (Texts{"first", "second"}));
}

TEST(Orderings, FlipkartListsByOrderId) {
    std::vector<MultiSkuOrder> orders = {{"OD2", "", 1.0, {}}, {"OD10", "", 9.0, {}}};
    sort_flipkart_multi_sku_orders(orders);
    // Flipkart lists ignore the amounts and compare order ids byte-wise, so "OD10" sorts before
    // "OD2" and a NaN price has no effect.
    EXPECT_EQ(order_ids(orders), (Texts{"OD10", "OD2"}));

    std::vector<UnsettledOrder> unsettled = {{"OD3", "", "", "", kNaN, false},
                                             {"OD1", "", "", "", 5.0, false}};
    sort_flipkart_unsettled_orders(unsettled);
    EXPECT_EQ(order_ids(unsettled), (Texts{"OD1", "OD3"}));
}

TEST(Orderings, AmazonUnsettledOrdersStableByPrice) {
    // The price sort is stable: line1 and line3 both hold 300.0 and keep their input order, and
    // NaN goes to the end.
    std::vector<UnsettledOrder> orders = {
        {"line1", "", "", "", 300.0, false},
        {"nan", "", "", "", kNaN, false},
        {"line2", "", "", "", 500.0, false},
        {"line3", "", "", "", 300.0, false},
    };
    sort_amazon_unsettled_orders(orders);
    EXPECT_EQ(order_ids(orders), (Texts{"line2", "line1", "line3", "nan"}));
}

TEST(Orderings, FeeOutliersStableByExcess) {
    // The last field is the excess. Infinity leads, the 10.0 pair keeps a-then-d order and the two
    // NaNs keep b-then-f order.
    std::vector<FeeOutlier> outliers = {
        {"a", "S", 0, 0, 10.0}, {"b", "S", 0, 0, kNaN}, {"c", "S", 0, 0, 20.0},
        {"d", "S", 0, 0, 10.0}, {"e", "S", 0, 0, kInf}, {"f", "S", 0, 0, kNaN},
    };
    sort_fee_outliers(outliers);
    EXPECT_EQ(order_ids(outliers), (Texts{"e", "c", "a", "d", "b", "f"}));
}

TEST(Orderings, FeeAmountsAscendingNaNLast) {
    // The order is ascending, the opposite of the other numeric sorts. The -0.0 (input index 5)
    // and the 0.0 (index 7) are equal keys, so stability leaves -0.0 first.
    std::vector<double> amounts = {3.0, kNaN, -kInf, 1.0, kInf, -0.0, kNaN, 0.0};
    sort_fee_amounts(amounts);
    ASSERT_EQ(amounts.size(), 8u);
    EXPECT_EQ(amounts[0], -kInf);
    EXPECT_TRUE(std::signbit(amounts[1]) && amounts[1] == 0.0);  // -0 keeps its place before +0
    EXPECT_FALSE(std::signbit(amounts[2]));
    EXPECT_EQ(amounts[3], 1.0);
    EXPECT_EQ(amounts[4], 3.0);
    EXPECT_EQ(amounts[5], kInf);
    EXPECT_TRUE(std::isnan(amounts[6]));
    EXPECT_TRUE(std::isnan(amounts[7]));
}

// An empty list and a one-element list with a NaN key come back unchanged.
TEST(Orderings, EmptyAndSingleListsUnchanged) {
    std::vector<FeeOutlier> none;
    sort_fee_outliers(none);
    EXPECT_TRUE(none.empty());
    std::vector<UnsettledOrder> one = {{"only", "x", "", "", kNaN, true}};
    sort_amazon_unsettled_orders(one);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].order_id, "only");
}

// Many NaN, infinite and repeated keys: the result is a sorted, stable
// permutation of the input (each element tagged with its input position).
TEST(Orderings, LargeListsWithNonFiniteKeysStayWholeAndStable) {
    // The fixed seed makes the 5000 draws from the pool the same on every run.
    std::mt19937 rng(7);
    const double pool[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1.5, -2.0, 100.0};
    std::vector<UnsettledOrder> orders;
    for (int i = 0; i < 5000; ++i) {
        UnsettledOrder o;
        // The order id is the input position, so it shows both which element moved and whether
        // equal keys kept their relative order.
        o.order_id = std::to_string(i);
        o.item_price = pool[rng() % std::size(pool)];
        orders.push_back(o);
    }
    sort_amazon_unsettled_orders(orders);
    ASSERT_EQ(orders.size(), 5000u);
    std::vector<bool> seen(5000, false);
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const int id = std::stoi(orders[i].order_id);
        // Each id must appear once, so no element is lost or duplicated.
        ASSERT_FALSE(seen[id]);
        seen[id] = true;
        if (i == 0) {
            continue;
        }
        const double prev = orders[i - 1].item_price;
        const double cur = orders[i].item_price;
        // Uses the library's own comparators: no element may belong before its predecessor, and
        // equivalent neighbours must have increasing input positions.
        ASSERT_FALSE(number_before_descending(cur, prev)) << i;
        if (numbers_equivalent(prev, cur)) {
            ASSERT_LT(std::stoi(orders[i - 1].order_id), id) << "not stable at " << i;
        }
    }
}

}  // namespace
}  // namespace tallyfin
