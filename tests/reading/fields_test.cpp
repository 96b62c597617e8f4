/*
 * Tests the field parsers the reading code uses: money amounts, dates and times, Indian state
 * names, letter-and-digit keys, words split at white space, order status classes, date coverage
 * and the dominant value of a tally. Most of these are parameterized tables pairing an input with
 * its expected result, with many malformed inputs mapped to 0, to no date or to "Unknown".
 */
#include "reading/fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallyfin {
namespace {

struct AmountCase {
    const char* text;
    double expected;
};

class AmountTest : public ::testing::TestWithParam<AmountCase> {};

TEST_P(AmountTest, Reads) {
    const AmountCase& c = GetParam();
    const double v = parse_amount(c.text);
    // Infinities are compared exactly; other values use EXPECT_DOUBLE_EQ, which allows four units
    // in the last place.
    if (std::isinf(c.expected)) {
        EXPECT_EQ(v, c.expected) << c.text;
    } else {
        EXPECT_DOUBLE_EQ(v, c.expected) << c.text;
    }
}

const double kInf = std::numeric_limits<double>::infinity();

// The table expects currency marks and grouping commas or plain spaces to be dropped, so
// "1,00,000" gives 100000. Text that does not read as a number gives 0 rather than an error,
// including a tab or no-break space inside the digits, a lowercase "rs", a hex form and a double
// sign. Overflow gives an infinity of the matching sign and underflow gives 0.
INSTANTIATE_TEST_SUITE_P(
    Amounts, AmountTest,
    ::testing::Values(AmountCase{"\u20B91,234.50", 1234.5}, AmountCase{"Rs. 1,00,000", 100000},
                      AmountCase{"Rs500", 500}, AmountCase{"\"\"12.5\"", 12.5},
                      AmountCase{"-\u20B9500", -500}, AmountCase{"1 234", 1234},
                      AmountCase{"(500)", 0}, AmountCase{"INR 500", 0}, AmountCase{"12abc", 0},
                      AmountCase{"1\t234", 0}, AmountCase{"1\u00A0234", 0}, AmountCase{"", 0},
                      AmountCase{"   ", 0}, AmountCase{"1e3", 1000}, AmountCase{"1e400", kInf},
                      AmountCase{"-1e400", -kInf}, AmountCase{"1e-400", 0},
                      AmountCase{"-inf", -kInf}, AmountCase{"+Infinity", kInf},
                      AmountCase{"$ 42", 42}, AmountCase{" \u3000-7.25\u2003", -7.25},
                      AmountCase{".5", 0.5}, AmountCase{"5.", 5}, AmountCase{".", 0},
                      AmountCase{"+", 0}, AmountCase{"1e", 0}, AmountCase{"1e+", 0},
                      AmountCase{"+.5e-1", 0.05}, AmountCase{"0x10", 0}, AmountCase{"1_000", 0},
                      AmountCase{"rs 5", 0}, AmountCase{"RRs.s.5", 0.5}, AmountCase{"R$s5", 5},
                      AmountCase{"--5", 0}, AmountCase{"infinit", 0}, AmountCase{"nan(1)", 0},
                      AmountCase{"0.1", 0.1}, AmountCase{"-0", 0}, AmountCase{"-.5", -0.5},
                      AmountCase{"1.e5", 100000}, AmountCase{"+-5", 0}));

TEST(Amount, NotANumberAndSignedZero) {
    // NaN never equals itself, so isnan is used instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(parse_amount("NaN")));
    EXPECT_TRUE(std::isnan(parse_amount("nan")));
    EXPECT_TRUE(std::isnan(parse_amount("-nan")));
    // -0 equals 0 under ==, so only signbit can tell that the sign was kept.
    EXPECT_TRUE(std::signbit(parse_amount("-0")));
    // Nearest double, ties to even.
    EXPECT_EQ(parse_amount("9007199254740993"), 9007199254740992.0);
    EXPECT_EQ(parse_amount("2.2250738585072011e-308"), 2.2250738585072011e-308);
    // 4.9e-324 must round to the smallest subnormal double.
    EXPECT_EQ(parse_amount("4.9e-324"), std::numeric_limits<double>::denorm_min());
}

struct DateCase {
    const char* text;
    const char* expected;  // "%Y-%m-%d %H:%M:%S", or nullptr for none
};

class DateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTest, Reads) {
    const DateCase& c = GetParam();
    const auto dt = parse_date(c.text);
    if (c.expected == nullptr) {
        // An expected nullptr means parse_date must find no date at all.
        EXPECT_FALSE(dt.has_value()) << c.text << " read as " << dt->format_date_time();
    } else {
        ASSERT_TRUE(dt.has_value()) << c.text;
        EXPECT_EQ(dt->format_date_time(), c.expected) << c.text;
    }
}

