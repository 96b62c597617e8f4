/*
 * Holds one fixed table of platform calls that the page in the "main" window may make, and answers
 * whether a call is granted by looking it up there. Any other window is refused before the table
 * is read. Separately, it limits the addresses the opener may hand to the system to four schemes,
 * matched by prefix without regard to ASCII case.
 */
#include "shell/config/permissions.hpp"

#include <array>

namespace tallyfin::shell {

namespace {

// `std::to_array` deduces the count, so entries can be added or removed without editing a size.
// Each entry is a pair of string literals with static lifetime, which keeps the span handed out
// valid for the whole run. Matching is exact and case-sensitive on both names, and the order and
// grouping are only for reading.
constexpr auto kGrants = std::to_array<Grant>({
    // Application information.
    {"app", "version"},
    {"app", "name"},
    {"app", "identifier"},
    {"app", "shell_version"},
    {"app", "installer_kind"},
    {"app", "supports_multiple_windows"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    // Events.
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    // Window queries (read-only) and the title bar's maximize toggle.
    {"window", "get_all_windows"},
    {"window", "title"},
    {"window", "theme"},
    {"window", "scale_factor"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "available_monitors"},
    {"window", "cursor_position"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_maximizable"},
    {"window", "is_minimizable"},
    {"window", "is_closable"},
    {"window", "is_visible"},
    {"window", "is_enabled"},
    {"window", "is_always_on_top"},
    {"window", "internal_toggle_maximize"},
    // Web-view queries.
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"webview", "internal_toggle_devtools"},
    // Paths, images, resources, menus, tray: the default sets.
    {"path", "resolve_directory"},
    {"path", "resolve"},
    {"path", "normalize"},
    {"path", "join"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "basename"},
    {"path", "is_absolute"},
    {"image", "new"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "rgba"},
    {"image", "size"},
    {"resources", "close"},
    {"menu", "new"},
    {"menu", "append"},
    {"menu", "prepend"},
    {"menu", "insert"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "items"},
    {"menu", "get"},
    {"menu", "popup"},
    {"menu", "create_default"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_window_menu"},
    {"menu", "text"},
    {"menu", "set_text"},
    {"menu", "is_enabled"},
    {"menu", "set_enabled"},
    {"menu", "set_accelerator"},
    {"menu", "is_checked"},
    {"menu", "set_checked"},
    {"menu", "set_icon"},
    {"tray", "new"},
    {"tray", "get_by_id"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_menu"},
    {"tray", "set_tooltip"},
    {"tray", "set_title"},
    {"tray", "set_visible"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_show_menu_on_left_click"},
    // Dialogs: message boxes, open, save.
    {"dialog", "message"},
    {"dialog", "ask"},
    {"dialog", "confirm"},
    {"dialog", "open"},
    {"dialog", "save"},
    // Opener: web, mail and telephone addresses, revealing a file.
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
    // Process: restart only.
    {"process", "restart"},
    // SQL.
    {"sql", "load"},
    {"sql", "select"},
    {"sql", "execute"},
    {"sql", "close"},
    // Updater.
    {"updater", "check"},
    {"updater", "download"},
    {"updater", "install"},
    {"updater", "download_and_install"},
});

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The span covers the static table, so it never dangles.
std::span<const Grant> main_window_grants() {
    return kGrants;
}

// The window label is compared exactly, so "Main" or any other label is refused every call. After
// that a linear scan finds the first pair whose plugin and command both match.
bool is_call_granted(std::string_view window, std::string_view plugin, std::string_view command) {
    if (window != kMainWindow) {
        return false;
    }
    for (const Grant& grant : kGrants) {
        if (grant.plugin == plugin && grant.command == command) {
            return true;
        }
    }
    return false;
}

// Only the scheme is checked, and no whitespace is trimmed. A leading space, "file:",
// "javascript:" or an empty address therefore returns false, while "mailto:" and "tel:" pass
// without slashes.
bool is_openable_url(std::string_view url) {
    return starts_with_ascii_ci(url, "http://") || starts_with_ascii_ci(url, "https://") ||
           starts_with_ascii_ci(url, "mailto:") || starts_with_ascii_ci(url, "tel:");
}

}  // namespace tallyfin::shell
