// The shell's own sets of calls, through the application as the page makes
// them: window and web-view queries, paths, images, handles, menus, tray.
#include "shell/desktop/desktop_plugins.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/bridge/application.hpp"
#include "shell/config/permissions.hpp"
#include "shell/startup/startup.hpp"
#include "shell_test_support.hpp"

namespace tallyfin::shell {
namespace {

using testing::FakePlatform;
using Json = nlohmann::json;

std::string fixture_path(const char* name) {
    return std::string(TALLYFIN_FIXTURES) + "/shell/" + name;
}

class DesktopCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        app = make_app_builder([](CommandCall&) {
                  return false;
              }).build(generate_context(), platform);
    }

    Json call(const std::string& plugin, const std::string& command, Json args = Json::object()) {
        std::string answer;
        PageMessage message;
        message.window_label = "main";
        message.origin = kPageOrigin;
        message.page_uri = "tallyfin://localhost/index.html";
        message.body = Json{{"kind", "plugin"},
                            {"plugin", plugin},
                            {"command", command},
                            {"args", std::move(args)}}
                           .dump();
        message.reply = [&](std::string envelope) { answer = std::move(envelope); };
        app->on_page_message(std::move(message));
        return Json::parse(answer);
    }
    Json value(const std::string& plugin, const std::string& command, Json args = Json::object()) {
        Json answer = call(plugin, command, std::move(args));
        EXPECT_EQ(answer["ok"], true) << plugin << "." << command << ": " << answer.dump();
        return answer["value"];
    }
    std::string error(const std::string& plugin, const std::string& command,
                      Json args = Json::object()) {
        Json answer = call(plugin, command, std::move(args));
        EXPECT_EQ(answer["ok"], false) << plugin << "." << command << ": " << answer.dump();
        return answer["error"].is_string() ? answer["error"].get<std::string>() : answer.dump();
    }

    FakePlatform platform;
    std::unique_ptr<Application> app;
};

TEST_F(DesktopCalls, EveryGrantedCallOfTheShellsSetsIsAnswered) {
    const std::set<std::string> sets = {"window",    "webview", "path", "image",
                                        "resources", "menu",    "tray"};
    int calls = 0;
    for (const Grant& grant : main_window_grants()) {
        std::string plugin(grant.plugin);
        std::string command(grant.command);
        if (!sets.count(plugin)) {
            continue;
        }
        SCOPED_TRACE(plugin + "." + command);
        Json answer = call(plugin, command);
        if (answer["ok"] == false) {
            std::string text = answer["error"].get<std::string>();
            EXPECT_NE(text, "plugin " + plugin + " not found");
            EXPECT_NE(text, plugin + "." + command + " not found");
        }
        ++calls;
    }
    EXPECT_GT(calls, 0);
    for (auto [plugin, command] : {std::pair{"window", "set_title"},
                                   {"window", "close"},
                                   {"window", "set_size"},
                                   {"webview", "set_webview_size"},
                                   {"webview", "print"},
                                   {"image", "to_file"},
                                   {"path", "read_dir"},
                                   {"tray", "destroy"}}) {
        EXPECT_EQ(error(plugin, command),
                  std::string(plugin) + "." + command + " not allowed on window main");
    }
}

