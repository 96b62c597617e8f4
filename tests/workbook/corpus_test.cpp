// Workbooks saved by other programs (tests/fixtures/workbook/corpus, made by
// make_fixtures.sh from corpus.json), and the caps on what a sheet may cost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "reading/workbook/backends.hpp"
#include "reading/workbook/workbook.hpp"

namespace tallyfin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string corpus(const std::string& name) {
    return std::string(TALLYFIN_FIXTURES) + "/workbook/corpus/" + name;
}

std::string fixture(const std::string& name) {
    return std::string(TALLYFIN_FIXTURES) + "/workbook/" + name;
}

// The "Orders" sheet of corpus.json as every producer must read.
const SheetRows& expected_orders() {
    static const SheetRows rows = {
        {"order_item_id", "order_id", "sku", "order_item_status", "quantity", "sale_amount",
         "big_number", "paid", "note"},
        {"OI-0001", "OD-0001", "SKU-A", "DELIVERED", "2", "12.5", "434567890123456800", "true",
         "first"},
        {"OI-0002", "OD-0002", "SKU-B", "RETURNED", "-5", "0.1", "1000000000000000", "false",
         "\xc3\xbcn\xc3\xaf c\xc3\xb8"
         "d\xc3\xa9 \xe2\x82\xb9"},
        {"OI-0003", "OD-0003", "", "CANCELLED", "1000000", "123456.789", "100000000000000000000",
         "", "padded"},
        {"OI-0004", "OD-0004", "SKU-D", "DELIVERED", "0", "-0.25", "15000000000000000", "true",
         "two\nlines"},
        {"OI-0005", "OD-0005", "SKU-A", "IN_TRANSIT", "3", "0.00000015", "1234567890123", "false",
         "plain bold tail"},
        {},
        {"", "", "", "", "", "", "", "", "end"},
    };
    return rows;
}

// Every producer and format: xlsx with shared strings (XlsxWriter, exceljs,
// SheetJS, LibreOffice, Gnumeric) and inline strings (openpyxl, XlsxWriter's
// constant-memory mode); xlsb with the compact cell records, texts inline
// and shared (SheetJS); xls with shared strings and rich-text labels
// (Gnumeric), LibreOffice's and SheetJS's; ods from all three.
const char* const kOrdersFiles[] = {
    "xlsxwriter.xlsx", "xlsxwriter_inline.xlsx", "openpyxl.xlsx",    "exceljs.xlsx",
    "sheetjs.xlsx",    "sheetjs.xlsb",           "sheetjs_sst.xlsb", "sheetjs.xls",
    "sheetjs.ods",     "libreoffice.xlsx",       "libreoffice.xls",  "libreoffice.ods",
    "gnumeric.xlsx",   "gnumeric.xls",           "gnumeric.ods",
};

TEST(Corpus, EveryProducerGivesTheSameOrdersSheet) {
    for (const char* name : kOrdersFiles) {
        auto rows = read_sheet_rows(corpus(name), "Orders");
        ASSERT_TRUE(rows.ok()) << name << ": " << rows.error();
        const std::string file(name);
        if (file == "libreoffice.xlsx" || file == "libreoffice.ods") {
            // LibreOffice writes numbers into its XML formats with 15
            // significant digits: 434567890123456789 is saved as
            // 4.34567890123457E+17, another number. Every other cell is the same.
            EXPECT_EQ(rows->cell(1, 6), "434567890123457000") << name;
            for (std::size_t r = 0; r < expected_orders().size(); ++r) {
                for (std::size_t c = 0; c < expected_orders().width(); ++c) {
                    if (r != 1 || c != 6) {
                        EXPECT_EQ(rows->cell(r, c), expected_orders().cell(r, c)) << name;
                    }
                }
            }
            EXPECT_EQ(rows->size(), expected_orders().size()) << name;
            EXPECT_EQ(rows->width(), expected_orders().width()) << name;
            continue;
        }
        EXPECT_EQ(*rows, expected_orders()) << name;
    }
}

