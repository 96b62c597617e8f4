// The application context: everything the shell knows about the
// application, fixed when the program is built.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/config/assets.hpp"

namespace tallyfin::shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string authors;
    std::string package_name;
};

struct WindowConfig {
    std::string label;
    std::string page;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centered = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorated = true;
    bool visible = true;
    bool focused = true;
    bool shadow = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool transparent = false;
    bool file_drop = true;
};

// The updater's plugin settings: update endpoints, the minisign public key
// (base64 of the two-line key text) and the Windows install mode.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string windows_install_mode;
    // A certificate-authority file trusted for the update host instead of
    // the system's store. Empty in the shipped program; only the test build
    // sets it, for its own test server.
    std::string ca_file;

    nlohmann::json to_json() const;
};

// Settings used while building only: where the built page comes from, the
// development server, and the installer icons.
struct BuildSettings {
    std::string frontend_dist;
    std::string dev_url;
    std::vector<std::string> icons;
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<const unsigned char> rgba;
};

struct AppContext {
    Identity identity;
    std::vector<WindowConfig> windows;
    BuildSettings build;
    UpdaterSettings updater;
    AssetTable assets;
    WindowIcon icon;
    // The installer kind the build is marked with.
    std::string installer_kind;
    // The version of this shell layer, answered to the page on request.
    std::string shell_version;
};

// The program's version ("1.0.0"), fixed when the program is built.
const char* app_version();

// Builds the context from the compiled-in settings and the embedded page.
AppContext generate_context();

// The context thread's body: builds the context and hands it back.
AppContext build_context_thread();

// The origin under which the embedded page is served, and the page's URL.
inline constexpr const char* kPageScheme = "tallyfin";
inline constexpr const char* kPageOrigin = "tallyfin://localhost";
std::string page_url(const WindowConfig& window);

// The embedded window icon: 32 x 32 RGBA pixels, row by row.
std::span<const unsigned char> embedded_window_icon();

}  // namespace tallyfin::shell
