#include "host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets.h"
#include "bridge_names.h"
#include "bridge_script.h"
#include "commands.h"
#include "config.h"

namespace quillox {
namespace json = boost::json;

namespace {

struct HostState {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int exit_status = 0;
    bool quitting = false;
    Facilities* facilities = nullptr;
    bool exit_hooks_ran = false;
    WebKitUserScript* bridge_script = nullptr;
    bool bridged = false;            // the page now shown may reach the commands
    bool committed_bridged = false;  // the same for the last page that committed
    bool uncommitted = false;        // a load started and has not committed yet
};
HostState g_host;

// Facilities see the window once more before the application ends, whichever way it ends.
void run_exit_hooks() {
    if (g_host.exit_hooks_ran || !g_host.facilities) return;
    g_host.exit_hooks_ran = true;
    for (auto& f : g_host.facilities->list)
        if (f.before_exit) f.before_exit(g_host.window ? GTK_WINDOW(g_host.window) : nullptr);
}

std::string origin_prefix() { return std::string(config::kOrigin) + "/"; }

bool is_app_uri(const char* uri) {
    return uri && std::string_view(uri).starts_with(origin_prefix());
}

// --- custom scheme ---------------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    AssetResponse r;
    g_autoptr(GUri) uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0) {
        r = serve_asset(embedded_assets(), g_uri_get_path(uri), service_origin());
    } else {
        r.status = 404;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "Not Found";
    }

    gsize size = r.body.size();
    g_autoptr(GBytes) bytes = g_bytes_new(r.body.data(), size);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    // fetch() only sees the type when it is also a header.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    if (r.csp) soup_message_headers_append(headers, "Content-Security-Policy", r.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// --- command bridge --------------------------------------------------------------------------

std::string reply_json(const CommandResult& r) {
    json::object o;
    o["ok"] = r.ok;
    if (r.ok)
        o["value"] = r.value;
    else
        o["message"] = r.message;
    return json::serialize(o);
}

CommandResult handle_message(JSCValue* message) {
    if (!jsc_value_is_object(message)) return CommandResult::reject("malformed bridge message");
    g_autofree char* text = jsc_value_to_json(message, 0);
    if (!text) return CommandResult::reject("malformed bridge message");
    json::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) return CommandResult::reject("malformed bridge message");
    const auto& o = v.get_object();
    auto cmd = o.find("command");
    if (cmd == o.end() || !cmd->value().is_string())
        return CommandResult::reject("command name must be a string");
    auto args = o.find("args");
    json::value none;
    return dispatch(cmd->value().get_string(), args == o.end() ? none : args->value());
}

// Each message is answered before the signal returns, so commands run one at a time on the main
// thread in the order the page sent them.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer) {
    CommandResult r;
    // Only the app's own pages that were given the bridge may reach the commands. A page that
    // got hold of the handler anyway (it is withdrawn only as fast as the web process hears of
    // it) is refused here.
    if (!g_host.bridged || !g_host.view || !is_app_uri(webkit_web_view_get_uri(g_host.view)))
        r = CommandResult::reject("commands are not available to this page");
    else
        r = handle_message(message);
    std::string text = reply_json(r);
    g_autoptr(JSCValue) value =
        jsc_value_new_from_json(jsc_value_get_context(message), text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

// --- which pages get the bridge ----------------------------------------------------------------

// The bridge goes only to the pages that call the host (web/pages/pages.json); a page that shows
// someone else's content, such as a received Send secret, never sees it. The handler is
// withdrawn when any load starts, so that neither the page that is leaving nor the one that is
// coming can reach it in between, and handed to the new page only once it has committed. The
// script goes in before the new document exists, and looks the handler up at each call.

bool bridge_for(const char* uri) {
    if (!is_app_uri(uri)) return false;
    g_autoptr(GUri) u = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    return u && has_bridge(embedded_assets(), g_uri_get_path(u));
}

// Registering twice, or withdrawing what is not there, changes nothing.
void grant_bridge(WebKitUserContentManager* ucm, bool grant) {
    std::string handler(names::kBridgeHandler);
    if (grant)
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(),
                                                                               nullptr);
    else
        webkit_user_content_manager_unregister_script_message_handler(ucm, handler.c_str());
    g_host.bridged = grant;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    const char* uri = webkit_web_view_get_uri(view);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
        case WEBKIT_LOAD_REDIRECTED:
            g_host.uncommitted = true;
            grant_bridge(ucm, false);
            webkit_user_content_manager_remove_script(ucm, g_host.bridge_script);
            if (bridge_for(uri)) webkit_user_content_manager_add_script(ucm, g_host.bridge_script);
            break;
        case WEBKIT_LOAD_COMMITTED:
            g_host.uncommitted = false;
            g_host.committed_bridged = bridge_for(uri);
            grant_bridge(ucm, g_host.committed_bridged);
            break;
        case WEBKIT_LOAD_FINISHED:
            // A load that ended before committing (stopped, replaced, refused) leaves the
            // earlier page in place, with what it had.
            if (g_host.uncommitted) {
                g_host.uncommitted = false;
                grant_bridge(ucm, g_host.committed_bridged);
            }
            break;
    }
}

