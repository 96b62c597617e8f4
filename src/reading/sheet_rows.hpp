// A workbook sheet loaded as rows of text cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reading/large_allocator.hpp"

namespace tallyfin {

// The sheet's used rectangle, top row first; every row is as wide as the
// rectangle (`width()`) and position 0 is the rectangle's first column. An
// empty sheet gives no rows.
//
// Empty cells cost nothing: each row stores its cells only up to its last
// non-empty one, and `cell` answers the empty text past that, so a sheet with
// one stray value a million rows down stays small. Texts live in the rows'
// own blocks, or in an owner the rows keep alive (a workbook's shared
// strings), so cells that name one shared text share one copy.
class SheetRows {
  public:
    SheetRows() = default;
    // Rows given cell by cell (tests and small tables); the width is that of
    // the longest row.
    SheetRows(std::initializer_list<std::initializer_list<std::string_view>> rows);
    static SheetRows from(const std::vector<std::vector<std::string>>& rows);

    SheetRows(SheetRows&&) noexcept = default;
    SheetRows& operator=(SheetRows&&) noexcept = default;
    SheetRows(const SheetRows&) = delete;
    SheetRows& operator=(const SheetRows&) = delete;

    // Rows in the rectangle.
    std::size_t size() const { return row_ends_.size(); }
    bool empty() const { return row_ends_.empty(); }
    // Columns in the rectangle.
    std::size_t width() const { return width_; }
    // The stored cells of row `r`: its cells up to its last non-empty one,
    // so possibly fewer than `width()`.
    std::span<const std::string_view> row(std::size_t r) const {
        const std::uint32_t begin = r == 0 ? 0 : row_ends_[r - 1];
        return {cells_.data() + begin, row_ends_[r] - begin};
    }
    // The text at row `r`, column `c`: the empty text past what the row stores.
    std::string_view cell(std::size_t r, std::size_t c) const {
        const auto stored = row(r);
        return c < stored.size() ? stored[c] : std::string_view();
    }
    // Bytes of text held for the cells (shared texts counted once per owner).
    std::size_t text_bytes() const { return text_bytes_; }
    std::size_t stored_cells() const { return cells_.size(); }

    // Building, top row first. `add_cell` copies the text; `add_shared_cell`
    // keeps a view into text that an owner given to `keep_alive` holds.
    // Trailing empty cells of a row are dropped when the row ends.
    void set_width(std::size_t width) { width_ = width; }
    void reserve_rows(std::size_t rows) { row_ends_.reserve(rows); }
    void reserve_cells(std::size_t cells) { cells_.reserve(cells); }
    void add_cell(std::string_view text);
    void add_shared_cell(std::string_view text) { cells_.push_back(text); }
    void add_empty_cells(std::size_t count) { cells_.resize(cells_.size() + count); }
    void end_row();
    // `count` rows with no stored cell.
    void add_empty_rows(std::size_t count);
    // `bytes`: the owner's text, counted into text_bytes().
    void keep_alive(std::shared_ptr<const void> owner, std::size_t bytes = 0) {
        owners_.push_back(std::move(owner));
        text_bytes_ += bytes;
    }

    // Equal when both have the same number of rows and the same width and
    // every cell of the rectangle has the same text.
    friend bool operator==(const SheetRows& a, const SheetRows& b);

  private:
    std::string_view store(std::string_view text);

    // A block of copied texts; blocks never move, so views into them stay
    // valid.
    class Block {
      public:
        explicit Block(std::size_t size)
            : data_(LargeAllocator<char>().allocate(size)), size_(size) {}
        Block(Block&& other) noexcept : data_(other.data_), size_(other.size_) {
            other.data_ = nullptr;
        }
        Block& operator=(Block&&) = delete;
        ~Block() {
            if (data_ != nullptr)
                LargeAllocator<char>().deallocate(data_, size_);
        }
        char* data() const { return data_; }

      private:
        char* data_;
        std::size_t size_;
    };

    // Sheets run to millions of cells: the arrays and blocks are large
    // allocations (huge pages, so first touching them faults rarely).
    LargeVector<std::string_view> cells_;
    LargeVector<std::uint32_t> row_ends_;
    std::size_t width_ = 0;
    std::size_t text_bytes_ = 0;
    std::vector<Block> blocks_;
    std::size_t block_used_ = 0;
    std::size_t block_size_ = 0;
    std::vector<std::shared_ptr<const void>> owners_;
};

// For test failure messages.
void PrintTo(const SheetRows& rows, std::ostream* os);

}  // namespace tallyfin
