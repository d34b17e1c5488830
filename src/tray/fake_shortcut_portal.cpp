// A stand-in for the desktop's global-shortcuts portal, for tests on a private session bus. It
// owns org.freedesktop.portal.Desktop and answers CreateSession and BindShortcuts the way the
// real portal does: the Response signal goes out on the request path derived from the caller's
// handle_token, before the method's own reply, so a client that subscribes late misses it.
//
// Options change how it behaves:
//   --refuse-session=CODE   answer CreateSession with this response code
//   --refuse-bind=CODE      answer BindShortcuts with this response code (1 = the user declined)
//   --silent-bind           never answer BindShortcuts
//   --drop-shortcut         bind nothing: the result's list leaves the shortcut out
//   --no-shortcuts          the portal has no GlobalShortcuts interface
//   --ignore-handle-token   request paths of its own choosing, answered after the method's reply,
//                           as portals did before handle_token existed
//
// It prints one line per event to standard output: "ready", "register APP_ID",
// "session PATH", "bind SESSION ID|DESCRIPTION|TRIGGER", "closed SESSION".
// Tests make it press the shortcut through org.quillox.test.FakePortal.Activate(s id,
// b foreign_session), which emits Activated then Deactivated for the last session (or for a
// session that belongs to nobody).
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One node with three interfaces: main registers the test interface at /org/quillox/test and the
// other two at kPath, and leaves GlobalShortcuts out under --no-shortcuts. All of them share
// kVTable, whose handler tells them apart by method name.
const char* kPortalXml =
    "<node>"
    "<interface name='org.freedesktop.portal.GlobalShortcuts'>"
    "<method name='CreateSession'>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='BindShortcuts'>"
    "<arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<signal name='Activated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/>"
    "</signal>"
    "<signal name='Deactivated'><arg type='o'/><arg type='s'/><arg type='t'/>"
    "<arg type='a{sv}'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.host.portal.Registry'>"
    "<method name='Register'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "</method></interface>"
    "<interface name='org.quillox.test.FakePortal'>"
    "<method name='Activate'><arg type='s' direction='in'/><arg type='b' direction='in'/>"
    "</method></interface>"
    "</node>";

// Registered at each session path created; its only method, Close, prints a "closed" line.
const char* kSessionXml =
    "<node><interface name='org.freedesktop.portal.Session'>"
    "<method name='Close'/></interface></node>";

constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// Filled from the command line before the bus is touched. A refuse code of 0 means the option is
// off, so --refuse-session=0 behaves like its absence.
struct Options {
    int refuse_session = 0;
    int refuse_bind = 0;
    bool silent_bind = false;
    bool drop_shortcut = false;
    bool no_shortcuts = false;
    bool ignore_handle_token = false;
} g_opt;

// Parsed once in main before any call can arrive; create_session registers its first interface at
// each new session path.
GDBusNodeInfo* g_session_node = nullptr;
// Path of the last session created, empty until the first accepted CreateSession. BindShortcuts
// rejects any other path, and Activate refuses while it is empty.
std::string g_session;

// Flushing after each line lets the test's pipe reader see every event as soon as it happens, not
// when the buffer fills.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Turns a unique bus name into one path element: ":1.42" becomes "1_42".
std::string sender_element(const char* sender) {
    std::string s = sender[0] == ':' ? sender + 1 : sender;
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

// "&s" borrows the string from options, so it is copied before options is released; a missing key
// gives fallback.
std::string option_string(GVariant* options, const char* key, const char* fallback) {
    const gchar* v = nullptr;
    return g_variant_lookup(options, key, "&s", &v) ? std::string(v) : std::string(fallback);
}

// Sender ":1.42" with handle_token "abc" gives /org/freedesktop/portal/desktop/request/1_42/abc,
// and "t" stands in the last element when there is no token. Under --ignore-handle-token it yields
// own_1, own_2, and so on, from one counter shared by CreateSession and BindShortcuts, so the
// caller learns the path only from the reply.
std::string request_path(const gchar* sender, GVariant* options) {
    static int counter = 0;
    std::string token = g_opt.ignore_handle_token ? "own_" + std::to_string(++counter)
                                                  : option_string(options, "handle_token", "t");
    return std::string(kPath) + "/request/" + sender_element(sender) + "/" + token;
}

// Takes ownership of the floating results, which the tuple consumes. Normally the signal goes out
// at once, inside the method handler and so before that handler returns its reply.
void respond(GDBusConnection* bus, const std::string& request, guint32 code, GVariant* results) {
    GVariant* signal = g_variant_ref_sink(g_variant_new("(u@a{sv})", code, results));
    if (!g_opt.ignore_handle_token) {
        g_dbus_connection_emit_signal(bus, nullptr, request.c_str(),
                                      "org.freedesktop.portal.Request", "Response", signal,
                                      nullptr);
        g_variant_unref(signal);
        return;
    }
    // Later, so the caller has the method's reply (and the path) first.
    struct Later {
        GDBusConnection* bus;
        std::string request;
        GVariant* signal;
    };
    // With handle tokens ignored, a 100 ms timer sends the Response, so the method's reply
    // carrying the path reaches the caller first. Later owns the sunk signal and is freed by the
    // one-shot callback.
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto* l = static_cast<Later*>(data);
            g_dbus_connection_emit_signal(l->bus, nullptr, l->request.c_str(),
                                          "org.freedesktop.portal.Request", "Response", l->signal,
                                          nullptr);
            g_variant_unref(l->signal);
            delete l;
            return G_SOURCE_REMOVE;
        },
        new Later{bus, request, signal});
}