// An offset is subtracted to reach UTC: 02:00 at +05:30 becomes 20:30 on the previous day.
// Lowercase t and z, a space for T, a Unicode minus and trailing white space are accepted; a
// fraction is dropped. A space before the offset, a missing offset, an offset without a colon and
// trailing text are refused. Year 0 minus one day formats as -0001-12-31.
INSTANTIATE_TEST_SUITE_P(
    Rfc3339, DateTest,
    ::testing::Values(
        DateCase{"2025-06-01T02:00:00+05:30", "2025-05-31 20:30:00"},
        DateCase{"2025-06-01T10:00:00Z", "2025-06-01 10:00:00"},
        DateCase{"2025-06-01t10:00:00z", "2025-06-01 10:00:00"},
        DateCase{"2025-06-01 10:00:00-01:00", "2025-06-01 11:00:00"},
        DateCase{"2025-06-01T23:30:00\u221201:00", "2025-06-02 00:30:00"},
        DateCase{"2025-06-01T10:00:00.123456789Z", "2025-06-01 10:00:00"},
        DateCase{"\"2025-06-01T10:00:00Z\"", "2025-06-01 10:00:00"},
        DateCase{" 2025-06-01T10:00:00Z\t", "2025-06-01 10:00:00"},
        DateCase{"2024-12-31T23:59:60Z", "2024-12-31 23:59:60"},
        DateCase{"2025-01-01T05:29:60+05:30", "2024-12-31 23:59:60"},
        // The offset carries a leap second into the next day; it stays a leap second.
        DateCase{"2025-06-01T23:59:60-00:01", "2025-06-02 00:00:60"},
        DateCase{"2025-06-01T10:00:00 +05:30", nullptr}, DateCase{"2025-06-01T10:00:00", nullptr},
        DateCase{"2025-06-01T10:00:00.Z", nullptr}, DateCase{"2025-06-01T10:00:00+24:00", nullptr},
        DateCase{"2025-06-01T10:00:00+05:60", nullptr},
        DateCase{"2025-06-01T10:00:00+0530", nullptr},
        DateCase{"2025-06-01T10:00:00Z ", "2025-06-01 10:00:00"},
        DateCase{"2025-06-01T10:00:00Zx", nullptr}, DateCase{"2025-02-29T10:00:00Z", nullptr},
        DateCase{"2025-06-01T24:00:00Z", nullptr}, DateCase{"2025-06-01T10:00:61Z", nullptr},
        DateCase{"0000-01-01T00:30:00+01:00", "-0001-12-31 23:30:00"}));

