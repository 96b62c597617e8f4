#include "flipkart/flipkart_sheet.hpp"

#include <cmath>
#include <limits>

#include "analysis/mapped_file.hpp"
#include "analysis/report_fields.hpp"
#include "reading/workbook/workbook.hpp"

namespace tallyfin {

std::size_t sheet_column(const HeaderIndex& index, std::string_view name) {
    const auto found = find_column(index, name);
    return found ? *found : std::numeric_limits<std::size_t>::max();
}

Result<SheetRows> read_orders_sheet(const std::string& path) {
    const std::optional<FileStamp> before = file_stamp(path);
    auto rows = read_sheet_rows(path, "Orders");
    if (!same_file(path, before)) {
        return make_error(file_changed_text(path));
    }
    return rows;
}

std::int64_t flipkart_quantity(std::string_view text) {
    const double amount = read_amount(text);
    // NaN fails the comparison and gives 1 with every amount below 1.
    if (!(amount >= 1.0)) {
        return 1;
    }
    // 2^63 is exact as a double; everything below it converts.
    if (amount >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(amount);
}

}  // namespace tallyfin
