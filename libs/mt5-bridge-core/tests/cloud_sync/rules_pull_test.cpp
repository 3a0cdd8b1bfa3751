// The account's rules pulled from the loopback web service into a running engine's Risk Guard:
// when a looser change stamped by the service is due, that an answer never lands on another
// account or over a local change made while it was on its way, equal rules, and the failures
// that end a pull.

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "cloud_sim/cloud_sim.hpp"
#include "cloud_sync/fixture.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_server/bridge_fixture.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

using mt5_server::testing::kNow;
using risk_guard::kSecsPerDay;
using testing::AsyncRunner;
using testing::CloudHarness;
using testing::kBridgeToken;
using varnello::cloud_sim::Fault;

constexpr std::int64_t kLogin = 42;
constexpr std::string_view kRiskPath = "/api/v1/risk-rules";
constexpr std::string_view kDisciplinePath = "/api/v1/discipline-rules";

state_store::RiskRules with_daily(double daily) {
  state_store::RiskRules rules;
  rules.daily_loss_limit_usd = daily;
  return rules;
}

// A rules answer with `stamp` as the raw text of its `updatedAt` (none: the key is left out).
std::string stamped(const state_store::RiskRules& rules, std::optional<std::string> stamp = std::nullopt) {
  std::string text = json::to_json(rules);
  if (stamp) text.insert(text.size() - 1, ",\"updatedAt\":" + *stamp);
  return text;
}

std::string rfc3339(std::int64_t utc) {
  return fmt::format("\"{:%Y-%m-%dT%H:%M:%S}Z\"", fmt::gmtime(static_cast<std::time_t>(utc)));
}

// A pull as an awaitable with a value, which the runner needs.
asio::awaitable<bool> pulled(CloudSync cloud) {
  co_await cloud.pull_rules();
  co_return true;
}

class RulesPull : public ::testing::Test {
 protected:
  RulesPull() {
    EXPECT_TRUE(sim.start());
    EXPECT_TRUE(harness.store().save_config({sim.base_url(), "trader@example.com", SecretText(kBridgeToken)}));
  }

