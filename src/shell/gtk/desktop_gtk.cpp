/*
 * Backs the shell's window, monitor, menu and tray requests with GTK, GDK, WebKitGTK and, for the
 * tray, X11. GDK reports logical pixels, which are multiplied by a scale factor into the physical
 * pixels the page sees, and popup positions are divided back. Menus are built from a MenuNode tree
 * each time they are shown, with a heap Choice for each item other than separators and submenus,
 * owned by that item's signal, and are destroyed from an idle callback after they close. Tray
 * icons use the deprecated GtkStatusIcon and need an X11 system tray. TrayArea keeps one heap
 * entry per icon id, whose address the icon's signal handlers hold as their data.
 */
#include "shell/gtk/desktop_gtk.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// Xlib's macro of this name would hide the program's own Status.
#undef Status

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace tallyfin::shell::gtk {

namespace {

// Rounds half away from zero: 333 logical pixels at scale 1.5 are 499.5 and become 500.
int physical(double logical, double scale) {
    return static_cast<int>(std::lround(logical * scale));
}

// Every field, the position included, is scaled by the same factor.
PixelRect physical_rect(const GdkRectangle& rect, double scale) {
    return {physical(rect.x, scale), physical(rect.y, scale), physical(rect.width, scale),
            physical(rect.height, scale)};
}

// The model text is copied into name, and a missing model leaves name empty; GDK's integer scale
// factor converts both rectangles.
MonitorInfo monitor_info(GdkMonitor* monitor, bool primary) {
    MonitorInfo info;
    const char* model = gdk_monitor_get_model(monitor);
    info.name = model != nullptr ? model : "";
    info.scale_factor = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    info.bounds = physical_rect(geometry, info.scale_factor);
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    info.work_area = physical_rect(work, info.scale_factor);
    info.primary = primary;
    return info;
}

bool is_primary(GdkDisplay* display, GdkMonitor* monitor) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // Without a primary monitor (a virtual screen), the first one counts.
    return primary != nullptr ? primary == monitor : gdk_display_get_monitor(display, 0) == monitor;
}

bool prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return false;
    }
    // g_object_get hands back a copy of the theme name, which is why it is freed below.
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
                 nullptr);
    bool named_dark = false;
    if (theme != nullptr) {
        gchar* lower = g_ascii_strdown(theme, -1);
        // Case is ignored: "Adwaita-Dark" lowers to "adwaita-dark" and counts as dark even when
        // the preference flag is off.
        named_dark = g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
        g_free(lower);
        g_free(theme);
    }
    return dark != FALSE || named_dark;
}

// "CmdOrCtrl+Shift+S" as GTK writes it: "<Control><Shift>s".
std::string gtk_accelerator(const std::string& accelerator) {
    std::string out;
    std::string key;
    std::size_t start = 0;
    // The <= makes the loop read the part after the last '+', or the whole text when there is
    // none; an empty input yields one empty part and so the empty result.
    while (start <= accelerator.size()) {
        std::size_t plus = accelerator.find('+', start);
        if (plus == std::string::npos) {
            plus = accelerator.size();
        }
        std::string part = accelerator.substr(start, plus - start);
        gchar* lower = g_ascii_strdown(part.c_str(), -1);
        std::string word = lower;
        g_free(lower);
        if (word == "cmdorctrl" || word == "commandorcontrol" || word == "ctrl" ||
            word == "control") {
            out += "<Control>";
        } else if (word == "shift") {
            out += "<Shift>";
        } else if (word == "alt" || word == "option") {
            out += "<Alt>";
        } else if (word == "super" || word == "meta" || word == "cmd" || word == "command") {
            out += "<Super>";
        } else {
            // Any word that is not a modifier is the key, and the last one wins; a one-character
            // key is lowered ("S" gives "s"), while longer names such as "F5" keep their case.
            key = part.size() == 1 ? word : part;
        }
        start = plus + 1;
    }
    // Without a key there is no accelerator at all: "Ctrl+Shift" and "Ctrl+" both give the empty
    // text.
    return key.empty() ? std::string() : out + key;
}

