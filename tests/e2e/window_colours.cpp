// Test helper: prints how many distinct pixel values the window of a process
// shows (0 while the process has no viewable window), so a test can tell a
// window with drawn text from a blank one.
//   tallyfin_window_colours <pid>
#include <cstdio>
#include <unordered_set>

#include "x_window.hpp"

namespace {

std::size_t colours_of(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return 0;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    std::unordered_set<unsigned long> colours;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            colours.insert(XGetPixel(image, x, y));
        }
    }
    XDestroyImage(image);
    return colours.size();
}

}  // namespace

int main(int argc, char** argv) {
    tallyfin_e2e::ProcessWindow found = tallyfin_e2e::window_of_argument(argc, argv);
    if (found.display == nullptr) {
        return found.exit_code;
    }
    std::printf("%zu\n", found.window == None ? 0 : colours_of(found.display, found.window));
    XCloseDisplay(found.display);
    return 0;
}
