/*
 * Checks the answer the Risk Guard gives to a command before it goes on: an empty text when it
 * passes, otherwise the exact refusal. The fixture puts an account with 10,000 equity, a EURUSD
 * specification and a EURUSD quote into the guard; each test then sets rules, replaces snapshots
 * of positions, orders, deals or news, and sends commands through check(). Most cases are worked
 * out by hand, with 100 at risk equal to 1 % of equity. The last test instead compares the guard's
 * running sums with a plain walk over 400 random snapshots.
 */
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>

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

// Common start for the tests: no limits, broker time 09:00 of kDay and a priced EURUSD, so a
// refusal comes from what the test itself adds. A restart() drops this specification and quote
// along with the account update, and a test that needs them afterwards has to supply them again.
class ValidationTest : public GuardTest {
 public:
  void SetUp() override {
    use_rules(no_limits());
    // Without a first account update the guard answers new orders with its waiting message, and
    // the checks under test would not be reached.
    heartbeat(10'000, at(kDay, 9));
    guard().update_symbol_info("EURUSD", kEurusd);
    guard().update_tick("EURUSD", 1.1000, 1.1002);
  }
  // Turns the result into the refusal text, empty for an accepted command, and passes the test
  // clock's UTC time, so moving the clock is enough to test time limits.
  std::string check(const FrontendToBridgeCommand& command) {
    return text(guard().validate_command(command, clock_->utc_now_secs()));
  }
  // Replaces the rules at once through set_rules, so a test can loosen them from case to case
  // without waiting for the next broker day. Changes do not add up: each call starts again from
  // no_limits().
  void rules(const std::function<void(RiskRules&)>& change) {
    RiskRules r = no_limits();
    change(r);
    guard().set_rules(r);
  }
};

// The order matters: the tests match these commands by index with their lists of expected answers,
// so a command added here needs an entry at the same place in both lists. Tickets 1 and 2 must be
// held as a position and a pending order, or the commands that name them could be refused as
// unknown.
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
  // Equity falls from 10,000 to 9,600 within the day, a loss of 400 against a limit of 300, which
  // locks the account.
  heartbeat(9'600, at(kDay, 10));
  const std::string lock = "Daily loss limit breached: $400.00 / $300.00";
  // The lock stops the new order and the change of a pending order, which could still open a
  // trade; closing, cancelling, tightening a stop and reading data go on.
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
  // An unknown ticket is named even before the first account update, so the ticket lookup does not
  // wait for it.
  EXPECT_EQ(check(modify(77, 1.0)), "Unknown position #77");
}

TEST_F(ValidationTest, OrderSendChecks) {
  struct Case {
    const char* name;
    std::function<void(ValidationTest&)> setup;
    protocol::OrderSend command;
    std::string error;
  };
  // One lot bought at a limit of 1.1, so no live quote is involved. A distance of 0.002 is 200
  // ticks worth 200, or 2 % of 10,000; a distance of 1.1 gives a stop of 0, which means no
  // stop-loss.
  const auto limit_at = [](double sl_distance) {
    return order("EURUSD", OrderSide::buy, 1, 1.1 - sl_distance, OrderAction::limit, 1.1);
  };
  // Keeps the tick size and value and changes only the trade mode and whether the session is open.
  const auto mode = [](SymbolTradeMode m, bool open) {
    return [m, open](ValidationTest& t) { t.guard().update_symbol_info("EURUSD", {0.00001, 1, m, open}); };
  };
  const auto per_trade = [](double pct) {
    return [pct](ValidationTest& t) { t.rules([pct](RiskRules& r) { r.max_risk_per_trade_pct = pct; }); };
  };
  // The two cases around 2 % pin the slack of the limit: 200.5 at risk, 2.005 %, passes and 202,
  // 2.02 %, does not. The long-only sell is set up with a closed session to show that the broker's
  // trade mode is answered first. The market buy puts its stop 0.00202 below the ask of 1.1002;
  // measured from the bid it would be 1.82 % and pass.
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
    // Rules and specification are put back before each case, since a setup may have replaced
    // either and would otherwise leak into the next one.
    guard().set_rules(no_limits());
    guard().update_symbol_info("EURUSD", kEurusd);
    // A case without a setup holds an empty function, and calling that would throw.
    if (c.setup) c.setup(*this);
    EXPECT_EQ(check(c.command), c.error) << c.name;
  }
}

