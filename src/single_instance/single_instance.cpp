/*
 * Keeps one running instance per app identifier on the D-Bus session bus. claim() first exports a
 * hand-over object at a path derived from the identifier, then asks the bus daemon for the
 * matching well-known name without queueing. The process that gets the name stores its connection,
 * registration, name and callback in g_state, and answers later launches through on_method_call. A
 * process that finds the name taken calls that method with its own argv and working directory,
 * then reports HandedOver. release() undoes a stored claim, and quillox_register_single_instance
 * installs a claim hook that returns false when the launch was handed over.
 */
#include "single_instance/single_instance.h"

#include <gio/gio.h>

#include <cstdio>

#include "lib/config.h"
#include "lib/facilities.h"
#include "lib/host.h"

namespace quillox::single_instance {

namespace {

// Introspection XML for one method taking an array of strings (argv) and a string (cwd); claim()
// parses it once and registers its first interface.
std::string introspection() {
    return std::string("<node><interface name='") + kInterface + "'><method name='" + kMethod +
           "'><arg type='as' name='argv' direction='in'/>"
           "<arg type='s' name='cwd' direction='in'/></method></interface></node>";
}

// DBus RequestName flag and replies.
constexpr guint32 kDoNotQueue = 4;
// Any other RequestName reply is taken to mean that another instance holds the name.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// A hand-over to a busy instance should not hang a launch for long.
constexpr int kCallTimeoutMs = 10000;

// Everything a successful claim keeps alive; a State whose bus is null means no claim is held.
struct State {
    GDBusConnection* bus = nullptr;
    guint registration = 0;
    std::string name;
    Callback callback;
};
State g_state;

// Runs in the first instance for each call on the registered object; only the one interface and
// method are served, and anything else gets an unknown-method error.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                    gpointer) {
    if (g_strcmp0(interface, kInterface) != 0 || g_strcmp0(method, kMethod) != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                              G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
        return;
    }
    std::vector<std::string> argv;
    GVariantIter* iter = nullptr;
    const gchar* cwd = nullptr;
    // cwd points into params, which the invocation owns, so it is copied into dir before the
    // invocation is answered; the iterator for the string array is owned here and freed after use.
    g_variant_get(params, "(as&s)", &iter, &cwd);
    const gchar* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
    g_variant_iter_free(iter);
    std::string dir = cwd ? cwd : "";
    // Answer first so the later launch can end without waiting for the window.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The callback receives moved copies; with no callback stored, the call is only acknowledged.
    if (g_state.callback) g_state.callback(std::move(argv), std::move(dir));
}

// Only method calls are handled; no properties are exported.
const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

// Replaces each '.' with sep and leaves other characters unchanged, e.g. "a.b.c" with '/' gives
// "a/b/c".
std::string derive(const std::string& app_id, char sep) {
    std::string s;
    for (char c : app_id) s += (c == '.') ? sep : c;
    return s;
}

// Sends this launch's arguments to the running instance. Failures are only noted: the
// running instance exists either way, so this launch ends.
void hand_over(GDBusConnection* bus, const std::string& app_id,
               const std::vector<std::string>& argv) {
    // The builder is ended by g_variant_new below, which takes its contents, so it needs no
    // separate clearing.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const auto& a : argv) g_variant_builder_add(&args, "s", a.c_str());
    char* cwd = g_get_current_dir();
    GError* error = nullptr;
    // Blocks up to kCallTimeoutMs for the running instance's reply; the reply carries no data and
    // is only released.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, bus_name(app_id).c_str(), object_path(app_id).c_str(), kInterface, kMethod,
        g_variant_new("(ass)", &args, cwd), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr, &error);
    g_free(cwd);
    if (reply) g_variant_unref(reply);
    if (error) {
        std::fprintf(stderr, "quillox: could not reach the running instance: %s\n",
                     error->message);
        g_error_free(error);
    }
}

}  // namespace

