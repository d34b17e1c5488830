// The host built in-process under Xvfb: start-up order and facility hooks, the window "main",
// events delivered to the page, and the start-up failure path.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "lib/host.h"
#include "tests/host_test_support.h"

using namespace quillox;

namespace {

using namespace quillox::testing_support;

// Each recorder hook appends "<name>.<hook>" here, so a test can compare the exact order in which
// the host called the hooks. Tests that inspect it clear it first, because it is shared by every
// test in this file.
std::vector<std::string> g_calls;

// Builds a facility whose four hooks record each call and check the host's state at that moment.
// The setup hook returns setup_error, so passing a message makes that facility's setup fail with
// it. The successful starts in this file pass nothing here.
Facility recorder(const char* name, std::string setup_error = {}) {
    Facility f;
    f.name = name;
    // A claim must run while no main window exists yet. Returning true lets the host go on to the
    // next facility's claim.
    f.claim = [name](const StartContext&) {
        EXPECT_EQ(main_window(), nullptr) << "claims come before any window";
        g_calls.push_back(std::string(name) + ".claim");
        return true;
    };
    f.window_created = [name](GtkWindow* w) {
        EXPECT_EQ(w, main_window());
        g_calls.push_back(std::string(name) + ".window_created");
    };
    // The setup hook expects the window to be visible already, so setups come after the window is
    // shown, not merely after it is created.
    f.setup = [name, setup_error]() {
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main_window())));
        g_calls.push_back(std::string(name) + ".setup");
        return setup_error;
    };
    // The tests count these entries to show that the exit hooks run only once, however often
    // finish_host is called.
    f.before_exit = [name](GtkWindow*) { g_calls.push_back(std::string(name) + ".before_exit"); };
    return f;
}

// A writable argv holding one program name and the terminating null. It is passed with argc 1 to
// start_host and run_host.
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
    // With Running, the test owns the main loop and turns it itself; on any other outcome, error
    // holds the reason and is printed with the failure.
    ASSERT_EQ(start_host(1, g_argv, facilities, error), StartOutcome::Running) << error;
    // The expected order is all claims first, then all window_created calls, then all setups. Each
    // stage follows the order in which the facilities were added.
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
    // The host asks GTK for the dark variant of the theme through the default settings object.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);

    // Loading proceeds through the main loop, so the test spins until the page has finished. Only
    // then are the page's scripts and the bridge in place.
    ASSERT_TRUE(spin_until([] { return !webkit_web_view_is_loading(main_web_view()); }, 90000));
    EXPECT_STREQ(webkit_web_view_get_uri(main_web_view()), "quillox://localhost/index.html");
    ASSERT_EQ(page_eval("typeof window.__QUILLOX_IPC__.invoke"), "\"function\"");

    page_eval(
        "window.__got = []; window.__QUILLOX_IPC__.listen('ryn://lock', (p) => __got.push(p));"
        "window.__off = window.__QUILLOX_IPC__.listen('other', (p) => __got.push(['other', p]));"
        "true");
    // Event payloads are JSON text, so "null" reaches the listener as the JavaScript value null.
    emit_event("ryn://lock", "null");
    // This payload holds characters that could end a script element or break a string literal. The
    // assertion further down checks that it arrives unchanged.
    emit_event("other", R"({"s":"</script>'\"\u2028"})");
    // The host drops a payload that is not valid JSON, so the listener never sees it and the count
    // stays at two.
    emit_event("ryn://lock", "not json");  // dropped, never evaluated
    // After the listener is removed, the "other" event carrying 2 must not be recorded.
    page_eval("window.__off(); true");
    emit_event("other", "2");
    // Only the null lock event and the escaped "other" object were recorded, which gives two
    // entries.
    EXPECT_EQ(page_eval("window.__got.length"), "2");
    EXPECT_EQ(page_eval("window.__got[0]"), "null");
    EXPECT_EQ(
        page_eval(
            R"(window.__got[1][0] === 'other' && window.__got[1][1].s === "</script>'\"\u2028")"),
        "true");

    // Bringing the window forward un-minimises it.
    gtk_window_iconify(w);
    // show_main_window must bring an iconified window back to a visible state.
    show_main_window();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));

    // "Quit" ends the event loop with the status asked for.
    EXPECT_EQ(quit_through_event_loop(), 0);
    // The exit hooks have run during the quit, and the last before_exit recorded is the tray's.
    EXPECT_EQ(g_calls.back(), "tray.before_exit");
    // A second finish_host still returns the status but runs no hooks again, as the count on the
    // next line confirms.
    EXPECT_EQ(finish_host(), 0);  // hooks run once
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "tray.before_exit"), 1);
    // The window is destroyed here and the loop turned until main_window() reports none, so the
    // next test can start a fresh host.
    gtk_widget_destroy(GTK_WIDGET(w));
    spin_until([] { return main_window() == nullptr; });
}

