// Menus the page builds (items, check and icon items, separators and
// editing actions, submenus) and tray icons, kept as handles; the back end
// shows them, and the user's choices and clicks go to the page's channels.
#include <algorithm>
#include <utility>

#include "shell/desktop/desktop_plugins.hpp"

namespace tallyfin::shell {

namespace {

using Node = std::shared_ptr<MenuNode>;

constexpr std::pair<MenuKind, std::string_view> kKinds[] = {
    {MenuKind::menu, "Menu"},     {MenuKind::submenu, "Submenu"},
    {MenuKind::item, "MenuItem"}, {MenuKind::check, "Check"},
    {MenuKind::icon, "Icon"},     {MenuKind::predefined, "Predefined"},
};

constexpr std::string_view kPredefined[] = {"Separator", "Copy", "Cut", "Paste",
                                            "SelectAll", "Undo", "Redo"};

std::string_view kind_name(MenuKind kind) {
    for (const auto& [k, name] : kKinds) {
        if (k == kind) {
            return name;
        }
    }
    return "MenuItem";
}

std::optional<MenuKind> kind_from(const nlohmann::json& value) {
    if (value.is_string()) {
        for (const auto& [k, name] : kKinds) {
            if (value.get<std::string>() == name) {
                return k;
            }
        }
    }
    return std::nullopt;
}

bool has_items(const MenuNode& node) {
    return node.kind == MenuKind::menu || node.kind == MenuKind::submenu;
}

// The page's handle of a node, given again when it was closed meanwhile.
nlohmann::ordered_json handle_json(const Node& node, ResourceTable& resources) {
    if (resources.get<MenuNode>(node->rid, kMenuResource) != node) {
        node->rid = resources.add(node, std::string(kMenuResource));
    }
    return nlohmann::ordered_json::array({node->rid, kind_name(node->kind)});
}

// Answers the reply and gives true when the result failed.
template <class T>
bool refused(Result<T>& result, Reply& reply) {
    if (!result) {
        reply.reject(result.error());
        return true;
    }
    return false;
}

// An icon argument: an image handle, the bytes of an image, or its path,
// whose file was read already (into `files`).
Result<std::shared_ptr<const Image>> icon_from(const nlohmann::json& value, Host& host,
                                               const LoadedImages& files) {
    if (value.is_number_integer()) {
        auto image =
            host.resources().get<Image>(rid_arg({{"rid", value}}).value_or(0), kImageResource);
        if (!image) {
            return make_error("There is no image with this handle.");
        }
        return std::shared_ptr<const Image>(image);
    }
    if (value.is_string()) {
        auto file = files.find(value.get_ref<const std::string&>());
        if (file == files.end()) {
            return make_error("Could not read the image " + value.get<std::string>() + ".");
        }
        return file->second;
    }
    std::optional<std::string> bytes = bytes_from_list(value);
    if (!bytes) {
        return make_error("An icon is an image handle, its bytes or its path.");
    }
    Result<Image> image = read_image(host.platform(), *bytes);
    if (!image) {
        return image.take_error();
    }
    return std::shared_ptr<const Image>(std::make_shared<Image>(std::move(*image)));
}

// The kind of a nested item, from the options it has.
MenuKind inferred_kind(const nlohmann::json& options) {
    return options.contains("item")      ? MenuKind::predefined
           : options.contains("items")   ? MenuKind::submenu
           : options.contains("checked") ? MenuKind::check
           : options.contains("icon")    ? MenuKind::icon
                                         : MenuKind::item;
}

// The icon files that building a node from `options` reads, as the builder
// below walks them.
void icon_files_of(std::optional<MenuKind> kind, const nlohmann::json& options,
                   std::vector<std::string>& paths) {
    if (!options.is_object()) {
        return;
    }
    kind = kind ? kind : inferred_kind(options);
    if (*kind == MenuKind::icon && options.contains("icon") && options["icon"].is_string()) {
        paths.push_back(options["icon"].get<std::string>());
    }
    if ((*kind == MenuKind::menu || *kind == MenuKind::submenu) && options.contains("items") &&
        options["items"].is_array()) {
        for (const nlohmann::json& entry : options["items"]) {
            icon_files_of(std::nullopt, entry, paths);
        }
    }
}

// The levels of menus in `node` and below it: 0 for an item, 1 for a menu
// of items, one more for each level of submenus.
int menu_levels(const MenuNode& node) {
    if (!has_items(node)) {
        return 0;
    }
    int below = 0;
    for (const Node& child : node.items) {
        below = std::max(below, menu_levels(*child));
    }
    return 1 + below;
}

struct Builder {
    Host& host;
    std::string channel;
    long long& next_id;
    const LoadedImages& icon_files;

