// A compact pass over an xls file's compound document and BIFF8 records,
// run before libfreexl. It finds what libfreexl leaves out (the cached values
// of formula cells, boolean and error cells) and the sheets' declared sizes,
// which libfreexl allocates cells for in full at open: a small file could
// otherwise claim gigabytes.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "reading/workbook/xls_biff.hpp"

namespace tallyfin {
namespace {

// Every chain walk in read_chain stops on this value, and sector() refuses it and the value one
// below it as sector numbers; kFreeSector is only used to mean that there is no mini allocation
// table.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
// 512 << 20 is 536,870,912 bytes, and scan_xls refuses larger files before reading the whole file
// into memory.
constexpr std::uint64_t kMaxXlsBytes = 512ull << 20;

// Little-endian reads with no bounds check, so callers must know the bytes exist; for example,
// bytes 0x09 0x08 give 0x0809.
std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Callers here pass only 16-bit values, so one to three UTF-8 bytes suffice; for example, 0xE9
// becomes 0xC3 0xA9. A lone surrogate half cannot be encoded, so it becomes U+FFFD, and surrogate
// pairs are not joined.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A compound document (the container of xls files): sectors chained by a
// file allocation table, and small streams kept in a mini stream.
class CompoundFile {
  public:
    // The whole file is held in data_; load must succeed before stream is called, because stream
    // reads entries_, fat_, minifat_ and mini_stream_, which only load fills.
    explicit CompoundFile(std::string data) : data_(std::move(data)) {}

