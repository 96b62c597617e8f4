// The GTK 3 + WebKitGTK back end: the only code of the program that knows
// the windowing system and the web view.
#include <glob.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/desktop/desktop_plugins.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/desktop_gtk.hpp"
#include "shell/gtk/image_decoder.hpp"
#include "shell/gtk/startup_trace.hpp"
#include "shell/platform/platform.hpp"
#include "shell/store/sql_plugin.hpp"
#include "shell/updates/program_path.hpp"
#include "shell/updates/restart.hpp"

namespace tallyfin::shell {

namespace {

#ifdef TALLYFIN_AUTOMATION
// Compile-time copy of the TALLYFIN_AUTOMATION switch, so that ordinary code such as
// choose_renderer and the view's "is-controlled-by-automation" property can branch on it without a
// preprocessor block.
constexpr bool kAutomation = true;
#else
constexpr bool kAutomation = false;
#endif

// Per-window progress of a file drag over the view. active means a drag is over it. enter_pending
// means the URI list asked for at the first motion has not arrived, so "enter" is not yet sent and
// "over" is held back. dropping means a drop has begun, so the next data to arrive belongs to the
// drop. leave_source is the idle source of a deferred leave, or 0 when there is none. x and y are
// the last position in widget (logical) pixels.
struct DragState {
    bool active = false;
    bool enter_pending = false;
    bool dropping = false;
    guint leave_source = 0;
    double x = 0;
    double y = 0;
};

class GtkPlatform;

// One per configured window, owned through a unique_ptr in GtkPlatform::windows so that its
// address stays fixed. That address is the user data of every signal handler on the view and on
// its content manager, so the parts must stay alive while those handlers can run.
struct WindowParts {
    GtkPlatform* platform = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    DragState drag;
};

// Builds one glob pattern per extension under the filter's name; an extension of exactly "*" adds
// a pattern that accepts every file. The returned filter is handed straight to
// gtk_file_chooser_add_filter.
GtkFileFilter* make_filter(const DialogFilter& filter) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
        if (extension == "*") {
            gtk_file_filter_add_pattern(gtk_filter, "*");
            continue;
        }
        // Match the extension without regard to case: "*.[tT][xX][tT]".
        std::string pattern = "*.";
        // Characters with no case, such as digits, are copied as they are: "mp3" becomes
        // "*.[mM][pP]3".
        for (char c : extension) {
            char lower = g_ascii_tolower(c);
            char upper = g_ascii_toupper(c);
            if (lower != upper) {
                pattern += '[';
                pattern += lower;
                pattern += upper;
                pattern += ']';
            } else {
                pattern += c;
            }
        }
        gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    return gtk_filter;
}

// A null list gives an empty result. A URI that g_filename_from_uri cannot turn into a local path,
// such as one that is not a file: URI, is dropped without notice, so the result can be shorter
// than the list.
std::vector<std::string> paths_from_uris(gchar** uris) {
    std::vector<std::string> paths;
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path != nullptr) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    return paths;
}

