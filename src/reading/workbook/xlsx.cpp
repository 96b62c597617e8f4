// Office Open XML workbooks (xlsx, xlsm, xlam): zip + streamed XML.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "reading/workbook/backends.hpp"

namespace tallyfin {
namespace {

// load matches relationship types on this ending only.
constexpr std::string_view kOfficeDocument = "/officeDocument";

// A missing attribute is false, and only the exact strings "1" and "true" are true, so "TRUE" or
// "yes" read as false.
bool is_true(const char* value) {
    return value != nullptr && (std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0);
}

// from_chars leaves out untouched when nothing parses or the value overflows, so those give
// fallback; a number with trailing text such as "12px" gives 12.
unsigned to_unsigned(const char* value, unsigned fallback = 0) {
    if (value == nullptr)
        return fallback;
    unsigned out = fallback;
    std::from_chars(value, value + std::strlen(value), out);
    return out;
}

// Appends OOXML text, decoding the _xHHHH_ escapes that stand for characters
// XML cannot carry (such as _x000D_ for a carriage return).
void append_ooxml_text(std::string& out, std::string_view text) {
    // Text without any "_x" is appended whole, with no scanning.
    std::size_t pos = text.find("_x");
    if (pos == std::string_view::npos) {
        out.append(text);
        return;
    }
    while (true) {
        if (pos == std::string_view::npos) {
            out.append(text);
            return;
        }
        // An escape needs seven characters, "_x", four hex digits and "_", so the closing
        // underscore sits at pos + 6.
        bool escape = pos + 7 <= text.size() && text[pos + 6] == '_';
        unsigned code = 0;
        for (std::size_t k = pos + 2; escape && k < pos + 6; ++k) {
            char c = text[k];
            unsigned digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                escape = false;
                break;
            }
            code = code * 16 + digit;
        }
        // Not an escape, or a surrogate code that cannot stand alone: the "_x" is copied literally
        // and scanning resumes right after it, so "_x12G4_" is kept as written.
        if (!escape || (code >= 0xD800 && code <= 0xDFFF)) {
            out.append(text.substr(0, pos + 2));
            text.remove_prefix(pos + 2);
        } else {
            out.append(text.substr(0, pos));
            // Four hex digits give at most 0xFFFF, so three UTF-8 bytes always suffice: _x000D_
            // gives the single byte 0D and _x00E9_ gives C3 A9.
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
            // The whole seven-character escape is dropped from the input after its character is
            // written.
            text.remove_prefix(pos + 7);
        }
        pos = text.find("_x");
    }
}

// Collects sheet names with their relationship ids in parallel order, the 1904 date flag, and
// whether a workbook element was seen at all.
class WorkbookPartHandler : public XmlHandler {
  public:
    void start(std::string_view name, const char** attributes) override {
        if (name == "sheet") {
            const char* sheet_name = xml_attribute(attributes, "name");
            const char* id = xml_attribute(attributes, "id");
            // A sheet without a name is skipped; one without an id is kept with an empty id so
            // both lists stay aligned.
            if (sheet_name != nullptr) {
                names.emplace_back(sheet_name);
                ids.emplace_back(id != nullptr ? id : "");
            }
        } else if (name == "workbookPr") {
            date1904 = is_true(xml_attribute(attributes, "date1904"));
        } else if (name == "workbook") {
            // load rejects the part when this stays false, so XML without this element is not
            // taken as a workbook.
            seen_root = true;
        }
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}