  // The account followed and evaluated at `kNow` (broker time = UTC), with daily limit 300 in force
  // and nothing pending.
  void follow() {
    auto guard = bridge.engine().lock_risk_guard();
    guard->set_server_offset(0);
    guard->select_account(kLogin);
    guard->set_rules(with_daily(300));
    EXPECT_TRUE(guard->update_rules(with_daily(300)));
    (void)guard->evaluate_account(kLogin, kNow, 10'000);
  }
  void answer(std::string_view path, int status, std::string body, std::function<void()> meanwhile = {}) {
    sim.fault("GET", std::string(path), Fault{.status = status, .body = std::move(body), .while_outstanding = std::move(meanwhile)});
  }
  void pull() { runner.run(pulled(cloud)); }
  double daily() { return bridge.engine().lock_risk_guard()->rules().daily_loss_limit_usd; }
  std::optional<state_store::RiskRules> pending() { return bridge.engine().lock_risk_guard()->pending_rules(); }

  // Background work on the io thread (history requests, revokes) must not resume into the
  // service or the pool, which go first.
  void TearDown() override { bridge.stop(); }

  varnello::cloud_sim::CloudSim sim;
  mt5_server::testing::Bridge bridge;
  CloudHarness harness;
  AsyncRunner runner;
  CloudSync cloud = harness.sync(bridge.engine(), runner.pool());
};

TEST_F(RulesPull, TheServiceStampDecidesWhenALooserChangeIsDue) {
  struct Case {
    const char* name;
    std::optional<std::string> stamp;
    bool at_once;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"null", "null", false},
      {"later than the pull (the service's clock ahead)", rfc3339(kNow + 3 * kSecsPerDay), false},
      {"earlier today", rfc3339(kNow - 3600), false},
      {"an earlier broker day", rfc3339(kNow - kSecsPerDay), true},
  };
  for (const Case& c : cases) {
    follow();
    answer(kRiskPath, 200, stamped(with_daily(500), c.stamp));
    answer(kDisciplinePath, 404, R"({"error":"none"})");
    pull();
    auto guard = bridge.engine().lock_risk_guard();
    // The next account update applies what is due.
    (void)guard->evaluate_account(kLogin, kNow + 1, 10'000);
    if (c.at_once) {
      EXPECT_EQ(guard->rules().daily_loss_limit_usd, 500) << c.name;
      EXPECT_EQ(guard->pending_rules(), std::nullopt) << c.name;
    } else {
      EXPECT_EQ(guard->rules().daily_loss_limit_usd, 300) << c.name;
      EXPECT_EQ(guard->pending_rules(), with_daily(500)) << c.name;
      ASSERT_TRUE(guard->pending_risk_change()) << c.name;
      // Never later than the pull's own instant.
      EXPECT_EQ(guard->pending_risk_change()->requested_at, c.stamp == rfc3339(kNow - 3600) ? kNow - 3600 : kNow) << c.name;
    }
  }
}

TEST_F(RulesPull, AnAnswerIsNotAppliedOverALocalChangeMadeWhileItWasOnItsWay) {
  follow();
  // The trader saves stricter rules while the pull's request is outstanding; the answer it then
  // gets is older than that save.
  answer(kRiskPath, 200, stamped(with_daily(500)), [&] { EXPECT_TRUE(bridge.engine().lock_risk_guard()->update_rules(with_daily(200))); });
  pull();
  EXPECT_EQ(daily(), 200);
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_EQ(sim.hits("GET", kDisciplinePath), 0u);
  EXPECT_EQ(cloud.status().last_error, std::nullopt);

  // The same for the discipline answer: a local save between the two requests.
  answer(kRiskPath, 200, stamped(with_daily(200)));
  discipline::DisciplineRules local;
  local.max_trades_per_day = 3;
  answer(kDisciplinePath, 200, R"({"maxTradesPerDay":0})",
         [&] { ASSERT_TRUE(bridge.engine().lock_risk_guard()->update_discipline_rules(local)); });
  pull();
  EXPECT_EQ(bridge.engine().lock_risk_guard()->discipline().rules().max_trades_per_day, 3);
  EXPECT_EQ(bridge.engine().lock_risk_guard()->discipline().pending(), std::nullopt);
}

TEST_F(RulesPull, AnAnswerIsAppliedOnlyToTheAccountItWasFetchedFor) {
  follow();
  answer(kRiskPath, 200, stamped(with_daily(100)), [&] { bridge.engine().lock_risk_guard()->select_account(77); });
  pull();
  EXPECT_EQ(sim.requests().back().query.find("account")->second, "42");
  EXPECT_EQ(cloud.account().rules_account, kLogin);
  {
    auto guard = bridge.engine().lock_risk_guard();
    EXPECT_EQ(guard->selected_account(), 77);
    EXPECT_NE(guard->rules().daily_loss_limit_usd, 100);
  }
  EXPECT_EQ(sim.hits("GET", kDisciplinePath), 0u);
  EXPECT_EQ(cloud.status().last_error, std::nullopt);
}

TEST_F(RulesPull, WithNoAccountFollowedTheBarePathsAreAskedAndTheAnswersApply) {
  answer(kRiskPath, 200, stamped(with_daily(150)));
  answer(kDisciplinePath, 200, R"({"maxTradesPerDay":4,"updatedAt":null})");
  pull();
  for (const auto& r : sim.requests()) EXPECT_TRUE(r.query.empty()) << r.path;
  EXPECT_EQ(sim.hits("GET", kDisciplinePath), 1u);
  auto guard = bridge.engine().lock_risk_guard();
  EXPECT_EQ(guard->selected_account(), std::nullopt);
  EXPECT_EQ(guard->rules().daily_loss_limit_usd, 150);
  EXPECT_EQ(guard->discipline().rules().max_trades_per_day, 4);
}

TEST_F(RulesPull, RulesEqualToThoseInForceDropAPendingLooserChange) {
  follow();
  EXPECT_TRUE(bridge.engine().lock_risk_guard()->update_rules(with_daily(500)));
  ASSERT_EQ(pending(), with_daily(500));
  // The pending rules themselves change nothing.
  answer(kRiskPath, 200, stamped(with_daily(500)));
  answer(kDisciplinePath, 404, R"({"error":"none"})");
  pull();
  EXPECT_EQ(pending(), with_daily(500));
  // The rules in force: the looser change no longer stands on the service and must not come due.
  answer(kRiskPath, 200, stamped(with_daily(300)));
  answer(kDisciplinePath, 404, R"({"error":"none"})");
  pull();
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_EQ(bridge.engine().lock_risk_guard()->pending_risk_change(), std::nullopt);
  EXPECT_EQ(daily(), 300);
}

TEST_F(RulesPull, AFailedRequestIsLoggedAndBecomesTheLastError) {
  const std::string decoding = "Unexpected cloud API response: error decoding response body from " + sim.base_url() +
                               std::string(kRiskPath) + "?account=42: ";
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {404, R"({"error":"No rules saved for this account"})", "Cloud API error (404): No rules saved for this account"},
      {200, "null", decoding + "invalid type: null, expected struct Stamped"},
      {200, stamped(with_daily(500), "5"), decoding + "invalid type: integer `5`, expected a string"},
      {200, stamped(with_daily(500), "\"yesterday\""), decoding + "invalid RFC 3339 date and time \"yesterday\""},
      {200, stamped(with_daily(500), "null,\"updatedAt\":null"), decoding + "duplicate field `updatedAt`"},
      // A service that repeats the request's token gets it neither into the log nor to the page.
      {401, R"({"error":"rejected Bridge )" + kBridgeToken + R"("})", "Cloud API error (401): rejected <redacted>"},
      {200, stamped(with_daily(500), "\"" + kBridgeToken + "\""), decoding + "invalid RFC 3339 date and time \"<redacted>\""},
  };
  follow();
  for (const Case& c : cases) {
    answer(kRiskPath, c.status, c.body);
    pull();
    EXPECT_EQ(cloud.status().last_error, c.error) << c.body;
    EXPECT_EQ(bridge.logged("risk rule pull failed: " + c.error), 1u) << c.body;
  }
  EXPECT_EQ(sim.hits("GET", kDisciplinePath), 0u);
  EXPECT_EQ(daily(), 300);

