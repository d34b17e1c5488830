/* Loads a page in a fresh WebKitGTK web view, runs the body of an async JavaScript function
 * in it and prints the JSON of the result. Used by crypto-bench.mjs for WebKitGTK figures.
 *   crypto-webkit URL FUNCTION_BODY     (needs a display: run it under xvfb-run)
 */
#include <stdio.h>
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
