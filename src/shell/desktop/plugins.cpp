#include "shell/desktop/plugins.hpp"

#include <memory>
#include <utility>

#include "shell/config/permissions.hpp"

namespace tallyfin::shell {

namespace {

const nlohmann::json& options_of(const nlohmann::json& args) {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    if (args.is_object()) {
        auto it = args.find("options");
        if (it != args.end() && it->is_object()) {
            return *it;
        }
    }
    return kEmpty;
}

// Message-box options from either {message, options: {title, kind}} or the
// flat form {message, title, kind, okLabel, cancelLabel}.
MessageBoxOptions message_options(const nlohmann::json& args, MessageButtons buttons) {
    const nlohmann::json& options = options_of(args);
    auto pick = [&](std::string_view key) {
        std::string value = text_arg(options, key);
        return value.empty() ? text_arg(args, key) : value;
    };
    MessageBoxOptions box;
    box.message = text_arg(args, "message");
    box.title = pick("title");
    std::string kind = pick("kind");
    box.kind = kind == "warning" ? MessageKind::warning
               : kind == "error" ? MessageKind::error
                                 : MessageKind::info;
    box.buttons = buttons;
    box.ok_label = pick("okLabel");
    box.cancel_label = pick("cancelLabel");
    return box;
}

}  // namespace

std::vector<DialogFilter> read_filters(const nlohmann::json& options) {
    std::vector<DialogFilter> filters;
    if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) {
        return filters;
    }
    for (const nlohmann::json& entry : options["filters"]) {
        if (!entry.is_object()) {
            continue;
        }
        DialogFilter filter;
        filter.name = text_arg(entry, "name");
        if (entry.contains("extensions") && entry["extensions"].is_array()) {
            for (const nlohmann::json& extension : entry["extensions"]) {
                if (extension.is_string()) {
                    filter.extensions.push_back(extension.get<std::string>());
                }
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

bool DialogPlugin::handle(PluginCall& call, Host& host) {
    Reply reply = call.reply;
    const nlohmann::json& options = options_of(call.args);
    if (call.command == "open") {
        OpenDialogOptions open;
        open.title = text_arg(options, "title");
        open.multiple = bool_arg(options, "multiple", false);
        open.directory = bool_arg(options, "directory", false);
        open.default_path = text_arg(options, "defaultPath");
        open.filters = read_filters(options);
        bool multiple = open.multiple;
        host.platform().open_dialog(
            open, [reply, multiple](std::optional<std::vector<std::string>> paths) {
                if (!paths || paths->empty()) {
                    reply.resolve(nullptr);
                } else if (multiple) {
                    reply.resolve(*paths);
                } else {
                    reply.resolve(paths->front());
                }
            });
    } else if (call.command == "save") {
        SaveDialogOptions save;
        save.title = text_arg(options, "title");
        save.default_path = text_arg(options, "defaultPath");
        save.filters = read_filters(options);
        host.platform().save_dialog(save, [reply](std::optional<std::string> path) {
            if (path) {
                reply.resolve(*path);
            } else {
                reply.resolve(nullptr);
            }
        });
    } else if (call.command == "message" || call.command == "ask" || call.command == "confirm") {
        MessageButtons buttons = call.command == "message" ? MessageButtons::ok
                                 : call.command == "ask"   ? MessageButtons::yes_no
                                                           : MessageButtons::ok_cancel;
        host.platform().message_box(message_options(call.args, buttons),
                                    [reply](bool confirmed) { reply.resolve(confirmed); });
    } else {
        return false;
    }
    return true;
}

bool OpenerPlugin::handle(PluginCall& call, Host& host) {
    if (call.command == "open_url") {
        std::string url = text_arg(call.args, "url");
        if (!is_openable_url(url)) {
            call.reply.reject("Not allowed to open url " + url);
            return true;
        }
        Status opened = host.platform().open_url(url);
        if (opened) {
            call.reply.resolve(nullptr);
        } else {
            call.reply.reject(opened.error());
        }
    } else if (call.command == "reveal_item_in_dir") {
        std::vector<std::string> paths;
        if (call.args.contains("paths") && call.args["paths"].is_array()) {
            for (const nlohmann::json& path : call.args["paths"]) {
                if (path.is_string()) {
                    paths.push_back(path.get<std::string>());
                }
            }
        } else if (std::string path = text_arg(call.args, "path"); !path.empty()) {
            paths.push_back(path);
        }
        for (const std::string& path : paths) {
            if (Status shown = host.platform().reveal_path(path); !shown) {
                call.reply.reject(shown.error());
                return true;
            }
        }
        call.reply.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

bool ProcessPlugin::handle(PluginCall& call, Host& host) {
    if (call.command != "restart") {
        return false;
    }
    Status relaunched = host.platform().relaunch();
    if (relaunched) {
        call.reply.resolve(nullptr);
    } else {
        call.reply.reject(relaunched.error());
    }
    return true;
}

}  // namespace tallyfin::shell
