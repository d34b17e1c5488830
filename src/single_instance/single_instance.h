// One instance per user login, arbitrated by a name on the D-Bus session bus.
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace quillox::single_instance {

// The hand-over is a contract between launches, not an API of this app: whichever release is
// started later calls it on whichever release is running, so it keeps the interface and method
// names single-instance facilities use everywhere instead of names under the app's identifier
// (which only the bus name and object path carry).
inline constexpr const char* kInterface = "org.SingleInstance.DBus";
inline constexpr const char* kMethod = "ExecuteCallback";

// Bus name and object path derived from the application identifier.
std::string bus_name(const std::string& app_id);
std::string object_path(const std::string& app_id);

using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

enum class ClaimResult {
    First,      // this process owns the name and serves the hand-over method
    HandedOver, // another instance runs; it was told about this launch
    NoBus,      // no session bus, or the bus refused the name: run on, unguarded
};

// Claims the name on `bus` (the session bus when null). When another instance holds it, calls
// its hand-over method with `argv` and the working directory. The first instance keeps the
// name until release() or process end; `on_handover` runs on the thread-default main context.
ClaimResult claim(const std::string& app_id, const std::vector<std::string>& argv,
                  Callback on_handover, GDBusConnection* bus = nullptr);

// Gives the name up (tests; the program keeps it until it ends).
void release();

}  // namespace quillox::single_instance
