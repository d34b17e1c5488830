// Ctrl+Shift+L through the desktop's global-shortcuts portal, for displays (Wayland) where no
// program may grab keys itself. Everything is asynchronous: start-up never waits on the portal,
// and the outcome arrives later through the handlers.
#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace quillox::tray {

inline constexpr const char* kPortalShortcutId = "show-window";
inline constexpr const char* kPortalShortcutDescription = "Show Quillox";
// The trigger notation of the XDG shortcuts format: modifiers in capitals, the key as its keysym.
inline constexpr const char* kPortalShortcutTrigger = "CTRL+SHIFT+l";

struct PortalShortcutHandlers {
    // A press of the shortcut. activation_token is empty when the desktop sent none; with one,
    // the window may take the focus on desktops that refuse focus requests from the background.
    std::function<void(const std::string& activation_token)> activated;
    // Called at most once, with a reason fit for "failed to register global shortcut: ...".
    std::function<void(const std::string& reason)> failed;
    // The desktop accepted the shortcut (optional).
    std::function<void()> bound;
};

struct PortalShortcutTimeouts {
    // For answers that need no user (method replies, the session).
    int answer_ms = 25000;
    // For the binding, which may wait on a dialog the desktop shows to the user.
    int user_ms = 300000;
};

class PortalShortcut {
  public:
    // Starts binding Ctrl+Shift+L. With bus == nullptr a connection of its own is opened to the
    // session bus (in a worker thread, as finding the bus can block), so the portal can be told
    // which application asks before anything else is said on that connection.
    // Handlers run on the thread-default main context of the caller.
    static std::unique_ptr<PortalShortcut> start(GDBusConnection* bus,
                                                 PortalShortcutHandlers handlers,
                                                 PortalShortcutTimeouts timeouts = {});
    // Stops listening and closes the portal session; no handler runs afterwards.
    ~PortalShortcut();

    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

    struct State;

  private:
    explicit PortalShortcut(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The object path the portal gives a request made with handle_token `token` by the connection
// whose unique name is `unique_name` (":1.42" -> "1_42").
std::string portal_request_path(const std::string& unique_name, const std::string& token);

}  // namespace quillox::tray