    // Checks the 512-byte header and signature, then builds the allocation table, reads the
    // directory and the mini allocation table, and finally reads the root entry's chain as the
    // mini stream.
    Status load() {
        if (data_.size() < 512 ||
            std::memcmp(data_.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
            return make_error("not an xls file (no compound document header)");
        }
        const auto* h = bytes(0);
        // A shift of 9 gives 512-byte sectors and 12 gives 4096; read_mini_chain hard-codes
        // 64-byte mini sectors, which is why only a mini shift of 6 is accepted.
        unsigned shift = u16(h + 0x1E);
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
        // This is a ceiling division; for example, a 1,000,000-byte file with 512-byte sectors
        // counts 1954 sectors, and this bounds how many table sectors the header may claim.
        std::uint64_t total_sectors = (data_.size() + sector_ - 1) / sector_;
        if (fat_sectors > total_sectors)
            return corrupt();

        // The sectors of the allocation table: 109 listed in the header, the
        // rest in a chain of further list sectors.
        std::vector<std::uint32_t> fat_list;
        // The header's list starts at 0x4C and holds 109 four-byte entries, ending exactly at byte
        // 512.
        for (unsigned i = 0; i < 109 && fat_list.size() < fat_sectors; ++i) {
            fat_list.push_back(u32(h + 0x4C + 4 * i));
        }
        for (std::uint32_t n = 0; n < difat_count && fat_list.size() < fat_sectors; ++n) {
            const unsigned char* s = sector(difat_next);
            if (s == nullptr)
                return corrupt();
            // The last four bytes of each list sector link to the next one, so a 512-byte sector
            // lists 127 table sectors.
            unsigned per = sector_ / 4 - 1;
            for (unsigned i = 0; i < per && fat_list.size() < fat_sectors; ++i) {
                fat_list.push_back(u32(s + 4 * i));
            }
            difat_next = u32(s + 4 * per);
        }
        // Each table sector adds sector_/4 links, and fat_[n] is the sector that follows sector n.
        for (std::uint32_t s : fat_list) {
            const unsigned char* p = sector(s);
            if (p == nullptr)
                return corrupt();
            for (unsigned i = 0; i < sector_ / 4; ++i)
                fat_.push_back(u32(p + 4 * i));
        }
        std::string directory;
        // With no size limit the directory keeps whole sectors, and the loop below reads its
        // 128-byte entries in order.
        if (!read_chain(dir_start, fat_, sector_, nullptr, directory))
            return corrupt();
        if (!minifat_start_chain(minifat_start))
            return corrupt();
        for (std::size_t off = 0; off + 128 <= directory.size(); off += 128) {
            const auto* e = reinterpret_cast<const unsigned char*>(directory.data() + off);
            Entry entry;
            unsigned name_bytes = u16(e + 0x40);
            // The stored name length counts bytes, including the two-byte terminator, which i + 2
            // < name_bytes drops; for example, a length of 18 yields 8 characters. The length is
            // capped at 64 bytes.
            for (unsigned i = 0; i + 2 < name_bytes && i < 64; i += 2) {
                append_utf8(entry.name, u16(e + i));
            }
            entry.type = e[0x42];
            entry.start = u32(e + 0x74);
            entry.size = u32(e + 0x78);
            entries_.push_back(std::move(entry));
        }
        // Entry 0 must be the root (type 5), because its chain is the mini stream that small
        // streams live in.
        if (entries_.empty() || entries_[0].type != 5)
            return corrupt();
        if (!read_chain(entries_[0].start, fat_, sector_, nullptr, mini_stream_))
            return corrupt();
        return Status();
    }

    // The stream named `name` in the root storage, or false.
    bool stream(std::string_view name, std::string& out) const {
        // The match is by name over every stream entry (type 2) in directory order, not by
        // position in the storage tree, and the first match wins.
        for (const Entry& e : entries_) {
            if (e.type != 2 || e.name != name)
                continue;
            // Streams smaller than the cutoff live in the mini stream; with the default of 4096, a
            // 3000-byte stream is read from 64-byte mini sectors.
            if (e.size < mini_cutoff_) {
                return read_mini_chain(e.start, e.size, out);
            }
            // The size is passed as the limit so that the padding of the last sector is trimmed,
            // and a chain too short for the size fails.
            std::uint64_t size = e.size;
            return read_chain(e.start, fat_, sector_, &size, out);
        }
        return false;
    }

  private:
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

    // Sector n starts at (n + 1) * sector_ because the header fills the first slot; with 512-byte
    // sectors, sector 3 is at 2048. A sector not wholly inside the file gives null.
    const unsigned char* sector(std::uint32_t n) const {
        std::uint64_t offset = (static_cast<std::uint64_t>(n) + 1) * sector_;
        if (n >= kEndOfChain - 1 || offset + sector_ > data_.size())
            return nullptr;
        return bytes(offset);
    }

    // Follows a chain of sectors; a loop or a bad link is a failure.
    bool read_chain(std::uint32_t start, const std::vector<std::uint32_t>& table, unsigned size,
                    const std::uint64_t* limit, std::string& out) const {
        out.clear();
        std::size_t steps = 0;
        // A chain cannot visit more sectors than the table has links, so a loop fails after
        // table.size() + 1 steps, and a link past the table fails before table[n] is read.
        for (std::uint32_t n = start; n != kEndOfChain; n = table[n]) {
            if (n >= table.size() || ++steps > table.size())
                return false;
            const unsigned char* s = sector(n);
            if (s == nullptr)
                return false;
            out.append(reinterpret_cast<const char*>(s), size);
            if (limit != nullptr && out.size() >= *limit)
                break;
        }
        // A chain shorter than the limit is a failure; otherwise the result is cut to the limit,
        // so a 1000-byte stream read as two 512-byte sectors becomes 1000 bytes.
        if (limit != nullptr) {
            if (out.size() < *limit)
                return false;
            out.resize(*limit);
        }
        return true;
    }

    // If either marker is given there is no mini table, so minifat_ stays empty and every mini
    // read then fails on its first link check.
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

    // Mini sector n sits at n * 64 in mini_stream_, and the walk runs until size bytes are
    // gathered, so a size of 0 reads nothing; for example, 100 bytes take two mini sectors and are
    // cut to 100.
    bool read_mini_chain(std::uint32_t start, std::uint32_t size, std::string& out) const {
        out.clear();
        std::size_t steps = 0;
        for (std::uint32_t n = start; out.size() < size; n = minifat_[n]) {
            if (n >= minifat_.size() || ++steps > minifat_.size())
                return false;
            std::uint64_t offset = static_cast<std::uint64_t>(n) * 64;
            if (offset + 64 > mini_stream_.size())
                return false;
            out.append(mini_stream_, offset, 64);
        }
        out.resize(size);
        return true;
    }

    // The values 512 and 4096 are only defaults; load replaces both from the header.
    std::string data_;
    unsigned sector_ = 512;
    std::uint32_t mini_cutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> minifat_;
    std::string mini_stream_;
    std::vector<Entry> entries_;
};

// A BIFF8 short or long unicode string: a 1-byte flag (bit 0: two-byte
// characters) after the count; rich-text and phonetic extras are skipped.
bool read_biff_string(const unsigned char* p, std::size_t length, std::size_t count,
                      std::size_t& used, std::string& out) {
    // On entry, used is the offset of the flag byte; on return it points just past the characters.
    // The extra-data flags only advance used past their count fields, and any overrun then fails
    // the length check below.
    if (used >= length)
        return false;
    unsigned flags = p[used++];
    if (flags & 0x08)
        used += 2;  // rich-text run count
    if (flags & 0x04)
        used += 4;  // phonetic block size
    bool wide = (flags & 1) != 0;
    // Two-byte characters need twice the room; for example, 5 characters need 10 bytes after the
    // flags.
    if (used + count * (wide ? 2 : 1) > length)
        return false;
    out.clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t c = wide ? u16(p + used + 2 * i) : p[used + i];
        append_utf8(out, c);
    }
    used += count * (wide ? 2 : 1);
    return true;
}

// Returns false for any other byte, and the callers then add no cell at all.
bool error_kind(unsigned code, CellError& error) {
    switch (code) {
        case 0x00:
            error = CellError::Null;
            return true;
        case 0x07:
            error = CellError::Div0;
            return true;
        case 0x0F:
            error = CellError::Value;
            return true;
        case 0x17:
            error = CellError::Ref;
            return true;
        case 0x1D:
            error = CellError::Name;
            return true;
        case 0x24:
            error = CellError::Num;
            return true;
        case 0x2A:
            error = CellError::NA;
            return true;
        default:
            return false;
    }
}

// Cells are appended, never merged, so a repeated row and column gives two entries; the returned
// reference is only valid until the next append to the same sheet.
XlsExtraCell& add_cell(XlsSheetExtras& sheet, std::uint32_t row, std::uint32_t col,
                       XlsExtraCell::Kind kind) {
    XlsExtraCell& cell = sheet.cells.emplace_back();
    cell.row = row;
    cell.col = col;
    cell.kind = kind;
    return cell;
}

}  // namespace

// Reads the file into memory, opens its compound document, and takes the "Workbook" stream, or
// "Book" if there is none. It then makes three passes over the records: the sheet list, the
// declared sizes, and each sheet's cells.
Result<XlsScan> scan_xls(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return make_error("the file does not exist or cannot be read");
    // The file was opened at its end, so tellg gives its size without a second open.
    std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxXlsBytes) {
        return make_error("the xls file is larger than an xls file can be");
    }
    std::string data(static_cast<std::size_t>(size), '\0');
    file.seekg(0);
    if (!file.read(data.data(), size))
        return make_error("the file cannot be read");
    CompoundFile cfb(std::move(data));
    Status loaded = cfb.load();
    if (!loaded.ok())
        return loaded.take_error();
    std::string stream;
    if (!cfb.stream("Workbook", stream) && !cfb.stream("Book", stream)) {
        return make_error("the compound document holds no workbook stream");
    }

