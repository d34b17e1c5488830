// Fixed configuration of the desktop host: identity, the one window, the default service.
#pragma once

#include <string_view>

#ifndef QUILLOX_SERVICE_URL
#define QUILLOX_SERVICE_URL "http://127.0.0.1:8787"
#endif

namespace quillox::config {

inline constexpr std::string_view kProductName = "Quillox";
inline constexpr std::string_view kVersion = "0.1.0";

// kVersion's numbers, for interfaces that take them apart ("0.1.0" is {0, 1, 0}).
struct VersionNumbers {
    unsigned major = 0, minor = 0, micro = 0;
};
constexpr VersionNumbers version_numbers(std::string_view v) {
    unsigned parts[3] = {0, 0, 0};
    std::size_t i = 0;
    for (char c : v) {
        if (c == '.') {
            if (++i == 3) break;
        } else if (c >= '0' && c <= '9') {
            parts[i] = parts[i] * 10 + static_cast<unsigned>(c - '0');
        } else {
            break;
        }
    }
    return {parts[0], parts[1], parts[2]};
}
inline constexpr VersionNumbers kVersionNumbers = version_numbers(kVersion);
static_assert(kVersionNumbers.major == 0 && kVersionNumbers.minor == 1 &&
              kVersionNumbers.micro == 0);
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

// The service base URL of the build: what the app uses when nothing read at start names another
// (service_address.h).
inline constexpr std::string_view kServiceUrl = QUILLOX_SERVICE_URL;

// Environment variable that turns on WebDriver automation; only test runs set it.
inline constexpr const char* kAutomationEnv = "QUILLOX_AUTOMATION";

// Environment variable naming a PDF file (absolute path) that the page's prints go to instead of
// the print dialog; only test runs set it.
inline constexpr const char* kPrintToFileEnv = "QUILLOX_PRINT_TO_FILE";

}  // namespace quillox::config
