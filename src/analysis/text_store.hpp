// Stable storage for the texts that an analysis keeps from its reports.
//
// The report readers hand out fields as short-lived views; the aggregates
// keep them as views into a TextStore instead of one std::string each, so a
// pass over a million records makes a few large allocations rather than
// millions of small ones. Views stay valid for the life of the store, also
// after the store (or the record that holds it) has been moved.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>
#include "analysis/string_map.hpp"

namespace tallyfin {

class TextStore {
  public:
    TextStore() = default;
    TextStore(TextStore&&) noexcept = default;
    TextStore& operator=(TextStore&&) noexcept = default;
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    // A stored copy of the text; equal texts share one copy.
    std::string_view intern(std::string_view text);

    // A stored copy of the text, without looking for an equal one.
    std::string_view copy(std::string_view text);

    // Number of distinct texts stored through intern().
    std::size_t interned_count() const { return interned_.size(); }

  private:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    StringSet interned_;
};

}  // namespace tallyfin
