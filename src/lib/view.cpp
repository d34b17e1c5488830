// The web view: its context and storage, its navigation policy and test-run automation.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "config.h"
#include "host.h"
#include "host_parts.h"

namespace quillox {

namespace {

void open_externally(const char* uri) {
    if (!uri) return;
    std::string_view u(uri);
    if (u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:"))
        gtk_show_uri_on_window(main_window(), uri, GDK_CURRENT_TIME, nullptr);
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

// --- automation (test runs only) -------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    return main_web_view();
}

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

}  // namespace

WebKitWebView* create_view(bool automation) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", app_path(g_get_user_data_dir()).c_str(), "base-cache-directory",
        app_path(g_get_user_cache_dir()).c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    register_app_scheme(context);

    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    // The bridge is handed to each page as it loads (bridge.cpp).
    WebKitUserContentManager* ucm = new_bridge_content_manager();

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
    follow_loads(view);
    return view;
}

}  // namespace quillox