    std::string fresh_id(const nlohmann::json& options) {
        std::string id = text_arg(options, "id");
        return id.empty() ? "menu-item-" + std::to_string(next_id++) : id;
    }

    // A node from its options; `kind` is inferred for nested items.
    Result<Node> make(std::optional<MenuKind> kind, const nlohmann::json& options) {
        if (!options.is_object()) {
            return make_error("A menu item is given by its options or as [handle, kind].");
        }
        if (!kind) {
            kind = inferred_kind(options);
        }
        auto node = std::make_shared<MenuNode>();
        node->kind = *kind;
        node->id = fresh_id(options);
        node->text = text_arg(options, "text");
        node->enabled = bool_arg(options, "enabled", true);
        node->checked = bool_arg(options, "checked", false);
        node->accelerator = text_arg(options, "accelerator");
        node->channel = channel;
        if (*kind == MenuKind::predefined) {
            const nlohmann::json& item = options.contains("item") ? options["item"] : options;
            std::string name = item.is_string() ? item.get<std::string>() : "";
            if (std::find(std::begin(kPredefined), std::end(kPredefined), name) ==
                std::end(kPredefined)) {
                return make_error("The predefined menu item " +
                                  (name.empty() ? item.dump() : name) +
                                  " is not offered; use Separator, Copy, Cut, Paste, SelectAll, "
                                  "Undo or Redo.");
            }
            node->predefined = name;
        }
        if (*kind == MenuKind::icon && options.contains("icon") && !options["icon"].is_null()) {
            Result<std::shared_ptr<const Image>> icon =
                icon_from(options["icon"], host, icon_files);
            if (!icon) {
                return icon.take_error();
            }
            node->icon = *icon;
        }
        if (has_items(*node) && options.contains("items")) {
            Status added = add_items(node, options["items"], node->items.size());
            if (!added) {
                return added.take_error();
            }
        }
        node->rid = host.resources().add(node, std::string(kMenuResource));
        return node;
    }

    // One entry of an `items` list: [handle, kind] of an existing node, or
    // the options of a new one.
    Result<Node> item(const nlohmann::json& entry) {
        if (entry.is_array()) {
            if (entry.size() != 2 || !kind_from(entry[1])) {
                return make_error("An existing menu item is given as [handle, kind].");
            }
            return existing(rid_arg({{"rid", entry[0]}}), *kind_from(entry[1]));
        }
        return make(std::nullopt, entry);
    }

    Result<Node> existing(std::optional<ResourceTable::Id> rid, MenuKind kind) {
        auto node = rid ? host.resources().get<MenuNode>(*rid, kMenuResource) : nullptr;
        if (!node || node->kind != kind) {
            return make_error("There is no " + std::string(kind_name(kind)) + " with this handle.");
        }
        return node;
    }

