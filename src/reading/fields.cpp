/*
 * Turns raw report fields into values: amounts, date-times, state names and order status classes,
 * plus two summaries over parsed data. Amounts are trimmed, unquoted and stripped of currency
 * marks and separators in a local buffer, then checked against a strict decimal grammar before
 * from_chars converts them. A DateTime holds days since 1970-01-01, seconds since midnight and
 * nanoseconds, and each date parser builds it through from_parts, which rejects any part out of
 * range. parse_date tries RFC 3339, then a day-month-year form with a month word, then four
 * numeric patterns, and the first that parses wins. State names get a letters-and-digits key for
 * alias lookup and otherwise fall back to their own words upper-cased.
 */
#include "reading/fields.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <locale.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "reading/text.hpp"

namespace tallyfin {

// ---------------------------------------------------------------------------
// Amounts

namespace {

// Removes every non-overlapping occurrence of `pat` from buf[0, len) in
// place, scanning left to right once (text that a removal joins together is
// not scanned again). Returns the new length.
std::size_t remove_all(char* buf, std::size_t len, std::string_view pat) {
    // Nothing can match, so the buffer is returned as it is without running the copy loop.
    if (len < pat.size()) {
        return len;
    }
    // out never passes i, so writing buf[out] never overwrites a byte not yet scanned; "1,234"
    // with "," becomes "1234" and the length becomes 4.
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < len) {
        // The bounds check keeps memcmp inside the buffer; a partial match at the end is copied
        // through as ordinary bytes.
        if (i + pat.size() <= len && std::memcmp(buf + i, pat.data(), pat.size()) == 0) {
            i += pat.size();
        } else {
            buf[out++] = buf[i++];
        }
    }
    return out;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a whole decimal number: [+-] (digits [. digits] | . digits) [(e|E)
// [+-] digits], or [+-] inf/infinity/nan in any case.
bool read_decimal(std::string_view s, double& value) {
    std::size_t i = 0;
    bool negative = false;
    // Only one sign is taken, so "+-5" leaves "-5" as the body and fails the digit scan.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const std::string_view body = s.substr(i);
    // The body must be exactly one of these words, so "info" or "inf5" go on to the digit scan and
    // fail there.
    if (equals_ascii_ignore_case(body, "inf") || equals_ascii_ignore_case(body, "infinity")) {
        value = negative ? -std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::infinity();
        return true;
    }
    if (equals_ascii_ignore_case(body, "nan")) {
        value = negative ? -std::numeric_limits<double>::quiet_NaN()
                         : std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // digits counts integer and fraction digits together, so ".5" and "5." pass but "." alone and
    // "e5" fail.
    std::size_t digits = 0;
    std::size_t j = 0;
    while (j < body.size() && is_digit(body[j])) {
        ++j;
        ++digits;
    }
    if (j < body.size() && body[j] == '.') {
        ++j;
        while (j < body.size() && is_digit(body[j])) {
            ++j;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    // An exponent needs at least one digit: "1e" and "1e+" fail.
    if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
        ++j;
        if (j < body.size() && (body[j] == '+' || body[j] == '-'))
            ++j;
        std::size_t exp_digits = 0;
        while (j < body.size() && is_digit(body[j])) {
            ++j;
            ++exp_digits;
        }
        if (exp_digits == 0)
            return false;
    }
    // Any byte left over fails the whole field, e.g. "12abc" or "1.2.3".
    if (j != body.size())
        return false;

    // from_chars is correctly rounded and locale-independent; it takes no '+'.
    const char* first = s.data() + (negative ? 0 : i);
    const char* last = s.data() + s.size();
    double v = 0.0;
    const auto res = std::from_chars(first, last, v, std::chars_format::general);
    // For a value such as 1e400 from_chars reports result_out_of_range and leaves v untouched, so
    // the text falls through to strtod_l.
    if (res.ec == std::errc() && res.ptr == last) {
        value = v;
        return true;
    }
    // Out of range: strtod in the C locale gives the signed infinity on
    // overflow and the nearest tiny value or zero on underflow.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // strtod_l needs a NUL-terminated string, which a view into the field does not give.
    const std::string copy(first, last);
    value = strtod_l(copy.c_str(), nullptr, c_locale);
    return true;
}

}  // namespace

double parse_amount(std::string_view text) {
    // Trimming comes first so quotes that white space surrounds are removed too.
    const std::string_view t = strip_surrounding_quotes(trim_white_space(text));
    // An empty field and an unreadable one both give 0.0, so callers cannot tell them apart from a
    // written zero.
    if (t.empty()) {
        return 0.0;
    }
    // Amount fields are short: work in a stack buffer, in place.
    char small[64];
    std::string large;
    char* buf = small;
    // A field of exactly 64 bytes still fits the stack buffer; only longer ones are copied to the
    // heap.
    if (t.size() > sizeof small) {
        large.assign(t);
        buf = large.data();
    } else {
        std::memcpy(small, t.data(), t.size());
    }
    std::size_t len = t.size();
    // Removal order matters: "Rs." goes before "Rs", so "Rs.100" loses its dot and reads 100
    // rather than ".100", which would read 0.1.
    len = remove_all(buf, len, "$");
    len = remove_all(buf, len, "\u20B9");
    len = remove_all(buf, len, "Rs.");
    len = remove_all(buf, len, "Rs");
    len = remove_all(buf, len, ",");
    // Spaces go last, after the currency marks, so "Rs 1 234" becomes "1234".
    len = remove_all(buf, len, " ");
    double value = 0.0;
    // "$1,234.50" is reduced to "1234.50" and reads 1234.5; a leading sign survives, so "-$5"
    // reads -5.
    return read_decimal(std::string_view(buf, len), value) ? value : 0.0;
}

// ---------------------------------------------------------------------------
// Date-times

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (valid input assumed).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts the year from March, so January and February belong to the year before and a leap day
    // falls at its end.
    y -= m <= 2;
    // Rounds toward negative infinity for years before 0, so each era covers exactly 400 years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1: March 1 gives 0 and January 1 (m = 1) gives 1532 / 5 =
    // 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 gives y = 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 =
    // 719468, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t y;
    unsigned m;
    unsigned d;
};

Civil civil_from_days(std::int64_t z) {
    // Moves day 0 to 0000-03-01, the start of an era, so the steps below mirror days_from_civil.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Subtracting the leap days in the era before dividing keeps the last day of a leap year in
    // that year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Months 1 and 2 were counted in the year before, so they move forward one; day 0 gives
    // 1970-01-01.
    return {y + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                       31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; from_parts checks the month before it calls this.
    return (m == 2 && is_leap(y)) ? 29 : kDays[m - 1];
}

// Range of day counts that plus_days clamps to and that parse_rfc3339 checks after shifting by the
// zone offset.
const std::int64_t kMinDay = days_from_civil(DateTime::kMinYear, 1, 1);
const std::int64_t kMaxDay = days_from_civil(DateTime::kMaxYear, 12, 31);

// Pads with leading zeros up to width and never truncates: 7 at width 2 gives "07", 123 gives
// "123". Callers pass values that are not negative.
void append_padded(std::string& out, std::int64_t v, int width) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    const auto len = static_cast<int>(res.ptr - buf);
    for (int i = len; i < width; ++i)
        out.push_back('0');
    out.append(buf, res.ptr);
}

// Years 0 to 9999 as four digits; others with their sign and at least four
// digits ("-0001", "+10000").
void append_year(std::string& out, std::int64_t y) {
    // Year -1 gives "-0001" and year 0 gives "0000".
    if (y < 0) {
        out.push_back('-');
        append_padded(out, -y, 4);
    } else {
        if (y > 9999)
            out.push_back('+');
        append_padded(out, y, 4);
    }
}

}  // namespace

// Validates every part before storing days since 1970-01-01 and seconds since midnight, so any
// DateTime built here is a real date and time in the year range.
std::optional<DateTime> DateTime::from_parts(std::int64_t year, unsigned month, unsigned day,
                                             unsigned hour, unsigned minute, unsigned second,
                                             std::uint32_t nanos) {
    if (year < kMinYear || year > kMaxYear)
        return std::nullopt;
    // The || stops before days_in_month when the month is out of range, keeping its table index
    // valid.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
        return std::nullopt;
    }
    // Second 60 is refused here; parse_rfc3339 passes 59 and marks the leap second in nanos
    // afterwards.
    if (hour > 23 || minute > 59 || second > 59 || nanos > 999'999'999)
        return std::nullopt;
    DateTime dt;
    dt.days = days_from_civil(year, month, day);
    dt.seconds = hour * 3600 + minute * 60 + second;
    dt.nanos = nanos;
    return dt;
}

// Each of these accessors reruns the whole day-count conversion.
int DateTime::year() const {
    return static_cast<int>(civil_from_days(days).y);
}
unsigned DateTime::month() const {
    return civil_from_days(days).m;
}
unsigned DateTime::day() const {
    return civil_from_days(days).d;
}

std::string DateTime::format_date() const {
    const Civil c = civil_from_days(days);
    std::string out;
    // Ten bytes fit "YYYY-MM-DD"; a signed or longer year just grows the string.
    out.reserve(10);
    append_year(out, c.y);
    out.push_back('-');
    append_padded(out, c.m, 2);
    out.push_back('-');
    append_padded(out, c.d, 2);
    return out;
}

std::string DateTime::format_month() const {
    const Civil c = civil_from_days(days);
    std::string out;
    out.reserve(7);
    append_year(out, c.y);
    out.push_back('-');
    append_padded(out, c.m, 2);
    return out;
}

std::string DateTime::format_date_time() const {
    std::string out = format_date();
    out.push_back(' ');
    append_padded(out, hour(), 2);
    out.push_back(':');
    append_padded(out, minute(), 2);
    out.push_back(':');
    // A leap second shows as second 60.
    append_padded(out, second() + (nanos >= 1'000'000'000 ? 1 : 0), 2);
    return out;
}

// Clamps to the year range instead of overflowing; writing days > kMaxDay - count avoids ever
// computing days + count for a huge count. Time of day and nanos are kept.
DateTime DateTime::plus_days(std::int64_t count) const {
    DateTime out = *this;
    if (count > 0 && days > kMaxDay - count) {
        out.days = kMaxDay;
    } else if (count < 0 && days < kMinDay - count) {
        out.days = kMinDay;
    } else {
        out.days = days + count;
    }
    return out;
}

// Whole days only, ignoring time of day; negative when to is the earlier day.
std::int64_t days_between(const DateTime& from, const DateTime& to) {
    return to.days - from.days;
}

namespace {

// Fixed-width digits at s[i..i+n); false when any is not a digit.
bool fixed_digits(std::string_view s, std::size_t i, std::size_t n, unsigned& v) {
    // v may be partly written when this fails; callers then discard it.
    if (i + n > s.size())
        return false;
    v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!is_digit(s[i + k]))
            return false;
        v = v * 10 + static_cast<unsigned>(s[i + k] - '0');
    }
    return true;
}

// RFC 3339: YYYY-MM-DD(T|t| )HH:MM:SS[.frac](Z|z|(+|-|U+2212)HH:MM), in UTC.
std::optional<DateTime> parse_rfc3339(std::string_view s) {
    unsigned year, month, day, hour, minute, second;
    // The first four-digit check guarantees at least four bytes and the length check at least 19,
    // so every index up to 18 read here and below is in range.
    if (!fixed_digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' ||
        !fixed_digits(s, 5, 2, month) || s[7] != '-' || !fixed_digits(s, 8, 2, day)) {
        return std::nullopt;
    }
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ')
        return std::nullopt;
    if (!fixed_digits(s, 11, 2, hour) || s[13] != ':' || !fixed_digits(s, 14, 2, minute) ||
        s[16] != ':' || !fixed_digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    std::size_t i = 19;
    std::uint32_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t start = i;
        // The first fraction digit counts hundreds of millions of nanoseconds: ".5" gives
        // 500000000; after nine digits scale reaches 0.
        std::uint32_t scale = 100'000'000;
        while (i < s.size() && is_digit(s[i])) {
            // Digits past the ninth are below a nanosecond and dropped.
            nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        // A dot with no digits after it fails.
        if (i == start)
            return std::nullopt;
    }
    // A zone is required; a time without Z or an offset is not RFC 3339 here.
    if (i >= s.size())
        return std::nullopt;
    std::int64_t offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else {
        int sign;
        if (s[i] == '+') {
            sign = 1;
            ++i;
        } else if (s[i] == '-') {
            sign = -1;
            ++i;
        } else if (s.substr(i, 3) == "\u2212") {
            sign = -1;
            i += 3;
        } else {
            return std::nullopt;
        }
        unsigned oh, om;
        // fixed_digits only guarantees i + 2 <= size, so the extra check keeps s[i + 2] in range.
        if (!fixed_digits(s, i, 2, oh) || i + 2 >= s.size() || s[i + 2] != ':' ||
            !fixed_digits(s, i + 3, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        i += 5;
        // "+05:30" gives 19800 seconds; the offset is at most 23:59, so one day step below is
        // always enough.
        offset = sign * static_cast<std::int64_t>(oh * 3600 + om * 60);
    }
    if (i != s.size())
        return std::nullopt;
    // Second 60 is kept as a leap second: from_parts gets 59 and nanos gets an extra second, which
    // format_date_time shows as 60.
    const bool leap = second == 60;
    auto dt = DateTime::from_parts(year, month, day, hour, minute, leap ? 59 : second, nanos);
    if (!dt)
        return std::nullopt;
    if (leap)
        dt->nanos += 1'000'000'000;
    // Written time minus the offset; the fraction (and a leap second) is kept.
    std::int64_t secs = static_cast<std::int64_t>(dt->seconds) - offset;
    std::int64_t days = dt->days;
    // 2025-01-01T02:00:00+05:30 gives 7200 - 19800 = -12600, so the result is 73800 seconds on
    // 2024-12-31, i.e. 20:30 UTC.
    if (secs < 0) {
        secs += kSecondsPerDay;
        --days;
    } else if (secs >= kSecondsPerDay) {
        secs -= kSecondsPerDay;
        ++days;
    }
    // The shift can push a date at either end of the year range outside it.
    if (days < kMinDay || days > kMaxDay)
        return std::nullopt;
    dt->days = days;
    dt->seconds = static_cast<std::uint32_t>(secs);
    return dt;
}

// An optional '+' then one or more digits, fitting an unsigned 32-bit value.
bool read_u32(std::string_view s, std::uint64_t& v) {
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    v = 0;
    for (char c : s) {
        if (!is_digit(c))
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so v stays below about 4.3e10 and the 64-bit sum never wraps.
        if (v > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    return true;
}

// An optional '+' or '-' then one or more digits, fitting a signed 32-bit value.
bool read_i32(std::string_view s, std::int64_t& v) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return false;
    std::int64_t mag = 0;
    for (char c : s) {
        if (!is_digit(c))
            return false;
        mag = mag * 10 + (c - '0');
        // The magnitude may reach 2^31 so that -2147483648 passes; the range check below then
        // refuses +2147483648.
        if (mag > std::int64_t{1} << 31)
            return false;
    }
    v = negative ? -mag : mag;
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

// "1 Jun 2025 10:23:45 pm", with an optional trailing "UTC"; no zone
// conversion.
std::optional<DateTime> parse_day_month_year(std::string_view t) {
    t = trim_white_space(t);
    // The suffix match is case-sensitive: "utc" stays and the token count then decides.
    if (t.ends_with("UTC")) {
        t.remove_suffix(3);
        t = trim_white_space(t);
    }
    // The first five white-space separated tokens; later ones are ignored.
    std::array<std::string_view, 5> tok;
    std::size_t count = 0;
    while (count < tok.size()) {
        const std::string_view w = next_word(t);
        if (w.empty()) {
            break;
        }
        tok[count++] = w;
    }
    // Five tokens are needed, so the time and a fifth word must both be present; a fifth word
    // other than am or pm leaves the hour as written, so "1 Jun 2025 22:00 x" reads 22:00.
    if (count < 5)
        return std::nullopt;

    std::uint64_t day;
    if (!read_u32(tok[0], day))
        return std::nullopt;
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    // No non-ASCII character lower-cases to these ASCII letters, so an ASCII
    // comparison without case is the same as lower-casing first.
    unsigned month = 0;
    for (unsigned m = 0; m < kMonths.size(); ++m) {
        if (equals_ascii_ignore_case(tok[1], kMonths[m]))
            month = m + 1;
    }
    if (month == 0)
        return std::nullopt;
    std::int64_t year;
    // The year only has to fit 32 bits here; from_parts applies the real year range.
    if (!read_i32(tok[2], year))
        return std::nullopt;

    std::array<std::string_view, 3> piece;
    std::size_t pieces = 0;
    std::string_view rest = tok[3];
    while (pieces < piece.size()) {
        const std::size_t colon = rest.find(':');
        piece[pieces++] = rest.substr(0, colon);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    // Hours and minutes are required; seconds default to 0 for "10:23".
    if (pieces < 2)
        return std::nullopt;
    std::uint64_t hour, minute, second = 0;
    if (!read_u32(piece[0], hour) || !read_u32(piece[1], minute))
        return std::nullopt;
    if (pieces == 3 && !read_u32(piece[2], second))
        return std::nullopt;

    // 12 pm stays 12 and 1 pm becomes 13; 12 am becomes 0. "13 pm" becomes 25 and is refused
    // below.
    if (equals_ascii_ignore_case(tok[4], "pm")) {
        if (hour != 12)
            hour += 12;
    } else if (equals_ascii_ignore_case(tok[4], "am")) {
        if (hour == 12)
            hour = 0;
    }
    // Checking the day here keeps the narrowing casts below from wrapping; whether the day exists
    // in that month is left to from_parts.
    if (hour >= 24 || minute >= 60 || second >= 60 || day > 31)
        return std::nullopt;
    return DateTime::from_parts(year, month, static_cast<unsigned>(day),
                                static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                                static_cast<unsigned>(second));
}

// Matches a pattern of %Y %m %d %H %M %S fields and literal characters
// against the whole text. A space matches any run of white space, none
// included; white space before a numeric field is skipped; %m %d %H %M %S
// take one or two digits; %Y takes one to four digits, or a sign and any
// number of digits, taken as written.
std::optional<DateTime> match_pattern(std::string_view s, std::string_view pattern) {
    // Fields the pattern lacks stay 0, so a date-only pattern gives midnight.
    std::int64_t year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t i = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const char pc = pattern[p];
        if (pc == ' ') {
            i = s.size() - trim_start_white_space(s.substr(i)).size();
            continue;
        }
        if (pc != '%') {
            if (i >= s.size() || s[i] != pc)
                return std::nullopt;
            ++i;
            continue;
        }
        const char field = pattern[++p];
        // White space before every numeric field is skipped even where the pattern has no space.
        i = s.size() - trim_start_white_space(s.substr(i)).size();
        if (field == 'Y') {
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
                const bool negative = s[i] == '-';
                ++i;
                const std::size_t start = i;
                std::int64_t v = 0;
                while (i < s.size() && is_digit(s[i])) {
                    // Saturate: any year this large is out of range anyway.
                    if (v < 1'000'000'000)
                        v = v * 10 + (s[i] - '0');
                    ++i;
                }
                if (i == start)
                    return std::nullopt;
                year = negative ? -v : v;
            } else {
                const std::size_t start = i;
                std::int64_t v = 0;
                // An unsigned year takes at most four digits; "20251-06-01" then fails at the
                // literal '-'.
                while (i < s.size() && i - start < 4 && is_digit(s[i])) {
                    v = v * 10 + (s[i] - '0');
                    ++i;
                }
                if (i == start)
                    return std::nullopt;
                year = v;
            }
            continue;
        }
        const std::size_t start = i;
        unsigned v = 0;
        // Two digits at most: "5/6/2025" with "%d/%m/%Y" gives day 5 and month 6.
        while (i < s.size() && i - start < 2 && is_digit(s[i])) {
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
            ++i;
        }
        if (i == start)
            return std::nullopt;
        switch (field) {
            case 'm':
                month = v;
                break;
            case 'd':
                day = v;
                break;
            case 'H':
                hour = v;
                break;
            case 'M':
                minute = v;
                break;
            case 'S':
                second = v;
                break;
            default:
                return std::nullopt;
        }
    }
    // The whole text must be used, which is what rejects a wrong pattern instead of a partial
    // match.
    if (i != s.size())
        return std::nullopt;
    return DateTime::from_parts(year, month, day, hour, minute, second);
}

}  // namespace

// Order decides ambiguous text: "01-06-2025" fails "%Y-%m-%d" (year 1, month 6, day 20, then "25"
// is left over) and reads as 1 June through "%d-%m-%Y"; slash dates are always day first.
std::optional<DateTime> parse_date(std::string_view text) {
    const std::string_view t = strip_surrounding_quotes(trim_white_space(text));
    if (t.empty())
        return std::nullopt;
    if (auto dt = parse_rfc3339(t))
        return dt;
    if (auto dt = parse_day_month_year(t))
        return dt;
    if (auto dt = match_pattern(t, "%Y-%m-%d %H:%M:%S"))
        return dt;
    if (auto dt = match_pattern(t, "%Y-%m-%d"))
        return dt;
    if (auto dt = match_pattern(t, "%d/%m/%Y"))
        return dt;
    return match_pattern(t, "%d-%m-%Y");
}

// ---------------------------------------------------------------------------
// States and keys

std::vector<std::string> upper_case_words(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view w : whitespace_words(text))
        words.push_back(to_upper(w));
    return words;
}

// ASCII bytes are kept only when they are letters or digits; other characters are decoded with ICU
// and kept when alphabetic or in a number category.
std::string alnum_upper_key(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    bool ascii = true;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                kept.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        auto j = static_cast<int32_t>(i);
        UChar32 cp;
        U8_NEXT(text.data(), j, static_cast<int32_t>(text.size()), cp);
        // An ill-formed sequence gives a negative cp and is dropped, while j has still moved past
        // it.
        if (cp >= 0) {
            const auto type = u_charType(cp);
            if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) {
                kept.append(text.substr(i, static_cast<std::size_t>(j) - i));
                ascii = false;
            }
        }
        i = static_cast<std::size_t>(j);
    }
    // An all-ASCII key is upper-cased by hand, skipping the Unicode case mapping.
    if (ascii) {
        for (char& c : kept) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        }
        return kept;
    }
    return to_upper(kept);
}

std::string normalize_state(std::string_view text) {
    const std::string key = alnum_upper_key(text);
    // A field with no letters or digits, such as "-" or "  ", becomes "Unknown".
    if (key.empty())
        return "Unknown";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAliases = {{
        {"TG", "TELANGANA"},
        {"TN", "TAMIL NADU"},
        {"PONDICHERRY", "PUDUCHERRY"},
        {"ORISSA", "ODISHA"},
        {"NEWDELHI", "DELHI"},
    }};
    // Aliases are matched on the key, so "T.N." and "tn" both give "TAMIL NADU" and " new delhi "
    // gives "DELHI".
    for (const auto& [alias, name] : kAliases) {
        if (key == alias)
            return std::string(name);
    }
    // Root-locale upper-casing has no context rules, so the joined words can
    // be upper-cased at once.
    std::string joined;
    joined.reserve(text.size());
    std::string_view rest = text;
    // Otherwise the original words are kept with their punctuation and joined by single spaces:
    // "tamil   nadu" gives "TAMIL NADU".
    for (std::string_view w = next_word(rest); !w.empty(); w = next_word(rest)) {
        if (!joined.empty()) {
            joined.push_back(' ');
        }
        joined += w;
    }
    return to_upper(joined);
}

// ---------------------------------------------------------------------------
// Status classes, coverage, dominant value

OrderStatusClass classify_status(std::string_view status, bool refunded) {
    // One buffer per thread is reused across calls, so lower-casing does not allocate each time
    // and threads do not share it.
    thread_local std::string s;
    to_lower_into(status, s);
    // Checks run in this order: a status naming cancel, rto, return or rejected wins over the
    // refunded flag, so a refunded "Returned" order is Rto, not Returned.
    if (contains(s, "cancel"))
        return OrderStatusClass::Cancelled;
    if (contains(s, "rto"))
        return OrderStatusClass::Rto;
    if (contains(s, "return"))
        return OrderStatusClass::Rto;
    if (contains(s, "rejected"))
        return OrderStatusClass::Rto;
    // A refund outranks delivered, pending and transit words.
    if (refunded)
        return OrderStatusClass::Returned;
    if (contains(s, "delivered"))
        return OrderStatusClass::Delivered;
    // "unshipped" is tested before "shipped", which it contains, so it counts as Pending.
    if (contains(s, "pending") || contains(s, "unshipped"))
        return OrderStatusClass::Pending;
    if (contains(s, "shipped") || contains(s, "transit") || contains(s, "dispatch")) {
        return OrderStatusClass::InTransit;
    }
    return OrderStatusClass::Other;
}

Coverage compute_coverage(const std::optional<DateTime>& latest_order,
                          const std::optional<DateTime>& latest_payment) {
    Coverage c;
    c.recommended_trailing_days = kRecommendedTrailingDays;
    c.sufficient = true;
    // With no order date coverage is reported sufficient and has no suggested end.
    if (!latest_order)
        return c;
    c.suggested_payments_end = latest_order->plus_days(kRecommendedTrailingDays).format_date();
    if (latest_payment) {
        // Negative when payments end before the last order, which makes coverage insufficient;
        // with no payment date at all it stays sufficient.
        const std::int64_t d = days_between(*latest_order, *latest_payment);
        c.trailing_days = d;
        c.sufficient = d >= kRecommendedTrailingDays;
    }
    return c;
}

std::optional<std::string> dominant_value(const CountTable& counts) {
    std::uint64_t total = 0;
    const CountTable::value_type* best = nullptr;
    for (const auto& entry : counts) {
        // The total saturates at the largest 64-bit value instead of wrapping.
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total;
        total += entry.second < room ? entry.second : room;
        // Strict > keeps the first of equal counts in the table's iteration order.
        if (best == nullptr || entry.second > best->second)
            best = &entry;
    }
    // An empty table, or one whose counts are all zero, has no dominant value.
    if (best == nullptr || total == 0)
        return std::nullopt;
    // Counts of 8 and 2 give 0.8, so the first value is returned; 7 and 3 give none.
    if (static_cast<double>(best->second) / static_cast<double>(total) >= 0.8)
        return best->first;
    return std::nullopt;
}

}  // namespace tallyfin
