// Paths of the Flipkart test fixtures.
#pragma once

#include <string>
#include <string_view>

namespace tallyfin::testing {

inline std::string flipkart_fixture(std::string_view name) {
    return std::string(TALLYFIN_FIXTURES) + "/flipkart/" + std::string(name);
}

inline std::string workbook_fixture(std::string_view name) {
    return std::string(TALLYFIN_FIXTURES) + "/workbook/" + std::string(name);
}

}  // namespace tallyfin::testing
