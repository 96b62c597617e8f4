/*
 * Checks the fixed application context that generate_context returns: the identity strings and
 * installer kind, the single main window's settings and page address, the updater's endpoint and
 * public key, build settings whose icon paths exist in the source tree, and the window icon's
 * size. The last test checks that build_context_thread gives the same version and a non-empty
 * asset table.
 */
#include "shell/config/context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>

namespace tallyfin::shell {
namespace {

// EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes.
// The trailing '=' signs are therefore counted and taken off the length: a 4-character block
// ending in "==" reports 3 bytes and keeps 1. A negative result means the input was bad, and gives
// an empty string.
std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    if (length < 0) {
        return {};
    }
    std::size_t padding = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        ++padding;
    }
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

TEST(Context, Identity) {
    const Identity identity = generate_context().identity;
    EXPECT_EQ(identity.product_name, "Rivezezer Tallyfin");
    EXPECT_EQ(identity.version, "1.0.0");
    EXPECT_EQ(identity.identifier, "com.vadiduveredovaver.app");
    EXPECT_EQ(identity.description, "Offline net-profit calculator for Indian marketplace sellers");
    EXPECT_EQ(identity.authors, "Vantrel");
    EXPECT_EQ(identity.package_name, "amazon-tallyfin");
    EXPECT_EQ(generate_context().installer_kind, "nsis");
}

TEST(Context, TheOneWindow) {
    AppContext context = generate_context();
    ASSERT_EQ(context.windows.size(), 1u);
    const WindowConfig& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Rivezezer Tallyfin");
    EXPECT_EQ(main.width, 1440);
    EXPECT_EQ(main.height, 900);
    EXPECT_EQ(main.min_width, 1024);
    EXPECT_EQ(main.min_height, 680);
    EXPECT_TRUE(main.centered);
    EXPECT_TRUE(main.file_drop);
    EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
    EXPECT_TRUE(main.decorated && main.visible && main.focused);
    EXPECT_FALSE(main.fullscreen || main.maximized || main.always_on_top || main.transparent);
    EXPECT_EQ(page_url(main), "tallyfin://localhost/index.html");
}

TEST(Context, UpdaterSettings) {
    nlohmann::json updater = generate_context().updater.to_json();
    // The updater settings hold exactly three keys, and the test reads them as endpoints, windows
    // and pubkey.
    ASSERT_EQ(updater.size(), 3u);
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    std::string endpoint = updater["endpoints"][0].get<std::string>();
    // The endpoint must use https, and its first '/' after the scheme, searched from index 8, must
    // be where "/updates/latest.json" begins, so nothing sits between the host and that path.
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
    const std::string path = "/updates/latest.json";
    EXPECT_EQ(endpoint.substr(endpoint.size() - path.size()), path);
    EXPECT_EQ(endpoint.find('/', 8), endpoint.size() - path.size());
    EXPECT_EQ(updater["windows"], nlohmann::json({{"installMode", "passive"}}));

    // 152 characters of base64 holding the two-line minisign key text.
    std::string pubkey = updater["pubkey"].get<std::string>();
    // The key is decoded twice: the outer 152 characters give a comment line followed by a second
    // line which, with its newline removed, is base64 again.
    EXPECT_EQ(pubkey.size(), 152u);
    std::string text = base64_decode(pubkey);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("untrusted comment: minisign public key ", 0), 0u);
    std::size_t newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    std::string key_line = text.substr(newline + 1);
    ASSERT_EQ(key_line.back(), '\n');
    key_line.pop_back();
    std::string key = base64_decode(key_line);
    ASSERT_EQ(key.size(), 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
    EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(Context, BuildSettingsNameTheIconsThatExist) {
    BuildSettings build = generate_context().build;
    EXPECT_EQ(build.frontend_dist, "../dist");
    EXPECT_EQ(build.dev_url, "http://localhost:1420");
    // Each of the five icon paths is relative to the source tree and must exist there.
    ASSERT_EQ(build.icons.size(), 5u);
    for (const std::string& icon : build.icons) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(TALLYFIN_SOURCE_DIR) / icon))
            << icon;
    }
}

TEST(Context, WindowIconIs32By32Rgba) {
    WindowIcon icon = generate_context().icon;
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    // 4096 bytes is 32 × 32 pixels at 4 bytes each.
    EXPECT_EQ(icon.rgba.size(), 4096u);
}

TEST(Context, BuiltOnTheContextThreadBody) {
    AppContext context = build_context_thread();
    EXPECT_EQ(context.identity.version, "1.0.0");
    EXPECT_FALSE(context.assets.empty());
}

}  // namespace
}  // namespace tallyfin::shell
