// OpenDocument spreadsheets (ods): zip + content.xml, with repeated rows and
// columns expanded only where they hold values.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "reading/workbook/backends.hpp"

namespace tallyfin {
namespace {

// Reads OpenDocument spreadsheets from a zip archive: OdsWorkbook inflates content.xml at load and
// runs the XML scanner over it with one of two handlers. TableNamesHandler only lists the
// top-level table names. TableCellsHandler lists names too, but it also reads one named table,
// gathering each table-row's cells into pending entries that share one row text buffer. At the end
// of each row those entries are checked against the cell, text and size caps, then copied into a
// SheetRange once per repeated row and column. The scanner cuts up the buffer it reads, so every
// scan after the first inflates content.xml again.
constexpr std::uint64_t kMaxRow = 0xFFFFFFFEull;
// Spaces written as <text:s text:c="N"/> expand: one cell's text stops at
// kMaxCellText, and the texts a sheet stores (repeats included) at
// kMaxSheetText.
constexpr std::size_t kMaxCellText = 1u << 20;

// Parses a repeat count attribute. A missing value, a parse failure or zero gives 1, and digits
// are read only as far as they go, so "3x" counts as 3.
std::uint64_t repeat_of(const char* value) {
    if (value == nullptr)
        return 1;
    std::uint64_t n = 1;
    auto [end, ec] = std::from_chars(value, value + std::strlen(value), n);
    (void)end;
    if (ec != std::errc() || n == 0)
        return 1;
    // Repeats past the largest row or column count are all the same.
    return n > kMaxRow ? kMaxRow : n;
}

// Lists the top-level tables by name.
class TableNamesHandler : public XmlHandler {
  public:
    // Only the outermost table elements are named: depth_ counts open tables, so a table nested in
    // another raises the depth without adding a name.
    void start(std::string_view name, const char** attributes) override {
        if (name != "table")
            return;
        if (depth_++ == 0) {
            const char* n = xml_attribute(attributes, "name");
            names.emplace_back(n != nullptr ? n : "");
        }
    }
    void end(std::string_view name) override {
        if (name == "table")
            --depth_;
    }
    void text(std::string_view) override {}
    std::vector<std::string> names;

  private:
    int depth_ = 0;
};

enum class OdsType { None, Float, Date, Time, Boolean, String, Error };

// One stored cell of the current row, spanning repeat columns from col. Its offset and length
// point into row_text_, so every repeated copy reads the same stored text.
struct PendingCell {
    std::uint64_t col;
    std::uint64_t repeat;
    OdsType type;
    double number;
    bool boolean;
    CellError error;
    std::size_t offset;  // into the row's text buffer
    std::size_t length;
};

// Reads the cells of the top-level table called `wanted`, listing the
// tables' names as they come, and stops at the end of that table.
class TableCellsHandler : public XmlHandler {
  public:
    TableCellsHandler(SheetRange& range, std::string_view wanted, std::vector<std::string>& names)
        : range_(range), wanted_(wanted), names_(names) {}

    bool found() const { return found_; }

    // Tables are counted at every depth, but rows and cells are read only while the wanted table
    // is active and depth_ is 1, which leaves the rows of nested tables out.
    void start(std::string_view name, const char** attributes) override {
        if (name == "table") {
            if (depth_ == 0) {
                const char* n = xml_attribute(attributes, "name");
                names_.emplace_back(n != nullptr ? n : "");
                // Only the first table with the wanted name becomes active; a later one with the
                // same name is listed but not read.
                active_ = !found_ && names_.back() == wanted_;
                found_ = found_ || active_;
            }
            ++depth_;
            return;
        }
        if (!active_ || depth_ != 1)
            return;
        // Inside a cell every element goes to cell_content_start, including a nested cell, which
        // only deepens cell_depth_.
        if (in_cell_) {
            cell_content_start(name, attributes);
            return;
        }
        if (name == "table-row") {
            // Each row resets the column cursor, the pending cells and their text; row_repeat_ is
            // how many sheet rows finish_row will fill.
            row_repeat_ = repeat_of(xml_attribute(attributes, "number-rows-repeated"));
            col_ = 0;
            pending_.clear();
            row_text_.clear();
        } else if (name == "table-cell" || name == "covered-table-cell") {
            start_cell(attributes);
        }
    }

