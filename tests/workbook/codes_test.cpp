// The character and error-code decoding shared by the binary readers (xls
// and xlsb): both turn UTF-16 code points and BIFF error codes into text
// and kinds through these, so a change here shows in both formats.
#include <gtest/gtest.h>

#include <string>

#include "reading/workbook/backends.hpp"

namespace tallyfin {
namespace {

TEST(AppendUtf8, EncodesEachLengthAndReplacesLoneSurrogates) {
    const struct {
        std::uint32_t code;
        const char* utf8;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x20B9, "\xE2\x82\xB9"},  // rupee sign
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x1F600, "\xF0\x9F\x98\x80"},  // a pair already joined by the caller
        {0xD800, "\xEF\xBF\xBD"},       // lone high surrogate
        {0xDFFF, "\xEF\xBF\xBD"},       // lone low surrogate
    };
    for (const auto& c : cases) {
        std::string out = "x";
        append_utf8(out, c.code);
        EXPECT_EQ(out, std::string("x") + c.utf8) << std::hex << c.code;
    }
}

TEST(ErrorOfCode, KnownCodesAndUnknownOnes) {
    const struct {
        unsigned code;
        CellError kind;
    } known[] = {
        {0x00, CellError::Null}, {0x07, CellError::Div0}, {0x0F, CellError::Value},
        {0x17, CellError::Ref},  {0x1D, CellError::Name}, {0x24, CellError::Num},
        {0x2A, CellError::NA},
    };
    for (const auto& k : known) {
        CellError error = CellError::Value;
        EXPECT_TRUE(error_of_code(k.code, error)) << k.code;
        EXPECT_EQ(error, k.kind) << k.code;
    }
    // 0x2B (data being fetched) is xlsb's alone; xls has no such code.
    for (unsigned code : {0x01u, 0x2Bu, 0xFFu}) {
        CellError error = CellError::Ref;
        EXPECT_FALSE(error_of_code(code, error)) << code;
        EXPECT_EQ(error, CellError::Ref) << code;
    }
}

}  // namespace
}  // namespace tallyfin
