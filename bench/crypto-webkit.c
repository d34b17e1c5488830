/* Loads a page in a fresh WebKitGTK web view, runs the body of an async JavaScript function
 * in it and prints the JSON of the result. Used by crypto-bench.mjs and sync-transfer.mjs for
 * WebKitGTK figures.
 *   crypto-webkit URL FUNCTION_BODY     (needs a display: run it under xvfb-run)
 * A URL on quillox://localhost/ gets an empty page from a custom scheme registered the way the
 * desktop host registers its own (secure, CORS-enabled), so the page's requests to the service
 * are cross-origin as they are in the desktop app.
 */
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GMainLoop *loop;
static const char *body;
static int status = 1;

static void on_result(GObject *object, GAsyncResult *result, gpointer data) {
    (void)data;
    GError *error = NULL;
    JSCValue *value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (value == NULL) {
        fprintf(stderr, "script failed: %s\n", error->message);
        g_error_free(error);
    } else {
        char *json = jsc_value_to_json(value, 0);
        printf("%s\n", json ? json : "null");
        g_free(json);
        g_object_unref(value);
        status = 0;
    }
    g_main_loop_quit(loop);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(view, body, -1, NULL, NULL, NULL, NULL, on_result, NULL);
}

static void on_scheme_request(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    static const char page[] = "<!doctype html><title>bench</title>";
    /* With QUILLOX_BENCH_ANSWER set, paths under /v1/ answer that file's bytes from the host
     * itself: what taking an answer in through the custom scheme costs, without the network. */
    const char *answer = g_getenv("QUILLOX_BENCH_ANSWER");
    if (answer && g_str_has_prefix(webkit_uri_scheme_request_get_path(request), "/v1/")) {
        gchar *bytes = NULL;
        gsize size = 0;
        if (g_file_get_contents(answer, &bytes, &size, NULL)) {
            GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
            webkit_uri_scheme_request_finish(request, stream, (gint64)size, "application/json");
            g_object_unref(stream);
            return;
        }
    }
    GInputStream *stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
    g_object_unref(stream);
}

static gboolean on_timeout(gpointer data) {
    (void)data;
    fprintf(stderr, "timed out\n");
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: crypto-webkit URL FUNCTION_BODY\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    body = argv[2];
    if (strncmp(argv[1], "quillox://", 10) == 0) {
        WebKitWebContext *context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, "quillox", on_scheme_request, NULL, NULL);
        WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "quillox");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillox");
    }
    GtkWidget *window = gtk_offscreen_window_new();
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    g_timeout_add_seconds(600, on_timeout, NULL);
    loop = g_main_loop_new(NULL, FALSE);
    g_main_loop_run(loop);
    gtk_widget_destroy(window);
    return status;
}
