// Menus the page builds (items, check and icon items, separators and
// editing actions, submenus) and tray icons, kept as handles; the back end
// shows them, and the user's choices and clicks go to the page's channels.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "shell/desktop/desktop_plugins.hpp"

namespace tallyfin::shell {

namespace {

using Node = std::shared_ptr<MenuNode>;

// The names the page uses for each kind of node; kind_name reads this table one way and kind_from
// the other, so a kind listed here can be both written into answers and read from arguments.
constexpr std::pair<MenuKind, std::string_view> kKinds[] = {
    {MenuKind::menu, "Menu"},     {MenuKind::submenu, "Submenu"},
    {MenuKind::item, "MenuItem"}, {MenuKind::check, "Check"},
    {MenuKind::icon, "Icon"},     {MenuKind::predefined, "Predefined"},
};

// The only names a Predefined item may carry; Builder::make refuses any other, and its error text
// lists these same seven, so the two are kept in step by hand.
constexpr std::string_view kPredefined[] = {"Separator", "Copy", "Cut", "Paste",
                                            "SelectAll", "Undo", "Redo"};

// A linear search of kKinds; a kind not found in the table is named "MenuItem".
std::string_view kind_name(MenuKind kind) {
    for (const auto& [k, name] : kKinds) {
        if (k == kind) {
            return name;
        }
    }
    return "MenuItem";
}

// Only a string that matches a name exactly, case included, gives a kind; a number, null or
// unknown text gives nullopt, which callers take as a missing or wrong kind.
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

// Menus and submenus hold items, and every other kind is a leaf; append, remove, popup and
// menu_levels all rely on this test.
bool has_items(const MenuNode& node) {
    return node.kind == MenuKind::menu || node.kind == MenuKind::submenu;
}

// The page's handle of a node, given again when it was closed meanwhile.
nlohmann::ordered_json handle_json(const Node& node, ResourceTable& resources) {
    // When the handle was closed, or now names something else, the lookup no longer yields this
    // node, so it is added again under a fresh handle that is stored back in the node; the answer
    // is [handle, kind name], the same shape that Builder::item accepts.
    if (resources.get<MenuNode>(node->rid, kMenuResource) != node) {
        node->rid = resources.add(node, std::string(kMenuResource));
    }
    return nlohmann::ordered_json::array({node->rid, kind_name(node->kind)});
}

// An icon argument: an image handle, or an image loaded already (into
// `images`) from its path or from the bytes that the call gave, whose place
// holds the index of its image (see icon_source_of).
Result<std::shared_ptr<const Image>> icon_from(const nlohmann::json& value, Host& host,
                                               const LoadedImages& images) {
    // A number is read as an image handle by wrapping it as the rid argument, so it is checked the
    // same way as other handles; a value rid_arg refuses is looked up as 0.
    if (value.is_number_integer()) {
        auto image =
            host.resources().get<Image>(rid_arg({{"rid", value}}).value_or(0), kImageResource);
        if (!image) {
            return make_error("There is no image with this handle.");
        }
        // The image is shared with the resource table, so the node keeps it even if the page later
        // closes the image's handle.
        return std::shared_ptr<const Image>(image);
    }
    if (value.is_string()) {
        // The path text is looked up exactly as icon_source_of noted it, so the loaded files map
        // is keyed by the same string the page sent.
        auto file = images.files.find(value.get_ref<const std::string&>());
        if (file == images.files.end()) {
            return make_error("Could not read the image " + value.get<std::string>() + ".");
        }
        return file->second;
    }
    // Only the placeholder that icon_source_of leaves passes: a binary with a subtype below the
    // count of given images, used as their index; a binary without a subtype, or with one past the
    // end, falls through to the error.
    if (value.is_binary() && value.get_binary().has_subtype() &&
        value.get_binary().subtype() < images.given.size()) {
        return images.given[static_cast<std::size_t>(value.get_binary().subtype())];
    }
    return make_error("An icon is an image handle, its bytes or its path.");
}

// Notes an icon to load off the main thread: a path as it is; bytes are
// moved out of the call, and their place keeps the index of their image
// among those the call gave (the subtype of an empty binary value, which
// no text the page sends can make).
void icon_source_of(nlohmann::json& icon, std::vector<ImageSource>& sources, std::size_t& given) {
    // The path stays in the arguments as it is, so icon_from can find its loaded image by the same
    // text later.
    if (icon.is_string()) {
        sources.push_back(ImageSource{icon.get<std::string>(), std::nullopt});
        return;
    }
    // take_bytes accepts a binary value or a list of numbers from 0 to 255; anything else, such as
    // an image handle, is left untouched. The index counts byte icons only, in the order they were
    // noted: for the icons "a.png", bytes, bytes the placeholders get subtypes 0 and 1.
    if (std::optional<std::vector<std::uint8_t>> bytes = take_bytes(icon)) {
        sources.push_back(ImageSource{std::string(), std::move(bytes)});
        icon = nlohmann::json::binary({}, given++);
    }
}

// The kind of a nested item, from the options it has.
MenuKind inferred_kind(const nlohmann::json& options) {
    // The order of the tests decides ties: options with both item and items are Predefined, and
    // {text, checked, icon} is a Check item, so its icon is never read.
    return options.contains("item")      ? MenuKind::predefined
           : options.contains("items")   ? MenuKind::submenu
           : options.contains("checked") ? MenuKind::check
           : options.contains("icon")    ? MenuKind::icon
                                         : MenuKind::item;
}

// What building a node from `options` takes, as the builder below walks
// them: the icons it loads, and how many nodes it makes (counted up to one
// past the bound, where the walk stops).
struct NewItems {
    // Load requests for the icons found, in the order they were met.
    std::vector<ImageSource> icons;
    // How many byte icons have been noted, which is also the placeholder index the next one gets.
    std::size_t given = 0;
    // Nodes counted so far; it stops at one past kMaxMenuItemsPerCall.
    std::size_t nodes = 0;
};

// Runs on the raw arguments before any image is loaded, mirroring how Builder infers kinds and
// descends only into menus and submenus. Only objects count as nodes, so [handle, kind] entries
// for existing items are skipped; once the count passes the bound no further options are visited.
void walk_new_items(std::optional<MenuKind> kind, nlohmann::json& options, NewItems& found) {
    if (!options.is_object() || found.nodes > kMaxMenuItemsPerCall) {
        return;
    }
    ++found.nodes;
    // The top-level kind comes from the call's kind argument; nested entries pass nullopt and are
    // inferred, just as Builder::make does.
    kind = kind ? kind : inferred_kind(options);
    // An icon is noted only for Icon nodes, matching make, which reads icons for that kind alone.
    if (*kind == MenuKind::icon && options.contains("icon")) {
        icon_source_of(options["icon"], found.icons, found.given);
    }
    if ((*kind == MenuKind::menu || *kind == MenuKind::submenu) && options.contains("items") &&
        options["items"].is_array()) {
        for (nlohmann::json& entry : options["items"]) {
            walk_new_items(std::nullopt, entry, found);
        }
    }
}

// The levels of menus in `node` and below it: 0 for an item, 1 for a menu
// of items, one more for each level of submenus.
int menu_levels(const MenuNode& node) {
    // For example, a menu holding a submenu that holds only items gives 0 for each item, 1 for the
    // submenu and 2 for the menu.
    if (!has_items(node)) {
        return 0;
    }
    int below = 0;
    for (const Node& child : node.items) {
        below = std::max(below, menu_levels(*child));
    }
    return 1 + below;
}

// Builds menu nodes from the page's options and puts nodes into menus. A
// call is all or nothing: when it is refused, undo() takes back what the
// builder did meanwhile (the nodes it put into new menus leave them again,
// the handles of the new nodes close), so that the page is left with
// nothing it has no handle to.
struct Builder {
    // The host whose resource table takes the new handles and whose platform and images icons come
    // from.
    Host& host;
    // The handler channel copied into every node this builder makes.
    std::string channel;
    // Bound to the plugin's counter, so generated ids keep counting up across calls.
    long long& next_id;
    // Images loaded before the call ran, which icon_from reads placeholders and paths from.
    const LoadedImages& icons;
    // Nodes this builder gave a parent.
    std::vector<Node> placed;
    // Handles this builder added, one for each node it made.
    std::vector<ResourceTable::Id> handed;

