#include "shell/bridge/call_reader.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tallyfin::shell {

namespace {

using Json = nlohmann::json;

bool is_bytes_member(std::string_view key) {
    return key == "rgba" || key == "bytes" || key == "icon";
}

// Puts `bytes` at the end of `list`, one number each.
void append_numbers(Json::array_t& list, const std::vector<std::uint8_t>& bytes) {
    list.reserve(list.size() + bytes.size());
    for (std::uint8_t byte : bytes) {
        list.emplace_back(static_cast<Json::number_unsigned_t>(byte));
    }
}

// Builds the value from the parser's events, as the library's own reader
// does (a later member of the same name replaces an earlier one), but for
// the lists of bytes.
class Reader final : public nlohmann::json_sax<Json> {
  public:
    explicit Reader(const std::atomic<bool>* stop) : stop_(stop) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override {
        if (collecting_ && value <= 255) {
            bytes_.push_back(static_cast<std::uint8_t>(value));
            return (++events_ & 0xfffff) != 0 || !stopped();
        }
        return put(Json(value));
    }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t& value) override { return put(Json(std::move(value))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        const bool bytes = !stack_.empty() && stack_.back()->is_object() && is_bytes_member(key_);
        if (!open(Json::array())) {
            return false;
        }
        if (bytes) {
            collecting_ = true;
            bytes_.clear();
        }
        return true;
    }
    bool end_array() override {
        if (collecting_) {
            *stack_.back() = Json::binary(std::move(bytes_));
            bytes_ = {};
            collecting_ = false;
            has_bytes_ = true;
        }
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    ReadCall take() { return ReadCall{std::move(root_), has_bytes_}; }

  private:
    bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    // A list that turns out to hold something else than bytes becomes a
    // list of values after all.
    void spill() {
        if (!collecting_) {
            return;
        }
        collecting_ = false;
        append_numbers(stack_.back()->get_ref<Json::array_t&>(), bytes_);
        bytes_ = {};
    }

    // Where the next value goes: a member of the object being read, the end
    // of the list being read, or the whole value.
    Json& place() {
        if (stack_.empty()) {
            return root_;
        }
        Json& container = *stack_.back();
        if (container.is_object()) {
            return container[key_];
        }
        container.get_ref<Json::array_t&>().emplace_back();
        return container.back();
    }

    bool put(Json value) {
        spill();
        place() = std::move(value);
        return (++events_ & 0xfffff) != 0 || !stopped();
    }

    bool open(Json container) {
        spill();
        Json& slot = place();
        slot = std::move(container);
        stack_.push_back(&slot);
        return !stopped();
    }

    const std::atomic<bool>* stop_;
    Json root_;
    // The containers being read, innermost last. An element of a list
    // stays where it is while it is read: the list grows only after it.
    std::vector<Json*> stack_;
    std::string key_;
    bool collecting_ = false;
    bool has_bytes_ = false;
    std::vector<std::uint8_t> bytes_;
    std::size_t events_ = 0;
};

}  // namespace

std::optional<ReadCall> read_call_json(std::string_view text, const std::atomic<bool>* stop) {
    Reader reader(stop);
    if (!Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true, false)) {
        return std::nullopt;
    }
    return reader.take();
}

void restore_byte_lists(Json& value) {
    if (value.is_binary()) {
        Json list = Json::array();
        append_numbers(list.get_ref<Json::array_t&>(), value.get_binary());
        value = std::move(list);
    } else if (value.is_structured()) {
        for (Json& element : value) {
            restore_byte_lists(element);
        }
    }
}

}  // namespace tallyfin::shell
