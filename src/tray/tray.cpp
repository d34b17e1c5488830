#include "tray/tray.h"

#include <dlfcn.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "lib/config.h"
#include "lib/facilities.h"
#include "lib/host.h"
#include "tray/portal_shortcut.h"

namespace quillox::tray {

namespace {

GtkMenu* g_menu = nullptr;
void* g_indicator = nullptr;
// Never destroyed at exit on purpose: the portal ends the session when our connection goes,
// and exit handlers should not talk D-Bus.
PortalShortcut* g_portal_shortcut = nullptr;

// The tray library is optional at run time: loaded by name, a desktop without it runs on.
struct Indicator {
    using New = void* (*)(const char*, const char*, int);
    using SetStatus = void (*)(void*, int);
    using SetMenu = void (*)(void*, GtkMenu*);
    using SetTitle = void (*)(void*, const char*);
    using SetThemePath = void (*)(void*, const char*);
    using SetIconFull = void (*)(void*, const char*, const char*);
    using SetSecondary = void (*)(void*, GtkWidget*);

    New create = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetTitle set_title = nullptr;
    SetThemePath set_icon_theme_path = nullptr;
    SetIconFull set_icon_full = nullptr;
    SetSecondary set_secondary_activate_target = nullptr;

    bool load() {
        void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        create = reinterpret_cast<New>(dlsym(lib, "app_indicator_new"));
        set_status = reinterpret_cast<SetStatus>(dlsym(lib, "app_indicator_set_status"));
        set_menu = reinterpret_cast<SetMenu>(dlsym(lib, "app_indicator_set_menu"));
        set_title = reinterpret_cast<SetTitle>(dlsym(lib, "app_indicator_set_title"));
        set_icon_theme_path =
            reinterpret_cast<SetThemePath>(dlsym(lib, "app_indicator_set_icon_theme_path"));
        set_icon_full = reinterpret_cast<SetIconFull>(dlsym(lib, "app_indicator_set_icon_full"));
        set_secondary_activate_target = reinterpret_cast<SetSecondary>(
            dlsym(lib, "app_indicator_set_secondary_activate_target"));
        return create && set_status && set_menu && set_title && set_icon_theme_path &&
               set_icon_full && set_secondary_activate_target;
    }
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

void on_item_activate(GtkMenuItem* item, gpointer) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quillox-id"));
    if (id) handle_menu_event(id);
}

void on_shortcut(const char*, void*) {
    // keybinder reports presses of exactly the bound combination; releases never arrive here.
    show_main_window();
}

void report_shortcut_failure(const std::string& reason) {
    std::fprintf(stderr, "%s%s\n", kShortcutFailure, reason.c_str());
    std::fflush(stderr);
}

bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
    return false;
#endif
}

// Wayland lets no program grab keys; the desktop's portal binds the shortcut for us and tells
// us of presses. Its answer comes later, so a refusal is reported whenever it arrives.
void bind_through_portal() {
    PortalShortcutHandlers handlers;
    handlers.activated = [](const std::string& activation_token) {
#ifdef GDK_WINDOWING_WAYLAND
        // The desktop's token lets the window take the focus although we are in the background.
        GdkDisplay* display = gdk_display_get_default();
        if (!activation_token.empty() && display && GDK_IS_WAYLAND_DISPLAY(display))
            gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
#else
        (void)activation_token;
#endif
        show_main_window();
    };
    handlers.failed = report_shortcut_failure;
    delete g_portal_shortcut;  // a set-up run again (tests) replaces the earlier binding
    g_portal_shortcut = PortalShortcut::start(nullptr, std::move(handlers)).release();
}

// Tray hosts take icons by name from a theme folder, so the window icon is put where the tray
// library can name it: a folder of its own under the per-user runtime directory.
std::string write_tray_icon() {
    GdkPixbuf* icon = app_icon();
    if (!icon) return {};
    std::string folder = app_path(g_get_user_runtime_dir(), "tray-icon");
    char* file = g_build_filename(folder.c_str(), "quillox-tray.png", nullptr);
    bool ok = g_mkdir_with_parents(folder.c_str(), 0700) == 0 &&
              gdk_pixbuf_save(icon, file, "png", nullptr, nullptr);
    g_free(file);
    g_object_unref(icon);
    return ok ? folder : std::string{};
}

}  // namespace

