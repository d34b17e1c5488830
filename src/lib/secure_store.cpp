#include "secure_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "config.h"

namespace quillox::secure_store {
namespace {

// Matches entries by service and user name only, whoever created them.
const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
struct UnrefDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, UnrefDeleter>;
struct HashDeleter {
    void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct ValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemList {
    GList* head = nullptr;
    ~ItemList() { g_list_free_full(head, g_object_unref); }
    guint size() const { return g_list_length(head); }
};

bool is_access_error(const GError* e) {
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
                return true;
            default:
                return false;
        }
    }
    // No session bus at all (cannot autolaunch, bad address) surfaces as an I/O error.
    if (e->domain == G_IO_ERROR) return true;
    if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
    return false;
}

Error from_gerror(const GError* e) {
    std::string detail = e->message ? e->message : "unknown error";
    // Remote errors carry a "GDBus.Error:name: " prefix that says nothing to a reader.
    if (e->domain == G_DBUS_ERROR || g_dbus_error_is_remote_error(e)) {
        GError* copy = g_error_copy(e);
        g_dbus_error_strip_remote_error(copy);
        detail = copy->message;
        g_error_free(copy);
    }
    if (is_access_error(e)) return {"Couldn't access platform secure storage: " + detail};
    return {"Platform secure storage failure: " + detail};
}

Error locked_error() {
    return {"Couldn't access platform secure storage: the secret store is locked"};
}

// A connection for one command; dropped again when the command ends so nothing outlives it.
class Session {
  public:
    Session() {
        GError* err = nullptr;
        service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err));
        if (err) error_.reset(err);
    }
    ~Session() {
        service_.reset();
        secret_service_disconnect();
    }
    SecretService* service() const { return service_.get(); }
    std::optional<Error> failure() const {
        if (service_) return std::nullopt;
        if (error_) return from_gerror(error_.get());
        return Error{"Couldn't access platform secure storage: no secret service"};
    }

  private:
    Ref<SecretService> service_;
    ErrorPtr error_;
};

std::unique_ptr<GHashTable, HashDeleter> attributes(std::string_view key) {
    std::string k(key);
    return std::unique_ptr<GHashTable, HashDeleter>(secret_attributes_build(
        &kSchema, "service", std::string(config::kAppId).c_str(), "username", k.c_str(), nullptr));
}

struct Found {
    std::optional<Error> error;
    ItemList items;
};

// All entries for (service, key), unlocked where the store allows it.
void search(SecretService* svc, std::string_view key, bool load_secrets, Found& out) {
    auto attrs = attributes(key);
    GError* err = nullptr;
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    out.items.head = secret_service_search_sync(
        svc, &kSchema, attrs.get(), static_cast<SecretSearchFlags>(flags), nullptr, &err);
    if (err) {
        out.error = from_gerror(err);
        g_error_free(err);
        return;
    }
    guint n = out.items.size();
    if (n > 1) {
        std::string list;
        for (GList* l = out.items.head; l; l = l->next) {
            if (!list.empty()) list += ", ";
            list += g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
        }
        out.error =
            Error{"Entry is matched by " + std::to_string(n) + " credentials: [" + list + "]"};
        return;
    }
    for (GList* l = out.items.head; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data))) out.error = locked_error();
}

std::string label_for(std::string_view key) {
    return std::string(config::kProductName) + " (" + std::string(key) + ")";
}

}  // namespace

std::optional<std::string> key_check(std::string_view key) {
    for (auto name : kKeyNames)
        if (name == key) return std::nullopt;
    return "secure_store: key '" + std::string(key) + "' is not an allowed secret name";
}

namespace {

GetResult get_in(const Session& s, std::string_view key) {
    if (auto e = s.failure()) return {e, std::nullopt};
    Found f;
    search(s.service(), key, true, f);
    if (f.error) return {f.error, std::nullopt};
    if (!f.items.head) return {};
    std::unique_ptr<SecretValue, ValueDeleter> secret(
        secret_item_get_secret(SECRET_ITEM(f.items.head->data)));
    if (!secret)
        return {Error{"Couldn't access platform secure storage: the secret is locked"}, {}};
    gsize len = 0;
    const gchar* bytes = secret_value_get(secret.get(), &len);
    if (!g_utf8_validate(bytes, static_cast<gssize>(len), nullptr))
        return {Error{"Data is not UTF-8 encoded"}, std::nullopt};
    return {std::nullopt, std::string(bytes, len)};
}

std::optional<Error> remove_in(const Session& s, std::string_view key) {
    if (auto e = s.failure()) return e;
    Found f;
    search(s.service(), key, false, f);
    if (f.error) return f.error;
    if (!f.items.head) return std::nullopt;
    GError* err = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(f.items.head->data), nullptr, &err)) {
        if (!err) return locked_error();
        Error e = from_gerror(err);
        g_error_free(err);
        return e;
    }
    return std::nullopt;
}

}  // namespace

GetResult get(std::string_view key) { return get_in(Session(), key); }

std::optional<Error> set(std::string_view key, std::string_view value) {
    Session s;
    if (auto e = s.failure()) return e;
    Found f;
    search(s.service(), key, false, f);
    if (f.error) return f.error;
    GError* err = nullptr;
    std::unique_ptr<SecretValue, ValueDeleter> secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    bool ok;
    if (f.items.head) {
        ok = secret_item_set_secret_sync(SECRET_ITEM(f.items.head->data), secret.get(), nullptr,
                                         &err);
    } else {
        auto attrs = attributes(key);
        ok =
            secret_service_store_sync(s.service(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                      label_for(key).c_str(), secret.get(), nullptr, &err);
    }
    if (err) {
        Error e = from_gerror(err);
        g_error_free(err);
        return e;
    }
    // A dismissed unlock prompt fails without an error.
    if (!ok) return locked_error();
    return std::nullopt;
}

std::optional<Error> remove(std::string_view key) { return remove_in(Session(), key); }

// One connection serves the whole pass over the seven names.
std::vector<std::string> list() {
    Session s;
    std::vector<std::string> names;
    for (auto key : kKeyNames) {
        auto r = get_in(s, key);
        if (!r.error && r.value) names.emplace_back(key);
    }
    return names;
}

void clear() {
    Session s;
    for (auto key : kKeyNames) (void)remove_in(s, key);
}

}  // namespace quillox::secure_store
