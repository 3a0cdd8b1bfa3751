#include "services/ai_keys.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>

namespace varnello::desktop {

using mt5_bridge_core::fail;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;
using mt5_bridge_core::secret_store::SecretStore;

namespace {

constexpr std::array<std::string_view, 3> kProviders = {"google", "openai", "anthropic"};

// Unicode white space at both ends, as a pasted key may carry it (a no-break space included).
std::string_view trim(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end) {
    const gunichar c = g_utf8_get_char_validated(begin, end - begin);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    begin = g_utf8_next_char(begin);
  }
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr) break;
    const gunichar c = g_utf8_get_char_validated(last, end - last);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    end = last;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

SecretStoreFactory os_keychain_factory() {
  return [](std::string user) -> std::unique_ptr<SecretStore> {
    return std::make_unique<mt5_bridge_core::secret_store::OsKeychain>(std::move(user));
  };
}

Result<std::unique_ptr<SecretStore>> ai_key_store(const SecretStoreFactory& secrets, std::string_view provider) {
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
  const std::string_view trimmed = trim(key);
  if (trimmed.empty() || trimmed.size() > kMaxAiKeyBytes) return fail("enter a valid API key");
  MT5_TRY_ASSIGN(auto store, ai_key_store(secrets, provider));
  return store->set(trimmed);
}

Status ai_key_delete(const SecretStoreFactory& secrets, std::string_view provider) {
  MT5_TRY_ASSIGN(auto store, ai_key_store(secrets, provider));
  return store->remove();
}

}  // namespace varnello::desktop
