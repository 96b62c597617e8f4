// The two row counts against the records of the full reader: the orders
// report read with next(), the transaction report's kept text
// (read_transactions_text) read with next().
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "amazon/amazon_reports.hpp"
#include "amazon/amazon_transactions.hpp"
#include "reading/delimited_reader.hpp"

namespace tallyfin {
namespace {

// Writes in binary and truncates, so CR LF, bare CR and invalid bytes reach the file exactly as
// given, and a case that reuses a name replaces the previous case's file.
std::string write_temp(const std::string& name, const std::string& contents) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    return path;
}

// The seven quoted columns include selling fees, which the missing-column case leaves out;
// "\"date/time\"" is 11 characters, so kHeader.substr(11) below is the header from ",\"type\"" on.
const std::string kHeader =
    "\"date/time\",\"type\",\"order id\",\"sku\",\"product sales\",\"selling fees\",\"total\"";

// The SKU is quoted with doubled quotes inside: for i = 9 the field is "SKU ""2""" (9 % 7 = 2),
// which reads as SKU "2".
std::string transaction_row(int i) {
    return "\"1 Mar 2024 10:00:00 am UTC\",\"Order\",\"ORD-" + std::to_string(i) + "\",\"SKU \"\"" +
           std::to_string(i % 7) + "\"\"\",\"100.00\",\"-10.00\",\"90.00\"";
}

// The count that the full reader gives on the kept text: every record, or
// read_transactions_text's error when the file is refused.
Result<std::uint64_t> reference_transactions_count(const std::string& path) {
    // Goes through read_transactions_text, so a refused file gives that function's own error.
    auto text = read_transactions_text(path);
    if (!text) {
        return text.take_error();
    }
    DelimitedReader reader = DelimitedReader::from_text(*text, ',');
    std::uint64_t count = 0;
    DelimitedRecord rec;
    while (reader.next(rec)) {
        // A record that fails becomes an error here, so the ASSERT in the test stops on it rather
        // than counting past it.
        if (!rec.ok()) {
            return make_error("record fails: " + rec.error());
        }
        ++count;
    }
    return count;
}

TEST(CountTransactionsRows, SameAsTheKeptTextRead) {
    std::string rows;
    for (int i = 0; i < 500; ++i) {
        // Every third row ends in CR LF and the others in LF, so both line ends are mixed in one
        // file.
        rows += transaction_row(i) + (i % 3 == 0 ? "\r\n" : "\n");
        if (i % 50 == 0) {
            // For i = 0, 50, …, 450 this adds 10 records with a quoted CR LF inside a field, each
            // followed by a blank line that is not a record: 500 + 10 = 510.
            rows += "\"1 Mar 2024\",\"Order\",\"a\r\nb\",\"x\",\"1\",\"2\",\"3\"\r\n\r\n";
        }
    }
    // The preamble is one line of 70000 bytes.
    const std::string long_preamble(70000, 'p');  // past the part searched first
    struct Case {
        const char* name;
        std::string contents;
        std::uint64_t rows;
    };
    // Every case is checked twice: the reference count must equal the stated rows, and
    // count_transactions_rows must equal them too.
    const Case cases[] = {
        {"preamble and CR LF", "\"Report\"\r\n\"All amounts in INR\"\r\n" + kHeader + "\r\n" + rows,
         510},
        {"byte-order mark", "\xEF\xBB\xBF\"Report\"\n" + kHeader + "\n" + rows, 510},
        {"header first, in capitals and indented",
         "  \"DATE/TIME\"" + kHeader.substr(11) + "\n" + rows, 510},
        {"header only, no line end", "\"Report\"\n" + kHeader, 0},
        {"long preamble", long_preamble + "\n" + kHeader + "\n" + rows, 510},
        {"header across the searched part",
         std::string(65536 - 20, 'p') + "\n" + kHeader + "\n" + rows, 510},
        {"non-ASCII rows",
         "\"Report\"\n" + kHeader + "\n\"d\",\"Order\",\"\xE0\xA4\x85\",\"\xE2\x82\xB9\"\n", 1},
        {"unclosed quote", kHeader + "\n\"d\",\"Order\n\n\",\"x\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_temp("count_transactions.csv", c.contents);
        auto expected = reference_transactions_count(path);
        ASSERT_TRUE(expected.ok()) << expected.error();
        EXPECT_EQ(*expected, c.rows);
        auto count = count_transactions_rows(path);
        ASSERT_TRUE(count.ok()) << count.error();
        EXPECT_EQ(*count, c.rows);
    }
}

// Files read_transactions_text refuses for bytes that are not UTF-8 must give exactly its error;
// the other refusals are compared with fixed texts.
TEST(CountTransactionsRows, RefusalsAsTheKeptTextRead) {
    auto text_error = [](const std::string& path) {
        auto text = read_transactions_text(path);
        return text ? std::string() : text.error();
    };
    const std::string missing =
        "This does not look like an Amazon transaction report — it is "
        "missing the selling fees column. Check you picked the right file.";
    const std::string no_fees =
        "\"date/time\",\"type\",\"product sales\",\"total\"\n\"d\",\"Order\",\"1\",\"2\"\n";
    struct Case {
        const char* name;
        std::string contents;
        bool utf8_error;  // read_transactions_text's own error
        std::string error;
    };
    // The last case shows that invalid bytes later in the file win over the missing column: its
    // expected error is the UTF-8 one.
    const Case cases[] = {
        {"invalid preamble", "\"Rep\xFFort\"\n" + kHeader + "\n" + transaction_row(1) + "\n", true,
         ""},
        {"invalid record",
         kHeader + "\n" + transaction_row(1) + "\n\"\xC3\"\n" + transaction_row(2), true, ""},
        {"invalid header", "\"date/time\",\"\xFF\"\n", true, ""},
        {"no header line", "\"Report\"\n\"date/time\";\"type\"\n", false,
         std::string(kTransactionsHeaderNotFound)},
        {"no header line, not UTF-8", "\"Report\xFF\"\n", true, ""},
        {"missing column", no_fees, false, missing},
        {"missing column, invalid record later", no_fees + "\"\xFF\"\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_temp("refused_transactions.csv", c.contents);
        auto count = count_transactions_rows(path);
        ASSERT_FALSE(count.ok());
        if (c.utf8_error) {
            EXPECT_EQ(count.error(), text_error(path));
            EXPECT_NE(count.error().find("UTF-8"), std::string::npos) << count.error();
        } else {
            EXPECT_EQ(count.error(), c.error);
        }
    }
    // A file that does not exist must fail with the same text that read_transactions_text gives
    // for it.
    auto absent = count_transactions_rows(::testing::TempDir() + "no_such_report.csv");
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error(), text_error(::testing::TempDir() + "no_such_report.csv"));
}

// A file that is not text at all (here the start of a PNG picture) chosen as
// either report: its count and its analysis say so in words, the analysis
// behind its fixed prefix.
TEST(ReportErrors, AFileOfRandomBytesIsNotATextReport) {
    // The length is given explicitly because the bytes hold NUL characters, at which a plain C
    // string would end.
    const std::string bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\x9C\xFF\xD8\x01\x02", 22);
    const std::string not_text =
        "the file is not a text report: line 1 holds bytes that are not UTF-8 text";
    const std::string orders = write_temp("picture_orders.txt", bytes);
    const std::string transactions = write_temp("picture_transactions.csv", bytes);
    const std::string good =
        write_temp("good_transactions.csv", kHeader + "\n" + transaction_row(1));

    auto orders_count = count_orders_rows(orders);
    ASSERT_FALSE(orders_count.ok());
    EXPECT_EQ(orders_count.error(), not_text);
    auto transactions_count = count_transactions_rows(transactions);
    ASSERT_FALSE(transactions_count.ok());
    EXPECT_EQ(transactions_count.error(), not_text);

    // Only the orders path holds the picture, and its error comes back behind the fixed orders
    // prefix.
    auto parsed = parse_amazon_reports(orders, good);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "Failed to parse orders report: " + not_text);
}

// Unlike the transactions count, the orders count skips unreadable records instead of failing on
// them.
TEST(CountOrdersRows, SkipsInvalidRecordsLikeTheFullReader) {
    std::string contents = "amazon-order-id\tpurchase-date\torder-status\tsku\tquantity\n";
    for (int i = 0; i < 3000; ++i) {
        contents += "ORD-" + std::to_string(i) + "\t2024-03-01\tShipped\tS\"\"" +
                    std::to_string(i) + "\t1\n";
        if (i % 100 == 0) {
            // Every 100th row (30 times) adds a record with invalid bytes, a blank line, and a
            // valid record with a quoted line end that ends in a bare CR: 3000 + 30 = 3030
            // counted, the invalid ones left out.
            contents += "bad\xFF\t\t\t\t\r\n\r\n\"quoted\nline end\"\tx\xE2\x82\xB9\r";
        }
    }
    const std::string path = write_temp("count_orders.txt", contents);
    auto reader = DelimitedReader::from_file(path, '\t');
    ASSERT_TRUE(reader.ok());
    std::uint64_t expected = 0;
    DelimitedRecord rec;
    // Counts only the records that read; a failed record adds nothing and reading goes on.
    while (reader->next(rec)) {
        expected += rec.ok() ? 1 : 0;
    }
    EXPECT_EQ(expected, 3030u);
    auto count = count_orders_rows(path);
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, expected);
}

}  // namespace
}  // namespace tallyfin
