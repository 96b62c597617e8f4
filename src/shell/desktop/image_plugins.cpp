// Images from pixels, bytes or files, kept as handles, and the closing of
// any handle the shell gave out.
#include <algorithm>
#include <climits>
#include <utility>

#include "shell/desktop/desktop_plugins.hpp"

namespace tallyfin::shell {

namespace {

std::optional<std::string> bytes_arg(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object() || !args.contains(key)) {
        return std::nullopt;
    }
    return bytes_from_list(args[key]);
}

std::shared_ptr<Image> image_of(PluginCall& call, Host& host) {
    std::optional<ResourceTable::Id> rid = rid_arg(call.args);
    std::shared_ptr<Image> image =
        rid ? host.resources().get<Image>(*rid, kImageResource) : nullptr;
    if (!image) {
        call.reply.reject("There is no image with this handle.");
    }
    return image;
}

// A side of an image: a whole number, where one too big for a long long
// stays the biggest rather than wrapping round; -1 when there is none.
long long side_arg(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) {
        return -1;
    }
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) {
        return -1;
    }
    if (it->is_number_unsigned()) {
        return static_cast<long long>(
            std::min<unsigned long long>(it->get<unsigned long long>(), LLONG_MAX));
    }
    return it->get<long long>();
}

// An image from its pixels: {rgba, width, height}, with 4 bytes of rgba a
// pixel, at most kMaxImagePixels in all. The sides are checked before they
// are multiplied, so that no product can overflow.
Result<Image> image_from_pixels(const nlohmann::json& args) {
    const long long width = side_arg(args, "width");
    const long long height = side_arg(args, "height");
    if (width > 0 && height > 0 && width > kMaxImagePixels / height) {
        return make_error(image_too_large_text());
    }
    std::optional<std::string> rgba = bytes_arg(args, "rgba");
    if (!rgba || width <= 0 || height <= 0 ||
        rgba->size() != static_cast<std::size_t>(width * height) * 4) {
        return make_error(
            "An image needs rgba with 4 bytes for each of its width x height pixels.");
    }
    return Image{static_cast<int>(width), static_cast<int>(height),
                 std::vector<unsigned char>(rgba->begin(), rgba->end())};
}

}  // namespace

std::optional<std::string> bytes_from_list(const nlohmann::json& list) {
    if (!list.is_array()) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(list.size());
    for (const nlohmann::json& value : list) {
        if (!value.is_number_unsigned() || value.get<unsigned long long>() > 255) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(value.get<unsigned long long>()));
    }
    return bytes;
}

bool run_after_reading(ImageFileReader& files, std::vector<std::string> paths, PluginCall& call,
                       Host& host, RunWithImages run) {
    // A call behind one that waits for its files waits too, so that the
    // plugin's calls keep their order.
    if (paths.empty() && files.idle()) {
        return run(call, host, {});
    }
    // The call waits for the files; its arguments move with it.
    auto waiting = std::make_shared<PluginCall>();
    waiting->window_label = call.window_label;
    waiting->plugin = call.plugin;
    waiting->command = call.command;
    waiting->args = std::move(call.args);
    waiting->reply = call.reply;
    Host* owner = &host;
    files.read(
        host.platform(), std::move(paths),
        [waiting, owner, run = std::move(run)](Result<LoadedImages> images) {
            if (!images) {
                waiting->reply.reject(images.error());
            } else if (!run(*waiting, *owner, *images)) {
                waiting->reply.reject(waiting->plugin + "." + waiting->command + " not found");
            }
        });
    return true;
}

bool ImagePlugin::handle(PluginCall& call, Host& host) {
    const std::string& command = call.command;
    if (command == "new" || command == "from_bytes" || command == "from_path") {
        Result<Image> image = make_error("");
        if (command == "new") {
            Result<Image> made = image_from_pixels(call.args);
            if (!made) {
                call.reply.reject(made.error());
                return true;
            }
            image = std::move(made);
        } else if (command == "from_bytes") {
            std::optional<std::string> bytes = bytes_arg(call.args, "bytes");
            if (!bytes) {
                call.reply.reject("from_bytes needs bytes, a list of numbers from 0 to 255.");
                return true;
            }
            image = read_image(host.platform(), *bytes);
        } else {
            std::string path = text_arg(call.args, "path");
            if (path.empty()) {
                call.reply.reject("from_path needs path, a text.");
                return true;
            }
            Reply reply = call.reply;
            Host* owner = &host;
            files_.read(host.platform(), {path}, [reply, owner, path](Result<LoadedImages> loaded) {
                if (!loaded) {
                    reply.reject(loaded.error());
                    return;
                }
                reply.resolve(owner->resources().add(
                    std::const_pointer_cast<Image>(loaded->at(path)), std::string(kImageResource)));
            });
            return true;
        }
        if (!image) {
            call.reply.reject(image.error());
            return true;
        }
        call.reply.resolve(host.resources().add(std::make_shared<Image>(std::move(*image)),
                                                std::string(kImageResource)));
        return true;
    }
    if (command == "size") {
        if (std::shared_ptr<Image> image = image_of(call, host)) {
            nlohmann::ordered_json size;
            size["width"] = image->width;
            size["height"] = image->height;
            call.reply.resolve(size);
        }
        return true;
    }
    if (command == "rgba") {
        if (std::shared_ptr<Image> image = image_of(call, host)) {
            call.reply.resolve(image->rgba);
        }
        return true;
    }
    return false;
}

bool ResourcesPlugin::handle(PluginCall& call, Host& host) {
    if (call.command != "close") {
        return false;
    }
    std::optional<ResourceTable::Id> rid = rid_arg(call.args);
    if (!rid || host.resources().kind_of(*rid).empty()) {
        call.reply.reject("There is no open resource with this handle.");
        return true;
    }
    // A tray icon leaves the status area with its handle.
    if (host.resources().kind_of(*rid) == kTrayResource) {
        if (auto tray = host.resources().get<TrayIcon>(*rid, kTrayResource)) {
            host.platform().remove_tray(tray->id);
        }
    }
    host.resources().close(*rid);
    call.reply.resolve(nullptr);
    return true;
}

}  // namespace tallyfin::shell
