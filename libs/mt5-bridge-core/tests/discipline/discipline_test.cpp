/*
 * Tests the discipline rules at three levels: the rule record with its ranges and JSON, the
 * Discipline object that merges and stores rules and position plans, and the check that allows or
 * refuses a command. The fixtures give each test a store in its own temporary directory, and a
 * second Discipline built on that store stands for a restart. CheckTest adds the positions,
 * pending orders and ticks that a command is judged against.
 */
#include "mt5_bridge_core/discipline/discipline.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "discipline/builders.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "support/rule_cases.hpp"
#include "support/temp_dir.hpp"

namespace mt5_bridge_core::discipline {
namespace {

using protocol::OrderSide;
using protocol::PositionItem;
using state_store::RiskStateStore;
using testing::close;
using testing::close_all;
using testing::modify;
using testing::order;
using testing::position;

constexpr std::int64_t kNow = 1'800'000'000;

// Starts from the default rules and lets the caller change what the test is about, so each use
// shows just its difference from the defaults.
DisciplineRules rules_with(auto&& change) {
  DisciplineRules r;
  change(r);
  return r;
}

// The cases of rule_cases.json, which the interface's simulated Risk Guard runs too, and what
// JSON cannot carry.
TEST(DisciplineRulesRecord, ValidatesRanges) {
  auto cases = testing::rule_cases::discipline_checks();
  // Infinity and not-a-number have no JSON form, so these cases are added here. Not-a-number
  // matters because it compares false with both bounds: a range check that asks "below 0 or above
  // 100" would let it through.
  cases.push_back({"breakeven infinite", rules_with([](auto& r) { r.breakeven_at_r = std::numeric_limits<double>::infinity(); }),
                   "Breakeven trigger must be between 0 and 20 R"});
  cases.push_back({"trail not a number", rules_with([](auto& r) { r.trail_after_pct = std::nan(""); }),
                   "Trailing start must be between 0 and 100% of the way to take-profit"});
  for (const auto& c : cases) {
    auto v = c.rules.validate();
    // An empty expected text means that the rules are valid, so one comparison covers accepted and
    // refused cases.
    EXPECT_EQ(v ? std::string() : v.error().message, c.error) << c.name << ": " << json::to_json(c.rules);
  }
}

TEST(DisciplineRulesRecord, JsonReadsWithDefaultsAndRejectsBadValues) {
  auto fixed = parse_discipline_rules(R"({"stopLossMode":"fixed"})");
  ASSERT_TRUE(fixed) << fixed.error().message;
  // Fields absent from the JSON take their defaults: breakeven at 1R, trailing at 50%, the three
  // switches off and 0 trades, which means no cap.
  EXPECT_EQ(*fixed, (DisciplineRules{StopLossMode::fixed, 1.0, 50.0, false, false, false, 0}));
  // The array form gives the fields by position. Four of the seven are present here, and the last
  // three fall back to their defaults.
  auto array = parse_discipline_rules(R"(["afterProgress", 2, 30, true])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(*array, (DisciplineRules{StopLossMode::after_progress, 2, 30, true, false, false, 0}));
  // Refused in turn: a mode name in the wrong case, a fraction for a whole number, null for a
  // field that may be left out but not emptied, and a repeated key.
  for (const char* bad : {R"({"stopLossMode":"Fixed"})", R"({"maxTradesPerDay":1.5})", R"({"lockTakeProfit":null})",
                          R"({"breakevenAtR":1,"breakevenAtR":2})"}) {
    EXPECT_FALSE(parse_discipline_rules(bad)) << bad;
  }
  // The sum 0.1 + 0.2 is not the double nearest to 0.3 and needs 17 digits to be written exactly.
  // Comparing the reread record for equality would show any rounding in the writer.
  const DisciplineRules odd{StopLossMode::after_progress, 0.1 + 0.2, 33.3, true, false, true, 7};
  EXPECT_EQ(json::to_json(odd),
            R"({"stopLossMode":"afterProgress","breakevenAtR":0.30000000000000004,"trailAfterPct":33.3,)"
            R"("noWideningStopLoss":true,"lockTakeProfit":false,"confirmManualClose":true,"maxTradesPerDay":7})");
  EXPECT_EQ(parse_discipline_rules(json::to_json(odd)).value(), odd);
}

TEST(DisciplineRulesRecord, FmtNumDropsTrailingZeros) {
  EXPECT_EQ(fmt_num(1.0), "1");
  EXPECT_EQ(fmt_num(50.0), "50");
  EXPECT_EQ(fmt_num(1.5), "1.5");
  // At most two decimals are kept, and zeros at the end are dropped along with a bare decimal
  // point.
  EXPECT_EQ(fmt_num(33.333), "33.33");
  EXPECT_EQ(fmt_num(0.0), "0");
}

class DisciplineTest : public ::testing::Test {
 protected:
  RiskStateStore& store() { return store_; }
  // Opens a second connection to the same file, so a test can look at the rows themselves and not
  // at what the store says about them.
  SQLite::Database raw() { return SQLite::Database(dir_.db(), SQLite::OPEN_READWRITE); }

  // Must stay before the store, which opens its file here during construction. Destruction runs
  // the other way round, so the store is gone before the directory object is.
  testing::TempDir dir_;
  RiskStateStore store_ = std::move(RiskStateStore::open(dir_.db()).value());
};

// The cases of rule_cases.json, which the interface's simulated Risk Guard runs too.
TEST_F(DisciplineTest, MergeTakesTheStricterPartAtOnce) {
  const auto cases = testing::rule_cases::discipline_changes();
  for (const auto& c : cases) {
    // The cases share one store, so set_rules is needed to replace what the previous case left
    // there.
    Discipline d(store(), kNow);
    d.set_rules(store(), c.current);
    auto full = d.update_rules(store(), c.requested);
    ASSERT_TRUE(full) << c.name;
    // The returned flag tells whether the whole request is in force. False means that some of it
    // waits, and `pending` then holds the complete request, not just the part still missing.
    EXPECT_EQ(*full, !c.pending) << c.name;
    EXPECT_EQ(d.rules(), c.in_force) << c.name;
    EXPECT_EQ(d.pending(), c.pending ? std::optional(c.requested) : std::nullopt) << c.name;
    // The merged rules are what is stored (machine-wide here: no account selected).
    EXPECT_EQ(Discipline(store(), kNow).rules(), c.in_force) << c.name;
  }
  Discipline d(store(), kNow);
  // Rules outside their ranges give an error, which is distinct from the value false for a request
  // that partly waits. 101 is one above the limit.
  auto invalid = d.update_rules(store(), rules_with([](auto& x) { x.max_trades_per_day = 101; }));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Max trades per day must be between 0 and 100");
}

TEST_F(DisciplineTest, SelectAccountPrefersItsOwnTextThenMachineWide) {
  const DisciplineRules machine = rules_with([](auto& r) { r.max_trades_per_day = 9; });
  const DisciplineRules own = rules_with([](auto& r) { r.confirm_manual_close = true; });
  ASSERT_TRUE(store().save_machine_discipline_json(json::to_json(machine)));
  ASSERT_TRUE(store().save_account_discipline_json(1, json::to_json(own)));
  ASSERT_TRUE(store().save_account_discipline_json(2, "not json"));

  Discipline d(store(), kNow);
  // No account is selected yet, so the constructor takes up the machine-wide text.
  EXPECT_EQ(d.rules(), machine);
  d.select_account(store(), 1);
  EXPECT_EQ(d.rules(), own);
  // Plants a pending change to make the next call observable: selecting the account already in use
  // must leave it alone, while moving to account 2 drops it.
  d.set_pending(machine);
  d.select_account(store(), 1);  // same account: nothing changes
  EXPECT_EQ(d.pending(), machine);
  d.select_account(store(), 2);  // unreadable own text: defaults, not the machine-wide rules
  EXPECT_EQ(d.rules(), DisciplineRules{});
  EXPECT_EQ(d.pending(), std::nullopt);
  d.select_account(store(), 3);  // no own text
  EXPECT_EQ(d.rules(), machine);

  // With an account selected, set_rules writes that account's text only.
  d.set_rules(store(), own);
  // Account 3 had no text of its own until now. The write creates one and leaves the machine-wide
  // text as it was.
  EXPECT_EQ(store().load_account_discipline_json(3).value(), json::to_json(own));
  EXPECT_EQ(store().load_discipline_json().value(), json::to_json(machine));
}

// Each level is fixed the first time it is seen. Ticket 11 starts as {1.1, 0}, becomes {1.1, 1.2}
// when a take-profit appears, and keeps 1.1 when the stop-loss later moves to 1.15.
TEST_F(DisciplineTest, PositionPlansKeepTheFirstLevelsSeen) {
  PositionItem p = position(11, "EURUSD", OrderSide::buy, 1, 1.1, 1.1);
  Discipline d(store(), kNow);
  d.note_positions(store(), {p}, kNow);
  p.tp = 1.2;
  d.note_positions(store(), {p}, kNow + 100);
  p.sl = 1.15;
  d.note_positions(store(), {p}, kNow + 200);
  PositionItem bare = position(12, "EURUSD", OrderSide::buy, 1, 1.1, 0);
  d.note_positions(store(), {bare}, kNow);
  EXPECT_EQ(d.plans().at(11), (state_store::PositionPlan{11, 1.1, 1.2}));
  EXPECT_EQ(d.plans().at(12), (state_store::PositionPlan{12, 0, 0}));

  SQLite::Database db = raw();
  // The query names no order, which is fine while one row is expected; the second executeStep
  // confirms that there is no other.
  SQLite::Statement q(db, "SELECT ticket, initial_sl, initial_tp, created_at FROM position_plans");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt64(), 11);
  EXPECT_EQ(q.getColumn(1).getDouble(), 1.1);
  EXPECT_EQ(q.getColumn(2).getDouble(), 1.2);
  // The row keeps the time it was first made, although the take-profit was filled in 100 seconds
  // later.
  EXPECT_EQ(q.getColumn(3).getInt64(), kNow);
  EXPECT_FALSE(q.executeStep());  // no row for a position without levels
  // A restart brings the plan back.
  EXPECT_EQ(Discipline(store(), kNow + 300).plans().at(11), (state_store::PositionPlan{11, 1.1, 1.2}));
}

// ---------------------------------------------------------------------------------------------
// Checks

class CheckTest : public DisciplineTest {
 protected:
  // Judges one command with a new Discipline built on the test's store. Rules are replaced on each
  // call, but plans noted from `plan_positions_` stay in the store, so later calls in the same
  // test still see them even if the vector is emptied.
  Status check(const DisciplineRules& rules, const protocol::FrontendToBridgeCommand& command,
               bool history_loaded = true, std::uint64_t opened_today = 0) {
    Discipline d(store(), kNow);
    d.set_rules(store(), rules);
    d.note_positions(store(), plan_positions_, kNow);
    return d.check(command, DisciplineContext{history_loaded, opened_today, positions_, pending_, ticks_});
  }
  // Gives the refusal text, or an empty string when the command is allowed.
  static std::string text(const Status& s) { return s ? std::string() : s.error().message; }

