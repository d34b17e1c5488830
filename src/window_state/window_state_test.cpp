// The window-state file: reading and writing records, and the real window under Xvfb reopening
// where it was left.
#include "window_state/window_state.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lib/facilities.h"
#include "lib/host.h"
#include "tests/host_test_support.h"

using namespace quillox;
using namespace quillox::window_state;

namespace {

using namespace quillox::testing_support;

// Every field differs from Record's defaults, y is negative, and prev differs from x/y, so a field
// read wrongly or left at its default shows up.
const char* kFull = R"({"width":900,"height":640,"x":10,"y":-20,"prev_x":30,"prev_y":40,)"
                    R"("maximized":true,"visible":false,"decorated":false,"fullscreen":true})";

// start points just past "field": — the name plus two quotes and the colon, hence +3 — and the
// value ends at the next comma or closing brace. For example, with("width","-1") turns "width":900
// into "width":-1.
std::string with(const std::string& field, const std::string& value,
                 const std::string& base = kFull) {
    std::string s = base;
    auto at = s.find("\"" + field + "\":");
    auto start = at + field.size() + 3;
    auto end = s.find_first_of(",}", start);
    return s.substr(0, start) + value + s.substr(end);
}

}  // namespace

TEST(WindowStateFile, ReadsEveryFieldAndRoundTrips) {
    State s = parse(std::string(R"({"main":)") + kFull + "}");
    ASSERT_EQ(s.count("main"), 1u);
    Record want{900, 640, 10, -20, 30, 40, true, false, false, true};
    EXPECT_EQ(s["main"], want);
    // Relies on Record's defaulted == and on serialize keeping every field.
    EXPECT_EQ(parse(serialize(s)), s);
}

// Whether the whole text or only the record is bad, no "main" record may result. 1.5 parses as a
// double, which the integer reader refuses.
TEST(WindowStateFile, BadContentGivesNoRecordForThatWindow) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"garbage", "\x01\xff not json {"},
        {"truncated", std::string(R"({"main":)") + kFull},
        {"an array", "[1,2]"},
        {"record not an object", R"({"main":[900,640]})"},
        {"missing field", R"({"main":{"width":900,"height":640}})"},
        {"width negative", std::string(R"({"main":)") + with("width", "-1") + "}"},
        {"width beyond 32 bits", std::string(R"({"main":)") + with("width", "4294967296") + "}"},
        {"x beyond 32 bits", std::string(R"({"main":)") + with("x", "2147483648") + "}"},
        {"x fractional", std::string(R"({"main":)") + with("x", "1.5") + "}"},
        {"flag as text", std::string(R"({"main":)") + with("maximized", "\"true\"") + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse(c.text).count("main"), 0u);
    }
    // One bad record does not cost the others theirs.
    State s = parse(std::string(R"({"other":{"width":1},"main":)") + kFull + "}");
    EXPECT_EQ(s.count("main"), 1u);
    EXPECT_EQ(s.count("other"), 0u);
    // The range ends themselves are accepted.
    s = parse(std::string(R"({"main":)") + with("x", "-2147483648", with("width", "4294967295")) +
              "}");
    ASSERT_EQ(s.count("main"), 1u);
    EXPECT_EQ(s["main"].width, 4294967295u);
    EXPECT_EQ(s["main"].x, -2147483647 - 1);
}

