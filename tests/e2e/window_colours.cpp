// Test helper: prints how many distinct pixel values the window of a process
// shows (0 while the process has no viewable window), so a test can tell a
// window with drawn text from a blank one.
//   tallyfin_window_colours <pid>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace {

bool has_pid(Display* display, Window window, Atom pid_atom, unsigned long pid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool match = false;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        match = format == 32 && count == 1 && *reinterpret_cast<unsigned long*>(data) == pid;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return match;
}

// The largest viewable window below `parent` that carries the process id
// (the process also holds small hidden windows of its own).
void find_window(Display* display, Window parent, Atom pid_atom, unsigned long pid, Window& best,
                 long& best_area) {
    Window root = None;
    Window up = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (has_pid(display, children[i], pid_atom, pid) &&
            XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable &&
            static_cast<long>(attributes.width) * attributes.height > best_area) {
            best = children[i];
            best_area = static_cast<long>(attributes.width) * attributes.height;
        }
        find_window(display, children[i], pid_atom, pid, best, best_area);
    }
    if (children != nullptr) {
        XFree(children);
    }
}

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

int ignore_errors(Display*, XErrorEvent*) {
    return 0;  // a window that went away meanwhile
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window window = None;
    long area = 0;
    find_window(display, DefaultRootWindow(display), pid_atom, std::strtoul(argv[1], nullptr, 10),
                window, area);
    std::printf("%zu\n", window == None ? 0 : colours_of(display, window));
    XCloseDisplay(display);
    return 0;
}