    std::vector<std::string> names;
    std::vector<std::string> ids;
    bool date1904 = false;
    bool seen_root = false;
};

// <sst><si><t>..</t></si><si><r><t>..</t></r>..</si>: runs joined, phonetic
// runs (<rPh>) left out.
class SharedStringsHandler : public XmlHandler {
  public:
    // Entries are added to the caller's table, which must outlive the parse.
    explicit SharedStringsHandler(TextTable& table) : table_(table) {}
    // Every item starts a fresh piece and, in end(), adds one entry even when empty, so positions
    // match the indexes sheet cells use.
    void start(std::string_view name, const char**) override {
        if (name == "si") {
            in_item_ = true;
            piece_.clear();
        } else if (name == "rPh") {
            // A counter rather than a flag, so text is only taken again once every open phonetic
            // element has closed.
            ++phonetic_;
        } else if (name == "t" && in_item_ && phonetic_ == 0) {
            in_text_ = true;
        }
    }
    void end(std::string_view name) override {
        if (name == "t") {
            in_text_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "si") {
            in_item_ = false;
            // At the limit the failure is recorded and the entry is not added.
            if (table_.size() >= kMaxSharedStrings) {
                failure = "the workbook holds too many shared strings";
                return;
            }
            // Escapes are decoded once the item's runs are joined, so an escape whose text arrived
            // in several pieces is still recognised.
            append_ooxml_text(table_.entry_text(), piece_);
            table_.finish_entry();
        }
    }
    // The parser may deliver one element's text in several pieces; they are joined here.
    void text(std::string_view piece) override {
        if (in_text_)
            piece_.append(piece);
    }

  private:
    TextTable& table_;
    std::string piece_;
    bool in_item_ = false;
    bool in_text_ = false;
    int phonetic_ = 0;
};

// Which cell formats (cellXfs entries, by index) show numbers as dates.
class StylesHandler : public XmlHandler {
  public:
    void start(std::string_view name, const char** attributes) override {
        if (name == "numFmt" && in_num_fmts_) {
            // Only the workbook's formats: <dxfs> hold numFmt elements of
            // their own, whose ids may clash with these.
            unsigned id = to_unsigned(xml_attribute(attributes, "numFmtId"), 0);
            // A numFmt without a formatCode adds nothing; one without numFmtId is stored under id
            // 0.
            const char* code = xml_attribute(attributes, "formatCode");
            if (code != nullptr)
                custom_[id] = date_kind_of_code(code);
        } else if (name == "numFmts") {
            in_num_fmts_ = true;
        } else if (name == "cellXfs") {
            // Only xf elements inside cellXfs are collected; those in other lists are ignored.
            in_cell_xfs_ = true;
        } else if (name == "xf" && in_cell_xfs_) {
            // The position in formats_ is the style index a cell's s attribute refers to; a
            // missing numFmtId counts as 0.
            formats_.push_back(to_unsigned(xml_attribute(attributes, "numFmtId"), 0));
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs")
            in_cell_xfs_ = false;
        else if (name == "numFmts")
            in_num_fmts_ = false;
    }
    void text(std::string_view) override {}

    // A custom code for the id wins, else date_kind_of_id reads the id, one result per collected
    // cell format.
    std::vector<DateKind> date_styles() const {
        std::vector<DateKind> out;
        out.reserve(formats_.size());
        for (unsigned id : formats_) {
            auto custom = custom_.find(id);
            out.push_back(custom != custom_.end() ? custom->second : date_kind_of_id(id));
        }
        return out;
    }

  private:
    std::unordered_map<unsigned, DateKind> custom_;
    std::vector<unsigned> formats_;
    bool in_cell_xfs_ = false;
    bool in_num_fmts_ = false;
};

// Parses "AB12" into 0-based column and row; false when it is no reference.
bool parse_reference(const char* ref, std::uint32_t& col, std::uint32_t& row) {
    // Letters are read as a base-26 number with digits 1-26: "AB12" gives 1 * 26 + 2 = 28 and row
    // 12, returned as column 27 and row 11; lowercase letters, a '$' or any trailing text make it
    // no reference.
    std::uint64_t c = 0;
    const char* p = ref;
    while (*p >= 'A' && *p <= 'Z') {
        c = c * 26 + static_cast<std::uint64_t>(*p - 'A' + 1);
        // Both bounds stop long inputs from overflowing before the end of the string is reached.
        if (c > 0xFFFFFF)
            return false;
        ++p;
    }
    std::uint64_t r = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        r = r * 10 + static_cast<std::uint64_t>(*p - '0');
        if (r > 0xFFFFFFF)
            return false;
        ++p;
    }
    // Both a column and a row of at least 1 are needed, and the string must end right after the
    // digits.
    if (c == 0 || p == digits || r == 0 || *p != '\0')
        return false;
    col = static_cast<std::uint32_t>(c - 1);
    row = static_cast<std::uint32_t>(r - 1);
    return true;
}

enum class CellType { Number, Shared, Text, Inline, Boolean, Error, IsoDate };

// Streams one worksheet into the range: row and cell elements move the current position, v and
// inline t text is gathered into value_, and finish_cell stores it by the cell's type and style.
class SheetHandler : public XmlHandler {
  public:
    SheetHandler(SheetRange& range, const DateStyles& dates) : range_(range), dates_(dates) {}