void handle_menu_event(std::string_view id) {
    if (id == "open") {
        show_main_window();
    } else if (id == "lock") {
        emit_event(kLockEvent, "null");
        show_main_window();
    } else if (id == "quit") {
        // request_quit ends the process at once with this status when no loop runs.
        request_quit(0);
    }
}

bool register_shortcut(std::string& reason) {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
        reason = "global shortcuts are not available on this display";
        return false;
    }
#else
    reason = "global shortcuts are not available on this display";
    return false;
#endif
    static bool initialised = false;
    if (!initialised) {
        keybinder_init();
        // Plain accelerators: with cooked ones, synthetic key presses never match.
        keybinder_set_use_cooked_accelerators(FALSE);
        initialised = true;
    }
    if (!keybinder_bind(kShortcut, on_shortcut, nullptr)) {
        reason = "Ctrl+Shift+L is already taken by another program";
        return false;
    }
    return true;
}

std::string setup() {
    std::string reason;
    if (on_wayland()) {
        bind_through_portal();
    } else if (!register_shortcut(reason)) {
        report_shortcut_failure(reason);
    }

    struct Entry {
        const char* id;
        const char* text;
    };
    static const Entry entries[] = {
        {"open", "Open Quillox"}, {"lock", "Lock Now"}, {"quit", "Quit"}};
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return "cannot create the tray menu";
    GtkWidget* open_item = nullptr;
    for (const auto& e : entries) {
        GtkWidget* item = gtk_menu_item_new_with_label(e.text);
        if (!item) return std::string("cannot create the menu item ") + e.id;
        gtk_widget_set_name(item, e.id);
        g_object_set_data(G_OBJECT(item), "quillox-id", const_cast<char*>(e.id));
        g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        if (!open_item) open_item = item;
    }
    gtk_widget_show_all(menu);
    g_menu = GTK_MENU(g_object_ref_sink(menu));

    Indicator lib;
    if (!lib.load()) return {};  // no tray library: the menu exists, no icon shows it
    std::string icon_dir = write_tray_icon();
    void* indicator = lib.create(kTrayId, "quillox-tray", kCategoryApplicationStatus);
    if (!indicator) return "cannot create the tray icon";
    if (!icon_dir.empty()) {
        lib.set_icon_theme_path(indicator, icon_dir.c_str());
        lib.set_icon_full(indicator, "quillox-tray", kTooltip);
    }
    lib.set_title(indicator, kTooltip);
    lib.set_menu(indicator, g_menu);
    // Tray hosts that report a click on the icon (middle button) show the window.
    lib.set_secondary_activate_target(indicator, open_item);
    lib.set_status(indicator, kStatusActive);
    g_indicator = indicator;
    return {};
}

GtkMenu* menu() { return g_menu; }

GtkMenuItem* menu_item(std::string_view id) {
    if (!g_menu) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(g_menu));
    GtkMenuItem* found = nullptr;
    for (GList* l = children; l && !found; l = l->next)
        if (id == gtk_widget_get_name(GTK_WIDGET(l->data))) found = GTK_MENU_ITEM(l->data);
    g_list_free(children);
    return found;
}

bool has_tray_icon() { return g_indicator != nullptr; }

}  // namespace quillox::tray

void quillox_register_tray(quillox::Facilities& facilities) {
    quillox::Facility f;
    f.name = "tray";
    f.setup = [] { return quillox::tray::setup(); };
    facilities.add(std::move(f));
}
