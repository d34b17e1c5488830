/*
 * Binds one global shortcut through the desktop's GlobalShortcuts portal over D-Bus and reports
 * its presses, all asynchronously on the GLib main context. A shared State drives a chain of
 * steps: get a connection (given, or opened in a worker thread), subscribe to Activated, Register
 * with the host registry, read the interface version, CreateSession, then BindShortcuts. Each step
 * starts the next one from its method reply or its Response signal. Callbacks that touch State
 * hold a shared_ptr to it, so State outlives a stopped PortalShortcut until they finish. The flags
 * stopped and finished decide what may still run, and a per-phase timer turns silence into a
 * timeout failure.
 */
#include "tray/portal_shortcut.h"

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "lib/config.h"

namespace quillox::tray {

namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";

// These texts go unchanged to handlers.failed; describe_call_error and connected compare against
// them by value.
constexpr const char* kNoBus = "there is no session bus to reach the desktop's shortcut portal";
constexpr const char* kNoPortal = "the desktop offers no global shortcuts portal";
constexpr const char* kNoInterface = "the desktop's portal does not offer global shortcuts";
constexpr const char* kTimedOut = "the desktop's global shortcuts portal did not answer in time";

// Response codes of org.freedesktop.portal.Request.
constexpr guint32 kResponseSuccess = 0;
// Any other non-zero code, such as 2, counts as a refusal by the desktop rather than by the user.
constexpr guint32 kResponseCancelled = 1;

// g_strcmp0 accepts a null remote name, so a local error that carries no remote name matches no
// list.
bool remote_error_is(const char* remote, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (g_strcmp0(remote, n) == 0) return true;
    return false;
}

// Maps a failed call to one of the fixed reasons. A local GIO timeout is checked first, then the
// remote D-Bus error name in groups; for example ServiceUnknown gives kNoPortal, which connected
// treats as fatal. Any other error, including a non-remote one, reports its own message.
std::string describe_call_error(const GError* error) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return kTimedOut;
    gchar* remote = g_dbus_error_get_remote_error(error);
    std::string reason;
    if (remote_error_is(remote, {"org.freedesktop.DBus.Error.ServiceUnknown",
                                 "org.freedesktop.DBus.Error.NameHasNoOwner",
                                 "org.freedesktop.DBus.Error.Spawn.ServiceNotFound"})) {
        reason = kNoPortal;
    } else if (remote_error_is(remote, {"org.freedesktop.DBus.Error.UnknownMethod",
                                        "org.freedesktop.DBus.Error.UnknownInterface",
                                        "org.freedesktop.DBus.Error.UnknownObject",
                                        "org.freedesktop.DBus.Error.UnknownProperty",
                                        "org.freedesktop.DBus.Error.InvalidArgs"})) {
        reason = kNoInterface;
    } else if (remote_error_is(remote, {"org.freedesktop.DBus.Error.NoReply",
                                        "org.freedesktop.DBus.Error.Timeout",
                                        "org.freedesktop.DBus.Error.TimedOut"})) {
        reason = kTimedOut;
    } else {
        // The copy is needed because stripping the remote name edits the error in place, and the
        // caller still owns the const original.
        GError* copy = g_error_copy(error);
        g_dbus_error_strip_remote_error(copy);
        reason = std::string("the desktop's global shortcuts portal failed: ") + copy->message;
        g_error_free(copy);
    }
    g_free(remote);
    return reason;
}

// The counter makes each token unique within the process, and the random part separates runs. The
// result, such as "quillox_3_" plus eight hex digits, holds only letters, digits and underscores,
// so it is valid as an object-path element.
std::string new_token() {
    static guint counter = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "quillox_%u_%08x", ++counter, g_random_int());
    return buf;
}

