/*
 * Checks three containers against plain references: StringMap against std::map through many
 * repeated inserts, TextStore for interning and for views that survive a move, and LargeVector
 * across mapped blocks. The map's keys are views into a TextStore, so the store is declared first
 * and outlives the map.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "analysis/string_map.hpp"
#include "analysis/text_store.hpp"
#include "reading/large_allocator.hpp"

namespace tallyfin {
namespace {

TEST(StringMap, AgreesWithAnOrderedMapThroughGrowth) {
    TextStore texts;
    StringMap<int> map;
    std::map<std::string, int> reference;
    // Keys are empty when i is 0, 5000, 10000 or 15000, and otherwise "order-" plus i % 7919, so
    // the map ends up with 7919 named keys plus the empty one.
    for (int i = 0; i < 20000; ++i) {
        // Keys repeat, and the empty key is a key like any other.
        const std::string key = i % 5000 == 0 ? std::string() : "order-" + std::to_string(i % 7919);
        auto [slot, inserted] =
            map.find_or_insert(key, [&](std::string_view k) { return texts.copy(k); });
        EXPECT_EQ(inserted, !reference.contains(key)) << key;
        slot->second += 1;
        reference[key] += 1;
    }
    ASSERT_EQ(map.size(), reference.size());
    std::size_t seen = 0;
    for (const auto& [key, count] : map) {
        EXPECT_EQ(reference.at(std::string(key)), count) << key;
        ++seen;
    }
    EXPECT_EQ(seen, reference.size());
    // i % 7919 is at most 7918, so this key is never formed.
    EXPECT_FALSE(map.contains("order-7919"));
    EXPECT_EQ(map.find("nothing"), map.end());
    // Equality ignores insertion order but compares values.
    EXPECT_TRUE((StringMap<int>{{"a", 1}, {"b", 2}} == StringMap<int>{{"b", 2}, {"a", 1}}));
    EXPECT_FALSE((StringMap<int>{{"a", 1}} == StringMap<int>{{"a", 2}}));
}

TEST(TextStore, InternSharesEqualTextsAndKeepsLongOnes) {
    TextStore texts;
    const std::string long_text(700000, 'x');  // longer than a quarter block
    const std::string_view a = texts.intern("SKU-1");
    const std::string_view stored_long = texts.copy(long_text);
    const std::string_view b = texts.intern(std::string("SKU-") + "1");
    // Equal texts interned from different buffers give the same stored address.
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(stored_long, long_text);
    EXPECT_EQ(texts.intern(""), "");
    // Only "SKU-1" counts, because copy does not intern and the empty text adds no entry.
    EXPECT_EQ(texts.interned_count(), 1u);
    // Views stay valid when the store moves.
    TextStore moved = std::move(texts);
    EXPECT_EQ(a, "SKU-1");
    EXPECT_EQ(stored_long.size(), 700000u);
}

TEST(LargeVector, MappedBlocksBehaveLikeOrdinaryOnes) {
    LargeVector<std::uint64_t> values;
    // 3,000,000 eight-byte values take 24,000,000 bytes.
    values.reserve(3'000'000);  // a mapped block
    for (std::uint64_t i = 0; i < 3'000'000; ++i) {
        values.push_back(i * 3);
    }
    values.push_back(1);  // grows into a new mapped block
    // The last value from the loop is 2,999,999 × 3 = 8,999,997.
    EXPECT_EQ(values[2'999'999], 2'999'999u * 3);
    EXPECT_EQ(values.back(), 1u);
    LargeVector<int> small = {1, 2, 3};
    EXPECT_EQ(small.size(), 3u);
}

}  // namespace
}  // namespace tallyfin
