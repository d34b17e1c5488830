// Test helper: runs quillox_fake_shortcut_portal as a child on the test's session bus, reads the
// lines it prints while the test's main loop keeps turning, and presses the shortcut through it.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/host_test_support.h"

namespace quillox::testing_support {

// Owns one child process, its pid and the read end of its standard output; the destructor
// terminates, reaps and closes them, and copying is deleted so that happens once.
class FakePortal {
  public:
    // Extra arguments follow the program path. If spawning fails, error() holds the message, pid_
    // stays 0 and ready() is false.
    explicit FakePortal(std::vector<std::string> args = {}) {
        std::vector<char*> argv{const_cast<char*>(QUILLOX_FAKE_PORTAL)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        GError* err = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                      nullptr, nullptr, &pid_, nullptr, &out_, nullptr, &err)) {
            error_ = err->message;
            g_error_free(err);
            return;
        }
        // Non-blocking, so pump takes only what is already there and never stalls the test's main
        // loop waiting on the child.
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
        // ready() is true only if a line exactly "ready" arrives within the default timeout.
        ready_ = wait_line("ready") == "ready";
    }
    ~FakePortal() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
        if (out_ >= 0) close(out_);
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

    // Every line printed so far.
    const std::vector<std::string>& lines() {
        pump();
        return lines_;
    }

    // The first line (from the start) that begins with prefix, waiting for it; "" on timeout.
    std::string wait_line(const std::string& prefix, int timeout_ms = 20000) {
        // lines_ keeps every line, so a second wait for the same prefix returns the earliest
        // match, not a newer one.
        std::string found;
        spin_until(
            [&] {
                pump();
                for (const auto& l : lines_)
                    if (l.rfind(prefix, 0) == 0) return found = l, true;
                return false;
            },
            timeout_ms);
        return found;
    }

    // Makes the portal emit Activated (then Deactivated) for `id`.
    bool activate(const std::string& id, bool foreign_session = false) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return false;
        GError* err = nullptr;
        // The call targets the portal's test object; the result is true only if it replied, and
        // any error is dropped.
        GVariant* r =
            g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/quillox/test",
                                        "org.quillox.test.FakePortal", "Activate",
                                        g_variant_new("(sb)", id.c_str(), foreign_session), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        g_object_unref(bus);
        if (err) g_error_free(err);
        if (r) g_variant_unref(r);
        return r != nullptr;
    }

  private:
    // Appends whatever bytes are available, then moves each complete line, without its newline,
    // into lines_; a piece with no newline yet stays in partial_ for the next call.
    void pump() {
        char buf[512];
        ssize_t n;
        while (out_ >= 0 && (n = read(out_, buf, sizeof buf)) > 0) partial_.append(buf, n);
        size_t nl;
        while ((nl = partial_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
    }

    GPid pid_ = 0;
    int out_ = -1;
    bool ready_ = false;
    std::string error_;
    std::string partial_;
    std::vector<std::string> lines_;
};

}  // namespace quillox::testing_support
