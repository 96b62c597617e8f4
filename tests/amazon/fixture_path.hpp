// Paths of the Amazon test fixtures.
#pragma once

#include <string>
#include <string_view>

namespace tallyfin::testing {

inline std::string amazon_fixture(std::string_view name) {
    return std::string(TALLYFIN_FIXTURES) + "/amazon/" + std::string(name);
}

}  // namespace tallyfin::testing
