// Small helpers shared by the report readers of both marketplaces: columns resolved
// once per report, trimmed fields by position, integer quantities and an
// ASCII fast path for lower-casing.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reading/delimited_reader.hpp"
#include "reading/fields.hpp"
#include "reading/header_index.hpp"

namespace tallyfin {

// A column of a report, found by its normalised title once for the whole
// report so that each record's field is one bounds check away.
struct ReportColumn {
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
    std::size_t position = kAbsent;

    bool present() const { return position != kAbsent; }
};

ReportColumn find_report_column(const HeaderIndex& index, std::string_view title);

// The record's field under the column, trimmed of Unicode white space; ""
// when the column is absent or the record is shorter. Gives exactly what a
// lookup of the title through the header index would give.
std::string_view column_field(const DelimitedRecord& record, ReportColumn column);

// An integer quantity: an optional '+' or '-' and one or more ASCII digits,
// nothing else, within the signed 64-bit range; anything else reads as 0.
std::int64_t parse_quantity(std::string_view text);

// parse_amount of the field, without calling it for the empty field and the
// zero amount that most columns of most rows hold (both read as +0).
double read_amount(std::string_view field);

// The text lower-cased with full Unicode case mapping, written into `out`
// (reused between records so that lower-casing allocates nothing).
void lower_case_into(std::string_view text, std::string& out);

}  // namespace tallyfin

namespace tallyfin {

// Adds to a signed 64-bit unit count or counter, wrapping instead of
// overflowing when a crafted report pushes the sum past the range.
inline void add_wrapping(std::int64_t& sum, std::int64_t value) {
    sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(sum) +
                                    static_cast<std::uint64_t>(value));
}

// Adds a non-negative count to a non-negative sum, stopping at the largest
// signed 64-bit value instead of passing it.
inline void add_saturating(std::int64_t& sum, std::int64_t value) {
    sum = value > INT64_MAX - sum ? INT64_MAX : sum + value;
}

// Widens the range [earliest, latest] to take in the value; an unset end
// becomes the value.
inline void widen(std::optional<DateTime>& earliest, std::optional<DateTime>& latest,
                  const DateTime& value) {
    if (!earliest || value < *earliest) {
        earliest = value;
    }
    if (!latest || *latest < value) {
        latest = value;
    }
}

// |value| as a signed 64-bit number; the most negative value, whose magnitude
// does not fit, gives the largest value.
inline std::int64_t magnitude(std::int64_t value) {
    if (value >= 0) {
        return value;
    }
    return value == INT64_MIN ? INT64_MAX : -value;
}

}  // namespace tallyfin
