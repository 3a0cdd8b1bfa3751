// Inbound processing: the Risk Guard's feeds, limits, auto-flatten, history fetch and the broadcast.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>

#include "ea_sim/ea_sim.hpp"
#include "mt5_server/bridge_fixture.hpp"

namespace mt5_bridge_core::mt5_server::testing {
namespace {

state_store::RiskRules daily_limit_rules() {
  state_store::RiskRules rules;
  rules.daily_loss_limit_usd = 100;
  rules.max_loss_limit_usd = 500;
  rules.auto_flatten_on_breach = true;
  return rules;
}

constexpr std::int64_t kServerTime = kNow + 7200;

// HELLO and a first heartbeat, then the history request they bring answered (empty).
void connect_with_history(Bridge& bridge, EaClient& ea) {
  ea.hello();
  ea.heartbeat(kServerTime, 10'000);
  ASSERT_TRUE(ea.read_until("GET_HISTORY"));
  ea.send(protocol::write_inbound(protocol::History{"risk_guard_x", {}}));
  ASSERT_TRUE(bridge.next_event<protocol::History>());
}

TEST(mt5_server, LimitsGoOutOncePerChangeAndABreachFlattensOnce) {
  Bridge bridge({}, daily_limit_rules());
  EaClient ea(bridge.port());
  ea.hello();
  ASSERT_TRUE(bridge.wait_connections(1));

  ea.heartbeat(kServerTime, 10'000);
  const auto limits = ea.read_until("RISK_LIMITS");
  ASSERT_TRUE(limits);
  EXPECT_EQ(*limits, R"({"accountLogin":42,"autoFlatten":true,"brokerDayKey":19676,"dailyLossLimit":100.0,)"
                     R"("dayStartEquity":10000.0,"locked":false,"maxLossLimit":500.0,"peakEquity":10000.0,)"
                     R"("permanentLock":false,"type":"RISK_LIMITS"})");
  const auto state = bridge.next_event<protocol::AccountState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->login, 42);
  EXPECT_EQ(state->risk.daily_loss_limit, 100);

  // Unchanged limits, and a higher peak alone, send nothing.
  ea.heartbeat(kServerTime + 1, 10'000);
  ea.heartbeat(kServerTime + 2, 10'050);
  auto lines = bridge.lines_after_handling(ea);
  EXPECT_EQ(count_with(lines, "RISK_LIMITS"), 0u);

  // The breach: one CLOSE_ALL, and the lock goes out as new limits.
  ea.heartbeat(kServerTime + 3, 9'850);
  ea.heartbeat(kServerTime + 4, 9'800);
  ea.heartbeat(kServerTime + 5, 9'700);
  lines = bridge.lines_after_handling(ea);
  ASSERT_EQ(count_with(lines, "CLOSE_ALL"), 1u);
  const auto close_all = *std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("CLOSE_ALL") != std::string::npos; });
  EXPECT_TRUE(close_all.starts_with(R"({"type":"CLOSE_ALL","requestId":"auto_flatten_)")) << close_all;
  EXPECT_NE(close_all.find(R"("reason":"Risk Guard auto-flatten")"), std::string::npos);
  EXPECT_EQ(close_all.size(), std::string(R"({"type":"CLOSE_ALL","requestId":"auto_flatten_","reason":"Risk Guard auto-flatten"})").size() + 36);
  EXPECT_EQ(count_with(lines, R"("locked":true)"), 1u);
  EXPECT_TRUE(bridge.wait_logged("Risk Guard auto-flatten triggered on login 42"));

  // A new HELLO on the active connection delivers the limits again although unchanged.
  ea.hello();
  ea.heartbeat(kServerTime + 6, 9'700);
  lines = bridge.lines_after_handling(ea);
  EXPECT_EQ(count_with(lines, "RISK_LIMITS"), 1u);
  EXPECT_EQ(count_with(lines, "CLOSE_ALL"), 0u);
}

TEST(mt5_server, NoLimitsWhileTheGuardHoldsNoStateAndNoneStoredWithoutAWriter) {
  Bridge bridge({}, daily_limit_rules());
  // An account update with no Expert Advisor connected at all stores nothing.
  {
    EaClient ea(bridge.port());
    ea.hello();
    ASSERT_TRUE(bridge.wait_connections(1));
    ea.close();
    ASSERT_TRUE(bridge.wait_connections(0));
  }
  EXPECT_FALSE(bridge.engine().last_ea_limits());
  EaClient ea(bridge.port());
  ea.hello();
  ea.heartbeat(kServerTime, 10'000);
  ASSERT_TRUE(ea.read_until("RISK_LIMITS"));
  EXPECT_TRUE(bridge.engine().last_ea_limits());
}

TEST(mt5_server, HistoryIsFetchedOnTheFirstHeartbeatAndThrottled) {
  Bridge bridge;
  EaClient ea(bridge.port());
  ea.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  bridge.engine().fetch_recent_history();  // no heartbeat yet: nothing to do
  EXPECT_EQ(count_with(bridge.lines_queued(ea), "GET_HISTORY"), 0u);

  ea.heartbeat(kServerTime, 10'000);
  const auto request = ea.read_until("GET_HISTORY");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->starts_with(R"({"type":"GET_HISTORY","requestId":"risk_guard_)")) << *request;
  EXPECT_TRUE(request->ends_with(R"(","fromTimestamp":1699748000,"toTimestamp":0})")) << *request;

  bridge.clock().advance(10);
  ea.heartbeat(kServerTime + 10, 10'000);
  EXPECT_EQ(count_with(bridge.lines_after_handling(ea), "GET_HISTORY"), 0u);
  bridge.clock().advance(21);
  ea.heartbeat(kServerTime + 31, 10'000);
  ASSERT_TRUE(ea.read_until("GET_HISTORY"));

  // Loaded and not wanted: quiet.
  ea.send(protocol::write_inbound(protocol::History{"hist_1", {}}));
  ASSERT_TRUE(bridge.next_event<protocol::History>());
  bridge.clock().advance(40);
  ea.heartbeat(kServerTime + 71, 10'000);
  EXPECT_EQ(count_with(bridge.lines_after_handling(ea), "GET_HISTORY"), 0u);

  // A position that disappears asks again one second later, throttle or not: not before the
  // second has passed, and nothing else is written meanwhile.
  protocol::PositionItem position{7, "EURUSD", protocol::OrderSide::buy, 1, 1.1, 0, 0, 0, 0, 0};
  const auto sent = std::chrono::steady_clock::now();
  ea.send(protocol::write_inbound(protocol::Positions{{position}}));
  ea.send(protocol::write_inbound(protocol::Positions{{}}));
  const auto asked = ea.read_line(10s);
  ASSERT_TRUE(asked);
  EXPECT_NE(asked->find("GET_HISTORY"), std::string::npos) << *asked;
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 1s);
}

TEST(mt5_server, AFailedHistoryRequestStaysWanted) {
  Bridge bridge;
  {
    EaClient ea(bridge.port());
    ASSERT_NO_FATAL_FAILURE(connect_with_history(bridge, ea));
    protocol::PositionItem position{7, "EURUSD", protocol::OrderSide::buy, 1, 1.1, 0, 0, 0, 0, 0};
    ea.send(protocol::write_inbound(protocol::Positions{{position}}));
    ea.send(protocol::write_inbound(protocol::Positions{{}}));
    ASSERT_TRUE(bridge.next_event<protocol::Positions>([](auto& p) { return p.items.empty(); }));
  }
  // The Expert Advisor went away before the delayed request could be written.
  ASSERT_TRUE(bridge.wait_connections(0));
  ASSERT_TRUE(bridge.wait_logged("risk guard history request failed: MT5 BridgeEA is not connected", 3s));
  EXPECT_TRUE(bridge.engine().history_refresh_due());
  // The next Expert Advisor is asked once the throttle has passed.
  EaClient ea(bridge.port());
  ea.hello("0.8.0", 42);
  bridge.clock().advance(31);
  ea.heartbeat(kServerTime + 31, 10'000);
  EXPECT_TRUE(ea.read_until("GET_HISTORY"));
}

// A HELLO wants fresh history and lifts the throttle: the Expert Advisor is asked at its first
// heartbeat even right after the last request.
TEST(mt5_server, HelloAsksForHistoryAgainAtOnce) {
  Bridge bridge;
  EaClient ea(bridge.port());
  ASSERT_NO_FATAL_FAILURE(connect_with_history(bridge, ea));
  EXPECT_FALSE(bridge.engine().history_refresh_due());
  // No time passes: only a lifted throttle and a wanted refresh let the heartbeat ask.
  ea.hello();
  ea.heartbeat(kServerTime, 10'000);
  EXPECT_TRUE(ea.read_until("GET_HISTORY"));
}

// The Expert Advisor may send any 64-bit integer as its clock; every sum with it saturates.
TEST(mt5_server, ExtremeServerTimesSaturate) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  Bridge bridge({}, daily_limit_rules());
  EaClient ea(bridge.port());
  ea.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  for (const std::int64_t t : {kMin, -(std::int64_t{1} << 53), std::int64_t{1} << 53, kMax}) {
    ea.heartbeat(t, 10'000);
    EXPECT_TRUE(bridge.next_event<protocol::AccountState>([t](auto& s) { return s.server_time == t; })) << t;
  }
  ASSERT_TRUE(ea.read_until("GET_HISTORY"));
  // A second later a closed position asks for the history, counted from the saturated clock.
  bridge.clock().advance(1);
  protocol::PositionItem position{7, "EURUSD", protocol::OrderSide::buy, 1, 1.1, 0, 0, 0, 0, kMax};
  ea.send(protocol::write_inbound(protocol::Positions{{position}}));
  ea.send(protocol::write_inbound(protocol::Positions{{}}));
  const auto request = ea.read_until("GET_HISTORY");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->ends_with(fmt::format(R"(","fromTimestamp":{},"toTimestamp":0}})", kMax - 259'200))) << *request;
}

TEST(mt5_server, MessagesFeedTheGuardAndReachTheInterfaceButHelloDoesNot) {
  Bridge bridge;
  EaClient ea(bridge.port());
  ea.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  (void)bridge.events_before(ea);
  ea.send(protocol::write_inbound(protocol::Tick{"EURUSD", 1.1, 1.2, 10, 1}));
  ea.send(protocol::write_inbound(protocol::SymbolInfo{"EURUSD", 5, 1e-5, 1e-5, 1, 100000, 0.01, 100, 0.01,
                                                       protocol::SymbolTradeMode::close_only, false}));
  ea.send(protocol::write_inbound(protocol::PendingOrders{{{9, "EURUSD", protocol::OrderAction::limit,
                                                            protocol::OrderSide::buy, 1, 1.0, 0, 0, 0}}}));
  ea.send(protocol::write_inbound(protocol::ExecutionAck{"safety_net", true, 10009, std::nullopt, std::nullopt, std::nullopt}));
  ea.hello();
  auto events = bridge.events_before(ea);
  std::vector<std::string_view> tags;
  for (const auto& e : events) tags.push_back(protocol::message_tag(e));
  EXPECT_EQ(tags, (std::vector<std::string_view>{"TICK", "SYMBOL_INFO", "PENDING_ORDERS", "EXECUTION_ACK", "BRIDGE_STATUS"}));
  auto guard = bridge.engine().lock_risk_guard();
  EXPECT_EQ(guard->pending_orders().size(), 1u);
}

// Two receivers: one takes every message as it comes (on the engine's own thread, as the desktop's
// event task does), the other does not read at all.
TEST(mt5_server, ASlowReceiverIsToldWhatItMissedWhileTheOtherKeepsUp) {
  Bridge bridge;
  auto slow = bridge.engine().subscribe();
  std::atomic<std::size_t> fast_ticks{0};
  std::atomic<bool> fast_lagged{false};
  asio::co_spawn(
      bridge.io(),
      [&, fast = bridge.engine().subscribe()]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto got = co_await fast.recv();
          if (got.kind == broadcast::RecvKind::closed) co_return;
          if (got.kind == broadcast::RecvKind::lagged) fast_lagged = true;
          if (got.kind == broadcast::RecvKind::message && std::holds_alternative<protocol::Tick>(*got.message)) ++fast_ticks;
        }
      },
      asio::detached);
  EaClient ea(bridge.port());
  ea.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  constexpr int kTicks = 2000;
  std::string burst;
  for (int i = 0; i < kTicks; ++i) burst += protocol::write_inbound(protocol::Tick{"EURUSD", 1.1, 1.2, 10, i}) + "\n";
  ea.send_raw(burst);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fast_ticks < kTicks && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fast_ticks.load(), static_cast<std::size_t>(kTicks));
  EXPECT_FALSE(fast_lagged.load());

  auto first = slow.try_recv();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->kind, broadcast::RecvKind::lagged);
  // It held the BRIDGE_STATUS pair and every tick; it keeps the newest 512.
  EXPECT_EQ(first->missed, static_cast<std::uint64_t>(kTicks + 2 - kEventCapacity));
  std::size_t rest = 0;
  std::int64_t last_ts = -1;
  while (auto got = slow.try_recv()) {
    ASSERT_EQ(got->kind, broadcast::RecvKind::message);
    last_ts = std::get<protocol::Tick>(*got->message).ts;
    ++rest;
  }
  EXPECT_EQ(rest, kEventCapacity);
  EXPECT_EQ(last_ts, kTicks - 1);
}

TEST(mt5_server, EndToEndWithTheSimulatedExpertAdvisor) {
  Bridge bridge;
  bridge.engine().add_subscription("GBPUSD");
  ea_sim::EaSimConfig config;
  config.port = bridge.port();
  config.login = 8080;
  config.intake_interval = 0ms;
  config.heartbeat_interval = 50ms;
  config.quote_rate = 50;
  ea_sim::EaSim sim(config);
  sim.start();
  // The replay reached the simulator, which answered with the symbol's details; the first heartbeat
  // fetched the Risk Guard's history and the answer loaded it. These interleave with the stream.
  bool status = false, symbol = false, account = false, history = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(status && symbol && account && history)) {
    const auto e = bridge.next_message(deadline);
    if (!e) break;
    if (auto* s = std::get_if<protocol::BridgeStatus>(e.get())) status |= s->account_login == 8080;
    if (auto* i = std::get_if<protocol::SymbolInfo>(e.get())) symbol |= i->symbol == "GBPUSD";
    if (auto* a = std::get_if<protocol::AccountState>(e.get())) account |= a->login == 8080;
    if (auto* h = std::get_if<protocol::History>(e.get())) history |= h->request_id.starts_with("risk_guard_");
  }
  EXPECT_TRUE(status && symbol && account && history) << status << symbol << account << history;
  EXPECT_TRUE(bridge.engine().lock_risk_guard()->history_loaded());

  ASSERT_TRUE(bridge.engine().write_raw_command(protocol::OrderSend{
      "ord_1", "EURUSD", protocol::OrderAction::market, protocol::OrderSide::buy, 0.5, 0, 0, 0, "Varnello"}));
  const auto ack = bridge.next_event<protocol::ExecutionAck>([](auto& a) { return a.request_id == "ord_1"; });
  ASSERT_TRUE(ack);
  EXPECT_TRUE(ack->success);
  EXPECT_TRUE(bridge.next_event<protocol::Positions>([](auto& p) { return p.items.size() == 1; }));

  sim.stop();
  EXPECT_TRUE(bridge.next_event<protocol::BridgeStatus>([](auto& s) { return !s.mt5_connected; }));
}

}  // namespace
}  // namespace mt5_bridge_core::mt5_server::testing
