#include <fmt/format.h>

#include <functional>

#include "risk_guard/guard_fixture.hpp"

namespace mt5_bridge_core::risk_guard {
namespace {

using protocol::FrontendToBridgeCommand;
using protocol::SymbolTradeMode;
using testing::close;
using testing::close_all;
using testing::deal;
using testing::modify;
using testing::modify_order;
using testing::order;
using testing::OrderAction;
using testing::OrderSide;
using testing::pending_order;
using testing::position;

// EURUSD: 0.00001 per tick worth 1 per lot, so a 0.0020 stop on one lot risks 200.
constexpr CachedSymbolInfo kEurusd{0.00001, 1, SymbolTradeMode::full, true};

class ValidationTest : public GuardTest {
 public:
  void SetUp() override {
    use_rules(no_limits());
    heartbeat(10'000, at(kDay, 9));
    guard().update_symbol_info("EURUSD", kEurusd);
    guard().update_tick("EURUSD", 1.1000, 1.1002);
  }
  std::string check(const FrontendToBridgeCommand& command) {
    return text(guard().validate_command(command, clock_->utc_now_secs()));
  }
  void rules(const std::function<void(RiskRules&)>& change) {
    RiskRules r = no_limits();
    change(r);
    guard().set_rules(r);
  }
};

std::vector<FrontendToBridgeCommand> every_kind() {
  protocol::SetAlert set_alert;
  set_alert.alert.id = "a1";
  set_alert.alert.symbol = "EURUSD";
  return {protocol::SubscribeSymbol{"EURUSD"},
          protocol::GetRates{"rates_1", "EURUSD", protocol::Timeframe::m15, 100, std::nullopt},
          order("EURUSD", OrderSide::buy, 1, 1.098),
          modify(1, 1.0990),
          close(1, 1, "done"),
          close_all("done"),
          modify_order(2, 1.09, 1.08),
          protocol::CancelOrder{"cancel_1", 2},
          protocol::GetHistory{"hist_1", 0, 0},
          protocol::GetSymbols{"symbols_1"},
          set_alert,
          protocol::DeleteAlert{"a1"},
          protocol::GetAlerts{}};
}

TEST_F(ValidationTest, EveryCommandKindOnALockedAndAFreshAccount) {
  guard().update_positions({position(1, "EURUSD", OrderSide::buy, 1, 1.1, 1.098)});
  guard().update_pending_orders({pending_order(2, "EURUSD", OrderSide::buy, 1, 1.09, 1.08)});
  RiskRules r = no_limits();
  r.daily_loss_limit_usd = 300;
  guard().set_rules(r);
  heartbeat(9'600, at(kDay, 10));
  const std::string lock = "Daily loss limit breached: $400.00 / $300.00";
  const std::vector<std::string> locked_expected = {"", "", lock, "", "", "", lock, "", "", "", "", "", ""};
  const auto commands = every_kind();
  for (std::size_t i = 0; i < commands.size(); ++i)
    EXPECT_EQ(check(commands[i]), locked_expected[i]) << protocol::command_tag(commands[i]);

  // No account update since start: new orders wait; other commands go to their own checks.
  restart();
  guard().update_positions({position(1, "EURUSD", OrderSide::buy, 1, 1.1, 1.098)});
  guard().update_pending_orders({pending_order(2, "EURUSD", OrderSide::buy, 1, 1.09, 1.08)});
  const std::string waiting = "Risk Guard is waiting for the first account update from MT5";
  const std::vector<std::string> fresh_expected = {"", "", waiting, "", "", "", waiting, "", "", "", "", "", ""};
  for (std::size_t i = 0; i < commands.size(); ++i)
    EXPECT_EQ(check(commands[i]), fresh_expected[i]) << protocol::command_tag(commands[i]);
  EXPECT_EQ(check(modify(77, 1.0)), "Unknown position #77");
}

TEST_F(ValidationTest, OrderSendChecks) {
  struct Case {
    const char* name;
    std::function<void(ValidationTest&)> setup;
    protocol::OrderSend command;
    std::string error;
  };
  const auto limit_at = [](double sl_distance) {
    return order("EURUSD", OrderSide::buy, 1, 1.1 - sl_distance, OrderAction::limit, 1.1);
  };
  const auto mode = [](SymbolTradeMode m, bool open) {
    return [m, open](ValidationTest& t) { t.guard().update_symbol_info("EURUSD", {0.00001, 1, m, open}); };
  };
  const auto per_trade = [](double pct) {
    return [pct](ValidationTest& t) { t.rules([pct](RiskRules& r) { r.max_risk_per_trade_pct = pct; }); };
  };
  const Case cases[] = {
      {"full, session closed", mode(SymbolTradeMode::full, false), limit_at(0.002), "EURUSD: Market closed"},
      {"long only, sell", mode(SymbolTradeMode::long_only, false), order("EURUSD", OrderSide::sell, 1, 0),
       "EURUSD: The broker allows only buy orders on this symbol"},
      {"long only, buy while closed", mode(SymbolTradeMode::long_only, false), limit_at(0.002),
       "EURUSD: Market closed"},
      {"short only, buy", mode(SymbolTradeMode::short_only, true), limit_at(0.002),
       "EURUSD: The broker allows only sell orders on this symbol"},
      {"close only", mode(SymbolTradeMode::close_only, true), limit_at(0.002),
       "EURUSD: Close-only: the broker allows closing positions but no new orders"},
      {"disabled", mode(SymbolTradeMode::disabled, true), limit_at(0.002),
       "EURUSD: Trading is disabled for this symbol by the broker"},
      {"stop-loss required", [](ValidationTest& t) { t.rules([](RiskRules& r) { r.require_stop_loss = true; }); },
       limit_at(1.1), "Risk Guard requires a stop-loss on every trade"},
      {"no spec for the symbol", per_trade(2), order("XAUUSD", OrderSide::buy, 1, 1900, OrderAction::limit, 1950),
       "Symbol specification for XAUUSD is not loaded; cannot validate risk"},
      {"2.005% passes a 2% limit", per_trade(2), limit_at(0.002005), ""},
      {"2.02% exceeds a 2% limit", per_trade(2), limit_at(0.00202), "Trade risk 2.02% exceeds max allowed 2.00%"},
      {"market buy without a tick", per_trade(2), order("GBPUSD", OrderSide::buy, 1, 1.2),
       "No live price for GBPUSD yet; cannot validate risk"},
      {"market buy without a tick and no limits", nullptr, order("GBPUSD", OrderSide::buy, 1, 1.2), ""},
      {"market buy uses the ask", per_trade(2), order("EURUSD", OrderSide::buy, 1, 1.1002 - 0.00202),
       "Trade risk 2.02% exceeds max allowed 2.00%"},
      {"market sell uses the bid", per_trade(2), order("EURUSD", OrderSide::sell, 1, 1.1 + 0.002), ""},
      {"open risk cap needs a stop", [](ValidationTest& t) { t.rules([](RiskRules& r) { r.max_open_risk_pct = 5; }); },
       limit_at(1.1), "The total open risk cap needs a stop-loss on every trade"},
  };
  for (const auto& c : cases) {
    guard().set_rules(no_limits());
    guard().update_symbol_info("EURUSD", kEurusd);
    if (c.setup) c.setup(*this);
    EXPECT_EQ(check(c.command), c.error) << c.name;
  }
}

TEST_F(ValidationTest, EquityOfZeroRefusesEveryMeasuredTrade) {
  rules([](RiskRules& r) { r.max_risk_per_trade_pct = 2; });
  heartbeat(0, at(kDay, 10));
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 0.01, 1.0999, OrderAction::limit, 1.1)),
            "Trade risk inf% exceeds max allowed 2.00%");
}

TEST_F(ValidationTest, TotalOpenRisk) {
  rules([](RiskRules& r) { r.max_open_risk_pct = 5; });
  guard().update_positions({position(1, "EURUSD", OrderSide::buy, 1, 1.1, 1.098)});             // 200
  guard().update_pending_orders({pending_order(2, "EURUSD", OrderSide::sell, 1, 1.2, 1.201)});  // 100
  // 300 open + 200 new = 5%: allowed; 201 more is over the cap with its slack.
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 1.098, OrderAction::limit, 1.1)), "");
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 1.0979, OrderAction::limit, 1.1)),
            "Total open risk would be 5.10% of equity (max 5.00%). Close or tighten a trade first");
  // The order being modified is left out and its new risk counted instead.
  EXPECT_EQ(check(modify_order(2, 1.2, 1.203)), "");
  EXPECT_EQ(check(modify_order(2, 1.2, 1.2031)),
            "Total open risk would be 5.10% of equity (max 5.00%). Close or tighten a trade first");
  EXPECT_EQ(check(modify_order(9, 1.2, 1.203)), "Unknown pending order #9");

  guard().update_positions({position(1, "EURUSD", OrderSide::buy, 1, 1.1, 0)});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 0.01, 1.098, OrderAction::limit, 1.1)),
            "Position #1 (EURUSD) has no stop-loss, so total open risk can't be measured. Add one first");
  guard().update_positions({});
  guard().update_pending_orders({pending_order(3, "EURUSD", OrderSide::buy, 1, 1.09, 0)});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 0.01, 1.098, OrderAction::limit, 1.1)),
            "Pending order #3 (EURUSD) has no stop-loss, so total open risk can't be measured. Add one first");
}

