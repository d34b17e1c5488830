// Services of the running host that commands and facilities use. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "facilities.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _WebKitWebView WebKitWebView;

namespace quillox {

// Runs start-up in order and the event loop; returns the process exit status. A failed start-up
// writes "error while building Quillox desktop app: <error>" to standard error and returns 1.
int run_host(int argc, char** argv, Facilities& facilities);

// The two halves of run_host, for tests that drive the main loop themselves.
enum class StartOutcome { Running, HandedOver, Failed };
StartOutcome start_host(int argc, char** argv, Facilities& facilities, std::string& error);
int finish_host();  // runs the facilities' before_exit hooks once; returns the exit status
WebKitWebView* main_web_view();

// `base`/com.brenmar.quillox, or a file `name` in it: the app's own folder under one of the
// user's base directories (configuration, data, cache, runtime).
std::string app_path(const char* base, const char* name = nullptr);

// The service base URL the pages talk to, read at start (service_address.h), and its origin: the
// one origin the pages may connect to besides their own. Every use asks here.
const std::string& service_url();
const std::string& service_origin();

// The window labelled "main", or nullptr before it exists / after it is gone.
GtkWindow* main_window();

// Show, un-minimise and focus the main window; each step independent, failures ignored.
void show_main_window();

// Deliver a named event to every listener of the page, e.g. emit_event(names::kLockEvent, "null").
// payload_json must be a JSON text. Delivery failures are ignored.
void emit_event(std::string_view name, std::string_view payload_json);

// Ask the event loop to end with the given status.
void request_quit(int status);

// The 32x32 RGBA application icon compiled into the program (new reference; g_object_unref).
GdkPixbuf* app_icon();

}  // namespace quillox
