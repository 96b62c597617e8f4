// Column lookup by title: the header index of a report and the checks built
// on it.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reading/sheet_rows.hpp"
#include "report/result.hpp"

namespace tallyfin {

// Hash that lets a HeaderIndex be probed with a string_view.
struct TitleHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// Normalised column title -> 0-based column position; the leftmost of two
// columns with the same title wins.
using HeaderIndex = std::unordered_map<std::string, std::size_t, TitleHash, std::equal_to<>>;

// The index of a delimited-text header record: each title trimmed, stripped
// of surrounding double quotes and lower-cased. Empty titles are kept.
HeaderIndex build_header_index(std::span<const std::string_view> header);
HeaderIndex build_header_index(std::span<const std::string> header);

// The field under the named column, trimmed; "" when the column is absent or
// the record is too short. A view into the record's field.
std::string_view get_field(std::span<const std::string_view> record, const HeaderIndex& index,
                           std::string_view name);
std::string_view get_field(std::span<const std::string> record, const HeaderIndex& index,
                           std::string_view name);

// The required titles that the index lacks, in the given order.
std::vector<std::string> missing_column_names(const HeaderIndex& index,
                                              std::span<const std::string_view> required);

// The refusal naming the missing columns, or none when all are there.
// `article` and `report` are the caller's words, e.g. "an Amazon" and
// "orders report".
std::optional<std::string> missing_columns_message(const HeaderIndex& index,
                                                   std::span<const std::string_view> required,
                                                   std::string_view article,
                                                   std::string_view report);
inline std::optional<std::string> missing_columns_message(
    const HeaderIndex& index, std::initializer_list<std::string_view> required,
    std::string_view article, std::string_view report) {
    return missing_columns_message(index, std::span(required.begin(), required.size()), article,
                                   report);
}

// A workbook title: white-space words joined by one space, lower-cased.
std::string normalize_header_text(std::string_view text);

// The index of a row of workbook cells (or the ads report's header record):
// titles normalised by normalize_header_text, empty ones skipped.
HeaderIndex normalized_header_index(std::span<const std::string> cells);
HeaderIndex normalized_header_index(std::span<const std::string_view> cells);

// The column with exactly this title, else the leftmost whose title begins
// with it, else none.
std::optional<std::size_t> find_column(const HeaderIndex& index, std::string_view name);

// The first row that names every required title, or the refusal naming all
// of them.
Result<std::size_t> find_header_row(const SheetRows& rows,
                                    std::span<const std::string_view> required,
                                    std::string_view report);
inline Result<std::size_t> find_header_row(const SheetRows& rows,
                                           std::initializer_list<std::string_view> required,
                                           std::string_view report) {
    return find_header_row(rows, std::span(required.begin(), required.size()), report);
}

}  // namespace tallyfin
