#include "service_address.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "config.h"

namespace quillox {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The file's setting line; false when the file does not exist or says nothing.
bool read_setting(const std::string& path, std::string& line) {
    std::ifstream in(path);
    if (!in) return false;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view t = trim(raw);
        if (t.empty() || t.starts_with('#')) continue;
        line = t;
        return true;
    }
    return false;
}

}  // namespace

std::string normalise_service_url(std::string_view text, std::string& error) {
    std::string_view t = trim(text);
    while (t.ends_with('/')) t.remove_suffix(1);
    auto scheme_end = t.find("://");
    std::string scheme =
        scheme_end == std::string_view::npos ? "" : std::string(t.substr(0, scheme_end));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") {
        error = "\"" + std::string(t) + "\" is not an http:// or https:// address";
        return {};
    }
    std::string_view authority = t.substr(scheme_end + 3);
    if (authority.empty()) {
        error = "\"" + std::string(t) + "\" names no host";
        return {};
    }
    if (authority.find_first_of("/?#@ \t\\") != std::string_view::npos) {
        error = "\"" + std::string(t) +
                "\" must be only scheme, host and port (no path, query or user name)";
        return {};
    }
    auto colon = authority.rfind(':');
    bool bracketed = authority.starts_with('[');
    if (colon != std::string_view::npos && !(bracketed && authority.back() == ']')) {
        std::string_view port = authority.substr(colon + 1);
        bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
        if (!digits || std::stoul(std::string(port)) == 0 ||
            std::stoul(std::string(port)) > 65535 || colon == 0) {
            error = "\"" + std::string(t) + "\" has no valid port";
            return {};
        }
    }
    return scheme + std::string(t.substr(scheme_end));
}

ServiceAddress resolve_service_address(const char* env_value, const std::vector<std::string>& files,
                                       std::string_view fallback) {
    ServiceAddress a;
    std::string text;
    if (env_value && *env_value) {
        text = env_value;
        a.source = kServiceUrlEnv;
    } else {
        for (const auto& f : files) {
            if (!read_setting(f, text)) continue;
            a.source = f;
            break;
        }
    }
    if (a.source.empty()) {
        text = fallback;
        a.source = "build setting";
    }
    std::string error;
    a.url = normalise_service_url(text, error);
    if (!error.empty()) {
        a.url.clear();
        a.error = "service address from " + a.source + ": " + error;
    }
    return a;
}

ServiceAddress read_service_address() {
    const std::string app(config::kAppId);
    std::vector<std::string> files;
    g_autofree char* user =
        g_build_filename(g_get_user_config_dir(), app.c_str(), kServiceUrlFile, nullptr);
    files.emplace_back(user);
    for (const char* const* dir = g_get_system_config_dirs(); dir && *dir; ++dir) {
        g_autofree char* p = g_build_filename(*dir, app.c_str(), kServiceUrlFile, nullptr);
        files.emplace_back(p);
    }
    // Where the package puts the administrator's copy, whatever XDG_CONFIG_DIRS says.
    files.emplace_back("/etc/" + app + "/" + kServiceUrlFile);
    return resolve_service_address(g_getenv(kServiceUrlEnv), files, config::kServiceUrl);
}

}  // namespace quillox