// Reads a string or object-path entry of a portal result.
std::string lookup_path(GVariant* results, const char* key) {
    // A null type accepts any value; a missing key or a value of another type leaves the result
    // empty.
    GVariant* v = g_variant_lookup_value(results, key, nullptr);
    std::string out;
    if (v && (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
              g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)))
        out = g_variant_get_string(v, nullptr);
    if (v) g_variant_unref(v);
    return out;
}

}  // namespace

// For example ":1.42" with token "t" gives ".../desktop/request/1_42/t". Only a leading colon is
// removed, and every dot becomes an underscore.
std::string portal_request_path(const std::string& unique_name, const std::string& token) {
    std::string sender = unique_name;
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kObjectPath) + "/request/" + sender + "/" + token;
}

struct PortalShortcut::State : std::enable_shared_from_this<State> {
    PortalShortcutHandlers handlers;
    PortalShortcutTimeouts timeouts;
    GDBusConnection* bus = nullptr;
    // True only when begin opened the connection itself; only then does close_session close it.
    bool own_bus = false;
    // Set once the close of our own connection has been started, so that fail followed by stop
    // closes it only once.
    bool bus_closed = false;
    // Cancelled in tear_down, which aborts the connect task and every call made through call().
    GCancellable* cancel = g_cancellable_new();
    bool stopped = false;   // the owner went away: nothing may run any more
    bool finished = false;  // bound or failed: only activations remain
    guint activated_sub = 0;
    guint response_sub = 0;
    guint timer = 0;
    // Set from a successful CreateSession and cleared on close; on_activated ignores presses while
    // it is empty.
    std::string session_handle;
    // The path the current Response subscription listens on. follow_request compares it to tell a
    // stale reply from a current one.
    std::string request_path;
    // The continuation of the awaited request; null when none is awaited.
    std::function<void(guint32, GVariant*)> on_response;

    ~State() {
        g_object_unref(cancel);
        if (bus) g_object_unref(bus);
    }

    using Keep = std::shared_ptr<State>;
    // keep hands GLib a heap copy of the shared_ptr as user data, and drop is its destroy notify.
    // Each timer or subscription therefore keeps State alive until it is removed.
    static void drop(gpointer data) { delete static_cast<Keep*>(data); }
    gpointer keep() { return new Keep(shared_from_this()); }

