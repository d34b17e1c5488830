// Fixed configuration of the desktop host: identity, the one window, the service origins.
#pragma once

#include <array>
#include <string_view>

#ifndef QUILLOX_SERVICE_URL
#define QUILLOX_SERVICE_URL "http://127.0.0.1:8787"
#endif

namespace quillox::config {

inline constexpr std::string_view kProductName = "Quillox";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kAppId = "com.brenmar.quillox";

// The page origin. The scheme is private to this process; nothing is loaded from the network.
inline constexpr std::string_view kScheme = "quillox";
inline constexpr std::string_view kOrigin = "quillox://localhost";
inline constexpr std::string_view kStartUrl = "quillox://localhost/index.html";

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    int width, height;
    int min_width, min_height;
};
inline constexpr WindowConfig kMainWindow{"main", "Quillox", 1160, 760, 880, 600};

// Service origins the page may connect to. The build setting is the service base URL the
// interface uses; the loopback development service is always allowed in both spellings.
inline constexpr std::string_view kServiceUrl = QUILLOX_SERVICE_URL;
inline constexpr std::array<std::string_view, 2> kDevServiceOrigins{"http://127.0.0.1:8787",
                                                                    "http://localhost:8787"};

// Environment variable that turns on WebDriver automation; only test runs set it.
inline constexpr const char* kAutomationEnv = "QUILLOX_AUTOMATION";

}  // namespace quillox::config
