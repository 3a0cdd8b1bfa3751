/*
 * Stores, reads and deletes one secret per service and user in the desktop keyring through
 * libsecret. Each operation first obtains the shared connection, then builds the attributes that
 * identify the item, then makes a blocking call. Failures come back as error results with the
 * library's message, while a missing item is a normal outcome for reading and deleting. GLib
 * objects are released by hand, so each return path has to free what it holds.
 */
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <mutex>

#include "mt5_bridge_core/secret_store/secret_store.hpp"

namespace mt5_bridge_core::secret_store {
namespace {

// (service, user) names exactly one item; the schema name keeps other programs' items apart.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.varnello.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct Connection {
  SecretService* service = nullptr;  // kept for the life of the process
  std::string error;
};

// The Secret Service is reached once per process and the outcome kept, so a keyring that was
// missing at the first use stays unavailable until the application restarts.
const Connection& connection() {
  static Connection c;
  static std::once_flag once;
  std::call_once(once, [] {
    GError* err = nullptr;
    c.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (c.service == nullptr) {
      // The message is copied into the string here because the error that owns it is freed just
      // below.
      c.error = err != nullptr ? err->message : "the Secret Service did not answer";
    }
    if (err != nullptr) g_error_free(err);
  });
  return c;
}

Result<SecretService*> open_entry() {
  const Connection& c = connection();
  if (c.service == nullptr) return fail(fmt::format("OS keychain unavailable: {}", c.error));
  return c.service;
}

// Owns the attribute table for one call and releases it on every return path. Copying is deleted
// because two owners would release the same reference twice.
struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& user)
      : table(secret_attributes_build(schema(), "service", service.c_str(), "username", user.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Takes ownership of `err` and frees it after copying the text, so the caller must not use it
// again. The fallback serves when there is no error object.
std::string take_message(GError* err, std::string_view fallback) {
  std::string text = err != nullptr ? err->message : std::string(fallback);
  if (err != nullptr) g_error_free(err);
  return text;
}

}  // namespace

Result<std::optional<std::string>> OsKeychain::get() {
  MT5_TRY_ASSIGN(SecretService * service, open_entry());
  Attributes attrs(service_, user_);
  GError* err = nullptr;
  SecretValue* value = secret_service_lookup_sync(service, schema(), attrs.table, nullptr, &err);
  // The error is tested before the value, because a null value without an error means only that no
  // such item exists.
  if (err != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return fail(fmt::format("OS keychain read failed: {}", take_message(err, "")));
  }
  if (value == nullptr) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::optional<std::string> secret;
  if (bytes != nullptr && g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    // Copies the bytes, since they belong to `value` and are gone once it is released below.
    secret.emplace(bytes, length);
  }
  secret_value_unref(value);
  if (!secret) return fail("OS keychain read failed: the stored secret is not valid UTF-8 text");
  return secret;
}

Status OsKeychain::set(std::string_view secret) {
  MT5_TRY_ASSIGN(SecretService * service, open_entry());
  Attributes attrs(service_, user_);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const std::string label = fmt::format("Varnello {}", user_);
  GError* err = nullptr;
  const gboolean stored = secret_service_store_sync(service, schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value, nullptr, &err);
  // Released before the outcome is examined, so success and failure both free it.
  secret_value_unref(value);
  if (!stored || err != nullptr) {
    return fail(fmt::format("OS keychain write failed: {}", take_message(err, "the keyring refused the item")));
  }
  return {};
}

Status OsKeychain::remove() {
  MT5_TRY_ASSIGN(SecretService * service, open_entry());
  Attributes attrs(service_, user_);
  GError* err = nullptr;
  // FALSE without an error means nothing matched: already gone.
  secret_service_clear_sync(service, schema(), attrs.table, nullptr, &err);
  if (err != nullptr) return fail(fmt::format("OS keychain delete failed: {}", take_message(err, "")));
  return {};
}

}  // namespace mt5_bridge_core::secret_store
