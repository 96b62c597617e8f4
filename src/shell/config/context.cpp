/*
 * Builds the application context from values fixed in the code: the identity, a single window
 * labelled "main", build-only settings, the updater's endpoint and key, and the embedded assets
 * and window icon. `to_json` shapes the updater settings for the plugin, and `page_url` gives the
 * address a window loads under the page origin.
 */
#include "shell/config/context.hpp"

namespace tallyfin::shell {

// The install mode sits nested under "windows" as {"installMode": ...}, and `ca_file` is not
// written at all.
nlohmann::json UpdaterSettings::to_json() const {
    return nlohmann::json{{"endpoints", endpoints},
                          {"pubkey", pubkey},
                          {"windows", {{"installMode", windows_install_mode}}}};
}

AppContext generate_context() {
    AppContext context;
    // The values fill Identity in the order its fields are declared (product_name, version,
    // identifier, description, authors, package_name), so reordering those fields would silently
    // shift every value.
    context.identity = Identity{
        "Rivezezer Tallyfin",
        app_version(),
        "com.vadiduveredovaver.app",
        "Offline net-profit calculator for Indian marketplace sellers",
        "Vantrel",
        "amazon-tallyfin",
    };

    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    // The title copies the product name, so the identity must be filled in before this line.
    main.title = context.identity.product_name;
    main.width = 1440;
    main.height = 900;
    main.min_width = 1024;
    main.min_height = 680;
    main.centered = true;
    // `push_back` copies `main`, so any change to `main` after this line would not reach the
    // context.
    context.windows.push_back(main);

    context.build.frontend_dist = "../dist";
    context.build.dev_url = "http://localhost:1420";
    context.build.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};

    // The public half of the release signing key; the private half is kept
    // off the repository by whoever signs releases.
    context.updater.endpoints = {"https://updates.rivezezer.invalid/updates/latest.json"};
    context.updater.pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkFGREMwNzlFMUYzRTJCQgpSV1M3NHZQ"
        "aGVjRDlhdjc4d3pqUHQ2MUY4WVFMdHJmUWI3LzJETllmSUszYTJCVVE0WU5YZ1A5RQo=";
    context.updater.windows_install_mode = "passive";

    context.assets = embedded_assets();
    // The 32 x 32 here must match the pixel rows that `embedded_window_icon` returns.
    context.icon = WindowIcon{32, 32, embedded_window_icon()};
    context.installer_kind = "nsis";
    context.shell_version = "1.0.0";
    return context;
}

AppContext build_context_thread() {
    return generate_context();
}

std::string page_url(const WindowConfig& window) {
    return std::string(kPageOrigin) + "/" + window.page;
}

}  // namespace tallyfin::shell
