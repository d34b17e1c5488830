// Helpers for tests that run the host in-process: they turn the main loop while waiting, since
// the window, the page and D-Bus peers all answer through it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "lib/host.h"

namespace quillox::testing_support {

// Iterates the main loop until `done` holds or the time runs out.
template <class Pred>
bool spin_until(Pred done, int timeout_ms = 20000) {
    gint64 end = g_get_monotonic_time() + timeout_ms * 1000LL;
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Iterates the main loop for a while, for things that must be seen not to happen.
inline void spin_for(int ms) {
    gint64 end = g_get_monotonic_time() + ms * 1000LL;
    while (g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

// Runs a script in the main window's page and returns its result as JSON text ("error: ..."
// when the script threw).
inline std::string page_eval(const std::string& script, int timeout_ms = 90000) {
    struct Result {
        bool done = false;
        std::string json;
    };
    auto* r = new Result;
    webkit_web_view_evaluate_javascript(
        main_web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* err = nullptr;
            JSCValue* v =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &err);
            if (v) {
                char* j = jsc_value_to_json(v, 0);
                r->json = j ? j : "undefined";
                g_free(j);
                g_object_unref(v);
            } else {
                r->json = std::string("error: ") + (err ? err->message : "?");
                if (err) g_error_free(err);
            }
            r->done = true;
        },
        r);
    if (!spin_until([&] { return r->done; }, timeout_ms)) {
        // The callback may still come; it then owns nothing that has gone away.
        return "error: the page did not answer in time";
    }
    std::string json = std::move(r->json);
    delete r;
    return json;
}

// The main window is shown and mapped on screen.
inline bool main_window_visible() {
    GtkWindow* w = main_window();
    return w && gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_widget_get_mapped(GTK_WIDGET(w));
}

// Quits the way "Quit" does, from inside a running event loop, and runs the exit hooks;
// returns the exit status.
inline int quit_through_event_loop() {
    g_idle_add(
        [](gpointer) {
            request_quit(0);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return finish_host();
}

// Ends the host the way the tests' next start expects: exit hooks run, window gone.
inline void close_main_window() {
    if (GtkWindow* w = main_window()) {
        finish_host();
        gtk_widget_destroy(GTK_WIDGET(w));
        spin_until([] { return main_window() == nullptr; });
    }
}

}  // namespace quillox::testing_support
