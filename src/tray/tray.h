// The tray icon with its three-entry menu, and the global shortcut that brings the window back.
#pragma once

#include <string>
#include <string_view>

#include "lib/bridge_names.h"

typedef struct _GtkMenu GtkMenu;
typedef struct _GtkMenuItem GtkMenuItem;

namespace quillox::tray {

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kTooltip = "Quillox";
inline constexpr const char* kShortcut = "<Ctrl><Shift>L";
inline constexpr std::string_view kLockEvent = names::kLockEvent;
inline constexpr const char* kShortcutFailure = "quillox: failed to register global shortcut: ";

// What the menu's entries do, by identifier ("open", "lock", "quit"); others do nothing.
void handle_menu_event(std::string_view id);

// Registers Ctrl+Shift+L by grabbing the keys on X11. Returns false with the reason when the
// shortcut cannot be had (taken, or a display where no program may grab keys).
bool register_shortcut(std::string& reason);

// The set-up step: shortcut (a failure is written to standard error and start-up goes on),
// menu and tray icon. Returns a non-empty error text when start-up must fail. On Wayland the
// shortcut is asked of the desktop's portal without waiting; a refusal is written to standard
// error when the portal answers, possibly after start-up.
std::string setup();

// The menu built by setup() (tests activate its items), or nullptr before.
GtkMenu* menu();
// The menu's entry with this identifier ("open", "lock", "quit"), or nullptr.
GtkMenuItem* menu_item(std::string_view id);

// Whether the tray library was found and the icon created (false on desktops without it).
bool has_tray_icon();

}  // namespace quillox::tray
