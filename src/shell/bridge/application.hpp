// The running application: routes the page's calls to the program's
// commands and to the plugins, under the window's grants, and answers the
// back end's questions about assets, navigation and drag and drop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/invoke.hpp"
#include "report/result.hpp"
#include "shell/bridge/held_answer.hpp"
#include "shell/config/context.hpp"
#include "shell/platform/call_parts.hpp"
#include "shell/platform/platform.hpp"
#include "shell/platform/plugin.hpp"
#include "shell/platform/work_queue.hpp"

namespace tallyfin::shell {

using CommandHandler = std::function<bool(CommandCall&)>;

// Whether the web view may go to `uri`: the embedded page (and frames that
// it writes inline) stay; web, mail and telephone addresses go to the
// system's handler; anything else is blocked. No second window is opened.
NavigationVerdict decide_navigation(std::string_view uri, bool new_window);

// The bounds of one call from the page: its message text (kMaxMessageBytes),
// and how deeply its lists and objects may nest (the page's own calls nest
// a few levels; a report travels as text). A call beyond either is refused
// with one text, before anything reads it.
inline constexpr int kMaxMessageNesting = 64;

// A call at least this long is read off the main thread. When the window
// closes, the calls still being read are waited for this long at most.
inline constexpr std::size_t kReadOffMainFrom = std::size_t{1} << 20;
inline constexpr std::chrono::milliseconds kCloseReadWait{1000};

// A command's object answer at least this long leaves its value out of the
// envelope: the page asks for the value's parts, {"kind": "answerPart",
// "held": token, "part": n}, one call each.
inline constexpr std::size_t kAnswerInPartsFrom = std::size_t{2} << 20;

// The refusal text for a message beyond the bounds, or nothing when it is
// within them.
std::optional<std::string> refuse_unbounded_message(std::string_view body,
                                                    std::size_t max_bytes = kMaxMessageBytes,
                                                    int max_nesting = kMaxMessageNesting);

// Whether a message comes from the embedded page in a window that may call.
bool is_trusted_sender(const PageMessage& message);

class Application final : public Host, public ShellEvents {
  public:
    // `plugins` are the registered platform plugins, in order; `desktop_plugins`
    // the shell's own sets of granted desktop calls.
    Application(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins,
                std::vector<std::unique_ptr<Plugin>> desktop_plugins, CommandHandler commands,
                Platform& platform);

    ~Application() override;

    // Opens the window and runs until it closes, then lets go of the work
    // that only reads (close()).
    Status run();

    // Host
    const AppContext& context() const override { return context_; }
    Platform& platform() override { return platform_; }
    void emit(std::string_view event, const nlohmann::json& payload) override;
    ResourceTable& resources() override { return resources_; }
    void send_to_channel(std::string_view channel, const nlohmann::json& payload) override;

    // ShellEvents
    void on_page_message(PageMessage message) override;
    AssetResponse on_asset_request(std::string_view path) override;
    NavigationVerdict on_navigation(std::string_view uri, bool new_window,
                                    bool user_gesture) override;
    void on_drag_drop(const DragDropEvent& event) override;

    std::vector<std::string> plugin_names() const;

    // A call from the page on its way to its handler.
    struct Inbound;

  private:
    void close();
    // Dispatches the calls at the front of the inbox that have been read.
    void deliver_inbox();
    void dispatch(Inbound& inbound);
    void route_plugin_call(PluginCall& call, const nlohmann::json& references);
    bool handle_app_call(PluginCall& call);
    bool handle_event_call(PluginCall& call);
    void answer_part(const nlohmann::json& body, const std::function<void(std::string)>& answer);

    AppContext context_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    // The shell's own sets: window, web view, path, image, resources, menu, tray.
    std::vector<std::unique_ptr<Plugin>> desktop_plugins_;
    CommandHandler commands_;
    Platform& platform_;
    std::set<std::string, std::less<>> listened_events_;
    long long next_listener_id_ = 1;
    ResourceTable resources_;
    // The last object answer of a command, on the main thread, and how many
    // times one was held; the tokens are counted on the command thread.
    std::optional<HeldAnswer> held_answer_;
    std::uint64_t held_answers_set_ = 0;
    // The big answers of commands and plugins (a saved report read back),
    // each held until the page has had each of its parts.
    AnswersInParts answers_in_parts_;
    std::atomic<std::uint64_t> answers_held_{0};
    // The calls being read off the main thread and those behind them, in
    // the order they came; a close tells a reading in progress to stop.
    std::deque<std::shared_ptr<Inbound>> inbox_;
    std::atomic<bool> stop_reading_calls_{false};
    bool closing_ = false;
    // Last, so that they end (finishing their work) before what it uses:
    // big plugin answers are cut into parts on one, commands run on the
    // next, long calls are read on the last.
    SerialQueue answer_queue_;
    SerialQueue command_queue_;
    SerialQueue message_queue_;
};

// Collects the plugins (in registration order) and the command handler.
class Builder {
  public:
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // The shell's own sets: window, web view, path, image, resources, menu, tray.
    Builder& desktop_plugins(std::vector<std::unique_ptr<Plugin>> plugins);
    Builder& invoke_handler(CommandHandler handler);
    std::unique_ptr<Application> build(AppContext context, Platform& platform);
    // Builds the application and runs it.
    Status run(AppContext context, Platform& platform);

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    // The shell's own sets: window, web view, path, image, resources, menu, tray.
    std::vector<std::unique_ptr<Plugin>> desktop_plugins_;
    CommandHandler commands_;
};

}  // namespace tallyfin::shell
