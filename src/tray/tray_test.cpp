// The tray menu and the global shortcut against the real host in-process under Xvfb: the
// menu's items are activated as a tray host would, the shortcut is pressed with xdotool, and
// another X client holding the shortcut must not stop start-up.
#include "tray/tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/facilities.h"
#include "lib/host.h"
#include "tests/host_test_support.h"

using namespace quillox;

namespace {

using namespace quillox::testing_support;

// The canonical path of this test binary, set in main; the first test re-runs it with
// --hold-shortcut to act as the other X client.
char* g_self = nullptr;
char g_arg0[] = "quillox";
char* g_argv[] = {g_arg0, nullptr};

// Registers only the tray, so start_host sets up nothing else these tests do not look at.
Facilities tray_only() {
    Facilities f;
    quillox_register_tray(f);
    return f;
}

// Runs a command found on PATH, waits for it and fails the test unless it could be spawned and its
// wait status is 0. The arguments are copied into the null-terminated char* array g_spawn_sync
// expects.
void run(const std::vector<const char*>& argv) {
    std::vector<char*> a;
    for (auto* s : argv) a.push_back(const_cast<char*>(s));
    a.push_back(nullptr);
    int status = -1;
    GError* err = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, a.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             nullptr, nullptr, &status, &err))
        << (err ? err->message : "");
    ASSERT_EQ(status, 0) << argv[0];
}

}  // namespace

// Runs first: another X client already holds the shortcut.
TEST(Tray, StartsWhenAnotherProgramHoldsTheShortcut) {
    char* argv[] = {g_self, (char*)"--hold-shortcut", nullptr};
    GPid holder = 0;
    int out = -1;
    // The child is not reaped automatically, so waitpid at the end collects it; its stdout is
    // piped back to read its ready line.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                         nullptr, &holder, nullptr, &out, nullptr, nullptr));
    char line[16] = {};
    // Blocks until the holder reports its grab. If the holder's bind fails it exits with 3 without
    // printing, the read gets end of file, and this assertion fails.
    ASSERT_GT(read(out, line, sizeof line - 1), 0);
    ASSERT_STREQ(line, "held\n");

    Facilities facilities = tray_only();
    std::string error;
    testing::internal::CaptureStderr();
    StartOutcome outcome = start_host(1, g_argv, facilities, error);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, StartOutcome::Running) << error;
    EXPECT_NE(err.find("quillox: failed to register global shortcut: Ctrl+Shift+L is already "
                       "taken by another program\n"),
              std::string::npos)
        << err;
    EXPECT_NE(tray::menu(), nullptr) << "the menu is still built";

    // The holder is ended and reaped so its grab is gone before the next test, which expects the
    // shortcut to be free.
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    close(out);
    close_main_window();
}

TEST(Tray, MenuItemsAndShortcutBringTheWindowForwardAndLock) {
    Facilities facilities = tray_only();
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_EQ(start_host(1, g_argv, facilities, error), StartOutcome::Running) << error;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("failed to register global shortcut"), std::string::npos) << err;
    ASSERT_TRUE(spin_until(main_window_visible));

    // The menu: three enabled entries in order, none with an accelerator.
    GList* children = gtk_container_get_children(GTK_CONTAINER(tray::menu()));
    std::vector<std::pair<std::string, std::string>> entries;
    for (GList* l = children; l; l = l->next) {
        auto* mi = GTK_MENU_ITEM(l->data);
        entries.emplace_back(gtk_widget_get_name(GTK_WIDGET(mi)), gtk_menu_item_get_label(mi));
        EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(mi)));
        // An empty closure list means the entry has no keyboard accelerator.
        GList* accels = gtk_widget_list_accel_closures(GTK_WIDGET(mi));
        EXPECT_EQ(accels, nullptr);
        g_list_free(accels);
    }
    g_list_free(children);
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                           {"open", "Open Quillox"}, {"lock", "Lock Now"}, {"quit", "Quit"}}));

    ASSERT_TRUE(spin_until([] { return !webkit_web_view_is_loading(main_web_view()); }));
    // Records every lock payload into window.__locks; the trailing "true" is the script's value,
    // which page_eval returns.
    ASSERT_EQ(page_eval("window.__locks = [];"
                        "window.__QUILLOX_IPC__.listen('ryn://lock', (p) => __locks.push(p));"
                        "true"),
              "true");

    // Each way of bringing the window back, from hidden.
    struct Case {
        const char* what;
        std::function<void()> act;
        bool shows;
        // Cumulative count of lock events expected once this case has run; only "Lock Now" adds
        // one.
        int locks_after;
    } cases[] = {
        {"Open Quillox", [] { gtk_menu_item_activate(tray::menu_item("open")); }, true, 0},
        {"Lock Now", [] { gtk_menu_item_activate(tray::menu_item("lock")); }, true, 1},
        {"an unknown identifier", [] { tray::handle_menu_event("Open"); }, false, 1},
        {"Ctrl+Shift+L",
         [] {
             // --clearmodifiers releases any modifiers already held, so exactly Ctrl+Shift+L is
             // sent.
             run({"xdotool", "key", "--clearmodifiers", "ctrl+shift+l"});
         },
         true, 1},
        {"Ctrl+L without Shift",
         [] {
             run({"xdotool", "key", "ctrl+l"});
         },
         false, 1},
        {"Ctrl+Shift+Alt+L",
         [] {
             run({"xdotool", "key", "ctrl+shift+alt+l"});
         },
         false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the window hidden, so its visibility afterwards shows what the
        // action did.
        gtk_widget_hide(GTK_WIDGET(main_window()));
        ASSERT_TRUE(spin_until([] { return !main_window_visible(); }));
        c.act();
        if (c.shows) {
            EXPECT_TRUE(spin_until(main_window_visible));
        } else {
            // Negative cases wait a fixed 500 ms, giving a wrongly triggered show time to appear.
            spin_for(500);
            EXPECT_FALSE(main_window_visible());
        }
        // The lock event reaches the page's listener with no payload.
        std::string want = "[" + std::string(c.locks_after ? "null" : "") + "]";
        EXPECT_TRUE(spin_until([&] { return page_eval("window.__locks") == want; }, 5000))
            << page_eval("JSON.stringify(window.__locks)");
    }

    // "Quit" ends the event loop with status 0.
    g_idle_add(
        [](gpointer) {
            gtk_menu_item_activate(tray::menu_item("quit"));
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    EXPECT_EQ(finish_host(), 0);
    close_main_window();
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--hold-shortcut") == 0) {
        // Another program that owns Ctrl+Shift+L for as long as it runs.
        gtk_init(&argc, &argv);
        keybinder_init();
        // Cooked accelerators are off so the binding grabs exactly these keys, the same as the
        // host's shortcut.
        keybinder_set_use_cooked_accelerators(FALSE);
        if (!keybinder_bind(
                "<Ctrl><Shift>L", [](const char*, void*) {}, nullptr))
            return 3;
        // Syncing makes the X server hold the grab before "held" tells the parent to start the
        // host.
        gdk_display_sync(gdk_display_get_default());
        std::printf("held\n");
        std::fflush(stdout);
        // The loop keeps the grab alive until the parent sends SIGTERM.
        gtk_main();
        return 0;
    }
    // The path is made absolute against the current directory, and the static string keeps g_self
    // pointing at valid memory for the whole run.
    static std::string self = g_canonicalize_filename(argv[0], nullptr);
    g_self = self.data();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