// Platform on GTK. run must come first, because it sets context and events, which the signal
// handlers and dialogs dereference, and it builds windows. The first entry of windows serves as
// the main window: it is the parent of dialogs, the view given to tray icons and the view handed
// to an automation session.
class GtkPlatform final : public Platform {
  public:
    // icon_ holds the reference created by icon_pixbuf in run; the windows that were given the
    // icon keep their own.
    ~GtkPlatform() override {
        if (icon_ != nullptr) {
            g_object_unref(icon_);
        }
    }
    Status run(const AppContext& context, ShellEvents& events) override;
    void evaluate_script(std::string_view window_label, std::string script) override;
    void open_dialog(const OpenDialogOptions& options,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void save_dialog(const SaveDialogOptions& options,
                     std::function<void(std::optional<std::string>)> done) override;
    void message_box(const MessageBoxOptions& options, std::function<void(bool)> done) override;
    Status open_url(const std::string& url) override;
    void reveal_items(std::vector<std::string> items, std::function<void(Status)> done) override;
    void relaunch(std::function<void(Status)> done) override;
    PostToMain main_thread_poster() override;

    std::vector<std::string> window_labels() override;
    Result<WindowState> window_state(std::string_view label) override;
    std::vector<MonitorInfo> monitors() override { return gtk::read_monitors(); }
    Result<PixelPoint> cursor_position() override { return gtk::read_cursor_position(); }
    Status toggle_maximize(std::string_view label) override;
    Result<WebViewState> webview_state(std::string_view label) override;
    Result<Image> decode_image(std::string_view bytes) override {
        return gtk::decode_image_bytes(bytes, kMaxImagePixels);
    }
    Status popup_menu(std::string_view window_label, std::shared_ptr<MenuNode> menu,
                      std::optional<PixelPoint> at, MenuChosen chosen) override;
    Status add_tray(std::shared_ptr<TrayIcon> tray, TrayHandlers handlers) override;
    void refresh_tray(const std::string& id) override { trays_.refresh(id); }
    void remove_tray(const std::string& id) override { trays_.remove(id); }

    // Public so that the free signal handlers can reach them through WindowParts::platform.
    ShellEvents* events = nullptr;
    const AppContext* context = nullptr;
    std::vector<std::unique_ptr<WindowParts>> windows;

  private:
    // Dialogs are parented to the first window; before run has made any window they get no parent.
    GtkWindow* parent_window() const {
        return windows.empty() ? nullptr : GTK_WINDOW(windows.front()->window);
    }
#ifdef TALLYFIN_AUTOMATION
    // The test build answers file dialogs from a script: a JSON array in the
    // file named by TALLYFIN_E2E_DIALOG_ANSWERS, one entry per dialog (null:
    // cancelled; a path; a list of paths), taken from the front.
    bool scripted_answer(nlohmann::json& answer);
#endif
    // Linear search by label that returns the first match, or nullptr.
    WindowParts* find_window(std::string_view label) const;
    const WindowConfig* config_of(std::string_view label) const;

    // One context shared by every view. It carries the data manager, the page scheme's handler
    // and, in the test build, the automation switch.
    WebKitWebContext* web_context_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    gtk::TrayArea trays_;
};

// What other threads post to the main thread, run in the order of posting by
// one idle source of the main loop at a time. It lives as long as the
// process, so a worker that outlives the window may still post.
class MainInbox {
  public:
    // Allocated on first use and never deleted, so no destructor runs at exit while a worker may
    // still post. The function-local static is initialised once even when several threads call in
    // at the same time.
    static MainInbox& get() {
        static MainInbox* inbox = new MainInbox;
        return *inbox;
    }
    // Safe to call from any thread. Only the post that finds scheduled_ false adds an idle source,
    // so a burst of posts costs one source. The task is queued and the flag is set under the same
    // lock that run takes to swap the queue, so a task pushed after a swap always schedules a new
    // source and is never stranded.
    void post(MainThreadTask task) {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            schedule = !scheduled_;
            scheduled_ = true;
        }
        if (schedule) {
            // Above the idle priority of redrawing, so answers are not held
            // back by a busy page; g_idle_add_full wakes the main loop from
            // any thread.
            g_idle_add_full(G_PRIORITY_DEFAULT, run, this, nullptr);
        }
    }

  private:
    // Moves the whole queue out under the lock and runs the tasks without holding it, so a task
    // may post again without deadlock. Such a task lands in the now empty queue, finds scheduled_
    // cleared and adds a fresh source, which then runs in a later turn rather than in this batch.
    static gboolean run(gpointer data) {
        auto* inbox = static_cast<MainInbox*>(data);
        std::deque<MainThreadTask> batch;
        {
            std::lock_guard lock(inbox->mutex_);
            batch.swap(inbox->tasks_);
            inbox->scheduled_ = false;
        }
        for (MainThreadTask& task : batch) {
            task();
        }
        return G_SOURCE_REMOVE;
    }

    // Guards tasks_ and scheduled_. scheduled_ is true from the post that adds an idle source
    // until that source takes the batch.
    std::mutex mutex_;
    std::deque<MainThreadTask> tasks_;
    bool scheduled_ = false;
};

#ifdef TALLYFIN_AUTOMATION
// Reads the file on every call, takes the first entry and writes the rest back, so successive
// dialogs consume successive entries. For example, [["a","b"],null] answers ["a","b"] and leaves
// [null] behind. An unset or empty variable, an unreadable file, text that does not parse (parse
// is told not to throw) or an empty array returns false, and the real dialog is shown.
bool GtkPlatform::scripted_answer(nlohmann::json& answer) {
    const char* file = std::getenv("TALLYFIN_E2E_DIALOG_ANSWERS");
    if (file == nullptr || file[0] == '\0') {
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        return false;
    }
    nlohmann::json list = nlohmann::json::parse(in, nullptr, false);
    in.close();
    if (!list.is_array() || list.empty()) {
        return false;
    }
    answer = list.front();
    list.erase(list.begin());
    std::ofstream(file, std::ios::trunc) << list.dump();
    return true;
}
#endif

// --- web view signals -------------------------------------------------------

