/*
 * These tests cover the header helpers. They build a title-to-column index from a header row, look
 * up a record's field by title, find a column by exact or prefix match, report which required
 * titles are missing, and locate the header row inside a sheet of rows. Each test builds a small
 * index or sheet and checks the column numbers, the lookups or the user-facing message it
 * produces.
 */
#include "reading/header_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyfin {
namespace {

using Fields = std::vector<std::string_view>;

TEST(BuildHeaderIndex, NormalisesDelimitedTitles) {
    // The six titles cover surrounding spaces, doubled quotes, a second "sku" that only matches
    // after lower-casing, an empty title, a doubled inner space and a no-break space around a
    // sharp s. Building the index trims, strips the quotes and lower-cases, but keeps inner
    // spacing, so "order  id" is not folded to "order id".
    const Fields header = {" Order-Status ", "\"\"SKU\"\"",        "sku", "",
                           "order  id",      "\u00A0Stra\u00DFe\t"};
    const HeaderIndex index = build_header_index(header);
    EXPECT_EQ(index.at("order-status"), 0u);
    EXPECT_EQ(index.at("sku"), 1u);  // the first of two
    EXPECT_EQ(index.at(""), 3u);     // an empty title is a key too
    EXPECT_EQ(index.count("order id"), 0u);
    EXPECT_EQ(index.at("order  id"), 4u);
    EXPECT_EQ(index.at("stra\u00DFe"), 5u);
    // Six titles give five keys, because the second "sku" (column 2) loses to column 1 and adds no
    // key.
    EXPECT_EQ(index.size(), 5u);
}

TEST(NormalizedHeaderIndex, JoinsWordsAndSkipsBlanks) {
    // Here whitespace runs, including a newline and a no-break space, collapse to one space, and
    // blank cells are skipped. "Order\nId" therefore becomes a second "order id" and keeps column
    // 0; only two keys remain.
    const std::vector<std::string> cells = {"Order  Id", " ", "Order\nId", "SKU\u00A0 Code", ""};
    const HeaderIndex index = normalized_header_index(cells);
    EXPECT_EQ(index.at("order id"), 0u);
    EXPECT_EQ(index.at("sku code"), 3u);
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(normalize_header_text("  Order\r\n Id "), "order id");
}

TEST(GetField, TrimsAndFallsBackToEmpty) {
    // "far" maps to column 5, past the end of the three-field record used below.
    const HeaderIndex index = build_header_index(Fields{"a", "b", "c", "d", "e", "far"});
    const Fields record = {" x ", "\"q\"", "   "};
    EXPECT_EQ(get_field(record, index, "a"), "x");
    // get_field trims white space but, unlike the header build, leaves surrounding quotes in
    // place.
    EXPECT_EQ(get_field(record, index, "b"), "\"q\"");  // quotes stay
    EXPECT_EQ(get_field(record, index, "c"), "");
    EXPECT_EQ(get_field(record, index, "far"), "");  // record too short
    EXPECT_EQ(get_field(record, index, "missing"), "");
}

// Leftmost means the lowest column among the keys that start with the query: 4 beats 7. An exact
// key added later wins over any prefix match.
TEST(FindColumn, ExactThenLeftmostPrefix) {
    HeaderIndex index;
    index.emplace("sale amount (rs.)", 7);
    index.emplace("sale amount tax", 4);
    index.emplace("other", 1);
    EXPECT_EQ(find_column(index, "sale amount"), 4u);
    index.emplace("sale amount", 9);
    EXPECT_EQ(find_column(index, "sale amount"), 9u);
    EXPECT_EQ(find_column(index, "refund"), std::nullopt);
    EXPECT_EQ(find_column(HeaderIndex{}, ""), std::nullopt);
    // Matching only tries keys that begin with the query, so a query longer than every key finds
    // nothing.
    EXPECT_EQ(find_column(index, "sale amount (rs.) and more"), std::nullopt);
}

TEST(MissingColumns, MessageNamesThemInOrder) {
    const HeaderIndex index = build_header_index(Fields{"amazon-order-id", "purchase-date"});
    EXPECT_EQ(missing_columns_message(index, {"amazon-order-id", "purchase-date"}, "an Amazon",
                                      "orders report"),
              std::nullopt);
    // One missing title reads "the sku column", and several read "the sku, quantity columns". The
    // names come in the order of the required list, and titles that are present are left out.
    EXPECT_EQ(
        missing_columns_message(index, {"amazon-order-id", "sku"}, "an Amazon", "orders report"),
        "This does not look like an Amazon orders report \u2014 it is missing the sku "
        "column. Check you picked the right file.");
    EXPECT_EQ(missing_columns_message(index, {"sku", "purchase-date", "quantity"}, "an Amazon",
                                      "orders report"),
              "This does not look like an Amazon orders report \u2014 it is missing the sku, "
              "quantity columns. Check you picked the right file.");
    const std::string_view required[] = {"quantity", "sku"};
    EXPECT_EQ(missing_column_names(index, required), (std::vector<std::string>{"quantity", "sku"}));
}

TEST(FindHeaderRow, FirstRowNamingAllTitles) {
    // Row 1 names only "order id". Row 2 has both titles once its cells are normalized, so it wins
    // over row 3, which also qualifies. With nothing required, row 0 matches at once.
    const SheetRows rows = {
        {"Orders export", "", ""},
        {"Order Id", "", ""},
        {"", "ORDER  ID", "SKU"},
        {"order id", "sku", ""},
    };
    const auto found = find_header_row(rows, {"order id", "sku"}, "orders report");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, 2u);
    const auto first = find_header_row(rows, {}, "orders report");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, 0u);
}

TEST(FindHeaderRow, MessageListsAllRequiredTitles) {
    const SheetRows rows = {{"order id"}};
    const auto missing =
        find_header_row(rows, {"order item id", "sku", "quantity"}, "Flipkart orders report");
    ASSERT_FALSE(missing.ok());
    // The message lists every required title, not just the ones that were not found. An empty
    // sheet also fails.
    EXPECT_EQ(missing.error(),
              "Could not find the header row in the Flipkart orders report \u2014 expected a row "
              "naming order item id, sku, quantity. Check you picked the right file.");
    EXPECT_FALSE(find_header_row(SheetRows{}, {"sku"}, "settlement report").ok());
}

}  // namespace
}  // namespace tallyfin