  // A failed discipline request keeps the risk rules already applied.
  answer(kRiskPath, 200, stamped(with_daily(250)));
  answer(kDisciplinePath, 500, "");
  pull();
  EXPECT_EQ(daily(), 250);
  EXPECT_EQ(cloud.status().last_error, "Cloud API error (500): Internal Server Error");
  EXPECT_EQ(bridge.logged("discipline rule pull failed: Cloud API error (500): Internal Server Error"), 1u);
}

TEST_F(RulesPull, DisciplineRulesTheRiskGuardRefusesAreOnlyLogged) {
  follow();
  cloud.set_error("earlier");
  answer(kRiskPath, 200, stamped(with_daily(300)));
  answer(kDisciplinePath, 200, R"({"maxTradesPerDay":101})");
  pull();
  EXPECT_EQ(bridge.logged("cloud discipline rules rejected: Max trades per day must be between 0 and 100"), 1u);
  EXPECT_EQ(cloud.status().last_error, "earlier");
  EXPECT_EQ(bridge.engine().lock_risk_guard()->discipline().rules(), discipline::DisciplineRules{});
}

// A service's rules pass the same ranges as the trader's own before they go into force.
TEST_F(RulesPull, RiskRulesOutOfRangeAreOnlyLogged) {
  follow();
  cloud.set_error("earlier");
  state_store::RiskRules hostile = with_daily(100);
  hostile.loss_streak_pause_minutes = std::numeric_limits<std::int64_t>::min();
  answer(kRiskPath, 200, stamped(hostile));
  answer(kDisciplinePath, 200, "{}");
  pull();
  EXPECT_EQ(bridge.logged("cloud risk rules rejected: Loss streak pause must be between -10080 and 10080 minutes"), 1u);
  EXPECT_EQ(cloud.status().last_error, "earlier");
  EXPECT_EQ(daily(), 300);
  EXPECT_FALSE(pending().has_value());
}

TEST_F(RulesPull, SignedOutAPullAsksNothingAndChangesNothing) {
  ASSERT_TRUE(harness.store().clear_config());
  AccountContext context;
  context.rules_account = 7;
  cloud.set_account(context);
  pull();
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_EQ(cloud.account().rules_account, 7);
}

TEST(Rfc3339, ReadsTheOffsetsAndDropsTheFraction) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> utc;
  };
  const Case cases[] = {
      {"2023-11-14T22:13:20Z", 1'700'000'000},
      {"2023-11-14t22:13:20.999z", 1'700'000'000},
      {"2023-11-15T00:13:20+02:00", 1'700'000'000},
      {"2023-11-14T16:43:20-05:30", 1'700'000'000},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1'709'164'800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-11-14T24:00:00Z", std::nullopt},
      {"2023-11-14T22:13:20", std::nullopt},
      {"2023-11-14 22:13:20Z", std::nullopt},
      {"2023-11-14T22:13:20.Z", std::nullopt},
      {"2023-11-14T22:13:20+0200", std::nullopt},
      {"2023-11-14T22:13:20Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_rfc3339(c.text);
    if (c.utc) {
      EXPECT_EQ(got.value_or(0), *c.utc) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