TEST_F(ValidationTest, EquityOfZeroRefusesEveryMeasuredTrade) {
  rules([](RiskRules& r) { r.max_risk_per_trade_pct = 2; });
  // The trade risks 0.1, and 0.1 divided by an equity of zero is infinity, which is above the
  // limit and is printed as inf.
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
  // The stop is 210 ticks away: 200 + 100 + 210 = 510, or 5.10 %.
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 1.0979, OrderAction::limit, 1.1)),
            "Total open risk would be 5.10% of equity (max 5.00%). Close or tighten a trade first");
  // The order being modified is left out and its new risk counted instead.
  EXPECT_EQ(check(modify_order(2, 1.2, 1.203)), "");
  // The order's old 100 drops out and its new distance of 0.0031 counts 310: 200 + 310 = 510. With
  // a stop at 1.203 it was 200 + 300 = 500, exactly the cap.
  EXPECT_EQ(check(modify_order(2, 1.2, 1.2031)),
            "Total open risk would be 5.10% of equity (max 5.00%). Close or tighten a trade first");
  EXPECT_EQ(check(modify_order(9, 1.2, 1.203)), "Unknown pending order #9");

  // One position without a stop makes the total unknown, so even a 0.01-lot order is refused
  // rather than the position being counted as zero.
  guard().update_positions({position(1, "EURUSD", OrderSide::buy, 1, 1.1, 0)});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 0.01, 1.098, OrderAction::limit, 1.1)),
            "Position #1 (EURUSD) has no stop-loss, so total open risk can't be measured. Add one first");
  // The position is removed so that the pending order is the only item without a stop.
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
  // Position 2 has no stop and its symbol no specification. Giving it a first stop limits the loss
  // and is not treated as widening, so it passes without being measured. The move of 1e-13 runs
  // under a limit of 0.001 %, far below the 2 % the position already risks: it would be refused if
  // so small a step counted as widening.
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
  // For a sell the stop lies above the price, so going from 1960 to 1970 widens it and has to be
  // measured, which needs the missing specification.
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
  // The streak ends with the loss closed at 14:10, so a pause of 30 minutes runs until 14:40.
  guard().record_deals({deal(1, 1, -10, at(kDay, 12), at(kDay, 13)), deal(2, 2, -10, at(kDay, 12), at(kDay, 14)),
                        deal(3, 3, -10, at(kDay, 12), at(kDay, 14, 10))});
  // The clock holds UTC, so the broker offset is taken off. At 14:20:30 there are 19 and a half
  // minutes left, shown as 20.
  clock_->set(at(kDay, 14, 20, 30) - kOffset);
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)),
            "3 losing trades in a row: new trades are paused until 14:40 broker time (20 min). Step away and reset");
  // The end is exclusive: at 14:40:00 trading is open again.
  clock_->set(at(kDay, 14, 40) - kOffset);
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)), "");
}