void on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    // Serves every request of the page scheme. The starts-with test (rfind at position 0) sends a
    // 404 for any URI outside kPageOrigin plus "/" without asking the events. Every other request
    // passes only its path to on_asset_request, whose status, type and body go into the response.
    auto* platform = static_cast<GtkPlatform*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    gtk::trace_mark("asset-request", uri);
    std::string expected_prefix = std::string(kPageOrigin) + "/";
    AssetResponse asset;
    if (std::string(uri).rfind(expected_prefix, 0) != 0) {
        asset = AssetResponse{404, "text/plain", "unknown host"};
    } else {
        asset = platform->events->on_asset_request(webkit_uri_scheme_request_get_path(request));
    }
    // The body goes into a GBytes, is wrapped in a memory stream, and is given its length so that
    // WebKit need not read to the end to learn the size.
    GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    // The page sees the type in its headers too; nothing else is added (no
    // content security policy).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    gtk::trace_mark("asset-served", uri);
    // The local references are dropped only after finish_with_response has been handed the
    // response.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    // Builds a PageMessage from a page object of the form {origin, body}. A field that is not a
    // string, or a value that is not an object, leaves that part empty. The window label and the
    // view's current URI, or "" when it has none, are filled in here and not by the page.
    auto* parts = static_cast<WindowParts*>(data);
    PageMessage message;
    message.window_label = parts->label;
    const gchar* page_uri = webkit_web_view_get_uri(parts->view);
    message.page_uri = page_uri != nullptr ? page_uri : "";
    if (jsc_value_is_object(value)) {
        JSCValue* origin = jsc_value_object_get_property(value, "origin");
        JSCValue* body = jsc_value_object_get_property(value, "body");
        if (jsc_value_is_string(origin)) {
            gchar* text = jsc_value_to_string(origin);
            message.origin = text;
            g_free(text);
        }
        if (jsc_value_is_string(body)) {
            gchar* text = jsc_value_to_string(body);
            message.body = text;
            g_free(text);
        }
        // Both property values are released whether or not they were strings.
        g_object_unref(origin);
        g_object_unref(body);
    }
    // The reply and the script context get a reference each, so that the page's call can be
    // answered later from the events. The closure drops both references when it runs, so it is
    // meant to be called once per message.
    JSCContext* js_context = jsc_value_get_context(value);
    g_object_ref(js_context);
    webkit_script_message_reply_ref(reply);
    message.reply = [reply, js_context](std::string envelope) {
        // From bytes with their length: the web view's script engine takes
        // the text as it is, where a C string would be measured and decoded
        // again (several milliseconds a mebibyte on the main thread).
        auto* text = new std::string(std::move(envelope));
        // Ownership of the string passes to the GBytes; its free function deletes the string once
        // the script engine releases the bytes.
        GBytes* bytes = g_bytes_new_with_free_func(
            text->data(), text->size(),
            [](gpointer held) { delete static_cast<std::string*>(held); }, text);
        JSCValue* answer = jsc_value_new_string_from_bytes(js_context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js_context);
    };
    parts->platform->events->on_page_message(std::move(message));
    // TRUE tells WebKit that the reply will be given through message.reply, possibly after this
    // handler returns.
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    // Only navigation and new-window decisions go to on_navigation, together with the target URI
    // ("" if none), whether a new window is wanted and whether a user gesture started it. Other
    // decision types, such as responses, return FALSE so that WebKit's default applies. Returning
    // TRUE marks the decision as taken here.
    auto* parts = static_cast<WindowParts*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = webkit_uri_request_get_uri(request);
    NavigationVerdict verdict = parts->platform->events->on_navigation(
        uri != nullptr ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
        webkit_navigation_action_is_user_gesture(action) != FALSE);
    if (verdict == NavigationVerdict::allow) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // With no view to show, the page cannot open extra windows; new-window requests were already
    // judged in decide-policy.
    return nullptr;  // one window only
}

// The page's alert and confirm boxes become the system's message boxes.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    // Under automation, and for prompt or before-unload dialogs, it returns FALSE and WebKit's own
    // handling applies. gtk_dialog_run blocks in a nested loop until the user answers. Closing the
    // box gives a response other than OK, so a confirm then reports false.
    auto* parts = static_cast<WindowParts*>(data);
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (webkit_web_view_is_controlled_by_automation(view) ||
        (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) {
        return FALSE;
    }
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(parts->window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), parts->platform->context->identity.product_name.c_str());
    gint response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    }
    return TRUE;
}

// --- drag and drop of files onto the window ---------------------------------

void emit_drag(WindowParts* parts, DragDropKind kind, std::vector<std::string> paths) {
    // Positions are kept in widget pixels and scaled here by the view's integer scale factor to
    // physical pixels; a drag at (100, 50) on a scale-2 screen is reported as (200, 100).
    DragDropEvent event;
    event.window_label = parts->label;
    event.kind = kind;
    event.paths = std::move(paths);
    double scale = gtk_widget_get_scale_factor(GTK_WIDGET(parts->view));
    event.x = parts->drag.x * scale;
    event.y = parts->drag.y * scale;
    parts->platform->events->on_drag_drop(event);
}

