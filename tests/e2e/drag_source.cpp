// Test helper: drags files from a small window of its own onto a point of
// the screen with a real pointer (XTest), as a file manager would.
//   tallyfin_drag_source <drop|leave> <x> <y> <file>...
// "drop" releases the button over (x, y); "leave" passes over (x, y) and
// releases back over its own window.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Shared by the timer and drag callbacks: the target point, the file URIs offered, the pointer
// path to walk and how far along that path the walk has got.
struct Plan {
    bool drop = true;
    int x = 0;
    int y = 0;
    std::vector<std::string> uris;
    std::vector<std::pair<int, int>> path;
    std::size_t step = 0;
    Display* display = nullptr;
};

Plan plan;

// Hands over every URI as a null-terminated array whose pointers point into plan.uris, so those
// strings must stay in place while the drag runs.
void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<gchar*> uris;
    for (std::string& uri : plan.uris) {
        uris.push_back(uri.data());
    }
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

void move(int x, int y) {
    XTestFakeMotionEvent(plan.display, -1, x, y, CurrentTime);
    XFlush(plan.display);
}

// Runs every 40 ms. The first call presses button 1 at (40, 40), inside the 80×80 window at the
// origin, so the press starts the drag. Each call then moves to the next path point. After the
// last point it releases the button and quits 1.5 s later.
gboolean next_step(gpointer) {
    if (plan.step == 0) {
        move(40, 40);
        XTestFakeButtonEvent(plan.display, 1, True, CurrentTime);
        XFlush(plan.display);
    }
    if (plan.step < plan.path.size()) {
        move(plan.path[plan.step].first, plan.path[plan.step].second);
        ++plan.step;
        return G_SOURCE_CONTINUE;
    }
    XTestFakeButtonEvent(plan.display, 1, False, CurrentTime);
    XFlush(plan.display);
    g_timeout_add(
        1500,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return G_SOURCE_REMOVE;
}

gboolean start(gpointer) {
    g_timeout_add(40, next_step, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 5) {
        return 2;
    }
    plan.drop = std::strcmp(argv[1], "drop") == 0;
    plan.x = std::atoi(argv[2]);
    plan.y = std::atoi(argv[3]);
    for (int i = 4; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        plan.uris.emplace_back(uri);
        g_free(uri);
    }
    // Out of the source window in small steps, then on to the target.
    for (int i = 1; i <= 10; ++i) {
        plan.path.emplace_back(40 + i * 8, 40 + i * 8);
    }
    for (int i = 1; i <= 20; ++i) {
        // A straight line from (120, 120) to the target in 20 steps; with x = 520, step 1 gives
        // 120 + 400 * 1 / 20 = 140.
        plan.path.emplace_back(120 + (plan.x - 120) * i / 20, 120 + (plan.y - 120) * i / 20);
    }
    // Five one-pixel moves on the target, then back onto it exactly, so a drop releases over (x,
    // y).
    for (int i = 0; i < 5; ++i) {
        plan.path.emplace_back(plan.x + i, plan.y);
    }
    plan.path.emplace_back(plan.x, plan.y);
    if (!plan.drop) {
        for (int i = 1; i <= 20; ++i) {
            plan.path.emplace_back(plan.x + (40 - plan.x) * i / 20,
                                   plan.y + (40 - plan.y) * i / 20);
        }
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 80, 80);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    gtk_widget_show_all(window);
    plan.display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Starts the walk after 800 ms, once the window is shown; the 20 s timer below ends the
    // program even if the walk never finishes.
    g_timeout_add(800, start, nullptr);
    g_timeout_add(
        20000,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return 0;
}
