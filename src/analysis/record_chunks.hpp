// Reading the records of a delimited text in chunks on the pool's cores,
// with the records handed on in file order.
//
// The text is cut into chunks of about ReadingPlan::chunk_bytes, each
// starting just after a line end. A line end inside a quoted field does not
// end a record, and counting quotes cannot tell which line ends do (a quote
// inside an unquoted field is an ordinary character), so each chunk is read
// speculatively: its reader starts there as though a record started there
// and reads every record that starts before the next chunk's start. The
// chunks are then taken in order on one thread: a chunk whose start is where
// the records of the one before it ended is right as read; any other is read
// again from there before it is taken. What a chunk's reader gives is thus
// exactly what one reader of the whole text gives, record for record.
//
// A speculative read looks at most one chunk's length past its chunk's end:
// a record that runs on further is left to the read again, which has the
// records before it and looks as far as the record needs. So a wrong start
// (inside a quoted field, or in the zeros that a mapped file cut short reads
// as, where no record ends) costs no more than a chunk. Every read also
// stops as soon as the text is lost (TextWatch), and the pass ends there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/core_pool.hpp"
#include "analysis/mapped_file.hpp"
#include "reading/delimited_reader.hpp"

namespace tallyfin {

// Where a chunk's records lie; a chunk type derives from it. Chunks are
// used again once taken (fresh memory costs a page fault a page), so a
// chunk type that holds more overrides clear() to empty it too, keeping
// its room.
struct RecordChunk {
    virtual ~RecordChunk() = default;
    virtual void clear();

    std::size_t begin = 0;    // where the chunk's reader started
    std::size_t end = 0;      // where the record after its last one starts
    std::uint64_t lines = 0;  // line ends in [begin, end)
    // Line of `begin` in the whole text (1-based), known once the chunks
    // before it are taken. A record's line in the whole text is
    // first_line + its line in the chunk - 1.
    std::uint64_t first_line = 1;
    // Set by the chunk's read when it stopped at a record that ends the
    // pass (a failed record): nothing after it is read or taken.
    bool stopped = false;
    // Whether the reader ended before the chunk's records did (its reach
    // ended it: DelimitedReader::unfinished).
    bool unfinished = false;

    std::uint64_t line_in_text(std::uint64_t line_in_chunk) const {
        return first_line + line_in_chunk - 1;
    }

    // The field as a view that lives as long as the chunk: the field itself
    // when it lies in `text`, else (a field built apart from the text, with
    // its doubled quotes made single) a copy the chunk keeps.
    std::string_view keep(std::string_view field, std::string_view text);

  private:
    std::vector<std::unique_ptr<std::string>> built_;
};

// A chunk of a row count: the records of it that read (and, through
// `stopped`, whether one did not).
struct CountChunk : RecordChunk {
    std::uint64_t read = 0;

    void clear() override {
        RecordChunk::clear();
        read = 0;
    }
};

// What a pass looks at to end early, once its text is known not to be the
// file's any more: then nothing of it is used (the reader of a mapped file
// answers file_changed_text), so the sooner it ends the better.
struct TextWatch {
    // The flag of lost pages (MappedFile::lost): looked at before each chunk
    // and by each reader as a record runs on.
    const std::atomic<bool>* lost = nullptr;
    // Asked before each chunk is taken; true ends the pass.
    std::function<bool()> changed;
};

// The watch of a mapped file: its lost pages, and any change of its size or
// modification time.
TextWatch watch_of(const MappedFile& file);

// The reach of a reader of a mapped file's header: as far as the header
// runs, unless the file's pages are lost meanwhile.
TextReach header_reach(const MappedFile& file);

// Reads the records of `text` from byte `from` (where a record starts,
// on line `first_line`) to the end, in chunks: `make` gives a new chunk
// (chunks are used again once taken), `read` reads all the records a
// chunk's reader gives into it (on any of the pool's threads, several
// chunks at once: it must only read shared data), and `take` is called on
// one thread with each chunk in file order, and returns false to end the
// pass. With a plan that is not parallel every call is made on the calling
// thread, each chunk read where the one before it ended. The pass also
// ends, before the chunk that would be taken next, once the watch or the
// plan's `abandoned` says so.
void read_record_chunks(std::string_view text, std::size_t from, std::uint64_t first_line,
                        char delimiter, const ReadingPlan& plan, const TextWatch& watch,
                        const std::function<std::unique_ptr<RecordChunk>()>& make,
                        const std::function<void(DelimitedReader&, RecordChunk&)>& read,
                        const std::function<bool(RecordChunk&)>& take);

// The same, typed by the chunk: `read(DelimitedReader&, Chunk&)` and
// `take(Chunk&) -> bool`.
template <class Chunk, class Read, class Take>
void read_chunks_of(std::string_view text, std::size_t from, std::uint64_t first_line,
                    char delimiter, const ReadingPlan& plan, const TextWatch& watch, Read&& read,
                    Take&& take) {
    read_record_chunks(
        text, from, first_line, delimiter, plan, watch, [] { return std::make_unique<Chunk>(); },
        [&read](DelimitedReader& reader, RecordChunk& chunk) {
            read(reader, static_cast<Chunk&>(chunk));
        },
        [&take](RecordChunk& chunk) { return take(static_cast<Chunk&>(chunk)); });
}

// How many bytes of text the chunks' readers have read since the program
// started (DelimitedReader::looked_to, from where each started): the work
// of the passes, which stays a small multiple of their texts' size
// whatever happens to the files. Tests look at it.
std::uint64_t chunk_bytes_looked_at();

// The starts of the chunks of text[from, end): `from`, then for each further
// multiple of `chunk_bytes` the byte after the first line end (CR, LF or
// CR LF) at or after it, each start after the one before; the text's size
// ends the list. Once `lost` is set the list ends where the search is.
std::vector<std::size_t> chunk_starts(std::string_view text, std::size_t from,
                                      std::size_t chunk_bytes,
                                      const std::atomic<bool>* lost = nullptr);

}  // namespace tallyfin