void request_uris(GtkWidget* widget, GdkDragContext* context, guint time) {
    // Asks for the dragged URIs. The answer arrives later in on_drag_data_received, where
    // DragState decides whether it is an enter or a drop.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
    // A motion cancels any deferred leave, since the pointer is still over the view. The first
    // motion starts the drag and asks for the paths; "enter" goes out when they arrive. Later
    // motions send "over" only after that, so the page never sees "over" before "enter". Every
    // motion accepts the drag as a copy.
    auto* parts = static_cast<WindowParts*>(data);
    DragState& drag = parts->drag;
    if (drag.leave_source != 0) {
        g_source_remove(drag.leave_source);
        drag.leave_source = 0;
    }
    drag.x = x;
    drag.y = y;
    if (!drag.active) {
        drag.active = true;
        drag.enter_pending = true;
        request_uris(widget, context, time);
    } else if (!drag.enter_pending) {
        emit_drag(parts, DragDropKind::over, {});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean emit_leave(gpointer data) {
    // Runs one idle turn after a leave. If a drop began in that turn, dropping is set and nothing
    // is sent. Otherwise the state is reset before "leave" is emitted, so the next motion starts a
    // fresh drag.
    auto* parts = static_cast<WindowParts*>(data);
    parts->drag.leave_source = 0;
    if (parts->drag.active && !parts->drag.dropping) {
        parts->drag = DragState{};
        emit_drag(parts, DragDropKind::leave, {});
    }
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* parts = static_cast<WindowParts*>(data);
    // A drop is preceded by a leave; wait a turn to tell the two apart.
    if (parts->drag.leave_source == 0) {
        parts->drag.leave_source = g_idle_add(emit_leave, parts);
    }
    // Stopping the emission keeps the web view's own drag-leave handler from acting on it.
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
    // Cancels the leave that came just before the drop, marks the drop and asks for the data
    // again. Returning TRUE claims the drop, so gtk_drag_finish has to follow; it is called once
    // the data arrives.
    auto* parts = static_cast<WindowParts*>(data);
    if (parts->drag.leave_source != 0) {
        g_source_remove(parts->drag.leave_source);
        parts->drag.leave_source = 0;
    }
    parts->drag.active = true;
    parts->drag.dropping = true;
    parts->drag.x = x;
    parts->drag.y = y;
    request_uris(widget, context, time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    // Stopping the emission keeps the web view's own handler from acting on the data. When a drop
    // is under way, the drop position and paths are sent, the state is reset and the drag is
    // finished as a success without deleting the source. When the enter is still pending, "enter"
    // is sent with the paths. Data that arrives in neither state is ignored.
    auto* parts = static_cast<WindowParts*>(data);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gchar** uris = gtk_selection_data_get_uris(selection);
    std::vector<std::string> paths = paths_from_uris(uris);
    g_strfreev(uris);
    DragState& drag = parts->drag;
    if (drag.dropping) {
        drag.x = x;
        drag.y = y;
        emit_drag(parts, DragDropKind::drop, std::move(paths));
        drag = DragState{};
        gtk_drag_finish(context, TRUE, FALSE, time);
    } else if (drag.enter_pending) {
        drag.enter_pending = false;
        emit_drag(parts, DragDropKind::enter, std::move(paths));
    }
}

#ifdef TALLYFIN_AUTOMATION
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* platform = static_cast<GtkPlatform*>(data);
    // An automation session that asks for a new view is given the first window's view, or none
    // when no window exists.
    return platform->windows.empty() ? nullptr : platform->windows.front()->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* platform = static_cast<GtkPlatform*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, platform->context->identity.product_name.c_str());
    // The version reported to the session is fixed at 1.0.0.
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view),
                     platform);
}
#endif

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
    // The icon must be 8-bit RGBA with rows of width*4 bytes; a 16x16 icon needs exactly 1024
    // bytes. Any other size, or a width or height that is not positive, gives nullptr. The bytes
    // are static, so the pixbuf reads icon.rgba in place and the icon in the AppContext has to
    // outlive the pixbuf.
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4)) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// --- the platform -----------------------------------------------------------

