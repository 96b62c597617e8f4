// Window, monitor and web-view queries, menus and tray icons on GTK 3.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "report/result.hpp"
#include "shell/config/context.hpp"
#include "shell/platform/desktop.hpp"

namespace tallyfin::shell::gtk {

WindowState read_window_state(GtkWindow* window, const WindowConfig& config);
std::vector<MonitorInfo> read_monitors();
Result<PixelPoint> read_cursor_position();
PixelRect webview_bounds(GtkWidget* view);
Status toggle_window_maximize(GtkWindow* window, const WindowConfig& config);

// A pixbuf of an image's pixels (copied).
GdkPixbuf* pixbuf_of(const Image& image);

// Shows `menu` over `view` at `at` (physical pixels within the view), or at
// the pointer when there is none; editing items act on `view`.
void popup_menu_over(WebKitWebView* view, const std::shared_ptr<MenuNode>& menu,
                     std::optional<PixelPoint> at, MenuChosen chosen);

// Tray icons in the desktop's status area (the X system tray).
class TrayArea {
  public:
    ~TrayArea();
    // Refused with a message when the desktop has no status area.
    Status add(std::shared_ptr<TrayIcon> tray, TrayHandlers handlers, GdkPixbuf* fallback_icon,
               WebKitWebView* view);
    void refresh(const std::string& id);
    void remove(const std::string& id);

    struct Entry {
        GtkStatusIcon* icon = nullptr;
        std::shared_ptr<TrayIcon> tray;
        TrayHandlers handlers;
        GdkPixbuf* fallback = nullptr;
        WebKitWebView* view = nullptr;
    };

  private:
    std::map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace tallyfin::shell::gtk
