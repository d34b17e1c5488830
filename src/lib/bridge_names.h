// Every name the page and the host both spell: the bridge's globals, the event names, the
// command names and the secret names. The page's copies live in web/desktop/host-names.ts, and
// web/desktop/host-names.test.ts reads this file to check that they still agree.
#pragma once

#include <array>
#include <string_view>

namespace quillox::names {

// The script message handler the bridge script posts to (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeHandler = "quillox";
// The object the bridge script defines on the page; its presence is how the page knows it runs
// inside the host.
inline constexpr std::string_view kBridgeObject = "__QUILLOX_IPC__";
// The page function the host calls to deliver an event to the page's listeners.
inline constexpr std::string_view kEventDispatcher = "__QUILLOX_IPC_DISPATCH__";

// The service base URL the host read at start, defined on every app page before its scripts run
// (read-only); the page talks to this service rather than its build's default.
inline constexpr std::string_view kServiceUrlGlobal = "__QUILLOX_SERVICE_URL__";

// Host-to-page events. "ryn" is the prefix the app's own names have carried from the start: the
// stored ones (storage keys such as "ryn.autolock.minutes", crypto labels such as
// "ryn.keyset.v1") can never change, and the event keeps the same prefix so that the names read
// as one family.
inline constexpr std::string_view kLockEvent = "ryn://lock";

// Command names, exactly as the page sends them.
namespace command {
inline constexpr std::string_view kSecureGet = "secure_get";
inline constexpr std::string_view kSecureSet = "secure_set";
inline constexpr std::string_view kSecureDelete = "secure_delete";
inline constexpr std::string_view kSecureList = "secure_list";
inline constexpr std::string_view kSecureClear = "secure_clear";
inline constexpr std::string_view kBiometricAvailable = "biometric_available";
inline constexpr std::string_view kBiometricSet = "biometric_set";
inline constexpr std::string_view kBiometricGet = "biometric_get";
inline constexpr std::string_view kBiometricGetPlain = "biometric_get_plain";
inline constexpr std::string_view kBiometricDelete = "biometric_delete";
inline constexpr std::string_view kBiometricClear = "biometric_clear";
}  // namespace command

// The only secret names the secure storage commands accept, in the order of secure_list and
// secure_clear. They are also the account names of the keyring entries already on users'
// machines: renaming one loses what was stored under it.
inline constexpr std::array<std::string_view, 7> kSecureKeys{
    "refreshToken", "accessToken", "accessExpiresAt", "deviceId",
    "secretKey",    "email",       "cacheKeyWrapped"};

// The names the biometric commands accept: the account unlock key and the refresh token.
inline constexpr std::string_view kBiometricAuk = "auk";
inline constexpr std::string_view kBiometricRefreshToken = "rt";

}  // namespace quillox::names
