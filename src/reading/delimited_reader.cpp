#include "reading/delimited_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "reading/regular_file.hpp"
#include "reading/stop_reading.hpp"
#include "reading/text.hpp"
#include "report/os_text.hpp"

namespace tallyfin {

// A line that is not UTF-8 text, said so that a seller who picked the wrong
// file (a workbook, a PDF, a picture) sees what is wrong with it.
std::string not_text_error(std::uint64_t line) {
    return "the file is not a text report: line " + std::to_string(line) +
           " holds bytes that are not UTF-8 text";
}

namespace {

// The least a reader of text in memory looks further at a time.
constexpr std::size_t kLeastLook = std::size_t{64} << 10;

// First byte in [p, end) equal to a, b or c, or end. Sixteen bytes a step.
inline const char* find_any(const char* p, const char* end, char a, char b, char c) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                       _mm_cmpeq_epi8(x, vc));
        const int mask = _mm_movemask_epi8(m);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end) {
        const char ch = *p;
        if (ch == a || ch == b || ch == c)
            return p;
        ++p;
    }
    return end;
}

enum class Parse { Done, NeedMore, Irregular };

// The byte masks of one 64-byte block (bit i for byte i): quotes, line ends
// (CR or LF) and bytes of 0x80 and above.
struct BlockMasks {
    std::uint64_t quote = 0;
    std::uint64_t line_end = 0;
    std::uint64_t high = 0;
};

inline BlockMasks block_masks(const char* p) {
    BlockMasks m;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto q = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
        const auto e = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        const auto h = static_cast<std::uint32_t>(_mm_movemask_epi8(v));
        m.quote |= static_cast<std::uint64_t>(q) << (16 * k);
        m.line_end |= static_cast<std::uint64_t>(e) << (16 * k);
        m.high |= static_cast<std::uint64_t>(h) << (16 * k);
    }
#else
    for (int i = 0; i < 64; ++i) {
        const char c = p[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (c == '"')
            m.quote |= bit;
        if (c == '\n' || c == '\r')
            m.line_end |= bit;
        if (static_cast<unsigned char>(c) >= 0x80)
            m.high |= bit;
    }
#endif
    return m;
}

// Bit i set where byte i of the 64 bytes at p is the delimiter (only needed
// for blocks that hold a quote).
inline std::uint64_t delimiter_mask(const char* p, char delimiter) {
    std::uint64_t m = 0;
#if defined(__SSE2__)
    const __m128i d = _mm_set1_epi8(delimiter);
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, d)));
        m |= static_cast<std::uint64_t>(bits) << (16 * k);
    }
#else
    for (int i = 0; i < 64; ++i) {
        if (p[i] == delimiter)
            m |= std::uint64_t{1} << i;
    }
#endif
    return m;
}

// Bit i of the result is the parity of the bits 0..i of x.
inline std::uint64_t prefix_xor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// Line ends in [p, end) that lie inside quoted fields, a CR LF counted once.
std::uint64_t count_line_ends(const char* p, const char* end) {
    std::uint64_t n = 0;
    for (; p < end; ++p) {
        if (*p == '\n' || (*p == '\r' && (p + 1 == end || p[1] != '\n')))
            ++n;
    }
    return n;
}

}  // namespace

struct DelimitedReader::State {
    char delimiter = ',';

    // Input bytes in [data + pos, data + filled); `eof` once nothing more can
    // come. For text in memory `data` points at the caller's text; for a file
    // it is `buffer`, refilled as records are consumed.
    const char* data = nullptr;
    std::size_t pos = 0;
    std::size_t filled = 0;
    bool eof = true;
    // No record starts at or after this byte (text in memory only).
    std::size_t stop = static_cast<std::size_t>(-1);

    // Text in memory is looked at up to `filled` of its `text_size` bytes;
    // look_further() moves `filled` on, up to `limit`, while `lost` is not
    // set (see TextReach).
    std::size_t text_size = 0;
    std::size_t limit = 0;
    const std::atomic<bool>* lost = nullptr;
    bool unfinished = false;  // the reach ended the read

    int fd = -1;
    std::string buffer;    // the file buffer (its size is the capacity)
    bool failed = false;   // a read error was delivered; nothing follows
    bool stopped = false;  // input was refused for the stop flag

    std::uint64_t line = 1;     // line of the next unread byte
    std::uint64_t records = 0;  // records delivered so far