// What one menu item needs when it is activated; the shared node keeps the item's MenuNode alive
// for as long as the GTK item lives.
struct Choice {
    std::shared_ptr<MenuNode> node;
    MenuChosen chosen;
    WebKitWebView* view = nullptr;
};

// Destroy notifier of the activate connection, so each Choice is freed together with its GTK item.
void free_choice(gpointer data, GClosure*) {
    delete static_cast<Choice*>(data);
}

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* choice = static_cast<Choice*>(data);
    const MenuNode& node = *choice->node;
    // Predefined items act on the web view directly through WebKit's editing commands and never
    // reach the chosen callback; a predefined name without a matching command does nothing.
    if (node.kind == MenuKind::predefined) {
        const char* command = node.predefined == "Copy"        ? WEBKIT_EDITING_COMMAND_COPY
                              : node.predefined == "Cut"       ? WEBKIT_EDITING_COMMAND_CUT
                              : node.predefined == "Paste"     ? WEBKIT_EDITING_COMMAND_PASTE
                              : node.predefined == "SelectAll" ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                              : node.predefined == "Undo"      ? WEBKIT_EDITING_COMMAND_UNDO
                              : node.predefined == "Redo"      ? WEBKIT_EDITING_COMMAND_REDO
                                                               : nullptr;
        if (command != nullptr && choice->view != nullptr) {
            webkit_web_view_execute_editing_command(choice->view, command);
        }
        return;
    }
    if (choice->chosen) {
        choice->chosen(choice->node);
    }
}

// Fallback labels for predefined items that have no text of their own; unknown names give an empty
// label.
const char* predefined_label(const std::string& name) {
    return name == "Copy"        ? "Copy"
           : name == "Cut"       ? "Cut"
           : name == "Paste"     ? "Paste"
           : name == "SelectAll" ? "Select All"
           : name == "Undo"      ? "Undo"
           : name == "Redo"      ? "Redo"
                                 : "";
}

// Declared ahead because build_item and build_menu call each other for submenus.
GtkWidget* build_menu(const MenuNode& menu, const MenuChosen& chosen, WebKitWebView* view);

GtkWidget* build_item(const std::shared_ptr<MenuNode>& node, const MenuChosen& chosen,
                      WebKitWebView* view) {
    // A separator is recognised before anything else, so its text, state and accelerator are
    // ignored.
    if (node->kind == MenuKind::predefined && node->predefined == "Separator") {
        return gtk_separator_menu_item_new();
    }
    std::string text = node->text;
    if (node->kind == MenuKind::predefined && text.empty()) {
        text = predefined_label(node->predefined);
    }
    GtkWidget* item = nullptr;
    if (node->kind == MenuKind::check) {
        item = gtk_check_menu_item_new_with_label(text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked ? TRUE : FALSE);
    } else {
        item = gtk_menu_item_new_with_label(text.c_str());
    }
    if (node->kind == MenuKind::icon && node->icon) {
        // The picture before the label, in a box of its own.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        // The extra reference keeps the label alive while it is out of the item, until the box
        // holds it.
        g_object_ref(label);
        gtk_container_remove(GTK_CONTAINER(item), label);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GdkPixbuf* pixbuf = pixbuf_of(*node->icon);
        // The icon is scaled to 16 by 16 whatever its size; the scaled copy and the full pixbuf
        // are released once the image widget holds its own reference.
        GdkPixbuf* small = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        g_object_unref(label);
        g_object_unref(small);
        g_object_unref(pixbuf);
        gtk_container_add(GTK_CONTAINER(item), box);
    }
    gtk_widget_set_sensitive(item, node->enabled ? TRUE : FALSE);
    // Only a plain accel label takes the shortcut, so an icon item, whose child is now the box,
    // shows none; the shortcut is only displayed, and no accelerator group is bound here.
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
        guint key = 0;
        GdkModifierType mods{};
        std::string accelerator = gtk_accelerator(node->accelerator);
        if (!accelerator.empty()) {
            gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
        }
        if (key != 0) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        }
    }
    if (node->kind == MenuKind::submenu) {
        // A submenu item opens its child menu and gets no activate handler; every other item gets
        // a Choice of its own.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(*node, chosen, view));
    } else {
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                              new Choice{node, chosen, view}, free_choice, GConnectFlags{});
    }
    return item;
}

