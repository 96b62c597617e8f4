#include "analysis/record_chunks.hpp"

#include <oneapi/tbb/parallel_pipeline.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

namespace tallyfin {

namespace {

// Asks the system to map the pages of the text in one call rather than
// fault them in one at a time (for a mapped report, on the thread that
// reads them); nothing happens where it cannot.
void prefault(std::string_view text) {
#if defined(MADV_POPULATE_READ)
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data()) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(text.data()) + text.size();
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
    }
#else
    (void)text;
#endif
}

std::atomic<std::uint64_t> g_looked_at{0};

// Reads the records that start in [begin, stop) into the emptied chunk,
// looking as far as the reach lets it.
void read_span(std::string_view text, char delimiter, std::size_t begin, std::size_t stop,
               const TextReach& reach, RecordChunk& chunk,
               const std::function<void(DelimitedReader&, RecordChunk&)>& read) {
    chunk.clear();
    prefault(text.substr(begin, stop - begin));
    chunk.begin = begin;
    DelimitedReader reader = DelimitedReader::over_text(text, delimiter, begin, stop, reach);
    read(reader, chunk);
    chunk.end = reader.offset();
    chunk.lines = reader.line() - 1;
    chunk.unfinished = reader.unfinished();
    g_looked_at.fetch_add(reader.looked_to() - begin, std::memory_order_relaxed);
}

bool is_set(const std::atomic<bool>* flag) {
    return flag != nullptr && flag->load(std::memory_order_acquire);
}

// The first CR or LF in text[from, until), or `until`.
std::size_t find_line_end(std::string_view text, std::size_t from, std::size_t until) {
    const char* begin = text.data() + from;
    const char* end = text.data() + until;
    const void* lf = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
    const char* before = lf != nullptr ? static_cast<const char*>(lf) : end;
    const void* cr = std::memchr(begin, '\r', static_cast<std::size_t>(before - begin));
    const char* found = cr != nullptr ? static_cast<const char*>(cr) : before;
    return static_cast<std::size_t>(found - text.data());
}

}  // namespace

void RecordChunk::clear() {
    begin = 0;
    end = 0;
    lines = 0;
    first_line = 1;
    stopped = false;
    unfinished = false;
    built_.clear();
}

