/*
 * Keeps the main window's size, place and flags across runs as JSON records keyed by window label.
 * record and its field readers turn JSON into Records, dropping any record with a missing or
 * out-of-range field; serialize writes them back, and load and save add the file I/O. track
 * attaches a Tracked struct to the window, refreshes it on each configure event while the window
 * is neither maximised nor full screen, and then applies a saved record. capture reads the live
 * window and takes the normal-state size and place from Tracked when the window is maximised or
 * full screen. The registration function wires these into the host's hooks: load and track at
 * window creation, a hide in setup, and capture and save before exit.
 */
#include "window_state/window_state.h"

#include <gtk/gtk.h>

#include <boost/json.hpp>
#include <cstdio>
#include <limits>
#include <memory>

#include "lib/config.h"
#include "lib/facilities.h"
#include "lib/host.h"

namespace quillox::window_state {

namespace json = boost::json;

namespace {

// Absent, fractional, text or out-of-range values give nullopt. A uint64 is bounded by T's maximum
// before it is cast to long long, so a huge value cannot wrap. For example, width -1 is parsed as
// int64 and fails uint32's minimum of 0, and 4294967296 fails its maximum.
template <class T>
std::optional<T> integer(const json::object& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    const json::value& v = it->value();
    long long n;
    if (v.is_int64()) {
        n = v.get_int64();
    } else if (v.is_uint64()) {
        if (v.get_uint64() > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
            return std::nullopt;
        n = static_cast<long long>(v.get_uint64());
    } else {
        return std::nullopt;
    }
    if (n < static_cast<long long>(std::numeric_limits<T>::min()) ||
        n > static_cast<long long>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(n);
}

// Only true JSON booleans count; the string "true" gives nullopt.
std::optional<bool> boolean(const json::object& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_bool()) return std::nullopt;
    return it->value().get_bool();
}

// All ten fields are required. One bad field drops the whole record rather than falling back to
// Record's defaults.
std::optional<Record> record(const json::value& v) {
    if (!v.is_object()) return std::nullopt;
    const auto& o = v.get_object();
    auto width = integer<std::uint32_t>(o, "width");
    auto height = integer<std::uint32_t>(o, "height");
    auto x = integer<std::int32_t>(o, "x");
    auto y = integer<std::int32_t>(o, "y");
    auto prev_x = integer<std::int32_t>(o, "prev_x");
    auto prev_y = integer<std::int32_t>(o, "prev_y");
    auto maximized = boolean(o, "maximized");
    auto visible = boolean(o, "visible");
    auto decorated = boolean(o, "decorated");
    auto fullscreen = boolean(o, "fullscreen");
    if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible ||
        !decorated || !fullscreen)
        return std::nullopt;
    return Record{*width,     *height,   *x,         *y,         *prev_x,
                  *prev_y,    *maximized, *visible, *decorated, *fullscreen};
}

// What the window looked like while neither maximised nor full screen: saved as its size and
// the position it returns to.
struct Tracked {
    // Values filled by gtk_window_get_size and gtk_window_get_position.
    int width = 0, height = 0, x = 0, y = 0;
    // Set once normal-state geometry is known, either from a configure event or from a saved
    // record of non-zero size; capture uses the other fields only when this is set.
    bool known = false;
};

// Null for a window that track never saw. The key must match the one track sets.
Tracked* tracked(GtkWindow* w) {
    return static_cast<Tracked*>(g_object_get_data(G_OBJECT(w), "quillox-window-state"));
}

// An unrealised window has no GdkWindow and counts as not full screen.
bool is_fullscreen(GtkWindow* w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
}

// Recording only in the normal state means that after maximising, Tracked still holds the size and
// place to return to. Returning FALSE lets GTK's own handling of the event go on.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
    GtkWindow* w = GTK_WINDOW(widget);
    Tracked* t = tracked(w);
    if (t && !gtk_window_is_maximized(w) && !is_fullscreen(w)) {
        gtk_window_get_size(w, &t->width, &t->height);
        gtk_window_get_position(w, &t->x, &t->y);
        t->known = true;
    }
    return FALSE;
}

// With no display or no monitors it answers true, so the saved place is used. A zero size is
// widened to 1 so the rectangle can still intersect. For example, 900x650 at (5000,-4000) overlaps
// nothing on a 1280x800 monitor.
bool on_some_monitor(int x, int y, int width, int height) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return true;
    int n = gdk_display_get_n_monitors(display);
    if (n == 0) return true;
    GdkRectangle window{x, y, std::max(width, 1), std::max(height, 1)};
    for (int i = 0; i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        if (gdk_rectangle_intersect(&window, &area, nullptr)) return true;
    }
    return false;
}

}  // namespace

// A parse error or a non-object top level gives an empty state. Each label keeps its record only
// if record() accepts it, so one bad entry does not cost the others theirs.
State parse(std::string_view text) {
    State out;
    json::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) return out;
    for (const auto& [label, value] : v.get_object())
        if (auto r = record(value)) out.emplace(std::string(label), *r);
    return out;
}

// The keys must match those record() reads, or parse(serialize(s)) loses records.
std::string serialize(const State& state) {
    json::object o;
    for (const auto& [label, r] : state) {
        o[label] = json::object{{"width", r.width},         {"height", r.height},
                                {"x", r.x},                 {"y", r.y},
                                {"prev_x", r.prev_x},       {"prev_y", r.prev_y},
                                {"maximized", r.maximized}, {"visible", r.visible},
                                {"decorated", r.decorated}, {"fullscreen", r.fullscreen}};
    }
    return json::serialize(o);
}