GtkWidget* build_menu(const MenuNode& menu, const MenuChosen& chosen, WebKitWebView* view) {
    GtkWidget* gtk_menu = gtk_menu_new();
    for (const std::shared_ptr<MenuNode>& child : menu.items) {
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), build_item(child, chosen, view));
    }
    // show_all makes every item visible before the menu pops up.
    gtk_widget_show_all(gtk_menu);
    return gtk_menu;
}

// A shown menu is built anew each time, and destroyed once it closed and
// its chosen item (which comes after the close) has been answered.
void on_menu_deactivate(GtkMenuShell* menu, gpointer) {
    // Destroying the menu also frees each item's Choice through free_choice.
    g_idle_add(
        [](gpointer data) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(data));
            return G_SOURCE_REMOVE;
        },
        menu);
}

// Every menu that is popped up goes through here, so each one is destroyed after it closes.
GtkWidget* shown_menu(const MenuNode& menu, const MenuChosen& chosen, WebKitWebView* view) {
    GtkWidget* gtk_menu = build_menu(menu, chosen, view);
    g_signal_connect(gtk_menu, "deactivate", G_CALLBACK(on_menu_deactivate), nullptr);
    return gtk_menu;
}

bool has_status_area() {
    GdkDisplay* display = gdk_display_get_default();
    // Outside X11, e.g. on Wayland, there is no status area to find, so tray icons are refused.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    std::string name =
        "_NET_SYSTEM_TRAY_S" +
        std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
    // A status area exists when some client owns the _NET_SYSTEM_TRAY_S<screen> selection of the
    // freedesktop system tray protocol; screen 0, for example, gives _NET_SYSTEM_TRAY_S0.
    Atom atom = XInternAtom(xdisplay, name.c_str(), False);
    return XGetSelectionOwner(xdisplay, atom) != 0;
}

const char* button_name(guint button) {
    // Every button other than 1 and 3, including 2 and any extra buttons, is reported as Middle.
    return button == 1 ? "Left" : button == 3 ? "Right" : "Middle";
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void emit_pointer(TrayArea::Entry* entry, GdkEventButton* event, const char* type,
                  const char* state) {
    if (!entry->handlers.pointer) {
        return;
    }
    TrayPointerEvent out;
    out.type = type;
    out.button = button_name(event->button);
    out.button_state = state;
    GdkScreen* screen = nullptr;
    GdkRectangle area{};
    gtk_status_icon_get_geometry(entry->icon, &screen, &area, nullptr);
    // The root window's scale turns the event's logical root coordinates and the icon's area into
    // physical pixels; without a screen the scale is 1.
    int scale =
        screen != nullptr ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
    out.position = {event->x_root * scale, event->y_root * scale};
    out.icon_rect = physical_rect(area, scale);
    entry->handlers.pointer(out);
}

gboolean on_tray_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* entry = static_cast<TrayArea::Entry*>(data);
    // GDK delivers a plain press for each click of a double click before the double press, so a
    // double click reaches the page as Click Down events followed by a DoubleClick.
    if (event->type == GDK_2BUTTON_PRESS) {
        emit_pointer(entry, event, "DoubleClick", "Down");
    } else if (event->type == GDK_BUTTON_PRESS) {
        emit_pointer(entry, event, "Click", "Down");
    }
    // FALSE lets GTK go on handling the press.
    return FALSE;
}

gboolean on_tray_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* entry = static_cast<TrayArea::Entry*>(data);
    emit_pointer(entry, event, "Click", "Up");
    const TrayIcon& tray = *entry->tray;
    // The right button opens the menu whenever there is one, and the left one only when
    // menu_on_left_click is set; the release event positions the menu at the pointer.
    if (tray.menu && (event->button == 3 || (event->button == 1 && tray.menu_on_left_click))) {
        GtkWidget* menu = shown_menu(*tray.menu, entry->handlers.chosen, entry->view);
        gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
    }
    // TRUE stops further handling of the release.
    return TRUE;
}

