// The shell's own sets of platform calls: window and web-view queries,
// paths, images, resource handles, menus and tray icons. They answer under
// the window's grants like the registered plugins, and are part of every
// application, so they are not registered one by one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/desktop/paths.hpp"
#include "shell/platform/plugin.hpp"

namespace tallyfin::shell {

// The handle kinds of the shell's resource table.
inline constexpr std::string_view kImageResource = "image";
inline constexpr std::string_view kMenuResource = "menu";
inline constexpr std::string_view kTrayResource = "tray";

// A handle argument (a non-negative whole number) of a call.
std::optional<ResourceTable::Id> rid_arg(const nlohmann::json& args, std::string_view key = "rid");

// A whole-number argument of a call.
std::optional<long long> int_arg(const nlohmann::json& args, std::string_view key);

// A monitor as the page reads it: {name, position, size, workArea, scaleFactor}.
nlohmann::ordered_json monitor_json(const MonitorInfo& monitor);

// Images larger than this many pixels are refused before they are kept.
inline constexpr long long kMaxImagePixels = 64LL * 1024 * 1024;

// Bytes from a JSON list of numbers from 0 to 255.
std::optional<std::string> bytes_from_list(const nlohmann::json& list);
// The whole of an image file.
Result<std::string> read_image_file(const std::string& path);

// Decodes a PNG, JPEG or ICO image, refusing other formats and images that
// are too large.
Result<Image> read_image(Platform& platform, std::string_view bytes);

class WindowPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "window"; }
    bool handle(PluginCall& call, Host& host) override;
};

class WebViewPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "webview"; }
    bool handle(PluginCall& call, Host& host) override;
};

class PathPlugin final : public Plugin {
  public:
    // `env`: where the standard folders are; the process's own when empty.
    explicit PathPlugin(std::optional<FolderEnvironment> env = std::nullopt)
        : env_(std::move(env)) {}
    std::string_view name() const override { return "path"; }
    bool handle(PluginCall& call, Host& host) override;

  private:
    std::optional<FolderEnvironment> env_;
};

class ImagePlugin final : public Plugin {
  public:
    std::string_view name() const override { return "image"; }
    bool handle(PluginCall& call, Host& host) override;
};

class ResourcesPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "resources"; }
    bool handle(PluginCall& call, Host& host) override;
};

class MenuPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "menu"; }
    bool handle(PluginCall& call, Host& host) override;

  private:
    long long next_id_ = 1;
};

class TrayPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "tray"; }
    bool handle(PluginCall& call, Host& host) override;

  private:
    long long next_id_ = 1;
    std::vector<ResourceTable::Id> trays_;
};

// Every set above, in one list.
std::vector<std::unique_ptr<Plugin>> make_desktop_plugins();

// The script that gives the page the path separator and delimiter, run in
// the page's own world before its scripts.
std::string page_path_constants_script();

}  // namespace tallyfin::shell
