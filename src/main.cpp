// The Quillox desktop app: one window whose content is the embedded web UI.
#include "lib/facilities.h"
#include "lib/host.h"

int main(int argc, char** argv) {
    quillox::Facilities facilities;
    // Start-up order matters: a second launch must hand over before anything else opens.
#ifdef QUILLOX_HAVE_SINGLE_INSTANCE
    quillox_register_single_instance(facilities);
#endif
#ifdef QUILLOX_HAVE_WINDOW_STATE
    quillox_register_window_state(facilities);
#endif
#ifdef QUILLOX_HAVE_UPDATE
    quillox_register_update(facilities);
#endif
#ifdef QUILLOX_HAVE_TRAY
    quillox_register_tray(facilities);
#endif
    return quillox::run_host(argc, argv, facilities);
}