    // Fields that are not one contiguous run of the input (doubled quotes,
    // text after a closing quote) are built here.
    std::string scratch;
    struct Patch {
        std::size_t field;
        std::size_t offset;
        std::size_t length;
    };
    std::vector<Patch> patches;

    DelimitedRecord header;
    std::vector<std::string> header_storage;

    ~State() {
        if (fd >= 0)
            ::close(fd);
    }

    // More input for a record that runs past the bytes at hand: more of the
    // file, or a look further into the text in memory. False when there is
    // none: a read error (errno kept), the stop flag (`stopped`) or, for
    // text, the end of the reach (`unfinished`).
    bool more() {
        if (reading_stopped()) {
            stopped = true;
            return false;
        }
        return fd >= 0 ? refill() : look_further();
    }

    // Looks twice as far past the start of the record at hand (at least
    // kLeastLook further), so that a record that runs on is parsed again
    // only a few times; ends the read unfinished once the text is lost or
    // the reach goes no further.
    bool look_further() {
        if ((lost != nullptr && lost->load(std::memory_order_acquire)) || filled >= limit) {
            unfinished = true;
            return false;
        }
        const std::size_t step = std::max(filled - pos, kLeastLook);
        filled = limit - filled > step ? filled + step : limit;
        eof = filled == text_size;
        return true;
    }

    // Where the look at text in memory starts: `ahead` bytes past `from`,
    // the whole text without a reach.
    void set_reach(std::size_t from, const TextReach& reach) {
        lost = reach.lost;
        limit = text_size;
        filled = text_size;
        if (reach.ahead != TextReach::kWhole) {
            const std::size_t base = std::min(from, text_size);
            filled = base + std::min(reach.ahead, text_size - base);
            if (!reach.grow) {
                limit = filled;
            }
        }
        eof = filled == text_size;
    }

    // What next() gives when more() found no more input.
    bool no_more(DelimitedRecord& rec) {
        if (unfinished) {
            failed = true;  // nothing more is read; pos stays at the record
            return false;
        }
        if (stopped) {
            return fail(rec, kReadingStoppedText);
        }
        return read_error(rec);
    }

