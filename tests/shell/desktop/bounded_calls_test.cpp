// Desktop calls the page may make at hostile sizes: each is refused or
// answered in bounded time and memory, before anything large is allocated,
// and a refused call keeps nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop_calls.hpp"
#include "image_fixtures.hpp"
#include "shell/desktop/plugins.hpp"

namespace tallyfin::shell {
namespace {

const std::string kTooLarge =
    "The image is too large: an image may have at most 64 megapixels (width x height).";
const std::string kDamaged = "The image cannot be read: its header is cut short or damaged.";
const std::string kImagesFull =
    "The images kept for the page may take at most 256 MiB in all: close an image, or the menu or "
    "tray icon that shows it, before making another.";

Json byte_list(const std::string& bytes) {
    Json list = Json::array();
    for (unsigned char c : bytes) {
        list.push_back(c);
    }
    return list;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A grey picture of 400 megapixels (a 1.7 MB file), made once.
const std::string& huge_png() {
    static const std::string png = testing::png_of(20000, 20000, {0});
    return png;
}

// 16 megapixels of one light grey: 64 MiB of pixels, whose list of numbers
// would take just over 256 MiB.
const std::string& grey_16mp_png() {
    static const std::string png = testing::png_of(4096, 4096, {200, 200, 200, 255});
    return png;
}

// An image's size is read from its header: one past the bound is refused
// before any pixel is decoded, as a file, as bytes and as an icon, and
// nothing is kept. A header cut short is refused the same way.
TEST_F(DesktopCalls, ImagesPastTheBoundAreRefusedFromTheirHeader) {
    testing::TempFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a PNG of 400 megapixels", huge_png(), kTooLarge},
        {"a PNG header of 8193 x 8192", testing::png_header(8193, 8192), kTooLarge},
        {"a PNG header of 4 x 2^32-1", testing::png_header(4, 0xffffffff), kTooLarge},
        {"a PNG header of 2^32-1 x 2^32-1", testing::png_header(0xffffffff, 0xffffffff), kTooLarge},
        {"a JPEG of 20000 x 20000", testing::jpeg_header(20000, 20000), kTooLarge},
        {"an ICO whose bitmap is 20000 x 20000",
         testing::ico_of(testing::icon_bitmap_header(20000, 20000)), kTooLarge},
        {"an ICO whose PNG is 20000 x 20000", testing::ico_of(testing::png_header(20000, 20000)),
         kTooLarge},
        {"an ICO whose PNG is 2^32-1 x 2^32-1",
         testing::ico_of(testing::png_header(0xffffffff, 0xffffffff)), kTooLarge},
        {"a PNG cut before its IHDR", testing::png_header(2, 2).substr(0, 20), kDamaged},
        {"a JPEG without a frame header", std::string("\xff\xd8\xff\xd9", 4), kDamaged},
        {"an ICO whose picture lies past its end",
         testing::ico_of(testing::icon_bitmap_header(2, 2)).substr(0, 22), kDamaged},
    };
    const std::size_t handles = app->resources().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder.path() / "image";
        write_file(file, c.bytes);
        const Json bytes = byte_list(c.bytes);
        EXPECT_EQ(error("image", "from_path", {{"path", file.string()}}), c.text);
        EXPECT_EQ(error("image", "from_bytes", {{"bytes", bytes}}), c.text);
        EXPECT_EQ(
            error("menu", "new",
                  {{"kind", "Icon"}, {"options", {{"text", "Open"}, {"icon", file.string()}}}}),
            c.text);
        EXPECT_EQ(error("tray", "new", {{"options", {{"icon", bytes}}}}), c.text);
    }
    EXPECT_EQ(platform.decoded, 0);
    EXPECT_EQ(app->resources().size(), handles);
    EXPECT_EQ(app->resources().images()->used(), 0u);
    EXPECT_TRUE(platform.trays.empty());
}

// Bytes are decoded off the main thread, as files are: the call is
// answered only once the main thread runs what the loader posted; an icon
// given as bytes is too.
TEST_F(DesktopCalls, ImageBytesAreDecodedOffTheMainThread) {
    std::ifstream in(fixture_path("two-by-two.png"), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [plugin, command, args] :
         {std::tuple{"image", "from_bytes", Json{{"bytes", byte_list(png)}}},
          std::tuple{"menu", "new",
                     Json{{"kind", "Menu"},
                          {"options",
                           {{"items",
                             {{{"id", "open"}, {"text", "Open"}, {"icon", byte_list(png)}},
                              {{"id", "save"}, {"text", "Save"}, {"icon", byte_list(png)}}}}}}}},
          std::tuple{"tray", "new", Json{{"options", {{"icon", byte_list(png)}}}}}}) {
        SCOPED_TRACE(std::string(plugin) + "." + command);
        std::shared_ptr<std::string> answer = send(plugin, command, args);
        EXPECT_EQ(*answer, "");
        ASSERT_TRUE(platform.pump_until([&] { return !answer->empty(); }));
        EXPECT_EQ(Json::parse(*answer)["ok"], true) << *answer;
    }
    EXPECT_EQ(platform.decoded, 4);
    ASSERT_EQ(platform.trays.size(), 1u);
    EXPECT_EQ(platform.trays[0].icon->icon->width, 2);
}

// The images kept for the page take at most 256 MiB of pixels in all:
// twenty copies of a 16-megapixel picture (64 MiB each) make four handles;
// the rest are refused before they are decoded, an icon counts as an image,
// and closing a handle makes room again.
TEST_F(DesktopCalls, TheImagesKeptAreBoundedInAll) {
    testing::TempFolder folder;
    const std::string file = (folder.path() / "grey.png").string();
    write_file(file, grey_16mp_png());
    std::vector<Json> kept;
    for (int i = 0; i < 20; ++i) {
        Json answer = call("image", "from_path", {{"path", file}});
        if (answer["ok"] == true) {
            kept.push_back(answer["value"]);
        } else {
            EXPECT_EQ(answer["error"], kImagesFull);
        }
    }
    EXPECT_EQ(kept.size(), 4u);
    EXPECT_EQ(platform.decoded, 4);
    EXPECT_EQ(app->resources().images()->used(), std::size_t{256} << 20);
    EXPECT_EQ(
        error("image", "new", {{"rgba", Json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}}),
        kImagesFull);
    EXPECT_EQ(
        error("menu", "new", {{"kind", "Icon"}, {"options", {{"text", "Open"}, {"icon", file}}}}),
        kImagesFull);

    EXPECT_EQ(value("resources", "close", {{"rid", kept[0]}}), nullptr);
    Json icon =
        value("menu", "new", {{"kind", "Icon"}, {"options", {{"text", "Open"}, {"icon", file}}}});
    EXPECT_EQ(error("image", "from_path", {{"path", file}}), kImagesFull);
    // The icon's menu item holds its picture until it is closed.
    EXPECT_EQ(value("resources", "close", {{"rid", icon[0]}}), nullptr);
    EXPECT_TRUE(value("image", "from_path", {{"path", file}}).is_number_integer());
}

// Pixels go to the page as a list of numbers, written off the main thread
// straight from the bytes; a list longer than an answer may be (the 16
// megapixels above: 257 MiB) is refused before it is written.
TEST_F(DesktopCalls, PixelsAreWrittenOffTheMainThreadWithinTheAnswerBound) {
    Json small = value("image", "from_path", {{"path", fixture_path("two-by-two.png")}});
    std::shared_ptr<std::string> answer = send("image", "rgba", {{"rid", small}});
    EXPECT_EQ(*answer, "");
    ASSERT_TRUE(platform.pump_until([&] { return !answer->empty(); }));
    EXPECT_EQ(Json::parse(*answer)["value"],
              Json({255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255}));

    testing::TempFolder folder;
    const std::string file = (folder.path() / "grey.png").string();
    write_file(file, grey_16mp_png());
    Json grey = value("image", "from_path", {{"path", file}});
    EXPECT_EQ(error("image", "rgba", {{"rid", grey}}),
              "The answer is too large to send: it would take 257 MiB, and an answer may take at "
              "most 256 MiB.");
}

// Pixels given as a long list are read off the main thread as bytes, one
// byte each; the image is kept once the list is read.
TEST_F(DesktopCalls, LongPixelListsAreReadOffTheMainThread) {
    const int side = 512;
    Json rgba = Json::array();
    for (int i = 0; i < side * side * 4; ++i) {
        rgba.push_back(i % 251);
    }
    std::shared_ptr<std::string> answer =
        send("image", "new", {{"rgba", std::move(rgba)}, {"width", side}, {"height", side}});
    EXPECT_EQ(*answer, "");
    ASSERT_TRUE(platform.pump_until([&] { return !answer->empty(); }));
    Json rid = Json::parse(*answer)["value"];
    EXPECT_EQ(value("image", "size", {{"rid", rid}}), Json({{"width", side}, {"height", side}}));
    EXPECT_EQ(app->resources().images()->used(), std::size_t{1} << 20);
}

// One call makes at most 10,000 menu items, nested ones counted: a list of
// 100,000 or 400,000, or 100 submenus of 100 items, is refused before any is
// made; up to the bound, the items go in.
TEST_F(DesktopCalls, MenuCallsAreBoundedInItems) {
    Json root = value("menu", "new", {{"kind", "Menu"}, {"options", {{"id", "root"}}}});
    auto flat = [](int count) {
        Json items = Json::array();
        for (int i = 0; i < count; ++i) {
            items.push_back({{"text", "Item"}});
        }
        return items;
    };
    Json submenus = Json::array();
    for (int i = 0; i < 100; ++i) {
        submenus.push_back({{"text", "More"}, {"items", flat(100)}});
    }
    const std::string refused = "One call may make at most 10000 menu items.";
    const std::size_t handles = app->resources().size();
    for (const Json& items : {flat(100000), flat(400000), submenus}) {
        SCOPED_TRACE(items.size());
        EXPECT_EQ(error("menu", "append", {{"rid", root[0]}, {"kind", "Menu"}, {"items", items}}),
                  refused);
        EXPECT_EQ(error("menu", "new", {{"kind", "Menu"}, {"options", {{"items", items}}}}),
                  refused);
    }
    EXPECT_EQ(app->resources().size(), handles);

    EXPECT_EQ(value("menu", "append", {{"rid", root[0]}, {"kind", "Menu"}, {"items", flat(10000)}}),
              nullptr);
    EXPECT_EQ(value("menu", "items", {{"rid", root[0]}, {"kind", "Menu"}}).size(), 10000u);
}

// A refused menu call leaves nothing behind: an existing item it nested in
// a new submenu is free again, and no handle of the new items stays open.
TEST_F(DesktopCalls, MenuCallsAreAllOrNothing) {
    Json menu = value("menu", "new", {{"kind", "Menu"}, {"options", {{"id", "menu"}}}});
    Json x =
        value("menu", "new", {{"kind", "MenuItem"}, {"options", {{"id", "x"}, {"text", "X"}}}});
    const Json handle = {x[0], "MenuItem"};
    struct Case {
        const char* what;
        std::string command;
        Json args;
        std::string text;
    };
    const Json with_x = Json{{"text", "More"}, {"items", Json::array({handle})}};
    auto options_of = [](Json items) { return Json{{"items", std::move(items)}}; };
    const std::vector<Case> cases = {
        {"new, beside a predefined item not offered", "new",
         Json{{"kind", "Menu"},
              {"options", options_of(Json::array({with_x, Json{{"item", "Quit"}}}))}},
         "The predefined menu item Quit is not offered; use Separator, Copy, Cut, Paste, "
         "SelectAll, Undo or Redo."},
        {"new, beside a text that is a number", "new",
         Json{{"kind", "Menu"}, {"options", options_of(Json::array({with_x, Json{{"text", 5}}}))}},
         "The argument text must be a text."},
        {"append, with the item twice", "append",
         Json{{"rid", menu[0]}, {"kind", "Menu"}, {"items", Json::array({with_x, with_x})}},
         "The menu item x is in a menu already: remove it from there first, or make a new item."},
        {"remove, of new options", "remove",
         Json{{"rid", menu[0]}, {"kind", "Menu"}, {"item", with_x}},
         "The item is not in this menu."},
    };
    const std::size_t handles = app->resources().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error("menu", c.command, c.args), c.text);
        EXPECT_EQ(app->resources().size(), handles);
    }
    EXPECT_EQ(value("menu", "append",
                    Json{{"rid", menu[0]}, {"kind", "Menu"}, {"items", Json::array({handle})}}),
              nullptr);
    EXPECT_EQ(value("menu", "items", {{"rid", menu[0]}, {"kind", "Menu"}}), Json::array({handle}));
}

