// Handles the shell gives the page for objects it keeps on the page's behalf
// (images, menus, tray icons, pending updates). A handle names one object of
// one kind until it is closed; a closed or unknown handle, or one of another
// kind, is refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "report/result.hpp"
#include "shell/platform/desktop.hpp"

namespace tallyfin::shell {

// The pixels of every image kept for the page (images behind handles, and
// the icons of menus and tray icons) are bounded in all: room is taken
// before an image is decoded or kept, and given back when the image goes.
// Any thread.
class ImageBudget : public std::enable_shared_from_this<ImageBudget> {
  public:
    static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

    explicit ImageBudget(std::size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

    // Takes room for `bytes` of pixels; false, taking nothing, when they do
    // not fit in what is left.
    bool take(std::size_t bytes);
    void give_back(std::size_t bytes) { used_.fetch_sub(bytes); }

    // Keeps `image` when its pixels fit; the refusal says the bound.
    Result<std::shared_ptr<Image>> keep(Image image);
    // Keeps an image for which `taken` bytes were taken already: the room
    // it does not use goes back now, the rest when the image goes.
    Result<std::shared_ptr<Image>> keep_taken(Image image, std::size_t taken);

    std::size_t used() const { return used_.load(); }
    std::size_t max_bytes() const { return max_bytes_; }

  private:
    std::size_t max_bytes_;
    std::atomic<std::size_t> used_{0};
};

// The refusal of an image past the bound of the images kept.
std::string images_full_text(std::size_t max_bytes = ImageBudget::kMaxBytes);

class ResourceTable {
  public:
    using Id = std::uint32_t;

    // Keeps `object` under a new handle; handles are never reused.
    template <class T>
    Id add(std::shared_ptr<T> object, std::string kind) {
        const Id id = next_++;
        entries_.emplace(id, Entry{std::move(kind), std::move(object)});
        return id;
    }

    // The object behind the handle when it is open and of this kind.
    template <class T>
    std::shared_ptr<T> get(Id id, std::string_view kind) const {
        const auto it = entries_.find(id);
        if (it == entries_.end() || it->second.kind != kind)
            return nullptr;
        return std::static_pointer_cast<T>(it->second.object);
    }

    // The kind of an open handle, or empty.
    std::string_view kind_of(Id id) const {
        const auto it = entries_.find(id);
        return it == entries_.end() ? std::string_view() : std::string_view(it->second.kind);
    }

    // Drops the object; false when the handle was not open.
    bool close(Id id) { return entries_.erase(id) > 0; }

    // How many handles are open.
    std::size_t size() const { return entries_.size(); }

    // The bound on the pixels of every image kept for the page.
    const std::shared_ptr<ImageBudget>& images() const { return images_; }

  private:
    struct Entry {
        std::string kind;
        std::shared_ptr<void> object;
    };
    std::map<Id, Entry> entries_;
    Id next_ = 1;
    std::shared_ptr<ImageBudget> images_ = std::make_shared<ImageBudget>();
};

}  // namespace tallyfin::shell
