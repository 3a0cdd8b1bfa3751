/*
 * Keeps secrets in process memory, in a map from user to secret that belongs to a vault. Each
 * store works on one user's entry of its vault under the vault's mutex, so stores sharing a vault
 * see each other's changes. A failure set on the vault makes every store operation fail until it
 * is cleared, while the vault's own lookup ignores it.
 */
#include "mt5_bridge_core/secret_store/secret_store.hpp"

namespace mt5_bridge_core::secret_store {

std::optional<std::string> MemorySecretVault::get(const std::string& user) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(user);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemorySecretVault::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

Result<std::optional<std::string>> MemorySecretStore::get() {
  std::lock_guard lock(vault_->mutex_);
  if (vault_->failure_) return fail(*vault_->failure_);
  auto it = vault_->items_.find(user_);
  if (it == vault_->items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

Status MemorySecretStore::set(std::string_view secret) {
  std::lock_guard lock(vault_->mutex_);
  if (vault_->failure_) return fail(*vault_->failure_);
  vault_->items_.insert_or_assign(user_, std::string(secret));
  return {};
}

Status MemorySecretStore::remove() {
  std::lock_guard lock(vault_->mutex_);
  if (vault_->failure_) return fail(*vault_->failure_);
  vault_->items_.erase(user_);
  return {};
}

}  // namespace mt5_bridge_core::secret_store
