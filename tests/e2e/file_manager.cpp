// A stand-in for the desktop's file manager on the session bus: it owns
// org.freedesktop.FileManager1 and writes each ShowItems call it answers to
// a file, one line of addresses separated by spaces. With --silent it takes
// each call and never answers it, as a file manager that hangs does.
//
//   tallyfin_file_manager [--silent] <log file>
//
// It prints "ready" once it owns the name, and ends on SIGTERM or SIGINT,
// or when its standard input closes.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowFolders">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

std::string log_file;
bool silent = false;
GMainLoop* loop = nullptr;
// The calls taken and never answered, kept so that none is answered when
// it would be let go.
std::vector<GDBusMethodInvocation*> unanswered;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::string line = method;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) {
        line += ' ';
        line += uri;
    }
    g_variant_iter_free(uris);
    std::ofstream(log_file, std::ios::app) << line << '\n';
    if (silent) {
        unanswered.push_back(invocation);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(info);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
    std::fprintf(stderr, "the name org.freedesktop.FileManager1 is not ours\n");
    g_main_loop_quit(loop);
}

gboolean quit(gpointer) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

gboolean on_stdin(gint, GIOCondition, gpointer) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    silent = argc == 3 && std::string(argv[1]) == "--silent";
    if (argc != 2 && !silent) {
        std::fprintf(stderr, "usage: %s [--silent] <log file>\n", argv[0]);
        return 2;
    }
    log_file = argv[argc - 1];
    loop = g_main_loop_new(nullptr, FALSE);
    guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1",
                                 G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_name_lost,
                                 nullptr, nullptr);
    g_unix_signal_add(SIGTERM, quit, nullptr);
    g_unix_signal_add(SIGINT, quit, nullptr);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    return 0;
}