TEST(Corpus, CellsNamingOneSharedStringShareOneCopy) {
    for (const char* name : {"xlsxwriter.xlsx", "exceljs.xlsx", "sheetjs_sst.xlsb",
                             "libreoffice.xls", "gnumeric.xls"}) {
        auto rows = read_sheet_rows(corpus(name), "Orders");
        ASSERT_TRUE(rows.ok()) << name << ": " << rows.error();
        // "DELIVERED" in rows 1 and 4, "SKU-A" in rows 1 and 5.
        EXPECT_EQ(rows->cell(1, 3).data(), rows->cell(4, 3).data()) << name;
        EXPECT_EQ(rows->cell(1, 2).data(), rows->cell(5, 2).data()) << name;
    }
}

// Dates, date-times, a time of day and a duration, saved in the 1900 and
// the 1904 date systems: the same serials either way, and a time of day or
// a duration stays a count of days.
TEST(Corpus, DatesTimesAndDurationsInBothDateSystems) {
    const SheetRows expected = {
        {"date", "45809"},    {"datetime", "45809.5"}, {"time", "0.5625"},
        {"duration", "1.25"}, {"plain", "7"},
    };
    for (const char* system : {"1900", "1904"}) {
        for (const char* producer : {"xlsxwriter_dates", "openpyxl_dates", "exceljs_dates",
                                     "libreoffice_dates", "gnumeric_dates"}) {
            for (const char* ext : {".xlsx", ".xls"}) {
                std::string name = std::string(producer) + system + ext;
                if (std::string(ext) == ".xls" && name.find("libreoffice") == std::string::npos &&
                    name.find("gnumeric") == std::string::npos)
                    continue;
                auto rows = read_sheet_rows(corpus(name), "Orders");
                ASSERT_TRUE(rows.ok()) << name << ": " << rows.error();
                EXPECT_EQ(*rows, expected) << name;
            }
        }
        for (const char* ext : {".xlsx", ".xlsb", ".xls"}) {
            // SheetJS writes no 1904 binary workbook (it drops the flag).
            if (std::string(system) == "1904" && std::string(ext) == ".xlsb")
                continue;
            std::string name = std::string("sheetjs_dates") + system + ext;
            auto rows = read_sheet_rows(corpus(name), "Orders");
            ASSERT_TRUE(rows.ok()) << name << ": " << rows.error();
            EXPECT_EQ(*rows, expected) << name;
        }
    }
}