// Whether the machine has a graphics card's render node.
bool has_render_node() {
    glob_t found{};
    // glob returns 0 only when at least one path matched. globfree runs whatever the result.
    bool any = glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

// Without a render node the web view's frames cannot travel as DMA-BUF
// buffers, yet WebKit's DMA-BUF renderer still sets up a software GL stack in
// the window and in the web process before the first frame, which holds the
// first content back by about a quarter of a second; its other renderer
// draws the same page and starts at once. A choice the user made in the
// environment stays. The test build keeps the DMA-BUF renderer: WebDriver's
// screenshot waits for a presentation update that only it reports, and
// waits for ever under the other.
void choose_renderer() {
    // Called first in run, before GTK starts or any web context exists. The last argument FALSE
    // keeps a value already present in the environment.
    if (!kAutomation && !has_render_node()) {
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    }
}

Status GtkPlatform::run(const AppContext& app_context, ShellEvents& shell_events) {
    // Sets context and events before anything can call back into them. It then builds the shared
    // web context, one view and one window per configured window, and blocks in gtk_main. The only
    // error returned is a display that cannot be opened; after the loop ends it returns success.
    context = &app_context;
    events = &shell_events;
    gtk::trace_mark("platform-run");
    choose_renderer();
    if (!gtk_init_check(nullptr, nullptr)) {
        return make_error("cannot open the display");
    }
    gtk::trace_mark("gtk-initialised");
    g_set_prgname(app_context.identity.package_name.c_str());
    g_set_application_name(app_context.identity.product_name.c_str());

    // The web view's data (local storage among it) lives under the per-user
    // data folder, so the page finds it again at the next start.
    std::string data_dir = user_data_home() + "/" + app_context.identity.identifier + "/webview";
    // XDG_CACHE_HOME counts only when it is an absolute path. An empty or relative value falls
    // back to $HOME/.cache, giving for example $HOME/.cache/<identifier>/webview.
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    std::string cache_dir = (cache_home != nullptr && cache_home[0] == '/')
                                ? std::string(cache_home)
                                : std::string(g_get_home_dir()) + "/.cache";
    cache_dir += "/" + app_context.identity.identifier + "/webview";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    // Once the context is built from it, the local reference to the data manager is dropped.
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(data_manager);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // The page scheme is treated as secure and as allowed for cross-origin requests, and every
    // request on it goes to on_uri_scheme_request with this platform as data.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    webkit_web_context_register_uri_scheme(web_context_, kPageScheme, on_uri_scheme_request, this,
                                           nullptr);
#ifdef TALLYFIN_AUTOMATION
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif

    gtk::trace_mark("web-context-made");
    // May be nullptr; the windows then get no icon, and icon_ stays null for the trays.
    GdkPixbuf* icon = icon_pixbuf(app_context.icon);
    for (const WindowConfig& config : app_context.windows) {
        auto parts = std::make_unique<WindowParts>();
        parts->platform = this;
        parts->label = config.label;

        // Each window has its own content manager. The message handler lives in the bridge world,
        // and the signal is connected by its detailed name, so only that handler's messages reach
        // on_script_message, with these parts as data.
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, gtk::kMessageHandler, gtk::kBridgeWorld);
        std::string signal =
            std::string("script-message-with-reply-received::") + gtk::kMessageHandler;
        g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), parts.get());
        // The bridge script is injected into every frame, in its own world, at document start, so
        // it exists before any page script runs.
        WebKitUserScript* script = webkit_user_script_new_for_world(
            gtk::kBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, gtk::kBridgeWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        // The page's own world learns the path separator and delimiter.
        std::string constants = page_path_constants_script();
        WebKitUserScript* page_script =
            webkit_user_script_new(constants.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, page_script);
        webkit_user_script_unref(page_script);
        gtk::trace_page_calls(content);

        // The view is created with the shared context, this content manager and the automation
        // flag. The view holds the manager from here, so the local reference is released at once.
        parts->view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
            "is-controlled-by-automation", kAutomation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
#ifdef TALLYFIN_AUTOMATION
        // The test build writes the page's console to standard output, where
        // the end-to-end tests read it.
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(parts->view), TRUE);
#endif

        g_signal_connect(parts->view, "decide-policy", G_CALLBACK(on_decide_policy), parts.get());
        g_signal_connect(parts->view, "create", G_CALLBACK(on_create_web_view), parts.get());
        g_signal_connect(parts->view, "script-dialog", G_CALLBACK(on_script_dialog), parts.get());
        // Without file_drop no drag handler is connected, and the view keeps its own drop
        // handling.
        if (config.file_drop) {
            g_signal_connect(parts->view, "drag-motion", G_CALLBACK(on_drag_motion), parts.get());
            g_signal_connect(parts->view, "drag-leave", G_CALLBACK(on_drag_leave), parts.get());
            g_signal_connect(parts->view, "drag-drop", G_CALLBACK(on_drag_drop), parts.get());
            g_signal_connect(parts->view, "drag-data-received", G_CALLBACK(on_drag_data_received),
                             parts.get());
        }

        parts->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(parts->window);
        gtk_window_set_title(window, config.title.c_str());
        gtk_window_set_default_size(window, config.width, config.height);
        // Only the minimum size is hinted; the other geometry fields are zero and not flagged.
        GdkGeometry geometry{};
        geometry.min_width = config.min_width;
        geometry.min_height = config.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
        gtk_window_set_decorated(window, config.decorated ? TRUE : FALSE);
        gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
        gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
        if (config.centered) {
            gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        }
        if (icon != nullptr) {
            gtk_window_set_icon(window, icon);
        }
        gtk_container_add(GTK_CONTAINER(parts->window), GTK_WIDGET(parts->view));
        // Destroying any window ends gtk_main, so closing one window ends run for all of them.
        g_signal_connect(parts->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

        gtk::trace_view(parts->view);
        gtk::trace_mark("view-made");
        // The load is started only after the handlers are connected, so the first navigation
        // already passes decide-policy.
        webkit_web_view_load_uri(parts->view, page_url(config).c_str());
        gtk::trace_mark("load-asked");
        if (config.visible) {
            gtk_widget_show_all(parts->window);
        }
        gtk::trace_mark("window-shown");
        if (config.maximized) {
            gtk_window_maximize(window);
        }
        if (config.fullscreen) {
            gtk_window_fullscreen(window);
        }
        windows.push_back(std::move(parts));
    }
    // Stored after the loop so that add_tray can hand it to icons as their fallback; the
    // destructor releases it.
    icon_ = icon;  // also the tray's icon when the page gives none
    gtk_main();
    // Once the loop has returned the parts are dropped, so window_labels and the lookups find no
    // window afterwards.
    windows.clear();
    return {};
}