TEST_F(ValidationTest, AveragingDown) {
  rules([](RiskRules& r) { r.block_averaging_down = true; });
  guard().update_positions({position(7, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, -10)});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)),
            "Adding to a losing buy on EURUSD (#7) is blocked: no averaging down");
  EXPECT_EQ(check(order("EURUSD", OrderSide::sell, 1, 0)), "");
  // Symbols are compared with their case, so eurusd is not the symbol of the losing position.
  EXPECT_EQ(check(order("eurusd", OrderSide::buy, 1, 0)), "");
  auto with_swap = position(7, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, -10);
  // Swap counts towards the result: -10 + 12 = 2, so the position is no longer a losing one.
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
  // The buffer of 10 minutes is 600 seconds and includes both edges: 600 blocks and 601 does not,
  // before or after the event. Currencies match regardless of case, also through index names such
  // as US30Cash and GER40, but DE30 is not linked to EUR. A window without a currency blocks
  // XAUUSD too.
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
  // The JPY window comes first in the list but does not touch EURUSD, and of the two USD windows
  // the earlier entry is named.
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
  // Counting goes by position and by opening time: two partial closes of position 100 are one
  // trade, and a deal closed today on a position opened yesterday is none.
  guard().record_deals({deal(1, 100, -5, at(kDay, 1), at(kDay, 2)),                                 // today
                        deal(2, 100, 3, at(kDay, 1), at(kDay, 3)),                                  // same position
                        deal(3, 0, 1, at(kDay - 1, 20), at(kDay, 1))});                             // opened yesterday
  guard().update_positions({position(100, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, 0, at(kDay, 1)),  // partly closed
                            position(200, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, 0, at(kDay - 1, 5))});
  // Position 100 appears in the deals and in the snapshot but counts once, and 200 was opened
  // yesterday: one trade so far, below the cap of 3.
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)), "");
  guard().update_positions({position(100, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, 0, at(kDay, 1)),
                            position(300, "EURUSD", OrderSide::buy, 1, 1.1, 0, 0, 0, at(kDay, 8))});
  // With 100 and 300 opened today, the pending order is the third trade, because it may still
  // fill.
  guard().update_pending_orders({pending_order(4, "EURUSD", OrderSide::buy, 1, 1.0, 0)});
  EXPECT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)),
            "You've reached your limit of 3 trades today (2 opened, 1 pending). New trades open again at 00:00 broker "
            "time");
}

