#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "mt5_bridge_core/secret_store/secret_store.hpp"

namespace mt5_bridge_core::secret_store {
namespace {

using StoreFactory = std::function<std::unique_ptr<SecretStore>(const std::string& user)>;

// Item names unique to this run, so a keyring shared with other runs never mixes them up.
std::string unique_user(std::string_view base) {
  static const std::string suffix = std::to_string(std::random_device{}());
  return fmt::format("test-{}-{}", base, suffix);
}

// The behaviour every store must show, run against the in-memory store and the real keyring.
void expect_store_semantics(const StoreFactory& make) {
  const std::string user_a = unique_user("a");
  const std::string user_b = unique_user("b");
  auto a = make(user_a);

  auto never = a->get();
  ASSERT_TRUE(never.has_value()) << never.error().message;
  EXPECT_FALSE(never->has_value());
  ASSERT_TRUE(a->remove().has_value());

  ASSERT_TRUE(a->set("first secret").has_value());
  EXPECT_EQ(a->get().value(), "first secret");
  ASSERT_TRUE(a->set("sécond secret").has_value());
  EXPECT_EQ(a->get().value(), "sécond secret");

  auto same = make(user_a);
  EXPECT_EQ(same->get().value(), "sécond secret");
  auto other = make(user_b);
  EXPECT_FALSE(other->get().value().has_value());
  ASSERT_TRUE(other->set("b's own").has_value());
  EXPECT_EQ(a->get().value(), "sécond secret");

  ASSERT_TRUE(a->remove().has_value());
  EXPECT_FALSE(a->get().value().has_value());
  EXPECT_FALSE(same->get().value().has_value());
  ASSERT_TRUE(a->remove().has_value());
  EXPECT_EQ(other->get().value(), "b's own");
  ASSERT_TRUE(other->remove().has_value());
}

TEST(MemorySecretStore, BehavesAsAKeyringItem) {
  auto vault = std::make_shared<MemorySecretVault>();
  expect_store_semantics([&](const std::string& user) { return std::make_unique<MemorySecretStore>(vault, user); });
}

TEST(MemorySecretStore, InjectedFailureReachesEveryOperationAndKeepsTheSecret) {
  auto vault = std::make_shared<MemorySecretVault>();
  MemorySecretStore store(vault, "k");
  ASSERT_TRUE(store.set("kept").has_value());
  vault->fail_with("OS keychain write failed: locked");
  EXPECT_EQ(store.get().error().message, "OS keychain write failed: locked");
  EXPECT_EQ(store.set("new").error().message, "OS keychain write failed: locked");
  EXPECT_EQ(store.remove().error().message, "OS keychain write failed: locked");
  vault->fail_with(std::nullopt);
  EXPECT_EQ(store.get().value(), "kept");
}

TEST(OsKeychain, NamesItsItemUnderTheApplication) {
  OsKeychain bridge;
  EXPECT_EQ(bridge.service(), "app.varnello.desktop");
  EXPECT_EQ(bridge.user(), "cloud-bridge-token");
  EXPECT_EQ(OsKeychain("ai-key-openai").user(), "ai-key-openai");
}

// The keyring tests need a Secret Service of their own; ctest runs this program through the
// launcher beside this file, which starts one (a private D-Bus session with an unlocked keyring in
// a scratch home) and says so through the environment. Run by hand without it, they are skipped.
bool secret_service_running() {
  const char* state = std::getenv("VARNELLO_SECRET_SERVICE");
  return state != nullptr && std::string_view(state) == "running";
}
constexpr std::string_view kNoService = "no private Secret Service was started (run through ctest or run_with_secret_service.sh)";

TEST(OsKeychain, BehavesAsAKeyringItemAgainstARealSecretService) {
  if (!secret_service_running()) GTEST_SKIP() << kNoService;
  expect_store_semantics([](const std::string& user) { return std::make_unique<OsKeychain>(user); });
}

// Must be the process's first keyring use: ctest runs each test in a process of its own.
TEST(OsKeychain, StaysUnavailableWhenTheServiceWasMissingAtFirstUse) {
  if (!secret_service_running()) GTEST_SKIP() << kNoService;
  if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1) GTEST_SKIP() << "needs a process of its own";
  const std::string real_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varnello-no-bus", 1);

  OsKeychain item(unique_user("first-use"));
  const std::string prefix = "OS keychain unavailable: ";
  EXPECT_TRUE(item.get().error().message.starts_with(prefix));
  EXPECT_TRUE(item.set("x").error().message.starts_with(prefix));
  EXPECT_TRUE(item.remove().error().message.starts_with(prefix));

  // The service is reachable now, yet the process keeps its first answer.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", real_bus.c_str(), 1);
  GError* err = nullptr;
  SecretService* direct = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  ASSERT_NE(direct, nullptr) << (err != nullptr ? err->message : "");
  g_object_unref(direct);
  auto again = item.get();
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().message.starts_with(prefix)) << again.error().message;
}

}  // namespace
}  // namespace mt5_bridge_core::secret_store