// A claim that returns false ends the start. The later facility's claim is never called, no window
// is made, and run_host returns 0.
TEST(Host, SecondLaunchHandsOverWithoutAWindow) {
    Facilities facilities;
    bool later_claimed = false;
    Facility stop;
    stop.claim = [](const StartContext&) { return false; };
    Facility later;
    // The assignment inside the return both records the call and yields true.
    later.claim = [&](const StartContext&) { return later_claimed = true; };
    facilities.add(stop);
    facilities.add(later);
    EXPECT_EQ(run_host(1, g_argv, facilities), 0);
    EXPECT_FALSE(later_claimed);
    EXPECT_EQ(main_window(), nullptr);
}

// A setup that returns a message makes run_host print it on stderr after a fixed prefix and return
// 1. No window remains, and the setups of facilities added later are skipped.
TEST(Host, FailedSetUpStopsWithTheMessage) {
    g_calls.clear();
    Facilities facilities;
    facilities.add(recorder("tray", "menu item could not be created"));
    facilities.add(recorder("after"));
    // Google Test's internal capture collects everything written to stderr during run_host, so the
    // message can be searched for.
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

namespace {

// Loads a page into the main view and waits until it has finished loading.
bool load_page(const char* uri) {
    // The load starts asynchronously. The short spin lets is_loading turn true before the wait for
    // it to turn false; otherwise the wait could end at once on the previous page's state.
    webkit_web_view_load_uri(main_web_view(), uri);
    spin_for(50);
    return spin_until([] { return !webkit_web_view_is_loading(main_web_view()); }, 90000);
}

// The settled outcome of a promise the page makes: {"ok":…,"v"|"e":…}.
boost::json::value page_await(const std::string& promise) {
    // Wrapping the expression in Promise.resolve().then turns a synchronous throw into a
    // rejection. The outcome goes to window.__settled, with undefined mapped to null so the JSON
    // still holds it, and with errors reduced to their message or their string form.
    page_eval("window.__settled = undefined; Promise.resolve().then(() => " + promise +
              ").then((v) => { window.__settled = { ok: true, v: v === undefined ? null : v }; },"
              " (e) => { window.__settled = { ok: false, e: e && e.message !== undefined ?"
              " e.message : String(e) }; }); true");
    // Polls with fresh evaluations because the promise settles later on the page's side. On
    // timeout, the JSON string "no answer" is returned, which compares unequal to every expected
    // object.
    if (!spin_until([] { return page_eval("window.__settled !== undefined") == "true"; }))
        return "no answer";
    return boost::json::parse(page_eval("window.__settled"));
}

boost::json::value js(const char* text) { return boost::json::parse(text); }

// A command that answers false in these tests; a page is counted as bridged when this call reaches
// the host.
const char* kBridgedCall = "window.__QUILLOX_IPC__.invoke('biometric_available')";
// What page_await yields when postMessage resolves with a refusal object rather than rejecting.
const char* kRefused =
    R"({"ok":true,"v":{"ok":false,"message":"commands are not available to this page"}})";

}  // namespace

// The page that shows a received secret, and any page that does not call the host, has neither
// the bridge object nor the handler; the pages that call the host have both, however the user
// moves between them.
TEST(Host, OnlyPagesThatCallTheHostGetTheBridge) {
    Facilities facilities;
    std::string error;
    ASSERT_EQ(start_host(1, g_argv, facilities, error), StartOutcome::Running) << error;
    ASSERT_TRUE(spin_until([] { return !webkit_web_view_is_loading(main_web_view()); }, 90000));

    // Receive pages under /s/, including the percent-encoded spelling of the same path, the error
    // page and s.html have no bridge. The listing alternates, so each bridged page is loaded right
    // after one without the bridge.
    struct Case {
        const char* uri;
        bool bridged;
    } cases[] = {
        {"quillox://localhost/s/AbC123#k3y", false}, {"quillox://localhost/join", true},
        {"quillox://localhost/%73/AbC123", false},   {"quillox://localhost/reset", true},
        {"quillox://localhost/404.html", false},     {"quillox://localhost/send", true},
        {"quillox://localhost/s.html", false},       {"quillox://localhost/signup", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(load_page(c.uri)) << c.uri;
        EXPECT_STREQ(webkit_web_view_get_uri(main_web_view()), c.uri);
        if (c.bridged) {
            EXPECT_EQ(page_eval("typeof window.__QUILLOX_IPC__"), "\"object\"") << c.uri;
            EXPECT_EQ(page_await(kBridgedCall), js(R"({"ok":true,"v":false})")) << c.uri;
        } else {
            EXPECT_EQ(page_eval("typeof window.__QUILLOX_IPC__"), "\"undefined\"") << c.uri;
            EXPECT_EQ(page_eval("typeof window.__QUILLOX_IPC_DISPATCH__"), "\"undefined\"")
                << c.uri;
            // With window.webkit absent, no script message handler is reachable from the page
            // either.
            EXPECT_EQ(page_eval("typeof window.webkit"), "\"undefined\"") << c.uri;
        }
    }

    // Back from the receive page to a page kept from before: its bridge answers again.
    ASSERT_TRUE(load_page("quillox://localhost/index.html"));
    ASSERT_EQ(page_await(kBridgedCall), js(R"({"ok":true,"v":false})"));
    ASSERT_TRUE(load_page("quillox://localhost/s/AbC123#k3y"));
    // Going back may restore the earlier page from history rather than load it afresh; its bridge
    // must still answer in that case.
    webkit_web_view_go_back(main_web_view());
    spin_for(50);
    ASSERT_TRUE(spin_until([] { return !webkit_web_view_is_loading(main_web_view()); }, 90000));
    EXPECT_STREQ(webkit_web_view_get_uri(main_web_view()), "quillox://localhost/index.html");
    EXPECT_EQ(page_await(kBridgedCall), js(R"({"ok":true,"v":false})"));
    // Stores a value through the bridge so that, after the refused writes below, it can be shown
    // unchanged.
    EXPECT_EQ(page_await("window.__QUILLOX_IPC__.invoke('secure_set', { key: 'email', value: "
                         "'kept@example.com' })"),
              js(R"({"ok":true,"v":null})"));

    // Should the receive page get hold of the handler anyway, what it posts is refused.
    ASSERT_TRUE(load_page("quillox://localhost/s/AbC123#k3y"));
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(main_web_view());
    // Registers a handler named "quillox" in the view's content manager, with nullptr selecting
    // the default script world, so the receive page can post to it directly.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quillox", nullptr);
    // Gives the registration time to reach the loaded page.
    spin_for(100);
    EXPECT_EQ(
        page_await("window.webkit.messageHandlers.quillox.postMessage({ command: 'secure_set', "
                   "args: { key: 'email', value: 'from-a-stranger' } })"),
        js(kRefused));
    EXPECT_EQ(page_await("window.webkit.messageHandlers.quillox.postMessage({ command: "
                         "'secure_get', args: { key: 'email' } })"),
              js(kRefused));
    // Back on a bridged page, the value stored earlier proves that the refused write did not
    // replace it.
    ASSERT_TRUE(load_page("quillox://localhost/index.html"));
    EXPECT_EQ(page_await("window.__QUILLOX_IPC__.invoke('secure_get', { key: 'email' })"),
              js(R"({"ok":true,"v":"kept@example.com"})"));
    // Clears the stored secrets so that later runs do not start with this entry.
    page_await("window.__QUILLOX_IPC__.invoke('secure_clear')");

    // The pages reach the configured service and nothing else.
    std::string csp(page_await("fetch('/').then((r) => r.headers.get('content-security-policy'))")
                        .at("v")
                        .as_string());
    // The service origin followed by "; " means it is the last source in connect-src, so no other
    // origin follows it in that directive.
    EXPECT_NE(csp.find("connect-src 'self' " + service_origin() + "; "), std::string::npos) << csp;
    // No localhost address with a port appears anywhere in the policy.
    EXPECT_EQ(csp.find("localhost:"), std::string::npos) << csp;

    close_main_window();
}

// A packaged app is one build for every team: the address read at start is the one every page
// sees before its scripts run, bridged or not, and the only service the policy lets it reach.
TEST(Host, TheServiceAddressReadAtStartReachesEveryPageAndItsPolicy) {
    // Sets the variable for this scope and removes it on leaving, including when an ASSERT returns
    // early.
    struct Env {
        Env(const char* v) { g_setenv("QUILLOX_SERVICE_URL", v, TRUE); }
        ~Env() { g_unsetenv("QUILLOX_SERVICE_URL"); }
    } env("https://vault.example.org:8443/");
    Facilities facilities;
    std::string error;
    ASSERT_EQ(start_host(1, g_argv, facilities, error), StartOutcome::Running) << error;
    ASSERT_TRUE(spin_until([] { return !webkit_web_view_is_loading(main_web_view()); }, 90000));
    // The origin keeps scheme, host and port, and drops the trailing slash of the address given.
    EXPECT_EQ(service_origin(), "https://vault.example.org:8443");

    for (const char* uri : {"quillox://localhost/index.html", "quillox://localhost/s/AbC123#k3y"}) {
        ASSERT_TRUE(load_page(uri)) << uri;
        // What the page's own scripts found when they ran, and that they cannot change it.
        EXPECT_EQ(page_eval("window.__QUILLOX_SERVICE_URL__ = 'https://elsewhere.example'; "
                            "window.__QUILLOX_SERVICE_URL__"),
                  "\"https://vault.example.org:8443\"")
            << uri;
        std::string csp(
            page_await("fetch('/').then((r) => r.headers.get('content-security-policy'))")
                .at("v")
                .as_string());
        EXPECT_NE(csp.find("connect-src 'self' https://vault.example.org:8443; "),
                  std::string::npos)
            << csp;
        // The policy names no loopback address.
        EXPECT_EQ(csp.find("127.0.0.1"), std::string::npos) << csp;
    }
    close_main_window();

    // An address that cannot be used stops the start with the reason, before any window.
    g_setenv("QUILLOX_SERVICE_URL", "vault.example.org/team", TRUE);
    testing::internal::CaptureStderr();
    int status = run_host(1, g_argv, facilities);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("error while building Quillox desktop app: service address from "
                       "QUILLOX_SERVICE_URL: \"vault.example.org/team\""),
              std::string::npos)
        << err;
    // The refusal comes before any window is created.
    EXPECT_EQ(main_window(), nullptr);
}

// window.print() reaches the host's print path. A test run names a PDF file and the print goes
// there with no dialog; a print that fails leaves the page running and answering.
TEST(Host, PrintGoesThroughTheHostToTheFileTestRunsName) {
    // g_autofree frees the name string when the scope ends; the directory itself is removed by the
    // rm call at the end.
    g_autofree char* dir = g_dir_make_tmp("quillox-print-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    std::string good = std::string(dir) + "/kit.pdf";
    // The parent directory does not exist, so writing the PDF there fails.
    std::string unwritable = std::string(dir) + "/missing/kit.pdf";
    struct Case {
        std::string path;
        bool pdf;
    };
    // Each case starts its own host, and the variable is set before that start.
    for (const Case& c : {Case{good, true}, Case{unwritable, false}}) {
        g_setenv("QUILLOX_PRINT_TO_FILE", c.path.c_str(), TRUE);
        Facilities facilities;
        std::string error;
        ASSERT_EQ(start_host(1, g_argv, facilities, error), StartOutcome::Running) << error;
        ASSERT_TRUE(spin_until([] { return !webkit_web_view_is_loading(main_web_view()); }, 90000));
        // Capture starts before the print so that a failure message written asynchronously is
        // caught.
        testing::internal::CaptureStderr();
        // The script goes on after the print: the page is not left waiting on it.
        EXPECT_EQ(page_eval("window.print(); 'after'"), "\"after\"") << c.path;
        // Waits for the file to exist and start with the PDF header. The failing case gets a short
        // timeout, since nothing should appear there.
        bool written = spin_until(
            [&] {
                gsize size = 0;
                g_autofree char* data = nullptr;
                return g_file_get_contents(c.path.c_str(), &data, &size, nullptr) && size > 4 &&
                       std::string_view(data, 4) == "%PDF";
            },
            c.pdf ? 30000 : 3000);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(written, c.pdf) << c.path;
        if (!c.pdf) {
            EXPECT_NE(err.find("quillox: printing failed: "), std::string::npos) << err;
        }
        // The page must still evaluate scripts after the print, whether the print succeeded or
        // failed.
        EXPECT_EQ(page_eval("1 + 1"), "2") << "the page still answers";
        close_main_window();
        g_unsetenv("QUILLOX_PRINT_TO_FILE");
    }
    // Removes the directory tree, with the path single-quoted for the shell.
    g_autofree char* rm = g_strdup_printf("rm -rf '%s'", dir);
    EXPECT_EQ(system(rm), 0);
}
