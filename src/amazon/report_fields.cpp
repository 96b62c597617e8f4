/*
 * Helpers for report columns: find a column's position by title, take a record's trimmed field
 * there, and read such fields as whole quantities, amounts or lower-cased text.
 */
#include "amazon/report_fields.hpp"

#include <limits>

#include "reading/fields.hpp"
#include "reading/text.hpp"

namespace tallyfin {

ReportColumn find_report_column(const HeaderIndex& index, std::string_view title) {
    auto found = index.find(title);
    if (found == index.end()) {
        return {};
    }
    return {found->second};
}

std::string_view column_field(const DelimitedRecord& record, ReportColumn column) {
    // A record too short for the column reads as an empty field.
    if (column.position >= record.fields.size()) {
        return {};
    }
    return trim_white_space(record.fields[column.position]);
}

std::int64_t parse_quantity(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // An empty text or a lone sign gives 0, as do a non-digit and a value beyond 64 bits.
    if (i == text.size()) {
        return 0;
    }
    // Accumulate as a negative number so that the most negative value fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        const int digit = c - '0';
        // Returns 0 before value * 10 - digit would pass below kMin; "9223372036854775808" gets
        // through here but ends as kMin, which has no positive counterpart, so the unsigned case
        // below yields 0.
        if (value < (kMin + digit) / 10) {
            return 0;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMin) {
            return 0;
        }
        return -value;
    }
    return value;
}

double read_amount(std::string_view field) {
    if (field.empty() || field == "0.00") {
        return 0.0;
    }
    return parse_amount(field);
}

void lower_case_into(std::string_view text, std::string& out) {
    out.clear();
    for (char c : text) {
        // A non-ASCII byte hands the whole text to to_lower, replacing the bytes built so far.
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = to_lower(text);
            return;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    }
}

}  // namespace tallyfin
