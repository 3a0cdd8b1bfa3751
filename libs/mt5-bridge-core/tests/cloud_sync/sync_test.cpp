// The cloud sync service's state: the status it starts with, the sign-in lookups that read the
// store on every call, and the records it hands to the interface.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>

#include "cloud_sync/fixture.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "mt5_server/bridge_fixture.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

using testing::AsyncRunner;
using testing::CloudHarness;
using testing::kBridgeToken;

// Builds a CloudSync over a test store and a real engine, then compares its status, lookups and
// records with exact JSON or messages. The starting status comes from what the store holds when
// the service is built, so a test that wants a signed-in start seeds the store before calling
// make(). Lookups go through the runner, which returns their results to the test thread. The JSON
// is compared as text, so key order and nulls that are written out rather than left out both
// count.
constexpr std::string_view kEmptyStatus =
    R"({"connected":false,"email":null,"apiUrl":null,"lastSyncAt":null,"syncedTrades":0,"lastError":null})";

class CloudSyncTest : public ::testing::Test {
 protected:
  CloudSync make() { return harness.sync(bridge.engine(), runner.pool()); }
  // Writes straight to the store, so no service sees a sign-in happen. Call it before make() when
  // the test checks the starting status.
  void sign_in_in_store() {
    auto store = harness.store();
    ASSERT_TRUE(store.save_config({"https://api.example.com", "trader@example.com", SecretText(kBridgeToken)}).has_value());
  }

  // Background work on the io thread (history requests, revokes) must not resume into the
  // service or the pool, which go first.
  void TearDown() override { bridge.stop(); }

  // Declared first and so destroyed last: the harness and the runner's pool go before it, which is
  // why its io thread has to be stopped by then.
  mt5_server::testing::Bridge bridge;
  CloudHarness harness;
  AsyncRunner runner;
};

TEST_F(CloudSyncTest, AnEmptyStoreStartsSignedOut) {
  CloudSync sync = make();
  EXPECT_EQ(json::to_json(sync.status()), kEmptyStatus);
  EXPECT_EQ(runner.run(sync.config()), std::nullopt);
  // config() reports signed out as an empty optional, while these three return an error whose
  // ending names the feature that was asked for.
  EXPECT_EQ(runner.run(sync.require_config()).error().message, "Sign in to Varnello Cloud to sync drawing templates");
  EXPECT_EQ(runner.run(sync.journal_config()).error().message, "Sign in to Varnello Cloud to use the trade journal");
  EXPECT_EQ(runner.run(sync.backtest_config()).error().message, "Sign in to Varnello Cloud to save backtests");
}

TEST_F(CloudSyncTest, AStoredSignInStartsConnected) {
  sign_in_in_store();
  CloudSync sync = make();
  EXPECT_EQ(json::to_json(sync.status()),
            R"({"connected":true,"email":"trader@example.com","apiUrl":"https://api.example.com",)"
            R"("lastSyncAt":null,"syncedTrades":0,"lastError":null})");
  // Must repeat the values sign_in_in_store() saves; the comparison covers the token as well as
  // the address and email.
  const CloudConfig expected{"https://api.example.com", "trader@example.com", SecretText(kBridgeToken)};
  EXPECT_EQ(runner.run(sync.config()), expected);
  EXPECT_EQ(runner.run(sync.require_config()).value(), expected);
}

TEST_F(CloudSyncTest, ARowWithoutItsTokenStartsSignedOut) {
  sign_in_in_store();
  // The address and email stay saved and only the token goes: a sign-in counts only when both
  // halves are there.
  ASSERT_TRUE(harness.bridge_token_item()->remove().has_value());
  CloudSync sync = make();
  EXPECT_EQ(json::to_json(sync.status()), kEmptyStatus);
}

