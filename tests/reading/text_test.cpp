#include "reading/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallyfin {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_white_space(" \t\n\v\f\r abc \r\n"), "abc");
    EXPECT_EQ(trim_white_space("\u0085\u00A0\u1680\u2000\u200A x y \u2028\u2029\u202F\u205F\u3000"),
              "x y");
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_white_space(""), "");
    // Zero-width space and the byte-order mark are not White_Space.
    EXPECT_EQ(trim_white_space("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
    // Broken UTF-8 at the ends is kept, never cut into.
    EXPECT_EQ(trim_white_space("\xE2\x80 a \xE2"), "\xE2\x80 a \xE2");
}

TEST(StripSurroundingQuotes, RemovesAllOfThem) {
    EXPECT_EQ(strip_surrounding_quotes("\"\"\"a\"b\"\""), "a\"b");
    EXPECT_EQ(strip_surrounding_quotes("\"\"\""), "");
}

TEST(CaseMapping, IsFullUnicode) {
    EXPECT_EQ(to_upper("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(to_upper("\uFB01le"), "FILE");
    EXPECT_EQ(to_lower("\u0130"), "i\u0307");
    EXPECT_EQ(to_lower("ABC def"), "abc def");
    EXPECT_EQ(to_lower("\u041F\u0420\u0418\u0412\u0415\u0422"),
              "\u043F\u0440\u0438\u0432\u0435\u0442");
    EXPECT_EQ(to_upper("\u0926\u093F"), "\u0926\u093F");
    // A long text grows past the first guess of its mapped length.
    const std::string many(200, 'x');
    std::string sharp;
    for (int i = 0; i < 100; ++i)
        sharp += "\u00DF";
    EXPECT_EQ(to_upper(sharp), std::string(200, 'S'));
    EXPECT_EQ(to_upper(many), std::string(200, 'X'));
}

TEST(WhitespaceWords, DropsEmptyPieces) {
    EXPECT_EQ(whitespace_words("  a  b\u3000c\u00A0\u00A0d "),
              (std::vector<std::string_view>{"a", "b", "c", "d"}));
    EXPECT_TRUE(whitespace_words(" \t ").empty());
    EXPECT_EQ(whitespace_words("\u0926\u093F x"),
              (std::vector<std::string_view>{"\u0926\u093F", "x"}));
}

struct Utf8Case {
    std::string bytes;
    bool valid;
};

TEST(Utf8, StrictValidation) {
    const Utf8Case cases[] = {
        {"", true},
        {"plain ascii text of some length", true},
        {"\u20B9 \u00E9 \U0001F600", true},
        {"\xC0\x80", false},          // overlong NUL
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong three-byte
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},
        {"abcdefgh\xE2\x82", false},  // truncated after the fast path
        {"abcdefghijklmnop\xFF", false},
        {"\xEF\xBF\xBF", true},
        {"\xF4\x8F\xBF\xBF", true},
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(utf8_error_offset("abcdefghij\xFFxyz"), 10u);
}

TEST(WordTests, AsciiCaseInsensitiveWholeWord) {
    EXPECT_TRUE(equals_ascii_ignore_case("Transfer", "transfer"));
    EXPECT_TRUE(equals_ascii_ignore_case("TRANSFER", "transfer"));
    EXPECT_FALSE(equals_ascii_ignore_case("Transfers", "transfer"));
    EXPECT_FALSE(equals_ascii_ignore_case(" Transfer", "transfer"));
    // U+212A KELVIN SIGN lower-cases to k, but this test is ASCII only.
    EXPECT_FALSE(equals_ascii_ignore_case("\u212Aey", "key"));
}

TEST(WordTests, LowerThenContains) {
    EXPECT_TRUE(lower_contains("Shipped - DELIVERED to Buyer", "delivered"));
    EXPECT_FALSE(lower_contains("Shipped", "delivered"));
    // Full lower-casing first: the Kelvin sign becomes k.
    EXPECT_TRUE(lower_contains("\u212AEY", "key"));
}

}  // namespace
}  // namespace tallyfin
