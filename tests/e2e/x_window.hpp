// Test helpers' way to the window of a process under X: the largest
// viewable window that carries the process id.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace tallyfin_e2e {

inline bool has_pid(Display* display, Window window, Atom pid_atom, unsigned long pid) {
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
inline void find_window(Display* display, Window parent, Atom pid_atom, unsigned long pid,
                        Window& best, long& best_area) {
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

// The window of process `pid`, or None.
inline Window window_of(Display* display, unsigned long pid) {
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window window = None;
    long area = 0;
    find_window(display, DefaultRootWindow(display), pid_atom, pid, window, area);
    return window;
}

inline int ignore_errors(Display*, XErrorEvent*) {
    return 0;  // a window that went away meanwhile
}

// The display, and the window of the process whose id is the program's one
// argument (None when it has none); `display` is null when the program
// cannot go on, and `exit_code` then says how it ends.
struct ProcessWindow {
    Display* display = nullptr;
    Window window = None;
    int exit_code = 0;
};

inline ProcessWindow window_of_argument(int argc, char** argv) {
    if (argc != 2) {
        return {nullptr, None, 2};
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return {nullptr, None, 1};
    }
    XSetErrorHandler(ignore_errors);
    return {display, window_of(display, std::strtoul(argv[1], nullptr, 10)), 0};
}

}  // namespace tallyfin_e2e