TEST_F(CloudSyncTest, AnUnreachableKeyringWarnsOnceAndReadsAsSignedOut) {
  sign_in_in_store();
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  // Attached before make(), so a warning logged while the service is being built is counted too.
  log::core()->sinks().push_back(sink);
  harness.vault()->fail_with("OS keychain unavailable: no Secret Service");
  CloudSync sync = make();
  EXPECT_EQ(json::to_json(sync.status()), kEmptyStatus);
  // The caller gets the ordinary signed-out message; the keychain's own error shows up only in the
  // log.
  EXPECT_EQ(runner.run(sync.require_config()).error().message, "Sign in to Varnello Cloud to sync drawing templates");
  EXPECT_EQ(runner.run(sync.config()), std::nullopt);
  // The logger is shared by the whole process, so the sink is taken off again before its lines are
  // counted.
  std::erase(log::core()->sinks(), sink);
  const auto lines = sink->last_formatted();
  // Building the service and two lookups all meet the failing vault, yet exactly one line may
  // carry the warning. It is matched as a substring because formatted lines also hold the logger's
  // prefix.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("failed to load cloud config: OS keychain unavailable: no Secret Service") !=
                                   std::string::npos;
                          }),
            1);
}

TEST_F(CloudSyncTest, EveryLookupReadsTheStoreAgain) {
  CloudSync sync = make();
  EXPECT_EQ(runner.run(sync.config()), std::nullopt);
  // Saved after the service was built: the same lookup that was just empty now finds a config, so
  // a result kept from the first call would fail here.
  ASSERT_TRUE(sync.store().save_config({"https://api.example.com", "a@b.c", SecretText(kBridgeToken)}).has_value());
  EXPECT_TRUE(runner.run(sync.config()).has_value());
  // A copy shares the store and the status.
  CloudSync copy = sync;
  // Cleared through the copy and read through the original, in the opposite direction to the save
  // above.
  ASSERT_TRUE(copy.store().clear_config().has_value());
  EXPECT_EQ(runner.run(sync.config()), std::nullopt);
  // Only the latest error is kept: "second" replaces "first", and the original sees it although
  // the copy set it.
  copy.set_error("first");
  copy.set_error("second");
  EXPECT_EQ(sync.status().last_error, "second");
}

TEST_F(CloudSyncTest, RulesViewBeforeAnyAccountShowsTheRulesInForce) {
  CloudSync sync = make();
  const RiskRulesView view = sync.rules_view();
  EXPECT_EQ(view.account_login, std::nullopt);
  EXPECT_EQ(view.rules, bridge.engine().lock_risk_guard()->rules());
  EXPECT_EQ(view.pending_rules, std::nullopt);
  const std::string json = json::to_json(view);
  // Only the two ends of the JSON are pinned, so rule fields after the first can change without
  // touching this test; a missing login or pending set is written as null.
  EXPECT_TRUE(json.starts_with(R"({"accountLogin":null,"rules":{"dailyLossLimitUsd":)")) << json;
  EXPECT_TRUE(json.ends_with(R"(},"pendingRules":null})")) << json;
  // The temporary from lock_risk_guard() ends with this statement, so it is no longer held when
  // rules_view() runs next.
  bridge.engine().lock_risk_guard()->select_account(42);
  EXPECT_EQ(sync.rules_view().account_login, 42);
}

TEST_F(CloudSyncTest, AuthOutcomesHaveTheirTwoShapes) {
  EXPECT_EQ(json::to_json(AuthOutcome{AuthOutcome::VerifyEmail{"trader@example.com"}}),
            R"({"kind":"verifyEmail","email":"trader@example.com"})");
  CloudStatus status;
  status.connected = true;
  status.email = "trader@example.com";
  status.api_url = "https://api.example.com";
  status.last_sync_at = 1'700'000'000;
  status.synced_trades = 3;
  // The status sits nested under its own key here, whereas verifyEmail puts the email beside
  // "kind"; a reader has to look at "kind" first.
  EXPECT_EQ(json::to_json(AuthOutcome{AuthOutcome::SignedIn{status}}),
            R"({"kind":"signedIn","status":{"connected":true,"email":"trader@example.com",)"
            R"("apiUrl":"https://api.example.com","lastSyncAt":1700000000,"syncedTrades":3,"lastError":null}})");
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
