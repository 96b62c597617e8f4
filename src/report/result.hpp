// Result of an operation that can fail with a text for the user.
//
// The native core never throws across a command: every body returns a
// Result, which holds either its value or the error text that the page
// shows unchanged.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tallyfin {

// An error text, kept apart from a value of type std::string so that
// Result<std::string> stays unambiguous.
struct Error {
    std::string text;
};

inline Error make_error(std::string text) {
    return Error{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error.text)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(state_); }
    // Moves the error out, for passing a failure up with a prefix or unchanged.
    Error take_error() { return Error{std::move(std::get<1>(state_))}; }

  private:
    std::variant<T, std::string> state_;
};

// A result with no value: success, or an error text.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : failed_(true), error_(std::move(error.text)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    Error take_error() { return Error{std::move(error_)}; }

  private:
    bool failed_ = false;
    std::string error_;
};

}  // namespace tallyfin