    // Puts the entries of `list` into `parent` at `position`. A node is in
    // one menu at most, so that menus are trees; one that is in a menu
    // already, that holds `parent`, or that would nest menus deeper than
    // kMaxMenuDepth is refused, and then none of the entries goes in.
    Status add_items(const Node& parent, const nlohmann::json& list, std::size_t position) {
        if (!list.is_array()) {
            return make_error("The items of a menu are a list.");
        }
        int levels_above = 0;
        for (Node above = parent->parent.lock(); above; above = above->parent.lock()) {
            ++levels_above;
        }
        std::vector<Node> nodes;
        for (const nlohmann::json& entry : list) {
            Result<Node> node = item(entry);
            if (!node) {
                return node.take_error();
            }
            for (Node chain = parent; chain; chain = chain->parent.lock()) {
                if (chain == *node) {
                    return make_error("A menu cannot hold itself, within its own items or deeper.");
                }
            }
            if (!(*node)->parent.expired() ||
                std::find(nodes.begin(), nodes.end(), *node) != nodes.end()) {
                return make_error("The menu item " + (*node)->id +
                                  " is in a menu already: remove it from there first, or make "
                                  "a new item.");
            }
            if (levels_above + 1 + menu_levels(**node) > kMaxMenuDepth) {
                return make_error("The menu item " + (*node)->id + " cannot go into " + parent->id +
                                  ": menus nest at most " + std::to_string(kMaxMenuDepth) +
                                  " levels deep.");
            }
            nodes.push_back(*node);
        }
        for (const Node& node : nodes) {
            node->parent = parent;
        }
        position = std::min(position, parent->items.size());
        parent->items.insert(parent->items.begin() + static_cast<std::ptrdiff_t>(position),
                             nodes.begin(), nodes.end());
        return {};
    }
};

std::string channel_arg(const nlohmann::json& args) {
    if (args.is_object() && args.contains("handler")) {
        const nlohmann::json& handler = args["handler"];
        if (handler.is_string()) {
            return handler.get<std::string>();
        }
        if (handler.is_object()) {
            return text_arg(handler, "id");
        }
    }
    return {};
}

Node find_by_id(const Node& node, const std::string& id) {
    for (const Node& child : node->items) {
        if (child->id == id) {
            return child;
        }
        if (Node found = find_by_id(child, id)) {
            return found;
        }
    }
    return nullptr;
}

// A point argument: {x, y} in physical pixels, or {Physical: {x, y}} or
// {Logical: {x, y}} (logical pixels times the window's scale).
std::optional<PixelPoint> point_arg(const nlohmann::json& at, Platform& platform,
                                    const std::string& window) {
    if (!at.is_object()) {
        return std::nullopt;
    }
    const nlohmann::json* xy = &at;
    double scale = 1;
    if (at.contains("Physical")) {
        xy = &at["Physical"];
    } else if (at.contains("Logical")) {
        xy = &at["Logical"];
        Result<WindowState> state = platform.window_state(window);
        scale = state ? state->scale_factor : 1;
    }
    if (!xy->is_object() || !xy->contains("x") || !xy->contains("y") || !(*xy)["x"].is_number() ||
        !(*xy)["y"].is_number()) {
        return std::nullopt;
    }
    return PixelPoint{(*xy)["x"].get<double>() * scale, (*xy)["y"].get<double>() * scale};
}

MenuChosen chosen_handler(Host& host) {
    Host* target = &host;
    return [target](const Node& item) {
        if (item->kind == MenuKind::check) {
            item->checked = !item->checked;
        }
        if (!item->channel.empty()) {
            target->send_to_channel(item->channel, item->id);
        }
    };
}

// The editing menu that create_default answers.
nlohmann::json default_menu_options() {
    return {{"items",
             {{{"text", "Edit"},
               {"items",
                {{{"item", "Undo"}},
                 {{"item", "Redo"}},
                 {{"item", "Separator"}},
                 {{"item", "Cut"}},
                 {{"item", "Copy"}},
                 {{"item", "Paste"}},
                 {{"item", "SelectAll"}}}}}}}};
}

nlohmann::ordered_json rid_and_id(const MenuNode& node) {
    return nlohmann::ordered_json::array({node.rid, node.id});
}

}  // namespace

bool MenuPlugin::handle(PluginCall& call, Host& host) {
    const std::string& command = call.command;
    const nlohmann::json& args = call.args;
    std::vector<std::string> icon_files;
    if (command == "new" && args.is_object() && args.contains("options")) {
        icon_files_of(kind_from(args.value("kind", nlohmann::json())), args["options"], icon_files);
    } else if ((command == "append" || command == "prepend" || command == "insert") &&
               args.is_object() && args.contains("items")) {
        const nlohmann::json& items = args["items"];
        for (const nlohmann::json& entry :
             items.is_object() ? nlohmann::json::array({items}) : items) {
            icon_files_of(std::nullopt, entry, icon_files);
        }
    } else if (command == "set_icon" && args.is_object() && args.contains("icon") &&
               args["icon"].is_string()) {
        icon_files.push_back(args["icon"].get<std::string>());
    }
    return run_after_reading(files_, std::move(icon_files), call, host,
                             [this](PluginCall& later, Host& owner, const LoadedImages& icons) {
                                 return run(later, owner, icons);
                             });
}

bool MenuPlugin::run(PluginCall& call, Host& host, const LoadedImages& icons) {
    const std::string& command = call.command;
    const nlohmann::json& args = call.args;
    Builder builder{host, channel_arg(args), next_id_, icons};

    if (command == "new" || command == "create_default") {
        std::optional<MenuKind> kind =
            command == "new" ? kind_from(args.is_object() ? args.value("kind", nlohmann::json())
                                                          : nlohmann::json())
                             : MenuKind::menu;
        if (!kind) {
            call.reply.reject(
                "new needs kind: Menu, Submenu, MenuItem, Check, Icon or Predefined.");
            return true;
        }
        nlohmann::json options = command == "new" ? (args.is_object() && args.contains("options") &&
                                                             args["options"].is_object()
                                                         ? args["options"]
                                                         : nlohmann::json::object())
                                                  : default_menu_options();
        Result<Node> node = builder.make(kind, options);
        if (!refused(node, call.reply)) {
            call.reply.resolve(rid_and_id(**node));
        }
        return true;
    }
    if (command == "set_as_app_menu" || command == "set_as_window_menu") {
        call.reply.reject(
            "The window has no menu bar; show the menu with popup or on a tray icon instead.");
        return true;
    }

    static const std::string_view kCommands[] = {
        "append",     "prepend",     "insert",          "remove",     "remove_at",
        "items",      "get",         "popup",           "text",       "set_text",
        "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked",
        "set_icon"};
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
        return false;
    }
    std::optional<MenuKind> kind =
        kind_from(args.is_object() ? args.value("kind", nlohmann::json()) : nlohmann::json());
    if (!kind) {
        call.reply.reject(command + " needs the kind of the menu item.");
        return true;
    }
    Result<Node> found = builder.existing(rid_arg(args), *kind);
    if (refused(found, call.reply)) {
        return true;
    }
    Node node = *found;
    ResourceTable& resources = host.resources();

