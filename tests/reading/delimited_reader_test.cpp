/*
 * Tests the delimited reader by feeding it input and comparing the header and every record with
 * expected rows. Input is read either straight from memory or from a temporary file with buffers
 * as small as one byte. A table of dialect cases drives both paths through one parameterized
 * suite. read_all copies each record into owned strings and turns error records into kBad, so
 * whole readings compare by value. Other tests pin record and line numbers, header lifetime across
 * refills, header lookup, file errors, read_file, agreement with a byte-at-a-time reference on
 * random input, the shared stop flag, and reads limited by a reach.
 */
#include "reading/delimited_reader.hpp"

#include "reading/header_index.hpp"
#include "reading/stop_reading.hpp"
#include "reading/text.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tallyfin {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Marks a record delivered as an error.
const std::vector<std::string> kBad = {"<error>"};

// Copies the viewed fields into strings so each row holds its own text. An error record maps to
// kBad instead, so its fields are never compared.
std::vector<std::string> owned(const DelimitedRecord& r) {
    if (!r.ok())
        return kBad;
    return {r.fields.begin(), r.fields.end()};
}

// The header and then every record, as owned texts.
Rows read_all(DelimitedReader& reader) {
    // Row 0 is always the header, so input with no records still gives exactly one row, {}, as the
    // empty-input cases expect.
    Rows rows;
    rows.push_back(owned(reader.header()));
    DelimitedRecord rec;
    while (reader.next(rec))
        rows.push_back(owned(rec));
    return rows;
}

