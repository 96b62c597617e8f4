// Records read in chunks, speculatively and on many threads, against one
// reader of the whole text: the same records, fields, lines and failures.
#include "analysis/record_chunks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace tallyfin {
namespace {

// A record as a test compares it.
struct Seen {
    std::vector<std::string> fields;
    std::uint64_t line = 0;
    bool ok = true;

    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    out << "line " << seen.line << (seen.ok ? "" : " (failed)") << ":";
    for (const std::string& field : seen.fields) {
        out << " [" << field << "]";
    }
    return out;
}

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Every record of the text after its header, as one reader reads it.
std::vector<Seen> read_whole(std::string_view text, char delimiter) {
    DelimitedReader reader = DelimitedReader::from_text(text, delimiter);
    std::vector<Seen> seen;
    DelimitedRecord record;
    while (reader.next(record)) {
        seen.push_back({{record.fields.begin(), record.fields.end()}, record.line, record.ok()});
    }
    return seen;
}

struct SeenChunk : RecordChunk {
    std::vector<Seen> records;

    void clear() override {
        RecordChunk::clear();
        records.clear();
    }
};

// The same records read in chunks of `chunk_bytes`.
std::vector<Seen> read_chunked(std::string_view text, char delimiter, const ReadingPlan& plan) {
    DelimitedReader header = DelimitedReader::from_text(text, delimiter);
    std::vector<Seen> seen;
    read_chunks_of<SeenChunk>(
        text, header.offset(), header.line(), delimiter, plan, {},
        [](DelimitedReader& reader, SeenChunk& chunk) {
            DelimitedRecord record;
            while (reader.next(record)) {
                chunk.records.push_back(
                    {{record.fields.begin(), record.fields.end()}, record.line, record.ok()});
            }
        },
        [&](SeenChunk& chunk) {
            for (Seen& record : chunk.records) {
                record.line = chunk.line_in_text(record.line);
                seen.push_back(std::move(record));
            }
            return true;
        });
    return seen;
}

TEST(RecordChunks, GiveTheRecordsOfOneReaderWhereverTheTextIsCut) {
    struct Case {
        const char* name;
        std::string text;
        char delimiter;
    };
    const Case cases[] = {
        {"plain lines", "a,b\n1,2\n3,4\n5,6\n", ','},
        {"CR LF, CR and LF line ends", "a,b\r\n1,2\r\n3,4\r5,6\n7,8\r\n", ','},
        {"blank lines", "a,b\n\n1,2\r\n\r\n\n3,4\n\r\r\n5,6\n\n", ','},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a,b\n1,2\n",
         ','},
        {"quoted line ends and delimiters",
         "a,b\n\"x\ny\",\"1,\r\n2\"\n\"\n\",\"\r\n\"\nq,\"\"\"\n\"\"\"\n", ','},
        {"a quote inside an unquoted field", "a\tb\n12\" pipe\t\"x\n\"\n12\"\t9\n\"\tz\n", '\t'},
        {"text after a closing quote", "a,b\n\"x\"y\nz,1\n2,3\n", ','},
        {"multi-byte characters",
         "a,b\n\xE0\xA4\xB9\xE0\xA4\xBF,\xE2\x82\xB9\n\xF0\x9F\x93\xA6,x\n", ','},
        {"a record that is not UTF-8", "a,b\n1,2\n\xFF\xFE,3\n\"\xC3\n\",4\n5,6\n", ','},
        {"an unclosed quote", "a,b\n1,2\n\"open,\n3,4\n5,6\n", ','},
        {"no line end at the end", "a,b\n1,2\n3,4", ','},
        {"header only", "a,b\r\n", ','},
        // Chunks that start inside it read records that are not there, and
        // its record runs on far past any chunk's end.
        {"a quoted field of many lines", "a,b\n1,\"" + repeated("x\n", 3000) + "\"\n2,3\n", ','},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Seen> expected = read_whole(c.text, c.delimiter);
        for (std::size_t bytes : {1, 2, 3, 5, 8, 13, 1 << 20}) {
            SCOPED_TRACE("chunks of " + std::to_string(bytes) + " bytes");
            EXPECT_EQ(read_chunked(c.text, c.delimiter, {true, bytes}), expected);
            EXPECT_EQ(read_chunked(c.text, c.delimiter, {false, bytes}), expected);
        }
    }
}

