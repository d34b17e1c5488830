// The web view: its context and storage, its navigation policy and test-run automation.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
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

// window.open (the item view's "Open link", a page's own pop-ups) asks for a new view rather
// than for a navigation of this one: the address goes to the user's browser, and no second view
// is ever made (it would be a window without the bridge's checks, on the app's origin).
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    if (action)
        open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

// --- painting --------------------------------------------------------------------------------

// With no GPU render node (Xvfb, many virtual machines and remote desktops) or software GL asked
// for, the only GL is a software renderer: composited mode then costs about 70 MB and a quarter
// of a second of CPU in the web process and paints nothing better. Where a GPU serves GL,
// WebKit's own choice (accelerated) stands.
bool software_gl_only() {
    const char* sw = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (sw && *sw && std::string_view(sw) != "0") return true;
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return true;
    bool render_node = false;
    while (const char* name = g_dir_read_name(dir))
        if (g_str_has_prefix(name, "renderD")) render_node = true;
    g_dir_close(dir);
    return !render_node;
}

// --- printing --------------------------------------------------------------------------------

// A test run names a PDF file here and the page's print goes there instead of to the dialog; no
// page can set the environment, and the product never does.
const char* print_to_file_path() {
    const char* path = g_getenv(config::kPrintToFileEnv);
    return path && *path && g_path_is_absolute(path) ? path : nullptr;
}

// The print ends without the page hearing of the outcome: a failed or cancelled print leaves the
// page as it was. The file printer's failure is still worth a line for the test that waits on it.
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
    std::fprintf(stderr, "quillox: printing failed: %s\n", error ? error->message : "");
}

// window.print(): the toolkit's print dialog (the default handler, parented to the window), or
// in a test run the file printer with no dialog.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
    const char* path = print_to_file_path();
    if (!path) return FALSE;
    g_autofree char* uri = g_filename_to_uri(path, nullptr, nullptr);
    if (!uri) return FALSE;
    GtkPrintSettings* settings = gtk_print_settings_new();
    // The file printer's name is translated; the test's session runs untranslated.
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
    webkit_print_operation_print(operation);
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

    // The web process holds decrypted vaults: a compromised renderer must not reach the user's
    // files or the session bus. Must be set before the context starts its first web process.
    webkit_web_context_set_sandbox_enabled(context, TRUE);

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
    if (software_gl_only())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
    follow_loads(view);
    return view;
}

}  // namespace quillox
