// The window and web-view queries, and what a back end without windows
// answers to them.
#include <cstdint>
#include <utility>

#include "shell/desktop/desktop_plugins.hpp"

namespace tallyfin::shell {

namespace {

// Shared error text for queries that a back end without a desktop cannot answer.
const char* const kNoDesktop = "This desktop does not offer that.";

// Ordered JSON keeps the keys in insertion order, so x comes before y and width before height in
// what the page receives.
nlohmann::ordered_json position_json(int x, int y) {
    nlohmann::ordered_json out;
    out["x"] = x;
    out["y"] = y;
    return out;
}

nlohmann::ordered_json size_json(int width, int height) {
    nlohmann::ordered_json out;
    out["width"] = width;
    out["height"] = height;
    return out;
}

// The window or web view a call names: its `label`, else the caller's own.
Result<std::string> label_of(const PluginCall& call) {
    return text_arg(call.args, "label", call.window_label);
}

// The rectangle is half-open: with bounds x 0 and width 1920, x 1919.5 is inside and x 1920
// belongs to whatever monitor starts there.
bool contains(const PixelRect& rect, double x, double y) {
    return x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height;
}

// An absent monitor becomes JSON null.
nlohmann::ordered_json optional_monitor(const std::optional<MonitorInfo>& monitor) {
    return monitor ? monitor_json(*monitor) : nlohmann::ordered_json();
}

}  // namespace

// Each of these base answers is a refusal, which the plugins below pass on to the page as the
// call's rejection.
Result<WindowState> Platform::window_state(std::string_view label) {
    return make_error("There is no window " + std::string(label) + ".");
}
Result<PixelPoint> Platform::cursor_position() {
    return make_error(kNoDesktop);
}
Status Platform::toggle_maximize(std::string_view label) {
    return make_error("There is no window " + std::string(label) + ".");
}
Result<WebViewState> Platform::webview_state(std::string_view label) {
    return make_error("There is no web view " + std::string(label) + ".");
}
Status Platform::toggle_devtools(std::string_view) {
    return make_error("Developer tools are not available in this build.");
}
Result<Image> Platform::decode_image(std::string_view) {
    return make_error("Images cannot be read on this desktop.");
}
Status Platform::popup_menu(std::string_view, std::shared_ptr<MenuNode>, std::optional<PixelPoint>,
                            MenuChosen) {
    return make_error("Menus cannot be shown on this desktop.");
}
Status Platform::add_tray(std::shared_ptr<TrayIcon>, TrayHandlers) {
    return make_error("This desktop has no status area for a tray icon.");
}

// Accepts only integers from 0 to UINT32_MAX: -1, 4294967296, 3.5 and a missing key all give
// nullopt.
std::optional<ResourceTable::Id> rid_arg(const nlohmann::json& args, std::string_view key) {
    std::optional<long long> value = int_arg(args, key);
    if (!value || *value < 0 || *value > static_cast<long long>(UINT32_MAX)) {
        return std::nullopt;
    }
    return static_cast<ResourceTable::Id>(*value);
}

// Only a JSON integer is taken; a fractional number, a numeric text such as "7", or arguments that
// are not an object give nullopt.
std::optional<long long> int_arg(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) {
        return std::nullopt;
    }
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<long long>();
}

// Builds the monitor as the page reads it: an empty name becomes null, and bounds and work area
// are each split into a position and a size.
nlohmann::ordered_json monitor_json(const MonitorInfo& monitor) {
    nlohmann::ordered_json out;
    out["name"] =
        monitor.name.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(monitor.name);
    out["position"] = position_json(monitor.bounds.x, monitor.bounds.y);
    out["size"] = size_json(monitor.bounds.width, monitor.bounds.height);
    nlohmann::ordered_json work;
    work["position"] = position_json(monitor.work_area.x, monitor.work_area.y);
    work["size"] = size_json(monitor.work_area.width, monitor.work_area.height);
    out["workArea"] = std::move(work);
    out["scaleFactor"] = monitor.scale_factor;
    return out;
}

