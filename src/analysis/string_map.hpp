// Open-addressing hash map and set keyed by text views.
//
// The analysis keeps several maps of a few hundred thousand order ids each;
// node-based maps spend most of their time in allocation and cache misses.
// These keep their entries in one array (linear probing, stored hashes, at
// most half full), so a lookup usually touches one cache line. Keys are
// views: the caller keeps the texts alive (in a TextStore). Iteration order
// is not defined, like that of any hash map. Growing moves the entries, so
// references into the map are valid only until the next insertion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "reading/large_allocator.hpp"

namespace tallyfin {

template <class V>
class StringMap {
  public:
    using value_type = std::pair<std::string_view, V>;

  private:
    struct Slot {
        std::size_t hash = 0;  // 0: empty
        value_type entry;
    };

  public:
    template <bool Const>
    class Iter {
      public:
        using SlotPtr = std::conditional_t<Const, const Slot*, Slot*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        Iter(SlotPtr at, SlotPtr end) : at_(at), end_(end) { skip(); }
        reference operator*() const { return at_->entry; }
        auto* operator->() const { return &at_->entry; }
        Iter& operator++() {
            ++at_;
            skip();
            return *this;
        }
        bool operator==(const Iter& other) const { return at_ == other.at_; }

      private:
        void skip() {
            while (at_ != end_ && at_->hash == 0) {
                ++at_;
            }
        }
        SlotPtr at_;
        SlotPtr end_;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    StringMap() = default;
    StringMap(std::initializer_list<value_type> entries) {
        for (const value_type& entry : entries) {
            try_emplace(entry.first, entry.second);
        }
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    iterator begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
    iterator end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
    const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    const_iterator end() const {
        return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
    }

    void reserve(std::size_t count) {
        std::size_t wanted = 16;
        while (wanted < count * 2) {
            wanted *= 2;
        }
        if (wanted > slots_.size()) {
            rehash(wanted);
        }
    }

    iterator find(std::string_view key) {
        Slot* slot = locate(key, hash_of(key));
        return slot && slot->hash != 0 ? at(slot) : end();
    }
    const_iterator find(std::string_view key) const {
        const Slot* slot = const_cast<StringMap*>(this)->locate(key, hash_of(key));
        return slot && slot->hash != 0 ? const_iterator(slot, slots_.data() + slots_.size())
                                       : end();
    }
    bool contains(std::string_view key) const { return find(key) != end(); }

    const V& at(std::string_view key) const {
        auto found = find(key);
        if (found == end()) {
            throw std::out_of_range("StringMap::at");
        }
        return found->second;
    }

    // Inserts key -> V(args...) when the key is absent. The key view is
    // stored as given.
    // Same keys with equal values, whatever the layout.
    friend bool operator==(const StringMap& a, const StringMap& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (const value_type& entry : a) {
            auto found = b.find(entry.first);
            if (found == b.end() || !(found->second == entry.second)) {
                return false;
            }
        }
        return true;
    }

    template <class... Args>
    std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
        auto [slot, fresh] = claim(key);
        if (fresh) {
            slot->entry.first = key;
            slot->entry.second = V(std::forward<Args>(args)...);
        }
        return {at(slot), fresh};
    }
    // The entry of the key; when the key is absent, inserts it with a
    // default value under the view that make_key(key) gives (a stored copy of
    // the same text), so that a transient key is copied only when new.
    template <class MakeKey>
    std::pair<iterator, bool> find_or_insert(std::string_view key, MakeKey&& make_key) {
        auto [slot, fresh] = claim(key);
        if (fresh) {
            slot->entry.first = make_key(key);
            slot->entry.second = V();
        }
        return {at(slot), fresh};
    }
    std::pair<iterator, bool> emplace(std::string_view key, V value) {
        return try_emplace(key, std::move(value));
    }
    V& operator[](std::string_view key) { return try_emplace(key).first->second; }

  private:
    // The key's slot, and whether the key was absent: then the slot is taken
    // for it (the table grows first when it would pass half full) and the
    // caller fills in the entry.
    std::pair<Slot*, bool> claim(std::string_view key) {
        const std::size_t hash = hash_of(key);
        Slot* slot = locate(key, hash);
        if (slot && slot->hash != 0) {
            return {slot, false};
        }
        if ((size_ + 1) * 2 > slots_.size()) {
            rehash(slots_.empty() ? 16 : slots_.size() * 2);
            slot = locate(key, hash);
        }
        slot->hash = hash;
        ++size_;
        return {slot, true};
    }

    static std::size_t hash_of(std::string_view key) {
        const std::size_t h = std::hash<std::string_view>{}(key);
        return h == 0 ? 1 : h;
    }

    iterator at(Slot* slot) { return {slot, slots_.data() + slots_.size()}; }

    // The slot holding the key, or the empty slot where it would go; null
    // when the table has no slots yet.
    Slot* locate(std::string_view key, std::size_t hash) {
        if (slots_.empty()) {
            return nullptr;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.hash == 0 || (slot.hash == hash && slot.entry.first == key)) {
                return &slot;
            }
        }
    }

    void rehash(std::size_t count) {
        LargeVector<Slot> old = std::move(slots_);
        slots_.clear();
        slots_.resize(count);
        const std::size_t mask = count - 1;
        for (Slot& slot : old) {
            if (slot.hash == 0) {
                continue;
            }
            std::size_t i = slot.hash & mask;
            while (slots_[i].hash != 0) {
                i = (i + 1) & mask;
            }
            slots_[i] = std::move(slot);
        }
    }

    LargeVector<Slot> slots_;
    std::size_t size_ = 0;
};

// A set of text views with the same layout.
class StringSet {
  public:
    StringSet() = default;
    StringSet(std::initializer_list<std::string_view> keys) {
        for (std::string_view key : keys) {
            insert(key);
        }
    }

    friend bool operator==(const StringSet& a, const StringSet& b) { return a.map_ == b.map_; }

    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    void reserve(std::size_t count) { map_.reserve(count); }
    bool contains(std::string_view key) const { return map_.contains(key); }
    // True when the key was not there before.
    bool insert(std::string_view key) { return map_.try_emplace(key).second; }

    // The stored view of the text, inserting make_key(text) when absent.
    template <class MakeKey>
    std::string_view intern(std::string_view text, MakeKey&& make_key) {
        return map_.find_or_insert(text, std::forward<MakeKey>(make_key)).first->first;
    }

    // Inserts make_key(text) when the text is absent; true when it was.
    template <class MakeKey>
    bool insert_new(std::string_view text, MakeKey&& make_key) {
        return map_.find_or_insert(text, std::forward<MakeKey>(make_key)).second;
    }

    template <class F>
    void for_each(F&& visit) const {
        for (const auto& entry : map_) {
            visit(entry.first);
        }
    }

  private:
    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };
    StringMap<Nothing> map_;
};

}  // namespace tallyfin
