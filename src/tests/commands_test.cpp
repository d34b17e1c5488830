// Dispatch and argument checks. The session bus points nowhere in this binary, so any call that
// wrongly reached the secret store would answer "Couldn't access platform secure storage: ...".
#include "lib/commands.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>

using namespace quillox;
namespace json = boost::json;

namespace {

// Parses JSON text into the arguments value; every case here is valid JSON, including bare null,
// numbers and strings.
json::value args(const char* text) { return json::parse(text); }

// Arguments default to an empty object.
CommandResult call(const char* command, const char* a = "{}") { return dispatch(command, args(a)); }

}  // namespace

// The names are compared as an ordered list, so the table's order is pinned, not only its
// contents.
TEST(CommandTable, ElevenCommandsWithStringArguments) {
    std::vector<std::string> names;
    for (const auto& c : command_table()) names.emplace_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "secure_get", "secure_set", "secure_delete", "secure_list", "secure_clear",
                         "biometric_available", "biometric_set", "biometric_get",
                         "biometric_get_plain", "biometric_delete", "biometric_clear"}));
}

// The cases show these rules: missing or null arguments report the first missing key, and any
// other non-object is rejected whole. Key names match case-sensitively, and a present key with a
// non-string value, null included, is a type error. Command names must match exactly.
TEST(Dispatch, BridgeRejectsBadCallsBeforeAnyCommandRuns) {
    struct Case {
        const char* command;
        const char* args;
        std::string message;
    } cases[] = {
        {"secure_get", "{}", missing_argument_message("secure_get", "key")},
        {"secure_get", "null", missing_argument_message("secure_get", "key")},
        {"secure_get", "{\"Key\":\"email\"}", missing_argument_message("secure_get", "key")},
        {"secure_get", "{\"key\":null}", argument_type_message("secure_get", "key")},
        {"secure_get", "{\"key\":42}", argument_type_message("secure_get", "key")},
        {"secure_get", "{\"key\":[\"email\"]}", argument_type_message("secure_get", "key")},
        {"secure_get", "[\"email\"]", arguments_not_object_message("secure_get")},
        {"secure_get", "\"email\"", arguments_not_object_message("secure_get")},
        {"secure_set", "{\"key\":\"email\"}", missing_argument_message("secure_set", "value")},
        {"secure_set", "{\"value\":\"x\"}", missing_argument_message("secure_set", "key")},
        {"secure_set", "{\"key\":\"email\",\"value\":{}}",
         argument_type_message("secure_set", "value")},
        {"secure_delete", "{\"key\":true}", argument_type_message("secure_delete", "key")},
        {"biometric_set", "{\"key\":\"rt\"}", missing_argument_message("biometric_set", "value")},
        {"biometric_get_plain", "{}", missing_argument_message("biometric_get_plain", "key")},
        {"secure_list", "7", arguments_not_object_message("secure_list")},
        // Names are matched whole and case-sensitively.
        {"Secure_get", "{\"key\":\"email\"}", unknown_command_message("Secure_get")},
        {"secure_get ", "{\"key\":\"email\"}", unknown_command_message("secure_get ")},
        {"secure", "{}", unknown_command_message("secure")},
        {"", "{}", unknown_command_message("")},
        {"plugin:window|close", "{}", unknown_command_message("plugin:window|close")},
    };
    // The expected texts are built by the message helpers, whose exact wording the next test pins.
    for (const auto& c : cases) {
        CommandResult r = call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command << " " << c.args;
        EXPECT_EQ(r.message, c.message) << c.command << " " << c.args;
    }
}

TEST(Dispatch, BridgeMessagesNameTheProblem) {
    EXPECT_EQ(unknown_command_message("nope"), "unknown command 'nope'");
    EXPECT_EQ(missing_argument_message("secure_get", "key"),
              "command secure_get is missing required argument 'key'");
    EXPECT_EQ(argument_type_message("secure_set", "value"),
              "command secure_set: argument 'value' must be a string");
}

// The allow-list is exact: case changes, surrounding or embedded whitespace, control characters
// and the empty name are refused. So are names outside the secure set, such as auk, and the
// message quotes the key as given.
TEST(SecureStorageKeys, RefusedNamesNeverReachTheStore) {
    const char* refused[] = {"Email",    "EMAIL", "email ",       " email",        "",
                             "password", "auk",   "refreshtoken", "accessToken\n", "secretkey",
                             "email\tx"};
    for (const char* key : refused) {
        std::string expected =
            "secure_store: key '" + std::string(key) + "' is not an allowed secret name";
        json::object a{{"key", key}, {"value", "v"}};
        // A value is always supplied, so the key check is the only possible refusal for all three
        // commands.
        for (const char* command : {"secure_get", "secure_set", "secure_delete"}) {
            CommandResult r = dispatch(command, a);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, expected) << command << " '" << key << "'";
        }
    }
}