// Twelve-hour times map 12 am to 00 and 12 pm to 12, and 13 pm is refused. Only a three-letter
// month is read, so "June" fails. Day, month and time are range-checked, and a day or year too
// large is refused.
INSTANTIATE_TEST_SUITE_P(
    DayMonthYear, DateTest,
    ::testing::Values(
        DateCase{"1 Jun 2025 10:23:45 pm UTC", "2025-06-01 22:23:45"},
        DateCase{"1 jun 2025 10:23 PM", "2025-06-01 22:23:00"},
        DateCase{"1 Jun 2025 12:05:00 am", "2025-06-01 00:05:00"},
        DateCase{"1 Jun 2025 12:05:00 pm", "2025-06-01 12:05:00"},
        DateCase{"1 Jun 2025 13:00:00 pm", nullptr},
        DateCase{"1 Jun 2025 10:23:45 IST", "2025-06-01 10:23:45"},
        DateCase{"1 Jun 2025 10:23:45 UTC", nullptr}, DateCase{"1 June 2025 10:23:45 pm", nullptr},
        // "UTC" is cut as a suffix, once, and only in upper case; a sixth token is ignored.
        DateCase{"1 Jun 2025 10:23:45 PMUTC", "2025-06-01 22:23:45"},
        DateCase{"1 Jun 2025 10:23:45 pm UTC UTC", "2025-06-01 22:23:45"},
        DateCase{"1 Jun 2025 10:23:45 utc", "2025-06-01 10:23:45"},
        DateCase{"+01 JUN +2025 +10:+23:+45 Pm extra tokens", "2025-06-01 22:23:45"},
        DateCase{"31 Dec 2025 11:59:59 PM\u00A0UTC", "2025-12-31 23:59:59"},
        DateCase{"1 Jun 2025 10:23:45:99 am", "2025-06-01 10:23:45"},
        DateCase{"1 Jun 2025 10 pm", nullptr}, DateCase{"1 Jun 2025 10: pm", nullptr},
        DateCase{"-1 Jun 2025 10:00 pm", nullptr}, DateCase{"31 Jun 2025 10:00 pm", nullptr},
        DateCase{"1 Jun 2025 10:60 am", nullptr}, DateCase{"4294967296 Jun 2025 10:00 am", nullptr},
        DateCase{"1 Jun -44 10:00 am", "-0044-06-01 10:00:00"},
        DateCase{"1 Jun 2147483647 10:00 am", nullptr},
        DateCase{"1 Jun 2025 0:0:0 xx", "2025-06-01 00:00:00"}));

// Numeric dates put the day first, as in 01/06/2025, and a two-digit year is kept as written, so
// 05/06/25 gives year 25. A bare number, month 13, 30 February, slashes in year-first order and a
// five-digit year without a sign are refused.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DateTest,
    ::testing::Values(
        DateCase{"2025-06-01 10:00:00", "2025-06-01 10:00:00"},
        DateCase{"2025-06-01   10:00:00", "2025-06-01 10:00:00"},
        DateCase{"2025-06-0110:00:00", "2025-06-01 10:00:00"},
        DateCase{"2025-06-01 10:00:00 UTC", nullptr}, DateCase{"2025-06-01 10:00", nullptr},
        DateCase{"2025-6-1", "2025-06-01 00:00:00"}, DateCase{"2025- 6-1", "2025-06-01 00:00:00"},
        DateCase{"2025 -06-01", nullptr}, DateCase{"01/06/2025", "2025-06-01 00:00:00"},
        DateCase{"01-06-2025", "2025-06-01 00:00:00"}, DateCase{"05/06/25", "0025-06-05 00:00:00"},
        DateCase{"+12025-06-01", "+12025-06-01 00:00:00"},
        DateCase{"-0001-06-01", "-0001-06-01 00:00:00"}, DateCase{"1/6/+99999", nullptr},
        DateCase{"45444", nullptr}, DateCase{"2025-13-01", nullptr},
        DateCase{"2025-02-30", nullptr}, DateCase{"29/02/2024", "2024-02-29 00:00:00"},
        DateCase{"2025-06-01 10:00:60", nullptr}, DateCase{"2025/06/01", nullptr},
        DateCase{"20250-06-01", nullptr}, DateCase{"", nullptr}, DateCase{"\"\"", nullptr}));

