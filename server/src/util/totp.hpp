#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/crypto.hpp"

namespace qx::totp {

// RFC 4648 base32 without padding, the form authenticator apps expect in otpauth links.
std::string base32_encode(const Bytes& data);
std::optional<Bytes> base32_decode(std::string_view s);

// RFC 6238 with the parameters every authenticator app defaults to: HMAC-SHA-1, 30 s, 6 digits.
constexpr int kPeriod = 30;
std::string code_at(const Bytes& secret, std::int64_t step);
inline std::int64_t step_of(std::int64_t unix_ms) { return unix_ms / 1000 / kPeriod; }

// The time step whose code equals `code`, looking one step either side of `now_step` to absorb
// clock drift; steps at or below `last_used_step` are refused so every code works only once.
std::optional<std::int64_t> match(const Bytes& secret, std::string_view code, std::int64_t now_step,
                                  std::int64_t last_used_step);

std::string otpauth_uri(const std::string& issuer, const std::string& account,
                        const std::string& base32_secret);

}  // namespace qx::totp
