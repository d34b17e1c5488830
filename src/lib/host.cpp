#include "host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets.h"
#include "config.h"
#include "host_parts.h"
#include "service_address.h"

namespace quillox {

namespace {

struct HostState {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int exit_status = 0;
    bool quitting = false;
    Facilities* facilities = nullptr;
    bool exit_hooks_ran = false;
};
HostState g_host;

// Facilities see the window once more before the application ends, whichever way it ends.
void run_exit_hooks() {
    if (g_host.exit_hooks_ran || !g_host.facilities) return;
    g_host.exit_hooks_ran = true;
    for (auto& f : g_host.facilities->list)
        if (f.before_exit) f.before_exit(g_host.window ? GTK_WINDOW(g_host.window) : nullptr);
}

void on_view_close(WebKitWebView*, gpointer) {
    run_exit_hooks();
    if (g_host.window) gtk_widget_destroy(g_host.window);
}

// Closing the window ends the application; it is not hidden.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer) {
    run_exit_hooks();
    return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer) {
    g_host.window = nullptr;
    g_host.view = nullptr;
    if (!g_host.quitting) {
        g_host.quitting = true;
        gtk_main_quit();
    }
}

// The web process sandbox puts a filtering proxy between the page and the session bus. With a
// bus address that leads nowhere the proxy cannot start and the web engine aborts the whole app,
// where the host itself runs on without a bus. So the web process is started with the bus
// disabled in that case; the host keeps the address it was given.
void load_start_page(WebKitWebView* view) {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string kept = address ? address : "";
    bool unreachable = false;
    if (address && *address) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus) g_object_unref(bus);
        unreachable = bus == nullptr;
        g_clear_error(&error);
    }
    if (unreachable) g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    // The web process is launched here, synchronously, with the environment as it is now.
    webkit_web_view_load_uri(view, std::string(config::kStartUrl).c_str());
    if (unreachable) g_setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), TRUE);
}

// --- building --------------------------------------------------------------------------------

GtkWidget* create_main_window(WebKitWebView* view) {
    const auto& cfg = config::kMainWindow;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    std::string label(cfg.label);
    gtk_widget_set_name(window, label.c_str());
    gtk_window_set_role(w, label.c_str());
    gtk_window_set_title(w, std::string(cfg.title).c_str());
    gtk_window_set_default_size(w, cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(w, TRUE);
    gtk_window_set_decorated(w, TRUE);
    if (GdkPixbuf* icon = app_icon()) {
        gtk_window_set_icon(w, icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
    return window;
}

bool build(int argc, char** argv, Facilities& facilities, std::string& error) {
    g_set_prgname(std::string(config::kAppId).c_str());
    g_set_application_name(std::string(config::kProductName).c_str());
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = g_getenv("DISPLAY");
        error = std::string("cannot open display: ") + (display ? display : "");
        return false;
    }
    // The app is dark whatever the desktop prefers.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    const char* automation_env = g_getenv(config::kAutomationEnv);
    bool automation = automation_env && std::string_view(automation_env) == "1";

    g_host.view = create_view(automation);
    g_signal_connect(g_host.view, "close", G_CALLBACK(on_view_close), nullptr);
    // Loading first lets the web process start while the window is being put together.
    load_start_page(g_host.view);
    g_host.window = create_main_window(g_host.view);
    for (auto& f : facilities.list)
        if (f.window_created) f.window_created(GTK_WINDOW(g_host.window));
    gtk_widget_show_all(g_host.window);
    gtk_window_present(GTK_WINDOW(g_host.window));

    for (auto& f : facilities.list) {
        if (!f.setup) continue;
        std::string e = f.setup();
        if (!e.empty()) {
            error = e;
            return false;
        }
    }
    return true;
}

}  // namespace

StartOutcome start_host(int argc, char** argv, Facilities& facilities, std::string& error) {
    g_host.facilities = &facilities;
    g_host.exit_hooks_ran = false;
    g_host.quitting = false;
    g_host.exit_status = 0;
    StartContext ctx{argc, argv};
    for (auto& f : facilities.list)
        if (f.claim && !f.claim(ctx)) return StartOutcome::HandedOver;

    ServiceAddress address = read_service_address();
    if (!address.error.empty()) {
        error = address.error;
        return StartOutcome::Failed;
    }
    set_service_url(address.url);

    if (!build(argc, argv, facilities, error)) {
        g_host.quitting = true;
        if (g_host.window) gtk_widget_destroy(g_host.window);
        g_host.quitting = false;
        return StartOutcome::Failed;
    }
    return StartOutcome::Running;
}

int finish_host() {
    run_exit_hooks();
    return g_host.exit_status;
}

int run_host(int argc, char** argv, Facilities& facilities) {
    // Ctrl+C in the terminal and the session's SIGTERM at log-out are the user stopping the
    // app: it ends as "Quit" does, saving the window's place, with status 0. Caught from the
    // first moment, so that a signal during start-up is not the default, silent death: it is
    // handled as soon as the event loop runs.
    for (int sig : {SIGINT, SIGTERM})
        g_unix_signal_add(
            sig,
            [](gpointer) {
                request_quit(0);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    std::string error;
    switch (start_host(argc, argv, facilities, error)) {
        case StartOutcome::HandedOver:
            return 0;
        case StartOutcome::Failed:
            std::fprintf(stderr, "error while building Quillox desktop app: %s\n", error.c_str());
            return 1;
        case StartOutcome::Running:
            break;
    }
    gtk_main();
    return finish_host();
}

WebKitWebView* main_web_view() { return g_host.view; }

std::string app_path(const char* base, const char* name) {
    g_autofree char* p = g_build_filename(base, std::string(config::kAppId).c_str(), name, nullptr);
    return p;
}

GtkWindow* main_window() { return g_host.window ? GTK_WINDOW(g_host.window) : nullptr; }

void show_main_window() {
    GtkWindow* w = main_window();
    if (!w) return;
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_deiconify(w);
    gtk_window_present(w);
}

void request_quit(int status) {
    g_host.exit_status = status;
    if (gtk_main_level() > 0 && !g_host.quitting) {
        g_host.quitting = true;
        gtk_main_quit();
    } else if (gtk_main_level() == 0) {
        // Without a running loop nothing else will save the window state on the way out.
        run_exit_hooks();
        std::exit(status);
    }
}

GdkPixbuf* app_icon() {
    auto png = embedded_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace quillox