// e.g. "a.b" gives "a.b.SingleInstance".
std::string bus_name(const std::string& app_id) { return app_id + ".SingleInstance"; }

// e.g. "a.b" gives "/a/b/SingleInstance".
std::string object_path(const std::string& app_id) {
    return "/" + derive(app_id, '/') + "/SingleInstance";
}

ClaimResult claim(const std::string& app_id, const std::vector<std::string>& argv,
                  Callback on_handover, GDBusConnection* bus) {
    GError* error = nullptr;
    // A caller-supplied bus gets an extra reference, so every exit path below can unref it in the
    // same way.
    if (bus) {
        g_object_ref(bus);
    } else {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            std::fprintf(stderr, "quillox: no session bus, running without single instance: %s\n",
                         error ? error->message : "unknown error");
            if (error) g_error_free(error);
            return ClaimResult::NoBus;
        }
    }

    // The object is in place before the name is, so a launch that finds the name can call it.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection().c_str(), nullptr);
    std::string path = object_path(app_id);
    // Any failure to register is reported as NoBus, and the process runs unguarded.
    guint registration = g_dbus_connection_register_object(
        bus, path.c_str(), node->interfaces[0], &kVTable, nullptr, nullptr, &error);
    if (!registration) {
        std::fprintf(stderr, "quillox: cannot serve the single-instance object: %s\n",
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
        g_object_unref(bus);
        return ClaimResult::NoBus;
    }

    std::string name = bus_name(app_id);
    // With DO_NOT_QUEUE the daemon answers at once instead of queueing this process as a waiting
    // owner; the reply must be a single uint32.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        // Refused by the bus (policy) or the bus went away: run on without the guard.
        std::fprintf(stderr, "quillox: the session bus refused the single-instance name: %s\n",
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
        g_dbus_connection_unregister_object(bus, registration);
        g_object_unref(bus);
        return ClaimResult::NoBus;
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);

    // kAlreadyOwner covers a repeated claim on a connection that already holds the name.
    if (code == kPrimaryOwner || code == kAlreadyOwner) {
        // Drops any earlier claim held in g_state before storing this one, so only the latest
        // claim is kept.
        release();
        g_state.bus = bus;
        g_state.registration = registration;
        g_state.name = name;
        g_state.callback = std::move(on_handover);
        return ClaimResult::First;
    }
    // The object is withdrawn before the hand-over, so this ending launch serves nothing.
    g_dbus_connection_unregister_object(bus, registration);
    hand_over(bus, app_id, argv);
    // Flushes outgoing messages before the last reference to the bus is dropped.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return ClaimResult::HandedOver;
}

// Unregisters the object, asks the daemon to release the name and drops the bus reference; the
// ReleaseName reply and any error are ignored. With no claim held it does nothing.
void release() {
    if (!g_state.bus) return;
    g_dbus_connection_unregister_object(g_state.bus, g_state.registration);
    GVariant* reply = g_dbus_connection_call_sync(
        g_state.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", g_state.name.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_object_unref(g_state.bus);
    // Resetting to an empty State also drops the stored callback.
    g_state = State{};
}

}  // namespace quillox::single_instance

void quillox_register_single_instance(quillox::Facilities& facilities) {
    quillox::Facility f;
    f.name = "single_instance";
    // The hook copies all of argv, argv[0] included, so the running instance receives the full
    // command line.
    f.claim = [](const quillox::StartContext& ctx) {
        std::vector<std::string> argv;
        for (int i = 0; i < ctx.argc; ++i) argv.emplace_back(ctx.argv[i]);
        auto r = quillox::single_instance::claim(
            std::string(quillox::config::kAppId), argv,
            // The hand-over's arguments and directory carry nothing the app acts on.
            [](std::vector<std::string>, std::string) { quillox::show_main_window(); });
        // True lets start-up go on both for the first instance and when no bus is usable; the hook
        // returns false only after a hand-over.
        return r != quillox::single_instance::ClaimResult::HandedOver;
    };
    facilities.add(std::move(f));
}
