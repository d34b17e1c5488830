/* The toolkit's floor: the least a WebKitGTK app can be. One 1160x760 window, one web view, one
 * tiny page served from a custom scheme, with the desktop app's sandbox and compositing settings
 * and nothing else. host-startup.mjs launches it beside `quillox`, the same way, to tell what the
 * app adds to start-up and memory.
 *   webkit-floor      (needs a display; QUILLOX_AUTOMATION=1 lets WebKitWebDriver drive it;
 *                      FLOOR_SANDBOX=0 leaves the sandbox off, to tell what the sandbox costs;
 *                      FLOOR_COMPOSITING=1 keeps WebKit's own compositing policy even on software
 *                      GL, to tell what painting without compositing does to frame timing;
 *                      FLOOR_ROOT=DIR serves that directory's files instead of the tiny page, to
 *                      tell what a page costs in this host: React alone, or the app's own pages)
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GtkWidget *window;
static WebKitWebView *view;

/* Enough to paint some text: the paint entry then marks the first contentful paint. */
static const char page[] =
    "<!doctype html><html><head><meta charset=utf-8><title>Floor</title></head>"
    "<body style=\"background:#10101a;color:#eee;font:16px sans-serif\"><p>Floor</p></body></html>";

static const char *type_of(const char *path) {
    static const struct { const char *suffix, *type; } types[] = {
        {".js", "text/javascript"}, {".css", "text/css"}, {".woff2", "font/woff2"},
        {".wasm", "application/wasm"}, {".svg", "image/svg+xml"}, {".json", "application/json"},
    };
    for (size_t i = 0; i < G_N_ELEMENTS(types); i++)
        if (g_str_has_suffix(path, types[i].suffix)) return types[i].type;
    return "text/html";
}

/* A file of FLOOR_ROOT; paths with ".." are refused. */
static void serve_file(WebKitURISchemeRequest *request, const char *root) {
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
    gchar *file = strstr(path, "..") ? NULL : g_build_filename(root, path, NULL);
    gchar *bytes = NULL;
    gsize size = 0;
    if (file && g_file_get_contents(file, &bytes, &size, NULL)) {
        GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
        webkit_uri_scheme_request_finish(request, stream, (gint64)size, type_of(path));
        g_object_unref(stream);
    } else {
        GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
    g_free(file);
}

static void on_scheme_request(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *root = g_getenv("FLOOR_ROOT");
    if (root && *root) {
        serve_file(request, root);
        return;
    }
    GInputStream *stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
    g_object_unref(stream);
}

/* Same rule as the app (src/lib/view.cpp): without a GPU render node, or told to use software
 * GL, the web view paints without compositing. */
static gboolean software_gl_only(void) {
    const char *sw = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (sw && *sw && strcmp(sw, "0") != 0) return TRUE;
    GDir *dir = g_dir_open("/dev/dri", 0, NULL);
    if (!dir) return TRUE;
    gboolean render = FALSE;
    const char *name;
    while ((name = g_dir_read_name(dir)))
        if (g_str_has_prefix(name, "renderD")) render = TRUE;
    g_dir_close(dir);
    return !render;
}

static WebKitWebView *on_create_web_view(WebKitAutomationSession *s, gpointer d) {
    (void)s, (void)d;
    return view;
}

static void on_automation_started(WebKitWebContext *c, WebKitAutomationSession *session, gpointer d) {
    (void)c, (void)d;
    WebKitApplicationInfo *info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Floor");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static void on_close(WebKitWebView *v, gpointer d) {
    (void)v, (void)d;
    gtk_widget_destroy(window);
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    const char *automation_env = g_getenv("QUILLOX_AUTOMATION");
    gboolean automation = automation_env && strcmp(automation_env, "1") == 0;

    WebKitWebContext *context = webkit_web_context_new();
    const char *sandbox_env = g_getenv("FLOOR_SANDBOX");
    webkit_web_context_set_sandbox_enabled(context, !(sandbox_env && strcmp(sandbox_env, "0") == 0));
    webkit_web_context_register_uri_scheme(context, "floor", on_scheme_request, NULL, NULL);
    /* As the app registers its own: module scripts need a secure, CORS-enabled scheme. */
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "is-controlled-by-automation", automation, NULL));
    g_object_unref(context);
    const char *compositing_env = g_getenv("FLOOR_COMPOSITING");
    gboolean keep_compositing = compositing_env && strcmp(compositing_env, "1") == 0;
    if (software_gl_only() && !keep_compositing)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "close", G_CALLBACK(on_close), NULL);
    webkit_web_view_load_uri(view, "floor://localhost/index.html");

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1160, 760);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
