// The seam between the application and the windowing system. Everything
// below it (the window, the web view, dialogs, message boxes, drag and drop,
// the system's URL handler, relaunching) is one back end; the application
// above it knows none of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/result.hpp"
#include "shell/config/context.hpp"
#include "shell/platform/background.hpp"
#include "shell/platform/desktop.hpp"

namespace tallyfin::shell {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenDialogOptions {
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::string default_path;
    std::vector<DialogFilter> filters;
};

struct SaveDialogOptions {
    std::string title;
    std::string default_path;
    std::vector<DialogFilter> filters;
};

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageBoxOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
    std::string ok_label;
    std::string cancel_label;
};

// A message that a frame of the page posted to the shell. `origin` is the
// posting frame's own origin (its document's security origin), read by the
// shell's script in a world the page cannot reach; `page_uri` is the address
// of the window's page.
struct PageMessage {
    std::string window_label;
    std::string origin;
    std::string page_uri;
    std::string body;
    // Answers the message once with the JSON text of an answer envelope.
    std::function<void(std::string envelope)> reply;
};

enum class DragDropKind { enter, over, drop, leave };

struct DragDropEvent {
    std::string window_label;
    DragDropKind kind = DragDropKind::over;
    std::vector<std::string> paths;
    // Pointer position in physical pixels, relative to the web view.
    double x = 0;
    double y = 0;
};

enum class NavigationVerdict { allow, open_externally, block };

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// What the back end asks of the application.
class ShellEvents {
  public:
    virtual ~ShellEvents() = default;
    virtual void on_page_message(PageMessage message) = 0;
    virtual AssetResponse on_asset_request(std::string_view path) = 0;
    // `user_gesture`: the navigation comes from the user's click or key.
    virtual NavigationVerdict on_navigation(std::string_view uri, bool new_window,
                                            bool user_gesture) = 0;
    virtual void on_drag_drop(const DragDropEvent& event) = 0;
};

// What the application asks of the back end. Dialog answers come back
// later, on the main thread, through the callbacks.
class Platform {
  public:
    virtual ~Platform() = default;

    // Opens the configured windows on the embedded page and runs the event
    // loop until the last window closes.
    virtual Status run(const AppContext& context, ShellEvents& events) = 0;

    // Runs `task` on the main thread, after the tasks already waiting there,
    // in the order of posting. Any thread may post; this is how work done on
    // a worker thread answers the page.
    void post_to_main(MainThreadTask task) { main_thread_poster()(std::move(task)); }

    // Runs a script in the page of a window (delivering events to it).
    virtual void evaluate_script(std::string_view window_label, std::string script) = 0;

    virtual void open_dialog(const OpenDialogOptions& options,
                             std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
    virtual void save_dialog(const SaveDialogOptions& options,
                             std::function<void(std::optional<std::string>)> done) = 0;
    virtual void message_box(const MessageBoxOptions& options,
                             std::function<void(bool confirmed)> done) = 0;

    virtual Status open_url(const std::string& url) = 0;
    // Shows files or folders in their folders: selected there where the
    // desktop's file manager offers that, else by opening each folder.
    // `items` are full paths of existing files or folders whose folders are
    // real folders (no link, "." or ".." in them). `done` is called once,
    // on the main thread.
    virtual void reveal_items(std::vector<std::string> items, std::function<void(Status)> done) = 0;
    // Starts a new instance of the program and ends this one.
    virtual Status relaunch() = 0;

    // Windows, monitors and web views, as the page may query them.
    virtual std::vector<std::string> window_labels() { return {}; }
    virtual Result<WindowState> window_state(std::string_view label);
    virtual std::vector<MonitorInfo> monitors() { return {}; }
    virtual Result<PixelPoint> cursor_position();
    virtual Status toggle_maximize(std::string_view label);
    virtual Result<WebViewState> webview_state(std::string_view label);
    virtual Status toggle_devtools(std::string_view label);

    // Decodes a PNG, JPEG or ICO image. Any thread: it uses nothing of the
    // windowing system.
    virtual Result<Image> decode_image(std::string_view bytes);

    // Shows a menu at a point of a window (its pointer position when none).
    virtual Status popup_menu(std::string_view window_label, std::shared_ptr<MenuNode> menu,
                              std::optional<PixelPoint> at, MenuChosen chosen);
    // Puts an icon in the desktop's status area; `refresh_tray` shows its
    // changed settings, `remove_tray` takes it away.
    virtual Status add_tray(std::shared_ptr<TrayIcon> tray, TrayHandlers handlers);
    virtual void refresh_tray(const std::string& /*id*/) {}
    virtual void remove_tray(const std::string& /*id*/) {}

    // A function that queues work for the main thread from any thread, in
    // the order of posting (post_to_main uses it). It holds nothing of the
    // platform object, so a worker may keep it.
    virtual PostToMain main_thread_poster() = 0;
};

// The back end of this build.
std::unique_ptr<Platform> make_platform();

}  // namespace tallyfin::shell
