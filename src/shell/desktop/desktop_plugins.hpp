// The shell's own sets of platform calls: window and web-view queries,
// paths, images, resource handles, menus and tray icons. They answer under
// the window's grants like the registered plugins, and are part of every
// application, so they are not registered one by one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/desktop/image_files.hpp"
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

// The bytes of a JSON value: a list of numbers from 0 to 255 (as the call
// reader keeps it, or as a list), moved out of it.
std::optional<std::vector<std::uint8_t>> take_bytes(nlohmann::json& value);

// Runs a call that may need images loaded (`sources`: files by their paths,
// bytes it gave): at once when it needs none and no earlier call waits on
// `loader`; else once `loader` has loaded them off the main thread, on the
// main thread, with the images. An image that cannot be loaded refuses the
// call with its reason. Gives what `run` gives, or true when the call waits.
using RunWithImages = std::function<bool(PluginCall&, Host&, const LoadedImages&)>;
bool run_after_loading(ImageLoader& loader, std::vector<ImageSource> sources, PluginCall& call,
                       Host& host, RunWithImages run);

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
    // from_path and from_bytes answer later, once the image is decoded off
    // the main thread; rgba once its pixels are written out there.
    bool handle(PluginCall& call, Host& host) override;

  private:
    ImageLoader loader_;
};

class ResourcesPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "resources"; }
    bool handle(PluginCall& call, Host& host) override;
};

// Menus nest at most this many levels deep: a menu of plain items is one
// level, a submenu in it makes two.
inline constexpr int kMaxMenuDepth = 16;

// One call makes at most this many menu items (menus and submenus
// included), so that no call holds the window long.
inline constexpr std::size_t kMaxMenuItemsPerCall = 10000;

// A call that gives icons as files or bytes answers later: they are loaded
// off the main thread first, then the call runs with them.
class MenuPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "menu"; }
    bool handle(PluginCall& call, Host& host) override;

  private:
    bool run(PluginCall& call, Host& host, const LoadedImages& icons);

    long long next_id_ = 1;
    ImageLoader loader_;
};

class TrayPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "tray"; }
    bool handle(PluginCall& call, Host& host) override;

  private:
    bool run(PluginCall& call, Host& host, const LoadedImages& icons);

    long long next_id_ = 1;
    std::vector<ResourceTable::Id> trays_;
    ImageLoader loader_;
};

// Every set above, in one list.
std::vector<std::unique_ptr<Plugin>> make_desktop_plugins();

// The script that gives the page the path separator and delimiter, run in
// the page's own world before its scripts.
std::string page_path_constants_script();

}  // namespace tallyfin::shell