TEST(SecureStorageKeys, AcceptedNamesGoToTheStore) {
    // With no bus the store is unreachable: the refusal text must not appear for the seven names.
    for (const char* key : {"refreshToken", "accessToken", "accessExpiresAt", "deviceId",
                            "secretKey", "email", "cacheKeyWrapped"}) {
        // Each name passes the key check and then fails at the unreachable store, which shows that
        // it was accepted.
        CommandResult r = dispatch("secure_get", json::object{{"key", key}});
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.message.starts_with("Couldn't access platform secure storage: "))
            << r.message;
    }
}

// get, delete and set fail with the storage text, while list and clear still succeed, with an
// empty array and null.
TEST(SecureStorageUnreachable, EveryCommandAnswersWithoutABus) {
    for (const char* command : {"secure_get", "secure_delete"}) {
        CommandResult r = call(command, "{\"key\":\"email\"}");
        EXPECT_FALSE(r.ok) << command;
        EXPECT_TRUE(r.message.starts_with("Couldn't access platform secure storage: "))
            << r.message;
    }
    CommandResult set = call("secure_set", "{\"key\":\"email\",\"value\":\"a@b.c\"}");
    EXPECT_FALSE(set.ok);
    EXPECT_TRUE(set.message.starts_with("Couldn't access platform secure storage: "))
        << set.message;
    // The failure text never carries the value that was being stored.
    EXPECT_EQ(set.message.find("a@b.c"), std::string::npos);

    CommandResult list = call("secure_list");
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.value, json::array{});
    CommandResult clear = call("secure_clear");
    ASSERT_TRUE(clear.ok);
    EXPECT_TRUE(clear.value.is_null());
}

// Without a gate, availability is false, set and delete accept and return null, and reads give
// null. Only auk and rt pass the key check here, and auk can never be read through the plain path.
TEST(Biometric, LinuxHasNoGate) {
    struct Case {
        const char* command;
        const char* args;
        bool ok;
        const char* result_or_message;
    } cases[] = {
        {"biometric_available", "{}", true, "false"},
        {"biometric_available", "null", true, "false"},
        {"biometric_set", "{\"key\":\"auk\",\"value\":\"a2V5\"}", true, "null"},
        {"biometric_set", "{\"key\":\"rt\",\"value\":\"token\"}", true, "null"},
        {"biometric_get", "{\"key\":\"auk\"}", true, "null"},
        {"biometric_get", "{\"key\":\"rt\"}", true, "null"},
        {"biometric_get_plain", "{\"key\":\"rt\"}", true, "null"},
        {"biometric_get_plain", "{\"key\":\"auk\"}", false,
         "biometric: the AUK is only readable through the biometric gate"},
        // The key check comes before the AUK refusal.
        {"biometric_get_plain", "{\"key\":\"AUK\"}", false,
         "biometric: key 'AUK' is not an allowed secret name"},
        {"biometric_get", "{\"key\":\"refreshToken\"}", false,
         "biometric: key 'refreshToken' is not an allowed secret name"},
        {"biometric_set", "{\"key\":\"rt \",\"value\":\"x\"}", false,
         "biometric: key 'rt ' is not an allowed secret name"},
        {"biometric_delete", "{\"key\":\"\"}", false,
         "biometric: key '' is not an allowed secret name"},
        {"biometric_delete", "{\"key\":\"rt\"}", true, "null"},
        {"biometric_clear", "{}", true, "null"},
    };
    // Successful results are compared in serialized JSON form, so false and null are checked as
    // text.
    for (const auto& c : cases) {
        CommandResult r = call(c.command, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args;
        if (c.ok)
            EXPECT_EQ(json::serialize(r.value), c.result_or_message) << c.command << " " << c.args;
        else
            EXPECT_EQ(r.message, c.result_or_message) << c.command << " " << c.args;
    }
    // Nothing is kept: a refresh token set a moment ago is not readable.
    ASSERT_TRUE(call("biometric_set", "{\"key\":\"rt\",\"value\":\"kept?\"}").ok);
    // Reading back null right after a successful set shows that the value was not kept.
    EXPECT_TRUE(call("biometric_get_plain", "{\"key\":\"rt\"}").value.is_null());
}

// The address is set before any test runs, so every store access in this process fails to connect.
int main(int argc, char** argv) {
    // No session bus: the store is unreachable, so stray store access shows in the messages.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillox-test-bus", 1);
    unsetenv("DISPLAY");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
