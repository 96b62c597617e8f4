/*
 * Turns the page's dialog, opener and process calls into platform requests. Each handle method
 * reads its arguments from the call's JSON and rejects the call's reply at the first bad argument.
 * Otherwise it hands the platform a request together with a callback that resolves the reply
 * later. A copy of the reply goes into that callback, so the answer can arrive after handle has
 * returned. A handle method returns false only for a command it does not know; message boxes
 * accept two argument layouts, and paths to reveal are checked against the file system first.
 */
#include "shell/desktop/plugins.hpp"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "report/os_text.hpp"
#include "shell/config/permissions.hpp"
#include "shell/desktop/paths.hpp"

namespace tallyfin::shell {

namespace {

// Always yields an object: the call's nested "options" when it is one, else a shared empty object
// whose static lifetime keeps the returned reference valid for any caller.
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
// flat form {message, title, kind, okLabel, cancelLabel}; a text the
// options give wins over the flat one.
Result<MessageBoxOptions> message_options(const nlohmann::json& args, MessageButtons buttons) {
    struct Texts {
        std::string title, kind, ok_label, cancel_label;
    };
    // Reads the four optional texts from one level of the arguments; it is used once for the flat
    // form and once for the nested options.
    auto read = [](const nlohmann::json& from, Texts& texts) {
        return read_text_args(from, {{"title", &texts.title},
                                     {"kind", &texts.kind},
                                     {"okLabel", &texts.ok_label},
                                     {"cancelLabel", &texts.cancel_label}});
    };
    Texts flat;
    Texts given;
    MessageBoxOptions box;
    // All three reads run while the list is built, before any result is looked at; the first
    // failure in the order message, flat texts, nested texts is the one returned.
    for (Status read_all : {read_text_args(args, {{"message", &box.message}}), read(args, flat),
                            read(options_of(args), given)}) {
        if (!read_all) {
            return read_all.take_error();
        }
    }
    // A nested text wins only when it is not empty, e.g. options.title "Save" with a flat title
    // "Draft" gives "Save", while an empty options.title gives "Draft".
    auto pick = [](std::string& preferred, std::string& other) {
        return preferred.empty() ? std::move(other) : std::move(preferred);
    };
    box.title = pick(given.title, flat.title);
    std::string kind = pick(given.kind, flat.kind);
    // Any other kind, the empty one included, gives an information box.
    box.kind = kind == "warning" ? MessageKind::warning
               : kind == "error" ? MessageKind::error
                                 : MessageKind::info;
    box.buttons = buttons;
    box.ok_label = pick(given.ok_label, flat.ok_label);
    box.cancel_label = pick(given.cancel_label, flat.cancel_label);
    return box;
}

// The file or folder at `path` as the file manager is to be handed it: a
// full path whose folder is the real folder above the item (links, "." and
// ".." resolved), the item itself left as it is (a link is shown as the
// link). Anything else (a path that is not a full one, that names nothing,
// or the top folder, which has no folder above it) is refused.
Result<std::string> item_to_reveal(std::string path) {
    if (Status usable = refuse_nul_in_path(path); !usable) {
        return usable.take_error();
    }
    // The path as the caller wrote it is kept for the error messages, because path is trimmed and
    // may be replaced by its real form below.
    const std::string asked = path;
    auto refuse = [&asked](const std::string& why) -> Error {
        return make_error("Could not show " + asked + " in its folder: " + why);
    };
    if (!path_is_absolute(path)) {
        return refuse("only a full path, one that begins with /, can be shown.");
    }
    struct stat info {};
    // A path that ends in "/" names a folder (or a link to one) only.
    if (path.back() == '/' && ::stat(path.c_str(), &info) != 0) {
        return refuse(os_error_text(errno));
    }
    // Trailing slashes are dropped but the root is kept: "/a/b//" becomes "/a/b", and "///"
    // becomes "/".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // lstat, unlike stat, does not follow a final link, so a link whose target is gone still
    // counts as an item that exists.
    if (::lstat(path.c_str(), &info) != 0) {
        return refuse(os_error_text(errno));
    }
    auto last_part = [](const std::string& full) { return full.substr(full.rfind('/') + 1); };
    std::string name = last_part(path);
    // Traced: "/a/b/.." has the name "..", realpath gives "/a", and the name becomes "a"; "/" has
    // the empty name, realpath keeps "/", and the check below refuses it.
    if (name == "." || name == ".." || name.empty()) {
        // Ends in "." or ".." (or is the top folder): the folder it comes
        // to, as it really is.
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real) == nullptr) {
            return refuse(os_error_text(errno));
        }
        path = real;
        name = last_part(path);
    }
    if (path == "/") {
        return refuse("it is the top folder, with no folder above it.");
    }
    // The folder part keeps its trailing slash, e.g. "/home/u/docs" gives "/home/u/", whose
    // realpath resolves any links on the way, such as to "/data/u".
    const std::string above = path.substr(0, path.size() - name.size());
    char real[PATH_MAX];
    if (::realpath(above.c_str(), real) == nullptr) {
        return refuse(os_error_text(errno));
    }
    // The resolved folder part is checked once more to be a folder before it is paired with the
    // name.
    if (::stat(real, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return refuse(std::string(real) + " is not a folder.");
    }
    // The real folder joined with the unchanged last part, e.g. "/data/u" and "docs" give
    // "/data/u/docs"; a link named last is thus revealed as itself.
    return join_paths({real, name});
}

}  // namespace

