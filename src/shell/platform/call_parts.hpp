// A long call from the page comes in parts: the shell's script in the page
// cuts its text into pieces of about a mebibyte and sends each once the one
// before it is taken, so that taking a call never holds the main thread
// long, and calls sent meanwhile are answered in between. The pieces of
// each call are put together here, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "report/result.hpp"

namespace tallyfin::shell {

// The longest call the page may send, in bytes of its text.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{512} << 20;

// The refusal of a call longer than `max_bytes`.
std::string call_too_large_text(std::size_t max_bytes = kMaxMessageBytes);

// The refusal of a part of a call that was let go before all of it came.
inline constexpr const char* kCallLetGoText =
    "The program let go of that call before all of it came, to make room for other calls; send "
    "it again.";

class CallParts {
  public:
    // `max_bytes`: what the calls being put together may hold in all.
    explicit CallParts(std::size_t max_bytes = kMaxMessageBytes) : max_bytes_(max_bytes) {}

    // Adds part `index` of the call `key`, sent from `origin`; the first
    // part says how many characters the whole call has (each of which
    // takes one to three bytes), so that room is made for it once. Gives
    // the whole text with the last part and nothing before it; or refuses
    // the call, letting go of what came of it: a part that does not follow
    // the one before it, from another origin, or one that takes the call
    // past `max_bytes`. Room for a call is made by letting go of the
    // others, the oldest first.
    Result<std::optional<std::string>> add(const std::string& key, std::size_t index, bool last,
                                           std::string_view origin, std::string_view text,
                                           std::size_t characters = 0);

    // The bytes held now, of calls not yet whole.
    std::size_t held_bytes() const { return bytes_; }

  private:
    struct Pending {
        std::string origin;
        std::string text;
        std::size_t next = 0;
        std::uint64_t started = 0;
    };
    void let_go(std::map<std::string, Pending>::iterator call);

    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::uint64_t calls_started_ = 0;
    std::map<std::string, Pending> pending_;
};

}  // namespace tallyfin::shell
