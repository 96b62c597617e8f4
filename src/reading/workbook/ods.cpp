// OpenDocument spreadsheets (ods): zip + content.xml, with repeated rows and
// columns expanded only where they hold values.
#include <charconv>
#include <cstring>

#include "reading/workbook/backends.hpp"

namespace tallyfin {
namespace {

constexpr std::uint64_t kMaxRow = 0xFFFFFFFEull;
// Spaces written as <text:s text:c="N"/> expand: one cell's text stops at
// kMaxCellText, and the texts a sheet stores (repeats included) at
// kMaxSheetText.
constexpr std::size_t kMaxCellText = 1u << 20;
constexpr std::uint64_t kMaxSheetText = 512ull << 20;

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
    void start(std::string_view name, const char** attributes) override {
        if (name == "document-content")
            seen_root = true;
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
    bool seen_root = false;

  private:
    int depth_ = 0;
};

enum class OdsType { None, Float, Date, Time, Boolean, String, Error };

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

class TableCellsHandler : public XmlHandler {
  public:
    TableCellsHandler(SheetRange& range, std::size_t wanted) : range_(range), wanted_(wanted) {}

    void start(std::string_view name, const char** attributes) override {
        if (name == "table") {
            if (depth_ == 0) {
                active_ = table_index_ == wanted_;
                ++table_index_;
            }
            ++depth_;
            return;
        }
        if (!active_ || depth_ != 1)
            return;
        if (in_cell_) {
            cell_content_start(name, attributes);
            return;
        }
        if (name == "table-row") {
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
            if (depth_ == 0)
                active_ = false;
            return;
        }
        if (!active_ || depth_ != 1)
            return;
        if (in_cell_) {
            if (name == "table-cell" || name == "covered-table-cell") {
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

    void text(std::string_view piece) override {
        if (in_cell_ && paragraph_ > 0 && annotation_ == 0)
            text_.append(piece);
    }

  private:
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
        cell_.repeat = repeat_of(xml_attribute(attributes, "number-columns-repeated"));
        const char* type = nullptr;
        const char* calc_type = nullptr;
        for (const char** a = attributes; *a != nullptr; a += 2) {
            // office:value-type, and the calculator's own calcext:value-type
            // that marks error results; matched by local name and namespace
            // prefix as these files write them.
            std::string_view key(a[0]);
            std::size_t colon = key.rfind(':');
            if (key.substr(colon + 1) != "value-type")
                continue;
            if (key.substr(0, colon) == "calcext")
                calc_type = a[1];
            else
                type = a[1];
        }
        const char* value = xml_attribute(attributes, "value");
        if (type == nullptr) {
            cell_.type = OdsType::None;
        } else if (calc_type != nullptr && std::strcmp(calc_type, "error") == 0) {
            cell_.type = OdsType::Error;
        } else if (std::strcmp(type, "float") == 0 || std::strcmp(type, "percentage") == 0 ||
                   std::strcmp(type, "currency") == 0) {
            cell_.type = OdsType::None;
            if (value != nullptr) {
                double x = 0;
                auto [end, ec] = std::from_chars(value, value + std::strlen(value), x);
                if (ec == std::errc() && *end == '\0') {
                    cell_.type = OdsType::Float;
                    cell_.number = x;
                }
            }
        } else if (std::strcmp(type, "date") == 0) {
            set_attribute_text(xml_attribute(attributes, "date-value"), OdsType::Date);
        } else if (std::strcmp(type, "time") == 0) {
            set_attribute_text(xml_attribute(attributes, "time-value"), OdsType::Time);
        } else if (std::strcmp(type, "boolean") == 0) {
            const char* b = xml_attribute(attributes, "boolean-value");
            cell_.type = OdsType::Boolean;
            cell_.boolean = b != nullptr && std::strcmp(b, "true") == 0;
        } else {
            cell_.type = OdsType::String;
            const char* s = xml_attribute(attributes, "string-value");
            if (s != nullptr) {
                have_string_value_ = true;
                text_.assign(s);
            }
        }
    }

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
        if (annotation_ > 0 || have_string_value_)
            return;
        if (name == "p" || name == "h") {
            if (paragraphs_++ > 0)
                text_ += '\n';
            ++paragraph_;
        } else if (paragraph_ > 0) {
            if (name == "s") {
                std::uint64_t n = repeat_of(xml_attribute(attributes, "c"));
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
            CellError error = CellError::Value;
            parse_error_literal(text_, error);
            cell_.error = error;
        }
        cell_.col = col;
        cell_.offset = row_text_.size();
        cell_.length = text_.size();
        row_text_.append(text_);
        pending_.push_back(cell_);
    }

    void finish_row() {
        std::uint64_t first = row_;
        row_ += row_repeat_;
        if (pending_.empty())
            return;
        std::uint64_t per_row = 0;
        for (const PendingCell& p : pending_)
            per_row += p.repeat;
        if (per_row > kMaxStoredCells || row_repeat_ > kMaxStoredCells ||
            range_.cell_count() + per_row * row_repeat_ > kMaxStoredCells) {
            failure = "the sheet holds too many cells";
            return;
        }
        // Repeats copy texts: their total is capped like the cells.
        std::uint64_t row_text = 0;
        for (const PendingCell& p : pending_)
            row_text += p.length * p.repeat;
        if (row_text * row_repeat_ > kMaxSheetText - text_stored_) {
            failure = "the sheet holds too much text";
            return;
        }
        text_stored_ += row_text * row_repeat_;
        for (std::uint64_t r = first; r < first + row_repeat_; ++r) {
            for (const PendingCell& p : pending_) {
                if (r > kMaxRow || p.col + p.repeat > kMaxRow) {
                    failure = "the sheet is larger than a sheet can be";
                    return;
                }
                for (std::uint64_t c = p.col; c < p.col + p.repeat; ++c) {
                    emit(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), p);
                }
            }
        }
    }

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
    std::size_t wanted_;
    std::size_t table_index_ = 0;
    int depth_ = 0;
    bool active_ = false;
    std::uint64_t row_ = 0;
    std::uint64_t row_repeat_ = 1;
    std::uint64_t text_stored_ = 0;
    std::uint64_t col_ = 0;
    bool in_cell_ = false;
    int cell_depth_ = 0;
    int paragraph_ = 0;
    int paragraphs_ = 0;
    int annotation_ = 0;
    bool have_string_value_ = false;
    PendingCell cell_{};
    std::string text_;
    std::string row_text_;
    std::vector<PendingCell> pending_;
};

class OdsWorkbook : public Workbook {
  public:
    explicit OdsWorkbook(ZipArchive zip) : zip_(std::move(zip)) {}