TEST(DateTime, ComparesAndFormats) {
    // The leap second must sort after 23:59:59.999 and before the next midnight.
    const auto a = parse_date("2024-12-31T23:59:59.999Z");
    const auto leap = parse_date("2024-12-31T23:59:60Z");
    const auto b = parse_date("2025-01-01T00:00:00Z");
    ASSERT_TRUE(a && leap && b);
    EXPECT_LT(*a, *leap);
    EXPECT_LT(*leap, *b);
    EXPECT_EQ(leap->format_date(), "2024-12-31");
    EXPECT_EQ(b->format_month(), "2025-01");
    EXPECT_EQ(*parse_date("2025-06-01"), *parse_date("01/06/2025"));
    EXPECT_EQ(b->plus_days(20).format_date(), "2025-01-21");
    // days_between counts calendar days, so 23:59:59.999 to the following midnight is 1.
    EXPECT_EQ(days_between(*a, *b), 1);
    const auto last = DateTime::from_parts(DateTime::kMaxYear, 12, 31, 23, 0, 0);
    ASSERT_TRUE(last);
    // Adding days to the last hour of kMaxYear leaves the date unchanged instead of moving past
    // the last year.
    EXPECT_EQ(last->plus_days(20).format_date(), last->format_date());
}

struct StateCase {
    const char* text;
    const char* expected;
};

class StateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateTest, Normalizes) {
    // Case, dots, repeated or no-break spaces and old names all map to one upper-case name. Text
    // that matches no entry is upper-cased as it stands, as "TAMIL-NADU" shows, and empty or
    // punctuation-only text gives "Unknown".
    EXPECT_EQ(normalize_state(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    States, StateTest,
    ::testing::Values(StateCase{"TN", "TAMIL NADU"}, StateCase{"tn", "TAMIL NADU"},
                      StateCase{"T.N.", "TAMIL NADU"}, StateCase{"Tamil Nadu", "TAMIL NADU"},
                      StateCase{"new  delhi", "DELHI"}, StateCase{"Orissa", "ODISHA"},
                      StateCase{"pondicherry", "PUDUCHERRY"}, StateCase{"Tg", "TELANGANA"},
                      StateCase{"tamil-nadu", "TAMIL-NADU"}, StateCase{"", "Unknown"},
                      StateCase{" \t ", "Unknown"}, StateCase{"--..", "Unknown"},
                      StateCase{"  uttar\u00A0 pradesh ", "UTTAR PRADESH"},
                      StateCase{"stra\u00DFe", "STRASSE"}));

TEST(AlnumUpperKey, KeepsLettersAndDigitsOfAnyScript) {
    // Spaces, hyphens and punctuation are dropped, and letters are upper-cased.
    EXPECT_EQ(alnum_upper_key("TAMIL NADU"), "TAMILNADU");
    EXPECT_EQ(alnum_upper_key("TAMIL-NADU"), "TAMILNADU");
    EXPECT_EQ(alnum_upper_key("a1 b2!"), "A1B2");
    // Devanagari vowel signs are Alphabetic and stay; the virama is not, and
    // the danda is punctuation.
    EXPECT_EQ(alnum_upper_key("\u0926\u093F\u0932\u094D\u0932\u0940\u0964"),
              "\u0926\u093F\u0932\u0932\u0940");
    // Numeric: decimal digits of other scripts, Roman numerals, fractions.
    EXPECT_EQ(alnum_upper_key("\u0967\u2163\u00BD\u20B9"), "\u0967\u2163\u00BD");
    // Upper-casing may lengthen a letter: one character becomes "SS".
    EXPECT_EQ(alnum_upper_key("\u00DF"), "SS");
}

TEST(UpperCaseWords, SplitsAtWhiteSpace) {
    // Splits at any Unicode white space, including em and no-break spaces, while a hyphen stays
    // inside its word.
    EXPECT_EQ(upper_case_words("  new\u2003delhi-1 "),
              (std::vector<std::string>{"NEW", "DELHI-1"}));
    EXPECT_TRUE(upper_case_words(" \u00A0").empty());
}

struct StatusCase {
    const char* status;
    bool refunded;
    OrderStatusClass expected;
};

class StatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTest, Classifies) {
    const StatusCase& c = GetParam();
    // The refunded flag turns delivered, pending and empty statuses into Returned, but leaves
    // Cancelled and the RTO cases alone. "Shipping" is not read as shipped and gives Other.
    EXPECT_EQ(classify_status(c.status, c.refunded), c.expected)
        << c.status << " refunded=" << c.refunded;
}

using C = OrderStatusClass;
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusTest,
    ::testing::Values(
        StatusCase{"Cancelled", true, C::Cancelled},
        StatusCase{"Shipped - Returned to Seller", false, C::Rto},
        StatusCase{"Shipped - Rejected by Buyer", false, C::Rto},
        StatusCase{"Shipped - Rejected by Buyer", true, C::Rto},
        StatusCase{"RTO initiated", true, C::Rto},
        StatusCase{"Shipped - Delivered to Buyer", false, C::Delivered},
        StatusCase{"Shipped - Delivered to Buyer", true, C::Returned},
        StatusCase{"Unshipped", false, C::Pending}, StatusCase{"Pending", false, C::Pending},
        StatusCase{"Pending", true, C::Returned}, StatusCase{"Shipped", false, C::InTransit},
        StatusCase{"In Transit", false, C::InTransit},
        StatusCase{"DISPATCHED", false, C::InTransit}, StatusCase{"", false, C::Other},
        StatusCase{"", true, C::Returned}, StatusCase{"Shipping", false, C::Other},
        StatusCase{"\u0130ptal CANCEL", false, C::Cancelled}));