    void start(std::string_view name, const char** attributes) override {
        // The frequent one-letter elements c, v and t are matched before any longer name.
        if (name.size() == 1) {
            if (name[0] == 'c') {
                start_cell(attributes);
                return;
            }
            if (name[0] == 'v') {
                if (in_cell_) {
                    // has_value_ marks that the cell had a value element, so cells with only a
                    // style store nothing.
                    capture_ = true;
                    has_value_ = true;
                }
                return;
            }
            if (name[0] == 't') {
                if (in_inline_ && phonetic_ == 0)
                    capture_ = true;
                return;
            }
        }
        if (name == "row") {
            const char* r = xml_attribute(attributes, "r");
            unsigned n = to_unsigned(r, 0);
            // The r attribute is 1-based; when missing or 0 the row follows the previous one: rows
            // r="5" then no r give row_ 4, then 5, and a first row without r gives 0.
            row_ = n > 0 ? n - 1 : (row_started_ ? row_ + 1 : 0);
            row_started_ = true;
            // UINT32_MAX makes start_cell's col_ + 1 wrap to column 0 for a first cell without its
            // own reference.
            col_ = UINT32_MAX;
        } else if (name == "is") {
            if (in_cell_) {
                in_inline_ = true;
                has_value_ = true;
                // An inline string element sets the type whatever the t attribute said.
                type_ = CellType::Inline;
            }
        } else if (name == "rPh") {
            ++phonetic_;
        }
    }

    void end(std::string_view name) override {
        if (name.size() == 1) {
            if (name[0] == 'c') {
                finish_cell();
            } else if (name[0] == 'v' || name[0] == 't') {
                // Text after the value or text element closes is no longer captured.
                capture_ = false;
            }
            return;
        }
        if (name == "is") {
            in_inline_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        }
    }

    void text(std::string_view piece) override {
        if (capture_)
            value_.append(piece);
    }

  private:
    void start_cell(const char** attributes) {
        in_cell_ = true;
        has_value_ = false;
        value_.clear();
        type_ = CellType::Number;
        style_ = 0;
        // Defaults for a cell without a usable r: the column after the previous cell in the
        // current row; after C3 (column 2) it is column 3.
        std::uint32_t col = col_ + 1;
        std::uint32_t row = row_;
        for (const char** a = attributes; *a != nullptr; a += 2) {
            const char* key = a[0];
            const char* val = a[1];
            if (key[0] == 'r' && key[1] == '\0') {
                std::uint32_t c, r;
                // An unparsable reference keeps the defaults rather than failing the sheet.
                if (parse_reference(val, c, r)) {
                    col = c;
                    row = r;
                }
            } else if (key[0] == 's' && key[1] == '\0') {
                style_ = to_unsigned(val, 0);
            } else if (key[0] == 't' && key[1] == '\0') {
                // Any t value not listed in cell_type counts as a number.
                type_ = cell_type(val);
            }
        }
        col_ = col;
        row_ = row;
        // Set so that a later row without r follows this cell's row.
        row_started_ = true;
    }