// A missing or non-list "filters" gives an empty list rather than an error. Entries that are not
// objects and extensions that are not texts are skipped, while an entry whose name is not a text
// fails the whole read.
Result<std::vector<DialogFilter>> read_filters(const nlohmann::json& options) {
    std::vector<DialogFilter> filters;
    if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) {
        return filters;
    }
    for (const nlohmann::json& entry : options["filters"]) {
        if (!entry.is_object()) {
            continue;
        }
        DialogFilter filter;
        if (Status named = read_text_args(entry, {{"name", &filter.name}}); !named) {
            return named.take_error();
        }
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
    // Copied so the platform's callbacks can hold the reply after this call has returned.
    Reply reply = call.reply;
    const nlohmann::json& options = options_of(call.args);
    std::string title;
    std::string default_path;
    std::vector<DialogFilter> filters;
    // Open and save share the reading of title, defaultPath and filters; defaultPath is checked
    // for NUL characters only once the texts have been read without error.
    if (call.command == "open" || call.command == "save") {
        Status read = read_text_args(options, {{"title", &title}, {"defaultPath", &default_path}});
        if (read) {
            read = refuse_nul_in_path(default_path);
        }
        Result<std::vector<DialogFilter>> listed = read_filters(options);
        if (!read || !listed) {
            // When both reads failed, the text error is the one reported.
            reply.reject(!read ? read.error() : listed.error());
            return true;
        }
        filters = std::move(*listed);
    }
    if (call.command == "open") {
        OpenDialogOptions open;
        open.title = std::move(title);
        open.multiple = bool_arg(options, "multiple", false);
        open.directory = bool_arg(options, "directory", false);
        open.default_path = std::move(default_path);
        open.filters = std::move(filters);
        // Copied out so the callback keeps this one flag without depending on open.
        bool multiple = open.multiple;
        host.platform().open_dialog(
            open, [reply, multiple](std::optional<std::vector<std::string>> paths) {
                // A cancelled dialog and an empty choice both answer null; with multiple the
                // answer is the whole list, otherwise just the first path.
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
        save.title = std::move(title);
        save.default_path = std::move(default_path);
        save.filters = std::move(filters);
        host.platform().save_dialog(save, [reply](std::optional<std::string> path) {
            if (path) {
                reply.resolve(*path);
            } else {
                reply.resolve(nullptr);
            }
        });
    } else if (call.command == "message" || call.command == "ask" || call.command == "confirm") {
        // message gives one OK button, ask gives Yes and No, and confirm gives OK and Cancel; the
        // box answers with whether the user confirmed.
        MessageButtons buttons = call.command == "message" ? MessageButtons::ok
                                 : call.command == "ask"   ? MessageButtons::yes_no
                                                           : MessageButtons::ok_cancel;
        Result<MessageBoxOptions> box = message_options(call.args, buttons);
        if (!box) {
            reply.reject(box.error());
            return true;
        }
        host.platform().message_box(*box, [reply](bool confirmed) { reply.resolve(confirmed); });
    } else {
        return false;
    }
    return true;
}

bool OpenerPlugin::handle(PluginCall& call, Host& host) {
    if (call.command == "open_url") {
        Result<std::string> url = text_arg(call.args, "url");
        if (refused(url, call.reply)) {
            return true;
        }
        // The url is checked with is_openable_url before the platform sees it, and a refused one
        // is named in the rejection.
        if (!is_openable_url(*url)) {
            call.reply.reject("Not allowed to open url " + *url);
            return true;
        }
        Status opened = host.platform().open_url(*url);
        if (opened) {
            call.reply.resolve(nullptr);
        } else {
            call.reply.reject(opened.error());
        }
    } else if (call.command == "reveal_item_in_dir") {
        const char* const kNeeds =
            "reveal_item_in_dir needs path, a text, or paths, a list of texts.";
        // A present, non-null "paths" takes precedence over "path"; "paths": null falls back to
        // the single path.
        const nlohmann::json* listed = call.args.contains("paths") && !call.args["paths"].is_null()
                                           ? &call.args["paths"]
                                           : nullptr;
        std::vector<std::string> paths;
        if (listed != nullptr) {
            if (!listed->is_array()) {
                call.reply.reject(kNeeds);
                return true;
            }
            // Counted before any is looked at.
            if (listed->size() > kMaxRevealedItems) {
                call.reply.reject("One call may show at most " + std::to_string(kMaxRevealedItems) +
                                  " files or folders in their folders; this one names " +
                                  std::to_string(listed->size()) + ".");
                return true;
            }
            for (const nlohmann::json& path : *listed) {
                if (!path.is_string()) {
                    call.reply.reject(kNeeds);
                    return true;
                }
                paths.push_back(path.get<std::string>());
            }
        } else {
            Result<std::string> path = text_arg(call.args, "path");
            if (refused(path, call.reply)) {
                return true;
            }
            // An empty single path adds nothing, so it ends in the same rejection as an empty
            // list.
            if (!path->empty()) {
                paths.push_back(std::move(*path));
            }
        }
        if (paths.empty()) {
            call.reply.reject(kNeeds);
            return true;
        }
        // Every path is checked before any is shown.
        std::vector<std::string> items;
        // The first path that fails item_to_reveal rejects the whole call, so the platform
        // receives either all the items or none.
        for (const std::string& path : paths) {
            Result<std::string> item = item_to_reveal(path);
            if (!item) {
                call.reply.reject(item.error());
                return true;
            }
            items.push_back(std::move(*item));
        }
        Reply reply = call.reply;
        // items is moved into the request, and the reply answers once the platform reports whether
        // they were shown.
        host.platform().reveal_items(std::move(items), [reply](Status shown) {
            if (shown) {
                reply.resolve(nullptr);
            } else {
                reply.reject(shown.error());
            }
        });
    } else {
        return false;
    }
    return true;
}

bool ProcessPlugin::handle(PluginCall& call, Host& host) {
    if (call.command != "restart") {
        return false;
    }
    // The reply is captured by value; relaunch reports through it, resolving null on success and
    // rejecting with the platform's error otherwise.
    host.platform().relaunch([reply = call.reply](Status relaunched) {
        if (relaunched) {
            reply.resolve(nullptr);
        } else {
            reply.reject(relaunched.error());
        }
    });
    return true;
}

}  // namespace tallyfin::shell
