// Images from pixels, bytes or files, kept as handles, and the closing of
// any handle the shell gave out.
#include <fstream>
#include <sstream>
#include <utility>

#include "shell/desktop/desktop_plugins.hpp"

namespace tallyfin::shell {

namespace {

bool starts_with(std::string_view bytes, std::string_view magic) {
    return bytes.substr(0, magic.size()) == magic;
}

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

Result<std::string> read_image_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in) {
        bytes << in.rdbuf();
    }
    if (!in || in.bad()) {
        return make_error("Could not read the image " + path + ".");
    }
    return bytes.str();
}

Result<Image> read_image(Platform& platform, std::string_view bytes) {
    if (!starts_with(bytes, "\x89PNG\r\n\x1a\n") && !starts_with(bytes, "\xff\xd8\xff") &&
        !starts_with(bytes, std::string_view("\0\0\1\0", 4))) {
        return make_error("The image is not a PNG, JPEG or ICO image.");
    }
    Result<Image> image = platform.decode_image(bytes);
    if (!image) {
        return image;
    }
    if (static_cast<long long>(image->width) * image->height > kMaxImagePixels) {
        return make_error("The image is too large.");
    }
    return image;
}

bool ImagePlugin::handle(PluginCall& call, Host& host) {
    const std::string& command = call.command;
    if (command == "new" || command == "from_bytes" || command == "from_path") {
        Result<Image> image = make_error("");
        if (command == "new") {
            std::optional<std::string> rgba = bytes_arg(call.args, "rgba");
            long long width = int_arg(call.args, "width").value_or(-1);
            long long height = int_arg(call.args, "height").value_or(-1);
            if (!rgba || width <= 0 || height <= 0 || width * height > kMaxImagePixels ||
                static_cast<long long>(rgba->size()) != width * height * 4) {
                call.reply.reject(
                    "An image needs rgba with 4 bytes for each of its width x height pixels.");
                return true;
            }
            image = Image{static_cast<int>(width), static_cast<int>(height),
                          std::vector<unsigned char>(rgba->begin(), rgba->end())};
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
            Result<std::string> bytes = read_image_file(path);
            image = bytes ? read_image(host.platform(), *bytes) : Result<Image>(bytes.take_error());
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
