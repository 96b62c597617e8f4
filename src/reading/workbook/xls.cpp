// BIFF8 workbooks (xls, xla), read by hand: the compound document that holds
// them, then the workbook stream's records. libfreexl reads these files too,
// but it crashes on damaged ones (it trusts lengths inside the file), leaves
// out booleans, errors and formula results, and allocates every sheet's
// declared size in full; a reader of the few records needed is smaller than
// the checks that would make it safe.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "reading/regular_file.hpp"
#include "reading/workbook/backends.hpp"

namespace tallyfin {
namespace {

// The table value that ends a chain of sectors. kFreeSector is accepted in place of a mini
// allocation table start, meaning there is none.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;

// Little-endian reads. Callers must make sure the bytes lie inside the data.
std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A file's bytes, mapped read-only, or read into memory where mapping fails.
class FileView {
  public:
    // The mapping is private and read-only, with a hint that it is read front to back. If mapping
    // fails, the file is read in chunks of at most 16 MiB.
    FileView(int fd, std::size_t size) {
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            ::madvise(p, size, MADV_SEQUENTIAL);
            mapped_ = p;
            bytes_ = std::string_view(static_cast<const char*>(p), size);
        } else {
            copy_.resize(size);
            std::size_t done = 0;
            while (done < size && !reading_stopped()) {
                ssize_t n = ::pread(fd, copy_.data() + done,
                                    std::min<std::size_t>(size - done, std::size_t{16} << 20),
                                    static_cast<off_t>(done));
                // A read error or an early end stops the copy.
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            // A short copy leaves bytes_ empty, so ok() reports failure rather than offering part
            // of the file.
            if (done == size)
                bytes_ = copy_;
        }
    }
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
    // Only a mapping needs unmapping; a copy goes with copy_.
    ~FileView() {
        if (mapped_ != nullptr)
            ::munmap(mapped_, bytes_.size());
    }
    bool ok() const { return !bytes_.empty(); }
    std::string_view bytes() const { return bytes_; }

  private:
    void* mapped_ = nullptr;
    std::string copy_;
    std::string_view bytes_;
};

// A compound document (the container of xls files): sectors chained by a
// file allocation table, and small streams kept in a mini stream.
class CompoundFile {
  public:
    // `data` is the whole file; it must outlive the CompoundFile.
    explicit CompoundFile(std::string_view data) : data_(data) {}