    // Replaces any earlier timer, so each phase gets its own limit. Zeroing timer before fail
    // stops disarm from removing the source that is now dispatching.
    void arm(int ms) {
        disarm();
        timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, ms,
            [](gpointer data) -> gboolean {
                Keep self = *static_cast<Keep*>(data);
                self->timer = 0;
                self->fail(kTimedOut);
                return G_SOURCE_REMOVE;
            },
            keep(), drop);
    }
    void disarm() {
        if (timer) g_source_remove(timer);
        timer = 0;
    }

    // Unsubscribing releases that subscription's Keep. A null on_response marks that no request is
    // awaited any more.
    void unsubscribe_response() {
        if (response_sub && bus) g_dbus_connection_signal_unsubscribe(bus, response_sub);
        response_sub = 0;
        on_response = nullptr;
    }

    // The portal may answer before its method reply reaches us, so the Response signal is
    // subscribed to before the call, on the path the portal will use.
    void expect_response(const std::string& path, std::function<void(guint32, GVariant*)> then) {
        unsubscribe_response();
        request_path = path;
        on_response = std::move(then);
        response_sub = g_dbus_connection_signal_subscribe(
            bus, kBusName, kRequestInterface, "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer data) {
                Keep self = *static_cast<Keep*>(data);
                // A Response that comes after the outcome, or when nothing is awaited, is dropped.
                if (self->stopped || self->finished || !self->on_response) return;
                if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
                guint32 code = 0;
                GVariant* results = nullptr;
                g_variant_get(params, "(u@a{sv})", &code, &results);
                // The continuation is taken out first because unsubscribe_response clears it.
                // Unsubscribing before the call lets the continuation subscribe for the next
                // request, and the local Keep holds State alive across the release.
                auto then = std::move(self->on_response);
                self->unsubscribe_response();
                then(code, results);
                g_variant_unref(results);
            },
            keep(), drop);
    }

    // The request path the portal returned differs from the predicted one only on portals too
    // old to honour handle_token; follow it then. The reply can come after the Response (and
    // after the next request started), so only a request still awaited is followed.
    void follow_request(GVariant* reply, const std::string& predicted) {
        // Example: the predicted ".../request/1_42/quillox_2_..." and a returned
        // ".../request/1_42/7" mean the Response subscription moves to the returned path with the
        // same continuation.
        if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(o)"))) return;
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        // std::move builds the parameter before expect_response runs, so the continuation survives
        // the unsubscribe_response that clears the member.
        if (on_response && request_path == predicted && predicted != path)
            expect_response(path, std::move(on_response));
    }

    // Sends an asynchronous call to the portal object with the answer_ms limit and the shared
    // cancellable. Pending holds a Keep, so `this` captured by the continuations stays valid until
    // the reply. Reply and error are freed after the continuation returns, so the continuation
    // must not keep them.
    void call(const char* interface, const char* method, GVariant* params,
              const GVariantType* reply_type,
              std::function<void(GVariant* reply, GError* error)> then) {
        struct Pending {
            Keep self;
            std::function<void(GVariant*, GError*)> then;
        };
        auto* pending = new Pending{shared_from_this(), std::move(then)};
        g_dbus_connection_call(
            bus, kBusName, kObjectPath, interface, method, params, reply_type,
            G_DBUS_CALL_FLAGS_NONE, timeouts.answer_ms, cancel,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
                // After stop or an outcome, replies, including cancellation errors caused by
                // tear_down, reach no continuation.
                if (!p->self->stopped && !p->self->finished) p->then(reply, error);
                if (reply) g_variant_unref(reply);
                if (error) g_error_free(error);
                delete p;
            },
            pending);
    }

    // A given connection gets an added reference and own_bus stays false, so close_session never
    // closes it. Otherwise the timer covers the time spent finding and opening the bus.
    void begin(GDBusConnection* given) {
        if (given) {
            bus = G_DBUS_CONNECTION(g_object_ref(given));
            connected();
            return;
        }
        arm(timeouts.answer_ms);
        GTask* task = g_task_new(
            nullptr, cancel,
            [](GObject*, GAsyncResult* res, gpointer data) {
                Keep self = *static_cast<Keep*>(data);
                // g_task_new takes no destroy notify, so the Keep passed as callback data is
                // released here by hand.
                drop(data);
                GError* error = nullptr;
                auto* conn =
                    static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(res), &error));
                // If the owner stopped or a timeout already failed, a freshly opened connection is
                // closed and dropped unused.
                if (self->stopped || self->finished) {
                    if (conn) {
                        g_dbus_connection_close(conn, nullptr, nullptr, nullptr);
                        g_object_unref(conn);
                    }
                    if (error) g_error_free(error);
                    return;
                }
                if (!conn) {
                    g_error_free(error);
                    self->fail(kNoBus);
                    return;
                }
                self->bus = conn;
                self->own_bus = true;
                self->connected();
            },
            keep());
        // The connection opened here is new, not the process-wide shared session connection, so
        // Register can be the first call made on it. An error from either step is returned through
        // the task.
        g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer, GCancellable* cancel) {
            GError* error = nullptr;
            gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, &error);
            GDBusConnection* conn = nullptr;
            if (address)
                conn = g_dbus_connection_new_for_address_sync(
                    address,
                    static_cast<GDBusConnectionFlags>(
                        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, cancel, &error);
            g_free(address);
            if (conn)
                g_task_return_pointer(task, conn, g_object_unref);
            else
                g_task_return_error(task, error);
        });
        // The running task holds its own reference until it completes, so ours can go now.
        g_object_unref(task);
    }

    void connected() {
        // Activated is subscribed for the whole life of the binding. on_activated filters by
        // session and shortcut id, because the signal serves every session on the portal.
        activated_sub = g_dbus_connection_signal_subscribe(
            bus, kBusName, kShortcutsInterface, "Activated", kObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer data) {
                Keep self = *static_cast<Keep*>(data);
                self->on_activated(params);
            },
            keep(), drop);
        // This answer_ms limit covers Register, the version check and CreateSession together; only
        // bind re-arms it.
        arm(timeouts.answer_ms);
        // Tells the portal which application asks, so the desktop can name it to the user.
        // Portals without the registry, or connections already known to it, answer with an
        // error that changes nothing.
        call(kRegistryInterface, "Register",
             g_variant_new("(sa{sv})", std::string(config::kAppId).c_str(), nullptr), nullptr,
             [this](GVariant*, GError* error) {
                 // Only a missing portal service ends the chain here. Any other Register error,
                 // such as no registry or an already known connection, goes on to the version
                 // check.
                 if (error && describe_call_error(error) == kNoPortal) return fail(kNoPortal);
                 check_version();
             });
    }

    void check_version() {
        // The version value is ignored; only an error matters. For example UnknownInterface or
        // InvalidArgs becomes kNoInterface.
        call("org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
             [this](GVariant*, GError* error) {
                 if (error) return fail(describe_call_error(error));
                 create_session();
             });
    }

    void create_session() {
        // handle_token fixes the request path predicted below, and session_handle_token names the
        // session.
        std::string token = new_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(new_token().c_str()));
        std::string path = portal_request_path(g_dbus_connection_get_unique_name(bus), token);
        expect_response(path, [this](guint32 code, GVariant* results) {
            if (code != kResponseSuccess) return refused(code);
            session_handle = lookup_path(results, "session_handle");
            // lookup_path also accepts plain strings, so the value is checked as an object path
            // before BindShortcuts uses it; an empty or missing handle fails here.
            if (!g_variant_is_object_path(session_handle.c_str())) {
                session_handle.clear();
                return fail("the desktop's global shortcuts portal opened no session");
            }
            bind();
        });
        call(kShortcutsInterface, "CreateSession", g_variant_new("(a{sv})", &options),
             G_VARIANT_TYPE("(o)"), [this, path](GVariant* reply, GError* error) {
                 if (error) return fail(describe_call_error(error));
                 follow_request(reply, path);
             });
    }

    // Sends a single shortcut in one BindShortcuts call. The empty string passed with it means no
    // parent window.
    void bind() {
        std::string token = new_token();
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&shortcut, "{sv}", "description",
                              g_variant_new_string(kPortalShortcutDescription));
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                              g_variant_new_string(kPortalShortcutTrigger));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", kPortalShortcutId, &shortcut);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));

        // The desktop may ask the user now; that gets longer than a plain answer.
        arm(timeouts.user_ms);
        std::string path = portal_request_path(g_dbus_connection_get_unique_name(bus), token);
        expect_response(path, [this](guint32 code, GVariant* results) {
            if (code != kResponseSuccess) return refused(code);
            if (!result_has_shortcut(results)) return fail("the desktop did not bind Ctrl+Shift+L");
            succeed();
        });
        call(kShortcutsInterface, "BindShortcuts",
             g_variant_new("(oa(sa{sv})sa{sv})", session_handle.c_str(), &shortcuts, "", &options),
             G_VARIANT_TYPE("(o)"), [this, path](GVariant* reply, GError* error) {
                 if (error) return fail(describe_call_error(error));
                 follow_request(reply, path);
             });
    }

    // A result without the list is taken as agreement; a list without our shortcut is not.
    static bool result_has_shortcut(GVariant* results) {
        GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        if (!list) return true;
        bool found = false;
        GVariantIter it;
        g_variant_iter_init(&it, list);
        const gchar* id = nullptr;
        GVariant* props = nullptr;
        while (!found && g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
            found = g_strcmp0(id, kPortalShortcutId) == 0;
            g_variant_unref(props);
        }
        g_variant_unref(list);
        return found;
    }

    void on_activated(GVariant* params) {
        // Only stopped blocks presses, so they keep arriving after succeed. An empty
        // session_handle means no session exists yet or it was closed.
        if (stopped || session_handle.empty() || !handlers.activated) return;
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        guint64 timestamp = 0;
        GVariant* options = nullptr;
        g_variant_get(params, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
        std::string token;
        if (session_handle == session && g_strcmp0(id, kPortalShortcutId) == 0) {
            gchar* t = nullptr;
            if (g_variant_lookup(options, "activation_token", "s", &t)) token = t;
            g_free(t);
        } else {
            // A null id marks the press as someone else's. The id pointer is borrowed from params,
            // which outlives this call.
            id = nullptr;
        }
        g_variant_unref(options);
        if (id) handlers.activated(token);
    }

    void refused(guint32 code) {
        // Code 1 becomes the "declined" reason; every other code becomes the "refused" one.
        fail(code == kResponseCancelled ? "the request for Ctrl+Shift+L was declined"
                                        : "the desktop refused Ctrl+Shift+L");
    }

    void succeed() {
        // finished ends timers, Response handling and call continuations. The Activated
        // subscription and the session stay so presses keep arriving.
        finished = true;
        disarm();
        if (handlers.bound) handlers.bound();
    }

    void fail(const std::string& reason) {
        // Makes failed run at most once, and never after stop or succeed.
        if (stopped || finished) return;
        finished = true;
        tear_down();
        if (handlers.failed) handlers.failed(reason);
    }

    // Nothing more is waited for or listened to, and the portal session is ended.
    void tear_down() {
        disarm();
        unsubscribe_response();
        g_cancellable_cancel(cancel);
        if (activated_sub && bus) g_dbus_connection_signal_unsubscribe(bus, activated_sub);
        activated_sub = 0;
        close_session();
    }

    // Ends the portal session, then (on a connection of our own, once Close went through) the
    // connection; closing the connection at once could drop the Close still queued on it.
    void close_session() {
        // Example: on our own connection with a session, Close is sent and the connection closes
        // in its reply callback. With a given connection, only Close is sent. Without a session,
        // our own connection closes at once. Errors from Close are ignored.
        bool close_bus = own_bus && bus && !bus_closed;
        bus_closed = bus_closed || close_bus;
        if (session_handle.empty() || !bus) {
            if (close_bus) g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
            return;
        }
        g_dbus_connection_call(
            bus, kBusName, session_handle.c_str(), kSessionInterface, "Close", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, timeouts.answer_ms, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer close_bus) {
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
                if (reply) g_variant_unref(reply);
                if (close_bus)
                    g_dbus_connection_close(G_DBUS_CONNECTION(source), nullptr, nullptr, nullptr);
            },
            close_bus ? bus : nullptr);
        // Cleared so late presses are ignored and a second tear_down sends no second Close.
        session_handle.clear();
    }

    void stop() {
        if (stopped) return;
        // Set before tear_down so fail and every pending callback find it and run no handler.
        stopped = true;
        tear_down();
    }
};

std::unique_ptr<PortalShortcut> PortalShortcut::start(GDBusConnection* bus,
                                                      PortalShortcutHandlers handlers,
                                                      PortalShortcutTimeouts timeouts) {
    // make_shared is required because keep() and call() use shared_from_this, which needs State
    // already owned by a shared_ptr.
    auto state = std::make_shared<State>();
    state->handlers = std::move(handlers);
    state->timeouts = timeouts;
    std::unique_ptr<PortalShortcut> shortcut(new PortalShortcut(state));
    state->begin(bus);
    return shortcut;
}

// State may live on inside pending callbacks, which then see stopped and do nothing.
PortalShortcut::~PortalShortcut() { state_->stop(); }

}  // namespace quillox::tray
