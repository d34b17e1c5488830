// The update facility: where updates are asked for, what the server's manifest says, and
// whether a downloaded package carries a minisign signature of the configured key. It is
// configured and idle: nothing in the program starts a check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillox::update {

struct Target {
    std::string os;       // {{target}}, e.g. "linux"
    std::string arch;     // {{arch}}, e.g. "x86_64"
    std::string version;  // {{current_version}}
};

// The machine and build this program runs as.
Target current_target();

// The endpoint with every {{target}}, {{arch}} and {{current_version}} replaced, in plain or
// percent-encoded spelling (%7B%7Btarget%7D%7D, either hex case).
std::string endpoint(std::string_view tmpl, const Target& t);

struct Manifest {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
};

// Reads the server's answer; on refusal returns nullopt with the reason in `error`. `url` and
// `signature` come from the manifest itself or from its `platforms` entry "<os>-<arch>".
std::optional<Manifest> read_manifest(std::string_view body, const Target& t,
                                      std::string& error);

// Whether `data` carries a valid minisign signature (legacy or pre-hashed) by `public_key`.
// The key is the public key file's text, its base64 line, or the base64 of the file; the
// signature likewise the signature file's text or its base64. Returns false with a reason.
bool verify(const std::vector<std::uint8_t>& data, std::string_view signature,
            std::string_view public_key, std::string& error);

// A version later than the running one (dotted numbers; a pre-release sorts first).
bool is_newer(std::string_view candidate, std::string_view current);

struct Config {
    std::vector<std::string> endpoints;
    std::string public_key;
};
// The build's update configuration.
const Config& config();

}  // namespace quillox::update
