// The secure storage commands against a real Secret Service. Run through with-session-bus:
//   --keyring     Keyring.*          an unlocked gnome-keyring on a private bus
//   --no-secrets  NoSecretService.*  a bus on which nothing answers as the Secret Service
#include "lib/secure_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <boost/json.hpp>

#include "lib/commands.h"

using namespace quillox;
namespace json = boost::json;

namespace {

// Runs a command through dispatch and turns a failure into {"error": message}. Successes and
// failures can then be compared as one JSON value.
json::value run(const char* command, json::object a = {}) {
    CommandResult r = dispatch(command, a);
    if (!r.ok) return json::object{{"error", r.message}};
    return r.value;
}
// Both helpers build the argument object the commands read: "key", and for secure_set also
// "value".
json::value get(const char* key) { return run("secure_get", {{"key", key}}); }
json::value set(const char* key, std::string_view value) {
    return run("secure_set", {{"key", key}, {"value", value}});
}

// Writes an entry the way another program could: same service and account, raw bytes, and an
// extra attribute so it does not replace ours.
void store_foreign(const char* key, std::string_view bytes, const char* target) {
    // A schema with its own name and SECRET_SCHEMA_DONT_MATCH_NAME, so items match by attributes
    // alone. The added "target" attribute keeps each stored item separate from others that share
    // service and username.
    static const SecretSchema schema = {"org.example.Other",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    GError* err = nullptr;
    // Storing needs a Secret Service proxy with an open session. After the store, the shared
    // connection is dropped with secret_service_disconnect.
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    ASSERT_TRUE(svc) << (err ? err->message : "");
    GHashTable* attrs = secret_attributes_build(&schema, "service", "com.brenmar.quillox",
                                                "username", key, "target", target, nullptr);
    // The bytes are given with an explicit length, so data that is not valid UTF-8 can be stored
    // as is.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                          "application/octet-stream");
    // Stored in the default collection under the label "other".
    ASSERT_TRUE(secret_service_store_sync(svc, &schema, attrs, SECRET_COLLECTION_DEFAULT, "other",
                                          value, nullptr, &err))
        << (err ? err->message : "");
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(svc);
    secret_service_disconnect();
}

// Each Keyring test starts and ends with secure_clear. SetUp asserts that the clear returned null,
// so no test runs on a store left in an unknown state.
class Keyring : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(run("secure_clear"), nullptr); }
    void TearDown() override { run("secure_clear"); }
};

}  // namespace

TEST_F(Keyring, SetThenGetRoundTrips) {
    // An absent entry reads as null, not as an error.
    EXPECT_EQ(get("refreshToken"), nullptr);
    EXPECT_EQ(set("refreshToken", "abc"), nullptr);
    EXPECT_EQ(get("refreshToken"), json::value("abc"));
    // A later value replaces the earlier one rather than adding a second entry.
    EXPECT_EQ(set("refreshToken", "def"), nullptr);
    EXPECT_EQ(get("refreshToken"), json::value("def"));
}

TEST_F(Keyring, ValuesAreStoredExactly) {
    // Empty, padded, non-ASCII and multi-line values must all come back byte for byte.
    const char* values[] = {"", " padded ", "ünïcødé ✓ 🔑", "line\nbreak", "QX-ABCDEF-GHIJKL-MNOPQ"};
    for (const char* v : values) {
        ASSERT_EQ(set("secretKey", v), nullptr) << v;
        EXPECT_EQ(get("secretKey"), json::value(v)) << "'" << v << "'";
    }
    // The empty text is a value, not an absent entry.
    ASSERT_EQ(set("email", ""), nullptr);
    EXPECT_EQ(get("email"), json::value(""));
    // The list follows the fixed key order, with secretKey before email, not the order in which
    // the entries were written.
    EXPECT_EQ(run("secure_list"), (json::array{"secretKey", "email"}));
}

TEST_F(Keyring, ListFollowsTheFixedOrder) {
    // An empty store lists as an empty array.
    EXPECT_EQ(run("secure_list"), json::array{});
    set("email", "a@example.com");
    set("accessToken", "tok");
    // email was written before accessToken, yet accessToken is listed first, because the order
    // comes from kKeyNames.
    EXPECT_EQ(run("secure_list"), (json::array{"accessToken", "email"}));
    // Once every allowed name is set, the list equals kKeyNames in order.
    for (auto key : secure_store::kKeyNames) set(std::string(key).c_str(), "x");
    json::array all;
    for (auto key : secure_store::kKeyNames) all.emplace_back(key);
    EXPECT_EQ(run("secure_list"), all);
}