void GtkPlatform::evaluate_script(std::string_view window_label, std::string script) {
    // Runs the script in every window whose label matches; an unknown label does nothing. The
    // length is passed explicitly, and no result or completion is awaited.
    for (const auto& parts : windows) {
        if (parts->label == window_label) {
            webkit_web_view_evaluate_javascript(parts->view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }
}

// Allocated in open_dialog and passed as raw signal data; on_open_response takes it back into a
// unique_ptr, so it is freed when the response comes.
struct OpenJob {
    GtkFileChooserNative* chooser = nullptr;
    std::function<void(std::optional<std::vector<std::string>>)> done;
};

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Accept gives the chosen paths, a list that may be empty. Cancel, closing the chooser or any
    // other response gives nullopt. The chooser's reference from _native_new is dropped before
    // done runs.
    std::unique_ptr<OpenJob> job(static_cast<OpenJob*>(data));
    std::optional<std::vector<std::string>> answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> paths;
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = names; item != nullptr; item = item->next) {
            paths.emplace_back(static_cast<const char*>(item->data));
        }
        g_slist_free_full(names, g_free);
        answer = std::move(paths);
    }
    g_object_unref(job->chooser);
    job->done(std::move(answer));
}

void GtkPlatform::open_dialog(const OpenDialogOptions& options,
                              std::function<void(std::optional<std::vector<std::string>>)> done) {
#ifdef TALLYFIN_AUTOMATION
    // A scripted string answers with a single path, an array with its paths, and anything else
    // counts as cancelled. The native chooser is not shown.
    if (nlohmann::json answer; scripted_answer(answer)) {
        if (answer.is_string()) {
            done(std::vector<std::string>{answer.get<std::string>()});
        } else if (answer.is_array()) {
            done(answer.get<std::vector<std::string>>());
        } else {
            done(std::nullopt);
        }
        return;
    }
#endif
    // directory switches the chooser to folder selection. multiple decides whether more than one
    // item can be picked.
    GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                    parent_window(), action, nullptr, nullptr);
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(file_chooser, options.multiple ? TRUE : FALSE);
    for (const DialogFilter& filter : options.filters) {
        gtk_file_chooser_add_filter(file_chooser, make_filter(filter));
    }
    // Start in the given folder, else in the home folder rather than the
    // list of recent files.
    gtk_file_chooser_set_current_folder(file_chooser, options.default_path.empty()
                                                          ? g_get_home_dir()
                                                          : options.default_path.c_str());
    // done now belongs to the job and is called only from on_open_response.
    auto* job = new OpenJob{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_open_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

struct SaveJob {
    GtkFileChooserNative* chooser = nullptr;
    std::function<void(std::optional<std::string>)> done;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Accept with no filename from the chooser also gives nullopt, the same as a cancel.
    std::unique_ptr<SaveJob> job(static_cast<SaveJob*>(data));
    std::optional<std::string> answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name != nullptr) {
            answer = std::string(name);
            g_free(name);
        }
    }
    g_object_unref(job->chooser);
    job->done(std::move(answer));
}