// One call shows at most 64 files or folders: 2,000 are refused before any
// is looked at or shown; 64 in 64 folders are shown.
TEST_F(DesktopCalls, RevealingIsBoundedInPaths) {
    testing::TempFolder temp;
    const std::filesystem::path folder = std::filesystem::canonical(temp.path());
    std::vector<std::string> paths;
    for (int i = 0; i < 2000; ++i) {
        const std::filesystem::path dir = folder / ("f" + std::to_string(i));
        if (i < 64) {
            std::filesystem::create_directory(dir);
            std::ofstream(dir / "r.txt") << "x";
        }
        paths.push_back((dir / "r.txt").string());
    }
    for (std::size_t count : {std::size_t{2000}, std::size_t{65}}) {
        EXPECT_EQ(
            error("opener", "reveal_item_in_dir",
                  {{"paths", std::vector<std::string>(paths.begin(), paths.begin() + count)}}),
            "One call may show at most 64 files or folders in their folders; this one "
            "names " +
                std::to_string(count) + ".");
    }
    EXPECT_EQ(error("opener", "reveal_item_in_dir", {{"paths", {paths[0], 5}}}),
              "reveal_item_in_dir needs path, a text, or paths, a list of texts.");
    EXPECT_TRUE(platform.revealed.empty());
    EXPECT_EQ(value("opener", "reveal_item_in_dir",
                    {{"paths", std::vector<std::string>(paths.begin(), paths.begin() + 64)}}),
              nullptr);
    EXPECT_EQ(platform.revealed, std::vector<std::string>(paths.begin(), paths.begin() + 64));
}