    XlsScan scan;
    const auto* p = reinterpret_cast<const unsigned char*>(stream.data());
    const std::size_t n = stream.size();
    struct Bound {
        std::uint32_t offset;
        std::string name;
    };
    std::vector<Bound> bounds;
    bool biff8 = false;
    // Workbook globals: the sheet list with each sheet's stream offset.
    std::size_t pos = 0;
    // Each record is a u16 type and a u16 length (at most 65535) followed by its data; a record
    // cut off by the end of the stream ends the pass.
    while (pos + 4 <= n) {
        unsigned type = u16(p + pos);
        std::size_t length = u16(p + pos + 2);
        const unsigned char* d = p + pos + 4;
        if (pos + 4 + length > n)
            break;
        pos += 4 + length;
        if (type == 0x0809 && length >= 4) {
            // The first record type checked here decides BIFF8, and the sheet list is only trusted
            // once it is set.
            biff8 = u16(d) == 0x0600;
        } else if (type == 0x0085 && length >= 8 && biff8) {
            // lbPlyPos u32, hsState u8, dt u8 (0: worksheet), then the name.
            std::size_t used = 7;
            // The u32 at d is the sheet's byte offset in this stream; d[5] == 0 keeps only
            // worksheets, d[6] is the name's character count, and byte 7 holds the string flags.
            Bound b{u32(d), ""};
            if (d[5] == 0 && read_biff_string(d, length, d[6], used, b.name)) {
                bounds.push_back(std::move(b));
            }
        } else if (type == 0x000A) {
            break;
        }
    }
    // Every sheet's declared size (BIFF8 rows are 32-bit, older ones 16-bit).
    for (pos = 0; pos + 4 <= n;) {
        unsigned type = u16(p + pos);
        std::size_t length = u16(p + pos + 2);
        const unsigned char* d = p + pos + 4;
        if (pos + 4 + length > n)
            break;
        pos += 4 + length;
        // The pass runs over the whole stream, past every end record, so the declared size of
        // every sheet is added up. Each size is the end-row field times the end-column field; for
        // example, 1,000,000 by 256 adds 256,000,000.
        if (type == 0x0200 && length >= 14) {
            scan.declared_cells += static_cast<std::uint64_t>(u32(d + 4)) * u16(d + 10);
        } else if (type == 0x0200 && length >= 10) {
            scan.declared_cells += static_cast<std::uint64_t>(u16(d + 2)) * u16(d + 6);
        }
    }
    // Without BIFF8 the caller still gets declared_cells, but no sheets.
    if (!biff8)
        return scan;  // older BIFF: no cells added

