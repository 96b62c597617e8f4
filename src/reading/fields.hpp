// Field value helpers: amounts, dates, state names, status classes, payment
// coverage and the dominant entry of a count table.
//
// All are pure functions; a text that cannot be read gives a fixed fallback
// (0, no date, "Unknown", Other) instead of an error.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/analysis_report.hpp"

namespace tallyfin {

// The amount a report field holds, in rupees; 0 when the text is not a
// number. "inf", "infinity" and "nan" (any case, signed) read as non-finite.
double parse_amount(std::string_view text);

// A calendar date-time without zone: proleptic Gregorian date, time of day in
// whole seconds and a fraction in nanoseconds. A leap second is kept as second
// 59 with a fraction of one second or more, so it sorts after second 59 of the
// same minute. Values compare by date, then time of day, then fraction.
struct DateTime {
    static constexpr int kMinYear = -32767;
    static constexpr int kMaxYear = 32767;

    std::int64_t days = 0;      // days since 1970-01-01
    std::uint32_t seconds = 0;  // seconds since midnight, 0 to 86399
    std::uint32_t nanos = 0;    // 0 to 999'999'999, or up to 1'999'999'999 in a leap second

    // The date-time, or none when the date does not exist, the time is out of
    // range or the year lies outside kMinYear..kMaxYear. Seconds 0 to 59.
    static std::optional<DateTime> from_parts(std::int64_t year, unsigned month, unsigned day,
                                              unsigned hour = 0, unsigned minute = 0,
                                              unsigned second = 0, std::uint32_t nanos = 0);

    int year() const;
    unsigned month() const;
    unsigned day() const;
    unsigned hour() const { return seconds / 3600; }
    unsigned minute() const { return seconds / 60 % 60; }
    unsigned second() const { return seconds % 60; }

    std::string format_date() const;       // "%Y-%m-%d"
    std::string format_month() const;      // "%Y-%m"
    std::string format_date_time() const;  // "%Y-%m-%d %H:%M:%S"

    // Whole days later (or earlier when negative), time of day kept; clamped
    // to the first and last representable day.
    DateTime plus_days(std::int64_t count) const;

    friend auto operator<=>(const DateTime&, const DateTime&) = default;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Calendar days from the date of `from` to the date of `to` (times ignored).
std::int64_t days_between(const DateTime& from, const DateTime& to);

// The date-time a report field holds, or none. Tries, in order: RFC 3339
// (converted to UTC), day-month-year with a 12-hour clock, "%Y-%m-%d
// %H:%M:%S", "%Y-%m-%d", "%d/%m/%Y" and "%d-%m-%Y".
std::optional<DateTime> parse_date(std::string_view text);

// The text split at runs of white space, each word upper-cased.
std::vector<std::string> upper_case_words(std::string_view text);

// Only the alphabetic and numeric characters of the text, upper-cased.
std::string alnum_upper_key(std::string_view text);

// The delivery-state name used for grouping: "Unknown" for a text without
// letters or digits, the full name for a few abbreviations and old names,
// else the text's words upper-cased and joined with one space.
std::string normalize_state(std::string_view text);

// The class of an Amazon order from its status text and whether the order
// was refunded.
OrderStatusClass classify_status(std::string_view status, bool refunded);

// Days of payment data wanted after the last order.
inline constexpr std::int64_t kRecommendedTrailingDays = 20;

// Whether the payment data reaches far enough past the latest order.
Coverage compute_coverage(const std::optional<DateTime>& latest_order,
                          const std::optional<DateTime>& latest_payment);

// Counts per text (for example order rows per "%Y-%m" month).
using CountTable = std::unordered_map<std::string, std::uint64_t>;

// The text whose count is at least 80 % of the total, or none.
std::optional<std::string> dominant_value(const CountTable& counts);

}  // namespace tallyfin
