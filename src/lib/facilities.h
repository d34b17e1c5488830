// How a host facility (single instance, window state, update, tray and shortcut) plugs in.
//
// Each facility lives in its own folder under src/ with a CMakeLists.txt that defines a static
// library target named quillox_<name> (quillox_single_instance, quillox_window_state,
// quillox_update, quillox_tray). When that target exists, src/CMakeLists.txt links it into the
// `quillox` executable and defines QUILLOX_HAVE_<NAME>; main.cpp then calls the facility's
// `quillox_register_<name>(quillox::Facilities&)` (declared below) in start-up order:
// single instance, window state, update, tray/shortcut. Registration only fills in hooks; the
// host calls them at the right moments:
//
//   claim            step 1-4, before the toolkit starts. Return false to end the process at once
//                    with status 0 (a second launch that handed over to the running instance).
//   window_created   after the window "main" exists (centred, not yet shown); window state applies
//                    the saved geometry here.
//   setup            the set-up step, after the window is shown. Return a non-empty error text to
//                    fail start-up ("error while building Quillox desktop app: " + text, status 1).
//   before_exit      once, as the application ends: when the window is being closed (still
//                    alive) or after the event loop stopped ("Quit"). Window state saves here.
//
// Hooks run on the main thread. A facility that runs its own threads must hand window work back
// with g_idle_add / g_main_context_invoke. The host services a facility may call are in host.h:
// show_main_window(), emit_event(), request_quit(), main_window(), app_icon().
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace quillox {

struct StartContext {
    int argc;
    char** argv;
};

struct Facility {
    const char* name = "";
    std::function<bool(const StartContext&)> claim;
    std::function<void(GtkWindow* main)> window_created;
    std::function<std::string()> setup;
    std::function<void(GtkWindow* main)> before_exit;
};

struct Facilities {
    std::vector<Facility> list;
    void add(Facility f) { list.push_back(std::move(f)); }
};

}  // namespace quillox

// Implemented by the facility libraries; called by main.cpp only when the library is linked.
void quillox_register_single_instance(quillox::Facilities&);
void quillox_register_window_state(quillox::Facilities&);
void quillox_register_update(quillox::Facilities&);
void quillox_register_tray(quillox::Facilities&);