std::string_view RecordChunk::keep(std::string_view field, std::string_view text) {
    const auto at = reinterpret_cast<std::uintptr_t>(field.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    if (field.empty() || (at >= begin && at + field.size() <= begin + text.size())) {
        return field;
    }
    return *built_.emplace_back(std::make_unique<std::string>(field));
}

std::vector<std::size_t> chunk_starts(std::string_view text, std::size_t from,
                                      std::size_t chunk_bytes, const std::atomic<bool>* lost) {
    std::vector<std::size_t> starts{from};
    const std::size_t step = std::max<std::size_t>(chunk_bytes, 1);
    // A line end is looked for at most this far at a time, so that a text
    // that is lost meanwhile is noticed.
    const std::size_t look = std::max<std::size_t>(step, 4096);
    std::size_t at = from + step;
    std::size_t p = at;  // where the search for the line end goes on
    while (at < text.size()) {
        const std::size_t until = p + std::min(look, text.size() - p);
        p = find_line_end(text, p, until);
        if (p == until && p < text.size()) {
            if (is_set(lost)) {
                break;
            }
            continue;
        }
        std::size_t start = p + 1;
        if (p < text.size() && text[p] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
        if (start >= text.size()) {
            break;
        }
        if (start > starts.back()) {
            starts.push_back(start);
        }
        at = std::max(at + step, start);
        p = at;
    }
    starts.push_back(std::max(text.size(), from));
    return starts;
}

std::uint64_t chunk_bytes_looked_at() {
    return g_looked_at.load(std::memory_order_relaxed);
}

TextWatch watch_of(const MappedFile& file) {
    return {file.lost(), [&file] { return !file.unchanged(); }};
}

TextReach header_reach(const MappedFile& file) {
    return {std::size_t{64} << 10, true, file.lost()};
}

void read_record_chunks(std::string_view text, std::size_t from, std::uint64_t first_line,
                        char delimiter, const ReadingPlan& plan, const TextWatch& watch,
                        const std::function<std::unique_ptr<RecordChunk>()>& make,
                        const std::function<void(DelimitedReader&, RecordChunk&)>& read,
                        const std::function<bool(RecordChunk&)>& take) {
    const std::vector<std::size_t> starts = chunk_starts(text, from, plan.chunk_bytes, watch.lost);
    const std::size_t count = starts.size() - 1;
    const std::size_t chunk_bytes = std::max<std::size_t>(plan.chunk_bytes, 1);
    // A speculative read looks one chunk past its end; the read of a chunk
    // that is taken looks as far as its records need, unless the text is
    // lost meanwhile.
    const TextReach speculative{chunk_bytes, false, watch.lost};
    const TextReach whole{chunk_bytes, true, watch.lost};
    // Whether the pass is to end before the chunk that would be taken next.
    auto given_up = [&] { return is_set(watch.lost) || is_set(plan.abandoned); };
    // Where the records taken so far end, and the line there.
    std::size_t at = from;
    std::uint64_t line = first_line;
    // Chunk k, read from where it was cut unless that is `at` (its records
    // then read again from there), is taken; false once the pass ends.
    auto take_next = [&](std::size_t k, RecordChunk* chunk) {
        const std::size_t stop = starts[k + 1];
        if (at >= stop) {
            return true;  // the records before it reached past it
        }
        if (given_up() || (watch.changed && watch.changed())) {
            return false;
        }
        if (chunk->begin != at || chunk->end == 0 || chunk->unfinished) {
            read_span(text, delimiter, at, stop, whole, *chunk, read);
            if (chunk->unfinished) {
                return false;  // the text was lost under the read
            }
        }
        chunk->first_line = line;
        const bool go_on = take(*chunk) && !chunk->stopped;
        at = chunk->end;
        line += chunk->lines;
        return go_on;
    };
    if (!plan.parallel || count < 2) {
        const std::unique_ptr<RecordChunk> chunk = make();
        for (std::size_t k = 0; k < count; ++k) {
            chunk->clear();
            if (!take_next(k, chunk.get())) {
                return;
            }
        }
        return;
    }
    // Chunks taken wait here to be read into again, so that a pass holds
    // no more chunks than it reads at once.
    std::mutex spare_lock;
    std::vector<std::shared_ptr<RecordChunk>> spare;
    in_pool([&] {
        std::size_t next = 0;
        std::atomic<bool> ended{false};
        const auto tokens = 2 * pool_threads() + 2;
        using Read = std::pair<std::size_t, std::shared_ptr<RecordChunk>>;
        tbb::parallel_pipeline(
            tokens,
            tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                                [&](tbb::flow_control& control) -> std::size_t {
                                                    if (next == count || ended || given_up()) {
                                                        control.stop();
                                                        return 0;
                                                    }
                                                    return next++;
                                                }) &
                tbb::make_filter<std::size_t, Read>(
                    tbb::filter_mode::parallel,
                    [&](std::size_t k) {
                        std::shared_ptr<RecordChunk> chunk;
                        {
                            const std::lock_guard<std::mutex> hold(spare_lock);
                            if (!spare.empty()) {
                                chunk = std::move(spare.back());
                                spare.pop_back();
                            }
                        }
                        if (!chunk) {
                            chunk = make();
                        }
                        if (ended || given_up()) {
                            chunk->clear();  // not taken: the pass ends before it
                        } else {
                            read_span(text, delimiter, starts[k], starts[k + 1], speculative,
                                      *chunk, read);
                        }
                        return Read{k, std::move(chunk)};
                    }) &
                tbb::make_filter<Read, void>(tbb::filter_mode::serial_in_order, [&](Read done) {
                    if (!ended && !take_next(done.first, done.second.get())) {
                        ended = true;
                    }
                    const std::lock_guard<std::mutex> hold(spare_lock);
                    spare.push_back(std::move(done.second));
                }));
    });
}

}  // namespace tallyfin