bool WindowPlugin::handle(PluginCall& call, Host& host) {
    Platform& platform = host.platform();
    const std::string& command = call.command;
    if (command == "get_all_windows") {
        call.reply.resolve(platform.window_labels());
        return true;
    }
    // The monitor list is asked for once per command and converted in the platform's order.
    if (command == "available_monitors") {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const MonitorInfo& monitor : platform.monitors()) {
            list.push_back(monitor_json(monitor));
        }
        call.reply.resolve(list);
        return true;
    }
    if (command == "primary_monitor") {
        std::optional<MonitorInfo> primary;
        // The loop does not stop at the first flagged monitor, so when several are flagged the
        // last one wins; when none is flagged the answer is null.
        for (const MonitorInfo& monitor : platform.monitors()) {
            if (monitor.primary) {
                primary = monitor;
            }
        }
        call.reply.resolve(optional_monitor(primary));
        return true;
    }
    if (command == "monitor_from_point") {
        // value() returns a copy, which the const reference keeps alive; a missing key, or
        // arguments that are not an object, give null and so the rejection below.
        const nlohmann::json& x =
            call.args.is_object() ? call.args.value("x", nlohmann::json()) : nlohmann::json();
        const nlohmann::json& y =
            call.args.is_object() ? call.args.value("y", nlohmann::json()) : nlohmann::json();
        if (!x.is_number() || !y.is_number()) {
            call.reply.reject("monitor_from_point needs the numbers x and y.");
            return true;
        }
        std::optional<MonitorInfo> found;
        for (const MonitorInfo& monitor : platform.monitors()) {
            // The first monitor that contains the point wins; integer coordinates are accepted and
            // read as doubles.
            if (!found && contains(monitor.bounds, x.get<double>(), y.get<double>())) {
                found = monitor;
            }
        }
        call.reply.resolve(optional_monitor(found));
        return true;
    }
    if (command == "cursor_position") {
        Result<PixelPoint> point = platform.cursor_position();
        if (!point) {
            call.reply.reject(point.error());
            return true;
        }
        nlohmann::ordered_json out;
        out["x"] = point->x;
        out["y"] = point->y;
        call.reply.resolve(out);
        return true;
    }
    if (command == "internal_toggle_maximize") {
        Result<std::string> label = label_of(call);
        // A bad label is turned into the failing status, so both kinds of failure reach the page
        // through the same rejection.
        Status toggled = label ? platform.toggle_maximize(*label) : Status(label.take_error());
        if (toggled) {
            call.reply.resolve(nullptr);
        } else {
            call.reply.reject(toggled.error());
        }
        return true;
    }

    // The rest read the state of one window.
    Result<std::string> label = label_of(call);
    // Every command not matched above comes here, so the window is looked up before the command is
    // checked; a missing window rejects the call even for a command this plugin would not handle.
    Result<WindowState> state =
        label ? platform.window_state(*label) : Result<WindowState>(label.take_error());
    if (!state) {
        call.reply.reject(state.error());
        return true;
    }
    const WindowState& w = *state;
    // Each boolean query is a lookup in this table, e.g. "is_visible" answers w.visible; another
    // flag needs only another row.
    const std::pair<const char*, bool> flags[] = {
        {"is_focused", w.focused},         {"is_maximized", w.maximized},
        {"is_minimized", w.minimized},     {"is_fullscreen", w.fullscreen},
        {"is_visible", w.visible},         {"is_decorated", w.decorated},
        {"is_resizable", w.resizable},     {"is_maximizable", w.maximizable},
        {"is_minimizable", w.minimizable}, {"is_closable", w.closable},
        {"is_enabled", w.enabled},         {"is_always_on_top", w.always_on_top},
    };
    for (const auto& [flag, value] : flags) {
        if (command == flag) {
            call.reply.resolve(value);
            return true;
        }
    }
    if (command == "title") {
        call.reply.resolve(w.title);
    } else if (command == "theme") {
        // The theme is reported as the text "dark" or "light", not as a boolean.
        call.reply.resolve(w.dark_theme ? "dark" : "light");
    } else if (command == "scale_factor") {
        call.reply.resolve(w.scale_factor);
    } else if (command == "inner_position") {
        call.reply.resolve(position_json(w.inner.x, w.inner.y));
    } else if (command == "outer_position") {
        call.reply.resolve(position_json(w.outer.x, w.outer.y));
    } else if (command == "inner_size") {
        call.reply.resolve(size_json(w.inner.width, w.inner.height));
    } else if (command == "outer_size") {
        call.reply.resolve(size_json(w.outer.width, w.outer.height));
    } else if (command == "current_monitor") {
        // The answer is null when the window's monitor is unknown.
        call.reply.resolve(optional_monitor(w.monitor));
    } else {
        // The window state has been read but the command is unknown, so the call is passed on.
        return false;
    }
    return true;
}

bool WebViewPlugin::handle(PluginCall& call, Host& host) {
    Platform& platform = host.platform();
    if (call.command == "get_all_webviews") {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // Web views are found through the window labels; a window whose webview_state fails is
        // left out instead of failing the list.
        for (const std::string& label : platform.window_labels()) {
            Result<WebViewState> view = platform.webview_state(label);
            if (view) {
                nlohmann::ordered_json entry;
                entry["label"] = view->label;
                entry["windowLabel"] = view->window_label;
                list.push_back(std::move(entry));
            }
        }
        call.reply.resolve(list);
        return true;
    }
    if (call.command == "internal_toggle_devtools") {
        Result<std::string> label = label_of(call);
        Status toggled = label ? platform.toggle_devtools(*label) : Status(label.take_error());
        if (toggled) {
            call.reply.resolve(nullptr);
        } else {
            call.reply.reject(toggled.error());
        }
        return true;
    }
    // Only the two geometry queries remain; anything else is not handled here.
    if (call.command != "webview_position" && call.command != "webview_size") {
        return false;
    }
    Result<std::string> label = label_of(call);
    Result<WebViewState> view =
        label ? platform.webview_state(*label) : Result<WebViewState>(label.take_error());
    if (!view) {
        call.reply.reject(view.error());
    } else if (call.command == "webview_position") {
        call.reply.resolve(position_json(view->bounds.x, view->bounds.y));
    } else {
        // Position and size are the two halves of the same bounds rectangle that webview_state
        // reports.
        call.reply.resolve(size_json(view->bounds.width, view->bounds.height));
    }
    return true;
}

// Builds one instance of each desktop plugin and gives the caller ownership of the list.
std::vector<std::unique_ptr<Plugin>> make_desktop_plugins() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<WindowPlugin>());
    plugins.push_back(std::make_unique<WebViewPlugin>());
    plugins.push_back(std::make_unique<PathPlugin>());
    plugins.push_back(std::make_unique<ImagePlugin>());
    plugins.push_back(std::make_unique<ResourcesPlugin>());
    plugins.push_back(std::make_unique<MenuPlugin>());
    plugins.push_back(std::make_unique<TrayPlugin>());
    return plugins;
}

}  // namespace tallyfin::shell