// main points XDG_CONFIG_HOME at a temporary directory, so this path is under it. A directory
// created at the file's own path makes the write fail while the parent exists, and captured stderr
// must carry the message.
TEST(WindowStateFile, PathAndFailures) {
    std::string config = g_get_user_config_dir();
    EXPECT_EQ(file_path(), config + "/com.brenmar.quillox/.window-state.json");
    EXPECT_TRUE(load(config + "/nowhere/.window-state.json").empty());

    // A file that cannot be written is reported, not fatal.
    std::string blocked = config + "/blocked";
    ASSERT_EQ(g_mkdir_with_parents((blocked + "/.window-state.json").c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        save(blocked + "/.window-state.json", parse(std::string(R"({"main":)") + kFull + "}")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("quillox: cannot save the window state"),
              std::string::npos);
}

// --- the real window ----------------------------------------------------------------------

namespace {

// start_host takes a mutable argv; argc 1 with a null terminator.
char g_arg0[] = "quillox";
char* g_argv[] = {g_arg0, nullptr};

// Writes exactly what the next start will read, creating the folder first.
void write_file(const std::string& text) {
    std::string path = file_path();
    char* dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read_file() {
    std::ifstream in(file_path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Geometry {
    int x, y, width, height;
    bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Geometry& g) {
    return o << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

Geometry geometry() {
    Geometry g{};
    GtkWindow* w = main_window();
    gtk_window_get_position(w, &g.x, &g.y);
    gtk_window_get_size(w, &g.width, &g.height);
    return g;
}

// Starts the host with the window-state facility, waits for the window to settle.
void start() {
    // Static so it outlives this call; reset so that each start registers the facility afresh.
    static Facilities facilities;
    facilities = {};
    quillox_register_window_state(facilities);
    std::string error;
    ASSERT_EQ(start_host(1, g_argv, facilities, error), StartOutcome::Running) << error;
    // Done once the window is mapped and realised, or when it was left hidden, since a window
    // saved hidden is never mapped.
    ASSERT_TRUE(spin_until([] {
                    GtkWindow* w = main_window();
                    return w && gtk_widget_get_mapped(GTK_WIDGET(w)) &&
                           gtk_widget_get_window(GTK_WIDGET(w));
                }) ||
                !gtk_widget_get_visible(GTK_WIDGET(main_window())));
    // Let the X server's configure round trips land.
    for (int i = 0; i < 50; ++i) {
        // Fifty rounds of sync, one main-loop iteration and a 2 ms sleep let the server's
        // configure events arrive before geometry is read.
        gdk_display_sync(gdk_display_get_default());
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

// Ends the application the way "Quit" does: the event loop stops, then the exit hooks run.
void quit() {
    // Destroying the window and waiting for main_window() to become null lets the next start build
    // a new window.
    EXPECT_EQ(quit_through_event_loop(), 0);
    if (GtkWindow* w = main_window()) gtk_widget_destroy(GTK_WIDGET(w));
    spin_until([] { return main_window() == nullptr; });
}

// The centred default on a 1280x800 screen: 1160x760 at (60, 20).
const Geometry kDefault{(1280 - 1160) / 2, (800 - 760) / 2, 1160, 760};

}  // namespace

// With no file the window shows the centred default. xdotool resizes and moves it as a window
// manager would. Quitting must save a normal-state record with prev equal to x/y, and the second
// start must restore the moved geometry.
TEST(WindowStateWindow, ReopensWhereItWasLeft) {
    g_remove(file_path().c_str());
    start();
    EXPECT_EQ(geometry(), kDefault) << "no file: the centred default";

    // Moved and resized from outside, as a window manager does.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(main_window()));
    std::string xid = std::to_string(gdk_x11_window_get_xid(gw));
    std::string cmd = "xdotool windowsize " + xid + " 1000 700 windowmove " + xid + " 123 45";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Geometry moved{123, 45, 1000, 700};
    ASSERT_TRUE(spin_until([&] { return geometry() == moved; })) << geometry();
    quit();

    State saved = parse(read_file());
    ASSERT_EQ(saved.count("main"), 1u) << read_file();
    EXPECT_EQ(saved["main"], (Record{1000, 700, 123, 45, 123, 45, false, true, true, false}));

    start();
    EXPECT_EQ(geometry(), moved);
    quit();
}

// The first file is maximised with prev 70,80 and no decorations. After exit the record still
// holds 900x650 and prev 70,80, taken from the Tracked that track seeded. The second file is
// hidden and full screen: the window stays hidden until show_main_window and then becomes full
// screen.
TEST(WindowStateWindow, AppliesMaximisedDecorationsAndFullScreen) {
    write_file(R"({"main":{"width":900,"height":650,"x":0,"y":0,"prev_x":70,"prev_y":80,)"
               R"("maximized":true,"visible":true,"decorated":false,"fullscreen":false}})");
    start();
    GtkWindow* w = main_window();
    EXPECT_TRUE(gtk_window_is_maximized(w));
    EXPECT_FALSE(gtk_window_get_decorated(w));
    quit();
    // Maximised on exit: the size and place it returns to are kept beside the flag.
    Record r = parse(read_file())["main"];
    EXPECT_TRUE(r.maximized);
    EXPECT_EQ(r.width, 900u);
    EXPECT_EQ(r.height, 650u);
    EXPECT_EQ(r.prev_x, 70);
    EXPECT_EQ(r.prev_y, 80);
    EXPECT_FALSE(r.decorated);

    write_file(R"({"main":{"width":900,"height":650,"x":5,"y":6,"prev_x":5,"prev_y":6,)"
               R"("maximized":false,"visible":false,"decorated":true,"fullscreen":true}})");
    start();
    w = main_window();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w))) << "saved hidden stays hidden";
    show_main_window();
    EXPECT_TRUE(spin_until(
        [&] {
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
            return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
        },
        5000));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));
    quit();
}

TEST(WindowStateWindow, APlaceOffEveryScreenIsCentredAtTheSavedSize) {
    write_file(
        R"({"main":{"width":900,"height":650,"x":5000,"y":-4000,"prev_x":5000,)"
        R"("prev_y":-4000,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})");
    start();
    // Off every screen, the window is centred at the saved size: ((1280-900)/2, (800-650)/2) =
    // (190, 75).
    EXPECT_EQ(geometry(), (Geometry{(1280 - 900) / 2, (800 - 650) / 2, 900, 650}));
    quit();
}

TEST(WindowStateWindow, OtherLabelsAndGarbageLeaveTheDefaults) {
    // Three files give no main record: one with only another label; one whose \x00 ends the C
    // string, leaving text cut off after "width": 9; and one with a negative width.
    const std::string cases[] = {
        R"({"settings":{"width":900,"height":650,"x":1,"y":2,"prev_x":1,"prev_y":2,)"
        R"("maximized":true,"visible":true,"decorated":true,"fullscreen":false}})",
        "{\"main\": {\"width\": 9\x00\xff garbage",
        R"({"main":{"width":-5,"height":650,"x":1,"y":2,"prev_x":1,"prev_y":2,)"
        R"("maximized":true,"visible":true,"decorated":true,"fullscreen":false}})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        write_file(text);
        start();
        // Each start shows the unmaximised default, and its exit still writes a readable record.
        EXPECT_EQ(geometry(), kDefault);
        EXPECT_FALSE(gtk_window_is_maximized(main_window()));
        quit();
        // The next exit writes a fresh, readable file.
        EXPECT_EQ(parse(read_file()).count("main"), 1u);
    }
}

int main(int argc, char** argv) {
    // A private configuration directory, set before GLib first reads it.
    char tmpl[] = "/tmp/quillox-ws-XXXXXX";
    std::string home = g_mkdtemp(tmpl);
    g_setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), TRUE);
    ::testing::InitGoogleTest(&argc, argv);
    // Cleanup runs after all tests, and a failed removal turns the exit status into failure.
    int status = RUN_ALL_TESTS();
    std::string cmd = "rm -rf '" + home + "'";
    if (std::system(cmd.c_str()) != 0) status = 1;
    return status;
}