    // Steps in order: header checks, the list of allocation table sectors, the allocation table,
    // the directory chain, the mini allocation table, the directory entries, and the root entry's
    // mini stream. Each later step reads chains through the tables built before it.
    Status load() {
        if (data_.size() < 512 ||
            std::memcmp(data_.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
            return make_error("not an xls file (no compound document header)");
        }
        const auto* h = bytes(0);
        unsigned shift = u16(h + 0x1E);
        // A shift of 9 or 12 gives sectors of 512 or 4096 bytes. Mini sectors must be 64 bytes (1
        // << 6), the size read_mini_chain assumes.
        if (shift != 9 && shift != 12)
            return corrupt();
        sector_ = 1u << shift;
        unsigned mini_shift = u16(h + 0x20);
        if (mini_shift != 6)
            return corrupt();
        std::uint32_t fat_sectors = u32(h + 0x2C);
        std::uint32_t dir_start = u32(h + 0x30);
        mini_cutoff_ = u32(h + 0x38);
        std::uint32_t minifat_start = u32(h + 0x3C);
        std::uint32_t difat_next = u32(h + 0x44);
        std::uint32_t difat_count = u32(h + 0x48);
        // The file's length rounded up to whole sectors. More table sectors than that cannot all
        // be in the file.
        std::uint64_t total_sectors = (data_.size() + sector_ - 1) / sector_;
        if (fat_sectors > total_sectors)
            return corrupt();

        // The sectors of the allocation table: 109 listed in the header, the
        // rest in a chain of further list sectors.
        std::vector<std::uint32_t> fat_list;
        // The header lists at most 109 table sectors, four bytes each from offset 0x4C.
        for (unsigned i = 0; i < 109 && fat_list.size() < fat_sectors; ++i) {
            fat_list.push_back(u32(h + 0x4C + 4 * i));
        }
        // difat_count bounds this loop, so a list chain that loops still ends.
        for (std::uint32_t n = 0; n < difat_count && fat_list.size() < fat_sectors; ++n) {
            const unsigned char* s = sector(difat_next);
            if (s == nullptr)
                return corrupt();
            // A list sector's last four bytes link to the next list sector: 512-byte sectors hold
            // 127 entries.
            unsigned per = sector_ / 4 - 1;
            for (unsigned i = 0; i < per && fat_list.size() < fat_sectors; ++i) {
                fat_list.push_back(u32(s + 4 * i));
            }
            difat_next = u32(s + 4 * per);
        }
        // Each table sector adds sector_ / 4 links, 128 for 512-byte sectors.
        for (std::uint32_t s : fat_list) {
            const unsigned char* p = sector(s);
            if (p == nullptr)
                return corrupt();
            for (unsigned i = 0; i < sector_ / 4; ++i)
                fat_.push_back(u32(p + 4 * i));
        }
        std::string directory;
        if (!read_chain(dir_start, fat_, sector_, nullptr, directory))
            return corrupt();
        if (!minifat_start_chain(minifat_start))
            return corrupt();
        // Directory entries are 128 bytes each; a partial entry at the end is ignored.
        for (std::size_t off = 0; off + 128 <= directory.size(); off += 128) {
            const auto* e = reinterpret_cast<const unsigned char*>(directory.data() + off);
            Entry entry;
            unsigned name_bytes = u16(e + 0x40);
            // A directory name holds at most 32 UTF-16 units.
            if (name_bytes > 64 || name_bytes % 2 != 0)
                return corrupt();
            for (unsigned i = 0; i + 2 < name_bytes && i < 64; i += 2) {
                append_utf8(entry.name, u16(e + i));
            }
            entry.type = e[0x42];
            entry.start = u32(e + 0x74);
            entry.size = u32(e + 0x78);
            entries_.push_back(std::move(entry));
        }
        // The first entry must be the root, of type 5. Its chain, read through the main table, is
        // the mini stream that small streams live in.
        if (entries_.empty() || entries_[0].type != 5)
            return corrupt();
        if (!read_chain(entries_[0].start, fat_, sector_, nullptr, mini_stream_))
            return corrupt();
        return Status();
    }

    enum class Found { No, Yes, Broken };
    // The stream named `name` in the root storage as `view`: a view into the
    // file when its sectors follow one another (as writers lay them out),
    // else gathered into `out`. Broken when its chain of sectors is.
    Found stream(std::string_view name, std::string& out, std::string_view& view) const {
        for (const Entry& e : entries_) {
            if (e.type != 2 || e.name != name)
                continue;
            bool read = false;
            // Streams shorter than mini_cutoff_ are kept in the mini stream; larger ones are
            // chained through the main table.
            if (e.size < mini_cutoff_) {
                read = read_mini_chain(e.start, e.size, out);
            } else if (contiguous(e.start, e.size)) {
                // Sector n starts at (n + 1) * sector_, because the header fills the first
                // sector-sized slot: with 512-byte sectors, sector 0 starts at byte 512.
                view = data_.substr((static_cast<std::uint64_t>(e.start) + 1) * sector_, e.size);
                return Found::Yes;
            } else {
                std::uint64_t size = e.size;
                read = read_chain(e.start, fat_, sector_, &size, out);
            }
            // The view points into `out`, which the caller must keep while using it.
            view = out;
            return read ? Found::Yes : Found::Broken;
        }
        return Found::No;
    }

  private:
    // A directory entry: its name decoded to UTF-8, its type, its first sector and its byte size.
    struct Entry {
        std::string name;
        unsigned type = 0;
        std::uint32_t start = 0;
        std::uint32_t size = 0;
    };

    static Status corrupt() { return make_error("the xls file is corrupt"); }

    const unsigned char* bytes(std::size_t offset) const {
        return reinterpret_cast<const unsigned char*>(data_.data()) + offset;
    }

    const unsigned char* sector(std::uint32_t n) const {
        std::uint64_t offset = (static_cast<std::uint64_t>(n) + 1) * sector_;
        // Sector numbers from kEndOfChain - 1 up are markers, not sectors. A sector running past
        // the file's end is also refused.
        if (n >= kEndOfChain - 1 || offset + sector_ > data_.size())
            return nullptr;
        return bytes(offset);
    }

    // True when the chain from `start` runs through consecutive sectors of
    // the file for `size` bytes.
    bool contiguous(std::uint32_t start, std::uint64_t size) const {
        // Needs every sector inside the file and each link but the last to point at the next one.
        // Start 10 with 1500 bytes at 512 per sector spans 3 sectors and needs links 10→11 and
        // 11→12.
        const std::uint64_t sectors = (size + sector_ - 1) / sector_;
        if (sectors == 0 || (start + sectors + 1) * std::uint64_t{sector_} > data_.size())
            return false;
        for (std::uint64_t k = 0; k + 1 < sectors; ++k) {
            const std::uint64_t n = start + k;
            if (n >= fat_.size() || fat_[n] != n + 1)
                return false;
        }
        return true;
    }

    // Follows a chain of sectors; a loop or a bad link is a failure.
    bool read_chain(std::uint32_t start, const std::vector<std::uint32_t>& table, unsigned size,
                    const std::uint64_t* limit, std::string& out) const {
        out.clear();
        if (limit != nullptr)
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*limit, data_.size())) +
                        size);
        // Each sector at most once: a chain that loops is broken, and so the
        // stream is never longer than the file.
        std::vector<bool> seen(table.size());
        // n is checked against the table's size at the top of each pass, before it indexes `seen`
        // or the next link is followed.
        for (std::uint32_t n = start; n != kEndOfChain; n = table[n]) {
            if (n >= table.size() || seen[n])
                return false;
            seen[n] = true;
            const unsigned char* s = sector(n);
            if (s == nullptr)
                return false;
            out.append(reinterpret_cast<const char*>(s), size);
            if (limit != nullptr && out.size() >= *limit)
                break;
        }
        if (limit != nullptr) {
            if (out.size() < *limit)
                return false;
            out.resize(*limit);
        }
        return true;
    }