    void end(std::string_view name) override {
        if (name == "table") {
            --depth_;
            // Closing the outer wanted table sets done, so the read ends with that table.
            if (depth_ == 0 && active_) {
                active_ = false;
                done = true;
            }
            return;
        }
        if (!active_ || depth_ != 1)
            return;
        if (in_cell_) {
            if (name == "table-cell" || name == "covered-table-cell") {
                // A cell closes only when its own end tag brings cell_depth_ back to zero; the
                // ends of nested cells just unwind the count.
                if (--cell_depth_ == 0) {
                    finish_cell();
                    return;
                }
            }
            if (name == "annotation") {
                --annotation_;
            } else if ((name == "p" || name == "h") && annotation_ == 0 && !have_string_value_) {
                --paragraph_;
            }
            return;
        }
        if (name == "table-row")
            finish_row();
    }

    // Text is kept only inside a paragraph and outside annotations. When have_string_value_ is
    // set, paragraph_ never rises, so text taken from an attribute is not appended to.
    void text(std::string_view piece) override {
        if (in_cell_ && paragraph_ > 0 && annotation_ == 0)
            text_.append(piece);
    }

  private:
    // Resets the per-cell state and settles the cell's type from its attributes before any content
    // is seen.
    void start_cell(const char** attributes) {
        in_cell_ = true;
        cell_depth_ = 1;
        paragraph_ = 0;
        annotation_ = 0;
        paragraphs_ = 0;
        text_.clear();
        have_string_value_ = false;
        cell_ = PendingCell{};
        cell_.col = col_;
        // One pass over the attributes, by local name; office:value-type
        // and the calculator's own calcext:value-type (which marks error
        // results) are told apart by their prefix.
        const char* type = nullptr;
        const char* calc_type = nullptr;
        const char* value = nullptr;
        const char* date_value = nullptr;
        const char* time_value = nullptr;
        const char* boolean_value = nullptr;
        const char* string_value = nullptr;
        const char* formula = nullptr;
        const char* repeat = nullptr;
        for (const char** a = attributes; *a != nullptr; a += 2) {
            std::string_view key(a[0]);
            const std::size_t colon = key.find(':');
            const std::string_view local =
                colon == std::string_view::npos ? key : key.substr(colon + 1);
            if (local == "value-type") {
                (key.starts_with("calcext:") ? calc_type : type) = a[1];
            } else if (local == "value") {
                value = a[1];
            } else if (local == "date-value") {
                date_value = a[1];
            } else if (local == "time-value") {
                time_value = a[1];
            } else if (local == "boolean-value") {
                boolean_value = a[1];
            } else if (local == "string-value") {
                string_value = a[1];
            } else if (local == "formula") {
                formula = a[1];
            } else if (local == "number-columns-repeated") {
                repeat = a[1];
            }
        }
        cell_.repeat = repeat_of(repeat);
        // With no value-type the cell is None here, but finish_cell still stores it as a string if
        // its paragraphs hold text.
        if (type == nullptr) {
            cell_.type = OdsType::None;
        } else if (calc_type != nullptr && std::strcmp(calc_type, "error") == 0) {
            cell_.type = OdsType::Error;
        } else if (std::strcmp(type, "float") == 0 || std::strcmp(type, "percentage") == 0 ||
                   std::strcmp(type, "currency") == 0) {
            cell_.type = OdsType::None;
            // The value must parse to its last character. Otherwise the cell stays None and falls
            // back, in finish_cell, to its displayed paragraph text as a string.
            if (value != nullptr) {
                double x = 0;
                auto [end, ec] = std::from_chars(value, value + std::strlen(value), x);
                if (ec == std::errc() && *end == '\0') {
                    cell_.type = OdsType::Float;
                    cell_.number = x;
                }
            }
            // A truth value kept from another format is written as the
            // formula TRUE() or FALSE() with a number result.
            if (cell_.type == OdsType::Float && formula != nullptr) {
                const bool is_true = is_formula(formula, "TRUE()");
                if (is_true || is_formula(formula, "FALSE()")) {
                    cell_.type = OdsType::Boolean;
                    cell_.boolean = is_true;
                }
            }
        } else if (std::strcmp(type, "date") == 0) {
            set_attribute_text(date_value, OdsType::Date);
        } else if (std::strcmp(type, "time") == 0) {
            set_attribute_text(time_value, OdsType::Time);
        } else if (std::strcmp(type, "boolean") == 0) {
            cell_.type = OdsType::Boolean;
            // Any boolean-value other than exactly "true", or none at all, is false.
            cell_.boolean = boolean_value != nullptr && std::strcmp(boolean_value, "true") == 0;
        } else {
            // Every other value type, string included, is stored as text. A string-value attribute
            // replaces the paragraph text, which is then skipped.
            cell_.type = OdsType::String;
            if (string_value != nullptr) {
                have_string_value_ = true;
                text_.assign(string_value);
            }
        }
    }