TEST_F(ValidationTest, ModifyPosition) {
  guard().update_positions(
      {position(1, "EURUSD", OrderSide::buy, 1, 1.1, 1.098), position(2, "GBPUSD", OrderSide::buy, 1, 1.3, 0)});
  struct Case {
    const char* name;
    std::function<void(RiskRules&)> rules;
    protocol::ModifyPosition command;
    std::string error;
  };
  const Case cases[] = {
      {"removing a stop under require-stop-loss", [](RiskRules& r) { r.require_stop_loss = true; }, modify(1, 0),
       "Risk Guard blocks removing the stop-loss"},
      {"removing a stop under the open risk cap", [](RiskRules& r) { r.max_open_risk_pct = 5; }, modify(1, 0),
       "The total open risk cap needs a stop-loss on every trade"},
      {"removing a stop that is not there", [](RiskRules& r) { r.require_stop_loss = true; }, modify(2, 0), ""},
      {"widening beyond the per-trade limit", [](RiskRules& r) { r.max_risk_per_trade_pct = 2; }, modify(1, 1.09),
       "Widening SL to 1.09 puts 10.00% at risk (max 2.00%)"},
      {"widening within the limit", [](RiskRules& r) { r.max_risk_per_trade_pct = 2; }, modify(1, 1.097995), ""},
      {"tightening a stop needs no spec", [](RiskRules& r) { r.max_risk_per_trade_pct = 2; }, modify(2, 1.29), ""},
      {"moving by less than 1e-12", [](RiskRules& r) { r.max_risk_per_trade_pct = 0.001; }, modify(1, 1.098 - 1e-13),
       ""},
      {"a first stop on GBPUSD without spec", [](RiskRules& r) { r.max_risk_per_trade_pct = 2; }, modify(2, 1.2), ""},
      {"widening under the cap with an unmeasurable position", [](RiskRules& r) { r.max_open_risk_pct = 50; },
       modify(1, 1.09), "Position #2 (GBPUSD) has no stop-loss, so total open risk can't be measured. Add one first"},
  };
  for (const auto& c : cases) {
    rules(c.rules);
    EXPECT_EQ(check(c.command), c.error) << c.name;
  }
  guard().update_positions({position(1, "XAUUSD", OrderSide::sell, 1, 1950, 1960)});
  rules([](RiskRules& r) { r.max_risk_per_trade_pct = 2; });
  EXPECT_EQ(check(modify(1, 1970)), "Symbol specification for XAUUSD is not loaded; cannot validate risk");
}