// Floating, so respond's tuple consumes it.
GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// Called for any method on a session object; Close is the only one declared. Prints the path and
// replies with no values.
void on_session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                     GVariant*, GDBusMethodInvocation* inv, gpointer) {
    say(std::string("closed ") + path);
    g_dbus_method_invocation_return_value(inv, nullptr);
}
const GDBusInterfaceVTable kSessionVTable = {on_session_call, nullptr, nullptr, {}};

// The session path uses session_handle_token, or "s1" without one. A refusal registers no object,
// leaves g_session as it was and sends the refuse code with empty results. Either way the reply
// carries the request path.
void create_session(GDBusConnection* bus, const gchar* sender, GVariant* params,
                    GDBusMethodInvocation* inv) {
    GVariant* options = g_variant_get_child_value(params, 0);
    std::string request = request_path(sender, options);
    std::string session = std::string(kPath) + "/session/" + sender_element(sender) + "/" +
                          option_string(options, "session_handle_token", "s1");
    g_variant_unref(options);
    if (g_opt.refuse_session) {
        respond(bus, request, g_opt.refuse_session, empty_results());
    } else {
        g_dbus_connection_register_object(bus, session.c_str(), g_session_node->interfaces[0],
                                          &kSessionVTable, nullptr, nullptr, nullptr);
        g_session = session;
        say("session " + session);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        // The portal hands the session back as a string, not an object path.
        g_variant_builder_add(&results, "{sv}", "session_handle",
                              g_variant_new_string(session.c_str()));
        respond(bus, request, 0, g_variant_builder_end(&results));
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));
}

// The request path is worked out before the session check, but a wrong session gets only a
// NotFound error and no Response. Every shortcut is printed as a "bind" line, even one that is
// then dropped or refused.
void bind_shortcuts(GDBusConnection* bus, const gchar* sender, GVariant* params,
                    GDBusMethodInvocation* inv) {
    const gchar* session = nullptr;
    const gchar* parent = nullptr;
    GVariant* shortcuts = nullptr;
    GVariant* options = nullptr;
    g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
    std::string request = request_path(sender, options);
    if (session != g_session) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound",
                                                   "no such session");
        g_variant_unref(shortcuts);
        g_variant_unref(options);
        return;
    }

    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter it;
    g_variant_iter_init(&it, shortcuts);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
        say(std::string("bind ") + session + " " + id + "|" +
            option_string(props, "description", "") + "|" +
            option_string(props, "preferred_trigger", ""));
        if (!g_opt.drop_shortcut) {
            GVariantBuilder desc;
            g_variant_builder_init(&desc, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(
                &desc, "{sv}", "description",
                g_variant_new_string(option_string(props, "description", "").c_str()));
            g_variant_builder_add(&desc, "{sv}", "trigger_description",
                                  g_variant_new_string("Ctrl+Shift+L"));
            // Each bound entry keeps its description and reports the fixed trigger "Ctrl+Shift+L",
            // whatever trigger was preferred.
            g_variant_builder_add(&bound, "(sa{sv})", id, &desc);
        }
        g_variant_unref(props);
    }
    g_variant_unref(shortcuts);
    g_variant_unref(options);

    // refuse_bind is checked first, so it overrides --silent-bind. In silent mode no Response is
    // ever sent, though the method still replies with the request path.
    if (g_opt.refuse_bind) {
        g_variant_builder_clear(&bound);
        respond(bus, request, g_opt.refuse_bind, empty_results());
    } else if (g_opt.silent_bind) {
        g_variant_builder_clear(&bound);
    } else {
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
        respond(bus, request, 0, g_variant_builder_end(&results));
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));
}