    // "of:=TRUE()" and the like: the formula after its namespace prefix.
    static bool is_formula(const char* formula, std::string_view body) {
        // For "of:=TRUE()" the part after the first '=' is "TRUE()", which matches; a formula with
        // no '=' never matches.
        std::string_view f(formula);
        const std::size_t eq = f.find('=');
        return eq != std::string_view::npos && f.substr(eq + 1) == body;
    }

    // Date and time cells keep their attribute value as text. Without that attribute the cell
    // becomes None, and it may still end up as a string from its paragraphs.
    void set_attribute_text(const char* value, OdsType type) {
        if (value == nullptr) {
            cell_.type = OdsType::None;
            return;
        }
        cell_.type = type;
        have_string_value_ = true;
        text_.assign(value);
    }

    void cell_content_start(std::string_view name, const char** attributes) {
        if (name == "table-cell" || name == "covered-table-cell") {
            ++cell_depth_;
            return;
        }
        if (name == "annotation") {
            ++annotation_;
            return;
        }
        // Content under an annotation, or in a cell whose text came from an attribute, adds
        // nothing.
        if (annotation_ > 0 || have_string_value_)
            return;
        if (name == "p" || name == "h") {
            // Paragraphs after the first are joined by a newline, so two p elements holding a and
            // b give "a\nb".
            if (paragraphs_++ > 0)
                text_ += '\n';
            ++paragraph_;
        } else if (paragraph_ > 0) {
            if (name == "s") {
                std::uint64_t n = repeat_of(xml_attribute(attributes, "c"));
                // Spaces are cut to the room left under kMaxCellText. With 10 characters of room
                // left, c="25" adds 10 spaces; once the cap is reached it adds none.
                if (text_.size() + n > kMaxCellText)
                    n = text_.size() < kMaxCellText ? kMaxCellText - text_.size() : 0;
                text_.append(n, ' ');
            } else if (name == "tab") {
                text_ += '\t';
            } else if (name == "line-break") {
                text_ += '\n';
            }
        }
    }

    // The column cursor advances by the repeat even for an empty cell, so blank cells keep later
    // cells in place without being stored. An empty cell repeated 4 times at column 2 moves the
    // next cell to column 6.
    void finish_cell() {
        in_cell_ = false;
        std::uint64_t col = col_;
        col_ += cell_.repeat;
        if (cell_.type == OdsType::None) {
            if (text_.empty())
                return;
            cell_.type = OdsType::String;
        }
        if (cell_.type == OdsType::Error) {
            // CellError::Value stays the stored error unless parse_error_literal sets another one
            // from the cell's text.
            CellError error = CellError::Value;
            parse_error_literal(text_, error);
            cell_.error = error;
        }
        cell_.col = col;
        // The text goes into the row buffer once, however many columns and rows the cell is
        // repeated over.
        cell_.offset = row_text_.size();
        cell_.length = text_.size();
        row_text_.append(text_);
        pending_.push_back(cell_);
    }