    if (command == "append" || command == "prepend" || command == "insert") {
        if (!has_items(*node)) {
            call.reply.reject("Only a menu or submenu holds items.");
            return true;
        }
        std::size_t position = node->items.size();
        if (command == "prepend") {
            position = 0;
        } else if (command == "insert") {
            std::optional<long long> at = int_arg(args, "position");
            if (!at || *at < 0) {
                call.reply.reject("insert needs position, a whole number from 0.");
                return true;
            }
            position = static_cast<std::size_t>(*at);
        }
        nlohmann::json items = args.contains("items") ? args["items"] : nlohmann::json();
        if (items.is_object() || (items.is_array() && items.size() == 2 && kind_from(items[1]))) {
            items = nlohmann::json::array({items});  // one item rather than a list
        }
        Status added = builder.add_items(node, items, position);
        if (added) {
            call.reply.resolve(nullptr);
        } else {
            call.reply.reject(added.error());
        }
    } else if (command == "remove" || command == "remove_at") {
        if (!has_items(*node)) {
            call.reply.reject("Only a menu or submenu holds items.");
            return true;
        }
        if (command == "remove_at") {
            std::optional<long long> at = int_arg(args, "position");
            if (!at || *at < 0 || *at >= static_cast<long long>(node->items.size())) {
                call.reply.resolve(nullptr);
                return true;
            }
            Node removed = node->items[static_cast<std::size_t>(*at)];
            node->items.erase(node->items.begin() + static_cast<std::ptrdiff_t>(*at));
            removed->parent.reset();
            call.reply.resolve(handle_json(removed, resources));
            return true;
        }
        Result<Node> item = builder.item(args.contains("item") ? args["item"] : nlohmann::json());
        if (refused(item, call.reply)) {
            return true;
        }
        auto it = std::find(node->items.begin(), node->items.end(), *item);
        if (it == node->items.end()) {
            call.reply.reject("The item is not in this menu.");
            return true;
        }
        node->items.erase(it);
        (*item)->parent.reset();
        call.reply.resolve(nullptr);
    } else if (command == "items") {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Node& child : node->items) {
            list.push_back(handle_json(child, resources));
        }
        call.reply.resolve(list);
    } else if (command == "get") {
        Node child = find_by_id(node, text_arg(args, "id"));
        call.reply.resolve(child ? handle_json(child, resources) : nlohmann::ordered_json());
    } else if (command == "popup") {
        if (!has_items(*node)) {
            call.reply.reject("Only a menu or submenu can pop up.");
            return true;
        }
        std::string window = text_arg(args, "window", call.window_label);
        std::optional<PixelPoint> at =
            args.contains("at") ? point_arg(args["at"], host.platform(), window) : std::nullopt;
        Status shown = host.platform().popup_menu(window, node, at, chosen_handler(host));
        if (shown) {
            call.reply.resolve(nullptr);
        } else {
            call.reply.reject(shown.error());
        }
    } else if (command == "text") {
        call.reply.resolve(node->text);
    } else if (command == "set_text") {
        node->text = text_arg(args, "text");
        call.reply.resolve(nullptr);
    } else if (command == "is_enabled") {
        call.reply.resolve(node->enabled);
    } else if (command == "set_enabled") {
        node->enabled = bool_arg(args, "enabled", node->enabled);
        call.reply.resolve(nullptr);
    } else if (command == "set_accelerator") {
        node->accelerator = text_arg(args, "accelerator");
        call.reply.resolve(nullptr);
    } else if (command == "is_checked" || command == "set_checked") {
        if (node->kind != MenuKind::check) {
            call.reply.reject("Only a Check item is checked or not.");
        } else if (command == "is_checked") {
            call.reply.resolve(node->checked);
        } else {
            node->checked = bool_arg(args, "checked", node->checked);
            call.reply.resolve(nullptr);
        }
    } else {  // set_icon
        if (node->kind != MenuKind::icon) {
            call.reply.reject("Only an Icon item has an icon.");
            return true;
        }
        if (!args.contains("icon") || args["icon"].is_null()) {
            node->icon = nullptr;
        } else {
            Result<std::shared_ptr<const Image>> icon = icon_from(args["icon"], host, icons);
            if (refused(icon, call.reply)) {
                return true;
            }
            node->icon = *icon;
        }
        call.reply.resolve(nullptr);
    }
    return true;
}