TEST_F(DesktopCalls, WindowQueriesAndTheMaximizeToggle) {
    EXPECT_EQ(value("window", "get_all_windows"), Json({"main"}));
    EXPECT_EQ(value("window", "title", {{"label", "main"}}), "Rivezezer Tallyfin");
    EXPECT_EQ(value("window", "theme"), "light");
    EXPECT_EQ(value("window", "scale_factor"), 1.0);
    EXPECT_EQ(value("window", "outer_size"), Json({{"width", 1440}, {"height", 900}}));
    EXPECT_EQ(value("window", "inner_position"), Json({{"x", 240}, {"y", 90}}));
    EXPECT_EQ(value("window", "is_resizable"), true);
    EXPECT_EQ(value("window", "is_fullscreen"), false);
    EXPECT_EQ(value("window", "is_maximized"), false);
    EXPECT_EQ(value("window", "internal_toggle_maximize", {{"label", "main"}}), nullptr);
    EXPECT_EQ(value("window", "is_maximized"), true);
    EXPECT_EQ(value("window", "cursor_position"), Json({{"x", 640.0}, {"y", 360.0}}));
    EXPECT_EQ(error("window", "title", {{"label", "second"}}), "There is no window second.");
    EXPECT_EQ(error("window", "internal_toggle_maximize", {{"label", "second"}}),
              "There is no window second.");

    EXPECT_EQ(value("window", "current_monitor"), nullptr);
    EXPECT_EQ(value("window", "primary_monitor"), nullptr);
    EXPECT_EQ(value("window", "available_monitors"), Json::array());
    platform.monitor_list = {{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, false},
                             {"", {1920, 0, 3840, 2160}, {1920, 0, 3840, 2160}, 2, true}};
    Json second = {
        {"name", nullptr},
        {"position", {{"x", 1920}, {"y", 0}}},
        {"size", {{"width", 3840}, {"height", 2160}}},
        {"workArea",
         {{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 3840}, {"height", 2160}}}}},
        {"scaleFactor", 2.0}};
    EXPECT_EQ(value("window", "primary_monitor"), second);
    EXPECT_EQ(value("window", "available_monitors").size(), 2u);
    EXPECT_EQ(value("window", "monitor_from_point", {{"x", 100}, {"y", 100}})["name"], "DP-1");
    EXPECT_EQ(value("window", "monitor_from_point", {{"x", 2000.5}, {"y", 5}}), second);
    EXPECT_EQ(value("window", "monitor_from_point", {{"x", -5}, {"y", 5}}), nullptr);
    EXPECT_FALSE(error("window", "monitor_from_point", {{"x", "1"}}).empty());
}

TEST_F(DesktopCalls, WebViewQueries) {
    EXPECT_EQ(value("webview", "get_all_webviews"),
              Json::parse(R"([{"label":"main","windowLabel":"main"}])"));
    EXPECT_EQ(value("webview", "webview_position", {{"label", "main"}}),
              Json({{"x", 0}, {"y", 0}}));
    EXPECT_EQ(value("webview", "webview_size"), Json({{"width", 1440}, {"height", 900}}));
    EXPECT_EQ(error("webview", "webview_size", {{"label", "x"}}), "There is no web view x.");
    EXPECT_EQ(error("webview", "internal_toggle_devtools"),
              "Developer tools are not available in this build.");
}

