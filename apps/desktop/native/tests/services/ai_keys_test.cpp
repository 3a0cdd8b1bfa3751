/*
 * Runs the functions that store, read and delete an AI provider's API key against a
 * MemorySecretVault instead of an OS keychain. Each test gets a fresh vault and a factory that
 * makes stores over it; the functions are handed the factory, while the test reaches the vault
 * directly to see what was stored or to make it fail. Results carry a value or an error, and error
 * messages are compared word for word.
 */
#include <gtest/gtest.h>

#include "services/ai_keys.hpp"

namespace varnello::desktop {
namespace {

using mt5_bridge_core::secret_store::MemorySecretStore;
using mt5_bridge_core::secret_store::MemorySecretVault;

class AiKeys : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySecretVault> vault = std::make_shared<MemorySecretVault>();
  // The lambda reads vault through this on each call, so the stores it makes share one vault and a
  // key set through one can be read through the next. It must not outlive the fixture.
  SecretStoreFactory secrets = [this](std::string user) { return std::make_unique<MemorySecretStore>(vault, user); };
};

TEST_F(AiKeys, SetGetDeleteUnderEachProvidersOwnItem) {
  for (std::string provider : {"google", "openai", "anthropic"}) {
    // A key that was never set is a success holding nullopt, so callers can tell it from a keyring
    // failure, which is an error.
    EXPECT_EQ(ai_key_get(secrets, provider).value(), std::nullopt) << "never set reads as null";
    ASSERT_TRUE(ai_key_set(secrets, provider, "  \tsk-" + provider + "\n ").has_value());
    // Looks past ai_key_get into the vault, so trimming on read alone would not pass: for openai
    // the item "ai-key-openai" must hold exactly "sk-openai".
    EXPECT_EQ(vault->get("ai-key-" + provider), "sk-" + provider) << "stored trimmed";
    EXPECT_EQ(ai_key_get(secrets, provider).value(), "sk-" + provider);
  }
  // Pasted with Unicode white space around it: a no-break space, an em space, a vertical tab.
  ASSERT_TRUE(ai_key_set(secrets, "openai", "\u00A0\u2003replaced\u3000\v").has_value());
  EXPECT_EQ(ai_key_get(secrets, "openai").value(), "replaced");
  EXPECT_EQ(ai_key_get(secrets, "google").value(), "sk-google");

  ASSERT_TRUE(ai_key_delete(secrets, "openai").has_value());
  ASSERT_TRUE(ai_key_delete(secrets, "openai").has_value()) << "deleting twice succeeds";
  EXPECT_EQ(ai_key_get(secrets, "openai").value(), std::nullopt);
  EXPECT_EQ(ai_key_get(secrets, "anthropic").value(), "sk-anthropic");
}

TEST_F(AiKeys, RefusesBadKeysAndProvidersWithTheirTexts) {
  // 512 characters is the longest key accepted. With a space on each side the input is 514 long,
  // so the limit has to be applied after trimming.
  const std::string longest(512, 'k');
  ASSERT_TRUE(ai_key_set(secrets, "google", " " + longest + " ").has_value());
  EXPECT_EQ(ai_key_get(secrets, "google").value(), longest);
  // A no-break space (U+00A0) and an em space (U+2003) count as white space too.
  ASSERT_TRUE(ai_key_set(secrets, "google", "\u00a0key\u2003").has_value());
  EXPECT_EQ(ai_key_get(secrets, "google").value(), "key");

  struct Case {
    std::string provider;
    std::string key;
    std::string error;
  };
  // Provider names are matched exactly, with no case folding, and the message repeats the name as
  // given, so an empty name leaves nothing after the colon.
  for (const Case& c : std::vector<Case>{
           {"google", "", "enter a valid API key"},
           {"google", " \t\r\n ", "enter a valid API key"},
           {"google", std::string(513, 'k'), "enter a valid API key"},
           {"nobody", "  ", "enter a valid API key"},  // the key is checked before the provider
           {"Google", "k", "unknown AI provider: Google"},
           {"open ai", "k", "unknown AI provider: open ai"},
           {"", "k", "unknown AI provider: "},
       }) {
    auto r = ai_key_set(secrets, c.provider, c.key);
    ASSERT_FALSE(r.has_value()) << c.provider;
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_EQ(ai_key_get(secrets, "google").value(), "key") << "a refused set keeps the earlier key";
  EXPECT_EQ(ai_key_get(secrets, "OPENAI").error().message, "unknown AI provider: OPENAI");
  EXPECT_EQ(ai_key_delete(secrets, "anthropic ").error().message, "unknown AI provider: anthropic ");
  EXPECT_EQ(ai_key_store(secrets, "gemini").error().message, "unknown AI provider: gemini");
}

TEST_F(AiKeys, KeyringFailuresPassThroughUnchangedAndKeepTheEarlierKey) {
  ASSERT_TRUE(ai_key_set(secrets, "anthropic", "earlier").has_value());
  // The refused write must leave "earlier" in place; the last read proves it.
  vault->fail_with("OS keychain write failed: the collection is locked");
  EXPECT_EQ(ai_key_set(secrets, "anthropic", "newer").error().message,
            "OS keychain write failed: the collection is locked");
  vault->fail_with("OS keychain unavailable: no bus");
  EXPECT_EQ(ai_key_get(secrets, "anthropic").error().message, "OS keychain unavailable: no bus");
  EXPECT_EQ(ai_key_delete(secrets, "anthropic").error().message, "OS keychain unavailable: no bus");
  // Passing nullopt ends the failure, so the read below sees what the vault really holds.
  vault->fail_with(std::nullopt);
  EXPECT_EQ(ai_key_get(secrets, "anthropic").value(), "earlier");
}

}  // namespace
}  // namespace varnello::desktop
