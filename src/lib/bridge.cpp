// The command bridge: which pages get it, the messages they post, and the events the host sends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/json.hpp>
#include <string>

#include "assets.h"
#include "bridge_names.h"
#include "bridge_script.h"
#include "commands.h"
#include "host.h"
#include "host_parts.h"

namespace quillox {
namespace json = boost::json;

namespace {

struct BridgeState {
    WebKitUserScript* script = nullptr;
    bool bridged = false;            // the page now shown may reach the commands
    bool committed_bridged = false;  // the same for the last page that committed
    bool uncommitted = false;        // a load started and has not committed yet
};
BridgeState g_bridge;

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
    if (!g_bridge.bridged || !main_web_view() ||
        !is_app_uri(webkit_web_view_get_uri(main_web_view())))
        r = CommandResult::reject("commands are not available to this page");
    else
        r = handle_message(message);
    std::string text = reply_json(r);
    g_autoptr(JSCValue) value =
        jsc_value_new_from_json(jsc_value_get_context(message), text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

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
    g_bridge.bridged = grant;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    const char* uri = webkit_web_view_get_uri(view);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
        case WEBKIT_LOAD_REDIRECTED:
            g_bridge.uncommitted = true;
            grant_bridge(ucm, false);
            webkit_user_content_manager_remove_script(ucm, g_bridge.script);
            if (bridge_for(uri)) webkit_user_content_manager_add_script(ucm, g_bridge.script);
            break;
        case WEBKIT_LOAD_COMMITTED:
            g_bridge.uncommitted = false;
            g_bridge.committed_bridged = bridge_for(uri);
            grant_bridge(ucm, g_bridge.committed_bridged);
            break;
        case WEBKIT_LOAD_FINISHED:
            // A load that ended before committing (stopped, replaced, refused) leaves the
            // earlier page in place, with what it had.
            if (g_bridge.uncommitted) {
                g_bridge.uncommitted = false;
                grant_bridge(ucm, g_bridge.committed_bridged);
            }
            break;
    }
}

// Every app page, bridged or not, talks to the service; the address is fixed for the process's
// life, so the script stays in place across loads.
void add_service_url_script(WebKitUserContentManager* ucm) {
    json::object value;
    value["value"] = service_url();
    std::string script = "Object.defineProperty(window, " +
                         json::serialize(json::string(names::kServiceUrlGlobal)) + ", " +
                         json::serialize(value) + ");";
    std::string allow = origin_prefix() + "*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* s =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
}

}  // namespace

WebKitUserContentManager* new_bridge_content_manager() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(
        ucm, ("script-message-with-reply-received::" + std::string(names::kBridgeHandler)).c_str(),
        G_CALLBACK(on_bridge_message), nullptr);
    if (!g_bridge.script) {
        std::string allow = origin_prefix() + "*";
        const char* allow_list[] = {allow.c_str(), nullptr};
        g_bridge.script = webkit_user_script_new(
            bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    }
    add_service_url_script(ucm);
    g_bridge.bridged = false;
    g_bridge.committed_bridged = false;
    g_bridge.uncommitted = false;
    return ucm;
}

void follow_loads(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void emit_event(std::string_view name, std::string_view payload_json) {
    if (!main_web_view()) return;
    json::error_code ec;
    json::value payload = json::parse(payload_json, ec);
    if (ec) return;
    std::string dispatcher = "window." + std::string(names::kEventDispatcher);
    std::string script = dispatcher + " && " + dispatcher + "(" +
                         json::serialize(json::string(name)) + ", " + json::serialize(payload) +
                         ");";
    webkit_web_view_evaluate_javascript(main_web_view(), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace quillox