    // A file with no mini allocation table is accepted; otherwise its chain is read and split into
    // four-byte links.
    bool minifat_start_chain(std::uint32_t start) {
        if (start == kEndOfChain || start == kFreeSector)
            return true;
        std::string raw;
        if (!read_chain(start, fat_, sector_, nullptr, raw))
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
        for (std::size_t i = 0; i + 4 <= raw.size(); i += 4)
            minifat_.push_back(u32(p + i));
        return true;
    }

    // Reads 64-byte mini sectors from mini_stream_ until `size` bytes are in, without waiting for
    // an end-of-chain marker, then trims. A size of 0 reads nothing.
    bool read_mini_chain(std::uint32_t start, std::uint32_t size, std::string& out) const {
        out.clear();
        // Each mini sector at most once, as in read_chain.
        std::vector<bool> seen(minifat_.size());
        for (std::uint32_t n = start; out.size() < size; n = minifat_[n]) {
            if (n >= minifat_.size() || seen[n])
                return false;
            seen[n] = true;
            std::uint64_t offset = static_cast<std::uint64_t>(n) * 64;
            if (offset + 64 > mini_stream_.size())
                return false;
            out.append(mini_stream_, offset, 64);
        }
        out.resize(size);
        return true;
    }

    // The whole file, not owned; the caller keeps it alive.
    std::string_view data_;
    unsigned sector_ = 512;
    std::uint32_t mini_cutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> minifat_;
    std::string mini_stream_;
    std::vector<Entry> entries_;
};

// Record types used here.
enum : unsigned {
    kFormula = 0x0006,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kContinue = 0x003C,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
};

// data points into the workbook stream and holds `length` bytes.
struct BiffRecord {
    unsigned type;
    const unsigned char* data;
    std::size_t length;
};

// Walks the records of the workbook stream from an offset.
class BiffReader {
  public:
    BiffReader(std::string_view stream, std::size_t offset)
        : p_(reinterpret_cast<const unsigned char*>(stream.data())),
          n_(stream.size()),
          pos_(offset) {}
    // Each record is a 4-byte header (type, then length) and its data. A header or data running
    // past the stream's end stops the walk, with pos_ left where it was.
    bool next(BiffRecord& r) {
        if (pos_ + 4 > n_)
            return false;
        r.type = u16(p_ + pos_);
        r.length = u16(p_ + pos_ + 2);
        if (pos_ + 4 + r.length > n_)
            return false;
        r.data = p_ + pos_ + 4;
        pos_ += 4 + r.length;
        return true;
    }
    // The type of the next record, or 0 at the end.
    unsigned peek() const { return pos_ + 4 <= n_ ? u16(p_ + pos_) : 0; }