void show_settings(TrayArea::Entry& entry) {
    const TrayIcon& tray = *entry.tray;
    // Each branch yields a reference of its own, so the unref below is balanced: pixbuf_of returns
    // a new pixbuf, and the fallback is referenced first.
    GdkPixbuf* pixbuf = tray.icon                   ? pixbuf_of(*tray.icon)
                        : entry.fallback != nullptr ? GDK_PIXBUF(g_object_ref(entry.fallback))
                                                    : nullptr;
    if (pixbuf != nullptr) {
        // The picture fills the place the status area gives the icon, which
        // is known once the icon is embedded.
        int size = gtk_status_icon_get_size(entry.icon);
        // The size is 0 before the icon is embedded; 24 is used until size-changed calls back with
        // the real size.
        size = size > 0 ? size : 24;
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR);
        gtk_status_icon_set_from_pixbuf(entry.icon, scaled);
        g_object_unref(scaled);
        g_object_unref(pixbuf);
    }
    // An empty tooltip unsets the tooltip instead of showing an empty one.
    gtk_status_icon_set_tooltip_text(entry.icon,
                                     tray.tooltip.empty() ? nullptr : tray.tooltip.c_str());
    gtk_status_icon_set_title(entry.icon, tray.title.c_str());
    gtk_status_icon_set_visible(entry.icon, tray.visible ? TRUE : FALSE);
}
gboolean on_tray_size_changed(GtkStatusIcon*, gint, gpointer data) {
    // Redraws the whole icon at its new size; TRUE tells GTK that the size change was handled.
    show_settings(*static_cast<TrayArea::Entry*>(data));
    return TRUE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// Sizes and positions come out in physical pixels through the widget's scale factor; maximizable
// follows the same rule that toggle_window_maximize applies, so the page sees what a toggle would
// do.
WindowState read_window_state(GtkWindow* window, const WindowConfig& config) {
    GtkWidget* widget = GTK_WIDGET(window);
    WindowState state;
    const gchar* title = gtk_window_get_title(window);
    state.title = title != nullptr ? title : "";
    state.dark_theme = prefers_dark();
    double scale = gtk_widget_get_scale_factor(widget);
    state.scale_factor = scale;
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    GdkWindowState flags{};
    if (gdk_window != nullptr) {
        int x = 0;
        int y = 0;
        // inner is the client area at its origin on the screen, and outer is the frame with its
        // decorations.
        gdk_window_get_origin(gdk_window, &x, &y);
        state.inner = physical_rect(
            {x, y, gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window)}, scale);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        state.outer = physical_rect(frame, scale);
        flags = gdk_window_get_state(gdk_window);
        GdkDisplay* display = gdk_window_get_display(gdk_window);
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window)) {
            state.monitor = monitor_info(monitor, is_primary(display, monitor));
        }
    } else {
        // A window that is not yet realised has no GdkWindow, so its requested size is used at
        // 0,0, outer equals inner, the state flags stay empty and there is no monitor.
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        state.inner = physical_rect({0, 0, width, height}, scale);
        state.outer = state.inner;
    }
    state.focused = gtk_window_is_active(window) != FALSE;
    state.maximized = gtk_window_is_maximized(window) != FALSE;
    state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
    state.visible = gtk_widget_get_visible(widget) != FALSE;
    state.decorated = gtk_window_get_decorated(window) != FALSE;
    state.resizable = gtk_window_get_resizable(window) != FALSE;
    state.maximizable = config.maximizable && state.resizable;
    state.minimizable = config.minimizable;
    state.closable = gtk_window_get_deletable(window) != FALSE;
    state.enabled = gtk_widget_is_sensitive(widget) != FALSE;
    return state;
}

std::vector<MonitorInfo> read_monitors() {
    std::vector<MonitorInfo> monitors;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return monitors;
    }
    // Each monitor is checked for being primary against the same display.
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        monitors.push_back(monitor_info(monitor, is_primary(display, monitor)));
    }
    return monitors;
}

Result<PixelPoint> read_cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
        return make_error("This desktop has no pointer.");
    }
    int x = 0;
    int y = 0;
    // The logical position is scaled by the monitor under the pointer, e.g. x 100 on a scale-2
    // monitor gives 200; with no monitor there the scale is 1.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    double scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PixelPoint{x * scale, y * scale};
}

