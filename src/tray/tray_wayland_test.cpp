// The real host in-process on a headless Wayland compositor, with the stand-in shortcut portal on
// a private bus: Ctrl+Shift+L is asked of the portal, a press brings the window back, and every
// refusal is written to standard error while the app runs on.
#include <fcntl.h>
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/facilities.h"
#include "lib/host.h"
#include "tests/host_test_support.h"
#include "tray/fake_portal_process.h"
#include "tray/tray.h"

using namespace quillox;
using testing_support::FakePortal;

namespace {

using namespace quillox::testing_support;

char g_arg0[] = "quillox";
char* g_argv[] = {g_arg0, nullptr};

// Standard error diverted into a pipe for as long as it lives, read while the loop turns: the
// portal's refusal arrives after start-up, so capturing around one call would miss it.
class StderrTap {
  public:
    StderrTap() {
        int fds[2];
        if (pipe(fds) != 0) return;
        saved_ = dup(2);
        dup2(fds[1], 2);
        close(fds[1]);
        read_ = fds[0];
        fcntl(read_, F_SETFL, fcntl(read_, F_GETFL) | O_NONBLOCK);
    }
    ~StderrTap() {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
        if (read_ >= 0) close(read_);
    }
    const std::string& text() {
        char buf[4096];
        ssize_t n;
        while (read_ >= 0 && (n = read(read_, buf, sizeof buf)) > 0) text_.append(buf, n);
        return text_;
    }
    size_t count(const std::string& needle) {
        size_t n = 0;
        const std::string& t = text();
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) n++;
        return n;
    }

  private:
    int saved_ = -1;
    int read_ = -1;
    std::string text_;
};

Facilities tray_only() {
    Facilities f;
    quillox_register_tray(f);
    return f;
}

void hide_window() {
    gtk_widget_hide(GTK_WIDGET(main_window()));
    spin_until([] { return !main_window_visible(); });
}

}  // namespace

TEST(TrayOnWayland, ThePortalsShortcutBringsTheWindowForward) {
    FakePortal portal;
    ASSERT_TRUE(portal.ready()) << portal.error();
    StderrTap err;
    Facilities facilities = tray_only();
    std::string error;
    ASSERT_EQ(start_host(1, g_argv, facilities, error), StartOutcome::Running) << error;
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) << "run under with-weston";
    ASSERT_TRUE(spin_until(main_window_visible));

    std::string session = portal.wait_line("session ").substr(8);
    EXPECT_EQ(portal.wait_line("bind "),
              "bind " + session + " show-window|Show Quillox|CTRL+SHIFT+l");

    struct Press {
        const char* what;
        const char* id;
        bool foreign_session;
        bool shows;
    } presses[] = {
        {"Ctrl+Shift+L", "show-window", false, true},
        {"another shortcut", "something-else", false, false},
        {"another program's session", "show-window", true, false},
        {"Ctrl+Shift+L again", "show-window", false, true},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.what);
        hide_window();
        ASSERT_TRUE(portal.activate(p.id, p.foreign_session));
        if (p.shows) {
            EXPECT_TRUE(spin_until(main_window_visible));
        } else {
            spin_for(500);
            EXPECT_FALSE(main_window_visible());
        }
    }
    EXPECT_EQ(err.count("failed to register global shortcut"), 0u) << err.text();
    close_main_window();
}

TEST(TrayOnWayland, ARefusalIsWrittenOnceAndTheAppRunsOn) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> portal;  // nullopt: no portal on the bus
        const char* line;
    } cases[] = {
        {"no portal", std::nullopt,
         "quillox: failed to register global shortcut: the desktop offers no global shortcuts "
         "portal\n"},
        {"a portal without global shortcuts", std::vector<std::string>{"--no-shortcuts"},
         "quillox: failed to register global shortcut: the desktop's portal does not offer "
         "global shortcuts\n"},
        {"the user declines", std::vector<std::string>{"--refuse-bind=1"},
         "quillox: failed to register global shortcut: the request for Ctrl+Shift+L was "
         "declined\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FakePortal> portal;
        if (c.portal) {
            portal.emplace(*c.portal);
            ASSERT_TRUE(portal->ready()) << portal->error();
        }
        StderrTap err;
        Facilities facilities = tray_only();
        std::string error;
        ASSERT_EQ(start_host(1, g_argv, facilities, error), StartOutcome::Running) << error;
        EXPECT_TRUE(spin_until([&] { return err.count(c.line) > 0; })) << err.text();
        spin_for(300);
        EXPECT_EQ(err.count("failed to register global shortcut"), 1u) << err.text();

        // Still running: the window shows, and the menu still brings it back.
        EXPECT_TRUE(spin_until(main_window_visible));
        ASSERT_NE(tray::menu(), nullptr);
        hide_window();
        gtk_menu_item_activate(tray::menu_item("open"));
        EXPECT_TRUE(spin_until(main_window_visible));
        close_main_window();
    }
}

// Start-up does not wait on a portal that takes its time (a dialog the user has not answered):
// were it to wait, start_host would not return here.
TEST(TrayOnWayland, StartUpDoesNotWaitForThePortal) {
    FakePortal portal({"--silent-bind"});
    ASSERT_TRUE(portal.ready()) << portal.error();
    StderrTap err;
    Facilities facilities = tray_only();
    std::string error;
    ASSERT_EQ(start_host(1, g_argv, facilities, error), StartOutcome::Running) << error;
    ASSERT_TRUE(spin_until(main_window_visible));
    EXPECT_NE(portal.wait_line("bind "), "") << "the portal was asked";
    EXPECT_EQ(err.count("failed to register global shortcut"), 0u) << "no answer is no refusal";
    close_main_window();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