    // Parent links are weak, so resetting them lets an existing node that went into a new menu
    // count as free again for add_items; closing the handles drops the new nodes from the table.
    void undo() {
        for (const Node& node : placed) {
            node->parent.reset();
        }
        for (ResourceTable::Id rid : handed) {
            host.resources().close(rid);
        }
        placed.clear();
        handed.clear();
    }

    // A node from its options; `kind` is inferred for nested items.
    Result<Node> make(std::optional<MenuKind> kind, const nlohmann::json& options) {
        // Nothing is added to the table until every check below has passed, so an early return
        // leaves no handle for this node.
        if (!options.is_object()) {
            return make_error("A menu item is given by its options or as [handle, kind].");
        }
        if (!kind) {
            kind = inferred_kind(options);
        }
        auto node = std::make_shared<MenuNode>();
        node->kind = *kind;
        // A node is enabled unless the options say otherwise, and unchecked by default.
        node->enabled = bool_arg(options, "enabled", true);
        node->checked = bool_arg(options, "checked", false);
        node->channel = channel;
        if (Status texts = read_text_args(
                options,
                {{"id", &node->id}, {"text", &node->text}, {"accelerator", &node->accelerator}});
            !texts) {
            return texts.take_error();
        }
        // With the counter at 7 the id is "menu-item-7", and the counter moves on to 8.
        if (node->id.empty()) {
            node->id = "menu-item-" + std::to_string(next_id++);
        }
        if (*kind == MenuKind::predefined) {
            // The name is read from "item" when it is present; otherwise the options object itself
            // is tested, which is never a string, so the name is empty and the error shows the
            // whole options dump.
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
        // A null icon means no icon; other kinds ignore the key entirely.
        if (*kind == MenuKind::icon && options.contains("icon") && !options["icon"].is_null()) {
            Result<std::shared_ptr<const Image>> icon = icon_from(options["icon"], host, icons);
            if (!icon) {
                return icon.take_error();
            }
            node->icon = *icon;
        }
        // Children go in before this node gets its handle; at that moment the node has no parent,
        // so add_items counts depth only from here down, and the full depth is checked when this
        // node is itself placed. A new node holds no items yet, so the position is 0.
        if (has_items(*node) && options.contains("items")) {
            Status added = add_items(node, options["items"], node->items.size());
            if (!added) {
                return added.take_error();
            }
        }
        // The handle is given only after the whole subtree has been accepted; children made
        // earlier are already in handed, so undo can close them.
        node->rid = host.resources().add(node, std::string(kMenuResource));
        handed.push_back(node->rid);
        return node;
    }

    // One entry of an `items` list: [handle, kind] of an existing node, or
    // the options of a new one.
    Result<Node> item(const nlohmann::json& entry) {
        // An existing node is written as, for example, [12, "Submenu"]: exactly two entries, the
        // second a known kind name.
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
        // The kind must match exactly, so a Submenu handle given with "Menu" is refused.
        if (!node || node->kind != kind) {
            return make_error("There is no " + std::string(kind_name(kind)) + " with this handle.");
        }
        return node;
    }

    // Puts the entries of `list` into `parent` at `position`. A node is in
    // one menu at most, so that menus are trees; one that is in a menu
    // already, that holds `parent`, or that would nest menus deeper than
    // kMaxMenuDepth is refused, and then none of the entries goes in. Each
    // entry is checked in a time of its own, however long the list.
    Status add_items(const Node& parent, const nlohmann::json& list, std::size_t position) {
        if (!list.is_array()) {
            return make_error("The items of a menu are a list.");
        }
        int levels_above = 0;
        // Ancestors are counted by following the parent links upward; a menu at the top gives 0.
        for (Node above = parent->parent.lock(); above; above = above->parent.lock()) {
            ++levels_above;
        }
        std::vector<Node> nodes;
        nodes.reserve(list.size());
        std::unordered_set<const MenuNode*> listed;
        // Every entry is resolved and checked before any of them is placed, so a refusal leaves
        // the parent's items unchanged; nodes made along the way are left for undo to take back.
        for (const nlohmann::json& entry : list) {
            Result<Node> node = item(entry);
            if (!node) {
                return node.take_error();
            }
            // Walks up from the parent: if the entry is the parent or any of its ancestors,
            // placing it would make a cycle.
            for (Node chain = parent; chain; chain = chain->parent.lock()) {
                if (chain == *node) {
                    return make_error("A menu cannot hold itself, within its own items or deeper.");
                }
            }
            // The set catches the same node listed twice in one call, since its parent is only set
            // after the loop.
            if (!(*node)->parent.expired() || !listed.insert(node->get()).second) {
                return make_error("The menu item " + (*node)->id +
                                  " is in a menu already: remove it from there first, or make "
                                  "a new item.");
            }
            // For example, under a top-level menu (no levels above it), a submenu holding only
            // items needs 0 + 1 + 1 = 2 levels, which must not be more than kMaxMenuDepth.
            if (levels_above + 1 + menu_levels(**node) > kMaxMenuDepth) {
                return make_error("The menu item " + (*node)->id + " cannot go into " + parent->id +
                                  ": menus nest at most " + std::to_string(kMaxMenuDepth) +
                                  " levels deep.");
            }
            nodes.push_back(*node);
        }
        for (const Node& node : nodes) {
            node->parent = parent;
            placed.push_back(node);
        }
        // A position past the end appends: inserting at 10 into a menu of 3 items puts the new
        // entries at the end.
        position = std::min(position, parent->items.size());
        parent->items.insert(parent->items.begin() + static_cast<std::ptrdiff_t>(position),
                             nodes.begin(), nodes.end());
        return {};
    }
};

// The page's channel that a call names as its handler: its name, or
// {id: name}.
Result<std::string> channel_arg(const nlohmann::json& args) {
    // The object form {id: name} is read first; any other shape goes to text_arg as a plain text
    // argument.
    if (args.is_object() && args.contains("handler") && args["handler"].is_object()) {
        return text_arg(args["handler"], "id");
    }
    return text_arg(args, "handler");
}

// Searches depth first: each child is compared, then its own subtree, before the next child; the
// node itself is never compared, and the first match in this order wins.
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
    // Anything that is not an object with numeric x and y gives nullopt. Logical points are scaled
    // by the window's factor, or by 1 when its state cannot be read: {Logical: {x: 10, y: 20}} at
    // scale 2 gives (20, 40).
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

// A Check item flips its state before the channel hears of it; the page receives the item's id,
// and an item with no channel changes state without sending anything.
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
    // Built as a Menu whose single entry holds items and so is inferred as a Submenu; each of its
    // entries has "item" and so becomes a Predefined node.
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

// The answer to new and create_default is [handle, id], unlike handle_json's [handle, kind].
nlohmann::ordered_json rid_and_id(const MenuNode& node) {
    return nlohmann::ordered_json::array({node.rid, node.id});
}

}  // namespace

// Icons are gathered and nodes counted before anything is loaded or built, so that a call making
// too many items is refused without loading a single image.
bool MenuPlugin::handle(PluginCall& call, Host& host) {
    const std::string& command = call.command;
    nlohmann::json& args = call.args;
    NewItems found;
    if (command == "new" && args.is_object() && args.contains("options")) {
        // A missing kind reads as null, so the top node is inferred the same way Builder::make
        // infers it.
        walk_new_items(kind_from(args.value("kind", nlohmann::json())), args["options"], found);
    } else if ((command == "append" || command == "prepend" || command == "insert") &&
               args.is_object() && args.contains("items")) {
        nlohmann::json& items = args["items"];
        // A single object is one new item; in a list, [handle, kind] entries are arrays rather
        // than objects, so the walk skips them.
        if (items.is_object()) {
            walk_new_items(std::nullopt, items, found);
        } else if (items.is_array()) {
            for (nlohmann::json& entry : items) {
                walk_new_items(std::nullopt, entry, found);
            }
        }
    } else if (command == "set_icon" && args.is_object() && args.contains("icon")) {
        icon_source_of(args["icon"], found.icons, found.given);
    }
    if (found.nodes > kMaxMenuItemsPerCall) {
        call.reply.reject("One call may make at most " + std::to_string(kMaxMenuItemsPerCall) +
                          " menu items.");
        return true;
    }
    // With no icons to load and the loader idle, run answers at once; otherwise the call waits its
    // turn behind earlier ones.
    return run_after_loading(loader_, std::move(found.icons), call, host,
                             [this](PluginCall& later, Host& owner, const LoadedImages& loaded) {
                                 return run(later, owner, loaded);
                             });
}

bool MenuPlugin::run(PluginCall& call, Host& host, const LoadedImages& icons) {
    const std::string& command = call.command;
    nlohmann::json& args = call.args;
    // Whatever channel_arg refuses stops every command, not only the ones that make nodes.
    Result<std::string> channel = channel_arg(args);
    if (refused(channel, call.reply)) {
        return true;
    }
    Builder builder{host, std::move(*channel), next_id_, icons, {}, {}};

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
        // The options are moved out of the call; options that are missing or not an object become
        // an empty object, so new with kind Menu and no options makes an empty menu.
        nlohmann::json options = command == "new" ? (args.is_object() && args.contains("options") &&
                                                             args["options"].is_object()
                                                         ? std::move(args["options"])
                                                         : nlohmann::json::object())
                                                  : default_menu_options();
        Result<Node> node = builder.make(kind, options);
        if (refused(node, call.reply)) {
            // A refused new takes back every nested node the builder made before the error.
            builder.undo();
        } else {
            call.reply.resolve(rid_and_id(**node));
        }
        return true;
    }
    if (command == "set_as_app_menu" || command == "set_as_window_menu") {
        call.reply.reject(
            "The window has no menu bar; show the menu with popup or on a tray icon instead.");
        return true;
    }