namespace {

// Applies the tray settings that `options` holds; icon files were read into
// `icons`.
Status apply_tray_options(TrayIcon& tray, const nlohmann::json& options, Host& host,
                          const LoadedImages& icons) {
    if (options.contains("icon") && !options["icon"].is_null()) {
        Result<std::shared_ptr<const Image>> icon = icon_from(options["icon"], host, icons);
        if (!icon) {
            return icon.take_error();
        }
        tray.icon = *icon;
    }
    if (options.contains("menu")) {
        const nlohmann::json& menu = options["menu"];
        if (menu.is_null()) {
            tray.menu = nullptr;
        } else {
            std::optional<MenuKind> kind =
                menu.is_array() && menu.size() == 2 ? kind_from(menu[1]) : std::nullopt;
            auto node = kind == MenuKind::menu || kind == MenuKind::submenu
                            ? host.resources().get<MenuNode>(
                                  rid_arg({{"rid", menu[0]}}).value_or(0), kMenuResource)
                            : nullptr;
            if (!node || node->kind != *kind) {
                return make_error("A tray icon's menu is given as [handle, \"Menu\"].");
            }
            tray.menu = node;
        }
    }
    tray.tooltip = text_arg(options, "tooltip", tray.tooltip);
    tray.title = text_arg(options, "title", tray.title);
    tray.visible = bool_arg(options, "visible", tray.visible);
    tray.menu_on_left_click = bool_arg(options, "menuOnLeftClick", tray.menu_on_left_click);
    tray.menu_on_left_click = bool_arg(options, "showMenuOnLeftClick", tray.menu_on_left_click);
    return {};
}

nlohmann::ordered_json tray_event_json(const TrayIcon& tray, const TrayPointerEvent& event) {
    nlohmann::ordered_json out;
    out["type"] = event.type;
    out["id"] = tray.id;
    out["position"] = {{"x", event.position.x}, {"y", event.position.y}};
    nlohmann::ordered_json rect;
    rect["position"] = {{"x", event.icon_rect.x}, {"y", event.icon_rect.y}};
    rect["size"] = {{"width", event.icon_rect.width}, {"height", event.icon_rect.height}};
    out["rect"] = std::move(rect);
    out["button"] = event.button;
    out["buttonState"] = event.button_state;
    return out;
}

}  // namespace

bool TrayPlugin::handle(PluginCall& call, Host& host) {
    const nlohmann::json& args = call.args;
    std::vector<std::string> icon_files;
    const nlohmann::json* icon = nullptr;
    if (call.command == "new" && args.is_object() && args.contains("options") &&
        args["options"].is_object() && args["options"].contains("icon")) {
        icon = &args["options"]["icon"];
    } else if (call.command == "set_icon" && args.is_object() && args.contains("icon")) {
        icon = &args["icon"];
    }
    if (icon != nullptr && icon->is_string()) {
        icon_files.push_back(icon->get<std::string>());
    }
    return run_after_reading(files_, std::move(icon_files), call, host,
                             [this](PluginCall& later, Host& owner, const LoadedImages& icons) {
                                 return run(later, owner, icons);
                             });
}

