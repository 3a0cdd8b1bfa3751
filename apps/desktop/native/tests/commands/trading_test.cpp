// The trade gate against a running engine with a hand-moved clock and an in-test Expert Advisor:
// the history-loading refusal asks for history again, any other refusal does not.
#include <gtest/gtest.h>

#include "commands/trading.hpp"
#include "mt5_server/bridge_fixture.hpp"

namespace varnello::desktop {
namespace {

namespace protocol = mt5_bridge_core::protocol;
using mt5_bridge_core::mt5_server::testing::Bridge;
using mt5_bridge_core::mt5_server::testing::count_with;
using mt5_bridge_core::mt5_server::testing::EaClient;
using mt5_bridge_core::mt5_server::testing::kNow;
using namespace std::chrono_literals;

constexpr std::int64_t kServerTime = kNow + 7200;

protocol::OrderSend order(std::string id, double sl) {
  return {std::move(id), "EURUSD", protocol::OrderAction::market, protocol::OrderSide::buy, 0.1, 0, sl, 0, std::nullopt};
}

// Connects an Expert Advisor that leaves the engine's first history request unanswered, then
// checks that an order refused for the missing history asks for it again at once.
void expect_loading_refusal_asks_for_history(Bridge& bridge, EaClient& ea) {
  ea.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  ea.heartbeat(kServerTime, 10'000);
  ASSERT_TRUE(ea.read_until("GET_HISTORY"));  // the engine's own first request, left unanswered
  bridge.clock().advance(31);                 // past the request throttle

  const auto loading = dispatch_command(bridge.engine(), order("ord_1", 1.05), bridge.clock());
  ASSERT_FALSE(loading);
  EXPECT_EQ(loading.error().message, mt5_bridge_core::risk_guard::kHistoryLoadingMessage);
  EXPECT_EQ(loading.error().kind, mt5_bridge_core::ErrorKind::history_loading);
  const auto lines = bridge.lines_queued(ea);
  EXPECT_EQ(count_with(lines, "GET_HISTORY"), 1u);
  EXPECT_EQ(count_with(lines, "ord_1"), 0u);
  const auto ack = bridge.next_event<protocol::ExecutionAck>([](auto& a) { return a.request_id == "ord_1"; });
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->error_message, std::string(mt5_bridge_core::risk_guard::kHistoryLoadingMessage));
}

// The discipline rules' cap on trades a day counts today's deals as the risk rules' loss streak
// does, and its refusal asks for them the same way.
TEST(TradeGate, TheDailyTradeCapsLoadingRefusalAsksForHistoryToo) {
  mt5_bridge_core::state_store::RiskRules rules;
  rules.max_risk_per_trade_pct = 0;  // no quotes needed: only the cap judges this order
  Bridge bridge({}, rules);
  mt5_bridge_core::discipline::DisciplineRules cap;
  cap.max_trades_per_day = 3;
  ASSERT_TRUE(bridge.engine().lock_risk_guard()->update_discipline_rules(cap));
  EaClient ea(bridge.port());
  expect_loading_refusal_asks_for_history(bridge, ea);
}

TEST(TradeGate, OnlyTheExactHistoryLoadingRefusalAsksForHistoryAgain) {
  mt5_bridge_core::state_store::RiskRules rules;
  rules.loss_streak_limit = 2;  // judging a streak needs the account's recent deals
  Bridge bridge({}, rules);
  EaClient ea(bridge.port());
  ASSERT_NO_FATAL_FAILURE(expect_loading_refusal_asks_for_history(bridge, ea));

  // With the history in and fresh history wanted, another refusal (no stop-loss) asks for nothing.
  ea.send(protocol::write_inbound(protocol::History{"hist_1", {}}));
  ASSERT_TRUE(bridge.next_event<protocol::History>());
  bridge.clock().advance(31);
  bridge.engine().set_history_refresh_due();
  const auto other = dispatch_command(bridge.engine(), order("ord_sl", 0), bridge.clock());
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message, mt5_bridge_core::risk_guard::kHistoryLoadingMessage);
  EXPECT_EQ(count_with(bridge.lines_queued(ea), "GET_HISTORY"), 0u);
  // The same refusal with fetching would have asked: the request is due.
  bridge.engine().fetch_recent_history();
  EXPECT_TRUE(ea.read_until("GET_HISTORY"));
}

TEST(TradeGate, SubscriptionsAreKeptWithoutAnExpertAdvisorAndWrittenEachTime) {
  Bridge bridge;
  const protocol::SubscribeSymbol eurusd{"EURUSD"};
  EXPECT_EQ(dispatch_command(bridge.engine(), eurusd, bridge.clock()).error().message, "MT5 BridgeEA is not connected");
  EXPECT_EQ(bridge.engine().subscriptions(), std::vector<std::string>{"EURUSD"});

  EaClient ea(bridge.port());
  ea.hello();
  ASSERT_TRUE(ea.read_until(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})"));  // replayed on HELLO
  ASSERT_TRUE(dispatch_command(bridge.engine(), eurusd, bridge.clock()));
  EXPECT_TRUE(ea.read_until(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})"));
  EXPECT_EQ(bridge.engine().subscriptions(), std::vector<std::string>{"EURUSD"});
}

}  // namespace
}  // namespace varnello::desktop