void GtkPlatform::save_dialog(const SaveDialogOptions& options,
                              std::function<void(std::optional<std::string>)> done) {
#ifdef TALLYFIN_AUTOMATION
    // A scripted string is taken as the chosen path; anything else counts as cancelled.
    if (nlohmann::json answer; scripted_answer(answer)) {
        if (answer.is_string()) {
            done(answer.get<std::string>());
        } else {
            done(std::nullopt);
        }
        return;
    }
#endif
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), parent_window(),
        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    // The chooser asks before a chosen existing file is replaced, so done receives only paths the
    // user has confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    for (const DialogFilter& filter : options.filters) {
        gtk_file_chooser_add_filter(file_chooser, make_filter(filter));
    }
    // An absolute path is split: "/tmp/out.csv" opens /tmp with the name out.csv. A relative path
    // becomes only the suggested name, such as "out.csv", and the chooser keeps its default
    // folder. An empty path sets neither.
    if (!options.default_path.empty()) {
        if (g_path_is_absolute(options.default_path.c_str())) {
            gchar* folder = g_path_get_dirname(options.default_path.c_str());
            gchar* base = g_path_get_basename(options.default_path.c_str());
            gtk_file_chooser_set_current_folder(file_chooser, folder);
            gtk_file_chooser_set_current_name(file_chooser, base);
            g_free(folder);
            g_free(base);
        } else {
            gtk_file_chooser_set_current_name(file_chooser, options.default_path.c_str());
        }
    }
    auto* job = new SaveJob{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

struct MessageJob {
    MessageButtons buttons = MessageButtons::ok;
    std::function<void(bool)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    // OK and Yes count as confirmed. Cancel, No and closing the window count as declined. The
    // dialog is destroyed before done runs.
    std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
    bool confirmed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    job->done(confirmed);
}

void GtkPlatform::message_box(const MessageBoxOptions& options, std::function<void(bool)> done) {
    // warning and error map to their GTK types; every other kind is shown as information.
    GtkMessageType type = options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                          : options.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                                                               : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.empty()
                                                 ? context->identity.product_name.c_str()
                                                 : options.title.c_str());
    // Uses the caller's label when one is given, else GTK's stock mnemonic. The pointer is used
    // only within this call.
    auto label = [](const std::string& chosen, const char* fallback) {
        return chosen.empty() ? fallback : chosen.c_str();
    };
    // The declining button is added before the confirming one, so the confirming button comes
    // last.
    switch (options.buttons) {
        case MessageButtons::ok:
            gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, "_OK"),
                                  GTK_RESPONSE_OK);
            break;
        case MessageButtons::ok_cancel:
            gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.cancel_label, "_Cancel"),
                                  GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, "_OK"),
                                  GTK_RESPONSE_OK);
            break;
        case MessageButtons::yes_no:
            gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.cancel_label, "_No"),
                                  GTK_RESPONSE_NO);
            gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, "_Yes"),
                                  GTK_RESPONSE_YES);
            break;
    }
    // The box is modal but does not block: message_box returns at once and done is called from
    // on_message_response.
    auto* job = new MessageJob{options.buttons, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), job);
    gtk_widget_show_all(dialog);
}

Status GtkPlatform::open_url(const std::string& url) {
#ifdef TALLYFIN_AUTOMATION
    // The test build writes the addresses it would hand to the system's
    // handler, one a line, to the file named by TALLYFIN_E2E_OPENED_URLS.
    if (const char* file = std::getenv("TALLYFIN_E2E_OPENED_URLS"); file != nullptr && *file) {
        std::ofstream(file, std::ios::app) << url << '\n';
        return {};
    }
#endif
    GError* error = nullptr;
    // The system's default handler for the URL's scheme opens it. On failure the error's text is
    // returned, or "cannot open" followed by the URL when GLib gave no error.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "cannot open " + url;
        g_clear_error(&error);
        return make_error(text);
    }
    return {};
}

// Showing files in their folders: the desktop's file manager selects them
// when it offers the freedesktop.org ShowItems call on the session bus;
// else (no bus, no file manager there, or it fails) each folder is opened
// with the system's handler.
struct RevealJob {
    GtkPlatform* platform = nullptr;
    std::vector<std::string> items;
    std::function<void(Status)> done;
};

// How long to wait for the file manager's reply; past this the call fails and open_folders runs
// instead.
constexpr int kShowItemsTimeoutMs = 10000;

// Opens the parent folder of each item once, compared by folder URI: "/a/x", "/a/y" and "/b/z"
// open /a and /b. The first item whose folder cannot become a URI, such as one with a relative
// path, or whose folder fails to open ends the job with an error naming that item. Folders already
// opened stay open.
void open_folders(std::unique_ptr<RevealJob> job) {
    std::vector<std::string> opened;
    for (const std::string& item : job->items) {
        gchar* folder = g_path_get_dirname(item.c_str());
        gchar* uri = g_filename_to_uri(folder, nullptr, nullptr);
        g_free(folder);
        if (uri == nullptr) {
            job->done(make_error("Could not show " + item + " in its folder."));
            return;
        }
        std::string address = uri;
        g_free(uri);
        if (std::find(opened.begin(), opened.end(), address) != opened.end()) {
            continue;
        }
        if (Status shown = job->platform->open_url(address); !shown) {
            job->done(make_error("Could not show " + item + " in its folder: " + shown.error()));
            return;
        }
        opened.push_back(address);
    }
    job->done({});
}