// Writes the given bytes to a file in the temp directory and removes that file on destruction. The
// name joins the process id with a per-class counter, so files made in one process get distinct
// names.
class TempFile {
  public:
    explicit TempFile(const std::string& bytes) {
        path_ = (std::filesystem::temp_directory_path() /
                 ("reader_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++)))
                    .string();
        // Binary mode keeps CR, CRLF and any byte unchanged. The temporary stream is closed at the
        // end of this statement, before any reader opens the file.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    static inline int counter_ = 0;
    std::string path_;
};

struct DialectCase {
    const char* name;
    std::string input;
    char delimiter;
    Rows expected;  // header first
};

// Each case pins one rule of the dialect: CR, LF and CRLF each end a record; lines holding only
// line ends are skipped; fields are not trimmed; a quote opens quoting only at a field's start,
// where a doubled quote stands for one; text after a closing quote joins the field; an unclosed
// quote runs to the end; the leading BOM is dropped only at the start; a record with invalid UTF-8
// becomes an error and the next record still reads.
const DialectCase kDialect[] = {
    {"plain", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
    {"no final line end", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
    {"crlf and lone cr", "a,b\r\n1,2\r3,4\r\n", ',', {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
    {"blank lines skipped", "\n\r\na\n\n\r\n\r1\n\n", ',', {{"a"}, {"1"}}},
    {"a space is not blank", "a\n \n", ',', {{"a"}, {" "}}},
    {"uneven records",
     "a,b,c\n1\n1,2,3,4\n,\n",
     ',',
     {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}, {"", ""}}},
    {"no trimming", " a ,\tb\n", ',', {{" a ", "\tb"}}},
    {"quoted delimiter and doubled quote",
     "h1,h2\n\"x,y\",\"say \"\"hi\"\"\"\n",
     ',',
     {{"h1", "h2"}, {"x,y", "say \"hi\""}}},
    {"quoted line ends",
     "h\n\"line1\nline2\r\nline3\rline4\"\nnext\n",
     ',',
     {{"h"}, {"line1\nline2\r\nline3\rline4"}, {"next"}}},
    {"empty quoted field is a record", "h\n\"\"\n", ',', {{"h"}, {""}}},
    {"text after closing quote", "h,i\n\"ab\"cd,e\n", ',', {{"h", "i"}, {"abcd", "e"}}},
    {"text after closing quote with doubled quote",
     "h\n\"a\"\"b\"c\"d\n",
     ',',
     {{"h"}, {"a\"bc\"d"}}},
    {"quote inside unquoted field", "h,i\nab\"cd,e\"\n", ',', {{"h", "i"}, {"ab\"cd", "e\""}}},
    {"unclosed quote runs to the end", "h\n\"abc\ndef,ghi\n", ',', {{"h"}, {"abc\ndef,ghi\n"}}},
    {"closing quote at the very end", "h\n\"abc\"", ',', {{"h"}, {"abc"}}},
    {"trailing delimiter", "h\na,\n", ',', {{"h"}, {"a", ""}}},
    {"bom skipped", "\xEF\xBB\xBFh\nv\n", ',', {{"h"}, {"v"}}},
    {"bom only at the start", "h\n\xEF\xBB\xBFv\n", ',', {{"h"}, {"\xEF\xBB\xBFv"}}},
    {"empty input", "", ',', {{}}},
    {"only blank lines", "\n\r\n", ',', {{}}},
    {"bom only", "\xEF\xBB\xBF", ',', {{}}},
    {"tab delimiter", "a\tb,c\n\"1\t2\"\t3\n", '\t', {{"a", "b,c"}, {"1\t2", "3"}}},
    {"invalid utf-8 record then a good one",
     "h,i\nok,1\nbad\xC3,2\n\"quoted\xFF\nstill bad\",3\ngood,\u20B94\n",
     ',',
     {{"h", "i"}, {"ok", "1"}, kBad, kBad, {"good", "\u20B94"}}},
    {"invalid utf-8 header", "h\xE0\x80\nv\n", ',', {kBad, {"v"}}},
    {"multibyte text",
     "\u0928\u093E\u092E,\u20B9\n\u00E9,\U0001F600\n",
     ',',
     {{"\u0928\u093E\u092E", "\u20B9"}, {"\u00E9", "\U0001F600"}}},
    {"long fields",
     std::string("h\n") + std::string(40, 'x') + ",\"" + std::string(37, 'y') + "\"\"" +
         std::string(20, 'z') + "\"\n",
     ',',
     {{"h"}, {std::string(40, 'x'), std::string(37, 'y') + "\"" + std::string(20, 'z')}}},
};

class DialectTest : public ::testing::TestWithParam<DialectCase> {};

// Reads the case from memory. For example, "a""b"c"d: the quoted part gives a"b, the closing quote
// ends quoting, and c"d is appended as plain text, so the field is a"bc"d.
TEST_P(DialectTest, FromText) {
    const DialectCase& c = GetParam();
    DelimitedReader reader = DelimitedReader::from_text(c.input, c.delimiter);
    EXPECT_EQ(read_all(reader), c.expected);
}

// Every buffer size, down to one byte, so records and line ends straddle
// refills at every position.
TEST_P(DialectTest, FromFileAcrossRefills) {
    // Sizes 1, 2 and 3 split CRLF pairs, doubled quotes and multi-byte characters across refills;
    // 1 << 20 holds every case in one fill.
    const DialectCase& c = GetParam();
    TempFile file(c.input);
    for (std::size_t size : {1, 2, 3, 5, 7, 16, 17, 64, 1 << 20}) {
        // from_file returns a result that can fail, so ok() is checked before dereferencing it.
        auto reader = DelimitedReader::from_file(file.path(), c.delimiter, size);
        ASSERT_TRUE(reader.ok()) << reader.error();
        EXPECT_EQ(read_all(*reader), c.expected) << "buffer size " << size;
    }
}

// gtest parameter names may hold only letters, digits and underscores. Every other character
// becomes '_', so "no final line end" turns into no_final_line_end.
INSTANTIATE_TEST_SUITE_P(Dialect, DialectTest, ::testing::ValuesIn(kDialect), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        // The cast avoids passing a negative char, which std::isalnum does not accept, for the
        // high bytes of non-ASCII names.
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name;
});

TEST(DelimitedReader, RecordAndLineNumbersInErrors) {
    const std::string text = "h,i\n\n\"a\nb\",1\r\nbad\xFF,2\nok,3\n";
    DelimitedReader reader = DelimitedReader::from_text(text, ',');
    // number counts records, with the header as 1; line counts physical lines, including those
    // inside quotes.
    EXPECT_EQ(reader.header().number, 1u);
    EXPECT_EQ(reader.header().line, 1u);
    DelimitedRecord rec;
    ASSERT_TRUE(reader.next(rec));
    EXPECT_TRUE(rec.ok());
    EXPECT_EQ(rec.number, 2u);
    EXPECT_EQ(rec.line, 3u);
    ASSERT_TRUE(reader.next(rec));
    EXPECT_FALSE(rec.ok());
    EXPECT_EQ(rec.error(),
              "the file is not a text report: line 5 holds bytes that are not UTF-8 text");
    // An error record carries no fields, only its error text.
    EXPECT_TRUE(rec.fields.empty());
    ASSERT_TRUE(reader.next(rec));
    EXPECT_TRUE(rec.ok());
    EXPECT_EQ(rec.line, 6u);
    EXPECT_EQ(rec.fields, (std::vector<std::string_view>{"ok", "3"}));
    // Once the input ends, next keeps returning false on later calls.
    EXPECT_FALSE(reader.next(rec));
    EXPECT_FALSE(reader.next(rec));
}

TEST(DelimitedReader, SampleOrdersFile) {
    // TALLYFIN_FIXTURES is a directory path given at build time. Row 3 is expected to fail, while
    // rows 2, 4 and 5 still read, one with a quoted tab and one with a quoted CRLF.
    const std::string path = TALLYFIN_FIXTURES "/reading/orders_sample.tsv";
    const Rows expected = {
        {"amazon-order-id", "sku", "note"},
        {"111-1", "SKU-A", "tab\there"},
        kBad,
        {"111-3", "SKU-C", "two\r\nlines \"quoted\""},
        {"111-4", "SKU-D"},
    };
    // Buffer sizes 4 and 33 split the records at different places; 1 << 20 reads the whole file in
    // one fill.
    for (std::size_t size : {4, 33, 1 << 20}) {
        auto reader = DelimitedReader::from_file(path, '\t', size);
        ASSERT_TRUE(reader.ok()) << reader.error();
        EXPECT_EQ(read_all(*reader), expected) << "buffer size " << size;
    }
}

TEST(DelimitedReader, HeaderOutlivesRefills) {
    // With a 64-byte buffer, 1000 records force many refills. The header is checked only after
    // they have all run, so it must not depend on the buffer contents.
    std::string text = "first,second\n";
    for (int i = 0; i < 1000; ++i)
        text += std::to_string(i) + ",\"v\"\"" + std::to_string(i) + "\"\n";
    TempFile file(text);
    auto reader = DelimitedReader::from_file(file.path(), ',', 64);
    ASSERT_TRUE(reader.ok());
    DelimitedRecord rec;
    int count = 0;
    while (reader->next(rec)) {
        ASSERT_TRUE(rec.ok());
        ASSERT_EQ(rec.fields[1], "v\"" + std::to_string(count));
        ++count;
    }
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(reader->header().fields, (std::vector<std::string_view>{"first", "second"}));
}

TEST(DelimitedReader, RecordsWorkWithTheHeaderIndex) {
    // The reader keeps " A-1 " and " 2" with their spaces. The lookups below expect get_field to
    // match header names regardless of case and surrounding space, to trim values, and to give ""
    // for a field the record lacks.
    DelimitedReader reader =
        DelimitedReader::from_text("\"SKU\",Quantity \n\" A-1 \", 2\nB-2\n", ',');
    const HeaderIndex index = build_header_index(reader.header());
    DelimitedRecord rec;
    ASSERT_TRUE(reader.next(rec));
    EXPECT_EQ(get_field(rec, index, "sku"), "A-1");
    EXPECT_EQ(get_field(rec, index, "quantity"), "2");
    ASSERT_TRUE(reader.next(rec));
    EXPECT_EQ(get_field(rec, index, "sku"), "B-2");
    EXPECT_EQ(get_field(rec, index, "quantity"), "");
}

TEST(DelimitedReader, MissingFileGivesSystemError) {
    // The missing-file message is the system's text followed by its error number.
    auto reader = DelimitedReader::from_file("/nonexistent/dir/orders.txt", '\t');
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error(), "No such file or directory (os error 2)");
    // TALLYFIN_FIXTURES names a directory, which from_file must also refuse.
    auto dir = DelimitedReader::from_file(TALLYFIN_FIXTURES, '\t');
    EXPECT_FALSE(dir.ok());
}

TEST(ReadFile, WholeFileOrError) {
    // read_file returns the bytes exactly, keeping both the BOM and the CRLFs.
    TempFile file("\xEF\xBB\xBFpreamble\r\ndate/time,type\r\n");
    auto text = read_file(file.path());
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "\xEF\xBB\xBFpreamble\r\ndate/time,type\r\n");

    auto missing = read_file("/nonexistent/report.csv");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    TempFile bad("preamble\nsecond \xFF\nrest\n");
    auto invalid = read_file(bad.path());
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(),
              "the file is not a text report: line 2 holds bytes that are not UTF-8 text");

    EXPECT_FALSE(read_file(TALLYFIN_FIXTURES).ok());

    // A 300000-byte file comes back at its full size.
    std::string big(300000, 'a');
    TempFile large(big);
    auto whole = read_file(large.path());
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->size(), big.size());
}

}  // namespace
}  // namespace tallyfin

