/*
 * Tests the workbook reader at three levels: cell_to_text turns one CellValue into text,
 * sheet_range_to_rows lays a SheetRange's cells out as a rectangle of those texts, and
 * read_sheet_rows and open_workbook choose a backend, find a sheet by its exact name, and return
 * its rows or an error text. Fixture files are found through fixture(), under the workbook folder
 * of the TALLYFIN_FIXTURES root. Most reading tests compare whole SheetRows with a literal, so any
 * change in trimming, number text or rectangle bounds shows up as a row mismatch labelled with the
 * file name. Failure tests check only the fixed message prefixes and whether "too large to read"
 * appears.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "reading/workbook/backends.hpp"
#include "reading/workbook/workbook.hpp"

namespace tallyfin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The returned path is also what the error texts must repeat, because the failure tests build
// their expected prefix from fixture() and compare it character for character.
std::string fixture(const std::string& name) {
    return std::string(TALLYFIN_FIXTURES) + "/workbook/" + name;
}

// DateTime cells use the same number field as floats, which is how the cell table shows that date
// serials come out as plain number texts.
CellValue number(double x, CellKind kind = CellKind::Float) {
    CellValue v;
    v.kind = kind;
    v.number = x;
    return v;
}

// The kind may be DateTimeIso or DurationIso, whose texts the table expects back untouched, while
// the default Text kind is trimmed.
CellValue text(std::string_view t, CellKind kind = CellKind::Text) {
    CellValue v;
    v.kind = kind;
    v.text = t;
    return v;
}

// Each row pairs a cell with its expected text, and that text is printed on failure so the failing
// case is named in the output.
TEST(CellToText, EachKindAsTheTableSays) {
    CellValue integer;
    integer.kind = CellKind::Integer;
    integer.integer = -5;
    CellValue big_integer = integer;
    // The int64 minimum has no positive counterpart within int64; its expected text is all
    // nineteen digits with the sign.
    big_integer.integer = std::numeric_limits<std::int64_t>::min();
    CellValue yes;
    yes.kind = CellKind::Boolean;
    yes.boolean = true;
    // Copies yes so the kind stays Boolean and only the flag differs.
    CellValue no = yes;
    no.boolean = false;
    CellValue div0;
    div0.kind = CellKind::Error;
    div0.error = CellError::Div0;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        CellValue cell;
        std::string expected;
    };
    // Whole floats print with no decimal point (12.0 gives "12") and negative zero gives "0".
    // Large values are written in full, not in exponent form: 1e20 gives a 1 and twenty zeros.
    // Tiny values are written as plain decimals, and 1/3 gives sixteen digits after the point.
    // Text is trimmed of surrounding white space, including non-ASCII spaces, but ISO date and
    // duration texts keep their leading space. A default CellValue gives the empty string.
    const Case cases[] = {
        {integer, "-5"},
        {big_integer, "-9223372036854775808"},
        {number(12.0), "12"},
        {number(12.5), "12.5"},
        {number(0.1), "0.1"},
        {number(-0.0), "0"},
        {number(-7), "-7"},
        {number(999999999999999.0), "999999999999999"},
        {number(1e15), "1000000000000000"},
        {number(1e20), "100000000000000000000"},
        {number(0.00000015), "0.00000015"},
        {number(-1234.5678), "-1234.5678"},
        {number(1.0 / 3), "0.3333333333333333"},
        {number(std::nan("")), "NaN"},
        {number(inf), "inf"},
        {number(-inf), "-inf"},
        {text("  padded \t"), "padded"},
        {text("   "), ""},
        {text("\xc2\xa0"
              "nbsp\xe3\x80\x80"),
         "nbsp"},  // NO-BREAK SPACE, IDEOGRAPHIC SPACE
        {yes, "true"},
        {no, "false"},
        {number(45809, CellKind::DateTime), "45809"},
        {number(45809.5, CellKind::DateTime), "45809.5"},
        {number(0.25, CellKind::DateTime), "0.25"},
        {text(" 2025-06-01T12:00:00", CellKind::DateTimeIso), " 2025-06-01T12:00:00"},
        {text("PT36H00M00S", CellKind::DurationIso), "PT36H00M00S"},
        {div0, "Div0"},
        {CellValue{}, ""},
    };
    // The streamed expected text labels which case failed.
    for (const Case& c : cases) {
        EXPECT_EQ(cell_to_text(c.cell), c.expected) << c.expected;
    }
}

// Each CellError is written as its enumerator name; the table covers eight kinds.
TEST(CellToText, ErrorKindNames) {
    const std::pair<CellError, const char*> names[] = {
        {CellError::Div0, "Div0"},   {CellError::NA, "NA"},
        {CellError::Name, "Name"},   {CellError::Null, "Null"},
        {CellError::Num, "Num"},     {CellError::Ref, "Ref"},
        {CellError::Value, "Value"}, {CellError::GettingData, "GettingData"},
    };
    for (auto [error, name] : names) {
        CellValue v;
        v.kind = CellKind::Error;
        v.error = error;
        EXPECT_EQ(cell_to_text(v), name);
    }
}

// Rows and columns are zero-based, so row 4, column 2 is C5. The rectangle's top-left corner is
// the smallest row and column that holds a cell, so the output starts at C5, not A1, and runs to
// F7: three rows by four columns. For example, F7 at (6,5) lands in output row 2, column 3.
TEST(SheetRangeToRows, RectangleStartsAtItsFirstCell) {
    SheetRange range;
    range.add_text(4, 2, "title");  // C5
    range.add_number(6, 5, 1.5);    // F7
    range.add_integer(5, 3, 7);     // D6
    range.add_integer(5, 3, 8);     // the later cell at D6 wins
    range.add_boolean(6, 2, true);
    SheetRows rows = sheet_range_to_rows(range);
    SheetRows expected = {
        {"title", "", "", ""},
        {"", "8", "", ""},
        {"true", "", "", "1.5"},
    };
    EXPECT_EQ(rows, expected);
}

TEST(SheetRangeToRows, EmptyRangeGivesNoRows) {
    SheetRange empty;
    EXPECT_TRUE(sheet_range_to_rows(empty).empty());
    // The text table is held by a shared pointer so several ranges can use it; add_shared_text's
    // last argument is an index into that table.
    auto table = std::make_shared<TextTable>();
    table->add("only");
    SheetRange past_end;
    past_end.set_shared_texts(table);
    past_end.add_shared_text(0, 0, 1);  // past the table's end: nothing stored
    EXPECT_TRUE(sheet_range_to_rows(past_end).empty());
    SheetRange one;
    one.set_shared_texts(table);
    // Index 0 is the table's only entry, and as the range's only cell it makes a one-by-one
    // rectangle, whatever its row and column.
    one.add_shared_text(2, 1, 0);
    EXPECT_EQ(sheet_range_to_rows(one), (SheetRows{{"only"}}));
}

// Cells out of reading order, after some in order, give the same rows as
// the same cells in order; the texts built so far are kept as they are.
TEST(SheetRangeToRows, CellsOutOfOrderAfterCellsInOrder) {
    SheetRange range;
    range.add_text(1, 2, " 2025-06-01", CellKind::DateTimeIso);
    range.add_number(1, 3, 0.5);
    range.add_text(2, 2, "  b ");
    range.add_integer(1, 1, 7);  // left of the first cell, in an earlier row
    range.add_integer(2, 2, 9);  // replaces "b"
    // The rectangle covers rows 1 to 2 and columns 1 to 3, two by three. The ISO text keeps its
    // leading space, and the replaced cell shows only its newer value.
    SheetRows expected = {{"7", " 2025-06-01", "0.5"}, {"", "9", ""}};
    EXPECT_EQ(sheet_range_to_rows(range), expected);
}

// Built-in format ids and custom format codes each decide whether a number cell is a date. Codes
// with date letters, or with an elapsed-hour bracket, count as dates. Quoted text, a character
// escaped by a backslash, padding after an underscore, currency and colour brackets, exponents and
// the text format do not count, even where they contain letters that dates use.
TEST(NumberFormats, DateFormatsByIdAndCode) {
    for (unsigned id : {14u, 18u, 22u, 45u, 47u})
        EXPECT_TRUE(is_date_format_id(id)) << id;
    for (unsigned id : {0u, 2u, 13u, 23u, 44u, 48u, 49u})
        EXPECT_FALSE(is_date_format_id(id)) << id;
    const std::pair<const char*, bool> codes[] = {
        {"yyyy-mm-dd", true},
        {"dd/mm/yyyy hh:mm", true},
        {"[h]:mm:ss", true},
        {"mmm", true},
        {"General", false},
        {"0.00", false},
        {"#,##0.00;[Red]-#,##0.00", false},
        {"\"days\" 0", false},
        {"[$INR] #,##0", false},
        {"0\\d", false},
        {"0_)", false},
        {"0.00E+00", false},
        {"@", false},
    };
    for (auto [code, date] : codes)
        EXPECT_EQ(is_date_format_code(code), date) << code;
}

// A target is resolved against the folder of its source part. A leading slash means the package
// root, ".." climbs one folder and "." stays put, so "./a/../b.xml" from xl/workbook.xml ends as
// xl/b.xml. An empty source leaves the target as it is.
TEST(ZipParts, RelationshipTargetsResolveAgainstTheirSource) {
    EXPECT_EQ(resolve_part("xl/workbook.xml", "worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
    EXPECT_EQ(resolve_part("xl/workbook.xml", "/xl/styles.xml"), "xl/styles.xml");
    EXPECT_EQ(resolve_part("xl/workbook.xml", "../customXml/item1.xml"), "customXml/item1.xml");
    EXPECT_EQ(resolve_part("", "xl/workbook.xml"), "xl/workbook.xml");
    EXPECT_EQ(resolve_part("xl/workbook.xml", "./a/../b.xml"), "xl/b.xml");
}

// The same logical sheet written in every format (and under every
// extension) reads as the same rows.
TEST(ReadSheetRows, SameSheetInEveryFormatGivesTheSameRows) {
    // Every backend must give these texts byte for byte, including a negative integer, non-ASCII
    // text, an embedded newline and an empty last cell.
    const SheetRows expected = {
        {"Order Id", "SKU", "Qty", "Amount", "Note"},
        {"OD1001", "SKU-A", "2", "12.5", "spaced"},
        {"OD1002", "SKU-B", "-5", "0.1",
         "\xc3\xbcn\xc3\xaf c\xc3\xb8"
         "d\xc3\xa9 \xe2\x82\xb9"},
        {"OD1003", "", "1000000", "123456.789", "two\nlines"},
        {"OD1004", "SKU-D", "0", "-0.25", ""},
    };
    // The names cover each format under its own extensions, an upper-case extension, and names
    // whose extension fixes no format (.data or none at all). Those last ones must be found by
    // trying the formats in turn.
    for (const char* name :
         {"identity.xlsx", "identity_inline.xlsx", "identity.xlsm", "identity.xlam",
          "identity.xlsb", "identity.xls", "identity.xla", "identity.ods", "identity.XLSX",
          "identity_ods.data", "identity_xls.data", "identity_xlsb.data", "identity_xlsx"}) {
        auto rows = read_sheet_rows(fixture(name), "Orders");
        ASSERT_TRUE(rows.ok()) << name << ": " << rows.error();
        EXPECT_EQ(*rows, expected) << name;
    }
}

// Names come back in workbook order with their case and trailing spaces kept. This is what lets
// the next test show that neither "orders" nor "Orders " matches "Orders".
TEST(ReadSheetRows, SheetNamesInWorkbookOrder) {
    for (const char* name : {"no_orders.xlsx", "no_orders.xls", "no_orders.ods"}) {
        auto book = open_workbook(fixture(name));
        ASSERT_TRUE(book.ok()) << name << ": " << book.error();
        EXPECT_EQ((*book)->sheet_names(), (std::vector<std::string>{"Sheet1", "orders", "Orders "}))
            << name;
    }
    auto xlsb = open_workbook(fixture("identity.xlsb"));
    ASSERT_TRUE(xlsb.ok());
    EXPECT_EQ((*xlsb)->sheet_names(), (std::vector<std::string>{"Summary", "Orders"}));
}

// The lookup is exact: the near-misses differ only in case or a trailing space. The error joins
// every sheet name with a comma and a space and ends with a full stop, so the last name's trailing
// space sits just before that stop.
TEST(ReadSheetRows, NoSheetNamedOrdersListsTheSheets) {
    for (const char* name : {"no_orders.xlsx", "no_orders.xls", "no_orders.ods"}) {
        auto rows = read_sheet_rows(fixture(name), "Orders");
        ASSERT_FALSE(rows.ok()) << name;
        EXPECT_EQ(
            rows.error(),
            "The workbook has no sheet named \"Orders\". It contains: Sheet1, orders, Orders .")
            << name;
    }
}

// With no sheets the list is empty, which leaves only a space and the full stop after the colon.
TEST(ReadSheetRows, WorkbookWithoutSheetsListsNothing) {
    auto rows = read_sheet_rows(fixture("no_sheets.xlsx"), "Orders");
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error(), "The workbook has no sheet named \"Orders\". It contains: .");
}

// The message starts with the path exactly as given, and the size check proves that some reason
// text follows the colon.
TEST(ReadSheetRows, OpenFailureNamesThePathAsPassed) {
    std::string path = fixture("no_such_file.xlsx");
    auto rows = read_sheet_rows(path, "Orders");
    ASSERT_FALSE(rows.ok());
    EXPECT_THAT(rows.error(), StartsWith("Could not open " + path + " as a spreadsheet: "));
    EXPECT_GT(rows.error().size(), ("Could not open " + path + " as a spreadsheet: ").size());
}

// A known extension chooses a single backend with no fallback, so content of another format under
// that extension fails instead of being rescued.
TEST(ReadSheetRows, ExtensionFixesTheFormat) {
    // An xlsx named .xls is read as xls only, and fails.
    auto wrong = read_sheet_rows(fixture("xlsx_named.xls"), "Orders");
    ASSERT_FALSE(wrong.ok());
    EXPECT_THAT(wrong.error(), StartsWith("Could not open " + fixture("xlsx_named.xls")));
    // Any other extension goes through the trial order.
    auto book = open_workbook(fixture("identity_ods.data"));
    ASSERT_TRUE(book.ok()) << book.error();
    EXPECT_EQ((*book)->sheet_names().size(), 2u);
}

// Each row pairs a label in column A with a value in column B. Keying a map by label makes the
// check independent of row order, and the width assertion guards the column indexing. Every date
// style gives the same serial text, formulas give their cached values (fnum, fstr), and padded
// text is trimmed.
TEST(ReadSheetRows, EveryCellKindOfOfficeOpenXml) {
    auto rows = read_sheet_rows(fixture("kinds.xlsx"), "Orders");
    ASSERT_TRUE(rows.ok()) << rows.error();
    std::map<std::string, std::string> got;
    ASSERT_EQ(rows->width(), 2u);
    // The label is copied into a std::string to serve as the map key.
    for (std::size_t r = 0; r < rows->size(); ++r)
        got[std::string(rows->cell(r, 0))] = rows->cell(r, 1);
    const std::map<std::string, std::string> expected = {
        {"integer", "42"},
        {"negative", "-5"},
        {"whole", "12"},
        {"half", "12.5"},
        {"tenth", "0.1"},
        {"negzero", "0"},
        {"1e15", "1000000000000000"},
        {"1e20", "100000000000000000000"},
        {"small", "0.00000015"},
        {"padded", "padded text"},
        {"spaces", ""},
        {"true", "true"},
        {"false", "false"},
        {"date", "45809"},
        {"datetime", "45809.5"},
        {"builtin14", "45809"},
        {"fixed2", "45809"},
        {"quoted", "45809"},
        {"bracket", "45809"},
        {"elapsed", "1.5"},
        {"fnum", "2"},
        {"fstr", "ab"},
        {"blank", ""},
    };
    EXPECT_EQ(got, expected);
}

TEST(ReadSheetRows, XlsCellsIncludingFormulaResultsAndBooleans) {
    // Booleans, cached formula results and dates (as serials).
    auto rows = read_sheet_rows(fixture("kinds.xls"), "Orders");
    ASSERT_TRUE(rows.ok()) << rows.error();
    std::map<std::string, std::string> got;
    ASSERT_EQ(rows->width(), 2u);
    for (std::size_t r = 0; r < rows->size(); ++r)
        got[std::string(rows->cell(r, 0))] = rows->cell(r, 1);
    // Only some labels are checked here. got[label] inserts an empty text for a label that is
    // missing, so a missing row fails as a mismatch rather than an error.
    const std::pair<const char*, const char*> expected[] = {
        {"integer", "42"},       {"half", "12.5"},
        {"negzero", "0"},        {"1e20", "100000000000000000000"},
        {"small", "0.00000015"}, {"padded", "padded text"},
        {"true", "true"},        {"false", "false"},
        {"date", "45809"},       {"datetime", "45809.5"},
        {"fnum", "2"},
    };
    for (auto [label, text] : expected)
        EXPECT_EQ(got[label], text) << label;
}

TEST(ReadSheetRows, XlsRecords) {
    // Shared strings (one continued in a second record with two-byte
    // characters), labels, RK and MULRK numbers, a date format, booleans,
    // errors and cached formula results of each type.
    auto rows = read_sheet_rows(fixture("records.xls"), "Orders");
    ASSERT_TRUE(rows.ok()) << rows.error();
    // Rows narrower than the widest one (five cells) are padded with empty texts, because the
    // result is a rectangle.
    const SheetRows expected = {
        {"plain", "Fee Fee Fee Fee Fee Fee Fee Fee Fee Fee \xe2\x82\xb9 total", "label", "", ""},
        {"0.1", "-7", "12.34", "5", "45809"},
        {"true", "Div0", "NA", "", ""},
        {"2.5", "from formula", "true", "Num", "45809.5"},
    };
    EXPECT_EQ(*rows, expected);
}

TEST(ReadSheetRows, OfficeOpenXmlDetails) {
    // Shared strings with rich and phonetic runs and escapes, inline strings,
    // formula strings, ISO dates, every error kind, booleans, date styles,
    // exponent numbers, a formula without a cached value, cells without
    // references, and a namespace prefix on every element.
    auto rows = read_sheet_rows(fixture("cells.xlsx"), "Orders");
    ASSERT_TRUE(rows.ok()) << rows.error();
    // Empty texts here stand both for padding and for cells that give no value. The carriage
    // return inside a shared string is kept as it is.
    const SheetRows expected = {
        {"plain", "rich runs", "line\rbreak", "", "", "", "", ""},
        {"inline", "plainx", "2025-06-01T12:00:00", "", "", "", "", ""},
        {"Div0", "NA", "Name", "Null", "Num", "Ref", "Value", "GettingData"},
        {"true", "false", "45809.25", "45809", "1500", "", "", ""},
        {"1", "2", "", "", "5", "6", "", ""},
    };
    EXPECT_EQ(*rows, expected);
}

// Every value sits in one column, one row per cell record, with dates as serials and large numbers
// written in full.
TEST(ReadSheetRows, XlsbCellRecords) {
    auto rows = read_sheet_rows(fixture("kinds.xlsb"), "Orders");
    ASSERT_TRUE(rows.ok()) << rows.error();
    const SheetRows expected = {
        {"42"},       {"-5"},    {"12.5"}, {"0.1"},    {"1.23"},
        {"true"},     {"false"}, {"Div0"}, {"NA"},     {"45809"},
        {"45809.5"},  {"2"},     {"ab"},   {"padded"}, {"100000000000000000000"},
        {"rich text"}};
    EXPECT_EQ(*rows, expected);
}

TEST(ReadSheetRows, XlsbCompactCellRecordsAndUnknownRecords) {
    // Cells after the first of a row in compact records (the column is the
    // one after the previous cell's, blanks included), each after a record
    // of a kind the reader does not know.
    auto rows = read_sheet_rows(fixture("compact.xlsb"), "Orders");
    ASSERT_TRUE(rows.ok()) << rows.error();
    const SheetRows expected = {
        {"order_item_id", "sku", "order_item_status", "quantity", "", "", "", ""},
        {"OI-1", "SKU-A", "", "2", "12.5", "true", "NA", "100000000000000000000"},
        {},
        {"", "", "later", "", "", "7", "", ""},
    };
    EXPECT_EQ(*rows, expected);
}

TEST(ReadSheetRows, OpenDocumentCells) {
    auto rows = read_sheet_rows(fixture("cells.ods"), "Orders");
    ASSERT_TRUE(rows.ok()) << rows.error();
    // A duration and a date from ods stay as their ISO texts, not serials. The second row keeps
    // runs of spaces, a tab and line breaks inside the text.
    const SheetRows expected = {
        {"true", "false", "0.125", "-3.5", "PT36H00M00S", "2025-06-01", "Div0"},
        {"two   spaces\ttab\nsecond\nthird", "noted", "from attribute", "", "7", "7", "7"},
        {"again", "", "", "", "", "", ""},
        {"again", "", "", "", "", "", ""},
    };
    EXPECT_EQ(*rows, expected);
}

TEST(ReadSheetRows, DateCellsInEachFormat) {
    // xlsx and xls hold dates as day serials; ods holds ISO texts.
    const SheetRows serials = {{"45809"}, {"45809.5"}, {"61"}};
    for (const char* name : {"dates.xlsx", "dates.xls"}) {
        auto rows = read_sheet_rows(fixture(name), "Orders");
        ASSERT_TRUE(rows.ok()) << name << ": " << rows.error();
        EXPECT_EQ(*rows, serials) << name;
    }
    auto ods = read_sheet_rows(fixture("dates.ods"), "Orders");
    ASSERT_TRUE(ods.ok()) << ods.error();
    EXPECT_EQ(*ods, (SheetRows{{"2025-06-01"}, {"2025-06-01T12:00:00"}, {"1900-03-01"}}));
}

TEST(ReadSheetRows, Dates1904AreGivenInThe1900System) {
    auto xlsx = read_sheet_rows(fixture("dates1904.xlsx"), "Orders");
    ASSERT_TRUE(xlsx.ok()) << xlsx.error();
    // These serials equal the ones read from dates.xlsx, so a reader that ignored the workbook's
    // date system would give different numbers here.
    EXPECT_EQ(*xlsx, (SheetRows{{"45809", "7"}, {"45809.5", ""}}));  // plain numbers unchanged
    auto xlsb = read_sheet_rows(fixture("dates1904.xlsb"), "Orders");
    ASSERT_TRUE(xlsb.ok()) << xlsb.error();
    EXPECT_EQ(*xlsb, (SheetRows{{"45809"}, {"7"}}));
}

// In every format the rectangle starts at the first used cell, column C. The title rows above the
// header are kept, and the header's line break and double space survive.
TEST(ReadSheetRows, RectangleFromColumnCWithHeaderInThirdRow) {
    const SheetRows expected = {
        {"Settlement report", "", ""},
        {"Period: June", "", ""},
        {"Order Id", "Order\nItem  Id", "Amount"},
        {"OD1", "I1", "99.5"},
    };
    for (const char* name : {"layout.xlsx", "layout.xls", "layout.ods"}) {
        auto rows = read_sheet_rows(fixture(name), "Orders");
        ASSERT_TRUE(rows.ok()) << name << ": " << rows.error();
        EXPECT_EQ(*rows, expected) << name;
    }
}

// A merged range's text appears only in its first cell; the cells it covers come back empty
// instead of repeating it.
TEST(ReadSheetRows, MergedHeaderKeepsItsTextInTheFirstCell) {
    const SheetRows expected = {{"Fees", "", ""}, {"Fixed", "Variable", "Total"}, {"1", "2", "3"}};
    for (const char* name : {"merged.xlsx", "merged.xls", "merged.ods"}) {
        auto rows = read_sheet_rows(fixture(name), "Orders");
        ASSERT_TRUE(rows.ok()) << name << ": " << rows.error();
        EXPECT_EQ(*rows, expected) << name;
    }
}

TEST(ReadSheetRows, EmptySheetGivesNoRows) {
    auto rows = read_sheet_rows(fixture("empty.xlsx"), "Orders");
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_TRUE(rows->empty());
}

// The rectangle comes from the cells actually read, not from the sheet's declared dimension, so a
// wrong declaration neither crops nor pads the rows.
TEST(ReadSheetRows, DimensionElementIsNotTrusted) {
    auto rows = read_sheet_rows(fixture("dimension.xlsx"), "Orders");
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(*rows, (SheetRows{{"1", "2"}}));
}

// Repeated empty rows at the end of an ods sheet are not turned into rows, so only the single used
// cell remains.
TEST(ReadSheetRows, TrailingRepeatedEmptyRowsCostNothing) {
    auto rows = read_sheet_rows(fixture("million_rows.ods"), "Orders");
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(*rows, (SheetRows{{"only"}}));
}

// Broken and hostile files fail with one of the two texts, never loading
// what they claim; a sheet past a cap is reported as too large to read.
TEST(ReadSheetRows, BadInputFailsCleanly) {
    enum Outcome { OpenError, NoSheet, TooLarge };
    struct Case {
        const char* file;
        Outcome outcome;
    };
    const Case cases[] = {
        {"truncated.xlsx", OpenError},      // zip cut in half
        {"corrupt_sheet.xlsx", NoSheet},    // damaged sheet entry
        {"bomb.xlsx", TooLarge},            // 256 MiB of XML in 250 KiB
        {"size_claim.xlsx", TooLarge},      // entry claims 3 GiB
        {"entities.xlsx", NoSheet},         // entity expansion in the sheet
        {"entities_sst.xlsx", OpenError},   // entity expansion in the shared strings
        {"repeat_bomb.ods", TooLarge},      // one value repeated a billion times
        {"text_bomb.ods", TooLarge},        // 20 GB of spaces from 300 bytes of XML
        {"shared_bomb.xlsx", TooLarge},     // a 60 MB shared string named by 30 cells
        {"shared_bomb.xls", TooLarge},      // a 60,000-character one named by 10,000 cells
        {"shared_bomb.xlsb", TooLarge},     // the same in a binary workbook
        {"broken_content.ods", OpenError},  // content.xml cut off
        {"text.xls", OpenError},            // text posing as xls
        {"truncated.xls", OpenError},       // xls cut in half
        {"mini_loop.xls", OpenError},       // its mini-sector chain loops
        {"noise.xlsb", OpenError},          // not a zip
    };
    // NoSheet cases open but then lack the sheet, so only the no-sheet prefix is checked. Every
    // other case must carry the open-failure prefix with the fixture path, and only TooLarge cases
    // may mention size. A damaged or entity-laden sheet part shows up as a missing sheet, while
    // the same damage in shared strings fails the open.
    for (const Case& c : cases) {
        auto rows = read_sheet_rows(fixture(c.file), "Orders");
        ASSERT_FALSE(rows.ok()) << c.file;
        if (c.outcome == NoSheet) {
            EXPECT_THAT(rows.error(), StartsWith("The workbook has no sheet named \"Orders\". "))
                << c.file;
            continue;
        }
        EXPECT_THAT(rows.error(),
                    StartsWith("Could not open " + fixture(c.file) + " as a spreadsheet: "))
            << c.file;
        if (c.outcome == TooLarge) {
            EXPECT_THAT(rows.error(), HasSubstr("too large to read")) << c.file;
        } else {
            EXPECT_THAT(rows.error(), Not(HasSubstr("too large to read"))) << c.file;
        }
    }
}

// The .py extension names no format, so every backend is tried, and the error then says that none
// of the four formats matched.
TEST(ReadSheetRows, TrialOrderReportsWhyEachFormatFailed) {
    // A text file under an extension that fixes no format: every format is tried.
    auto book = open_workbook(fixture("make_crafted.py"));
    ASSERT_FALSE(book.ok());
    EXPECT_THAT(book.error(), HasSubstr("not an xls, xlsx, xlsb or ods workbook"));
}

}  // namespace
}  // namespace tallyfin