    // row_ advances by the repeat before anything is checked, so empty or rejected rows still take
    // up their place.
    void finish_row() {
        std::uint64_t first = row_;
        row_ += row_repeat_;
        if (pending_.empty())
            return;
        std::uint64_t per_row = 0;
        for (const PendingCell& p : pending_)
            per_row += p.repeat;
        // Each factor is checked against kMaxStoredCells on its own before their product is
        // formed; then the sheet's total with this row's copies is checked.
        if (per_row > kMaxStoredCells || row_repeat_ > kMaxStoredCells ||
            range_.cell_count() + per_row * row_repeat_ > kMaxStoredCells) {
            failure = too_large_error("more than " + std::to_string(kMaxStoredCells) +
                                      " cells hold values")
                          .text;
            return;
        }
        // Repeats copy texts: their total is capped like the cells.
        std::uint64_t row_text = 0;
        // Repeated text counts once per copy: a 5-character text repeated over 3 columns, in a row
        // repeated twice, counts 30.
        for (const PendingCell& p : pending_)
            row_text += p.length * p.repeat;
        // Comparing against the room left, rather than adding to text_stored_, keeps the sum from
        // overflowing.
        if (row_text * row_repeat_ > kMaxSheetText - text_stored_) {
            failure = too_large_error("its cells hold more than " +
                                      std::to_string(kMaxSheetText >> 20) + " MiB of text")
                          .text;
            return;
        }
        text_stored_ += row_text * row_repeat_;
        for (std::uint64_t r = first; r < first + row_repeat_; ++r) {
            for (const PendingCell& p : pending_) {
                // The row and the column end are both checked against kMaxRow, which lets emit
                // narrow them to 32 bits without loss.
                if (r > kMaxRow || p.col + p.repeat > kMaxRow) {
                    failure = too_large_error("it is larger than a sheet can be").text;
                    return;
                }
                for (std::uint64_t c = p.col; c < p.col + p.repeat; ++c) {
                    emit(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), p);
                }
            }
        }
    }

    // Dates and times go in as ISO text with their own cell kinds. None cells never reach this
    // point, because finish_cell does not store them.
    void emit(std::uint32_t row, std::uint32_t col, const PendingCell& p) {
        std::string_view text = std::string_view(row_text_).substr(p.offset, p.length);
        switch (p.type) {
            case OdsType::Float:
                range_.add_number(row, col, p.number);
                break;
            case OdsType::Date:
                range_.add_text(row, col, text, CellKind::DateTimeIso);
                break;
            case OdsType::Time:
                range_.add_text(row, col, text, CellKind::DurationIso);
                break;
            case OdsType::Boolean:
                range_.add_boolean(row, col, p.boolean);
                break;
            case OdsType::String:
                range_.add_text(row, col, text);
                break;
            case OdsType::Error:
                range_.add_error(row, col, p.error);
                break;
            case OdsType::None:
                break;
        }
    }

