// Named secrets in the desktop's Secret Service, addressed by (service, key name).
// Nothing is cached: every call connects, acts and disconnects, so the store is the only copy.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_names.h"

namespace quillox::secure_store {

// The only names the page may use, in the order of list() and clear().
inline constexpr const auto& kKeyNames = names::kSecureKeys;

// Error text when `key` is not one of kKeyNames (exact, case-sensitive), otherwise nullopt.
std::optional<std::string> key_check(std::string_view key);

struct Error {
    std::string message;
};

struct GetResult {
    std::optional<Error> error;
    std::optional<std::string> value;  // nullopt = no entry
};

// Callers run key_check first; these assume an accepted name.
GetResult get(std::string_view key);
std::optional<Error> set(std::string_view key, std::string_view value);
std::optional<Error> remove(std::string_view key);
std::vector<std::string> list();
void clear();

}  // namespace quillox::secure_store