    // Any other command returns false, so the caller can answer that the command was not found.
    static const std::string_view kCommands[] = {
        "append",     "prepend",     "insert",          "remove",     "remove_at",
        "items",      "get",         "popup",           "text",       "set_text",
        "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked",
        "set_icon"};
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
        return false;
    }
    // Each of these commands names both a handle and its kind, and the two must agree.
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
            // A negative position is refused; one past the end is clamped later by add_items.
            std::optional<long long> at = int_arg(args, "position");
            if (!at || *at < 0) {
                call.reply.reject("insert needs position, a whole number from 0.");
                return true;
            }
            position = static_cast<std::size_t>(*at);
        }
        nlohmann::json items = args.contains("items") ? std::move(args["items"]) : nlohmann::json();
        // A single item is wrapped into a list: an object, or a two-entry list whose second entry
        // is a kind name, such as [12, "MenuItem"], which becomes [[12, "MenuItem"]].
        if (items.is_object() || (items.is_array() && items.size() == 2 && kind_from(items[1]))) {
            items = nlohmann::json::array({items});  // one item rather than a list
        }
        Status added = builder.add_items(node, items, position);
        if (added) {
            call.reply.resolve(nullptr);
        } else {
            builder.undo();
            call.reply.reject(added.error());
        }
    } else if (command == "remove" || command == "remove_at") {
        if (!has_items(*node)) {
            call.reply.reject("Only a menu or submenu holds items.");
            return true;
        }
        if (command == "remove_at") {
            std::optional<long long> at = int_arg(args, "position");
            // A position outside the menu resolves with null rather than failing.
            if (!at || *at < 0 || *at >= static_cast<long long>(node->items.size())) {
                call.reply.resolve(nullptr);
                return true;
            }
            // The node is held before it is erased so its handle can still be returned;
            // handle_json gives it a fresh handle if the old one was closed.
            Node removed = node->items[static_cast<std::size_t>(*at)];
            node->items.erase(node->items.begin() + static_cast<std::ptrdiff_t>(*at));
            removed->parent.reset();
            call.reply.resolve(handle_json(removed, resources));
            return true;
        }
        // item() can also make a new node from options; such a node is never in this menu, so undo
        // closes its handle again.
        Result<Node> item = builder.item(args.contains("item") ? args["item"] : nlohmann::json());
        if (refused(item, call.reply)) {
            builder.undo();
            return true;
        }
        // Items are compared as pointers, so only that very node matches.
        auto it = std::find(node->items.begin(), node->items.end(), *item);
        if (it == node->items.end()) {
            builder.undo();
            call.reply.reject("The item is not in this menu.");
            return true;
        }
        node->items.erase(it);
        (*item)->parent.reset();
        call.reply.resolve(nullptr);
    } else if (command == "items") {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Node& child : node->items) {
            // Each child comes back as [handle, kind], with handles reopened for children whose
            // handles were closed.
            list.push_back(handle_json(child, resources));
        }
        call.reply.resolve(list);
    } else if (command == "get") {
        Result<std::string> id = text_arg(args, "id");
        if (refused(id, call.reply)) {
            return true;
        }
        // Searches the whole subtree, not only direct children, and answers null when nothing
        // matches.
        Node child = find_by_id(node, *id);
        call.reply.resolve(child ? handle_json(child, resources) : nlohmann::ordered_json());
    } else if (command == "popup") {
        if (!has_items(*node)) {
            call.reply.reject("Only a menu or submenu can pop up.");
            return true;
        }
        Result<std::string> window = text_arg(args, "window", call.window_label);
        if (refused(window, call.reply)) {
            return true;
        }
        std::optional<PixelPoint> at =
            args.contains("at") ? point_arg(args["at"], host.platform(), *window) : std::nullopt;
        Status shown = host.platform().popup_menu(*window, node, at, chosen_handler(host));
        if (shown) {
            call.reply.resolve(nullptr);
        } else {
            call.reply.reject(shown.error());
        }
    } else if (command == "text") {
        call.reply.resolve(node->text);
    } else if (command == "set_text" || command == "set_accelerator") {
        // Which field to write is chosen first, but it is written only once the text has been read
        // without error.
        std::string& place = command == "set_text" ? node->text : node->accelerator;
        Result<std::string> text = text_arg(args, command == "set_text" ? "text" : "accelerator");
        if (refused(text, call.reply)) {
            return true;
        }
        place = std::move(*text);
        call.reply.resolve(nullptr);
    } else if (command == "is_enabled") {
        call.reply.resolve(node->enabled);
    } else if (command == "set_enabled") {
        // A missing argument leaves the current state as it is.
        node->enabled = bool_arg(args, "enabled", node->enabled);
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
        // A missing or null icon clears the icon.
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
    // Only keys present in the options change anything; a null icon is skipped here, so set_icon
    // clears it itself.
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
            // The menu must be [handle, "Menu"] or [handle, "Submenu"], and the kind must match
            // the node's own; null removes the menu.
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
    if (Status texts =
            read_text_args(options, {{"tooltip", &tray.tooltip}, {"title", &tray.title}});
        !texts) {
        return texts;
    }
    tray.visible = bool_arg(options, "visible", tray.visible);
    tray.menu_on_left_click = bool_arg(options, "menuOnLeftClick", tray.menu_on_left_click);
    // Both spellings are read, the second last, so it wins when a call gives both.
    tray.menu_on_left_click = bool_arg(options, "showMenuOnLeftClick", tray.menu_on_left_click);
    return {};
}