TEST_F(ValidationTest, LossStreakPause) {
  rules([](RiskRules& r) {
    r.loss_streak_limit = 3;
    r.loss_streak_pause_minutes = 30;
  });
  restart();  // history not loaded yet
  use_rules(guard().rules());
  heartbeat(10'000, at(kDay, 14));
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)),
            "Risk Guard is loading your recent trades from MT5; try again in a moment");
  guard().record_deals({deal(1, 1, -10, at(kDay, 12), at(kDay, 13)), deal(2, 2, -10, at(kDay, 12), at(kDay, 14)),
                        deal(3, 3, -10, at(kDay, 12), at(kDay, 14, 10))});
  clock_->set(at(kDay, 14, 20, 30) - kOffset);
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)),
            "3 losing trades in a row: new trades are paused until 14:40 broker time (20 min). Step away and reset");
  clock_->set(at(kDay, 14, 40) - kOffset);
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)), "");
}

TEST_F(ValidationTest, AveragingDown) {
  rules([](RiskRules& r) { r.block_averaging_down = true; });
  guard().update_positions({position(7, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, -10)});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)),
            "Adding to a losing buy on EURUSD (#7) is blocked: no averaging down");
  EXPECT_EQ(check(order("EURUSD", OrderSide::sell, 1, 0)), "");
  EXPECT_EQ(check(order("eurusd", OrderSide::buy, 1, 0)), "");
  auto with_swap = position(7, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, -10);
  with_swap.swap = 12;
  guard().update_positions({with_swap});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)), "");
}

