#include "analysis/text_store.hpp"

#include <cstring>

namespace tallyfin {

std::string_view TextStore::copy(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (text.size() > left_) {
        // A text longer than a block gets a block of its own; the current
        // block stays open for the texts after it.
        if (text.size() > kBlockSize / 4) {
            auto& block = blocks_.emplace_back(std::unique_ptr<char[]>(new char[text.size()]));
            std::memcpy(block.get(), text.data(), text.size());
            return {block.get(), text.size()};
        }
        blocks_.emplace_back(new char[kBlockSize]);
        free_ = blocks_.back().get();
        left_ = kBlockSize;
    }
    char* out = free_;
    std::memcpy(out, text.data(), text.size());
    free_ += text.size();
    left_ -= text.size();
    return {out, text.size()};
}

std::string_view TextStore::intern(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    return interned_.intern(text, [this](std::string_view t) { return copy(t); });
}

}  // namespace tallyfin