    Status load() {
        if (!zip_.has("content.xml"))
            return make_error("it holds no OpenDocument content part");
        // content.xml is scanned in place (cut up as it is read), so each
        // pass inflates it afresh: inflating costs less than parsing.
        auto data = zip_.read_buffer("content.xml");
        if (!data.ok())
            return data.take_error();
        TableNamesHandler handler;
        Status ok = parse_xml_in_place(data->data(), data->size(), handler);
        if (!ok.ok())
            return make_error("content.xml: " + ok.error());
        if (!handler.seen_root)
            return make_error("content.xml is not an OpenDocument document");
        names_ = std::move(handler.names);
        return Status();
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    Result<SheetRange> read_sheet(std::string_view name) override {
        std::size_t i = sheet_index(names_, name);
        if (i == names_.size())
            return make_error("no such sheet");
        auto data = zip_.read_buffer("content.xml");
        if (!data.ok())
            return data.take_error();
        SheetRange range;
        TableCellsHandler handler(range, i);
        Status ok = parse_xml_in_place(data->data(), data->size(), handler);
        if (!ok.ok())
            return make_error("content.xml: " + ok.error());
        return range;
    }

  private:
    ZipArchive zip_;
    std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(const std::string& path) {
    return open_zip_workbook<OdsWorkbook>(path);
}

}  // namespace tallyfin