  private:
    const unsigned char* p_;
    std::size_t n_;
    std::size_t pos_;
};

// Characters of a BIFF8 string: one byte each (Latin-1) or UTF-16 units.
void append_chars(std::string& out, const unsigned char* p, std::size_t count, bool wide) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t c = wide ? u16(p + 2 * i) : p[i];
        if (wide && c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
            std::uint32_t low = u16(p + 2 * i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        append_utf8(out, c);
    }
}

// A string inside one record: count (1 or 2 bytes), flags, then extras
// (rich-text run count, phonetic size) and the characters; runs and
// phonetic data after them are skipped. False when it runs past the record.
bool record_string(const unsigned char* d, std::size_t length, std::size_t& pos, bool short_count,
                   std::string& out) {
    // The character count (1 or 2 bytes) and the flags byte must fit before anything is read.
    std::size_t need = short_count ? 2 : 3;
    if (pos + need > length)
        return false;
    std::size_t count = short_count ? d[pos] : u16(d + pos);
    pos += short_count ? 1 : 2;
    unsigned flags = d[pos++];
    std::size_t runs = 0, ext = 0;
    if (flags & 0x08) {
        if (pos + 2 > length)
            return false;
        runs = u16(d + pos);
        pos += 2;
    }
    if (flags & 0x04) {
        if (pos + 4 > length)
            return false;
        ext = u32(d + pos);
        pos += 4;
    }
    bool wide = flags & 1;
    // Five wide characters take 10 bytes, five single-byte ones 5; all of them must fit in the
    // record.
    std::size_t bytes = count * (wide ? 2 : 1);
    if (pos + bytes > length)
        return false;
    out.clear();
    append_chars(out, d + pos, count, wide);
    // pos moves past the formatting runs (4 bytes each) and the phonetic data too, so a caller
    // reading on starts after the whole string.
    pos += bytes + 4 * runs + ext;
    return true;
}

// The shared string table: one SST record and its CONTINUE records. A
// string's characters may break across records; each continuation starts
// with a fresh flags byte for the rest of them.
class SstReader {
  public:
    // Segments point into the workbook stream, which must outlive `read`.
    void add_segment(const unsigned char* d, std::size_t length) {
        segments_.push_back({d, length});
    }

    bool read(TextTable& table) {
        if (segments_.empty())
            return true;
        seg_ = 0;
        // Strings begin after the 8-byte header. The unique count at offset 4 bounds the loop;
        // running out of data first ends the table early without error.
        pos_ = 8;  // total and unique counts
        if (segments_[0].length < 8)
            return false;
        std::uint32_t unique = u32(segments_[0].data + 4);
        std::string text;
        for (std::uint32_t i = 0; i < unique; ++i) {
            if (!at_data())
                break;  // fewer strings than announced
            std::uint32_t count = 0, runs = 0, ext = 0, flags = 0;
            if (!bytes(2, count) || !bytes(1, flags))
                return false;
            if ((flags & 0x08) && !bytes(2, runs))
                return false;
            if ((flags & 0x04) && !bytes(4, ext))
                return false;
            text.clear();
            bool wide = flags & 1;
            // Only the width can change at a continuation: its flags byte is read, and only bit 0
            // is kept.
            while (count > 0) {
                if (pos_ >= segments_[seg_].length) {
                    // The characters go on in the next record, after a new flags byte.
                    if (++seg_ >= segments_.size())
                        return false;
                    pos_ = 0;
                    std::uint32_t f = 0;
                    if (!bytes(1, f))
                        return false;
                    wide = f & 1;
                }
                const Segment& s = segments_[seg_];
                std::size_t width = wide ? 2 : 1;
                // Whole characters left in this segment. Zero means a lone byte left in a wide
                // string, which is treated as broken.
                std::size_t fit = (s.length - pos_) / width;
                if (fit == 0)
                    return false;
                std::size_t take = fit < count ? fit : count;
                append_chars(text, s.data + pos_, take, wide);
                pos_ += take * width;
                count -= static_cast<std::uint32_t>(take);
            }
            // Runs and phonetic data may cross segments too. A table reaching kMaxSharedStrings
            // fails rather than growing.
            if (!skip(4ull * runs + ext) || table.size() >= kMaxSharedStrings)
                return false;
            table.add(text);
        }
        return true;
    }