void on_items_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    // Any failure of the call, such as no file manager on the bus or a timeout, falls back to
    // open_folders. A reply means the items were shown.
    std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        open_folders(std::move(job));
        return;
    }
    g_variant_unref(reply);
    job->done({});
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    // Without a session bus it falls back to open_folders. Items that cannot become file URIs are
    // left out of the ShowItems list, and the start-up id is sent empty. The job passes to the
    // call and is taken back in on_items_shown.
    std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        open_folders(std::move(job));
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& item : job->items) {
        gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
        if (uri != nullptr) {
            g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
        }
    }
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kShowItemsTimeoutMs, nullptr, on_items_shown, job.release());
    g_object_unref(bus);
}

void GtkPlatform::reveal_items(std::vector<std::string> items, std::function<void(Status)> done) {
    // Returns at once. done is called once, later, from on_items_shown or open_folders.
    auto* job = new RevealJob{this, std::move(items), std::move(done)};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, job);
}

void GtkPlatform::relaunch(std::function<void(Status)> done) {
    // The program's own file, read once at start; restart_program starts
    // the installed program it stands for, or after an install the new
    // version on trial.
    std::string exe = running_program_path();
    // With no known program file, nothing is started and only the error is reported.
    if (exe.empty()) {
        done(make_error("The program could not be started again: its file is not known."));
        return;
    }
    restart_program(exe, main_thread_poster(), [done = std::move(done)](Status started) {
        // Read before started is moved into done.
        bool ok = started.ok();
        done(std::move(started));
        if (ok) {
            // End this instance once the answer has gone out.
            g_idle_add(
                [](gpointer) -> gboolean {
                    gtk_main_quit();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        }
    });
}

WindowParts* GtkPlatform::find_window(std::string_view label) const {
    for (const auto& parts : windows) {
        if (parts->label == label) {
            return parts.get();
        }
    }
    return nullptr;
}

const WindowConfig* GtkPlatform::config_of(std::string_view label) const {
    // Searches the AppContext's windows, which run turns one by one into views, so every window
    // found by find_window has a config here.
    for (const WindowConfig& config : context->windows) {
        if (config.label == label) {
            return &config;
        }
    }
    return nullptr;
}

std::vector<std::string> GtkPlatform::window_labels() {
    std::vector<std::string> labels;
    for (const auto& parts : windows) {
        labels.push_back(parts->label);
    }
    return labels;
}

// An unknown label is left to the base Platform's answer. A known one is read from the GTK window
// together with its config.
Result<WindowState> GtkPlatform::window_state(std::string_view label) {
    WindowParts* parts = find_window(label);
    if (parts == nullptr) {
        return Platform::window_state(label);
    }
    return gtk::read_window_state(GTK_WINDOW(parts->window), *config_of(label));
}

// As with window_state, an unknown label goes to the base class; a known one is maximized or
// restored by the gtk helper using its config.
Status GtkPlatform::toggle_maximize(std::string_view label) {
    WindowParts* parts = find_window(label);
    if (parts == nullptr) {
        return Platform::toggle_maximize(label);
    }
    return gtk::toggle_window_maximize(GTK_WINDOW(parts->window), *config_of(label));
}

Result<WebViewState> GtkPlatform::webview_state(std::string_view label) {
    WindowParts* parts = find_window(label);
    if (parts == nullptr) {
        return Platform::webview_state(label);
    }
    // Each window holds one web view of the same label.
    return WebViewState{parts->label, parts->label, gtk::webview_bounds(GTK_WIDGET(parts->view))};
}

Status GtkPlatform::popup_menu(std::string_view window_label, std::shared_ptr<MenuNode> menu,
                               std::optional<PixelPoint> at, MenuChosen chosen) {
    WindowParts* parts = find_window(window_label);
    if (parts == nullptr) {
        return make_error("There is no window " + std::string(window_label) + ".");
    }
    // The menu is shown over the window's view, at the pointer when no position is given; chosen
    // receives the picked item.
    gtk::popup_menu_over(parts->view, menu, at, std::move(chosen));
    return {};
}

Status GtkPlatform::add_tray(std::shared_ptr<TrayIcon> tray, TrayHandlers handlers) {
    // The fallback icon and the view exist only after run has built them; before that nullptr is
    // passed for both.
    return trays_.add(std::move(tray), std::move(handlers), icon_,
                      windows.empty() ? nullptr : windows.front()->view);
}

PostToMain GtkPlatform::main_thread_poster() {
    // The lambda captures nothing and posts to the process-wide inbox, so a poster stays usable
    // after the platform and its windows are gone.
    return [](MainThreadTask task) { MainInbox::get().post(std::move(task)); };
}

}  // namespace

// Returns the GTK platform; the caller owns it and must call run before any other member.
std::unique_ptr<Platform> make_platform() {
    return std::make_unique<GtkPlatform>();
}

}  // namespace tallyfin::shell