// A value that is not a text where a text is expected is refused with the
// argument's name; a missing or null one still means none.
TEST_F(DesktopCalls, NonTextArgumentsAreRefusedByName) {
    struct Case {
        std::string plugin;
        std::string command;
        Json args;
        std::string argument;
    };
    const std::vector<Case> cases = {
        {"path", "resolve_directory", {{"directory", 13}, {"path", {"..", ".."}}}, "path"},
        {"path", "resolve_directory", {{"directory", 13}, {"path", 5}}, "path"},
        {"path", "basename", {{"path", "/a/b.csv"}, {"ext", false}}, "ext"},
        {"image", "from_path", {{"path", {"/a.png"}}}, "path"},
        {"window", "title", {{"label", 1}}, "label"},
        {"webview", "webview_size", {{"label", {{"x", 1}}}}, "label"},
        {"menu", "new", {{"kind", "MenuItem"}, {"options", {{"id", 7}}}}, "id"},
        {"menu",
         "new",
         {{"kind", "MenuItem"}, {"options", {{"text", "a"}}}, {"handler", 3}},
         "handler"},
        {"tray", "new", {{"options", {{"tooltip", {"a"}}}}}, "tooltip"},
        {"dialog", "open", {{"options", {{"title", 5}}}}, "title"},
        {"dialog", "save", {{"options", {{"defaultPath", 5}}}}, "defaultPath"},
        {"dialog", "message", {{"message", 5}}, "message"},
        {"opener", "open_url", {{"url", 5}}, "url"},
        {"opener", "reveal_item_in_dir", {{"path", 5}}, "path"},
        {"sql", "load", {{"db", 5}}, "db"},
        {"event", "listen", {{"event", 5}}, "event"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error(c.plugin, c.command, c.args),
                  "The argument " + c.argument + " must be a text.")
            << c.plugin << "." << c.command << " " << c.args.dump();
    }
    EXPECT_FALSE(platform.last_open);
    EXPECT_FALSE(platform.last_save);
    EXPECT_FALSE(platform.last_message);
    EXPECT_TRUE(platform.opened.empty());

    testing::TempFolder folder;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string kept = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    EXPECT_EQ(value("path", "resolve_directory", {{"directory", 13}, {"path", nullptr}}),
              folder.path().string() + "/com.vadiduveredovaver.app");
    if (saved != nullptr) {
        setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(value("window", "title", {{"label", nullptr}}), "Rivezezer Tallyfin");
}

}  // namespace
}  // namespace tallyfin::shell