TEST_F(DesktopCalls, PathCalls) {
    EXPECT_EQ(value("path", "join", {{"paths", {"/home/s", "reports", "../june.csv"}}}),
              "/home/s/june.csv");
    EXPECT_EQ(value("path", "resolve", {{"paths", {"/a", "b"}}}), "/a/b");
    EXPECT_EQ(value("path", "normalize", {{"path", "/a//b/./c/.."}}), "/a/b");
    EXPECT_EQ(value("path", "dirname", {{"path", "/a/b/c.csv"}}), "/a/b");
    EXPECT_EQ(value("path", "basename", {{"path", "/a/b/c.csv"}, {"ext", ".csv"}}), "c");
    EXPECT_EQ(value("path", "extname", {{"path", "/a/b/c.csv"}}), "csv");
    EXPECT_EQ(value("path", "is_absolute", {{"path", "a/b"}}), false);
    EXPECT_EQ(error("path", "join", {{"paths", {"a", 5}}}), "join needs paths, a list of texts.");
    EXPECT_EQ(error("path", "dirname"), "dirname needs path, a text.");

    testing::TempFolder folder;
    const std::string config = folder.path().string();
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string kept = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(value("path", "resolve_directory", {{"directory", 13}}),
              config + "/com.vadiduveredovaver.app");
    EXPECT_EQ(value("path", "resolve_directory", {{"directory", 13}, {"path", "logs/x.txt"}}),
              config + "/com.vadiduveredovaver.app/logs/x.txt");
    EXPECT_EQ(value("path", "resolve_directory", {{"directory", 3}}), config);
    EXPECT_EQ(error("path", "resolve_directory", {{"directory", 13}, {"path", "/etc"}}),
              "The path inside a standard folder must be relative: /etc");
    EXPECT_EQ(error("path", "resolve_directory", {{"directory", 99}}),
              "resolve_directory needs a known folder number as directory.");
    if (saved != nullptr) {
        setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(DesktopCalls, ImagesAreHandlesUntilClosed) {
    Json from_file = value("image", "from_path", {{"path", fixture_path("two-by-two.png")}});
    ASSERT_TRUE(from_file.is_number_integer());
    EXPECT_EQ(value("image", "size", {{"rid", from_file}}), Json({{"width", 2}, {"height", 2}}));
    Json pixels = value("image", "rgba", {{"rid", from_file}});
    EXPECT_EQ(pixels, Json({255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255}));

    std::ifstream in(fixture_path("two-by-two.ico"), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    Json list = Json::array();
    for (unsigned char c : bytes.str()) {
        list.push_back(c);
    }
    Json from_bytes = value("image", "from_bytes", {{"bytes", list}});
    EXPECT_EQ(value("image", "size", {{"rid", from_bytes}}), Json({{"width", 2}, {"height", 2}}));

    Json made = value("image", "new", {{"rgba", pixels}, {"width", 1}, {"height", 4}});
    EXPECT_EQ(value("image", "rgba", {{"rid", made}}), pixels);
    EXPECT_EQ(error("image", "new", {{"rgba", pixels}, {"width", 2}, {"height", 3}}),
              "An image needs rgba with 4 bytes for each of its width x height pixels.");
    EXPECT_EQ(error("image", "from_bytes", {{"bytes", {1, 2, 300}}}),
              "from_bytes needs bytes, a list of numbers from 0 to 255.");
    EXPECT_EQ(error("image", "from_path", {{"path", fixture_path("corrupt.png")}})
                  .rfind("The image cannot be read: ", 0),
              0u);
    EXPECT_EQ(error("image", "from_path", {{"path", fixture_path("missing.png")}}),
              "Could not read the image " + fixture_path("missing.png") + ".");

    EXPECT_EQ(value("resources", "close", {{"rid", from_file}}), nullptr);
    EXPECT_EQ(error("image", "size", {{"rid", from_file}}), "There is no image with this handle.");
    EXPECT_EQ(error("resources", "close", {{"rid", from_file}}),
              "There is no open resource with this handle.");
    EXPECT_EQ(error("resources", "close", {{"rid", "1"}}),
              "There is no open resource with this handle.");
    EXPECT_EQ(value("image", "size", {{"rid", from_bytes}}), Json({{"width", 2}, {"height", 2}}));
}

TEST_F(DesktopCalls, MenusWithItemsSeparatorsAndSubmenus) {
    Json items = Json::parse(R"([
        {"id": "save", "text": "Save", "accelerator": "CmdOrCtrl+S"},
        {"item": "Separator"},
        {"id": "more", "text": "More", "items": [
            {"id": "auto", "text": "Auto-save", "checked": true},
            {"item": "Copy"}
        ]}
    ])");
    Json made = value("menu", "new",
                      {{"kind", "Menu"},
                       {"options", {{"id", "tools"}, {"items", items}}},
                       {"handler", "channel-7"}});
    ASSERT_TRUE(made.is_array());
    EXPECT_EQ(made[1], "tools");
    Json menu = {{"rid", made[0]}, {"kind", "Menu"}};

    Json children = value("menu", "items", menu);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0][1], "MenuItem");
    EXPECT_EQ(children[1][1], "Predefined");
    EXPECT_EQ(children[2][1], "Submenu");
    Json check = value("menu", "get", {{"rid", made[0]}, {"kind", "Menu"}, {"id", "auto"}});
    EXPECT_EQ(check[1], "Check");
    Json auto_save = {{"rid", check[0]}, {"kind", "Check"}};
    EXPECT_EQ(value("menu", "is_checked", auto_save), true);
    EXPECT_EQ(value("menu", "text", auto_save), "Auto-save");
    EXPECT_EQ(value("menu", "get", {{"rid", made[0]}, {"kind", "Menu"}, {"id", "nope"}}), nullptr);

    // Shown at a point; the user's choice reaches the page's channel.
    EXPECT_EQ(
        value("menu", "popup",
              {{"rid", made[0]}, {"kind", "Menu"}, {"at", {{"Physical", {{"x", 20}, {"y", 30}}}}}}),
        nullptr);
    ASSERT_EQ(platform.popups.size(), 1u);
    const auto& popup = platform.popups[0];
    EXPECT_EQ(popup.window, "main");
    ASSERT_TRUE(popup.at);
    EXPECT_EQ(popup.at->x, 20);
    std::shared_ptr<MenuNode> chosen = popup.menu->items[2]->items[0];
    popup.chosen(chosen);
    ASSERT_EQ(platform.scripts.size(), 1u);
    EXPECT_EQ(platform.scripts[0],
              "main|window.__tallyfinDeliver && window.__tallyfinDeliver(\"channel-7\", "
              "\"auto\");");
    EXPECT_EQ(value("menu", "is_checked", auto_save), false);
    EXPECT_EQ(popup.menu->items[0]->accelerator, "CmdOrCtrl+S");

    // Changing and rearranging.
    EXPECT_EQ(value("menu", "set_text", {{"rid", check[0]}, {"kind", "Check"}, {"text", "Auto"}}),
              nullptr);
    EXPECT_EQ(value("menu", "text", auto_save), "Auto");
    EXPECT_EQ(
        value("menu", "set_enabled", {{"rid", check[0]}, {"kind", "Check"}, {"enabled", false}}),
        nullptr);
    EXPECT_EQ(value("menu", "is_enabled", auto_save), false);
    Json quit = value("menu", "new", {{"kind", "MenuItem"}, {"options", {{"text", "Later"}}}});
    EXPECT_EQ(value("menu", "append",
                    {{"rid", made[0]}, {"kind", "Menu"}, {"items", {{quit[0], "MenuItem"}}}}),
              nullptr);
    EXPECT_EQ(value("menu", "items", menu).size(), 4u);
    EXPECT_EQ(value("menu", "remove_at", {{"rid", made[0]}, {"kind", "Menu"}, {"position", 1}})[1],
              "Predefined");
    EXPECT_EQ(value("menu", "remove",
                    {{"rid", made[0]}, {"kind", "Menu"}, {"item", {quit[0], "MenuItem"}}}),
              nullptr);
    EXPECT_EQ(value("menu", "items", menu).size(), 2u);
    EXPECT_EQ(error("menu", "is_checked", {{"rid", children[0][0]}, {"kind", "MenuItem"}}),
              "Only a Check item is checked or not.");
    EXPECT_EQ(error("menu", "text", {{"rid", made[0]}, {"kind", "Check"}}),
              "There is no Check with this handle.");

    // A menu inside its own submenu would never end.
    Json more = value("menu", "get", {{"rid", made[0]}, {"kind", "Menu"}, {"id", "more"}});
    EXPECT_EQ(error("menu", "append",
                    {{"rid", more[0]}, {"kind", "Submenu"}, {"items", {{made[0], "Menu"}}}}),
              "A menu cannot hold itself, within its own items or deeper.");
    EXPECT_EQ(error("menu", "append",
                    {{"rid", made[0]}, {"kind", "Menu"}, {"items", {{made[0], "Menu"}}}}),
              "A menu cannot hold itself, within its own items or deeper.");

    // Refusals: actions the window is not granted, a menu bar, a closed handle.
    EXPECT_EQ(error("menu", "new", {{"kind", "Predefined"}, {"options", {{"item", "Quit"}}}}),
              "The predefined menu item Quit is not offered; use Separator, Copy, Cut, Paste, "
              "SelectAll, Undo or Redo.");
    EXPECT_EQ(error("menu", "set_as_window_menu", menu),
              "The window has no menu bar; show the menu with popup or on a tray icon instead.");
    EXPECT_EQ(value("resources", "close", menu), nullptr);
    EXPECT_EQ(error("menu", "items", menu), "There is no Menu with this handle.");
    EXPECT_EQ(value("menu", "create_default")[1].is_string(), true);
}

