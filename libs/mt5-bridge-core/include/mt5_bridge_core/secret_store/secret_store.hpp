#pragma once

// Secrets (the cloud bridge token, the Expert Advisor's web token, AI provider keys) live in the
// desktop keyring, one item per name. `SecretStore` is the seam: callers hold a shared store and
// tests put the in-memory one in the keyring's place.
//
// Secret texts never appear in an error message or a log line of this module.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/error/error.hpp"

namespace mt5_bridge_core::secret_store {

// The keyring service every item of the application lives under (the application identifier).
inline constexpr std::string_view kService = "app.varnello.desktop";
// Item names in use.
inline constexpr std::string_view kCloudBridgeTokenUser = "cloud-bridge-token";
inline constexpr std::string_view kCloudEaTokenUser = "cloud-ea-token";

// One secret item. Safe to call from any thread; every call blocks until the store has answered.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored secret, or nothing when the item does not exist (not an error).
  virtual Result<std::optional<std::string>> get() = 0;
  // Stores `secret`, creating the item or replacing its secret.
  virtual Status set(std::string_view secret) = 0;
  // Removes the item; a missing item counts as removed.
  virtual Status remove() = 0;
};

// One item of the desktop keyring (Secret Service over D-Bus), named by (`service`, `user`).
// Constructing one touches nothing. The first keyring operation of the process connects to the
// Secret Service and that outcome is kept for the life of the process: when the service was
// missing then, every operation fails with "OS keychain unavailable: ..." until a restart.
// Errors: "OS keychain unavailable: {}", "OS keychain read failed: {}" (also for a secret that is
// not UTF-8), "OS keychain write failed: {}", "OS keychain delete failed: {}", each with the
// keyring layer's own text.
class OsKeychain final : public SecretStore {
 public:
  // The cloud bridge token's item.
  OsKeychain() : OsKeychain(std::string(kCloudBridgeTokenUser)) {}
  explicit OsKeychain(std::string user) : user_(std::move(user)) {}

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }

  Result<std::optional<std::string>> get() override;
  Status set(std::string_view secret) override;
  Status remove() override;

 private:
  std::string service_{kService};
  std::string user_;
};

// Secrets held in memory, keyed by item name, shared by every `MemorySecretStore` made on it.
// `fail_with` makes every later operation fail with the given text (a locked or absent keyring).
class MemorySecretVault {
 public:
  std::optional<std::string> get(const std::string& user) const;
  void fail_with(std::optional<std::string> message);

 private:
  friend class MemorySecretStore;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  std::optional<std::string> failure_;
};

// One item of a `MemorySecretVault`.
class MemorySecretStore final : public SecretStore {
 public:
  MemorySecretStore(std::shared_ptr<MemorySecretVault> vault, std::string user)
      : vault_(std::move(vault)), user_(std::move(user)) {}

  Result<std::optional<std::string>> get() override;
  Status set(std::string_view secret) override;
  Status remove() override;

 private:
  std::shared_ptr<MemorySecretVault> vault_;
  std::string user_;
};

}  // namespace mt5_bridge_core::secret_store