// --- navigation ------------------------------------------------------------------------------

void open_externally(const char* uri) {
    if (!uri) return;
    std::string_view u(uri);
    if (u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:"))
        gtk_show_uri_on_window(g_host.window ? GTK_WINDOW(g_host.window) : nullptr, uri,
                               GDK_CURRENT_TIME, nullptr);
}

// The bridge lives in the app's pages, so the view never leaves the app's own origin; links
// elsewhere open in the user's browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        std::string_view(uri) == "about:blank")
        return FALSE;
    open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_view_close(WebKitWebView*, gpointer) {
    run_exit_hooks();
    if (g_host.window) gtk_widget_destroy(g_host.window);
}

// Closing the window ends the application; it is not hidden.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer) {
    run_exit_hooks();
    return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer) {
    g_host.window = nullptr;
    g_host.view = nullptr;
    if (!g_host.quitting) {
        g_host.quitting = true;
        gtk_main_quit();
    }
}

// --- automation (test runs only) -------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_host.view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
    webkit_application_info_set_version(info, config::kVersionNumbers.major,
                                        config::kVersionNumbers.minor,
                                        config::kVersionNumbers.micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// --- building --------------------------------------------------------------------------------

WebKitWebView* create_view(bool automation) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", app_path(g_get_user_data_dir()).c_str(), "base-cache-directory",
        app_path(g_get_user_cache_dir()).c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    std::string scheme(config::kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    // The handler and the script are given to each page as it loads (on_load_changed).
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(
        ucm, ("script-message-with-reply-received::" + std::string(names::kBridgeHandler)).c_str(),
        G_CALLBACK(on_bridge_message), nullptr);
    if (!g_host.bridge_script) {
        std::string allow = origin_prefix() + "*";
        const char* allow_list[] = {allow.c_str(), nullptr};
        g_host.bridge_script = webkit_user_script_new(
            bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    }
    g_host.bridged = false;
    g_host.committed_bridged = false;
    g_host.uncommitted = false;

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", ucm,
                                              "is-controlled-by-automation", automation, nullptr));
    g_object_unref(ucm);
    g_object_unref(context);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
    return view;
}