// Both signals carry the same millisecond timestamp, from g_get_real_time's microseconds divided
// by 1000, and go out from kPath with no destination, so every subscriber on the bus can receive
// them.
void activate(GDBusConnection* bus, GVariant* params, GDBusMethodInvocation* inv) {
    const gchar* id = nullptr;
    gboolean foreign = FALSE;
    g_variant_get(params, "(&sb)", &id, &foreign);
    if (g_session.empty()) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.quillox.test.Error", "no session yet");
        return;
    }
    // A foreign press names a session path under "nobody", which matches no client's session.
    std::string session = foreign ? std::string(kPath) + "/session/nobody/s0" : g_session;
    guint64 now = g_get_real_time() / 1000;
    for (const char* signal : {"Activated", "Deactivated"}) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "activation_token",
                              g_variant_new_string("fake-activation-token"));
        g_dbus_connection_emit_signal(
            bus, nullptr, kPath, "org.freedesktop.portal.GlobalShortcuts", signal,
            g_variant_new("(ost@a{sv})", session.c_str(), id, now, g_variant_builder_end(&options)),
            nullptr);
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
}

// A method matching none of the names gets no reply.
void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
    if (g_strcmp0(method, "CreateSession") == 0) {
        create_session(bus, sender, params, inv);
    } else if (g_strcmp0(method, "BindShortcuts") == 0) {
        bind_shortcuts(bus, sender, params, inv);
    } else if (g_strcmp0(method, "Register") == 0) {
        const gchar* app = nullptr;
        g_variant_get(params, "(&s@a{sv})", &app, nullptr);
        say(std::string("register ") + app);
        g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (g_strcmp0(method, "Activate") == 0) {
        activate(bus, params, inv);
    }
}

// Every property read returns 2; the only property declared is GlobalShortcuts' version.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                 gpointer) {
    return g_variant_new_uint32(2);
}

const GDBusInterfaceVTable kVTable = {on_call, on_get, nullptr, {}};

// atoi turns text that is not a number into 0, which switches the option off.
int code_of(const char* arg, const char* prefix) { return std::atoi(arg + std::strlen(prefix)); }

}  // namespace

// An unknown option ends the program with status 2 before it connects; a failed bus connection
// ends it with 1.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (g_str_has_prefix(a, "--refuse-session=")) {
            g_opt.refuse_session = code_of(a, "--refuse-session=");
        } else if (g_str_has_prefix(a, "--refuse-bind=")) {
            g_opt.refuse_bind = code_of(a, "--refuse-bind=");
        } else if (std::strcmp(a, "--silent-bind") == 0) {
            g_opt.silent_bind = true;
        } else if (std::strcmp(a, "--drop-shortcut") == 0) {
            g_opt.drop_shortcut = true;
        } else if (std::strcmp(a, "--no-shortcuts") == 0) {
            g_opt.no_shortcuts = true;
        } else if (std::strcmp(a, "--ignore-handle-token") == 0) {
            g_opt.ignore_handle_token = true;
        } else {
            std::fprintf(stderr, "fake shortcut portal: unknown option %s\n", a);
            return 2;
        }
    }
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        std::fprintf(stderr, "fake shortcut portal: %s\n", err->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    g_session_node = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
    for (int i = 0; node->interfaces[i]; i++) {
        GDBusInterfaceInfo* iface = node->interfaces[i];
        bool shortcuts = g_strcmp0(iface->name, "org.freedesktop.portal.GlobalShortcuts") == 0;
        if (shortcuts && g_opt.no_shortcuts) continue;
        bool test = g_strcmp0(iface->name, "org.quillox.test.FakePortal") == 0;
        g_dbus_connection_register_object(bus, test ? "/org/quillox/test" : kPath, iface, &kVTable,
                                          nullptr, nullptr, nullptr);
    }
    // "ready" is printed only once the name is owned, so a test that saw it can already call the
    // portal. Losing the name ends the process.
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "fake shortcut portal: name lost\n");
            std::exit(1);
        },
        nullptr, nullptr);
    // Runs until killed; FakePortal's destructor sends SIGTERM.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