bool TrayPlugin::run(PluginCall& call, Host& host, const LoadedImages& icons) {
    const std::string& command = call.command;
    const nlohmann::json& args = call.args;
    ResourceTable& resources = host.resources();
    if (command == "new") {
        const nlohmann::json options =
            args.is_object() && args.contains("options") && args["options"].is_object()
                ? args["options"]
                : nlohmann::json::object();
        auto tray = std::make_shared<TrayIcon>();
        tray->id = text_arg(options, "id");
        if (tray->id.empty()) {
            tray->id = "tray-" + std::to_string(next_id_++);
        }
        for (ResourceTable::Id rid : trays_) {
            auto open = resources.get<TrayIcon>(rid, kTrayResource);
            if (open && open->id == tray->id) {
                call.reply.reject("A tray icon with the id " + tray->id + " exists already.");
                return true;
            }
        }
        tray->channel = channel_arg(args);
        if (Status applied = apply_tray_options(*tray, options, host, icons); !applied) {
            call.reply.reject(applied.error());
            return true;
        }
        Host* target = &host;
        std::weak_ptr<TrayIcon> weak = tray;
        TrayHandlers handlers;
        handlers.pointer = [target, weak](const TrayPointerEvent& event) {
            auto open = weak.lock();
            if (open && !open->channel.empty()) {
                target->send_to_channel(open->channel, tray_event_json(*open, event));
            }
        };
        handlers.chosen = chosen_handler(host);
        Status added = host.platform().add_tray(tray, std::move(handlers));
        if (!added) {
            call.reply.reject(added.error());
            return true;
        }
        ResourceTable::Id rid = resources.add(tray, std::string(kTrayResource));
        trays_.push_back(rid);
        call.reply.resolve(nlohmann::ordered_json::array({rid, tray->id}));
        return true;
    }
    if (command == "get_by_id" || command == "remove_by_id") {
        std::string id = text_arg(args, "id");
        for (ResourceTable::Id rid : trays_) {
            auto open = resources.get<TrayIcon>(rid, kTrayResource);
            if (open && open->id == id) {
                if (command == "get_by_id") {
                    call.reply.resolve(rid);
                } else {
                    host.platform().remove_tray(id);
                    resources.close(rid);
                    call.reply.resolve(nullptr);
                }
                return true;
            }
        }
        if (command == "get_by_id") {
            call.reply.resolve(nullptr);
        } else {
            call.reply.reject("There is no tray icon with the id " + id + ".");
        }
        return true;
    }
    static const std::string_view kSetters[] = {
        "set_icon",    "set_menu",          "set_tooltip",          "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"};
    if (std::find(std::begin(kSetters), std::end(kSetters), command) == std::end(kSetters)) {
        return false;
    }
    std::optional<ResourceTable::Id> rid = rid_arg(args);
    auto tray = rid ? resources.get<TrayIcon>(*rid, kTrayResource) : nullptr;
    if (!tray) {
        call.reply.reject("There is no tray icon with this handle.");
        return true;
    }
    nlohmann::json options = nlohmann::json::object();
    if (command == "set_icon") {
        options["icon"] = args.value("icon", nlohmann::json());
        if (options["icon"].is_null()) {
            tray->icon = nullptr;
        }
    } else if (command == "set_menu") {
        options["menu"] = args.value("menu", nlohmann::json());
    } else if (command == "set_tooltip") {
        options["tooltip"] = text_arg(args, "tooltip");
    } else if (command == "set_title") {
        options["title"] = text_arg(args, "title");
    } else if (command == "set_visible") {
        options["visible"] = bool_arg(args, "visible", tray->visible);
    } else if (command == "set_show_menu_on_left_click") {
        options["menuOnLeftClick"] = bool_arg(args, "onLeft", tray->menu_on_left_click);
    }
    // A temporary folder for icon files and template icons mean nothing to
    // this desktop's status area: taken and ignored.
    if (Status applied = apply_tray_options(*tray, options, host, icons); !applied) {
        call.reply.reject(applied.error());
        return true;
    }
    host.platform().refresh_tray(tray->id);
    call.reply.resolve(nullptr);
    return true;
}

}  // namespace tallyfin::shell
