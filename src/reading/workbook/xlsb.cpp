// Binary Office workbooks (xlsb): the same zip package as xlsx, with parts
// made of binary records. Written by hand: no Debian library reads them.
//
// A record is a type (1-2 bytes, 7 bits each, high bit = more), a size (1-4
// bytes, the same way) and that many bytes of data.
#include <cstring>
#include <unordered_map>

#include "reading/workbook/backends.hpp"

namespace tallyfin {
namespace {

// Record types used here.
enum : unsigned {
    // These are the type numbers after RecordReader::next has joined the 7-bit groups, so a
    // two-byte type such as 617 (bytes E9 04: 0x69 plus 4 shifted left by 7) is compared as the
    // plain number.
    kRowHdr = 0,
    kCellBlank = 1,
    kCellRk = 2,
    kCellError = 3,
    kCellBool = 4,
    kCellReal = 5,
    kCellSt = 6,
    kCellIsst = 7,
    kFmlaString = 8,
    kFmlaNum = 9,
    kFmlaBool = 10,
    kFmlaError = 11,
    // The compact cell records: the cell's column is the one after the
    // previous cell's, so only the style and the value are written.
    kShortBlank = 12,
    kShortRk = 13,
    kShortError = 14,
    kShortBool = 15,
    kShortReal = 16,
    kShortSt = 17,
    kShortIsst = 18,
    // Its number lies outside the 0-18 cell range, so read_sheet tests for it on its own.
    kCellRString = 62,
    kSstItem = 19,
    kFmt = 44,
    kXf = 47,
    kBeginSheetData = 145,
    kEndSheetData = 146,
    kWbProp = 153,
    kBundleSh = 156,
    kBeginCellXfs = 617,
    kEndCellXfs = 618,
};

// The data view points into the part's bytes, so a record is only usable while the buffer the
// reader walks is alive.
struct Record {
    unsigned type;
    std::string_view data;
};

// Walks the records of a part; a truncated record ends it with an error.
class RecordReader {
  public:
    // Only a view is kept: the caller keeps the part's bytes alive for as long as records are
    // read.
    explicit RecordReader(std::string_view part) : rest_(part) {}
    // False at the end or on a broken record (then `broken()` is true).
    bool next(Record& record) {
        // Running out exactly at a record boundary is the normal end and leaves broken() false.
        if (rest_.empty())
            return false;
        unsigned type = 0;
        // The type takes at most 2 bytes (14 bits) and the size at most 4 (28 bits); a longer run
        // of continuation bytes counts as a broken record.
        if (!varint(type, 2))
            return fail();
        unsigned size = 0;
        if (!varint(size, 4))
            return fail();
        // A size beyond the remaining bytes would make the view run past the part, so it ends the
        // walk as broken instead.
        if (size > rest_.size())
            return fail();
        record.type = type;
        record.data = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return true;
    }
    bool broken() const { return broken_; }

  private:
    // Groups come lowest first: bytes 81 01 give 1 + (1 << 7) = 129; it fails when the input ends
    // first or the last allowed byte still has its high bit set.
    bool varint(unsigned& out, int max_bytes) {
        out = 0;
        for (int i = 0; i < max_bytes; ++i) {
            if (rest_.empty())
                return false;
            auto b = static_cast<unsigned char>(rest_.front());
            rest_.remove_prefix(1);
            // At most four groups are shifted, by up to 21 bits, so the value fits in unsigned.
            out |= static_cast<unsigned>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }
    bool fail() {
        broken_ = true;
        return false;
    }
    std::string_view rest_;
    bool broken_ = false;
};

// Little-endian reads from record data, with bounds checks.
class Bytes {
  public:
    // Each read checks the bytes left first and only moves the position on success, so a failed
    // read leaves it where it was.
    explicit Bytes(std::string_view data) : data_(data) {}
    bool u8(unsigned& out) {
        if (pos_ + 1 > data_.size())
            return false;
        out = static_cast<unsigned char>(data_[pos_++]);
        return true;
    }
    bool u16(unsigned& out) {
        if (pos_ + 2 > data_.size())
            return false;
        // Bytes 34 12 give 0x1234.
        out = byte(0) | byte(1) << 8;
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& out) {
        if (pos_ + 4 > data_.size())
            return false;
        out = byte(0) | byte(1) << 8 | byte(2) << 16 | static_cast<std::uint32_t>(byte(3)) << 24;
        pos_ += 4;
        return true;
    }
    bool f64(double& out) {
        if (pos_ + 8 > data_.size())
            return false;
        std::memcpy(&out, data_.data() + pos_, 8);
        pos_ += 8;
        return true;
    }
    // A wide string (count of UTF-16 units, then the units) as UTF-8.
    bool wide_string(std::string& out) {
        std::uint32_t count = 0;
        if (!u32(count))
            return false;
        // An all-ones count is read as an empty string, with nothing after the count consumed.
        if (count == 0xFFFFFFFF) {
            out.clear();
            return true;
        }
        // Dividing the bytes left instead of doubling count keeps the check from overflowing, and
        // after it every unchecked byte() read in the loop, including the look-ahead at a low
        // surrogate, stays inside the data.
        if (count > (data_.size() - pos_) / 2)
            return false;
        out.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t unit = byte(0) | byte(1) << 8;
            pos_ += 2;
            std::uint32_t code = unit;
            // A high surrogate followed by a low one becomes one code point: D83D then DE00 give
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; an unpaired unit is passed to append_utf8
            // as it is.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
                std::uint32_t low = byte(0) | byte(1) << 8;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    pos_ += 2;
                    ++i;
                    code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
            }
            append_utf8(out, code);
        }
        return true;
    }

