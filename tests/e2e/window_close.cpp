// Test helper: closes the window of a process as a window manager's close
// button does, by sending it WM_DELETE_WINDOW. Ends with 1 when the process
// has no viewable window.
//   tallyfin_window_close <pid>
#include "x_window.hpp"

int main(int argc, char** argv) {
    tallyfin_e2e::ProcessWindow found = tallyfin_e2e::window_of_argument(argc, argv);
    if (found.display == nullptr) {
        return found.exit_code;
    }
    Display* display = found.display;
    if (found.window == None) {
        XCloseDisplay(display);
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = found.window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, found.window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}
