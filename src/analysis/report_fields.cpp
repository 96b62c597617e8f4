#include "analysis/report_fields.hpp"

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

namespace {

bool ascii_not_space(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x80;
}

}  // namespace

std::string_view column_field(const DelimitedRecord& record, ReportColumn column) {
    if (column.position >= record.fields.size()) {
        return {};
    }
    const std::string_view field = record.fields[column.position];
    // A field that starts and ends with a visible ASCII character has nothing
    // to trim.
    if (field.empty() || (ascii_not_space(field.front()) && ascii_not_space(field.back()))) {
        return field;
    }
    return trim_white_space(field);
}

std::int64_t parse_quantity(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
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
    // The common form of report amounts, an optional minus, digits with
    // thousands separators and at most two decimals ("-1,234.50"), read as a
    // whole number of hundredths: both are exact doubles below 2^53, and IEEE
    // division rounds their quotient to the double nearest the decimal, as
    // parse_amount does. Anything else goes to parse_amount.
    std::size_t i = 0;
    const bool negative = field[0] == '-';
    if (negative) {
        ++i;
    }
    std::uint64_t hundredths = 0;
    int digits = 0;
    bool any_before_point = false;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c >= '0' && c <= '9') {
            hundredths = hundredths * 10 + static_cast<std::uint64_t>(c - '0');
            ++digits;
            any_before_point = true;
        } else if (c != ',') {
            break;
        }
    }
    int decimals = 0;
    if (i < field.size() && field[i] == '.') {
        for (++i; i < field.size() && decimals < 3; ++i, ++decimals) {
            const char c = field[i];
            if (c < '0' || c > '9') {
                break;
            }
            hundredths = hundredths * 10 + static_cast<std::uint64_t>(c - '0');
            ++digits;
        }
    }
    if (i != field.size() || !any_before_point || decimals > 2 || digits + (2 - decimals) > 15 ||
        field.back() == ',' || field.back() == '.') {
        return parse_amount(field);
    }
    for (; decimals < 2; ++decimals) {
        hundredths *= 10;
    }
    const double value = static_cast<double>(hundredths) / 100.0;
    return negative ? -value : value;
}

void lower_case_into(std::string_view text, std::string& out) {
    out.clear();
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = to_lower(text);
            return;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    }
}

}  // namespace tallyfin