  private:
    std::uint32_t byte(std::size_t k) const { return static_cast<unsigned char>(data_[pos_ + k]); }
    std::string_view data_;
    std::size_t pos_ = 0;
};

// xlsb's error codes: those of xls, and 0x2B for data still being fetched.
bool xlsb_error_of_code(unsigned code, CellError& error) {
    // Tested before the shared mapping, so this one code is handled here and every other code goes
    // to error_of_code.
    if (code == 0x2B) {
        error = CellError::GettingData;
        return true;
    }
    return error_of_code(code, error);
}

// An RK number: bit 0 divides by 100, bit 1 marks a 30-bit integer, else the
// upper 30 bits are the top of a double.
double rk_value(std::uint32_t rk) {
    // Examples: rk 0x00000006 has bit 1 set and gives 6 >> 2 = 1; rk 0x0000000F gives 3, then 0.03
    // after dividing by 100; rk 0x3FF00000 has both low bits clear and becomes the double
    // 0x3FF0000000000000, which is 1.0.
    double x;
    if (rk & 2) {
        // The shift is done on the signed value so negative integers keep their sign.
        x = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // The two flag bits are cleared before the 30 bits become the top of the double; its low
        // 32 bits stay zero.
        std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&x, &bits, 8);
    }
    return (rk & 1) ? x / 100 : x;
}

// load fills the sheet names, relationship ids, shared strings and date styles that read_sheet
// then relies on; names_ and ids_ are filled together and matched by index.
class XlsbWorkbook : public Workbook {
  public:
    explicit XlsbWorkbook(ZipArchive zip) : zip_(std::move(zip)) {}

