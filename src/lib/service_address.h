// Where the desktop app finds its service. A packaged app is one build for every team, so the
// address is read when the app starts; the build's own setting is only the fallback.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillox {

// Environment variable that names the service for one run, ahead of any file.
inline constexpr const char* kServiceUrlEnv = "QUILLOX_SERVICE_URL";
// File name, in the app's folder under the user's and the system's configuration directories.
inline constexpr const char* kServiceUrlFile = "service-url";

struct ServiceAddress {
    std::string url;     // scheme://host[:port], no trailing "/"; empty when `error` is set
    std::string source;  // where it came from: the variable, a file's path, or "build setting"
    std::string error;   // why the address that was found cannot be used
};

// The service base URL as the user wrote it, or an error saying what is wrong: only http and
// https, a host, an optional port and nothing after it (a path would be silently dropped from
// every request, and a user name would be sent to whatever answers).
std::string normalise_service_url(std::string_view text, std::string& error);

// The first setting that exists, in order: the environment value (null or empty: none), then
// each file (the first line that is neither blank nor a "#" comment), then `fallback`. A setting
// that exists but is unusable is an error, never skipped: the user meant it.
ServiceAddress resolve_service_address(const char* env_value, const std::vector<std::string>& files,
                                       std::string_view fallback);

// resolve_service_address over this process's environment, the user's configuration directory
// and then the system's, with the build setting as the fallback.
ServiceAddress read_service_address();

}  // namespace quillox