  void open(const PositionItem& p) { positions_[p.ticket] = p; }

  // The open positions as they are now. They are kept apart from `plan_positions_`, so that a test
  // can give a trade an initial stop-loss different from its present one.
  PositionMap positions_;
  PendingOrderMap pending_;
  SymbolMap<CachedTick> ticks_;
  std::vector<PositionItem> plan_positions_;
};

TEST_F(CheckTest, TradesPerDayCap) {
  const auto cap = [](std::int64_t n) { return rules_with([n](auto& r) { r.max_trades_per_day = n; }); };
  // Trades opened today and pending orders count together against the cap, and a new order is
  // refused once the sum reaches it.
  const protocol::OrderSend order_send = order("EURUSD", OrderSide::buy, 1, 0);
  EXPECT_EQ(text(check(cap(1), order_send, true, 1)),
            "You've reached your limit of 1 trade today (1 opened, 0 pending). New trades open again at 00:00 broker "
            "time");
  // This order stays for the rest of the test. With a cap of 3, two opened and one pending make 3
  // and are refused, while one opened and one pending make 2 and pass.
  pending_[5] = testing::pending_order(5, "EURUSD", OrderSide::buy, 1, 1.1, 0);
  EXPECT_EQ(text(check(cap(3), order_send, true, 2)),
            "You've reached your limit of 3 trades today (2 opened, 1 pending). New trades open again at 00:00 broker "
            "time");
  EXPECT_EQ(text(check(cap(3), order_send, true, 1)), "");
  // One pending order is below the cap of 2, yet the order is refused: until the history is
  // loaded, the count of 0 opened cannot be relied on.
  const Status loading = check(cap(2), order_send, false, 0);
  EXPECT_EQ(text(loading), "Risk Guard is loading your recent trades from MT5; try again in a moment");
  EXPECT_EQ(loading.error().kind, ErrorKind::history_loading);  // the engine asks for history at once
  // A cap of 0 switches the rule off, so neither the 50 trades nor the unloaded history matters.
  EXPECT_EQ(text(check(cap(0), order_send, false, 50)), "");
}

TEST_F(CheckTest, StopLossMoves) {
  // BUY at 1.1000 with its stop at 1.0950: R = 0.0050 when no plan says otherwise.
  const PositionItem buy = position(1, "EURUSD", OrderSide::buy, 1, 1.1, 1.095);
  // The same trade with a target 0.0100 above entry, so half of the way is covered at a bid of
  // 1.1050.
  const PositionItem with_tp = [&] {
    auto p = buy;
    p.tp = 1.11;
    return p;
  }();
  const auto no_widening = rules_with([](auto& r) { r.no_widening_stop_loss = true; });
  const auto fixed = rules_with([](auto& r) { r.stop_loss_mode = StopLossMode::fixed; });
  const auto after = rules_with([](auto& r) { r.stop_loss_mode = StopLossMode::after_progress; });
  // With the breakeven trigger at 0 that exception is off, and the refusal text loses its second
  // sentence.
  const auto after_no_be = rules_with([](auto& r) {
    r.stop_loss_mode = StopLossMode::after_progress;
    r.breakeven_at_r = 0;
  });
  const std::string fixed_msg =
      "Your discipline rules keep the stop-loss where you set it. Moving it to breakeven is allowed once the trade is "
      "+1R.";
  const std::string trail_msg =
      "Your discipline rules allow trailing the stop-loss only after price covers 50% of the way to take-profit. "
      "Moving it to breakeven is allowed once the trade is +1R.";
  const std::string no_tp_msg =
      "Your discipline rules allow trailing only after price covers 50% of the way to take-profit, and this trade has "
      "no take-profit.";
  struct Case {
    const char* name;
    PositionItem position;
    DisciplineRules rules;
    std::optional<double> bid;  // none: no tick for the symbol
    double new_sl;
    std::string error;
  };
  // With R at 0.0050, a bid of 1.1049 is +0.98R and 1.1050 is +1R. The breakeven allowance runs
  // from entry to 0.1R beyond it, 1.1000 to 1.1005, so 1.1006 and 1.0960 are both refused even at
  // +1R. In fixed mode a wider stop-loss is still allowed, because widening is governed by its own
  // switch. A move within a relative 1e-9 counts as no move.
  const Case cases[] = {
      {"widened under no-widening", buy, no_widening, 1.1, 1.094,
       "Your discipline rules don't allow moving the stop-loss further away"},
      {"removed under no-widening", buy, no_widening, 1.1, 0,
       "Your discipline rules don't allow removing the stop-loss"},
      {"tightened in free mode", buy, no_widening, 1.1, 1.096, ""},
      {"widened without no-widening, fixed mode", buy, fixed, 1.1, 1.09, ""},
      {"fixed, progress short of 1R", buy, fixed, 1.1049, 1.1, fixed_msg},
      {"fixed, progress 1R", buy, fixed, 1.105, 1.1, ""},
      {"fixed, 0.1R beyond entry", buy, fixed, 1.105, 1.1005, ""},
      {"fixed, more than 0.1R beyond entry", buy, fixed, 1.105, 1.1006, fixed_msg},
      {"fixed, tightened short of entry", buy, fixed, 1.105, 1.096, fixed_msg},
      {"fixed, no tick", buy, fixed, std::nullopt, 1.1, fixed_msg},
      {"after progress 49%", with_tp, after, 1.1049, 1.098, trail_msg},
      {"after progress 50%", with_tp, after, 1.105, 1.098, ""},
      {"after progress without take-profit", buy, after_no_be, 1.108, 1.098, no_tp_msg},
      {"same level within 1e-9", buy, fixed, 1.1, 1.095 * (1 + 5e-10), ""},
  };
  for (const auto& c : cases) {
    positions_.clear();
    // Ticks are cleared as well, otherwise the case without a tick would be judged on the price of
    // the case before it.
    ticks_.clear();
    open(c.position);
    if (c.bid) ticks_["EURUSD"] = CachedTick{*c.bid, *c.bid + 0.0001};
    // Sends the position's own take-profit back unchanged, so that the stop-loss is the one thing
    // being modified.
    EXPECT_EQ(text(check(c.rules, modify(1, c.new_sl, c.position.tp))), c.error) << c.name;
  }
  // A plan's initial stop-loss defines R: 1.0900 gives R = 0.0100, so +1R needs a bid of 1.1100.
  positions_.clear();
  open(buy);
  plan_positions_ = {position(1, "EURUSD", OrderSide::buy, 1, 1.1, 1.09)};
  // The bid is 0.0099 above entry, or +0.99R by the plan. Measured from the present stop-loss it
  // would be +1.98R, and measured at the ask of 1.1100 it would be +1R, so the refusal shows that
  // both the plan and the bid are used.
  ticks_["EURUSD"] = CachedTick{1.1099, 1.11};
  EXPECT_EQ(text(check(fixed, modify(1, 1.1))), fixed_msg);
  ticks_["EURUSD"] = CachedTick{1.11, 1.1101};
  EXPECT_EQ(text(check(fixed, modify(1, 1.1))), "");
  // An unknown ticket is the Risk Guard's to report, and a first stop-loss is never limited.
  EXPECT_EQ(text(check(fixed, modify(99, 1.1))), "");
  // Takes the stop-loss off the open position while the plan from the earlier checks remains.
  // Setting a level is then allowed even in fixed mode and below breakeven.
  positions_[1].sl = 0;
  EXPECT_EQ(text(check(fixed, modify(1, 1.099))), "");
}

TEST_F(CheckTest, LockedTakeProfit) {
  // For a sell the target lies below the entry, so 1.195 is closer than 1.190 and refused, while
  // 1.185 is further away and allowed.
  const PositionItem sell = position(2, "EURUSD", OrderSide::sell, 1, 1.2, 0, 1.19);
  open(sell);
  // A position without a take-profit: the lock has nothing to protect, so setting a first one at
  // 1.199 passes.
  open(position(3, "EURUSD", OrderSide::sell, 1, 1.2, 0));
  const auto lock = rules_with([](auto& r) { r.lock_take_profit = true; });
  // The stop-loss is sent as 0, which both positions already have, so just the take-profit
  // changes.
  auto tp = [](std::int64_t ticket, double level) { return modify(ticket, 0, level); };
  EXPECT_EQ(text(check(lock, tp(2, 1.185))), "");
  EXPECT_EQ(text(check(lock, tp(2, 1.195))),
            "Your discipline rules don't allow moving the take-profit closer: let the trade reach its target");
  EXPECT_EQ(text(check(lock, tp(2, 0))), "Your discipline rules don't allow removing the take-profit");
  EXPECT_EQ(text(check(lock, tp(3, 1.199))), "");
}

TEST_F(CheckTest, ManualCloseReason) {
  const auto confirm = rules_with([](auto& r) { r.confirm_manual_close = true; });
  const std::string ask = "Your discipline rules ask for a reason before closing a trade by hand";
  // This must run before the position is opened: with nothing to close, no reason is asked for.
  EXPECT_EQ(text(check(confirm, close_all())), "");  // nothing open
  open(position(1, "EURUSD", OrderSide::buy, 1, 1.1, 0));
  EXPECT_EQ(text(check(confirm, close_all())), ask);
  // Tab, no-break space (U+00A0) and ideographic space (U+3000) count as blank too, so a reason
  // made of them is no reason.
  EXPECT_EQ(text(check(confirm, close(1, 1, " \t\u00a0\u3000"))), ask);
  EXPECT_EQ(text(check(confirm, close(1, 1, " took profit "))), "");
  EXPECT_EQ(text(check(DisciplineRules{}, close(1, 1))), "");
  // Cancelling a pending order closes no trade, so it passes without a reason.
  EXPECT_EQ(text(check(confirm, protocol::CancelOrder{"cancel_1", 1})), "");
}

}  // namespace
}  // namespace mt5_bridge_core::discipline
