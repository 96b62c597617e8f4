// Handles the shell gives the page for objects it keeps on the page's behalf
// (images, menus, tray icons, pending updates). A handle names one object of
// one kind until it is closed; a closed or unknown handle, or one of another
// kind, is refused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tallyfin::shell {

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

  private:
    struct Entry {
        std::string kind;
        std::shared_ptr<void> object;
    };
    std::map<Id, Entry> entries_;
    Id next_ = 1;
};

}  // namespace tallyfin::shell
