/*
 * Gives fixed answers for the text, date, header-index and delimited-reading helpers: text comes
 * back as given or copied byte for byte, searches and parses find nothing, dates carry constant
 * parts, and reads of files fail with an error.
 */
#include "reading/delimited_reader.hpp"
#include "reading/fields.hpp"
#include "reading/header_index.hpp"
#include "reading/text.hpp"

namespace tallyfin {

// Space plus the ASCII controls 9 to 13 (tab, line feed, vertical tab, form feed, carriage
// return); every other code point, ASCII or not, gives false.
bool is_white_space(char32_t c) {
    return c == ' ' || (c >= 9 && c <= 13);
}
// Returns the view as given, so white space at either end stays.
std::string_view trim_white_space(std::string_view text) {
    return text;
}
std::string_view strip_surrounding_quotes(std::string_view text) {
    return text;
}
// A byte-for-byte copy: no letter changes case, here or in to_upper below.
std::string to_lower(std::string_view text) {
    return std::string(text);
}
std::string to_upper(std::string_view text) {
    return std::string(text);
}
// No words for any input, so a loop over the result does nothing.
std::vector<std::string_view> whitespace_words(std::string_view) {
    return {};
}
bool is_valid_utf8(std::string_view) {
    return true;
}
// The offset is always the size, which agrees with is_valid_utf8 answering true for every text.
std::size_t utf8_error_offset(std::string_view text) {
    return text.size();
}
// Exact byte comparison, so "Transfer" and "transfer" differ here.
bool equals_ascii_ignore_case(std::string_view text, std::string_view word) {
    return text == word;
}
// A plain byte search: `text` is not lowered first, so "ABC" does not contain "abc".
bool lower_contains(std::string_view text, std::string_view w) {
    return contains(text, w);
}

// Every amount parses to zero.
double parse_amount(std::string_view) {
    return 0;
}
// No combination of parts makes a date; the accessors below give year 1970, month 1, day 1 and
// empty text whatever `days` holds.
std::optional<DateTime> DateTime::from_parts(std::int64_t, unsigned, unsigned, unsigned, unsigned,
                                             unsigned, std::uint32_t) {
    return std::nullopt;
}
int DateTime::year() const {
    return 1970;
}
unsigned DateTime::month() const {
    return 1;
}
unsigned DateTime::day() const {
    return 1;
}
std::string DateTime::format_date() const {
    return {};
}
std::string DateTime::format_month() const {
    return {};
}
std::string DateTime::format_date_time() const {
    return {};
}
// Returns the same date: no days are added, whatever the count.
DateTime DateTime::plus_days(std::int64_t) const {
    return *this;
}
// Difference of the `days` fields, b minus a: a.days 10 and b.days 13 give 3, and swapping them
// gives -3.
std::int64_t days_between(const DateTime& a, const DateTime& b) {
    return b.days - a.days;
}
std::optional<DateTime> parse_date(std::string_view) {
    return std::nullopt;
}
std::vector<std::string> upper_case_words(std::string_view) {
    return {};
}
std::string alnum_upper_key(std::string_view) {
    return {};
}
// Every state name maps to the same fixed result.
std::string normalize_state(std::string_view) {
    return "Unknown";
}
OrderStatusClass classify_status(std::string_view, bool) {
    return OrderStatusClass::Other;
}
Coverage compute_coverage(const std::optional<DateTime>&, const std::optional<DateTime>&) {
    return {};
}
std::optional<std::string> dominant_value(const CountTable&) {
    return std::nullopt;
}

// Each index built here is a default HeaderIndex; find_column and get_field below never find a
// column in any index.
HeaderIndex build_header_index(std::span<const std::string_view>) {
    return {};
}
HeaderIndex build_header_index(std::span<const std::string>) {
    return {};
}
std::string_view get_field(std::span<const std::string_view>, const HeaderIndex&,
                           std::string_view) {
    return {};
}
std::string_view get_field(std::span<const std::string>, const HeaderIndex&, std::string_view) {
    return {};
}
std::vector<std::string> missing_column_names(const HeaderIndex&,
                                              std::span<const std::string_view>) {
    return {};
}
std::optional<std::string> missing_columns_message(const HeaderIndex&,
                                                   std::span<const std::string_view>,
                                                   std::string_view, std::string_view) {
    return std::nullopt;
}
std::string normalize_header_text(std::string_view t) {
    return std::string(t);
}
HeaderIndex normalized_header_index(std::span<const std::string>) {
    return {};
}
HeaderIndex normalized_header_index(std::span<const std::string_view>) {
    return {};
}
std::optional<std::size_t> find_column(const HeaderIndex&, std::string_view) {
    return std::nullopt;
}
// Fails for every input, so a caller looking for the header row gets an error.
Result<std::size_t> find_header_row(const SheetRows&, std::span<const std::string_view>,
                                    std::string_view) {
    return make_error("not implemented");
}

// Holds only the header record, which from_text leaves default-constructed.
struct DelimitedReader::State {
    DelimitedRecord header;
};
// The reader owns its State through a unique_ptr; the defaulted move and destructor sit here
// because State is a complete type only in this file.
DelimitedReader::DelimitedReader(std::unique_ptr<State> s) : state_(std::move(s)) {}
DelimitedReader::DelimitedReader(DelimitedReader&&) noexcept = default;
DelimitedReader& DelimitedReader::operator=(DelimitedReader&&) noexcept = default;
DelimitedReader::~DelimitedReader() = default;
DelimitedReader DelimitedReader::from_text(std::string_view, char) {
    return DelimitedReader(std::make_unique<State>());
}
// Fails with an error without opening the file; read_file below does the same.
Result<DelimitedReader> DelimitedReader::from_file(const std::string&, char, std::size_t) {
    return make_error("not implemented");
}
const DelimitedRecord& DelimitedReader::header() const {
    return state_->header;
}
// Yields no record, so a read loop ends before its first row.
bool DelimitedReader::next(DelimitedRecord&) {
    return false;
}
Result<std::string> read_file(const std::string&) {
    return make_error("not implemented");
}

}  // namespace tallyfin
