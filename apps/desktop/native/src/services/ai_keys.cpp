/*
 * Checks which provider is meant and passes reads, writes and removals of its API key to one
 * keyring item. All three operations get their item from ai_key_store, which compares the name
 * with a fixed list before it calls the factory, so an unknown provider reaches no item.
 */
#include "services/ai_keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "mt5_bridge_core/text/text.hpp"

namespace varnello::desktop {

using mt5_bridge_core::fail;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;
using mt5_bridge_core::secret_store::SecretStore;

namespace {

constexpr std::array<std::string_view, 3> kProviders = {"google", "openai", "anthropic"};

}  // namespace

SecretStoreFactory os_keychain_factory() {
  return [](std::string user) -> std::unique_ptr<SecretStore> {
    return std::make_unique<mt5_bridge_core::secret_store::OsKeychain>(std::move(user));
  };
}

Result<std::unique_ptr<SecretStore>> ai_key_store(const SecretStoreFactory& secrets, std::string_view provider) {
  // The comparison is exact, so "OpenAI" is refused. The name becomes part of the item name, where
  // a second spelling would mean a second item.
  if (std::ranges::find(kProviders, provider) == kProviders.end()) {
    return fail(fmt::format("unknown AI provider: {}", provider));
  }
  return secrets(fmt::format("ai-key-{}", provider));
}

Result<std::optional<std::string>> ai_key_get(const SecretStoreFactory& secrets, std::string_view provider) {
  MT5_TRY_ASSIGN(auto store, ai_key_store(secrets, provider));
  return store->get();
}

Status ai_key_set(const SecretStoreFactory& secrets, std::string_view provider, std::string_view key) {
  // A pasted key may carry white space at either end, a no-break space included.
  const std::string_view trimmed = mt5_bridge_core::text::trim_unicode(key);
  // The length is counted in bytes after trimming: 512 pass and 513 do not.
  if (trimmed.empty() || trimmed.size() > kMaxAiKeyBytes) return fail("enter a valid API key");
  MT5_TRY_ASSIGN(auto store, ai_key_store(secrets, provider));
  return store->set(trimmed);
}

Status ai_key_delete(const SecretStoreFactory& secrets, std::string_view provider) {
  MT5_TRY_ASSIGN(auto store, ai_key_store(secrets, provider));
  return store->remove();
}

}  // namespace varnello::desktop
