// skip() and count_rest() against next(): the same records with the same
// numbers, lines and errors, on many generated inputs read from memory and
// from files through tiny buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "reading/delimited_reader.hpp"
#include "reading/text.hpp"

namespace tallyfin {
namespace {

// What next or skip reports for one record, without its fields: its number, its line and its error
// text. error is empty for a good record.
struct Seen {
    std::uint64_t number;
    std::uint64_t line;
    std::string error;

    // The defaulted == and the operator<< below let EXPECT_EQ compare vectors of Seen and print
    // any mismatch readably.
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{record " << s.number << ", line " << s.line << ", \"" << s.error << "\"}";
}

// The records of a reader, read with next() or with skip().
std::vector<Seen> records_of(DelimitedReader& reader, bool skip) {
    // With skip, the record's fields must stay empty, while number, line and error must match what
    // next gives.
    std::vector<Seen> seen;
    DelimitedRecord rec;
    while (skip ? reader.skip(rec) : reader.next(rec)) {
        if (skip) {
            EXPECT_TRUE(rec.fields.empty());
        }
        seen.push_back({rec.number, rec.line, rec.error_text});
    }
    return seen;
}

// A 64-bit xorshift generator. A zero state stays zero forever, and every seed used here is
// nonzero.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // n must be positive. Taking the value modulo n is enough for picking test pieces.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Text made of the pieces that matter to the dialect: quotes (also doubled
// and inside unquoted fields), delimiters, every kind of line end, blank
// lines, multi-byte and invalid UTF-8, and runs long enough to cross the
// reader's 64-byte steps. Half the records are well-formed quoted or
// unquoted fields, half are byte soup.
std::string generate(Rng& rng, char delim) {
    static const char* const kSoup[] = {
        "a",
        "bc",
        "\"",
        "\"\"",
        "\n",
        "\r",
        "\r\n",
        " ",
        "\xC3\xA9",
        "\xE2\x82\xB9",
        "\xFF",
        "\xC3",
        "\xED\xA0\x80",
        "x\"y",
        "\n\n",
        "\r\r\n",
        "\xF0\x9F\x98\x80",
        "0123456789012345678901234567890123456789012345678901234567890123456789"};
    static const char* const kLineEnds[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
    std::string text;
    // One input in eight starts with a BOM.
    if (rng.below(8) == 0) {
        text += "\xEF\xBB\xBF";
    }
    // 0 to 11 records, so empty text is among the inputs.
    const std::size_t records = rng.below(12);
    for (std::size_t r = 0; r < records; ++r) {
        if (rng.below(2) == 0) {
            const std::size_t fields = 1 + rng.below(6);
            for (std::size_t f = 0; f < fields; ++f) {
                if (f > 0) {
                    text += delim;
                }
                const bool quoted = rng.below(2) == 0;
                if (quoted) {
                    text += '"';
                }
                // Quoted fields get up to 7 pieces from 9 kinds; unquoted fields get up to 3
                // pieces from the first 6 kinds. Doubled quotes, line ends and "\" tail" therefore
                // appear only inside quotes.
                const std::size_t pieces = rng.below(quoted ? 8 : 4);
                for (std::size_t p = 0; p < pieces; ++p) {
                    switch (rng.below(quoted ? 9 : 6)) {
                        case 0:
                            text += std::string(1 + rng.below(90), 'w');
                            break;
                        case 1:
                            text += "\xC3\xA9t\xC3\xA9";
                            break;
                        case 2:
                            // One time in four this piece is a byte that is never valid UTF-8,
                            // which makes the record an error.
                            text += rng.below(4) == 0 ? "\xFE" : "\xE2\x82\xB9";
                            break;
                        case 3:
                            // The delimiter appears only inside quotes; unquoted fields get a
                            // plain letter instead.
                            text += quoted ? std::string(1, delim) : "v";
                            break;
                        case 4:
                        case 5:
                            text += "12.50";
                            break;
                        case 6:
                            text += "\"\"";
                            break;
                        case 7:
                            // Only the first three entries, the single line ends, are used inside
                            // quotes.
                            text += kLineEnds[rng.below(3)];
                            break;
                        default:
                            text += "\" tail";  // text after a closing quote
                            break;
                    }
                }
                // The closing quote is left off one time in ten, so the field runs to the end of
                // the input.
                if (quoted && rng.below(10) != 0) {
                    text += '"';
                }
            }
        } else {
            const std::size_t pieces = rng.below(20);
            for (std::size_t p = 0; p < pieces; ++p) {
                // Drawing from one past the end of kSoup picks the delimiter, giving it the same
                // weight as each soup piece.
                const std::size_t k = rng.below(std::size(kSoup) + 1);
                if (k == std::size(kSoup)) {
                    text += delim;
                } else {
                    text += kSoup[k];
                }
            }
        }
        // Every record but the last ends with a line end; the last one does so half the time.
        if (r + 1 < records || rng.below(2) == 0) {
            text += kLineEnds[rng.below(std::size(kLineEnds))];
        }
    }
    return text;
}

void expect_same_reading(const std::string& text, char delim, const std::string& path,
                         std::size_t buffer) {
    // Reading the text from memory with next gives the reference reading. The header views point
    // into text, which outlives them.
    DelimitedReader full = DelimitedReader::from_text(text, delim);
    const std::vector<std::string_view> header(full.header().fields.begin(),
                                               full.header().fields.end());
    const std::vector<Seen> expected = records_of(full, false);

    DelimitedReader skipped = DelimitedReader::from_text(text, delim);
    EXPECT_EQ(records_of(skipped, true), expected);

    DelimitedReader counted = DelimitedReader::from_text(text, delim);
    // count_rest must split the same records into read (no error) and failed counts, and keep the
    // first error text met.
    const DelimitedReader::RecordCount count = counted.count_rest();
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
    std::string first_error;
    for (const Seen& s : expected) {
        if (s.error.empty()) {
            ++good;
        } else if (bad++ == 0) {
            first_error = s.error;
        }
    }
    EXPECT_EQ(count.read, good);
    EXPECT_EQ(count.failed, bad);
    EXPECT_EQ(count.first_error, first_error);

    // An empty path means the input is checked from memory only.
    if (path.empty()) {
        return;
    }
    {
        // The inner scope closes the stream, so the bytes are on disk before from_file opens the
        // path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    auto from_file = DelimitedReader::from_file(path, delim, buffer);
    ASSERT_TRUE(from_file.ok()) << from_file.error();
    const std::vector<std::string_view> file_header(from_file->header().fields.begin(),
                                                    from_file->header().fields.end());
    EXPECT_EQ(file_header, header);
    // The file reader is checked with skip against the memory reading made with next, with the
    // buffer size given.
    EXPECT_EQ(records_of(*from_file, true), expected) << "buffer " << buffer;
}

TEST(DelimitedSkip, MatchesNextOnGeneratedInputs) {
    // One path is reused for every input and truncated on each write.
    const std::string path = ::testing::TempDir() + "delimited_skip_input.txt";
    const std::size_t buffers[] = {1, 2, 3, 5, 16, 63, 64, 65, 200, 4096};
    Rng rng{0x2545F4914F6CDD1DULL};
    for (int i = 0; i < 3000; ++i) {
        const char delim = (i % 2 == 0) ? ',' : '\t';
        const std::string text = generate(rng, delim);
        SCOPED_TRACE(::testing::PrintToString(text));
        // Every fourth input is also read from a file.
        const bool file = i % 4 == 0;
        expect_same_reading(text, delim, file ? path : std::string(),
                            buffers[rng.below(std::size(buffers))]);
        // Stops at the first failing input, so the trace shows one input instead of thousands of
        // repeats.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

TEST(DelimitedSkip, EdgeInputs) {
    const std::string path = ::testing::TempDir() + "delimited_skip_edge.txt";
    const std::string long_field(200, 'q');
    const char* const cases[] = {
        "",
        "h\n",
        "h\n\n\n",
        "h\r\n\r\na\r\n\r\nb",
        "h\n\"a\nb\r\nc\rd\",x\ne\n",               // quoted line ends count as lines
        "h\n\"unclosed\nto the end\r\n",            // an unclosed quote runs to the end
        "h\n\"ab\"cd,e\"f\ng\n",                    // text after a closing quote, quote in it
        "h\nab\"c\nd\n",                            // a quote inside an unquoted field
        "h\n\"\"\"a\"\"\",\"\"\nz\n",               // doubled quotes
        "h\n\xFF\nok\n\"\xC3\xA9\n\xC3\"\nfine\n",  // invalid records between good ones
        "\xEF\xBB\xBFh\nr\n",
        "h\r",
        "h\nx\r",
        "h\n\r\n\r",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c)));
        // Buffers of 1 and 2 bytes split every line end and quote pair; 4096 holds each case
        // whole.
        for (std::size_t buffer : {1, 2, 4096}) {
            expect_same_reading(c, ',', path, buffer);
        }
    }
    // Records that cross 64-byte steps and buffer refills.
    const std::string text = "h\n\"" + long_field + "\n" + long_field + "\"," + long_field +
                             "\r\n" + long_field + "\xC3\xA9" + long_field + "\n";
    // Buffers of 63, 64 and 65 bytes put refills around the 64-byte steps, and the 200-byte fields
    // cross several steps.
    for (std::size_t buffer : {1, 63, 64, 65, 128, 4096}) {
        expect_same_reading(text, ',', path, buffer);
    }
}

TEST(DelimitedSkip, FromFileAtAnOffset) {
    const std::string path = ::testing::TempDir() + "delimited_skip_offset.txt";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "preamble line\r\nh1,h2\r\na,\"b\nc\"\r\n\r\nd\r\n";
    }
    for (std::size_t buffer : {1, 3, 4096}) {
        // Offset 15 is the length of "preamble line\r\n", so reading starts at "h1,h2".
        auto reader = DelimitedReader::from_file(path, ',', buffer, 15);
        ASSERT_TRUE(reader.ok()) << reader.error();
        ASSERT_EQ(reader->header().fields.size(), 2u);
        EXPECT_EQ(reader->header()[0], "h1");
        EXPECT_EQ(records_of(*reader, true), (std::vector<Seen>{{2, 2, ""}, {3, 5, ""}}));
    }
}

// Strict UTF-8 check written the plain way, one code point at a time.
bool reference_valid_utf8(std::string_view text) {
    // The lead byte decides the sequence length and gives its payload bits. Each continuation byte
    // must have 10 as its top bits and adds 6 bits. The result is then checked against the
    // smallest value its length may encode, the top value 0x10FFFF, and the surrogate range.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // Continuation bytes used as a lead, and lead bytes for sequences of five or more
            // bytes, are rejected here.
            return false;
        }
        if (i + len > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects overlong forms. For example, lead 0xC1 gives payload 1, and even with
        // continuation 0xBF the value is (1 << 6) | 0x3F = 0x7F, below the 0x80 minimum.
        const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

TEST(Utf8Check, SixteenByteStepsAgreeWithAPlainCheck) {
    static const char* const kPieces[] = {
        "a",        "0123456789abcdef", "\xC3\xA9",         "\xE2\x82\xB9", "\xF0\x9F\x98\x80",
        "\xC0\xAF", "\xED\xA0\x80",     "\xF4\x90\x80\x80", "\x80",         "\xE2\x82",
        "\xFF",     "\xEF\xBF\xBF"};
    Rng rng{0x9E3779B97F4A7C15ULL};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const std::size_t pieces = rng.below(12);
        for (std::size_t p = 0; p < pieces; ++p) {
            // The three extra draws pick the 16-byte ASCII run, so aligned plain runs sit next to
            // the multi-byte and invalid pieces at many offsets.
            const std::size_t k = rng.below(std::size(kPieces) + 3);
            text += k < std::size(kPieces) ? kPieces[k] : "0123456789abcdef";
        }
        ASSERT_EQ(is_valid_utf8(text), reference_valid_utf8(text))
            << ::testing::PrintToString(text);
        if (reference_valid_utf8(text)) {
            // For valid text, utf8_error_offset must report the full size, meaning no error was
            // found.
            ASSERT_EQ(utf8_error_offset(text), text.size());
        }
    }
}

}  // namespace
}  // namespace tallyfin
