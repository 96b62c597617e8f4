// The shell's own sets of calls, through the application as the page makes
// them: window and web-view queries, paths, images, handles, menus, tray.
#include "shell/desktop/desktop_plugins.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "desktop_calls.hpp"
#include "shell/config/permissions.hpp"

namespace tallyfin::shell {
namespace {

// Each command the main window is granted in the shell's seven sets is called with empty
// arguments. Any answer counts, an argument error included, unless it says the plugin or the
// command was not found. Commands in those sets that are not granted are refused by permission,
// naming the window.
TEST_F(DesktopCalls, EveryGrantedCallOfTheShellsSetsIsAnswered) {
    const std::set<std::string> sets = {"window",    "webview", "path", "image",
                                        "resources", "menu",    "tray"};
    // Counts the granted commands that were called, so the check at the end fails if the filter
    // left nothing to call.
    int calls = 0;
    for (const Grant& grant : main_window_grants()) {
        std::string plugin(grant.plugin);
        std::string command(grant.command);
        // Grants for other plugins, such as opener or dialog, are skipped; only these sets are
        // checked here.
        if (!sets.count(plugin)) {
            continue;
        }
        // Puts the call's name on any failure raised in this iteration.
        SCOPED_TRACE(plugin + "." + command);
        // Empty arguments make many calls answer with an argument error; that still shows a
        // handler exists.
        Json answer = call(plugin, command);
        if (answer["ok"] == false) {
            std::string text = answer["error"].get<std::string>();
            // These two texts are what a missing plugin or a missing command would answer.
            EXPECT_NE(text, "plugin " + plugin + " not found");
            EXPECT_NE(text, plugin + "." + command + " not found");
        }
        ++calls;
    }
    // Without this check the loop would pass with nothing called if no grant matched the sets.
    EXPECT_GT(calls, 0);
    // These commands exist in the sets but are not granted to main, so each is refused with the
    // window's label in the text.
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

// Window queries are answered from the fake platform's state, and the maximize toggle changes the
// state that is_maximized later reads.
TEST_F(DesktopCalls, WindowQueriesAndTheMaximizeToggle) {
    // The window list, title, size, position and flags below are the fake platform's starting
    // values.
    EXPECT_EQ(value("window", "get_all_windows"), Json({"main"}));
    EXPECT_EQ(value("window", "title", {{"label", "main"}}), "Rivezezer Tallyfin");
    EXPECT_EQ(value("window", "theme"), "light");
    EXPECT_EQ(value("window", "scale_factor"), 1.0);
    EXPECT_EQ(value("window", "outer_size"), Json({{"width", 1440}, {"height", 900}}));
    EXPECT_EQ(value("window", "inner_position"), Json({{"x", 240}, {"y", 90}}));
    EXPECT_EQ(value("window", "is_resizable"), true);
    EXPECT_EQ(value("window", "is_fullscreen"), false);
    EXPECT_EQ(value("window", "is_maximized"), false);
    // The toggle answers with a null value and flips the flag: false before, true after.
    EXPECT_EQ(value("window", "internal_toggle_maximize", {{"label", "main"}}), nullptr);
    EXPECT_EQ(value("window", "is_maximized"), true);
    EXPECT_EQ(value("window", "cursor_position"), Json({{"x", 640.0}, {"y", 360.0}}));
    // A label naming no window is refused with the same text by a query and by the toggle.
    EXPECT_EQ(error("window", "title", {{"label", "second"}}), "There is no window second.");
    EXPECT_EQ(error("window", "internal_toggle_maximize", {{"label", "second"}}),
              "There is no window second.");

    // With no monitors on the platform, the monitor queries answer null or an empty list rather
    // than an error.
    EXPECT_EQ(value("window", "current_monitor"), nullptr);
    EXPECT_EQ(value("window", "primary_monitor"), nullptr);
    EXPECT_EQ(value("window", "available_monitors"), Json::array());
    // From the expected values, each entry reads as name, bounds (x, y, width, height), work area,
    // scale and a primary flag. The second entry is the primary one.
    platform.monitor_list = {{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, false},
                             {"", {1920, 0, 3840, 2160}, {1920, 0, 3840, 2160}, 2, true}};
    // The empty name is answered as null, and the integer scale 2 as 2.0.
    Json second = {
        {"name", nullptr},
        {"position", {{"x", 1920}, {"y", 0}}},
        {"size", {{"width", 3840}, {"height", 2160}}},
        {"workArea",
         {{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 3840}, {"height", 2160}}}}},
        {"scaleFactor", 2.0}};
    // The entry flagged true is the primary monitor.
    EXPECT_EQ(value("window", "primary_monitor"), second);
    EXPECT_EQ(value("window", "available_monitors").size(), 2u);
    // The point (100, 100) lies inside DP-1's bounds, from x 0 to 1920.
    EXPECT_EQ(value("window", "monitor_from_point", {{"x", 100}, {"y", 100}})["name"], "DP-1");
    // A fractional point is accepted: x 2000.5 lies in the second monitor, from x 1920 to 5760.
    EXPECT_EQ(value("window", "monitor_from_point", {{"x", 2000.5}, {"y", 5}}), second);
    // A point left of every monitor answers null, not an error.
    EXPECT_EQ(value("window", "monitor_from_point", {{"x", -5}, {"y", 5}}), nullptr);
    // A text coordinate is refused; only that some error text comes back is checked.
    EXPECT_FALSE(error("window", "monitor_from_point", {{"x", "1"}}).empty());
}

// The one web view is main, inside window main. Its size matches the window's outer size of 1440
// by 900.
TEST_F(DesktopCalls, WebViewQueries) {
    EXPECT_EQ(value("webview", "get_all_webviews"),
              Json::parse(R"([{"label":"main","windowLabel":"main"}])"));
    EXPECT_EQ(value("webview", "webview_position", {{"label", "main"}}),
              Json({{"x", 0}, {"y", 0}}));
    // Without a label, the size is still answered for main.
    EXPECT_EQ(value("webview", "webview_size"), Json({{"width", 1440}, {"height", 900}}));
    EXPECT_EQ(error("webview", "webview_size", {{"label", "x"}}), "There is no web view x.");
    // The devtools toggle is refused outright, with no label needed.
    EXPECT_EQ(error("webview", "internal_toggle_devtools"),
              "Developer tools are not available in this build.");
}

// Path calls work on text. Folder lookups are checked against a config home pointed at a temporary
// folder.
TEST_F(DesktopCalls, PathCalls) {
    // The joined path is normalized: /home/s/reports/../june.csv becomes /home/s/june.csv.
    EXPECT_EQ(value("path", "join", {{"paths", {"/home/s", "reports", "../june.csv"}}}),
              "/home/s/june.csv");
    EXPECT_EQ(value("path", "resolve", {{"paths", {"/a", "b"}}}), "/a/b");
    // The doubled slash collapses, "." is dropped and "c/.." cancels out, leaving /a/b.
    EXPECT_EQ(value("path", "normalize", {{"path", "/a//b/./c/.."}}), "/a/b");
    EXPECT_EQ(value("path", "dirname", {{"path", "/a/b/c.csv"}}), "/a/b");
    // The given ext is cut from the end of the base name: c.csv becomes c.
    EXPECT_EQ(value("path", "basename", {{"path", "/a/b/c.csv"}, {"ext", ".csv"}}), "c");
    // The extension comes back without its leading dot.
    EXPECT_EQ(value("path", "extname", {{"path", "/a/b/c.csv"}}), "csv");
    EXPECT_EQ(value("path", "is_absolute", {{"path", "a/b"}}), false);
    // One number in the list refuses the whole join.
    EXPECT_EQ(error("path", "join", {{"paths", {"a", 5}}}), "join needs paths, a list of texts.");
    EXPECT_EQ(error("path", "dirname"), "dirname needs path, a text.");

    // The temporary folder stands in for the config home, so the folder answers below can be known
    // exactly.
    testing::TempFolder folder;
    const std::string config = folder.path().string();
    // The old value is copied into kept at once, because a later setenv may overwrite the text
    // that getenv pointed to.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string kept = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Folder number 13 resolves to the app's own folder under the config home. A relative path
    // given with it is appended.
    EXPECT_EQ(value("path", "resolve_directory", {{"directory", 13}}),
              config + "/com.vadiduveredovaver.app");
    EXPECT_EQ(value("path", "resolve_directory", {{"directory", 13}, {"path", "logs/x.txt"}}),
              config + "/com.vadiduveredovaver.app/logs/x.txt");
    // Folder number 3 resolves to the config home itself.
    EXPECT_EQ(value("path", "resolve_directory", {{"directory", 3}}), config);
    // An absolute path inside a standard folder is refused before any climbing is checked.
    EXPECT_EQ(error("path", "resolve_directory", {{"directory", 13}, {"path", "/etc"}}),
              "The path inside a standard folder must be relative: /etc");
    // It stays inside its folder: ".." may step back only within it.
    EXPECT_EQ(value("path", "resolve_directory", {{"directory", 13}, {"path", "logs/../x.txt"}}),
              config + "/com.vadiduveredovaver.app/x.txt");
    // Each of these climbs above the app folder. Worked example: "a/./../../b" goes a, then back
    // to the app folder, then up to the config home, then into b, which is outside the app folder.
    for (const char* climb : {"..", "../other.app/db", "logs/../../..", "a/./../../b"}) {
        EXPECT_EQ(error("path", "resolve_directory", {{"directory", 13}, {"path", climb}}),
                  std::string("The path inside a standard folder must stay inside it: ") + climb);
    }
    // An unknown folder number is refused.
    EXPECT_EQ(error("path", "resolve_directory", {{"directory", 99}}),
              "resolve_directory needs a known folder number as directory.");
    // Only EXPECT checks come before this, so a failed check does not skip putting the environment
    // back for later tests.
    if (saved != nullptr) {
        setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

// A NUL would cut a path short where the system reads it: every path
// argument with one is refused, naming the path with the NUL shown.
TEST_F(DesktopCalls, PathsWithANulAreRefused) {
    // This fixture is a real file, so the one difference in every case below is the NUL.
    const std::string png = fixture_path("two-by-two.png");
    // The length 5 keeps the NUL and ".old"; a plain literal would stop at the NUL.
    const std::string cut = png + std::string("\0.old", 5);
    // The refusal shows the NUL as the two characters backslash and zero.
    const std::string refusal = "The path " + png +
                                "\\0.old cannot be used: it holds a NUL "
                                "character.";
    // One call per case: plugin, command and the arguments that carry the NUL path.
    struct Case {
        std::string plugin;
        std::string command;
        Json args;
    };
    // The NUL path is placed in a different argument each time: image path, menu icon, tray icon,
    // a reveal path, the second entry of a reveal list, a folder-relative path, a join list, a
    // normalize path and both dialogs' default paths.
    const std::vector<Case> cases = {
        {"image", "from_path", {{"path", cut}}},
        {"menu", "new", {{"kind", "Icon"}, {"options", {{"text", "Open"}, {"icon", cut}}}}},
        {"tray", "new", {{"options", {{"icon", cut}}}}},
        {"opener", "reveal_item_in_dir", {{"path", cut}}},
        {"opener", "reveal_item_in_dir", {{"paths", {png, cut}}}},
        {"path", "resolve_directory", {{"directory", 12}, {"path", "a" + cut}}},
        {"path", "join", {{"paths", {"/a", cut}}}},
        {"path", "normalize", {{"path", cut}}},
        {"dialog", "save", {{"options", {{"defaultPath", cut}}}}},
        {"dialog", "open", {{"options", {{"defaultPath", cut}}}}},
    };
    for (const Case& c : cases) {
        std::string expected = refusal;
        // This path gets an "a" in front so it is relative and reaches the NUL check rather than
        // the absolute-path refusal. The refusal names the path as it was given.
        if (c.command == "resolve_directory") {
            expected = "The path a" + png + "\\0.old cannot be used: it holds a NUL character.";
        }
        EXPECT_EQ(error(c.plugin, c.command, c.args), expected) << c.plugin << "." << c.command;
    }
    // No dialog was opened and nothing was revealed. Even the reveal list whose first entry is
    // valid was refused as a whole.
    EXPECT_FALSE(platform.last_save);
    EXPECT_FALSE(platform.last_open);
    EXPECT_TRUE(platform.revealed.empty());
}

// Revealing shows an existing file or folder inside the real folder above
// it; a path that names nothing, or a folder-like path inside a file, is
// refused rather than opened.
TEST_F(DesktopCalls, RevealingShowsAnExistingItemInItsFolder) {
    // The canonical path resolves any links above the temporary folder, so expected items match
    // the paths the platform records.
    testing::TempFolder temp;
    const std::filesystem::path folder = std::filesystem::canonical(temp.path());
    // The layout is reports/june as a folder, reports/orders.txt as a file, and link as a symlink
    // to reports/june.
    std::filesystem::create_directories(folder / "reports" / "june");
    std::ofstream(folder / "reports" / "orders.txt") << "x";
    std::filesystem::create_directory_symlink(folder / "reports" / "june", folder / "link");
    const std::string reports = (folder / "reports").string();
    const std::string orders = reports + "/orders.txt";
    struct Shown {
        std::string path;
        std::string item;
    };
    // Each entry pairs a given path with the item expected to be revealed. Extra slashes, "." and
    // a trailing slash are dropped. A link given last stays the link itself. "link/../orders.txt"
    // reaches orders because ".." leaves the link's target, reports/june, for reports.
    const std::vector<Shown> shown = {
        {orders, orders},
        {reports, reports},
        {reports + "/", reports},
        {reports + "//june/../orders.txt", orders},
        {reports + "/june/..", reports},
        {reports + "/june/.", reports + "/june"},
        {(folder / "link").string(), (folder / "link").string()},
        {(folder / "link" / ".." / "orders.txt").string(), orders},
    };
    for (const Shown& c : shown) {
        // The record is cleared each time so every path's reveal is checked alone.
        platform.revealed.clear();
        EXPECT_EQ(value("opener", "reveal_item_in_dir", {{"path", c.path}}), nullptr) << c.path;
        EXPECT_EQ(platform.revealed, std::vector<std::string>{c.item}) << c.path;
    }
    platform.revealed.clear();
    // A paths list reveals each entry, in the order given.
    EXPECT_EQ(value("opener", "reveal_item_in_dir", {{"paths", {orders, reports}}}), nullptr);
    EXPECT_EQ(platform.revealed, (std::vector<std::string>{orders, reports}));

    const std::string missing = reports + "/missing.txt";
    struct Refused {
        Json args;
        std::string text;
    };
    // A path through a file fails with "Not a directory", a trailing slash on a file included; a
    // missing item fails with "No such file or directory". Relative paths, "/" and "/.." are
    // refused with their own texts. A list fails on its first bad entry, and empty arguments name
    // both accepted forms.
    const std::vector<Refused> refused = {
        {{{"path", "/etc/passwd/x"}},
         "Could not show /etc/passwd/x in its folder: Not a directory (os error 20)"},
        {{{"path", orders + "/x"}},
         "Could not show " + orders + "/x in its folder: Not a directory (os error 20)"},
        {{{"path", orders + "/"}},
         "Could not show " + orders + "/ in its folder: Not a directory (os error 20)"},
        {{{"path", missing}},
         "Could not show " + missing + " in its folder: No such file or directory (os error 2)"},
        {{{"path", "reports/orders.txt"}},
         "Could not show reports/orders.txt in its folder: only a full path, one that begins "
         "with /, can be shown."},
        {{{"path", "/"}},
         "Could not show / in its folder: it is the top folder, with no folder "
         "above it."},
        {{{"path", "/.."}},
         "Could not show /.. in its folder: it is the top folder, with no "
         "folder above it."},
        {{{"paths", {orders, missing}}},
         "Could not show " + missing + " in its folder: No such file or directory (os error 2)"},
        {Json::object(), "reveal_item_in_dir needs path, a text, or paths, a list of texts."},
    };
    // The record is cleared once; every refusal below must leave it empty.
    platform.revealed.clear();
    for (const Refused& c : refused) {
        EXPECT_EQ(error("opener", "reveal_item_in_dir", c.args), c.text) << c.args.dump();
    }
    // No refused call revealed anything, not even the list whose first entry exists.
    EXPECT_TRUE(platform.revealed.empty());
}

// Pixels given by the page are bounded as decoded images are, and the sides
// are checked before they are multiplied: no product overflows.
TEST_F(DesktopCalls, ImagesFromPixelsAreBounded) {
    // The cap is 64 × 2^20 = 67,108,864 pixels, which is 8192 × 8192, so 8193 × 8192 = 67,117,056
    // is over it.
    const std::string too_large =
        "The image is too large: an image may have at most 64 megapixels (width x height).";
    const std::string mismatch =
        "An image needs rgba with 4 bytes for each of its width x height pixels.";
    struct Case {
        Json width;
        Json height;
        std::string text;
    };
    // Every case has empty rgba, so the too-large cases show the size check runs before the byte
    // count is compared.
    const std::vector<Case> cases = {
        {4294967296LL, 4294967296LL, too_large},  // the product wraps to 0 in 64 bits
        {3037000500LL, 3037000500LL, too_large},  // the product passes the largest long long
        {Json::parse("18446744073709551615"), 1, too_large},
        {8193, 8192, too_large},
        {67108865, 1, too_large},
        {0, 5, mismatch},
        {-4, -4, mismatch},
        {"2", 2, mismatch},
        {2, 2, mismatch},  // 4 pixels, but no bytes
    };
    // Only the sides differ from case to case; the pixel list is always empty.
    for (const Case& c : cases) {
        EXPECT_EQ(error("image", "new",
                        {{"rgba", Json::array()}, {"width", c.width}, {"height", c.height}}),
                  c.text)
            << c.width << " x " << c.height;
    }
}

// Only a regular file is read, without waiting for it: a pipe that nobody
// writes to, a device that never ends, a folder and a file past the cap are
// refused at once, whether asked for as an image or as an icon.
TEST_F(DesktopCalls, ImageFilesAreRegularFilesOfBoundedSize) {
    // A pipe with no writer would block a plain open or read, so refusing it shows the kind of
    // file is checked first.
    testing::TempFolder folder;
    const std::string fifo = (folder.path() / "pipe.png").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (folder.path() / "big.png").string();
    // A copy of the real image grown to one byte past 64 MiB. Resizing pads with zeros, so the
    // picture at the front stays readable.
    std::filesystem::copy_file(fixture_path("two-by-two.png"), big);
    std::filesystem::resize_file(big, (std::uintmax_t{64} << 20) + 1);
    const std::string folder_path = folder.path().string();

    // The one suffix shared by the pipe, the device and the folder.
    const std::string not_a_file = ": it is a folder, a device or a pipe, not a file.";
    struct Case {
        std::string path;
        std::string text;
    };
    const std::vector<Case> cases = {
        {fifo, "Could not read the image " + fifo + not_a_file},
        {"/dev/zero", "Could not read the image /dev/zero" + not_a_file},
        {folder_path, "Could not read the image " + folder_path + not_a_file},
        {big, "Could not read the image " + big + ": the file is larger than 64 MiB."},
    };
    // All of these refusals together must finish within two seconds, so none waited on the pipe or
    // read /dev/zero without end.
    auto started = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each path gives the same refusal through an image, a menu Icon item, an icon nested in a
        // menu's items and a tray icon.
        EXPECT_EQ(error("image", "from_path", {{"path", c.path}}), c.text);
        EXPECT_EQ(error("menu", "new",
                        {{"kind", "Icon"}, {"options", {{"text", "Open"}, {"icon", c.path}}}}),
                  c.text);
        EXPECT_EQ(error("menu", "new",
                        {{"kind", "Menu"},
                         {"options", {{"items", {{{"text", "Open"}, {"icon", c.path}}}}}}}),
                  c.text);
        EXPECT_EQ(error("tray", "new", {{"options", {{"icon", c.path}}}}), c.text);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The refused tray calls left no tray on the platform.
    EXPECT_TRUE(platform.trays.empty());

    // A file up to the cap is read, off the main thread: the call is
    // answered only once the main thread runs what the reader posted.
    std::filesystem::resize_file(big, std::uintmax_t{64} << 20);
    // Sent without pumping, so whether it is answered at once can be checked.
    std::shared_ptr<std::string> answer =
        send("image", "from_path", {{"path", fixture_path("two-by-two.png")}});
    // Nothing was answered yet: the read runs off the main thread.
    EXPECT_EQ(*answer, "");
    ASSERT_TRUE(platform.pump_until([&] { return !answer->empty(); }));
    Json image = Json::parse(*answer);
    ASSERT_EQ(image["ok"], true) << *answer;
    // The value answered is a handle, used as rid.
    EXPECT_EQ(value("image", "size", {{"rid", image["value"]}}),
              Json({{"width", 2}, {"height", 2}}));
    // The picture at the front of a file of exactly 64 MiB.
    Json at_cap = value("image", "from_path", {{"path", big}});
    // The file at the cap decodes to the picture at its front.
    EXPECT_EQ(value("image", "size", {{"rid", at_cap}}), Json({{"width", 2}, {"height", 2}}));

    // An icon file read for a menu item and for a tray icon.
    Json menu = value(
        "menu", "new",
        {{"kind", "Menu"},
         {"options",
          {{"items",
            {{{"id", "open"}, {"text", "Open"}, {"icon", fixture_path("two-by-two.png")}},
             {{"id", "more"},
              {"text", "More"},
              {"items", {{{"text", "Later"}, {"icon", fixture_path("two-by-two.png")}}}}}}}}}});
    // Lookup by id answers [handle, kind]. An item with an icon is of kind Icon.
    Json open = value("menu", "get", {{"rid", menu[0]}, {"kind", "Menu"}, {"id", "open"}});
    EXPECT_EQ(open[1], "Icon");
    // The icon is swapped for one of another format; a pipe given as the new icon is refused.
    EXPECT_EQ(
        value("menu", "set_icon",
              {{"rid", open[0]}, {"kind", "Icon"}, {"icon", fixture_path("four-by-three.jpg")}}),
        nullptr);
    EXPECT_EQ(error("menu", "set_icon", {{"rid", open[0]}, {"kind", "Icon"}, {"icon", fifo}}),
              "Could not read the image " + fifo + not_a_file);
    // A tray made from an icon path shows the decoded image: width 2.
    Json tray = value("tray", "new", {{"options", {{"icon", fixture_path("two-by-two.png")}}}});
    ASSERT_EQ(platform.trays.size(), 1u);
    EXPECT_EQ(platform.trays[0].icon->icon->width, 2);
    EXPECT_EQ(
        value("tray", "set_icon", {{"rid", tray[0]}, {"icon", fixture_path("four-by-three.jpg")}}),
        nullptr);
    // The new icon's width, 4, is now shown.
    EXPECT_EQ(platform.trays[0].icon->icon->width, 4);
    // A refused icon leaves the earlier one in place: the width stays 4.
    EXPECT_EQ(error("tray", "set_icon", {{"rid", tray[0]}, {"icon", "/dev/zero"}}),
              "Could not read the image /dev/zero" + not_a_file);
    EXPECT_EQ(platform.trays[0].icon->icon->width, 4);

    // A call behind one that waits for its file keeps its place.
    std::shared_ptr<std::string> icon =
        send("tray", "set_icon", {{"rid", tray[0]}, {"icon", fixture_path("two-by-two.png")}});
    // Clearing needs no file, yet it is not answered before the call ahead of it.
    std::shared_ptr<std::string> cleared =
        send("tray", "set_icon", {{"rid", tray[0]}, {"icon", nullptr}});
    EXPECT_EQ(*cleared, "");
    ASSERT_TRUE(platform.pump_until([&] { return !icon->empty() && !cleared->empty(); }));
    // Both were answered, and the clear landed last, so the tray has no icon.
    EXPECT_FALSE(platform.trays[0].icon->icon);
}

// Images are handles that stay usable until resources.close releases them.
TEST_F(DesktopCalls, ImagesAreHandlesUntilClosed) {
    // An image read from a file answers with an integer handle.
    Json from_file = value("image", "from_path", {{"path", fixture_path("two-by-two.png")}});
    ASSERT_TRUE(from_file.is_number_integer());
    EXPECT_EQ(value("image", "size", {{"rid", from_file}}), Json({{"width", 2}, {"height", 2}}));
    Json pixels = value("image", "rgba", {{"rid", from_file}});
    // rgba answers 4 bytes for each pixel, 16 for this 2 × 2 image.
    EXPECT_EQ(pixels, Json({255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255}));

    // The .ico fixture's raw bytes are read into a list of numbers for from_bytes.
    std::ifstream in(fixture_path("two-by-two.ico"), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    Json list = Json::array();
    // Reading as unsigned char keeps bytes above 127 from turning negative, which the range check
    // would refuse.
    for (unsigned char c : bytes.str()) {
        list.push_back(c);
    }
    Json from_bytes = value("image", "from_bytes", {{"bytes", list}});
    EXPECT_EQ(value("image", "size", {{"rid", from_bytes}}), Json({{"width", 2}, {"height", 2}}));

    // The same 16 bytes fit a 1 × 4 image; 2 × 3 would need 24 bytes and is refused.
    Json made = value("image", "new", {{"rgba", pixels}, {"width", 1}, {"height", 4}});
    EXPECT_EQ(value("image", "rgba", {{"rid", made}}), pixels);
    EXPECT_EQ(error("image", "new", {{"rgba", pixels}, {"width", 2}, {"height", 3}}),
              "An image needs rgba with 4 bytes for each of its width x height pixels.");
    // 300 is outside the byte range, so the whole list is refused.
    EXPECT_EQ(error("image", "from_bytes", {{"bytes", {1, 2, 300}}}),
              "from_bytes needs bytes, a list of numbers from 0 to 255.");
    // rfind from position 0 checks only that the text starts with this prefix; the decoder's own
    // detail follows it.
    EXPECT_EQ(error("image", "from_path", {{"path", fixture_path("corrupt.png")}})
                  .rfind("The image cannot be read: ", 0),
              0u);
    // A missing file answers with the system's error text and code.
    EXPECT_EQ(error("image", "from_path", {{"path", fixture_path("missing.png")}}),
              "Could not read the image " + fixture_path("missing.png") +
                  ": No such file or directory (os error 2)");

    // Closing releases this handle only. Afterwards it is unknown both to image and to a second
    // close.
    EXPECT_EQ(value("resources", "close", {{"rid", from_file}}), nullptr);
    EXPECT_EQ(error("image", "size", {{"rid", from_file}}), "There is no image with this handle.");
    EXPECT_EQ(error("resources", "close", {{"rid", from_file}}),
              "There is no open resource with this handle.");
    // A text handle is refused the same way as a closed one.
    EXPECT_EQ(error("resources", "close", {{"rid", "1"}}),
              "There is no open resource with this handle.");
    // The image made from bytes is still open after the other was closed.
    EXPECT_EQ(value("image", "size", {{"rid", from_bytes}}), Json({{"width", 2}, {"height", 2}}));
}

// A menu made from options holds an item with an accelerator, a predefined Separator, and a
// submenu with a Check item and a predefined Copy. Its handler channel gets the user's choices.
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
    // A new menu answers [handle, id], the id taken from its options.
    ASSERT_TRUE(made.is_array());
    EXPECT_EQ(made[1], "tools");
    Json menu = {{"rid", made[0]}, {"kind", "Menu"}};

    // items answers [handle, kind] for each direct child only.
    Json children = value("menu", "items", menu);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0][1], "MenuItem");
    EXPECT_EQ(children[1][1], "Predefined");
    EXPECT_EQ(children[2][1], "Submenu");
    // Lookup by id also searches submenus: auto sits inside more.
    Json check = value("menu", "get", {{"rid", made[0]}, {"kind", "Menu"}, {"id", "auto"}});
    EXPECT_EQ(check[1], "Check");
    Json auto_save = {{"rid", check[0]}, {"kind", "Check"}};
    EXPECT_EQ(value("menu", "is_checked", auto_save), true);
    EXPECT_EQ(value("menu", "text", auto_save), "Auto-save");
    // An unknown id answers null, not an error.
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
    // Item 2 is the submenu more, and its item 0 is the Check item auto.
    std::shared_ptr<MenuNode> chosen = popup.menu->items[2]->items[0];
    // A chosen item runs a script in window main that delivers the item's id to channel-7.
    // Choosing a Check item also flips it, from true to false.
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
    // A standalone item made by itself can be appended by its [handle, kind] pair: three children
    // become four.
    Json quit = value("menu", "new", {{"kind", "MenuItem"}, {"options", {{"text", "Later"}}}});
    EXPECT_EQ(value("menu", "append",
                    {{"rid", made[0]}, {"kind", "Menu"}, {"items", {{quit[0], "MenuItem"}}}}),
              nullptr);
    EXPECT_EQ(value("menu", "items", menu).size(), 4u);
    // remove_at position 1 takes out the Separator and answers its pair. Removing the appended
    // item then leaves two.
    EXPECT_EQ(value("menu", "remove_at", {{"rid", made[0]}, {"kind", "Menu"}, {"position", 1}})[1],
              "Predefined");
    EXPECT_EQ(value("menu", "remove",
                    {{"rid", made[0]}, {"kind", "Menu"}, {"item", {quit[0], "MenuItem"}}}),
              nullptr);
    EXPECT_EQ(value("menu", "items", menu).size(), 2u);
    // is_checked is refused for a non-Check item. A Menu handle given with kind Check is refused
    // as unknown, so the kind must match the handle.
    EXPECT_EQ(error("menu", "is_checked", {{"rid", children[0][0]}, {"kind", "MenuItem"}}),
              "Only a Check item is checked or not.");
    EXPECT_EQ(error("menu", "text", {{"rid", made[0]}, {"kind", "Check"}}),
              "There is no Check with this handle.");

    // A menu inside its own submenu would never end.
    Json more = value("menu", "get", {{"rid", made[0]}, {"kind", "Menu"}, {"id", "more"}});
    // Appending a menu into its own submenu, or into itself, is refused.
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
    // There is no menu bar, so the text points to popup or a tray icon instead.
    EXPECT_EQ(error("menu", "set_as_window_menu", menu),
              "The window has no menu bar; show the menu with popup or on a tray icon instead.");
    // After close, the menu handle is unknown.
    EXPECT_EQ(value("resources", "close", menu), nullptr);
    EXPECT_EQ(error("menu", "items", menu), "There is no Menu with this handle.");
    // create_default answers a pair whose second entry is a text id.
    EXPECT_EQ(value("menu", "create_default")[1].is_string(), true);
}

// Menus are trees of bounded depth: an item is in one menu at most, and
// menus nest at most 16 levels deep. A page that puts one submenu twice
// into each level, 40 levels down, is refused at once at every step, and
// the lookup by id and the pop-up walk each item once.
TEST_F(DesktopCalls, MenusAreTreesOfBoundedDepth) {
    // The timer covers the whole test. A submenu held twice at each of 40 levels would give 2^40
    // paths to walk, so the bound must stop that at once.
    auto started = std::chrono::steady_clock::now();
    Json root = value("menu", "new", {{"kind", "Menu"}, {"options", {{"id", "root"}}}});
    Json parent = {{"rid", root[0]}, {"kind", "Menu"}};
    // root is level 1; levels 2 to 40 each try to nest one new submenu inside the level before.
    for (int level = 2; level <= 40; ++level) {
        std::string id = "level-" + std::to_string(level);
        Json sub =
            value("menu", "new",
                  {{"kind", "Submenu"},
                   {"options",
                    {{"id", id},
                     {"text", id},
                     {"items", {{{"id", "leaf-" + std::to_string(level)}, {"text", "Leaf"}}}}}}});
        // A handle is given as [handle, kind].
        Json handle = {sub[0], "Submenu"};
        Json twice = parent;
        twice["items"] = {handle, handle};
        const std::string in_a_menu =
            "The menu item " + id +
            " is in a menu already: remove it from there first, or make a new item.";
        const std::string too_deep =
            "The menu item " + id + " cannot go into level-16: menus nest at most 16 levels deep.";
        Json once = parent;
        once["items"] = {handle};
        // Up to level 16, one item twice in a call is refused, once is accepted, and a second
        // placing or a prepend into root is refused, since it already sits in a menu. parent then
        // moves into the new submenu.
        if (level <= 16) {
            EXPECT_EQ(error("menu", "append", twice), in_a_menu);
            EXPECT_EQ(value("menu", "append", once), nullptr);
            EXPECT_EQ(error("menu", "append", once), in_a_menu);
            EXPECT_EQ(
                error("menu", "prepend", {{"rid", root[0]}, {"kind", "Menu"}, {"items", handle}}),
                in_a_menu);
            parent = {{"rid", sub[0]}, {"kind", "Submenu"}};
        } else {
            // Past level 16 parent stays at level-16, and both calls are refused for depth, the
            // doubled one included.
            EXPECT_EQ(error("menu", "append", twice), too_deep);
            EXPECT_EQ(error("menu", "append", once), too_deep);
        }
    }
    Json menu = {{"rid", root[0]}, {"kind", "Menu"}};
    // root holds only level-2 directly.
    EXPECT_EQ(value("menu", "items", menu).size(), 1u);
    Json found = menu;
    found["id"] = "leaf-16";
    // Lookup reaches leaf-16 at the deepest level. level-17 was never added.
    EXPECT_EQ(value("menu", "get", found)[1], "MenuItem");
    found["id"] = "level-17";
    EXPECT_EQ(value("menu", "get", found), nullptr);
    EXPECT_EQ(value("menu", "popup", menu), nullptr);
    ASSERT_EQ(platform.popups.size(), 1u);
    // The walk follows the one submenu at each level, counting root. Root plus level-2 through
    // level-16 gives 16, while the leaves are not counted.
    int levels = 0;
    for (std::shared_ptr<MenuNode> node = platform.popups[0].menu; node; ++levels) {
        std::shared_ptr<MenuNode> next;
        for (const auto& item : node->items) {
            if (item->kind == MenuKind::submenu) {
                EXPECT_FALSE(next) << "one submenu a level";
                next = item;
            }
        }
        node = next;
    }
    EXPECT_EQ(levels, 16);

    // A menu as deep as the bound cannot go into another menu.
    Json other = value("menu", "new", {{"kind", "Menu"}, {"options", {{"id", "other"}}}});
    // level-2's handle is looked up now, to move it below.
    Json level2 = value("menu", "get", {{"rid", root[0]}, {"kind", "Menu"}, {"id", "level-2"}});
    // A single pair is accepted as items. root is already 16 levels deep, so putting it into other
    // would make 17.
    EXPECT_EQ(error("menu", "append",
                    {{"rid", other[0]}, {"kind", "Menu"}, {"items", {root[0], "Menu"}}}),
              "The menu item root cannot go into other: menus nest at most 16 levels deep.");
    // Taken out of its menu, an item may go into another.
    EXPECT_EQ(value("menu", "remove",
                    {{"rid", root[0]}, {"kind", "Menu"}, {"item", {level2[0], "Submenu"}}}),
              nullptr);
    EXPECT_EQ(value("menu", "append",
                    {{"rid", other[0]}, {"kind", "Menu"}, {"items", {level2[0], "Submenu"}}}),
              nullptr);
    // remove_at frees it again, and insert at position 0 returns it to root.
    EXPECT_EQ(value("menu", "remove_at", {{"rid", other[0]}, {"kind", "Menu"}, {"position", 0}})[1],
              "Submenu");
    EXPECT_EQ(value("menu", "insert",
                    {{"rid", root[0]},
                     {"kind", "Menu"},
                     {"items", {level2[0], "Submenu"}},
                     {"position", 0}}),
              nullptr);

    // Options nested past the bound in one call are refused the same way.
    Json options = {{"id", "deep-20"}, {"text", "Leaf"}};
    for (int level = 19; level >= 1; --level) {
        options = {{"id", "deep-" + std::to_string(level)}, {"text", "More"}, {"items", {options}}};
    }
    // deep-4 through deep-19 already nest 16 levels, so deep-3 around them would be the 17th; the
    // refusal names that pair.
    EXPECT_EQ(error("menu", "new", {{"kind", "Menu"}, {"options", options}}),
              "The menu item deep-4 cannot go into deep-3: menus nest at most 16 levels deep.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// A tray icon is made from an image handle, a tooltip and a menu pair. Pointer events go to the
// tray's channel, and menu choices go to the menu's own channel.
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

    // With no status area on the platform, a tray icon is refused.
    platform.status_area = false;
    EXPECT_EQ(error("tray", "new", {{"options", options}, {"handler", "channel-2"}}),
              "This desktop has no status area for a tray icon.");
    platform.status_area = true;
    // The new tray answers [handle, id].
    Json tray = value("tray", "new", {{"options", options}, {"handler", "channel-2"}});
    ASSERT_TRUE(tray.is_array());
    EXPECT_EQ(tray[1], "main-tray");
    ASSERT_EQ(platform.trays.size(), 1u);
    const auto& shown = platform.trays[0];
    EXPECT_EQ(shown.icon->tooltip, "Rivezezer Tallyfin");
    ASSERT_TRUE(shown.icon->icon);
    EXPECT_EQ(shown.icon->icon->width, 2);
    EXPECT_EQ(shown.icon->menu->items[0]->id, "open");
    // A second tray with the same id is refused, even without a handler.
    EXPECT_EQ(error("tray", "new", {{"options", options}}),
              "A tray icon with the id main-tray exists already.");

    // Setting the tooltip updates the shown icon and records one refresh for main-tray.
    EXPECT_EQ(value("tray", "set_tooltip", {{"rid", tray[0]}, {"tooltip", "Tallyfin"}}), nullptr);
    EXPECT_EQ(shown.icon->tooltip, "Tallyfin");
    EXPECT_EQ(platform.refreshed_trays, std::vector<std::string>{"main-tray"});
    EXPECT_EQ(value("tray", "set_temp_dir_path", {{"rid", tray[0]}, {"path", "/tmp"}}), nullptr);
    // An image handle given as the menu is refused, with the expected form in the text.
    EXPECT_EQ(error("tray", "set_menu", {{"rid", tray[0]}, {"menu", {image, "Menu"}}}),
              "A tray icon's menu is given as [handle, \"Menu\"].");

    // From the delivered text: kind, button and button state are passed on, and the tray's id is
    // added to the event.
    TrayPointerEvent click{"Click", "Left", "Up", {100, 5}, {90, 0, 24, 24}};
    shown.handlers.pointer(click);
    shown.handlers.chosen(shown.icon->menu->items[0]);
    // One script for the pointer event and one for the menu choice, in that order.
    ASSERT_EQ(platform.scripts.size(), 2u);
    EXPECT_NE(
        platform.scripts[0].find(
            "(\"channel-2\", {\"button\":\"Left\",\"buttonState\":\"Up\",\"id\":\"main-tray\""),
        std::string::npos)
        << platform.scripts[0];
    EXPECT_NE(platform.scripts[1].find("(\"channel-1\", \"open\")"), std::string::npos);

    EXPECT_EQ(value("tray", "get_by_id", {{"id", "main-tray"}}), tray[0]);
    // Closing the handle removes the tray from the platform. After that, its id, its handle and
    // remove_by_id all find nothing.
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