PixelRect webview_bounds(GtkWidget* view) {
    GtkWidget* top = gtk_widget_get_toplevel(view);
    int x = 0;
    int y = 0;
    // The position is relative to the top-level window, not to the screen.
    gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y);
    return physical_rect(
        {x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)},
        gtk_widget_get_scale_factor(view));
}

Status toggle_window_maximize(GtkWindow* window, const WindowConfig& config) {
    // Refuses when either the configuration or GTK rules out resizing, the same rule
    // read_window_state uses for maximizable.
    if (!config.maximizable || gtk_window_get_resizable(window) == FALSE) {
        return make_error("The window cannot be maximized.");
    }
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
    return {};
}

// Expects rgba to hold width × height pixels of 4 bytes each, as the row stride of width × 4
// assumes. g_bytes_new copies the pixels and the pixbuf keeps its own reference to the bytes, so
// ours is dropped here; the caller owns the returned pixbuf.
GdkPixbuf* pixbuf_of(const Image& image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

void popup_menu_over(WebKitWebView* view, const std::shared_ptr<MenuNode>& menu,
                     std::optional<PixelPoint> at, MenuChosen chosen) {
    GtkWidget* gtk_menu = shown_menu(*menu, chosen, view);
    GtkWidget* widget = GTK_WIDGET(view);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (at && window != nullptr) {
        double scale = gtk_widget_get_scale_factor(widget);
        // The physical point is divided back into logical pixels: (300, 150) at scale 2 becomes a
        // 1 by 1 rectangle at (150, 75), where the menu's top-left corner is placed.
        GdkRectangle rect{static_cast<int>(std::lround(at->x / scale)),
                          static_cast<int>(std::lround(at->y / scale)), 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(gtk_menu), window, &rect, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        // With no point, or with a view not yet realised, the menu opens at the pointer.
        gtk_menu_popup_at_pointer(GTK_MENU(gtk_menu), nullptr);
    }
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
TrayArea::~TrayArea() {
    // Each entry holds one reference to its icon; the entries themselves are freed with the map.
    for (auto& [id, entry] : entries_) {
        g_object_unref(entry->icon);
    }
}

Status TrayArea::add(std::shared_ptr<TrayIcon> tray, TrayHandlers handlers,
                     GdkPixbuf* fallback_icon, WebKitWebView* view) {
    // Checked before anything is created, so a refused icon creates nothing.
    if (!has_status_area()) {
        return make_error("This desktop has no status area for a tray icon.");
    }
    auto entry = std::make_unique<Entry>();
    entry->icon = gtk_status_icon_new();
    entry->tray = std::move(tray);
    entry->handlers = std::move(handlers);
    entry->fallback = fallback_icon;
    entry->view = view;
    // The handlers get the entry's raw address, which stays valid after the move below because the
    // entry lives on the heap and only its owning pointer moves.
    g_signal_connect(entry->icon, "button-press-event", G_CALLBACK(on_tray_press), entry.get());
    g_signal_connect(entry->icon, "button-release-event", G_CALLBACK(on_tray_release), entry.get());
    g_signal_connect(entry->icon, "size-changed", G_CALLBACK(on_tray_size_changed), entry.get());
    show_settings(*entry);
    // The key is copied out before the entry is given up to the map.
    std::string id = entry->tray->id;
    entries_[id] = std::move(entry);
    return {};
}

// Unknown ids are ignored; a known icon is redrawn from its current TrayIcon settings.
void TrayArea::refresh(const std::string& id) {
    auto it = entries_.find(id);
    if (it != entries_.end()) {
        show_settings(*it->second);
    }
}

// Unknown ids are ignored; a known icon is hidden and released before its entry is erased.
void TrayArea::remove(const std::string& id) {
    auto it = entries_.find(id);
    if (it != entries_.end()) {
        gtk_status_icon_set_visible(it->second->icon, FALSE);
        g_object_unref(it->second->icon);
        entries_.erase(it);
    }
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace tallyfin::shell::gtk