TEST_F(ValidationTest, NewsWindows) {
  rules([](RiskRules& r) {
    r.news_filter_enabled = true;
    r.news_buffer_minutes = 10;
  });
  const std::int64_t now = clock_->utc_now_secs();
  struct Case {
    NewsWindow window;
    std::string symbol;
    bool blocked;
  };
  const Case cases[] = {
      {{"usd", "NFP", now + 600}, "EURUSD.m", true},
      {{"usd", "NFP", now - 600}, "US30Cash", true},
      {{"usd", "NFP", now + 601}, "EURUSD.m", false},
      {{"usd", "NFP", now - 601}, "EURUSD.m", false},
      {{"EUR", "ECB", now}, "GER40", true},
      {{"EUR", "ECB", now}, "DE30", false},
      {{"", "Any", now}, "XAUUSD", true},
      {{"JPY", "BoJ", now}, "EURUSD", false},
  };
  for (const auto& c : cases) {
    guard().set_news_windows({c.window});
    const std::string expected =
        c.blocked ? fmt::format("Blocked by high-impact news window: {} ({})", c.window.title, c.window.currency) : "";
    EXPECT_EQ(check(order(c.symbol, OrderSide::buy, 1, 0)), expected) << c.symbol << " " << c.window.currency;
  }
  // The first window in list order that applies is named; a negative buffer counts as 0.
  guard().set_news_windows({{"JPY", "BoJ", now}, {"USD", "CPI", now}, {"USD", "FOMC", now}});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)), "Blocked by high-impact news window: CPI (USD)");
  rules([](RiskRules& r) {
    r.news_filter_enabled = true;
    r.news_buffer_minutes = -5;
  });
  guard().set_news_windows({{"USD", "CPI", now + 1}});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)), "");
  guard().set_news_windows({});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)), "");
}

TEST_F(ValidationTest, TradesOpenedTodayCountPositionsAndDealsOnce) {
  DisciplineRules cap;
  cap.max_trades_per_day = 3;
  ASSERT_TRUE(guard().update_discipline_rules(cap));
  guard().record_deals({deal(1, 100, -5, at(kDay, 1), at(kDay, 2)),                                 // today
                        deal(2, 100, 3, at(kDay, 1), at(kDay, 3)),                                  // same position
                        deal(3, 0, 1, at(kDay - 1, 20), at(kDay, 1))});                             // opened yesterday
  guard().update_positions({position(100, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, 0, at(kDay, 1)),  // partly closed
                            position(200, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, 0, at(kDay - 1, 5))});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)), "");
  guard().update_positions({position(100, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, 0, at(kDay, 1)),
                            position(300, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, 0, at(kDay, 8))});
  guard().update_pending_orders({pending_order(4, "EURUSD", OrderSide::buy, 1, 1.0, 0)});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)),
            "You've reached your limit of 3 trades today (2 opened, 1 pending). New trades open again at 00:00 broker "
            "time");
}

}  // namespace
}  // namespace mt5_bridge_core::risk_guard
