/*
 * Checks that read_amount, the quick reader of amounts, returns exactly the double parse_amount
 * returns, on fixed edge texts and on random texts. It also checks parse_quantity, which accepts
 * only signed digit strings within int64 and gives 0 otherwise, and checks magnitude at INT64_MIN.
 */
#include "analysis/report_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "reading/fields.hpp"

namespace tallyfin {
namespace {

// read_amount reads the common amounts itself; every text must give exactly
// what parse_amount gives, sign of zero included.
TEST(ReadAmount, AgreesWithParseAmountBitForBit) {
    // The texts cover grouping commas, including the "1,00,000" form, bare or leading points,
    // signs, exponents, NaN and infinity spellings, and digit runs long enough to strain double
    // precision.
    const char* texts[] = {"",
                           "0.00",
                           "-0.00",
                           "0",
                           "1,234.50",
                           "-1,234.5",
                           "12.34",
                           "0.1",
                           "0.07",
                           "-0.70",
                           "1.",
                           ".5",
                           "-.5",
                           ",",
                           ",5",
                           "5,",
                           "1,,2",
                           "1.234",
                           "1.2345",
                           "1e3",
                           "+5",
                           "-",
                           "007",
                           "1 234",
                           "\"5\"",
                           "Rs. 500",
                           "nan",
                           "-inf",
                           "12abc",
                           "999999999999999",
                           "9999999999999.99",
                           "99999999999999.99",
                           "123456789012345678",
                           "0.015",
                           "2.675",
                           "1,00,000",
                           "1,234,567,890,123.45",
                           "12,345,678,901,234.56",
                           "00000000000000001.00",
                           "-99999999999999.99",
                           "1E3",
                           "NaN",
                           "-nan",
                           "infinity",
                           "1e400",
                           "1.5e-3"};
    for (const char* text : texts) {
        const double expected = parse_amount(text);
        const double got = read_amount(text);
        // NaN never equals itself, so any NaN from both readers counts as agreement here.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << text;
            continue;
        }
        EXPECT_EQ(got, expected) << text;
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is compared on its own, as with
        // "-0.00".
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << text;
    }
}

// Texts made of the characters the common form uses, in every mix: the
// result must be parse_amount's double bit for bit.
TEST(ReadAmount, AgreesWithParseAmountOnMixedTexts) {
    // A fixed seed makes every run test the same texts.
    std::mt19937 random(20240301);
    // There are 16 characters and '9' appears four times, so each drawn character is a 9 with odds
    // 4/16. Lengths run from 0 to 21.
    constexpr std::string_view kAlphabet = "0123456789999,.-";
    for (int round = 0; round < 200000; ++round) {
        std::string text(random() % 22, ' ');
        for (char& c : text) {
            c = kAlphabet[random() % kAlphabet.size()];
        }
        const double expected = parse_amount(text);
        const double got = read_amount(text);
        // Comparing the bytes is stricter than the first test: zero signs and NaN bit patterns
        // must also match.
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text;
    }
}

TEST(ParseQuantity, SignedDigitsOnlyWithinRange) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // The text "9223372036854775808" is one past INT64_MAX and gives 0, as does any text with a
    // non-digit after the optional sign.
    const Case cases[] = {{"3", 3},
                          {"+3", 3},
                          {"-2", -2},
                          {"", 0},
                          {"+", 0},
                          {"2.0", 0},
                          {"1,000", 0},
                          {"3 units", 0},
                          {"9223372036854775807", INT64_MAX},
                          {"-9223372036854775808", INT64_MIN},
                          {"9223372036854775808", 0},
                          {"12345678901234567890", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(parse_quantity(c.text), c.value) << c.text;
    }
    // Negating INT64_MIN overflows int64, so its magnitude is expected to be INT64_MAX.
    EXPECT_EQ(magnitude(INT64_MIN), INT64_MAX);
    EXPECT_EQ(magnitude(-2), 2);
}

}  // namespace
}  // namespace tallyfin