// Numbers of 1e15 and above, and tiny ones: the shortest digits that read
// back as the same double, written out without exponent, for plain numbers
// and date-time serials alike.
TEST(CellToText, NumbersOfEveryMagnitudeInTheirShortestForm) {
    const std::pair<double, std::string> cases[] = {
        {1e15, "1000000000000000"},
        {434567890123456789.0, "434567890123456800"},
        {-434567890123456789.0, "-434567890123456800"},
        {1.5e16, "15000000000000000"},
        {9007199254740993.0, "9007199254740992"},
        {1e23, "100000000000000000000000"},
        {1.2345678901234566e25, "12345678901234566000000000"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
        {1000000000000000.5, "1000000000000000.5"},
        {999999999999999.9, "999999999999999.9"},
        {123456.789, "123456.789"},
        {2.5e-10, "0.00000000025"},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (const auto& [x, text] : cases) {
        for (CellKind kind : {CellKind::Float, CellKind::DateTime}) {
            CellValue v;
            v.kind = kind;
            v.number = x;
            EXPECT_EQ(cell_to_text(v), text) << text;
            char buffer[kCellTextBuffer];
            EXPECT_EQ(cell_text(v, buffer), text) << text;
        }
    }
}

TEST(NumberFormats, DateOrTimeOfDayByIdAndCode) {
    const std::pair<unsigned, DateKind> ids[] = {
        {0, DateKind::None},  {14, DateKind::Date}, {17, DateKind::Date}, {22, DateKind::Date},
        {18, DateKind::Time}, {21, DateKind::Time}, {45, DateKind::Time}, {46, DateKind::Time},
        {47, DateKind::Time}, {49, DateKind::None},
    };
    for (auto [id, kind] : ids)
        EXPECT_EQ(date_kind_of_id(id), kind) << id;
    const std::pair<const char*, DateKind> codes[] = {
        {"yyyy-mm-dd", DateKind::Date},
        {"dd/mm/yyyy hh:mm", DateKind::Date},
        {"mmm-yy", DateKind::Date},
        {"mm", DateKind::Date},
        {"hh:mm:ss", DateKind::Time},
        {"[h]:mm:ss", DateKind::Time},
        {"mm:ss.0", DateKind::Time},
        {"h:mm AM/PM", DateKind::Time},
        {"[$-409]h:mm:ss\\ AM/PM", DateKind::Time},
        {"General", DateKind::None},
        {"0.00", DateKind::None},
        {"\"days\" 0", DateKind::None},
        {"[Red]#,##0", DateKind::None},
    };
    for (auto [code, kind] : codes)
        EXPECT_EQ(date_kind_of_code(code), kind) << code;
}

// A settlement sheet with one stray value at the last row reads whole,
// holding only the cells up to each row's last value. An optimised build
// reads each in well under a second (the workbook benchmark measures it);
// the bound here only has to catch a rectangle of empty cells being built,
// which takes many seconds, also under sanitizers on a busy machine.
TEST(SheetSize, StrayCellAtTheLastRowCostsOnlyItsRows) {
    const std::pair<const char*, std::size_t> files[] = {{"stray_cell_40.xlsx", 40},
                                                         {"stray_cell_60.xlsx", 60},
                                                         {"libreoffice_stray_cell_40.ods", 40}};
    for (auto [name, columns] : files) {
        const auto start = std::chrono::steady_clock::now();
        auto rows = read_sheet_rows(corpus(name), "Orders");
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(rows.ok()) << name << ": " << rows.error();
        EXPECT_LT(elapsed, std::chrono::seconds(20)) << name;
        EXPECT_EQ(rows->size(), 1048576u) << name;
        EXPECT_EQ(rows->width(), columns) << name;
        EXPECT_EQ(rows->cell(0, 0), "column 0") << name;
        EXPECT_EQ(rows->cell(200, 1), "20001") << name;
        EXPECT_EQ(rows->cell(1048575, 3), "stray") << name;
        EXPECT_EQ(rows->row(1048575).size(), 4u) << name;
        EXPECT_LE(rows->stored_cells(), 201 * columns + 4) << name;
    }
    // Two values at opposite corners of the largest xlsx sheet.
    auto corners = read_sheet_rows(fixture("huge_rect.xlsx"), "Orders");
    ASSERT_TRUE(corners.ok()) << corners.error();
    EXPECT_EQ(corners->size(), 1048576u);
    EXPECT_EQ(corners->width(), 16384u);
    EXPECT_EQ(corners->cell(0, 0), "1");
    EXPECT_EQ(corners->cell(1048575, 16383), "2");
    EXPECT_EQ(corners->cell(5, 5), "");
}

TEST(SheetSize, CapsAreAnsweredAsTooLargeToRead) {
    SheetRange tall;
    tall.add_integer(0, 0, 1);
    tall.add_integer(static_cast<std::uint32_t>(kMaxSheetRows), 0, 2);
    SheetRange wide;
    wide.add_integer(0, 0, 1);
    wide.add_integer(0, static_cast<std::uint32_t>(kMaxSheetColumns), 2);
    // Cells naming one shared text of 1 MiB: held once, but 600 of them
    // expand past the cap on a sheet's text.
    SheetRange texts;
    auto table = std::make_shared<TextTable>();
    table->add(std::string(1u << 20, 'x'));
    texts.set_shared_texts(table);
    for (std::uint32_t r = 0; r < 600; ++r)
        texts.add_shared_text(r, 0, 0);
    for (SheetRange* range : {&tall, &wide, &texts}) {
        auto rows = load_sheet_rows(*range);
        ASSERT_FALSE(rows.ok());
        EXPECT_THAT(rows.error(), StartsWith("the sheet is too large to read ("));
    }
    // Below the cap the cells share the table's one copy.
    SheetRange few;
    few.set_shared_texts(table);
    for (std::uint32_t r = 0; r < 100; ++r)
        few.add_shared_text(r, 0, 0);
    auto rows = load_sheet_rows(few);
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(rows->cell(0, 0).data(), rows->cell(99, 0).data());
    EXPECT_EQ(rows->text_bytes(), table->bytes());
}

}  // namespace
}  // namespace tallyfin