TEST_F(DesktopCalls, TrayIconsAndTheirEvents) {
    Json menu = value("menu", "new",
                      {{"kind", "Menu"},
                       {"options", {{"items", {{{"id", "open"}, {"text", "Open"}}}}}},
                       {"handler", "channel-1"}});
    Json image = value("image", "from_path", {{"path", fixture_path("two-by-two.png")}});
    Json options = {{"id", "main-tray"},
                    {"icon", image},
                    {"tooltip", "Rivezezer Tallyfin"},
                    {"menu", {menu[0], "Menu"}}};

    platform.status_area = false;
    EXPECT_EQ(error("tray", "new", {{"options", options}, {"handler", "channel-2"}}),
              "This desktop has no status area for a tray icon.");
    platform.status_area = true;
    Json tray = value("tray", "new", {{"options", options}, {"handler", "channel-2"}});
    ASSERT_TRUE(tray.is_array());
    EXPECT_EQ(tray[1], "main-tray");
    ASSERT_EQ(platform.trays.size(), 1u);
    const auto& shown = platform.trays[0];
    EXPECT_EQ(shown.icon->tooltip, "Rivezezer Tallyfin");
    ASSERT_TRUE(shown.icon->icon);
    EXPECT_EQ(shown.icon->icon->width, 2);
    EXPECT_EQ(shown.icon->menu->items[0]->id, "open");
    EXPECT_EQ(error("tray", "new", {{"options", options}}),
              "A tray icon with the id main-tray exists already.");

    EXPECT_EQ(value("tray", "set_tooltip", {{"rid", tray[0]}, {"tooltip", "Tallyfin"}}), nullptr);
    EXPECT_EQ(shown.icon->tooltip, "Tallyfin");
    EXPECT_EQ(platform.refreshed_trays, std::vector<std::string>{"main-tray"});
    EXPECT_EQ(value("tray", "set_temp_dir_path", {{"rid", tray[0]}, {"path", "/tmp"}}), nullptr);
    EXPECT_EQ(error("tray", "set_menu", {{"rid", tray[0]}, {"menu", {image, "Menu"}}}),
              "A tray icon's menu is given as [handle, \"Menu\"].");

    TrayPointerEvent click{"Click", "Left", "Up", {100, 5}, {90, 0, 24, 24}};
    shown.handlers.pointer(click);
    shown.handlers.chosen(shown.icon->menu->items[0]);
    ASSERT_EQ(platform.scripts.size(), 2u);
    EXPECT_NE(
        platform.scripts[0].find(
            "(\"channel-2\", {\"button\":\"Left\",\"buttonState\":\"Up\",\"id\":\"main-tray\""),
        std::string::npos)
        << platform.scripts[0];
    EXPECT_NE(platform.scripts[1].find("(\"channel-1\", \"open\")"), std::string::npos);

    EXPECT_EQ(value("tray", "get_by_id", {{"id", "main-tray"}}), tray[0]);
    EXPECT_EQ(value("resources", "close", {{"rid", tray[0]}}), nullptr);
    EXPECT_EQ(platform.removed_trays, std::vector<std::string>{"main-tray"});
    EXPECT_EQ(value("tray", "get_by_id", {{"id", "main-tray"}}), nullptr);
    EXPECT_EQ(error("tray", "set_title", {{"rid", tray[0]}, {"title", "x"}}),
              "There is no tray icon with this handle.");
    EXPECT_EQ(error("tray", "remove_by_id", {{"id", "main-tray"}}),
              "There is no tray icon with the id main-tray.");
}

}  // namespace
}  // namespace tallyfin::shell