    // Reads more of the file after moving the unconsumed bytes to the front;
    // grows the buffer when one record fills all of it. False on a read
    // error (errno kept).
    bool refill() {
        if (pos > 0) {
            std::memmove(buffer.data(), buffer.data() + pos, filled - pos);
            filled -= pos;
            pos = 0;
        }
        if (filled == buffer.size())
            buffer.resize(buffer.size() * 2);
        data = buffer.data();
        while (filled < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0) {
                eof = true;
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Parses one record starting at `begin`. On Done, `*rec_end` is the byte
    // after the record (its line end included) and `*line_ends` the line ends
    // it spans.
    Parse parse(const char* begin, const char* end, DelimitedRecord& rec, const char** rec_end,
                std::uint64_t* line_ends) {
        rec.fields.clear();
        scratch.clear();
        patches.clear();
        std::uint64_t lines = 0;
        const char d = delimiter;
        const char* q = begin;
        for (;;) {
            const char* field_begin = q;
            const char* field_end;
            bool in_scratch = false;
            std::size_t scratch_off = 0;
            if (q < end && *q == '"') {
                ++q;
                const char* seg = q;
                for (;;) {
                    const char* r = find_any(q, end, '"', '\n', '\r');
                    if (r == end) {
                        // Unclosed quote: the field runs to the end of the input.
                        if (!eof)
                            return Parse::NeedMore;
                        field_begin = seg;
                        field_end = end;
                        q = end;
                        break;
                    }
                    if (*r == '\n') {
                        ++lines;
                        q = r + 1;
                        continue;
                    }
                    if (*r == '\r') {
                        if (r + 1 == end && !eof)
                            return Parse::NeedMore;
                        ++lines;
                        q = (r + 1 < end && r[1] == '\n') ? r + 2 : r + 1;
                        continue;
                    }
                    if (r + 1 == end && !eof)
                        return Parse::NeedMore;
                    if (r + 1 < end && r[1] == '"') {
                        // Doubled quote: keep one and go on in the scratch buffer.
                        if (!in_scratch) {
                            in_scratch = true;
                            scratch_off = scratch.size();
                        }
                        scratch.append(seg, r + 1);
                        seg = r + 2;
                        q = r + 2;
                        continue;
                    }
                    // Closing quote.
                    field_begin = seg;
                    field_end = r;
                    q = r + 1;
                    if (q < end && (*q == d || *q == '\n' || *q == '\r'))
                        break;
                    // Text after the closing quote belongs to the field.
                    const char* t = find_any(q, end, d, '\n', '\r');
                    if (t == end && !eof)
                        return Parse::NeedMore;
                    if (t > q) {
                        if (!in_scratch) {
                            in_scratch = true;
                            scratch_off = scratch.size();
                        }
                        scratch.append(seg, r);
                        scratch.append(q, t);
                        field_begin = field_end = nullptr;
                    }
                    q = t;
                    break;
                }
                if (in_scratch && field_begin != nullptr)
                    scratch.append(field_begin, field_end);
            } else {
                const char* t = find_any(q, end, d, '\n', '\r');
                if (t == end && !eof)
                    return Parse::NeedMore;
                field_end = t;
                q = t;
            }
            if (in_scratch) {
                patches.push_back({rec.fields.size(), scratch_off, scratch.size() - scratch_off});
                rec.fields.emplace_back();
            } else {
                rec.fields.emplace_back(field_begin,
                                        static_cast<std::size_t>(field_end - field_begin));
            }
            if (q == end) {
                *rec_end = end;
                break;
            }
            if (*q == d) {
                ++q;
                continue;
            }
            if (*q == '\n') {
                ++lines;
                *rec_end = q + 1;
                break;
            }
            // '\r', alone or before '\n'.
            if (q + 1 == end && !eof)
                return Parse::NeedMore;
            ++lines;
            *rec_end = (q + 1 < end && q[1] == '\n') ? q + 2 : q + 1;
            break;
        }
        for (const Patch& p : patches) {
            rec.fields[p.field] = std::string_view(scratch.data() + p.offset, p.length);
        }
        *line_ends = lines;
        return Parse::Done;
    }

    // Finds where the record starting at `begin` ends without splitting it
    // into fields, 64 bytes a step. Quotes toggle the quoted state (a doubled
    // quote toggles twice), which is the dialect exactly as long as every
    // quote that opens a quoted run stands at the start of a field or
    // directly after a closing quote (a doubled quote). A record with any
    // other opening quote (a quote inside an unquoted field, or in the text
    // after a closing quote, where it is an ordinary character) gives
    // Irregular, and parse() reads it instead. On Done, as parse() gives
    // them: `*rec_end` and `*line_ends`; `*first_high` is the first byte of
    // 0x80 or above in the record, or null when the record is ASCII.
    Parse scan(const char* begin, const char* end, const char** rec_end, std::uint64_t* line_ends,
               const char** first_high) const {
        const char d = delimiter;
        // All ones when the previous block ended inside quotes.
        std::uint64_t inside = 0;
        // 1 when the byte before the block may precede an opening quote (the
        // record's start may).
        std::uint64_t field_edge = 1;
        bool quoted_line_ends = false;
        const char* high = nullptr;
        alignas(16) char tail[64];
        for (const char* p = begin;;) {
            const std::size_t avail = static_cast<std::size_t>(end - p);
            if (avail == 0) {
                // No line end outside quotes: the record runs to the end of
                // the input (an unclosed quote does too).
                if (!eof)
                    return Parse::NeedMore;
                *rec_end = end;
                *line_ends = quoted_line_ends ? count_line_ends(begin, end) : 0;
                *first_high = high;
                return Parse::Done;
            }
            const char* block = p;
            std::uint64_t valid = ~std::uint64_t{0};
            if (avail < 64) {
                std::memcpy(tail, p, avail);
                std::memset(tail + avail, 0, sizeof tail - avail);
                block = tail;
                valid = (std::uint64_t{1} << avail) - 1;
            }
            BlockMasks m = block_masks(block);
            m.quote &= valid;
            m.line_end &= valid;
            m.high &= valid;
            std::uint64_t in_quotes = inside;
            std::uint64_t irregular = 0;
            if (m.quote != 0) {
                in_quotes ^= prefix_xor(m.quote);
                const std::uint64_t delims = delimiter_mask(block, d) & valid;
                const std::uint64_t openers = m.quote & in_quotes;
                const std::uint64_t edges = ((delims | m.line_end | m.quote) << 1) | field_edge;
                irregular = openers & ~edges;
            }
            const std::uint64_t ends = m.line_end & ~in_quotes;
            // Bits of this block that belong to the record.
            const std::uint64_t own =
                ends != 0 ? (ends & (0 - ends)) - 1 : valid;  // below the first end
            if ((irregular & own) != 0)
                return Parse::Irregular;
            if (high == nullptr && (m.high & own) != 0)
                high = p + __builtin_ctzll(m.high & own);
            if ((m.line_end & in_quotes & own) != 0)
                quoted_line_ends = true;
            if (ends != 0) {
                const char* r = p + __builtin_ctzll(ends);
                if (*r == '\r') {
                    if (r + 1 == end && !eof)
                        return Parse::NeedMore;
                    *rec_end = (r + 1 < end && r[1] == '\n') ? r + 2 : r + 1;
                } else {
                    *rec_end = r + 1;
                }
                *line_ends = 1 + (quoted_line_ends ? count_line_ends(begin, r) : 0);
                *first_high = high;
                return Parse::Done;
            }
            inside = (in_quotes >> 63) != 0 ? ~std::uint64_t{0} : 0;
            const char last = block[63];
            field_edge = (last == d || last == '"' || last == '\n' || last == '\r') ? 1 : 0;
            p += std::min<std::size_t>(avail, 64);
        }
    }

    // Skips empty lines before the next record. NeedMore when a CR ends the
    // available bytes and more may follow.
    Parse skip_blank_lines() {
        while (pos < filled && pos < stop) {
            const char c = data[pos];
            if (c == '\n') {
                ++pos;
                ++line;
            } else if (c == '\r') {
                if (pos + 1 == filled && !eof)
                    return Parse::NeedMore;
                pos += (pos + 1 < filled && data[pos + 1] == '\n') ? 2 : 1;
                ++line;
            } else {
                break;
            }
        }
        return Parse::Done;
    }

    bool read_error(DelimitedRecord& rec) {
        const int err = errno;
        return fail(rec, "could not read the file: " + os_error_text(err));
    }

    // Delivers `text` as the last record's error; nothing follows it.
    bool fail(DelimitedRecord& rec, std::string text) {
        rec.fields.clear();
        rec.number = ++records;
        rec.line = line;
        rec.error_text = std::move(text);
        failed = true;
        eof = true;
        pos = filled;
        return true;
    }

    // Reads the next record into `rec`; with `split` false its fields are
    // not split out (rec.fields stays empty) but everything else, the record
    // numbers, lines and UTF-8 errors, is what a split read gives.
    bool next(DelimitedRecord& rec, bool split = true) {
        if (failed)
            return false;
        // Once a block of records, the stop flag: a closing program ends
        // the read with an error, which the analysis and counts stop at.
        if ((records & 4095) == 0 && reading_stopped())
            return fail(rec, kReadingStoppedText);
        for (;;) {
            if (pos >= stop)
                return false;
            const bool blank_needs_more = skip_blank_lines() == Parse::NeedMore;
            if (!blank_needs_more && pos >= stop)
                return false;
            if (blank_needs_more || (pos == filled && !eof)) {
                if (!more())
                    return no_more(rec);
                continue;
            }
            if (pos == filled)
                return false;
            const char* rec_end = nullptr;
            std::uint64_t line_ends = 0;
            const char* begin = data + pos;
            const char* check_from = begin;  // where the UTF-8 check starts
            Parse parsed = Parse::Irregular;
            // A delimiter that is itself a quote or line-end byte is left to
            // parse(), whose order of tests decides what it means.
            if (!split && delimiter != '"' && delimiter != '\n' && delimiter != '\r') {
                parsed = scan(begin, data + filled, &rec_end, &line_ends, &check_from);
                rec.fields.clear();
            }
            if (parsed == Parse::Irregular) {
                check_from = begin;
                parsed = parse(begin, data + filled, rec, &rec_end, &line_ends);
                if (!split)
                    rec.fields.clear();
            }
            if (parsed == Parse::NeedMore) {
                if (!more())
                    return no_more(rec);
                continue;
            }
            rec.number = ++records;
            rec.line = line;
            rec.error_text.clear();
            if (check_from != nullptr &&
                !is_valid_utf8(
                    std::string_view(check_from, static_cast<std::size_t>(rec_end - check_from)))) {
                rec.fields.clear();
                rec.error_text = not_text_error(rec.line);
            }
            line += line_ends;
            pos = static_cast<std::size_t>(rec_end - data);
            return true;
        }
    }

    void skip_bom() {
        if (filled - pos >= 3 && std::memcmp(data + pos, "\xEF\xBB\xBF", 3) == 0)
            pos += 3;
    }

    // Reads the header record and keeps its own copy of the fields.
    void read_header() {
        if (!next(header)) {
            header.fields.clear();
            header.number = 0;
            header.line = 1;
            return;
        }
        header_storage.assign(header.fields.begin(), header.fields.end());
        for (std::size_t i = 0; i < header_storage.size(); ++i) {
            header.fields[i] = header_storage[i];
        }
    }
};

DelimitedReader::DelimitedReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
DelimitedReader::DelimitedReader(DelimitedReader&&) noexcept = default;
DelimitedReader& DelimitedReader::operator=(DelimitedReader&&) noexcept = default;
DelimitedReader::~DelimitedReader() = default;

DelimitedReader DelimitedReader::from_text(std::string_view text, char delimiter,
                                           const TextReach& reach) {
    auto s = std::make_unique<State>();
    s->delimiter = delimiter;
    s->data = text.data();
    s->text_size = text.size();
    TextReach first = reach;
    first.ahead = std::max<std::size_t>(reach.ahead, 3);  // room for the byte-order mark
    s->set_reach(0, first);
    s->skip_bom();
    s->read_header();
    return DelimitedReader(std::move(s));
}

DelimitedReader DelimitedReader::over_text(std::string_view text, char delimiter, std::size_t begin,
                                           std::size_t stop, const TextReach& reach) {
    auto s = std::make_unique<State>();
    s->delimiter = delimiter;
    s->data = text.data();
    s->text_size = text.size();
    s->pos = std::min(begin, text.size());
    s->stop = stop;
    s->set_reach(std::max(s->pos, stop), reach);
    s->header.line = 1;
    return DelimitedReader(std::move(s));
}

Result<DelimitedReader> DelimitedReader::from_file(const std::string& path, char delimiter,
                                                   std::size_t buffer_size, std::uint64_t offset) {
    auto s = std::make_unique<State>();
    s->delimiter = delimiter;
    auto file = open_regular_file(path);
    if (!file)
        return file.take_error();
    s->fd = file->release();
    if (offset > 0 && ::lseek(s->fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return make_error(os_error_text(errno));
    s->buffer.resize(buffer_size == 0 ? 1 : buffer_size);
    s->data = s->buffer.data();
    s->eof = false;
    // Enough bytes to recognise a byte-order mark, even with a tiny buffer.
    do {
        if (!s->refill()) {
            return make_error(os_error_text(errno));
        }
    } while (s->filled < 3 && !s->eof);
    s->skip_bom();
    s->read_header();
    return DelimitedReader(std::move(s));
}

const DelimitedRecord& DelimitedReader::header() const {
    return state_->header;
}

bool DelimitedReader::next(DelimitedRecord& record) {
    return state_->next(record, true);
}

bool DelimitedReader::skip(DelimitedRecord& record) {
    return state_->next(record, false);
}

DelimitedReader::RecordCount DelimitedReader::count_rest() {
    RecordCount count;
    DelimitedRecord record;
    while (state_->next(record, false)) {
        if (record.ok()) {
            ++count.read;
        } else {
            if (count.failed == 0)
                count.first_error = std::move(record.error_text);
            ++count.failed;
        }
    }
    return count;
}

std::size_t DelimitedReader::offset() const {
    return state_->pos;
}

std::uint64_t DelimitedReader::line() const {
    return state_->line;
}

std::size_t DelimitedReader::looked_to() const {
    return state_->unfinished ? state_->filled : state_->pos;
}

bool DelimitedReader::unfinished() const {
    return state_->unfinished;
}

Result<std::string> read_file(const std::string& path) {
    auto read = read_file_bytes(path);
    if (!read) {
        return read;
    }
    return text_of_bytes(std::move(read).value());
}

Result<std::string> text_of_bytes(std::string text) {
    const std::size_t bad = utf8_error_offset(text);
    if (bad != text.size()) {
        const auto before = std::string_view(text).substr(0, bad);
        return make_error(not_text_error(
            1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'))));
    }
    return text;
}

Result<std::string> read_file_bytes(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file) {
        return file.take_error();
    }
    return read_whole_file(*file, path);
}

}  // namespace tallyfin
