// What the back end reports about windows, monitors and web views, and the
// objects the page builds for it to show: images, menus and tray icons.
// Positions and sizes are in physical pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallyfin::shell {

struct PixelPoint {
    double x = 0;
    double y = 0;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct MonitorInfo {
    std::string name;
    PixelRect bounds;
    PixelRect work_area;
    double scale_factor = 1;
    bool primary = false;
};

struct WindowState {
    std::string title;
    bool dark_theme = false;
    double scale_factor = 1;
    PixelRect inner;  // the client area
    PixelRect outer;  // with the window manager's frame
    std::optional<MonitorInfo> monitor;
    bool focused = false;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool visible = false;
    bool decorated = false;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = false;
    bool enabled = false;
    bool always_on_top = false;
};

// A web view's place within its window.
struct WebViewState {
    std::string label;
    std::string window_label;
    PixelRect bounds;
};

// An image as RGBA pixels, row by row, 4 bytes a pixel.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// One node of a menu: a menu or submenu with items, a plain, check or icon
// item, or a predefined item (a separator, or an editing action of the web
// view: "Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo").
enum class MenuKind { menu, submenu, item, check, icon, predefined };

struct MenuNode {
    // The handle the page knows the node by.
    std::uint32_t rid = 0;
    MenuKind kind = MenuKind::item;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;
    std::string predefined;
    std::shared_ptr<const Image> icon;
    std::vector<std::shared_ptr<MenuNode>> items;
    // The menu that holds the node, when one does: a node is in one menu at
    // most, so that menus are trees and every walk through them sees each
    // node once.
    std::weak_ptr<MenuNode> parent;
    // The page's channel that hears when the item is chosen.
    std::string channel;
};

// The back end calls this on the main thread when the user chooses an item.
using MenuChosen = std::function<void(const std::shared_ptr<MenuNode>& item)>;

struct TrayIcon {
    std::string id;
    std::shared_ptr<const Image> icon;
    std::string tooltip;
    std::string title;
    bool visible = true;
    bool menu_on_left_click = true;
    std::shared_ptr<MenuNode> menu;
    std::string channel;
};

// A pointer event on a tray icon: type "Click" or "DoubleClick", button
// "Left", "Right" or "Middle", state "Down" or "Up".
struct TrayPointerEvent {
    std::string type;
    std::string button;
    std::string button_state;
    PixelPoint position;
    PixelRect icon_rect;
};

struct TrayHandlers {
    std::function<void(const TrayPointerEvent&)> pointer;
    MenuChosen chosen;
};

}  // namespace tallyfin::shell