namespace tallyfin {
namespace {

// A plain byte-at-a-time reading of the same dialect, to check the fast
// reader against on random inputs.
Rows reference_read(const std::string& in, char d) {
    Rows rows;
    // compare on an input shorter than three bytes compares only what exists, so it cannot match
    // and nothing is skipped.
    std::size_t i = in.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const std::size_t n = in.size();
    for (;;) {
        // Skips every line-end byte before a record, so blank lines and the LF of a CRLF never
        // start a record.
        while (i < n && (in[i] == '\n' || in[i] == '\r'))
            ++i;  // CR LF is two blank ends
        if (i >= n)
            break;
        const std::size_t start = i;
        std::vector<std::string> fields;
        for (;;) {
            std::string f;
            // A quote opens quoting only as a field's first byte. If no closing quote follows, the
            // loop runs to the end of the input, line ends included.
            if (i < n && in[i] == '"') {
                ++i;
                while (i < n) {
                    if (in[i] == '"') {
                        if (i + 1 < n && in[i + 1] == '"') {
                            f += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    f += in[i++];
                }
            }
            // Appends any text after a closing quote, or the whole of an unquoted field, up to a
            // delimiter or line end. A quote found here is kept as a plain byte.
            while (i < n && in[i] != d && in[i] != '\n' && in[i] != '\r')
                f += in[i++];
            fields.push_back(f);
            // A delimiter always starts another field, so "a," gives "a" and "".
            if (i < n && in[i] == d) {
                ++i;
                continue;
            }
            // CR, optionally followed by one LF, ends the record as a single line end.
            if (i < n && in[i] == '\r') {
                ++i;
                if (i < n && in[i] == '\n') {
                    ++i;
                }
            } else if (i < n && in[i] == '\n') {
                ++i;
            }
            break;
        }
        // Validity is checked over the raw bytes from the record's start through its line end, so
        // an invalid byte anywhere, even inside quotes, marks the whole record.
        const bool valid = is_valid_utf8(std::string_view(in).substr(start, i - start));
        rows.push_back(valid ? fields : kBad);
    }
    // No records at all still gives one empty header row, matching the shape of read_all.
    if (rows.empty())
        rows.push_back({});
    return rows;
}

TEST(DelimitedReader, MatchesPlainReadingOnRandomInput) {
    // Comma and quote appear twice to weight them. The high bytes may or may not form valid
    // sequences, depending on what they land next to.
    const char alphabet[] = {'a', 'b', ',', ',', '"', '"', '\n', '\r', ' ', '\xC3', '\xA9', '\xFF'};
    std::uint64_t seed = 12345;
    // An xorshift generator with a fixed seed, so every run builds the same 400 inputs.
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int round = 0; round < 400; ++round) {
        // Every seventh input starts with a BOM.
        std::string input = round % 7 == 0 ? "\xEF\xBB\xBF" : "";
        const std::size_t len = next() % 60;
        for (std::size_t k = 0; k < len; ++k)
            input += alphabet[next() % sizeof alphabet];
        const Rows expected = reference_read(input, ',');
        DelimitedReader text_reader = DelimitedReader::from_text(input, ',');
        ASSERT_EQ(read_all(text_reader), expected) << testing::PrintToString(input);
        TempFile file(input);
        // Buffer sizes from 1 to 9 split most records and line ends across refills.
        const std::size_t size = 1 + next() % 9;
        auto file_reader = DelimitedReader::from_file(file.path(), ',', size);
        ASSERT_TRUE(file_reader.ok());
        ASSERT_EQ(read_all(*file_reader), expected)
            << testing::PrintToString(input) << " buffer size " << size;
    }
}

// The stop flag ends a read at its next block of records, in memory and
// from a file, split or counted; reads run again once it is lowered.
TEST(DelimitedReader, StopsAtTheNextBlockOnceAskedTo) {
    // The 20000 data records make the read long enough for the stop to land partway through it.
    std::string text = "id\n";
    for (int i = 0; i < 20000; ++i)
        text += std::to_string(i) + "\n";
    TempFile file(text);
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "file" : "text");
        // from_text returns a reader directly; wrapping it in Result gives both branches of the
        // conditional the same type.
        auto made = from_file ? DelimitedReader::from_file(file.path(), ',', 4096)
                              : Result<DelimitedReader>(DelimitedReader::from_text(text, ','));
        ASSERT_TRUE(made.ok());
        DelimitedReader& reader = *made;
        DelimitedRecord rec;
        for (int i = 0; i < 5000; ++i)
            ASSERT_TRUE(reader.next(rec) && rec.ok());
        // Raises the stop flag after 5000 good records, with the reader mid-read.
        stop_reading();
        std::uint64_t read = 0;
        while (reader.next(rec) && rec.ok())
            ++read;
        EXPECT_EQ(rec.error(), kReadingStoppedText);
        // The stop must arrive as an error record within fewer than 4096 further good records.
        EXPECT_LT(read, 4096u);
        // After the stop error, next returns false.
        EXPECT_FALSE(reader.next(rec));
        // A read started meanwhile stops at once, at its header.
        DelimitedReader later = DelimitedReader::from_text(text, ',');
        EXPECT_EQ(later.header().error(), kReadingStoppedText);
        // A reader made while the flag is up reads nothing: count_rest counts 0.
        EXPECT_EQ(later.count_rest().read, 0u);
        // Lowering the flag is needed before the file pass of the loop and any later test; a
        // raised flag would stop those reads at their header.
        stop_reading(false);
        // count_rest counts the 20000 data records only, not the header.
        EXPECT_EQ(DelimitedReader::from_text(text, ',').count_rest().read, 20000u);
    }
}

// A reader of text in memory with a reach: records up to a record that runs
// on past where it may look are given whole, then the read ends unfinished
// at that record; one that may look further reads it whole unless the text
// is lost meanwhile.
TEST(DelimitedReader, EndsUnfinishedWhereItsReachEnds) {
    const std::string long_field(200000, 'x');
    // Byte offsets: "a,b\n" takes bytes 0 to 3 and "1,2\n" bytes 4 to 7; the long record starts at
    // 8, and "4,5\n" takes the last four bytes.
    const std::string text = "a,b\n1,2\n\"" + long_field + "\",3\n4,5\n";
    const std::size_t stop = 12;  // within the long record
    // The reach points at this flag, and setting it to true makes the text count as lost.
    std::atomic<bool> lost{false};
    const struct {
        const char* name;
        TextReach reach;
        bool lose;
        Rows rows;  // the records given
        bool unfinished;
    } cases[] = {
        {"the whole text", {}, false, {{"a", "b"}, {"1", "2"}, {long_field, "3"}}, false},
        {"a reach that grows",
         {10, true, &lost},
         false,
         {{"a", "b"}, {"1", "2"}, {long_field, "3"}},
         false},
        {"a reach that does not grow", {10, false, &lost}, false, {{"a", "b"}, {"1", "2"}}, true},
        {"a lost text", {10, true, &lost}, true, {{"a", "b"}, {"1", "2"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lost = c.lose;
        // next yields "a,b" as a record here, so this range has no separate header. A record that
        // starts before stop is given whole when the reach lets it be read, while "4,5" starts
        // past stop and is never read.
        DelimitedReader reader = DelimitedReader::over_text(text, ',', 0, stop, c.reach);
        Rows rows;
        DelimitedRecord rec;
        while (reader.next(rec))
            rows.push_back(owned(rec));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(reader.unfinished(), c.unfinished);
        // An unfinished read stands at the record it could not finish.
        EXPECT_EQ(reader.offset(), c.unfinished ? 8u : text.size() - 4);
        EXPECT_FALSE(reader.next(rec));
    }
    // The header of a lost text ends at the first look further.
    lost = true;
    // Starts at the long record, so even the header cannot finish once the text is lost: its
    // fields are empty and the read is unfinished.
    DelimitedReader header = DelimitedReader::from_text(text.substr(8), ',', {10, true, &lost});
    EXPECT_TRUE(header.header().fields.empty());
    EXPECT_TRUE(header.unfinished());
}

}  // namespace
}  // namespace tallyfin