TEST(RecordChunks, StartJustAfterALineEnd) {
    struct Case {
        std::string text;
        std::size_t from;
        std::size_t bytes;
        std::vector<std::size_t> starts;
    };
    const Case cases[] = {
        {"ab\ncd\nef\n", 0, 1, {0, 3, 6, 9}},
        // A cut between CR and LF starts after the LF, never between them.
        {"ab\r\ncd\r\nef", 0, 3, {0, 4, 8, 10}},
        {"ab\rcd\ref", 0, 1, {0, 3, 6, 8}},
        // Past the last line end there is no further start.
        {"abcdef\nxyz", 0, 7, {0, 10}},
        {"ab\ncd\n", 3, 100, {3, 6}},
        {"", 0, 1, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(chunk_starts(c.text, c.from, c.bytes), c.starts);
    }
}

TEST(RecordChunks, StopAtTheChunkWhoseReadEndsThePass) {
    const std::string text = "a\n1\n2\n3\n4\n5\n";
    DelimitedReader header = DelimitedReader::from_text(text, ',');
    for (bool parallel : {false, true}) {
        std::vector<std::string> taken;
        read_chunks_of<SeenChunk>(
            text, header.offset(), header.line(), ',', {parallel, 1}, {},
            [](DelimitedReader& reader, SeenChunk& chunk) {
                DelimitedRecord record;
                while (reader.next(record)) {
                    chunk.records.push_back({{record.fields.begin(), record.fields.end()}});
                    chunk.stopped = record.fields[0] == "3";
                }
            },
            [&](SeenChunk& chunk) {
                taken.push_back(chunk.records.at(0).fields.at(0));
                return true;
            });
        EXPECT_EQ(taken, (std::vector<std::string>{"1", "2", "3"}));
    }
}

// A pass holds no more chunks than it reads at once: taken chunks are read
// into again.
TEST(RecordChunks, UseTakenChunksAgain) {
    const std::string text = "a\n" + repeated("12345678\n", 20000);
    DelimitedReader header = DelimitedReader::from_text(text, ',');
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "many threads" : "one thread");
        std::atomic<std::size_t> made{0};
        std::uint64_t records = 0;
        read_record_chunks(
            text, header.offset(), header.line(), ',', {parallel, 64}, {},
            [&] {
                ++made;
                return std::make_unique<CountChunk>();
            },
            [](DelimitedReader& reader, RecordChunk& chunk) {
                static_cast<CountChunk&>(chunk).read = reader.count_rest().read;
            },
            [&](RecordChunk& chunk) {
                records += static_cast<CountChunk&>(chunk).read;
                return true;
            });
        EXPECT_EQ(records, 20000u);
        EXPECT_LE(made, parallel ? 2 * pool_threads() + 2 : 1);
    }
}

// Once the text is lost (a mapped file cut short) the pass ends before the
// next chunk, and the reads under way end at their next look further.
TEST(RecordChunks, EndOnceTheTextIsLost) {
    const std::string text = "a\n" + repeated("12345678\n", 20000);
    DelimitedReader header = DelimitedReader::from_text(text, ',');
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "many threads" : "one thread");
        for (int lose_after : {0, 3}) {
            SCOPED_TRACE(lose_after);
            std::atomic<bool> lost{lose_after == 0};
            int taken = 0;
            bool asked = false;
            read_chunks_of<CountChunk>(
                text, header.offset(), header.line(), ',', {parallel, 64},
                {&lost, [&] { return asked = true, false; }},
                [](DelimitedReader& reader, CountChunk& chunk) {
                    chunk.read = reader.count_rest().read;
                },
                [&](CountChunk&) {
                    lost = ++taken == lose_after;
                    return true;
                });
            EXPECT_EQ(taken, lose_after);
            EXPECT_EQ(asked, lose_after > 0);  // the file is looked at before each chunk
        }
    }
}

}  // namespace
}  // namespace tallyfin
