// The portal client against the stand-in portal on a private session bus: what it asks the
// desktop for, how activations reach it, and every way the desktop can say no.
#include "tray/portal_shortcut.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tray/fake_portal_process.h"

using namespace quillox;
using namespace quillox::tray;
using testing_support::FakePortal;
using testing_support::spin_for;
using testing_support::spin_until;

namespace {

struct Outcome {
    int bound = 0;
    std::vector<std::string> failures;
    std::vector<std::string> activations;  // the activation token of each
};

std::unique_ptr<PortalShortcut> start(Outcome& o, PortalShortcutTimeouts timeouts = {}) {
    PortalShortcutHandlers h;
    h.bound = [&o] { o.bound++; };
    h.failed = [&o](const std::string& reason) { o.failures.push_back(reason); };
    h.activated = [&o](const std::string& token) { o.activations.push_back(token); };
    return PortalShortcut::start(nullptr, std::move(h), timeouts);
}

// The session path out of a "session PATH" line.
std::string session_of(const std::string& line) {
    return line.substr(std::string("session ").size());
}

}  // namespace

// Today's portals answer on the request path the caller predicted, possibly before the method's
// reply; older ones chose the path themselves and answered after the reply.
class PortalKinds : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(PortalKinds, BindsCtrlShiftLAndReportsItsPressesOnly) {
    FakePortal portal(GetParam());
    ASSERT_TRUE(portal.ready()) << portal.error();
    Outcome o;
    auto shortcut = start(o);
    ASSERT_TRUE(spin_until([&] { return o.bound || !o.failures.empty(); }));
    ASSERT_EQ(o.bound, 1) << (o.failures.empty() ? "" : o.failures[0]);

    EXPECT_EQ(portal.wait_line("register"), "register com.brenmar.quillox");
    std::string session = session_of(portal.wait_line("session "));
    EXPECT_EQ(portal.wait_line("bind "),
              "bind " + session + " show-window|Show Quillox|CTRL+SHIFT+l");

    // Only a press of our own shortcut in our own session counts; the release that follows
    // each press (Deactivated) does nothing.
    struct Press {
        const char* id;
        bool foreign_session;
        size_t activations_after;
    } presses[] = {
        {"show-window", false, 1},
        {"something-else", false, 1},
        {"show-window", true, 1},
        {"show-window", false, 2},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(std::string(p.id) + (p.foreign_session ? " in another session" : ""));
        ASSERT_TRUE(portal.activate(p.id, p.foreign_session));
        if (o.activations.size() < p.activations_after) {
            EXPECT_TRUE(spin_until([&] { return o.activations.size() >= p.activations_after; }));
        }
        spin_for(200);
        EXPECT_EQ(o.activations.size(), p.activations_after);
    }
    EXPECT_EQ(o.activations.front(), "fake-activation-token");
    EXPECT_TRUE(o.failures.empty());

    // Going away closes the session; later presses reach nobody.
    shortcut.reset();
    EXPECT_EQ(portal.wait_line("closed "), "closed " + session);
    ASSERT_TRUE(portal.activate("show-window"));
    spin_for(300);
    EXPECT_EQ(o.activations.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(PortalShortcut, PortalKinds,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--ignore-handle-token"}));

TEST(PortalShortcut, EachRefusalIsReportedOnceWithItsReason) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> portal;  // nullopt: no portal on the bus
        const char* reason;
        bool session_closed;
    } cases[] = {
        {"no portal", std::nullopt, "the desktop offers no global shortcuts portal", false},
        {"a portal without global shortcuts", std::vector<std::string>{"--no-shortcuts"},
         "the desktop's portal does not offer global shortcuts", false},
        {"no session", std::vector<std::string>{"--refuse-session=2"},
         "the desktop refused Ctrl+Shift+L", false},
        {"the user declines", std::vector<std::string>{"--refuse-bind=1"},
         "the request for Ctrl+Shift+L was declined", true},
        {"the desktop declines", std::vector<std::string>{"--refuse-bind=2"},
         "the desktop refused Ctrl+Shift+L", true},
        {"bound without our shortcut", std::vector<std::string>{"--drop-shortcut"},
         "the desktop did not bind Ctrl+Shift+L", true},
        {"no answer", std::vector<std::string>{"--silent-bind"},
         "the desktop's global shortcuts portal did not answer in time", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FakePortal> portal;
        if (c.portal) {
            portal.emplace(*c.portal);
            ASSERT_TRUE(portal->ready()) << portal->error();
        }
        Outcome o;
        auto shortcut = start(o, {.answer_ms = 5000, .user_ms = 400});
        ASSERT_TRUE(spin_until([&] { return o.bound || !o.failures.empty(); }));
        spin_for(600);  // past the binding's time limit: still one report
        EXPECT_EQ(o.bound, 0);
        EXPECT_EQ(o.failures, std::vector<std::string>{c.reason});
        if (portal) {
            std::string session = portal->wait_line("session ", 0);
            std::string closed = portal->wait_line("closed ", c.session_closed ? 5000 : 300);
            if (c.session_closed)
                EXPECT_EQ(closed, "closed " + session_of(session)) << "a failed binding is closed";
            else
                EXPECT_EQ(closed, "");
        }
    }
}

TEST(PortalShortcut, NoSessionBusIsReported) {
    struct SavedEnv {
        const char* name;
        std::optional<std::string> value;
    } saved[] = {{"DBUS_SESSION_BUS_ADDRESS", {}}, {"XDG_RUNTIME_DIR", {}}, {"DISPLAY", {}}};
    for (auto& s : saved)
        if (const char* v = std::getenv(s.name)) s.value = v;
    // No address, no socket where the bus usually lives, no X display to start one through.
    char* empty = g_dir_make_tmp("portal-nobus-XXXXXX", nullptr);
    ASSERT_NE(empty, nullptr);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    setenv("XDG_RUNTIME_DIR", empty, 1);

    Outcome o;
    auto shortcut = start(o);
    bool answered = spin_until([&] { return o.bound || !o.failures.empty(); });

    for (auto& s : saved) {
        if (s.value)
            setenv(s.name, s.value->c_str(), 1);
        else
            unsetenv(s.name);
    }
    rmdir(empty);
    g_free(empty);

    ASSERT_TRUE(answered);
    EXPECT_EQ(o.failures, std::vector<std::string>{
                              "there is no session bus to reach the desktop's shortcut portal"});
}

TEST(PortalShortcut, GoingAwayBeforeTheAnswerRunsNoHandler) {
    FakePortal portal({"--silent-bind"});
    ASSERT_TRUE(portal.ready()) << portal.error();
    Outcome o;
    // At once, while the connection is still being opened, and while the binding waits.
    start(o).reset();
    auto shortcut = start(o, {.answer_ms = 5000, .user_ms = 300});
    std::string session = session_of(portal.wait_line("session "));
    ASSERT_NE(portal.wait_line("bind "), "");
    shortcut.reset();
    EXPECT_EQ(portal.wait_line("closed "), "closed " + session);
    spin_for(700);
    EXPECT_EQ(o.bound, 0);
    EXPECT_TRUE(o.failures.empty());
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
