/*
 * Maps each command name the page sends to a handler and runs it. dispatch finds the table row by
 * exact name, turns a null argument value into an empty object, checks every required argument is
 * present and a string, and only then passes the object, wrapped in Args, to the row's function.
 * The secure_* handlers check the key with secure_store::key_check before touching the store. The
 * biometric_* handlers report the feature unavailable, check only the key name, and keep nothing.
 * command_table exposes the rows' specs, copied from the same table at compile time so that the
 * two cannot drift apart.
 */
#include "commands.h"

#include <array>
#include <boost/json.hpp>

#include "bridge_names.h"
#include "secure_store.h"

namespace quillox {
namespace json = boost::json;

namespace {

// Required-argument lists shared by the table rows; the spans in CommandSpec point into these
// static arrays.
constexpr std::array<std::string_view, 0> kNoArgs{};
constexpr std::array<std::string_view, 1> kKey{"key"};
constexpr std::array<std::string_view, 2> kKeyValue{"key", "value"};

// Arguments after validation: every required one is present and a string.
class Args {
  public:
    explicit Args(const json::object* o) : o_(o) {}
    // at and as_string would throw for an absent or non-string member, but dispatch builds Args
    // only after checking every name in the command's spec, so only those names may be read here.
    std::string_view operator[](std::string_view name) const { return o_->at(name).as_string(); }

  private:
    const json::object* o_;
};

// Store operations report only failure: an error becomes a rejection with its message, and its
// absence resolves to null.
CommandResult from_error(const std::optional<secure_store::Error>& e) {
    if (e) return CommandResult::reject(e->message);
    return CommandResult::resolve(nullptr);
}

CommandResult secure_get(const Args& a) {
    auto key = a["key"];
    if (auto refused = secure_store::key_check(key)) return CommandResult::reject(*refused);
    auto r = secure_store::get(key);
    if (r.error) return CommandResult::reject(r.error->message);
    // A secret that was never stored resolves to null; it is not a rejection.
    if (!r.value) return CommandResult::resolve(nullptr);
    return CommandResult::resolve(json::string(*r.value));
}

CommandResult secure_set(const Args& a) {
    auto key = a["key"];
    auto value = a["value"];
    if (auto refused = secure_store::key_check(key)) return CommandResult::reject(*refused);
    return from_error(secure_store::set(key, value));
}

CommandResult secure_delete(const Args& a) {
    auto key = a["key"];
    if (auto refused = secure_store::key_check(key)) return CommandResult::reject(*refused);
    return from_error(secure_store::remove(key));
}

CommandResult secure_list(const Args&) {
    json::array names;
    for (const auto& n : secure_store::list()) names.emplace_back(n);
    return CommandResult::resolve(std::move(names));
}

CommandResult secure_clear(const Args&) {
    secure_store::clear();
    return CommandResult::resolve(nullptr);
}

// There is no biometric sensor this host can gate on: it reports the feature unavailable and
// keeps nothing, but checks names exactly like a real gate would so the page's code is the same.
std::optional<std::string> biometric_key_check(std::string_view key) {
    if (key == names::kBiometricAuk || key == names::kBiometricRefreshToken) return std::nullopt;
    return "biometric: key '" + std::string(key) + "' is not an allowed secret name";
}

CommandResult biometric_available(const Args&) { return CommandResult::resolve(false); }

// Serves biometric_set, biometric_get and biometric_delete: only the key name is checked, and a
// set's value is checked by dispatch and then dropped.
CommandResult biometric_keyed_null(const Args& a) {
    if (auto refused = biometric_key_check(a["key"])) return CommandResult::reject(*refused);
    return CommandResult::resolve(nullptr);
}

CommandResult biometric_get_plain(const Args& a) {
    auto key = a["key"];
    if (auto refused = biometric_key_check(key)) return CommandResult::reject(*refused);
    // With key "rt" this resolves to null, with "auk" it rejects, and with any other name
    // biometric_key_check rejects first.
    if (key == names::kBiometricAuk)
        return CommandResult::reject(
            "biometric: the AUK is only readable through the biometric gate");
    return CommandResult::resolve(nullptr);
}

CommandResult biometric_clear(const Args&) { return CommandResult::resolve(nullptr); }

using Body = CommandResult (*)(const Args&);

struct Command {
    CommandSpec spec;
    Body body;
};

// Row order is the order command_table reports.
constexpr std::array<Command, 11> kCommands{{
    {{names::command::kSecureGet, kKey}, secure_get},
    {{names::command::kSecureSet, kKeyValue}, secure_set},
    {{names::command::kSecureDelete, kKey}, secure_delete},
    {{names::command::kSecureList, kNoArgs}, secure_list},
    {{names::command::kSecureClear, kNoArgs}, secure_clear},
    {{names::command::kBiometricAvailable, kNoArgs}, biometric_available},
    {{names::command::kBiometricSet, kKeyValue}, biometric_keyed_null},
    {{names::command::kBiometricGet, kKey}, biometric_keyed_null},
    {{names::command::kBiometricGetPlain, kKey}, biometric_get_plain},
    {{names::command::kBiometricDelete, kKey}, biometric_keyed_null},
    {{names::command::kBiometricClear, kNoArgs}, biometric_clear},
}};

// Built by a constexpr lambda called at once, so kSpecs is fixed at compile time and mirrors
// kCommands row for row.
constexpr auto kSpecs = [] {
    std::array<CommandSpec, kCommands.size()> specs{};
    for (std::size_t i = 0; i < kCommands.size(); ++i) specs[i] = kCommands[i].spec;
    return specs;
}();

}  // namespace

std::span<const CommandSpec> command_table() { return kSpecs; }

std::string unknown_command_message(std::string_view command) {
    return "unknown command '" + std::string(command) + "'";
}
std::string missing_argument_message(std::string_view command, std::string_view arg) {
    return "command " + std::string(command) + " is missing required argument '" +
           std::string(arg) + "'";
}
std::string argument_type_message(std::string_view command, std::string_view arg) {
    return "command " + std::string(command) + ": argument '" + std::string(arg) +
           "' must be a string";
}
std::string arguments_not_object_message(std::string_view command) {
    return "command " + std::string(command) + ": arguments must be an object";
}

CommandResult dispatch(std::string_view command, const json::value& args) {
    for (const auto& [entry, body] : kCommands) {
        if (entry.name != command) continue;
        // A command without arguments accepts a missing or null argument object.
        static const json::object kEmpty;
        const json::object* obj = &kEmpty;
        if (args.is_object()) {
            obj = &args.get_object();
        } else if (!args.is_null()) {
            return CommandResult::reject(arguments_not_object_message(command));
        }
        // Checked in spec order, so the first missing or non-string argument is the one named;
        // extra members are ignored.
        for (auto name : entry.args) {
            auto it = obj->find(name);
            if (it == obj->end())
                return CommandResult::reject(missing_argument_message(command, name));
            if (!it->value().is_string())
                return CommandResult::reject(argument_type_message(command, name));
        }
        return body(Args(obj));
    }
    // Reached only when no row's name equals the command exactly; case differences do not match.
    return CommandResult::reject(unknown_command_message(command));
}

}  // namespace quillox