GtkWidget* create_main_window(WebKitWebView* view) {
    const auto& cfg = config::kMainWindow;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    std::string label(cfg.label);
    gtk_widget_set_name(window, label.c_str());
    gtk_window_set_role(w, label.c_str());
    gtk_window_set_title(w, std::string(cfg.title).c_str());
    gtk_window_set_default_size(w, cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(w, TRUE);
    gtk_window_set_decorated(w, TRUE);
    if (GdkPixbuf* icon = app_icon()) {
        gtk_window_set_icon(w, icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
    return window;
}

bool build(int argc, char** argv, Facilities& facilities, std::string& error) {
    g_set_prgname(std::string(config::kAppId).c_str());
    g_set_application_name(std::string(config::kProductName).c_str());
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = g_getenv("DISPLAY");
        error = std::string("cannot open display: ") + (display ? display : "");
        return false;
    }
    // The app is dark whatever the desktop prefers.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    const char* automation_env = g_getenv(config::kAutomationEnv);
    bool automation = automation_env && std::string_view(automation_env) == "1";

    g_host.view = create_view(automation);
    // Loading first lets the web process start while the window is being put together.
    webkit_web_view_load_uri(g_host.view, std::string(config::kStartUrl).c_str());
    g_host.window = create_main_window(g_host.view);
    for (auto& f : facilities.list)
        if (f.window_created) f.window_created(GTK_WINDOW(g_host.window));
    gtk_widget_show_all(g_host.window);
    gtk_window_present(GTK_WINDOW(g_host.window));

    for (auto& f : facilities.list) {
        if (!f.setup) continue;
        std::string e = f.setup();
        if (!e.empty()) {
            error = e;
            return false;
        }
    }
    return true;
}

}  // namespace

StartOutcome start_host(int argc, char** argv, Facilities& facilities, std::string& error) {
    g_host.facilities = &facilities;
    g_host.exit_hooks_ran = false;
    g_host.quitting = false;
    g_host.exit_status = 0;
    StartContext ctx{argc, argv};
    for (auto& f : facilities.list)
        if (f.claim && !f.claim(ctx)) return StartOutcome::HandedOver;

    if (!build(argc, argv, facilities, error)) {
        g_host.quitting = true;
        if (g_host.window) gtk_widget_destroy(g_host.window);
        g_host.quitting = false;
        return StartOutcome::Failed;
    }
    return StartOutcome::Running;
}

int finish_host() {
    run_exit_hooks();
    return g_host.exit_status;
}

int run_host(int argc, char** argv, Facilities& facilities) {
    std::string error;
    switch (start_host(argc, argv, facilities, error)) {
        case StartOutcome::HandedOver:
            return 0;
        case StartOutcome::Failed:
            std::fprintf(stderr, "error while building Quillox desktop app: %s\n", error.c_str());
            return 1;
        case StartOutcome::Running:
            break;
    }
    gtk_main();
    return finish_host();
}

WebKitWebView* main_web_view() { return g_host.view; }

std::string app_path(const char* base, const char* name) {
    g_autofree char* p = g_build_filename(base, std::string(config::kAppId).c_str(), name, nullptr);
    return p;
}

const std::string& service_origin() {
    static const std::string origin = url_origin(config::kServiceUrl);
    return origin;
}

GtkWindow* main_window() { return g_host.window ? GTK_WINDOW(g_host.window) : nullptr; }

void show_main_window() {
    GtkWindow* w = main_window();
    if (!w) return;
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_deiconify(w);
    gtk_window_present(w);
}

void emit_event(std::string_view name, std::string_view payload_json) {
    if (!g_host.view) return;
    json::error_code ec;
    json::value payload = json::parse(payload_json, ec);
    if (ec) return;
    std::string dispatcher = "window." + std::string(names::kEventDispatcher);
    std::string script = dispatcher + " && " + dispatcher + "(" +
                         json::serialize(json::string(name)) + ", " + json::serialize(payload) +
                         ");";
    webkit_web_view_evaluate_javascript(g_host.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void request_quit(int status) {
    g_host.exit_status = status;
    if (gtk_main_level() > 0 && !g_host.quitting) {
        g_host.quitting = true;
        gtk_main_quit();
    } else if (gtk_main_level() == 0) {
        // Without a running loop nothing else will save the window state on the way out.
        run_exit_hooks();
        std::exit(status);
    }
}

GdkPixbuf* app_icon() {
    auto png = embedded_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace quillox
