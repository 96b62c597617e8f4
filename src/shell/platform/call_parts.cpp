/*
 * Puts together the parts of long page calls, keyed by call, while keeping the bytes held across
 * all unfinished calls under one bound. Each later part must carry the next index and the same
 * origin, and a first part starts afresh under its key; when room runs short, other unfinished
 * calls are dropped, the earliest started first.
 */
#include "shell/platform/call_parts.hpp"

#include <algorithm>
#include <utility>

namespace tallyfin::shell {

std::string call_too_large_text(std::size_t max_bytes) {
    // The bound is shown in whole mebibytes, rounded down: 512 << 20 bytes shows as 512.
    return "The call is too large: a call may carry at most " + std::to_string(max_bytes >> 20) +
           " MiB.";
}

void CallParts::let_go(std::map<std::string, Pending>::iterator call) {
    bytes_ -= call->second.text.size();
    pending_.erase(call);
}

Result<std::optional<std::string>> CallParts::add(const std::string& key, std::size_t index,
                                                  bool last, std::string_view origin,
                                                  std::string_view text, std::size_t characters) {
    auto call = pending_.find(key);
    // A first part always starts afresh, dropping any earlier unfinished call under the same key.
    if (index == 0) {
        if (call != pending_.end()) {
            let_go(call);
        }
        if (characters > max_bytes_) {
            return make_error(call_too_large_text(max_bytes_));
        }
        call = pending_.emplace(key, Pending{std::string(origin), {}, 0, calls_started_++}).first;
        // Room for the whole text, taken from the system as it is written:
        // the text never moves while it grows.
        call->second.text.reserve(std::min(characters * 3, max_bytes_));
    } else if (call == pending_.end() || call->second.next != index ||
               call->second.origin != origin) {
        if (call != pending_.end()) {
            let_go(call);
        }
        return make_error(kCallLetGoText);
    }
    Pending& pending = call->second;
    if (pending.text.size() + text.size() > max_bytes_) {
        let_go(call);
        return make_error(call_too_large_text(max_bytes_));
    }
    // The check above makes this call alone fit, so while the total is too large some other call
    // still holds bytes and can be dropped.
    while (bytes_ + text.size() > max_bytes_) {
        auto oldest = pending_.end();
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it != call &&
                (oldest == pending_.end() || it->second.started < oldest->second.started)) {
                oldest = it;
            }
        }
        let_go(oldest);
    }
    pending.text.append(text);
    bytes_ += text.size();
    ++pending.next;
    if (!last) {
        return std::optional<std::string>();
    }
    std::string whole = std::move(pending.text);
    bytes_ -= whole.size();
    pending_.erase(call);
    return std::optional<std::string>(std::move(whole));
}

}  // namespace tallyfin::shell