    Status load() {
        auto root_rels = read_relationships(zip_, "");
        if (!root_rels.ok())
            return root_rels.take_error();
        std::string workbook_part;
        for (const auto& rel : *root_rels) {
            // There is no break: when several relationships match, the last one wins.
            if (rel.type.ends_with("/officeDocument"))
                workbook_part = rel.target;
        }
        // Without a matching relationship the usual part name is tried.
        if (workbook_part.empty())
            workbook_part = "xl/workbook.bin";
        // The .bin test keeps an xlsx package, whose workbook part is XML, out of this reader.
        if (!workbook_part.ends_with(".bin") || !zip_.has(workbook_part)) {
            return make_error("it holds no binary workbook part");
        }
        auto data = zip_.read(workbook_part);
        if (!data.ok())
            return data.take_error();
        RecordReader reader(*data);
        Record record;
        std::string text;
        // Only sheet and workbook property records are read here; every other record in the
        // workbook part is skipped.
        while (reader.next(record)) {
            if (record.type == kBundleSh) {
                Bytes b(record.data);
                std::uint32_t state, tab;
                std::string id, name;
                // The sheet state and tab id are read only to reach the relationship id and name
                // that follow them.
                if (!b.u32(state) || !b.u32(tab) || !b.wide_string(id) || !b.wide_string(name)) {
                    return make_error(workbook_part + " has a broken sheet record");
                }
                ids_.push_back(std::move(id));
                names_.push_back(std::move(name));
            } else if (record.type == kWbProp) {
                Bytes b(record.data);
                std::uint32_t flags = 0;
                // Bit 0 of the flags selects the 1904 date system; a record too short for the
                // flags leaves the default.
                if (b.u32(flags))
                    dates_.date1904 = (flags & 1) != 0;
            }
        }
        // next() returns false both at the end and on a broken record, so the two are told apart
        // only here.
        if (reader.broken())
            return make_error(workbook_part + " is corrupt");

        auto rels = read_relationships(zip_, workbook_part);
        if (!rels.ok())
            return rels.take_error();
        rels_ = std::move(*rels);
        // The table exists even when no shared strings part does, so every sheet range gets a
        // table.
        shared_ = std::make_shared<TextTable>();
        for (const auto& rel : rels_) {
            if (rel.type.ends_with("/sharedStrings") && zip_.has(rel.target)) {
                // Each matching part is loaded into the same table, so a second one appends after
                // the first.
                Status ok = load_shared_strings(rel.target);
                if (!ok.ok())
                    return ok;
            } else if (rel.type.ends_with("/styles") && zip_.has(rel.target)) {
                Status ok = load_styles(rel.target);
                if (!ok.ok())
                    return ok;
            }
        }
        return Status();
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    Result<SheetRange> read_sheet(std::string_view name) override {
        auto found = sheet_part(names_, ids_, rels_, name);
        if (!found.ok())
            return found.take_error();
        const std::string& part = *found;
        // Walked where it was inflated: sheet parts run to hundreds of MB.
        auto data = zip_.read_buffer(part);
        if (!data.ok())
            return data.take_error();
        SheetRange range;
        range.set_shared_texts(shared_);
        // The view spans the whole inflated part; data lives until the method returns, so the view
        // stays valid through the loop.
        RecordReader reader(std::string_view(data->data(), data->size()));
        Record record;
        // row stays 0 for cells before any row header, and col starts at UINT32_MAX so the +1 of a
        // first compact cell wraps to column 0.
        std::uint32_t row = 0;
        std::uint32_t col = UINT32_MAX;
        bool in_data = false;
        std::string text;
        std::uint64_t steps = 0;
        while (reader.next(record)) {
            // Checked once per record, before the record is handled.
            if (stop_now(steps))
                return stopped_error();
            unsigned t = record.type;
            // Records outside the begin and end of the sheet data are ignored, so cell-like types
            // elsewhere in the part are never read as cells.
            if (t == kBeginSheetData) {
                in_data = true;
                continue;
            }
            if (t == kEndSheetData) {
                in_data = false;
                continue;
            }
            if (!in_data)
                continue;
            Bytes b(record.data);
            if (t == kRowHdr) {
                if (!b.u32(row))
                    return make_error(part + " has a broken row record");
                // Reset so the first compact cell of each row lands in column 0.
                col = UINT32_MAX;
                continue;
            }
            // Any other record inside the sheet data (formatting, formulas
            // shared by cells, future kinds) is skipped.
            const bool compact = t >= kShortBlank && t <= kShortIsst;
            // What passes are the full cell types 1-11, the compact ones 12-18 and the rich string
            // 62.
            if (!compact && t > kFmlaError && t != kCellRString)
                continue;
            // A cell record starts with its column (left out by the compact
            // ones), then its style in 24 bits and 8 bits of flags.
            std::uint32_t style = 0;
            if (compact) {
                col += 1;
                // Each compact type maps to its full one by subtracting 11: kShortRk 13 becomes
                // kCellRk 2 and kShortIsst 18 becomes kCellIsst 7, so one switch serves both.
                t -= kShortBlank - kCellBlank;
            } else if (!b.u32(col)) {
                return make_error(part + " has a broken cell");
            }
            if (!b.u32(style))
                return make_error(part + " has a broken cell");
            // The top 8 bits are the flags; only the 24-bit style index is passed on.
            style &= 0xFFFFFF;
            // A blank still moves col forward but stores nothing and does not count toward the
            // limit.
            if (t == kCellBlank)
                continue;
            // Checked before the cell is added, so at most kMaxStoredCells cells are stored.
            if (range.cell_count() >= kMaxStoredCells) {
                return too_large_error("more than " + std::to_string(kMaxStoredCells) +
                                       " cells hold values");
            }
            bool ok = true;
            switch (t) {
                case kCellRk: {
                    std::uint32_t rk = 0;
                    ok = b.u32(rk);
                    if (ok)
                        add_styled_number(range, row, col, dates_, style, rk_value(rk));
                    break;
                }
                case kCellReal:
                case kFmlaNum: {
                    double x = 0;
                    ok = b.f64(x);
                    if (ok)
                        add_styled_number(range, row, col, dates_, style, x);
                    break;
                }
                case kCellBool:
                case kFmlaBool: {
                    unsigned v = 0;
                    ok = b.u8(v);
                    if (ok)
                        range.add_boolean(row, col, v != 0);
                    break;
                }
                case kCellError:
                case kFmlaError: {
                    unsigned v = 0;
                    ok = b.u8(v);
                    CellError error = CellError::Value;
                    // v stays 0 when the byte is missing, but the cell is only added when the read
                    // worked.
                    xlsb_error_of_code(v, error);
                    if (ok)
                        range.add_error(row, col, error);
                    break;
                }
                case kCellRString: {
                    // A rich string: flags, then the text (its runs follow).
                    unsigned flags = 0;
                    // The flags byte is read only to reach the text; the runs after it are left
                    // unread, and text is reused from cell to cell so its capacity carries over.
                    ok = b.u8(flags) && b.wide_string(text);
                    if (ok)
                        range.add_text(row, col, text);
                    break;
                }
                case kCellSt:
                case kFmlaString:
                    ok = b.wide_string(text);
                    if (ok)
                        range.add_text(row, col, text);
                    break;
                case kCellIsst: {
                    std::uint32_t index = 0;
                    ok = b.u32(index);
                    if (ok)
                        range.add_shared_text(row, col, index);
                    break;
                }
                default:
                    break;
            }
            if (!ok)
                return make_error(part + " has a broken cell");
        }
        if (reader.broken())
            return make_error(part + " is corrupt");
        return range;
    }

  private:
    // Each string record adds one entry in order, so the n-th record is the entry a shared-string
    // cell's index n points to.
    Status load_shared_strings(const std::string& part) {
        auto data = zip_.read_buffer(part);
        if (!data.ok())
            return data.take_error();
        RecordReader reader(std::string_view(data->data(), data->size()));
        Record record;
        std::string text;
        while (reader.next(record)) {
            if (record.type != kSstItem)
                continue;
            Bytes b(record.data);
            unsigned flags = 0;
            if (!b.u8(flags) || !b.wide_string(text)) {
                return make_error(part + " has a broken string");
            }
            // Checked before adding, so the table never grows past kMaxSharedStrings.
            if (shared_->size() >= kMaxSharedStrings) {
                return make_error(part + " holds too many strings");
            }
            shared_->add(text);
        }
        if (reader.broken())
            return make_error(part + " is corrupt");
        return Status();
    }

    // Collects format codes by id and, from the cell format list only, each format's number-format
    // id, then turns them into one date kind per cell style index in dates_.by_style.
    Status load_styles(const std::string& part) {
        auto data = zip_.read(part);
        if (!data.ok())
            return data.take_error();
        RecordReader reader(*data);
        Record record;
        std::unordered_map<unsigned, DateKind> custom;
        std::vector<unsigned> formats;
        bool in_cell_xfs = false;
        std::string code;
        while (reader.next(record)) {
            Bytes b(record.data);
            if (record.type == kFmt) {
                unsigned id = 0;
                // A format record too short for its id and code is skipped, not treated as an
                // error.
                if (b.u16(id) && b.wide_string(code))
                    custom[id] = date_kind_of_code(code);
            } else if (record.type == kBeginCellXfs) {
                in_cell_xfs = true;
            } else if (record.type == kEndCellXfs) {
                in_cell_xfs = false;
            } else if (record.type == kXf && in_cell_xfs) {
                unsigned parent = 0, format = 0;
                // The parent style is read only to reach the number-format id after it.
                if (b.u16(parent) && b.u16(format))
                    formats.push_back(format);
            }
        }
        if (reader.broken())
            return make_error(part + " is corrupt");
        // Resolved after the loop so the result does not depend on whether format records come
        // before or after the cell format list.
        for (unsigned id : formats) {
            auto c = custom.find(id);
            // A custom code for an id takes precedence over date_kind_of_id's reading of that id.
            dates_.by_style.push_back(c != custom.end() ? c->second : date_kind_of_id(id));
        }
        return Status();
    }

    ZipArchive zip_;
    std::vector<std::string> names_;
    std::vector<std::string> ids_;
    std::vector<Relationship> rels_;
    std::shared_ptr<TextTable> shared_;
    DateStyles dates_;
};

}  // namespace

// The package is opened and loaded through open_zip_workbook with this reader.
Result<std::unique_ptr<Workbook>> open_xlsb(const std::string& path) {
    return open_zip_workbook<XlsbWorkbook>(path);
}

}  // namespace tallyfin