    SheetRange& range_;
    std::string_view wanted_;
    std::vector<std::string>& names_;
    bool found_ = false;
    int depth_ = 0;
    bool active_ = false;
    // Next sheet row, 0-based. Every table-row of the active table advances it, repeats included.
    std::uint64_t row_ = 0;
    std::uint64_t row_repeat_ = 1;
    // Text copied out so far for this sheet, checked against kMaxSheetText.
    std::uint64_t text_stored_ = 0;
    std::uint64_t col_ = 0;
    bool in_cell_ = false;
    // Counts open cell elements, nested ones included. paragraph_ counts open paragraphs whose
    // text is taken, and paragraphs_ counts how many began in this cell.
    int cell_depth_ = 0;
    int paragraph_ = 0;
    int paragraphs_ = 0;
    int annotation_ = 0;
    // Set when an attribute gave the cell's text, so that its paragraphs are ignored.
    bool have_string_value_ = false;
    PendingCell cell_{};
    std::string text_;
    std::string row_text_;
    std::vector<PendingCell> pending_;
};

// content.xml holds every sheet: it is inflated once when the workbook
// opens and scanned once per sheet read, up to the end of that sheet. The
// sheet names come from that scan, or from a scan of their own when asked
// for first.
class OdsWorkbook : public Workbook {
  public:
    explicit OdsWorkbook(ZipArchive zip) : zip_(std::move(zip)) {}

    // Only two things are checked here: that content.xml is present, and that a root element name
    // appears early in it. The full parse waits for the first scan.
    Status load() {
        if (!zip_.has("content.xml"))
            return make_error("it holds no OpenDocument content part");
        auto data = zip_.read_buffer("content.xml");
        if (!data.ok())
            return data.take_error();
        content_ = std::move(*data);
        // The root element, without scanning the rest.
        std::string_view head(content_.data(), std::min<std::size_t>(content_.size(), 4096));
        std::size_t root = head.find("document-content");
        if (root == std::string_view::npos ||
            head.substr(0, root).find("<") == std::string_view::npos)
            return make_error("content.xml is not an OpenDocument document");
        return Status();
    }

    // A list made complete by an earlier scan is reused. Otherwise one names-only scan runs, and
    // since names_complete_ is set before it, a failed scan is not tried again.
    const std::vector<std::string>& sheet_names() const override {
        if (!names_complete_) {
            names_complete_ = true;
            TableNamesHandler handler;
            if (fresh_content() &&
                parse_xml_in_place(content_.data(), content_.size(), handler).ok())
                names_ = std::move(handler.names);
        }
        return names_;
    }

    Result<SheetRange> read_sheet(std::string_view name) override {
        if (!fresh_content())
            return make_error("content.xml cannot be read again");
        SheetRange range;
        // names_ is refilled by this scan as tables go by.
        names_.clear();
        TableCellsHandler handler(range, name, names_);
        Status ok = parse_xml_in_place(content_.data(), content_.size(), handler);
        // When the handler marked done, the scan ended at the wanted table, so later names were
        // never seen and the list counts as incomplete. A failed scan also leaves it incomplete.
        names_complete_ = ok.ok() && !handler.done;
        if (!ok.ok()) {
            // Size-cap failures pass through as they are; any other parse failure is reported as a
            // damaged workbook naming content.xml.
            if (is_too_large_error(ok.error()))
                return ok.take_error();
            return make_error(std::string(kWorkbookDamaged) + " (content.xml: " + ok.error() + ")");
        }
        if (!handler.found())
            return make_error("no such sheet");
        return range;
    }

  private:
    // content.xml as inflated, for a scan: the scanner cuts up what it
    // reads, so every scan after the first inflates it afresh.
    bool fresh_content() const {
        // The buffer from load serves the first scan. If inflating again fails, the caller gets
        // false and content_ is left as it was.
        if (!content_used_) {
            content_used_ = true;
            return true;
        }
        auto data = zip_.read_buffer("content.xml");
        if (!data.ok())
            return false;
        content_ = std::move(*data);
        return true;
    }

    ZipArchive zip_;
    // Mutable so that sheet_names, a const method, can re-inflate the content and scan it again.
    mutable ZipBuffer content_;
    mutable bool content_used_ = false;
    mutable std::vector<std::string> names_;
    mutable bool names_complete_ = false;
};

}  // namespace

// Hands the path to open_zip_workbook, with OdsWorkbook as the workbook type to build.
Result<std::unique_ptr<Workbook>> open_ods(const std::string& path) {
    return open_zip_workbook<OdsWorkbook>(path);
}

}  // namespace tallyfin
