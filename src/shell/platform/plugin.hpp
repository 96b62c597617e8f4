// Platform plugins: named groups of calls that the page makes directly.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "report/result.hpp"
#include "shell/config/context.hpp"
#include "shell/platform/platform.hpp"
#include "shell/platform/resources.hpp"

namespace tallyfin::shell {

// The longest answer a plugin may give, as JSON text: the bridge refuses a
// longer one rather than hold it for the page.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 20;

// The refusal of an answer of `bytes` bytes, past kMaxAnswerBytes.
std::string answer_too_large_text(std::size_t bytes);

// Answers one call exactly once, with a JSON value or a rejection value.
struct Reply {
    std::function<void(const nlohmann::ordered_json& value)> resolve;
    std::function<void(const nlohmann::ordered_json& error)> reject;
    // Answers with the JSON text of the value, written already (on a worker,
    // so that a big answer is not written out on the main thread). Empty
    // where the caller takes values only.
    std::function<void(std::string json)> resolve_json;
};

struct PluginCall {
    std::string window_label;
    std::string plugin;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    Reply reply;
};

// What a plugin may use of the running application.
class Host {
  public:
    virtual ~Host() = default;
    virtual const AppContext& context() const = 0;
    virtual Platform& platform() = 0;
    // Sends an event to the page of every window that listens for it.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
    // The handles given to the page; used on the main thread only.
    virtual ResourceTable& resources() = 0;
    // Sends a message to one of the page's channels (the bridge's
    // events.channel), which needs no listen call.
    virtual void send_to_channel(std::string_view channel, const nlohmann::json& payload) {
        emit(channel, payload);
    }
};

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Takes the call when the command is one of the plugin's and answers it
    // (now or later); gives false, without answering, otherwise.
    virtual bool handle(PluginCall& call, Host& host) = 0;
    // Whether the web view's links to web, mail and telephone addresses open
    // in the system's handler instead of navigating (the opener's setting).
    virtual bool intercepts_links() const { return false; }
    // The window has closed and the program is ending: the plugin lets go
    // of waiting work that only reads and bounds what is left, which it
    // finishes when it is destroyed. Called on the main thread.
    virtual void on_close() {}
};

// A text argument: a missing or null key gives `fallback`; a value of any
// other kind is refused with a text that names the argument.
Result<std::string> text_arg(const nlohmann::json& args, std::string_view key,
                             std::string_view fallback = "");
// Reads text arguments into their places, as text_arg does: a missing or
// null one leaves its place as it is; the first of another kind refuses.
Status read_text_args(const nlohmann::json& args,
                      std::initializer_list<std::pair<std::string_view, std::string*>> texts);
bool bool_arg(const nlohmann::json& args, std::string_view key, bool fallback);

// Rejects `reply` with the error of `result` (a Result or a Status) when it
// failed, and gives whether it did.
template <class Outcome>
bool refused(const Outcome& result, const Reply& reply) {
    if (result) {
        return false;
    }
    reply.reject(result.error());
    return true;
}

}  // namespace tallyfin::shell
