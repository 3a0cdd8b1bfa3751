#pragma once

// The API keys of the AI providers that the interface calls directly. They live in the desktop
// keyring, one item per provider ("ai-key-" + provider); a key is never logged, never written to
// a file and never part of an error text.
//
// The dispatcher answers each before it returns: one short keyring call each.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/secret_store/secret_store.hpp"

namespace varnello::desktop {

// Builds the keyring item of the given item name. The application passes one that makes
// `OsKeychain`s; tests one that makes in-memory items.
using SecretStoreFactory =
    std::function<std::unique_ptr<mt5_bridge_core::secret_store::SecretStore>(std::string user)>;

// Makes `OsKeychain` items.
SecretStoreFactory os_keychain_factory();

inline constexpr std::size_t kMaxAiKeyBytes = 512;

// The keyring item of `provider`, which must be exactly "google", "openai" or "anthropic".
// Error: "unknown AI provider: {}" with the provider as written.
mt5_bridge_core::Result<std::unique_ptr<mt5_bridge_core::secret_store::SecretStore>> ai_key_store(
    const SecretStoreFactory& secrets, std::string_view provider);

// IPC `ai_key_get` {provider}: the stored key, or nothing (JSON null) when none is stored.
mt5_bridge_core::Result<std::optional<std::string>> ai_key_get(const SecretStoreFactory& secrets,
                                                               std::string_view provider);

// IPC `ai_key_set` {provider, key}: stores the key trimmed of white space at both ends, replacing
// an earlier one. A trimmed key that is empty or above 512 bytes gives "enter a valid API key",
// checked before the provider. A failed write leaves the earlier key in place.
mt5_bridge_core::Status ai_key_set(const SecretStoreFactory& secrets, std::string_view provider,
                                   std::string_view key);

// IPC `ai_key_delete` {provider}: removes the key; a missing key counts as removed.
mt5_bridge_core::Status ai_key_delete(const SecretStoreFactory& secrets, std::string_view provider);

}  // namespace varnello::desktop