std::string file_path() { return app_path(g_get_user_config_dir(), kFileName); }

State load(const std::string& path) {
    gchar* text = nullptr;
    gsize size = 0;
    // An unreadable or missing file gives an empty state, the same as no records.
    if (!g_file_get_contents(path.c_str(), &text, &size, nullptr)) return {};
    State s = parse(std::string_view(text, size));
    g_free(text);
    return s;
}

bool save(const std::string& path, const State& state) {
    char* dir = g_path_get_dirname(path.c_str());
    // Returns 0 when the folder already exists, so only a real failure blocks the write.
    int made = g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    GError* err = nullptr;
    std::string text = serialize(state);
    // Written aside and renamed, so an interrupted exit never leaves half a file.
    if (made != 0 || !g_file_set_contents(path.c_str(), text.c_str(),
                                          static_cast<gssize>(text.size()), &err)) {
        // err stays null when only the folder creation failed, hence the fallback text.
        std::fprintf(stderr, "quillox: cannot save the window state: %s\n",
                     err ? err->message : "cannot create the configuration folder");
        if (err) g_error_free(err);
        return false;
    }
    return true;
}

void track(GtkWindow* w, const std::optional<Record>& saved) {
    // Attached and connected before anything is applied, so the resize and move below already
    // reach on_configure. The destroy notify deletes the Tracked along with the window's data.
    auto* t = new Tracked;
    g_object_set_data_full(G_OBJECT(w), "quillox-window-state", t,
                           [](gpointer p) { delete static_cast<Tracked*>(p); });
    g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), nullptr);
    if (!saved) return;
    const Record& r = *saved;
    // The saved place replaces the centred default.
    gtk_window_set_position(w, GTK_WIN_POS_NONE);
    if (r.width > 0 && r.height > 0) {
        // Capped at G_MAXINT16 (32767); otherwise a saved 4294967295 would turn negative when cast
        // to int.
        int width = static_cast<int>(std::min<std::uint32_t>(r.width, G_MAXINT16));
        int height = static_cast<int>(std::min<std::uint32_t>(r.height, G_MAXINT16));
        gtk_window_set_default_size(w, width, height);
        gtk_window_resize(w, width, height);
    }
    // For a maximised record, prev_x/prev_y hold the normal place, so the window sits there before
    // it is maximised below.
    int x = r.maximized ? r.prev_x : r.x;
    int y = r.maximized ? r.prev_y : r.y;
    // A place on a screen that is no longer attached would leave the window out of reach.
    if (on_some_monitor(x, y, static_cast<int>(r.width), static_cast<int>(r.height)))
        gtk_window_move(w, x, y);
    else
        gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    // Seeding Tracked means a window that stays maximised for the whole run still saves its normal
    // size and place at exit.
    t->width = static_cast<int>(r.width);
    t->height = static_cast<int>(r.height);
    t->x = x;
    t->y = y;
    t->known = r.width > 0 && r.height > 0;
    gtk_window_set_decorated(w, r.decorated);
    // Maximise and full screen come last, after size and place, so those are what the window
    // returns to.
    if (r.maximized) gtk_window_maximize(w);
    if (r.fullscreen) gtk_window_fullscreen(w);
}

Record capture(GtkWindow* w) {
    Record r;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    r.maximized = gtk_window_is_maximized(w);
    r.fullscreen = is_fullscreen(w);
    Tracked* t = tracked(w);
    // Without a known normal geometry, even a maximised window saves its current size.
    bool use_normal = (r.maximized || r.fullscreen) && t && t->known;
    r.width = static_cast<std::uint32_t>(std::max(0, use_normal ? t->width : width));
    r.height = static_cast<std::uint32_t>(std::max(0, use_normal ? t->height : height));
    r.x = x;
    r.y = y;
    // In the normal state prev equals x/y, as in a record of 1000x700 at 123,45 with prev 123,45.
    r.prev_x = use_normal ? t->x : x;
    r.prev_y = use_normal ? t->y : y;
    r.visible = gtk_widget_get_visible(GTK_WIDGET(w));
    r.decorated = gtk_window_get_decorated(w);
    return r;
}

}  // namespace quillox::window_state

// The loaded record sits in a shared struct because window_created fills it and setup, a separate
// callback, reads it.
void quillox_register_window_state(quillox::Facilities& facilities) {
    namespace ws = quillox::window_state;
    struct Shared {
        std::optional<ws::Record> saved;
    };
    auto shared = std::make_shared<Shared>();
    quillox::Facility f;
    f.name = "window_state";
    f.window_created = [shared](GtkWindow* main) {
        // Only the main window's label is looked up, so records under other labels have no effect.
        std::string label(quillox::config::kMainWindow.label);
        ws::State state = ws::load(ws::file_path());
        auto it = state.find(label);
        shared->saved = it == state.end() ? std::nullopt : std::optional(it->second);
        ws::track(main, shared->saved);
    };
    // The host shows the window after creation; a window saved hidden goes back to hidden.
    // Launching the program again (single instance), the tray or the shortcut bring it back.
    f.setup = [shared]() -> std::string {
        if (shared->saved && !shared->saved->visible)
            if (GtkWindow* w = quillox::main_window()) gtk_widget_hide(GTK_WIDGET(w));
        return {};
    };
    // A fresh State holding only the main window's record replaces the file, so other labels are
    // not kept. A failed save is only reported on stderr.
    f.before_exit = [](GtkWindow* main) {
        if (!main) return;
        ws::State state;
        state[std::string(quillox::config::kMainWindow.label)] = ws::capture(main);
        ws::save(ws::file_path(), state);
    };
    facilities.add(std::move(f));
}
