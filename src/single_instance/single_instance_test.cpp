// Single instance against real dbus-daemons started by the test: the first launch keeps the
// name, a later launch (a separate process) hands its arguments over and ends; a bus that
// refuses the name or no bus at all leaves the program running unguarded.
#include "single_instance/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host_test_support.h"

using namespace quillox::single_instance;

namespace {

using namespace quillox::testing_support;

const std::string kAppId = "com.brenmar.quillox";
char* g_self = nullptr;

// A private dbus-daemon; `policy` is the <policy> body of its configuration.
struct Bus {
    GPid pid = 0;
    std::string address;
    std::string dir;

    explicit Bus(const std::string& policy) {
        char tmpl[] = "/tmp/quillox-si-XXXXXX";
        dir = g_mkdtemp(tmpl);
        std::string conf = dir + "/bus.conf";
        std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                               "Configuration 1.0//EN\" "
                               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                               "<busconfig><type>session</type><listen>unix:tmpdir="
                            << dir << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            << policy << "</policy></busconfig>";
        std::string conf_arg = "--config-file=" + conf;
        char* argv[] = {(char*)"dbus-daemon", conf_arg.data(), (char*)"--nofork",
                        (char*)"--print-address=1", nullptr};
        int out = -1;
        GError* err = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                      &pid, nullptr, &out, nullptr, &err)) {
            ADD_FAILURE() << "cannot start dbus-daemon: " << err->message;
            g_error_free(err);
            return;
        }
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') address += c;
        close(out);
    }
    ~Bus() {
        if (pid) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            g_spawn_close_pid(pid);
        }
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    GDBusConnection* connect() const {
        GError* err = nullptr;
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!c) {
            ADD_FAILURE() << err->message;
            g_error_free(err);
        }
        return c;
    }
};

#define ALLOW_ALL                                                                   \
    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>" \
    "<allow own=\"*\"/>"
const char* kAllowAll = ALLOW_ALL;

// Runs this binary as a later launch ("--launch ARGS...") in `cwd` with the given bus address
// (empty: no bus at all) and waits for it while serving the bus; returns its exit status.
int launch_later(const std::string& address, const std::string& cwd,
                 const std::vector<std::string>& args) {
    std::vector<char*> argv{g_self, (char*)"--launch"};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gchar** env = g_get_environ();
    env = g_environ_unsetenv(env, "DISPLAY");
    env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
    env = address.empty()
              ? g_environ_unsetenv(env, "DBUS_SESSION_BUS_ADDRESS")
              : g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    // Nothing may fall back to a per-user bus address either.
    env = g_environ_setenv(env, "XDG_RUNTIME_DIR", "/nonexistent", TRUE);
    GPid pid = 0;
    GError* err = nullptr;
    bool ok = g_spawn_async(cwd.c_str(), argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &pid, &err);
    g_strfreev(env);
    if (!ok) {
        ADD_FAILURE() << err->message;
        g_error_free(err);
        return -1;
    }
    int status = -1;
    bool ended = false;
    g_child_watch_add(
        pid,
        [](GPid, gint s, gpointer d) {
            auto* p = static_cast<std::pair<int*, bool*>*>(d);
            *p->first = s;
            *p->second = true;
        },
        new std::pair<int*, bool*>(&status, &ended));
    EXPECT_TRUE(spin_until([&] { return ended; }));
    g_spawn_close_pid(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Exit statuses of the later launch, by what claim() returned.
int status_for(ClaimResult r) {
    switch (r) {
        case ClaimResult::First:
            return 10;
        case ClaimResult::HandedOver:
            return 11;
        case ClaimResult::NoBus:
            return 12;
    }
    return 13;
}

struct Received {
    int calls = 0;
    std::vector<std::string> argv;
    std::string cwd;
};

}  // namespace

TEST(SingleInstance, NamesDeriveFromTheApplicationId) {
    EXPECT_EQ(bus_name(kAppId), "com.brenmar.quillox.SingleInstance");
    EXPECT_EQ(object_path(kAppId), "/com/brenmar/quillox/SingleInstance");
}

TEST(SingleInstance, LaterLaunchHandsOverArgvAndCwdAndEnds) {
    Bus bus(kAllowAll);
    GDBusConnection* c = bus.connect();
    ASSERT_TRUE(c);
    Received got;
    ASSERT_EQ(claim(
                  kAppId, {"quillox"},
                  [&](std::vector<std::string> argv, std::string cwd) {
                      ++got.calls;
                      got.argv = std::move(argv);
                      got.cwd = std::move(cwd);
                  },
                  c),
              ClaimResult::First);

    char tmpl[] = "/tmp/quillox-cwd-XXXXXX";
    std::string cwd = g_mkdtemp(tmpl);
    EXPECT_EQ(launch_later(bus.address, cwd, {"a b", "", "--flag=é"}),
              status_for(ClaimResult::HandedOver));
    ASSERT_TRUE(spin_until([&] { return got.calls == 1; }));
    EXPECT_EQ(got.argv, (std::vector<std::string>{g_self, "--launch", "a b", "", "--flag=é"}));
    EXPECT_EQ(got.cwd, cwd);

    // Every later launch is handed over, not only the first one.
    EXPECT_EQ(launch_later(bus.address, cwd, {}), status_for(ClaimResult::HandedOver));
    EXPECT_TRUE(spin_until([&] { return got.calls == 2; }));
    rmdir(cwd.c_str());

    // Once the first instance is gone, the next launch is the first again.
    release();
    EXPECT_EQ(launch_later(bus.address, "/", {}), status_for(ClaimResult::First));
    g_object_unref(c);
}

TEST(SingleInstance, ABusThatRefusesTheNameOrNoBusLetsTheProgramRun) {
    Bus refusing(ALLOW_ALL "<deny own=\"com.brenmar.quillox.SingleInstance\"/>");
    struct Case {
        const char* what;
        std::string address;
    } cases[] = {{"name refused", refusing.address}, {"no session bus", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both launches run on unguarded rather than ending.
        EXPECT_EQ(launch_later(c.address, "/", {}), status_for(ClaimResult::NoBus));
        EXPECT_EQ(launch_later(c.address, "/", {}), status_for(ClaimResult::NoBus));
    }
}

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc >= 2 && std::strcmp(argv[1], "--launch") == 0) {
        std::vector<std::string> args(argv, argv + argc);
        ClaimResult r = claim(kAppId, args, [](std::vector<std::string>, std::string) {});
        return status_for(r);
    }
    // The child is started by absolute path even when ctest runs this from elsewhere.
    static std::string self = g_canonicalize_filename(argv[0], nullptr);
    g_self = self.data();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
