/*
 * Builds title-to-position maps from report headers and workbook rows, and answers column lookups
 * and refusals from them. Delimited headers are trimmed, unquoted and lower-cased. Workbook titles
 * have their white-space words joined by one space, are lower-cased, and empty ones are dropped.
 * Both builders keep the first position seen for a title. find_header_row builds a normalized
 * index for each sheet row until one holds every required title, and get_field reads a record
 * through an index built from the same report's header.
 */
#include "reading/header_index.hpp"

#include "reading/text.hpp"

namespace tallyfin {

namespace {

// One body serves both overloads: the std::string_view conversion lets a span of strings or of
// views be read the same way.
template <class Field>
HeaderIndex build_delimited_index(std::span<const Field> header) {
    HeaderIndex index;
    index.reserve(header.size());
    for (std::size_t p = 0; p < header.size(); ++p) {
        std::string title =
            to_lower(strip_surrounding_quotes(trim_white_space(std::string_view(header[p]))));
        // try_emplace leaves an existing entry alone, so with the header "Id", "id" the title "id"
        // maps to 0.
        index.try_emplace(std::move(title), p);
    }
    return index;
}

template <class Field>
std::string_view field_of(std::span<const Field> record, const HeaderIndex& index,
                          std::string_view name) {
    const auto it = index.find(name);
    // An absent column and a record too short for it (three fields when the column is at position
    // 5) both give the empty view, so callers cannot tell the two apart.
    if (it == index.end() || it->second >= record.size())
        return {};
    // The view points into the record's own field and is valid only while the record lives.
    return trim_white_space(std::string_view(record[it->second]));
}

template <class Cell>
HeaderIndex build_normalized_index(std::span<const Cell> cells) {
    HeaderIndex index;
    index.reserve(cells.size());
    for (std::size_t p = 0; p < cells.size(); ++p) {
        std::string title = normalize_header_text(std::string_view(cells[p]));
        // A cell that is empty or only white space normalizes to "" and is left out, so blank
        // cells never claim a title.
        if (!title.empty())
            index.try_emplace(std::move(title), p);
    }
    return index;
}

// Comma-separated names for the header-row refusal; an empty span gives the empty string.
std::string join(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += names[i];
    }
    return out;
}

}  // namespace

HeaderIndex build_header_index(std::span<const std::string_view> header) {
    return build_delimited_index(header);
}
HeaderIndex build_header_index(std::span<const std::string> header) {
    return build_delimited_index(header);
}

std::string_view get_field(std::span<const std::string_view> record, const HeaderIndex& index,
                           std::string_view name) {
    return field_of(record, index, name);
}
std::string_view get_field(std::span<const std::string> record, const HeaderIndex& index,
                           std::string_view name) {
    return field_of(record, index, name);
}

std::vector<std::string> missing_column_names(const HeaderIndex& index,
                                              std::span<const std::string_view> required) {
    std::vector<std::string> missing;
    // Each name is probed as a string_view through the transparent hash, so no std::string is
    // built. A name listed twice and absent is reported twice.
    for (std::string_view name : required) {
        if (!index.contains(name))
            missing.emplace_back(name);
    }
    return missing;
}

std::optional<std::string> missing_columns_message(const HeaderIndex& index,
                                                   std::span<const std::string_view> required,
                                                   std::string_view article,
                                                   std::string_view report) {
    const std::vector<std::string> missing = missing_column_names(index, required);
    if (missing.empty())
        return std::nullopt;
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0)
            names += ", ";
        names += missing[i];
    }
    std::string text = "This does not look like ";
    text += article;
    text += ' ';
    text += report;
    text += " \u2014 it is missing the ";
    text += names;
    // One missing column gives "... the date column.", two give "... the date, amount columns.".
    text += missing.size() == 1 ? " column" : " columns";
    text += ". Check you picked the right file.";
    return text;
}

std::string normalize_header_text(std::string_view text) {
    std::string joined;
    // Words are joined before lower-casing, so "  Order   ID " becomes "order id".
    for (std::string_view w : whitespace_words(text)) {
        if (!joined.empty())
            joined.push_back(' ');
        joined += w;
    }
    return to_lower(joined);
}

HeaderIndex normalized_header_index(std::span<const std::string> cells) {
    return build_normalized_index(cells);
}
HeaderIndex normalized_header_index(std::span<const std::string_view> cells) {
    return build_normalized_index(cells);
}

std::optional<std::size_t> find_column(const HeaderIndex& index, std::string_view name) {
    if (index.empty())
        return std::nullopt;
    if (const auto it = index.find(name); it != index.end())
        return it->second;
    // The map has no order, so the prefix fallback scans every title and keeps the smallest
    // position. With "amount paid" at 4 and "amount due" at 2, the name "amount" gives 2. An empty
    // name is a prefix of every title, so it gives the leftmost column unless "" itself is a
    // title.
    std::optional<std::size_t> best;
    for (const auto& [title, position] : index) {
        if (title.starts_with(name) && (!best || position < *best))
            best = position;
    }
    return best;
}

Result<std::size_t> find_header_row(const SheetRows& rows,
                                    std::span<const std::string_view> required,
                                    std::string_view report) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Rows are normalized, so a required name must already be lower-case and single-spaced to
        // match.
        const HeaderIndex index = normalized_header_index(rows.row(r));
        bool all = true;
        for (std::string_view name : required) {
            if (!index.contains(name)) {
                all = false;
                break;
            }
        }
        // The first matching row wins even when later rows also match. An empty required list
        // makes row 0 the header.
        if (all)
            return r;
    }
    // Reached when no row matched, including for an empty sheet. The refusal lists every required
    // title, not only those some row lacked.
    std::string text = "Could not find the header row in the ";
    text += report;
    text += " \u2014 expected a row naming ";
    text += join(required);
    text += ". Check you picked the right file.";
    return make_error(std::move(text));
}

}  // namespace tallyfin
