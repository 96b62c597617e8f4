// The shell's own sets of platform calls: window and web-view queries,
// paths, images, resource handles, menus and tray icons. They answer under
// the window's grants like the registered plugins, and are part of every
// application, so they are not registered one by one.
#pragma once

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

// Bytes from a JSON list of numbers from 0 to 255.
std::optional<std::string> bytes_from_list(const nlohmann::json& list);

// Runs a call that may name image files (`paths`): at once when it names
// none and no earlier call waits on `files`; else once `files` has read
// them off the main thread, on the main thread, with the images by path. A
// file that cannot be read refuses the call with its reason. Gives what
// `run` gives, or true when the call waits.
using RunWithImages = std::function<bool(PluginCall&, Host&, const LoadedImages&)>;
bool run_after_reading(ImageFileReader& files, std::vector<std::string> paths, PluginCall& call,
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
    // from_path answers later, once the file is read off the main thread.
    bool handle(PluginCall& call, Host& host) override;

  private:
    ImageFileReader files_;
};

class ResourcesPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "resources"; }
    bool handle(PluginCall& call, Host& host) override;
};

// Menus nest at most this many levels deep: a menu of plain items is one
// level, a submenu in it makes two.
inline constexpr int kMaxMenuDepth = 16;

// A call that names icon files answers later: they are read off the main
// thread first, then the call runs with them.
class MenuPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "menu"; }
    bool handle(PluginCall& call, Host& host) override;

  private:
    bool run(PluginCall& call, Host& host, const LoadedImages& icons);

    long long next_id_ = 1;
    ImageFileReader files_;
};

class TrayPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "tray"; }
    bool handle(PluginCall& call, Host& host) override;

  private:
    bool run(PluginCall& call, Host& host, const LoadedImages& icons);

    long long next_id_ = 1;
    std::vector<ResourceTable::Id> trays_;
    ImageFileReader files_;
};

// Every set above, in one list.
std::vector<std::unique_ptr<Plugin>> make_desktop_plugins();

// The script that gives the page the path separator and delimiter, run in
// the page's own world before its scripts.
std::string page_path_constants_script();

}  // namespace tallyfin::shell