TEST_F(Keyring, DeleteAndClear) {
    // Deleting an entry that is absent still succeeds with null.
    EXPECT_EQ(run("secure_delete", {{"key", "deviceId"}}), nullptr);  // nothing there: fine
    set("deviceId", "d1");
    set("email", "a@example.com");
    EXPECT_EQ(run("secure_delete", {{"key", "deviceId"}}), nullptr);
    EXPECT_EQ(get("deviceId"), nullptr);
    EXPECT_EQ(get("email"), json::value("a@example.com"));

    set("refreshToken", "r");
    set("accessToken", "a");
    set("accessExpiresAt", "1700000000000");
    set("secretKey", "QX-SECRET");
    // The clear removes every allowed key, including all those set just above.
    EXPECT_EQ(run("secure_clear"), nullptr);
    EXPECT_EQ(run("secure_list"), json::array{});
    for (auto key : secure_store::kKeyNames)
        EXPECT_EQ(get(std::string(key).c_str()), nullptr) << key;
}

TEST_F(Keyring, RefusedKeysTouchNothing) {
    set("email", "kept@example.com");
    // Key names are case-sensitive. A name in a different case is refused, and the stored email
    // stays as it was.
    EXPECT_EQ(set("Email", "other"),
              json::value(json::object{
                  {"error", "secure_store: key 'Email' is not an allowed secret name"}}));
    EXPECT_EQ(run("secure_delete", {{"key", "EMAIL"}}),
              json::value(json::object{
                  {"error", "secure_store: key 'EMAIL' is not an allowed secret name"}}));
    EXPECT_EQ(get("email"), json::value("kept@example.com"));
    EXPECT_EQ(run("secure_list"), json::array{"email"});
}

TEST_F(Keyring, ForeignEntriesAreReportedNotMisread) {
    // Foreign bytes that are not UTF-8 make secure_get fail with this message rather than return
    // altered text.
    store_foreign("accessToken", "\xff\xfe binary", "t1");
    EXPECT_EQ(get("accessToken"),
              json::value(json::object{{"error", "Data is not UTF-8 encoded"}}));
    // Unreadable values are left out of the list; others are unaffected.
    set("email", "a@example.com");
    // The unreadable entry is left out of the list, while email is still listed.
    EXPECT_EQ(run("secure_list"), json::array{"email"});

    // A second foreign item with a different target means two items now match accessToken's
    // attributes.
    store_foreign("accessToken", "second", "t2");
    json::value r = get("accessToken");
    ASSERT_TRUE(r.is_object());
    std::string message(r.at("error").as_string());
    // Only the leading count is fixed by this check; the rest of the message is not compared.
    EXPECT_TRUE(message.starts_with("Entry is matched by 2 credentials: ")) << message;
    // With two candidates no write picks one at random.
    json::value w = set("accessToken", "new");
    ASSERT_TRUE(w.is_object());
    EXPECT_TRUE(std::string(w.at("error").as_string()).starts_with("Entry is matched by 2"));

    // Clearing removes what it can and never fails.
    EXPECT_EQ(run("secure_clear"), nullptr);
    EXPECT_EQ(get("email"), nullptr);
}

TEST(NoSecretService, StorageCommandsReportTheUnreachableStore) {
    // secure_get and secure_delete both fail with the fixed prefix followed by a non-empty detail.
    for (const char* command : {"secure_get", "secure_delete"}) {
        json::value r = run(command, {{"key", "email"}});
        ASSERT_TRUE(r.is_object()) << command;
        std::string message(r.at("error").as_string());
        EXPECT_TRUE(message.starts_with("Couldn't access platform secure storage: ")) << message;
        EXPECT_GT(message.size(), std::string("Couldn't access platform secure storage: ").size());
    }
    json::value s = set("refreshToken", "abc");
    ASSERT_TRUE(s.is_object());
    EXPECT_TRUE(std::string(s.at("error").as_string())
                    .starts_with("Couldn't access platform secure storage: "));
    // Without a Secret Service, secure_list returns an empty array and secure_clear returns null:
    // neither fails.
    EXPECT_EQ(run("secure_list"), json::array{});
    EXPECT_EQ(run("secure_clear"), nullptr);
    // Key refusal still comes first.
    EXPECT_EQ(get("nope"),
              json::value(json::object{
                  {"error", "secure_store: key 'nope' is not an allowed secret name"}}));
}