    // Each sheet's walk starts at its recorded offset and ends at its first end record; an offset
    // past the stream still adds the sheet, named and with no cells.
    for (const Bound& b : bounds) {
        XlsSheetExtras sheet;
        sheet.name = b.name;
        pos = b.offset;
        bool pending_string = false;
        std::uint32_t string_row = 0, string_col = 0;
        std::string text;
        while (pos + 4 <= n) {
            unsigned type = u16(p + pos);
            std::size_t length = u16(p + pos + 2);
            const unsigned char* d = p + pos + 4;
            if (pos + 4 + length > n)
                break;
            pos += 4 + length;
            if (type == 0x000A)
                break;  // end of the sheet's records
            // Row and column are u16 values, the cached result is the 8 bytes at d + 6, and a
            // length of 14 or more makes sure those bytes exist. If the last two result bytes are
            // 0xFF, byte 0 gives the kind; otherwise the 8 bytes are copied as the cached number.
            if (type == 0x0006 && length >= 14) {
                std::uint32_t row = u16(d), col = u16(d + 2);
                const unsigned char* v = d + 6;
                if (v[6] == 0xFF && v[7] == 0xFF) {
                    CellError error;
                    switch (v[0]) {
                        case 0:  // text: the STRING record that follows holds it
                            // The row and column are kept until the next 0x0207 record, which
                            // supplies the text.
                            pending_string = true;
                            string_row = row;
                            string_col = col;
                            break;
                        case 1:
                            add_cell(sheet, row, col, XlsExtraCell::Boolean).boolean = v[2] != 0;
                            break;
                        case 2:
                            if (error_kind(v[2], error)) {
                                add_cell(sheet, row, col, XlsExtraCell::Error).error = error;
                            }
                            break;
                        // Any other kind byte adds no cell.
                        default:
                            break;
                    }
                } else {
                    std::memcpy(&add_cell(sheet, row, col, XlsExtraCell::Number).number, v, 8);
                }
            } else if (type == 0x0207 && pending_string && length >= 3) {
                // That record holds a u16 character count, then the flag byte at offset 2.
                std::size_t used = 2;
                if (read_biff_string(d, length, u16(d), used, text)) {
                    add_cell(sheet, string_row, string_col, XlsExtraCell::Text).text = text;
                }
                // The flag is cleared even when the string cannot be read, so each formula waits
                // for at most one 0x0207 record.
                pending_string = false;
            } else if (type == 0x0205 && length >= 8) {
                std::uint32_t row = u16(d), col = u16(d + 2);
                CellError error;
                if (d[7] == 0) {
                    add_cell(sheet, row, col, XlsExtraCell::Boolean).boolean = d[6] != 0;
                } else if (error_kind(d[6], error)) {
                    add_cell(sheet, row, col, XlsExtraCell::Error).error = error;
                }
            }
        }
        // Sheets are added in sheet-list order, including those with no extra cells.
        scan.sheets.push_back(std::move(sheet));
    }
    return scan;
}

}  // namespace tallyfin