// The message a tray click sends: the event's type, button and state, the tray's id, the pointer
// position and the icon's rectangle.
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
    nlohmann::json& args = call.args;
    std::vector<ImageSource> icons;
    std::size_t given = 0;
    // Only new and set_icon can carry an icon; the placeholder counter is local to this one call.
    if (call.command == "new" && args.is_object() && args.contains("options") &&
        args["options"].is_object() && args["options"].contains("icon")) {
        icon_source_of(args["options"]["icon"], icons, given);
    } else if (call.command == "set_icon" && args.is_object() && args.contains("icon")) {
        icon_source_of(args["icon"], icons, given);
    }
    return run_after_loading(loader_, std::move(icons), call, host,
                             [this](PluginCall& later, Host& owner, const LoadedImages& loaded) {
                                 return run(later, owner, loaded);
                             });
}

namespace {
// A lasting empty object that the options reference can bind to when a call gives none.
const nlohmann::json kNoOptions = nlohmann::json::object();
}  // namespace

bool TrayPlugin::run(PluginCall& call, Host& host, const LoadedImages& icons) {
    const std::string& command = call.command;
    const nlohmann::json& args = call.args;
    ResourceTable& resources = host.resources();
    if (command == "new") {
        const nlohmann::json& options =
            args.is_object() && args.contains("options") && args["options"].is_object()
                ? args["options"]
                : kNoOptions;
        auto tray = std::make_shared<TrayIcon>();
        // Both arguments are read before either is checked; the id's error is reported first, and
        // the channel's is not checked at all then.
        Result<std::string> id = text_arg(options, "id");
        Result<std::string> channel = channel_arg(args);
        if (refused(id, call.reply) || refused(channel, call.reply)) {
            return true;
        }
        tray->id = std::move(*id);
        tray->channel = std::move(*channel);
        // With the counter at 3 the tray gets the id "tray-3".
        if (tray->id.empty()) {
            tray->id = "tray-" + std::to_string(next_id_++);
        }
        // Handles that no longer yield a tray, such as closed ones, are skipped.
        for (ResourceTable::Id rid : trays_) {
            auto open = resources.get<TrayIcon>(rid, kTrayResource);
            if (open && open->id == tray->id) {
                call.reply.reject("A tray icon with the id " + tray->id + " exists already.");
                return true;
            }
        }
        // Options are applied before the platform sees the tray, so it is shown with its icon,
        // menu and texts from the start.
        if (Status applied = apply_tray_options(*tray, options, host, icons); !applied) {
            call.reply.reject(applied.error());
            return true;
        }
        Host* target = &host;
        std::weak_ptr<TrayIcon> weak = tray;
        TrayHandlers handlers;
        // The handler holds the tray only weakly; events go nowhere once the tray is gone or has
        // no channel.
        handlers.pointer = [target, weak](const TrayPointerEvent& event) {
            auto open = weak.lock();
            if (open && !open->channel.empty()) {
                target->send_to_channel(open->channel, tray_event_json(*open, event));
            }
        };
        handlers.chosen = chosen_handler(host);
        // When the platform refuses the tray, no handle is made and trays_ is unchanged.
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
    // get_by_id answers the handle, or null when no open tray has that id; remove_by_id takes the
    // icon off the platform and then closes its handle.
    if (command == "get_by_id" || command == "remove_by_id") {
        Result<std::string> asked = text_arg(args, "id");
        if (refused(asked, call.reply)) {
            return true;
        }
        const std::string& id = *asked;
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
    // Each setter builds an options object and goes through apply_tray_options, so values are
    // checked the same way as in new.
    nlohmann::json options = nlohmann::json::object();
    if (command == "set_icon") {
        options["icon"] = args.value("icon", nlohmann::json());
        // A null icon is cleared here, because apply_tray_options skips null icons.
        if (options["icon"].is_null()) {
            tray->icon = nullptr;
        }
    } else if (command == "set_menu") {
        // A null or missing menu reaches apply_tray_options as null and removes the menu.
        options["menu"] = args.value("menu", nlohmann::json());
    } else if (command == "set_tooltip" || command == "set_title") {
        const char* key = command == "set_tooltip" ? "tooltip" : "title";
        Result<std::string> text = text_arg(args, key);
        if (refused(text, call.reply)) {
            return true;
        }
        options[key] = std::move(*text);
    } else if (command == "set_visible") {
        options["visible"] = bool_arg(args, "visible", tray->visible);
    } else if (command == "set_show_menu_on_left_click") {
        // The page's onLeft argument is stored under the key apply_tray_options reads; a missing
        // one keeps the current setting.
        options["menuOnLeftClick"] = bool_arg(args, "onLeft", tray->menu_on_left_click);
    }
    // A temporary folder for icon files and template icons mean nothing to
    // this desktop's status area: taken and ignored.
    if (Status applied = apply_tray_options(*tray, options, host, icons); !applied) {
        call.reply.reject(applied.error());
        return true;
    }
    // The platform is refreshed after every accepted setter, including the ones that change
    // nothing.
    host.platform().refresh_tray(tray->id);
    call.reply.resolve(nullptr);
    return true;
}

}  // namespace tallyfin::shell
