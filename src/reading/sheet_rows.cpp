/*
 * Builds SheetRows. Copied cell texts are bump-allocated into blocks that never move, and cells
 * are views into them. row_ends_ holds each row's end offset into cells_. end_row trims trailing
 * empty cells, so rows are stored ragged and cell() pads them with the empty text.
 */
#include "reading/sheet_rows.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace tallyfin {

namespace {
// Blocks double from the first size to the last, so a small sheet takes
// little and a large one few blocks.
constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kLastBlockBytes = std::size_t{64} << 20;
}  // namespace

SheetRows::SheetRows(std::initializer_list<std::initializer_list<std::string_view>> rows) {
    for (const auto& row : rows) {
        // Width follows the longest row as given, counting trailing empty cells that end_row then
        // drops.
        width_ = std::max(width_, row.size());
        for (std::string_view text : row)
            add_cell(text);
        end_row();
    }
}

SheetRows SheetRows::from(const std::vector<std::vector<std::string>>& rows) {
    SheetRows out;
    for (const auto& row : rows) {
        out.width_ = std::max(out.width_, row.size());
        for (const std::string& text : row)
            out.add_cell(text);
        out.end_row();
    }
    return out;
}

std::string_view SheetRows::store(std::string_view text) {
    // The first text finds block_size_ 0 and gets a 64 KiB block. Later blocks take 128 KiB, 256
    // KiB and so on up to 64 MiB. Space left in the previous block is abandoned.
    if (text.size() > block_size_ - block_used_) {
        // A text longer than the next block gets a block of its own.
        const std::size_t next =
            block_size_ == 0 ? kFirstBlockBytes : std::min(block_size_ * 2, kLastBlockBytes);
        const std::size_t size = std::max(next, text.size());
        blocks_.emplace_back(size);
        block_size_ = size;
        block_used_ = 0;
    }
    char* at = blocks_.back().data() + block_used_;
    std::memcpy(at, text.data(), text.size());
    block_used_ += text.size();
    text_bytes_ += text.size();
    return {at, text.size()};
}

void SheetRows::add_cell(std::string_view text) {
    // Empty texts become a default view and take no block space.
    cells_.push_back(text.empty() ? std::string_view() : store(text));
}

void SheetRows::end_row() {
    const std::uint32_t begin = row_ends_.empty() ? 0 : row_ends_.back();
    std::size_t end = cells_.size();
    // Trailing empties are trimmed whichever way they were added, including add_shared_cell or
    // add_empty_cells, so a row of only empty cells stores nothing.
    while (end > begin && cells_[end - 1].empty())
        --end;
    cells_.resize(end);
    row_ends_.push_back(static_cast<std::uint32_t>(end));
}

void SheetRows::add_empty_rows(std::size_t count) {
    const std::uint32_t end = static_cast<std::uint32_t>(cells_.size());
    // Each empty row repeats the current end, so row() gives it a zero-length span.
    row_ends_.insert(row_ends_.end(), count, end);
}

bool operator==(const SheetRows& a, const SheetRows& b) {
    if (a.size() != b.size() || a.width() != b.width())
        return false;
    for (std::size_t r = 0; r < a.size(); ++r) {
        const auto x = a.row(r);
        const auto y = b.row(r);
        if (!std::equal(x.begin(), x.end(), y.begin(), y.end()))
            return false;
    }
    return true;
}

void PrintTo(const SheetRows& rows, std::ostream* os) {
    *os << rows.size() << " rows x " << rows.width() << " columns {";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        *os << (r ? ", {" : "{");
        // Prints every column up to width(), padding short rows with "" through cell().
        for (std::size_t c = 0; c < rows.width(); ++c)
            *os << (c ? ", \"" : "\"") << rows.cell(r, c) << '"';
        *os << '}';
    }
    *os << '}';
}

}  // namespace tallyfin