  private:
    struct Segment {
        const unsigned char* data;
        std::size_t length;
    };
    // Steps over used-up segments without reading a flags byte; only the character loop in `read`
    // reads one.
    bool at_data() {
        while (seg_ < segments_.size() && pos_ >= segments_[seg_].length) {
            ++seg_;
            pos_ = 0;
        }
        return seg_ < segments_.size();
    }
    // Builds an n-byte little-endian value that may straddle segments.
    bool bytes(unsigned n, std::uint32_t& out) {
        out = 0;
        for (unsigned k = 0; k < n; ++k) {
            if (!at_data())
                return false;
            out |= static_cast<std::uint32_t>(segments_[seg_].data[pos_++]) << (8 * k);
        }
        return true;
    }
    bool skip(std::uint64_t n) {
        while (n > 0) {
            if (!at_data())
                return n == 0;
            std::size_t room = segments_[seg_].length - pos_;
            std::size_t step = room < n ? room : static_cast<std::size_t>(n);
            pos_ += step;
            n -= step;
        }
        return true;
    }
    std::vector<Segment> segments_;
    std::size_t seg_ = 0;
    std::size_t pos_ = 0;
};

// An RK number: bit 0 divides by 100, bit 1 marks a 30-bit integer, else the
// upper 30 bits are the top of a double.
double rk_number(std::uint32_t rk, bool& integer) {
    // A 30-bit integer is sign-extended by the arithmetic shift: rk 22 is 5 (integer), and rk 403
    // is 100 divided by 100, so 1.0 (not integer). In the double form, rk 0x3FF00000 becomes the
    // high 32 bits of 1.0.
    double x;
    integer = false;
    if (rk & 2) {
        std::int32_t v = static_cast<std::int32_t>(rk) >> 2;
        if (!(rk & 1)) {
            integer = true;
            return v;
        }
        x = v;
    } else {
        std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&x, &bits, 8);
    }
    return (rk & 1) ? x / 100 : x;
}

// file_ keeps the mapping alive while stream_ views it. When the stream had to be gathered, owned_
// holds it instead.
class XlsWorkbook : public Workbook {
  public:
    // The workbook stream: `in_file`, a view into the file, or else `owned`.
    XlsWorkbook(std::unique_ptr<FileView> file, std::string_view in_file, std::string owned)
        : file_(std::move(file)), owned_(std::move(owned)) {
        // Set after owned_ is moved in, so that the view points at the member and not at the
        // moved-from argument.
        stream_ = in_file.data() != nullptr ? in_file : std::string_view(owned_);
    }