TEST(Coverage, NoOrderDate) {
    // With no order date there is nothing to measure: no trailing days and no suggested end, and
    // coverage counts as sufficient.
    const Coverage c = compute_coverage(std::nullopt, parse_date("2025-07-01"));
    EXPECT_FALSE(c.trailing_days.has_value());
    EXPECT_EQ(c.recommended_trailing_days, 20);
    EXPECT_TRUE(c.sufficient);
    EXPECT_FALSE(c.suggested_payments_end.has_value());
}

TEST(Coverage, TwentyDaysIsSufficient) {
    // 23:50 to 00:10 twenty days later counts as 20 whole calendar days, not 19. The suggested end
    // is the order date plus 20 days.
    const Coverage c =
        compute_coverage(parse_date("2025-06-30 23:50:00"), parse_date("2025-07-20 00:10:00"));
    EXPECT_EQ(c.trailing_days, 20);
    EXPECT_TRUE(c.sufficient);
    EXPECT_EQ(c.suggested_payments_end, "2025-07-20");
    EXPECT_EQ(c.recommended_trailing_days, 20);
}

TEST(Coverage, PaymentsEndingEarlierAreInsufficient) {
    const Coverage c = compute_coverage(parse_date("2025-06-30"), parse_date("2025-06-25"));
    // Payments ending before the orders give a negative count and are insufficient.
    EXPECT_EQ(c.trailing_days, -5);
    EXPECT_FALSE(c.sufficient);
    // With no payment end the result stays sufficient but still suggests 2025-07-20, which is 30
    // June plus 20 days.
    const Coverage n = compute_coverage(parse_date("2025-06-30"), std::nullopt);
    EXPECT_FALSE(n.trailing_days.has_value());
    EXPECT_TRUE(n.sufficient);
    EXPECT_EQ(n.suggested_payments_end, "2025-07-20");
}

TEST(DominantValue, NeedsEightyPercent) {
    // 4 of 5 is exactly 80% and wins, while 79 of 100 falls short. A tie, an empty tally and a
    // zero total give no value, and a single key with a positive count always wins.
    EXPECT_EQ(dominant_value({{"2025-06", 4}, {"2025-07", 1}}), "2025-06");
    EXPECT_EQ(dominant_value({{"2025-06", 79}, {"2025-07", 21}}), std::nullopt);
    EXPECT_EQ(dominant_value({{"2025-06", 1}, {"2025-07", 1}}), std::nullopt);
    EXPECT_EQ(dominant_value({}), std::nullopt);
    EXPECT_EQ(dominant_value({{"2025-06", 0}}), std::nullopt);
    EXPECT_EQ(dominant_value({{"2025-06", 3}}), "2025-06");
}

}  // namespace
}  // namespace tallyfin
