// Images from pixels, bytes or files, kept as handles, and the closing of
// any handle the shell gave out.
#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "shell/desktop/desktop_plugins.hpp"

namespace tallyfin::shell {

namespace {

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

// The bytes of the argument `key`, moved out of the call.
std::optional<std::vector<std::uint8_t>> bytes_arg(nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) {
        return std::nullopt;
    }
    auto it = args.find(key);
    return it == args.end() ? std::nullopt : take_bytes(*it);
}

// An image from its pixels: {rgba, width, height}, with 4 bytes of rgba a
// pixel, at most kMaxImagePixels in all. The sides are checked before they
// are multiplied, so that no product can overflow.
Result<Image> image_from_pixels(nlohmann::json& args) {
    const long long width = side_arg(args, "width");
    const long long height = side_arg(args, "height");
    if (width > 0 && height > 0 && width > kMaxImagePixels / height) {
        return make_error(image_too_large_text());
    }
    std::optional<std::vector<std::uint8_t>> rgba = bytes_arg(args, "rgba");
    if (!rgba || width <= 0 || height <= 0 ||
        rgba->size() != static_cast<std::size_t>(width * height) * 4) {
        return make_error(
            "An image needs rgba with 4 bytes for each of its width x height pixels.");
    }
    return Image{static_cast<int>(width), static_cast<int>(height), std::move(*rgba)};
}

// The JSON text of a list of bytes, written straight from them: the number
// texts come from a table, and the length is known before anything is
// written, so that a list longer than an answer may be is refused first.
Result<std::string> byte_list_json(const std::vector<std::uint8_t>& bytes) {
    static const std::array<std::string, 256> kTexts = [] {
        std::array<std::string, 256> texts;
        for (std::size_t value = 0; value < texts.size(); ++value) {
            texts[value] = std::to_string(value);
        }
        return texts;
    }();
    std::size_t length = 2 + (bytes.empty() ? 0 : bytes.size() - 1);
    for (std::uint8_t byte : bytes) {
        length += kTexts[byte].size();
    }
    if (length > kMaxAnswerBytes) {
        return make_error(answer_too_large_text(length));
    }
    std::string json;
    json.reserve(length);
    json.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            json.push_back(',');
        }
        json.append(kTexts[bytes[i]]);
    }
    json.push_back(']');
    return json;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> take_bytes(nlohmann::json& value) {
    if (value.is_binary()) {
        return std::move(static_cast<std::vector<std::uint8_t>&>(value.get_binary()));
    }
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const nlohmann::json& element : value) {
        if (!element.is_number_unsigned() || element.get<unsigned long long>() > 255) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(element.get<unsigned long long>()));
    }
    return bytes;
}

bool run_after_loading(ImageLoader& loader, std::vector<ImageSource> sources, PluginCall& call,
                       Host& host, RunWithImages run) {
    // A call behind one that waits for its images waits too, so that the
    // plugin's calls keep their order.
    if (sources.empty() && loader.idle()) {
        return run(call, host, {});
    }
    // The call waits for the images; its arguments move with it.
    auto waiting = std::make_shared<PluginCall>();
    waiting->window_label = call.window_label;
    waiting->plugin = call.plugin;
    waiting->command = call.command;
    waiting->args = std::move(call.args);
    waiting->reply = call.reply;
    Host* owner = &host;
    loader.load(
        host.platform(), host.resources().images(), std::move(sources),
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
    ResourceTable& resources = host.resources();
    if (command == "new") {
        Result<Image> made = image_from_pixels(call.args);
        Result<std::shared_ptr<Image>> kept =
            made ? resources.images()->keep(std::move(*made)) : made.take_error();
        if (!kept) {
            call.reply.reject(kept.error());
        } else {
            call.reply.resolve(resources.add(std::move(*kept), std::string(kImageResource)));
        }
        return true;
    }
    if (command == "from_bytes" || command == "from_path") {
        ImageSource source;
        if (command == "from_bytes") {
            source.bytes = bytes_arg(call.args, "bytes");
            if (!source.bytes) {
                call.reply.reject("from_bytes needs bytes, a list of numbers from 0 to 255.");
                return true;
            }
        } else {
            Result<std::string> path = text_arg(call.args, "path");
            if (!path || path->empty()) {
                call.reply.reject(path ? "from_path needs path, a text." : path.error());
                return true;
            }
            source.path = std::move(*path);
        }
        // Read and decoded off the main thread; kept once it is back.
        Reply reply = call.reply;
        Host* owner = &host;
        std::vector<ImageSource> sources;
        sources.push_back(std::move(source));
        loader_.load(host.platform(), resources.images(), std::move(sources),
                     [reply, owner](Result<LoadedImages> loaded) {
                         if (!loaded) {
                             reply.reject(loaded.error());
                             return;
                         }
                         std::shared_ptr<const Image> image = loaded->given.empty()
                                                                  ? loaded->files.begin()->second
                                                                  : loaded->given.front();
                         reply.resolve(owner->resources().add(std::const_pointer_cast<Image>(image),
                                                              std::string(kImageResource)));
                     });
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
        if (std::shared_ptr<const Image> image = image_of(call, host)) {
            // Written off the main thread; the image stays while it is.
            Reply reply = call.reply;
            loader_.run(
                host.platform(), [image] { return byte_list_json(image->rgba); },
                [reply](Result<std::string> json) {
                    if (!json) {
                        reply.reject(json.error());
                    } else if (reply.resolve_json) {
                        reply.resolve_json(std::move(*json));
                    } else {
                        reply.resolve(nlohmann::ordered_json::parse(*json));
                    }
                });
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