    // Reads the workbook-wide records, from the first BOF (version 0x0600) to EOF: sheet names and
    // offsets, date mode, formats, XF styles and the string table.
    Status load() {
        BiffReader reader(stream_, 0);
        BiffRecord r;
        if (!reader.next(r) || r.type != kBof || r.length < 4) {
            return make_error("the workbook stream does not start with a BIFF header");
        }
        if (u16(r.data) != 0x0600) {
            return make_error("it is an xls file older than Excel 97, which is not supported");
        }
        std::unordered_map<unsigned, DateKind> formats;
        std::vector<unsigned> xf_formats;
        SstReader sst;
        bool in_sst = false;
        while (reader.next(r)) {
            if (r.type == kEof)
                break;
            // Any record but CONTINUE ends the string table, so only CONTINUE records right after
            // the SST join it.
            if (r.type != kContinue)
                in_sst = false;
            switch (r.type) {
                case kBoundSheet: {
                    // lbPlyPos u32, hsState u8, dt u8, then the name.
                    std::size_t pos = 6;
                    std::string name;
                    if (r.length < 8 || !record_string(r.data, r.length, pos, true, name)) {
                        return make_error("the xls file has a broken sheet record");
                    }
                    names_.push_back(std::move(name));
                    // The offset of the sheet's BOF in the workbook stream, where read_sheet
                    // starts.
                    offsets_.push_back(u32(r.data));
                    break;
                }
                case kDateMode:
                    if (r.length >= 2)
                        dates_.date1904 = u16(r.data) == 1;
                    break;
                case kFormat: {
                    std::size_t pos = 2;
                    std::string code;
                    if (r.length >= 2 && record_string(r.data, r.length, pos, false, code)) {
                        // A later FORMAT record with the same id replaces an earlier one.
                        formats[u16(r.data)] = date_kind_of_code(code);
                    }
                    break;
                }
                case kXf:
                    // An XF's index is its position in this list; its format id is at offset 2.
                    if (r.length >= 4)
                        xf_formats.push_back(u16(r.data + 2));
                    break;
                case kSst:
                    sst.add_segment(r.data, r.length);
                    in_sst = true;
                    break;
                case kContinue:
                    if (in_sst)
                        sst.add_segment(r.data, r.length);
                    break;
                default:
                    break;
            }
        }
        shared_ = std::make_shared<TextTable>();
        // The string table is read only after every CONTINUE has been gathered.
        if (!sst.read(*shared_))
            return make_error("the xls file has a broken string table");
        // by_style is indexed by XF. A format id with no FORMAT record is looked up with
        // date_kind_of_id instead.
        for (unsigned id : xf_formats) {
            auto f = formats.find(id);
            dates_.by_style.push_back(f != formats.end() ? f->second : date_kind_of_id(id));
        }
        return Status();
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    // Walks the sheet's records from its BOF to EOF. Each record is checked against stop_now and
    // against kMaxStoredCells before it is handled.
    Result<SheetRange> read_sheet(std::string_view name) override {
        std::size_t index = sheet_index(names_, name);
        if (index == names_.size())
            return make_error("no such sheet");
        BiffReader reader(stream_, offsets_[index]);
        BiffRecord r;
        if (!reader.next(r) || r.type != kBof)
            return make_error("the sheet's records are missing");
        SheetRange range;
        range.set_shared_texts(shared_);
        std::string text;
        bool pending_string = false;
        std::uint32_t string_row = 0, string_col = 0;
        std::uint64_t steps = 0;
        while (reader.next(r)) {
            if (r.type == kEof)
                break;
            if (stop_now(steps))
                return stopped_error();
            if (range.cell_count() >= kMaxStoredCells) {
                return too_large_error("more than " + std::to_string(kMaxStoredCells) +
                                       " cells hold values");
            }
            const unsigned char* d = r.data;
            // A pending formula text survives only STRING and CONTINUE records, so a STRING record
            // after any other record is not taken as its text.
            if (r.type != kString && r.type != kContinue)
                pending_string = false;
            switch (r.type) {
                case kNumber:
                    // Row, column and XF are u16 values, followed by the 8-byte double at offset
                    // 6.
                    if (r.length >= 14) {
                        double x;
                        std::memcpy(&x, d + 6, 8);
                        add_number(range, u16(d), u16(d + 2), u16(d + 4), x, false);
                    }
                    break;
                case kRk:
                    if (r.length >= 10) {
                        bool integer;
                        double x = rk_number(u32(d + 6), integer);
                        add_number(range, u16(d), u16(d + 2), u16(d + 4), x, integer);
                    }
                    break;
                case kMulRk:
                    // row, first column, (xf, rk) per cell, last column.
                    if (r.length >= 6) {
                        std::uint32_t row = u16(d), col = u16(d + 2);
                        // Each entry is 6 bytes (XF u16, RK u32), and two bytes for the last
                        // column must remain. A length of 18 gives cells at 4 and 10 and stops at
                        // 16.
                        for (std::size_t pos = 4; pos + 6 + 2 <= r.length; pos += 6, ++col) {
                            bool integer;
                            double x = rk_number(u32(d + pos + 2), integer);
                            add_number(range, row, col, u16(d + pos), x, integer);
                        }
                    }
                    break;
                case kLabelSst:
                    // The shared string index is a u32 at offset 6; an index past the table adds
                    // nothing.
                    if (r.length >= 10)
                        range.add_shared_text(u16(d), u16(d + 2), u32(d + 6));
                    break;
                case kLabel:
                case kRString: {
                    // The rich-text label's formatting runs follow its text.
                    std::size_t pos = 6;
                    // The text has a two-byte count and starts at offset 6.
                    if (r.length >= 9 && record_string(d, r.length, pos, false, text)) {
                        range.add_text(u16(d), u16(d + 2), text);
                    }
                    break;
                }
                case kBoolErr:
                    if (r.length >= 8) {
                        CellError error;
                        // A type byte of 0 means d[6] is a boolean; any other means it is an error
                        // code, and codes error_of_code does not know add nothing.
                        if (d[7] == 0) {
                            range.add_boolean(u16(d), u16(d + 2), d[6] != 0);
                        } else if (error_of_code(d[6], error)) {
                            range.add_error(u16(d), u16(d + 2), error);
                        }
                    }
                    break;
                case kFormula:
                    if (r.length >= 14) {
                        std::uint32_t row = u16(d), col = u16(d + 2);
                        const unsigned char* v = d + 6;
                        // The 8 result bytes start at offset 6. High bytes FF FF mark a non-number
                        // whose v[0] gives the kind: 0 text, 1 boolean, 2 error. Any other kind
                        // adds nothing.
                        if (v[6] == 0xFF && v[7] == 0xFF) {
                            CellError error;
                            if (v[0] == 0) {  // text: the STRING record that follows holds it
                                pending_string = true;
                                string_row = row;
                                string_col = col;
                            } else if (v[0] == 1) {
                                range.add_boolean(row, col, v[2] != 0);
                            } else if (v[0] == 2 && error_of_code(v[2], error)) {
                                range.add_error(row, col, error);
                            }
                        } else {
                            double x;
                            std::memcpy(&x, v, 8);
                            add_number(range, row, col, u16(d + 4), x, false);
                        }
                    }
                    break;
                case kString:
                    // The cell's position comes from the FORMULA record. The string has a two-byte
                    // count at offset 0.
                    if (pending_string) {
                        std::size_t pos = 0;
                        if (record_string(d, r.length, pos, false, text)) {
                            range.add_text(string_row, string_col, text);
                        }
                        pending_string = false;
                    }
                    break;
                default:
                    break;
            }
        }
        return range;
    }

  private:
    // Date styles win over everything else. Only RK values can be integers; NUMBER and formula
    // doubles stay Float even when they are whole.
    void add_number(SheetRange& range, std::uint32_t row, std::uint32_t col, unsigned xf, double x,
                    bool integer) const {
        if (dates_.shows_date(xf)) {
            range.add_number(row, col, dates_.serial(xf, x), CellKind::DateTime);
        } else if (integer) {
            range.add_integer(row, col, static_cast<std::int64_t>(x));
        } else {
            range.add_number(row, col, x);
        }
    }

    std::unique_ptr<FileView> file_;
    std::string owned_;
    std::string_view stream_;
    std::vector<std::string> names_;
    std::vector<std::uint32_t> offsets_;
    DateStyles dates_;
    std::shared_ptr<TextTable> shared_;
};

}  // namespace