// Equal refusals, where a total open risk may differ in its last shown digit: the running sums add
// in another order than a walk, which moves the last bits, and a total on a rounding edge shows
// one hundredth apart.
::testing::AssertionResult same_refusal(const std::string& actual, const std::string& expected) {
  constexpr std::string_view kTotal = "Total open risk would be ";
  if (actual == expected) return ::testing::AssertionSuccess();
  if (actual.starts_with(kTotal) && expected.starts_with(kTotal)) {
    // std::stod reports where the number ends, so the rest of the two texts can be compared
    // exactly.
    std::size_t a_end = 0, e_end = 0;
    const double a = std::stod(actual.substr(kTotal.size()), &a_end);
    const double e = std::stod(expected.substr(kTotal.size()), &e_end);
    // Slightly more than 0.01, because two parsed values one hundredth apart may differ by a
    // little over 0.01 as doubles. 5.10 and 5.11 are taken as equal, 5.10 and 5.12 are not.
    if (std::abs(a - e) < 0.0101 && actual.substr(kTotal.size() + a_end) == expected.substr(kTotal.size() + e_end))
      return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "\n  got:      " << actual << "\n  expected: " << expected;
}

// The checks that sum over the account keep running sums as snapshots come; over a random run of
// snapshots (items moving, crossing from profit to loss, losing and regaining stops, opening,
// closing, reordered, a ticket twice) every answer is the one a walk over the whole snapshot gives.
// Where several items could be named, the lowest ticket is.
TEST_F(ValidationTest, RunningSumsFollowEverySnapshot) {
  // XAUUSD has no specification: a stop on it cannot be measured.
  guard().update_symbol_info("GBPUSD", {0.0001, 2, SymbolTradeMode::full, true});
  guard().update_tick("GBPUSD", 1.3, 1.3002);
  // With no closed deals, the trades opened today come from the position snapshot alone and can be
  // counted from it below.
  guard().record_deals({});
  const std::array<std::string, 3> symbols{"EURUSD", "GBPUSD", "XAUUSD"};
  // The fixed seed lets a failing step be reproduced with the same build.
  std::mt19937 rng(20'500);
  // Gives 0 to n - 1. n must be above zero, as a remainder by zero is undefined; that is why the
  // events below test for an empty snapshot first.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto random_position = [&](std::int64_t ticket) {
    // Mostly priced symbols and stops, so that sums are reached and not only refusals.
    const int s = pick(40) == 0 ? 2 : pick(2);
    const auto side = pick(2) ? OrderSide::buy : OrderSide::sell;
    const double open = s == 1 ? 1.3 : 1.1;
    // One stop in forty is missing. The others lie 1 to 30 steps of 0.0001 on the losing side: a
    // draw of 19 puts the stop of a EURUSD buy at 1.0980, which risks 200 per lot.
    const double sl = pick(40) == 0 ? 0 : open + (side == OrderSide::buy ? -1 : 1) * 0.0001 * (1 + pick(30));
    const std::int64_t opened = pick(2) ? at(kDay, 1 + pick(8)) : at(kDay - 1, pick(20));
    // The profit starts at -1.5, -0.5 or 0.5 and later moves in halves, which doubles hold
    // exactly, so a result can land on zero, and zero is not a loss.
    return position(ticket, symbols[static_cast<std::size_t>(s)], side, 0.01 * (1 + pick(100)), open, sl, 0,
                    pick(3) - 1.5, opened);
  };
  std::vector<protocol::PositionItem> snapshot;
  std::int64_t next_ticket = 1;
  for (int i = 0; i < 6; ++i) snapshot.push_back(random_position(next_ticket++));
  // Risks 100 and stays the same for the whole run; the walk below adds it as a constant.
  const std::vector<protocol::PendingOrderItem> orders{pending_order(900, "EURUSD", OrderSide::sell, 1, 1.2, 1.201)};
  guard().update_pending_orders(orders);
  // A cap of one trade a day answers every new order that passes the risk checks with the count.
  DisciplineRules cap;
  // The pending order alone uses up this cap, so the count appears in the answer even when no
  // position was opened today.
  cap.max_trades_per_day = 1;
  ASSERT_TRUE(guard().update_discipline_rules(cap));

  for (int step = 0; step < 400; ++step) {
    // A ticket twice lasts one snapshot (the later one stays), so the usual snapshots come too.
    std::map<std::int64_t, std::size_t> last_at;
    for (std::size_t i = 0; i < snapshot.size(); ++i) last_at[snapshot[i].ticket] = i;
    // Goes from the back, so an erase moves only items already visited and the indexes in last_at
    // stay right for those to come.
    for (std::size_t i = snapshot.size(); i-- > 0;) {
      if (last_at[snapshot[i].ticket] != i) snapshot.erase(snapshot.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Five of twelve draws change the list or one item; the other seven only move the results.
    switch (pick(12)) {
      case 0:  // one opens
        snapshot.insert(snapshot.begin() + pick(static_cast<int>(snapshot.size()) + 1), random_position(next_ticket++));
        break;
      case 1:  // one closes
        if (!snapshot.empty()) snapshot.erase(snapshot.begin() + pick(static_cast<int>(snapshot.size())));
        break;
      case 2:  // the order changes
        // Swapping the first item with itself is possible and harmless; the order of the list must
        // not change any answer.
        if (snapshot.size() > 1) std::swap(snapshot[0], snapshot[static_cast<std::size_t>(pick(static_cast<int>(snapshot.size())))]);
        break;
      case 3:  // a ticket twice (the later one counts)
        if (!snapshot.empty()) {
          // The twin shares only the ticket; its symbol, side, volume and stop are drawn anew, so
          // counting the earlier entry as well would show in the sums.
          auto twin = random_position(snapshot[static_cast<std::size_t>(pick(static_cast<int>(snapshot.size())))].ticket);
          snapshot.push_back(twin);
        }
        break;
      case 4:  // one item's levels change
        if (!snapshot.empty()) {
          auto& p = snapshot[static_cast<std::size_t>(pick(static_cast<int>(snapshot.size())))];
          // Symbol and side can change along with the levels, so the ticket's old share has to
          // leave the sum it was added to, which may belong to another symbol.
          p = random_position(p.ticket);
        }
        break;
      default:  // results move, some across zero
        for (auto& p : snapshot) p.profit += (pick(5) - 2) * 0.5;
        break;
    }
    guard().update_positions(snapshot);

    // The account as a walk over the snapshot sees it: one item per ticket, the last one.
    std::map<std::int64_t, protocol::PositionItem> held;
    // The map is sorted by ticket, so the first match in the loops below is the lowest ticket, the
    // one the guard has to name.
    for (const auto& p : snapshot) held.insert_or_assign(p.ticket, p);

    std::size_t opened = 0;
    for (const auto& [ticket, p] : held) opened += p.open_time >= at(kDay, 0) ? 1 : 0;
    const std::string capped = fmt::format(
        "You've reached your limit of 1 trade today ({} opened, 1 pending). New trades open again at 00:00 broker time",
        opened);
    rules([](RiskRules&) {});
    ASSERT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)), capped) << "step " << step;

    // The block on averaging down is answered before the daily cap; without a losing EURUSD buy
    // the expected answer stays the capped one.
    rules([](RiskRules& r) { r.block_averaging_down = true; });
    std::string expected = capped;
    for (const auto& [ticket, p] : held) {
      if (p.symbol == "EURUSD" && p.side == OrderSide::buy && p.profit + p.swap < 0) {
        expected = fmt::format("Adding to a losing buy on EURUSD (#{}) is blocked: no averaging down", ticket);
        break;
      }
    }
    ASSERT_EQ(check(order("EURUSD", OrderSide::buy, 1, 0)), expected) << "step " << step;

    // The pending order alone is 1 % of equity, so this tiny cap refuses every measurable total
    // and the refusal shows the sum. Two decimals print the cap as 0.00.
    rules([](RiskRules& r) { r.max_open_risk_pct = 0.0001; });
    // Open risk with one item left out and `extra` added, as the walk before the running sums did.
    auto walk = [&](std::optional<std::int64_t> skip, double extra) -> std::string {
      double sum = 0;
      for (const auto& [ticket, p] : held) {
        // An empty optional equals no ticket, so passing nullopt leaves nothing out. The skip
        // comes before the stop and specification checks, so the item left out cannot cause a
        // refusal.
        if (ticket == skip) continue;
        if (p.sl <= 0)
          return fmt::format("Position #{} ({}) has no stop-loss, so total open risk can't be measured. Add one first",
                             ticket, p.symbol);
        if (p.symbol == "XAUUSD") return "Symbol specification for XAUUSD is not loaded; cannot validate risk";
        const double distance = p.side == OrderSide::buy ? p.open_price - p.sl : p.sl - p.open_price;
        // Volume times ticks times tick value: 0.5 lots of GBPUSD with a stop 0.0010 away are 0.5
        // * 10 * 2 = 10. A stop on the profit side would count as zero, not as a negative risk.
        sum += p.volume * (std::max(distance, 0.0) / (p.symbol == "EURUSD" ? 0.00001 : 0.0001) *
                           (p.symbol == "EURUSD" ? 1 : 2));
      }
      sum += 100;  // the pending order
      return fmt::format("Total open risk would be {:.2f}% of equity (max 0.00%). Close or tighten a trade first",
                         (extra + sum) / 10'000 * 100);
    };
    // A new 0.1-lot buy with a 20-pip stop risks 20.
    ASSERT_TRUE(same_refusal(check(order("EURUSD", OrderSide::buy, 0.1, 1.098, OrderAction::limit, 1.1)),
                             walk(std::nullopt, 20)))
        << "step " << step;
    // Widening a priced stop leaves that position out and counts its new risk.
    for (const auto& [ticket, p] : held) {
      // Only a stop that can be measured is widened here; the other refusals are already compared
      // through the walk over the remaining items.
      if (p.sl <= 0 || p.symbol == "XAUUSD") continue;
      const double wider = p.side == OrderSide::buy ? p.sl - 0.001 : p.sl + 0.001;
      const double distance = p.side == OrderSide::buy ? p.open_price - wider : wider - p.open_price;
      const double risk = p.volume * (distance / (p.symbol == "EURUSD" ? 0.00001 : 0.0001) * (p.symbol == "EURUSD" ? 1 : 2));
      // The walk leaves out the position's old risk and adds the new one, so a guard that counted
      // both would show a higher total.
      ASSERT_TRUE(same_refusal(check(modify(ticket, wider)), walk(ticket, risk))) << "step " << step;
      // One position a step is enough: the first by ticket that has a measurable stop.
      break;
    }

  }
}

}  // namespace
}  // namespace mt5_bridge_core::risk_guard
