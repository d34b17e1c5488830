// The host built in-process under Xvfb: start-up order and facility hooks, the window "main",
// events delivered to the page, and the start-up failure path.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "lib/host.h"
#include "tests/host_test_support.h"

using namespace quillox;

namespace {

using namespace quillox::testing_support;

std::vector<std::string> g_calls;

Facility recorder(const char* name, std::string setup_error = {}) {
    Facility f;
    f.name = name;
    f.claim = [name](const StartContext&) {
        EXPECT_EQ(main_window(), nullptr) << "claims come before any window";
        g_calls.push_back(std::string(name) + ".claim");
        return true;
    };
    f.window_created = [name](GtkWindow* w) {
        EXPECT_EQ(w, main_window());
        g_calls.push_back(std::string(name) + ".window_created");
    };
    f.setup = [name, setup_error]() {
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main_window())));
        g_calls.push_back(std::string(name) + ".setup");
        return setup_error;
    };
    f.before_exit = [name](GtkWindow*) { g_calls.push_back(std::string(name) + ".before_exit"); };
    return f;
}

char g_arg0[] = "quillox";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

TEST(Host, StartsInOrderAndDeliversEventsToThePage) {
    g_calls.clear();
    Facilities facilities;
    facilities.add(recorder("single_instance"));
    facilities.add(recorder("window_state"));
    facilities.add(recorder("tray"));
    std::string error;
    ASSERT_EQ(start_host(1, g_argv, facilities, error), StartOutcome::Running) << error;
    EXPECT_EQ(g_calls, (std::vector<std::string>{"single_instance.claim", "window_state.claim",
                                                 "tray.claim", "single_instance.window_created",
                                                 "window_state.window_created",
                                                 "tray.window_created", "single_instance.setup",
                                                 "window_state.setup", "tray.setup"}));

    GtkWindow* w = main_window();
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(gtk_window_get_title(w), "Quillox");
    EXPECT_STREQ(gtk_window_get_role(w), "main");
    int width = 0, height = 0;
    gtk_window_get_default_size(w, &width, &height);
    EXPECT_EQ(width, 1160);
    EXPECT_EQ(height, 760);
    EXPECT_TRUE(gtk_window_get_resizable(w));
    EXPECT_TRUE(gtk_window_get_decorated(w));
    GdkPixbuf* icon = gtk_window_get_icon(w);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);

    ASSERT_TRUE(spin_until([] { return !webkit_web_view_is_loading(main_web_view()); }, 90000));
    EXPECT_STREQ(webkit_web_view_get_uri(main_web_view()), "quillox://localhost/index.html");
    ASSERT_EQ(page_eval("typeof window.__QUILLOX_IPC__.invoke"), "\"function\"");

    page_eval(
        "window.__got = []; window.__QUILLOX_IPC__.listen('ryn://lock', (p) => __got.push(p));"
        "window.__off = window.__QUILLOX_IPC__.listen('other', (p) => __got.push(['other', p]));"
        "true");
    emit_event("ryn://lock", "null");
    emit_event("other", R"({"s":"</script>'\"\u2028"})");
    emit_event("ryn://lock", "not json");  // dropped, never evaluated
    page_eval("window.__off(); true");
    emit_event("other", "2");
    EXPECT_EQ(page_eval("window.__got.length"), "2");
    EXPECT_EQ(page_eval("window.__got[0]"), "null");
    EXPECT_EQ(
        page_eval(
            R"(window.__got[1][0] === 'other' && window.__got[1][1].s === "</script>'\"\u2028")"),
        "true");

    // Bringing the window forward un-minimises it.
    gtk_window_iconify(w);
    show_main_window();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));

    // "Quit" ends the event loop with the status asked for.
    EXPECT_EQ(quit_through_event_loop(), 0);
    EXPECT_EQ(g_calls.back(), "tray.before_exit");
    EXPECT_EQ(finish_host(), 0);  // hooks run once
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "tray.before_exit"), 1);
    gtk_widget_destroy(GTK_WIDGET(w));
    spin_until([] { return main_window() == nullptr; });
}

TEST(Host, SecondLaunchHandsOverWithoutAWindow) {
    Facilities facilities;
    bool later_claimed = false;
    Facility stop;
    stop.claim = [](const StartContext&) { return false; };
    Facility later;
    later.claim = [&](const StartContext&) { return later_claimed = true; };
    facilities.add(stop);
    facilities.add(later);
    EXPECT_EQ(run_host(1, g_argv, facilities), 0);
    EXPECT_FALSE(later_claimed);
    EXPECT_EQ(main_window(), nullptr);
}

TEST(Host, FailedSetUpStopsWithTheMessage) {
    g_calls.clear();
    Facilities facilities;
    facilities.add(recorder("tray", "menu item could not be created"));
    facilities.add(recorder("after"));
    testing::internal::CaptureStderr();
    int status = run_host(1, g_argv, facilities);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(
        err.find("error while building Quillox desktop app: menu item could not be created\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(main_window(), nullptr) << "no window remains";
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "after.setup"), 0);
}