// Checks the signature with one pread before mapping, then the size cap. It then maps the file,
// loads the compound document, finds the "Workbook" stream or else "Book", and reads the
// workbook-wide records.
Result<std::unique_ptr<Workbook>> open_xls(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file.ok())
        return file.take_error();
    const off_t size = file->info().st_size;
    // The signature first, so that other files are turned away unread.
    char magic[8] = {};
    if (size < 512 || ::pread(file->fd(), magic, 8, 0) != 8 ||
        std::memcmp(magic, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0) {
        return make_error("not an xls file (no compound document header)");
    }
    if (static_cast<std::uint64_t>(size) > kMaxXlsBytes) {
        return make_error("the file is larger than an xls file can be");
    }
    // Mapped rather than read: the file is only looked at while its
    // workbook stream is taken out.
    auto view = std::make_unique<FileView>(file->fd(), static_cast<std::size_t>(size));
    if (!view->ok())
        return make_error("the file cannot be read");
    CompoundFile cfb(view->bytes());
    Status loaded = cfb.load();
    if (!loaded.ok())
        return loaded.take_error();
    std::string owned;
    std::string_view stream;
    auto found = cfb.stream("Workbook", owned, stream);
    if (found == CompoundFile::Found::No)
        found = cfb.stream("Book", owned, stream);
    if (found == CompoundFile::Found::Broken)
        return make_error("the xls file is corrupt (its workbook stream is damaged)");
    if (found == CompoundFile::Found::No)
        return make_error("the compound document holds no workbook stream");
    // A view into the mapping keeps only the mapping alive. A gathered stream passes an empty
    // view, so the constructor re-points stream_ at its own moved owned_.
    const bool in_file = stream.data() != owned.data();
    auto book = std::make_unique<XlsWorkbook>(
        std::move(view), in_file ? stream : std::string_view(), std::move(owned));
    Status ok = book->load();
    if (!ok.ok())
        return ok.take_error();
    return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace tallyfin