    static CellType cell_type(const char* t) {
        if (std::strcmp(t, "s") == 0)
            return CellType::Shared;
        if (std::strcmp(t, "str") == 0)
            return CellType::Text;
        if (std::strcmp(t, "inlineStr") == 0)
            return CellType::Inline;
        if (std::strcmp(t, "b") == 0)
            return CellType::Boolean;
        if (std::strcmp(t, "e") == 0)
            return CellType::Error;
        if (std::strcmp(t, "d") == 0)
            return CellType::IsoDate;
        return CellType::Number;
    }

    // Only space, tab, newline and carriage return are trimmed.
    static std::string_view trim_ascii(std::string_view s) {
        while (!s.empty() &&
               (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
            s.remove_prefix(1);
        while (!s.empty() &&
               (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
            s.remove_suffix(1);
        return s;
    }

    // Runs at every closing c, storing the gathered value at the row_ and col_ set by start_cell.
    void finish_cell() {
        in_cell_ = false;
        capture_ = false;
        in_inline_ = false;
        if (!has_value_)
            return;
        // Checked before storing, so the range holds at most kMaxStoredCells values; the failure
        // text is left for the parse to report.
        if (range_.cell_count() >= kMaxStoredCells) {
            failure = too_large_error("more than " + std::to_string(kMaxStoredCells) +
                                      " cells hold values")
                          .text;
            return;
        }
        switch (type_) {
            case CellType::Number: {
                std::string_view v = trim_ascii(value_);
                if (v.empty())
                    return;
                // from_chars rejects a leading '+', so it is dropped: "+1e3" parses as 1000.
                if (v.front() == '+')
                    v.remove_prefix(1);
                double x = 0;
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
                // The whole trimmed text must parse: "12 kg" is stored as text, untrimmed.
                if (ec != std::errc() || end != v.data() + v.size()) {
                    // Not a number after all: keep what the cell says.
                    range_.add_text(row_, col_, value_);
                    return;
                }
                add_styled_number(range_, row_, col_, dates_, style_, x);
                return;
            }
            case CellType::Shared: {
                std::string_view v = trim_ascii(value_);
                std::uint32_t index = 0;
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
                // An index that does not parse whole leaves the cell empty.
                if (ec == std::errc() && end == v.data() + v.size()) {
                    range_.add_shared_text(row_, col_, index);
                }
                return;
            }
            case CellType::Text:
            case CellType::Inline:
                // scratch_ is reused across cells so its capacity carries over.
                scratch_.clear();
                append_ooxml_text(scratch_, value_);
                range_.add_text(row_, col_, scratch_);
                return;
            case CellType::Boolean: {
                std::string_view v = trim_ascii(value_);
                // Only "1" or "true" after trimming is true; anything else is false.
                range_.add_boolean(row_, col_, v == "1" || v == "true");
                return;
            }
            case CellType::Error: {
                // Value is the starting value passed to parse_error_literal, whose result is not
                // checked.
                CellError error = CellError::Value;
                parse_error_literal(trim_ascii(value_), error);
                range_.add_error(row_, col_, error);
                return;
            }
            case CellType::IsoDate: {
                std::string_view v = trim_ascii(value_);
                // ISO date text is kept as text marked DateTimeIso; an empty one stores nothing.
                if (!v.empty())
                    range_.add_text(row_, col_, v, CellKind::DateTimeIso);
                return;
            }
        }
    }

    SheetRange& range_;
    const DateStyles& dates_;
    std::string value_;
    std::string scratch_;
    std::uint32_t row_ = 0;
    std::uint32_t col_ = UINT32_MAX;
    bool row_started_ = false;
    bool in_cell_ = false;
    bool in_inline_ = false;
    bool capture_ = false;
    bool has_value_ = false;
    int phonetic_ = 0;
    CellType type_ = CellType::Number;
    unsigned style_ = 0;
};

// load reads the workbook part, its relationships, shared strings and styles, and read_sheet then
// streams one sheet part through SheetHandler using them.
class XlsxWorkbook : public Workbook {
  public:
    XlsxWorkbook(ZipArchive zip) : zip_(std::move(zip)) {}

    Status load() {
        auto root_rels = read_relationships(zip_, "");
        if (!root_rels.ok())
            return root_rels.take_error();
        std::string workbook_part;
        for (const auto& rel : *root_rels) {
            // The first matching relationship wins.
            if (rel.type.ends_with(kOfficeDocument)) {
                workbook_part = rel.target;
                break;
            }
        }
        if (workbook_part.empty())
            workbook_part = "xl/workbook.xml";
        // The .xml test keeps an xlsb package, whose workbook part is binary, out of this reader.
        if (!workbook_part.ends_with(".xml") || !zip_.has(workbook_part)) {
            return make_error("it holds no Office Open XML workbook part");
        }
        auto data = zip_.read(workbook_part);
        if (!data.ok())
            return data.take_error();
        WorkbookPartHandler book;
        Status parsed = parse_xml(*data, book);
        if (!parsed.ok())
            return make_error(workbook_part + ": " + parsed.error());
        // A part that parsed but held no workbook element is refused.
        if (!book.seen_root)
            return make_error(workbook_part + " is not a workbook");
        names_ = std::move(book.names);
        ids_ = std::move(book.ids);
        dates_.date1904 = book.date1904;

        auto rels = read_relationships(zip_, workbook_part);
        if (!rels.ok())
            return rels.take_error();
        rels_ = std::move(*rels);
        // Created even without a shared strings part so every sheet range gets a table.
        shared_ = std::make_shared<TextTable>();
        for (const auto& rel : rels_) {
            if (rel.type.ends_with("/sharedStrings") && zip_.has(rel.target)) {
                // Shared strings are read into a buffer and parsed in place, as sheets are; the
                // styles part goes through parse_xml.
                auto sst = zip_.read_buffer(rel.target);
                if (!sst.ok())
                    return sst.take_error();
                SharedStringsHandler handler(*shared_);
                Status ok = parse_xml_in_place(sst->data(), sst->size(), handler);
                if (!ok.ok())
                    return make_error(rel.target + ": " + ok.error());
            } else if (rel.type.ends_with("/styles") && zip_.has(rel.target)) {
                auto styles = zip_.read(rel.target);
                if (!styles.ok())
                    return styles.take_error();
                StylesHandler handler;
                Status ok = parse_xml(*styles, handler);
                if (!ok.ok())
                    return make_error(rel.target + ": " + ok.error());
                // A second styles relationship replaces the first one's result.
                dates_.by_style = handler.date_styles();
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
        auto data = zip_.read_buffer(part);
        if (!data.ok())
            return data.take_error();
        SheetRange range;
        range.set_shared_texts(shared_);
        // A cell takes at least 16 bytes of XML ("<c><v>1</v></c>"), so this
        // is enough for most sheets; untouched capacity costs no memory.
        range.reserve(std::min<std::size_t>(data->size() / 24, kMaxStoredCells));
        SheetHandler handler(range, dates_);
        // Parsed in place in the inflated buffer, which stays alive until the method returns.
        Status ok = parse_xml_in_place(data->data(), data->size(), handler);
        if (!ok.ok())
            return make_error(part + ": " + ok.error());
        return range;
    }

  private:
    ZipArchive zip_;
    std::vector<std::string> names_;
    std::vector<std::string> ids_;
    std::vector<Relationship> rels_;
    std::shared_ptr<TextTable> shared_;
    DateStyles dates_;
};

}  // namespace

// The package is opened and loaded through open_zip_workbook with this reader.
Result<std::unique_ptr<Workbook>> open_xlsx(const std::string& path) {
    return open_zip_workbook<XlsxWorkbook>(path);
}

}  // namespace tallyfin
