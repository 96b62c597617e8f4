// Test helper: prints how many distinct pixel values the screen shows, so a
// test can tell a window with drawn text from a blank one.
//   tallyfin_screen_colours
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <unordered_set>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        XCloseDisplay(display);
        return 1;
    }
    std::unordered_set<unsigned long> colours;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            colours.insert(XGetPixel(image, x, y));
        }
    }
    std::printf("%zu\n", colours.size());
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
