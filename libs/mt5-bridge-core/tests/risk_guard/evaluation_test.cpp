/*
 * Feeds the Risk Guard equity readings at chosen broker times and checks the locks, pauses and
 * limits that come out. A typical test puts rules in force with use_rules, then calls heartbeat,
 * which moves the clock and evaluates the account. The returned status is compared with the state
 * in memory and with the row that stored_state reads through its own connection. A restart between
 * heartbeats drops the memory, so what still holds afterwards came from the database file. Closed
 * deals and open positions arrive through separate calls and drive the loss streak and the reset
 * check.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "mt5_bridge_core/mt5_server/mt5_server.hpp"
#include "risk_guard/guard_fixture.hpp"

namespace mt5_bridge_core::risk_guard {
namespace {

using testing::deal;
using testing::OrderSide;
using testing::position;

// With no stored row, the first equity becomes both day start and peak, so both losses read 0. The
// last check goes through a second connection, which proves the row was written and not just held
// in memory.
TEST_F(GuardTest, FirstUpdateStartsAFreshStateAndWritesIt) {
  const auto r = heartbeat(10'000, at(kDay, 10));
  EXPECT_FALSE(r.status.is_locked);
  EXPECT_EQ(r.status.daily_loss_used, 0);
  EXPECT_EQ(r.status.max_loss_used, 0);
  EXPECT_FALSE(r.flatten_now);
  const PersistedRiskState fresh{kLogin, kDay, 10'000, 10'000, false, false, std::nullopt, std::nullopt};
  EXPECT_EQ(guard().state(), fresh);
  EXPECT_EQ(stored_state(), fresh);
}

// The limit is inclusive: 10,000 - 9,700 = 300 reaches a limit of 300. flatten_now is true only on
// the update that sets the lock; the deeper loss at 11:00 stays locked without asking again.
TEST_F(GuardTest, DailyLockHoldsThroughARestartAndLiftsOnTheNextBrokerDay) {
  RiskRules rules = no_limits();
  rules.daily_loss_limit_usd = 300;
  use_rules(rules);
  heartbeat(10'000, at(kDay, 9));
  const auto breach = heartbeat(9'700, at(kDay, 10));
  const std::string reason = "Daily loss limit breached: $300.00 / $300.00";
  EXPECT_TRUE(breach.status.is_locked);
  EXPECT_FALSE(breach.status.permanent_lock);
  EXPECT_EQ(breach.status.lock_reason, reason);
  EXPECT_TRUE(breach.flatten_now);
  const auto again = heartbeat(9'650, at(kDay, 11));
  EXPECT_TRUE(again.status.is_locked);
  EXPECT_FALSE(again.flatten_now);

  // At 9,900 the loss is only 100, so a recomputed decision would be unlocked. The lock and its
  // reason must come from the stored row, up to the last second of the broker day.
  restart();
  heartbeat(9'900, at(kDay, 23, 59, 59));
  EXPECT_EQ(text(guard().validate_command(testing::order("EURUSD", OrderSide::buy, 1, 0), clock_->utc_now_secs())),
            reason);

  // One second after the previous heartbeat the day key changes. The first equity of the new day,
  // 9,800, becomes the day start, and the lifted lock is written as well.
  const auto next_day = heartbeat(9'800, at(kDay + 1, 0));
  EXPECT_FALSE(next_day.status.is_locked);
  EXPECT_EQ(next_day.status.lock_reason, std::nullopt);
  EXPECT_EQ(guard().state()->day_start_equity, 9'800);
  EXPECT_EQ(stored_state()->is_locked, false);
}

// Drawdown is measured from the peak, not the day start: the second heartbeat raises the peak to
// 10,500, and 10,500 - 9,700 = 800 reaches the limit, while the day's own loss is just 300.
TEST_F(GuardTest, MaxDrawdownLockIsPermanentUntilResetOnALaterDay) {
  RiskRules rules = no_limits();
  rules.max_loss_limit_usd = 800;
  rules.auto_flatten_on_breach = false;
  use_rules(rules);
  heartbeat(10'000, at(kDay, 8));
  heartbeat(10'500, at(kDay, 9));
  const auto breach = heartbeat(9'700, at(kDay, 10));
  EXPECT_TRUE(breach.status.permanent_lock);
  EXPECT_EQ(breach.status.lock_reason, "Max drawdown breached: $800.00 / $800.00");
  EXPECT_FALSE(breach.flatten_now);  // auto-flatten off
  EXPECT_EQ(text(guard().reset_max_drawdown_lock()), "A max-drawdown lock can only be reset from the next broker day");

  restart();
  guard().select_account(kLogin);
  // The day has rolled over and 10,500 - 9,750 = 750 is under the limit again, yet neither lifts a
  // permanent lock.
  const auto next_day = heartbeat(9'750, at(kDay + 1, 1));
  EXPECT_TRUE(next_day.status.is_locked);
  EXPECT_TRUE(next_day.status.permanent_lock);

  // One open position is enough to refuse the reset; the empty list below clears that condition.
  guard().update_positions({position(1, "EURUSD", OrderSide::buy, 1, 1.1, 1.09)});
  EXPECT_EQ(text(guard().reset_max_drawdown_lock()), "Close all open positions before resetting the max-drawdown lock");
  guard().update_positions({});
  // A successful reset pulls the peak from 10,500 down to the last equity, 9,750, so later
  // drawdown counts from there. A second reset finds no lock and is an error, not a silent
  // success.
  EXPECT_EQ(text(guard().reset_max_drawdown_lock()), "");
  EXPECT_EQ(text(guard().reset_max_drawdown_lock()), "There is no max-drawdown lock to reset");
  const PersistedRiskState reset{kLogin, kDay + 1, 9'750, 9'750, false, false, std::nullopt, std::nullopt};
  EXPECT_EQ(guard().state(), reset);
  restart();
  EXPECT_EQ(stored_state(), reset);
  // The row is on disk, but a restarted guard has no state in memory until a heartbeat arrives, so
  // it reports that it is waiting and not that there is no lock.
  EXPECT_EQ(text(guard().reset_max_drawdown_lock()), "Risk Guard is waiting for the first account update from MT5");
}

TEST_F(GuardTest, LockDecisions) {
  struct Case {
    const char* name;
    double daily;
    double max;
    double start;  // day start and peak
    double equity;
    bool locked;
    bool permanent;
  };
  // In the first case the loss is 900, past both limits, and the permanent lock takes precedence.
  // In the third it is 299.99, which must not round up to 300. Zero or below switches a limit off,
  // even with equity at 1.
  const Case cases[] = {
      {"both breached: max drawdown wins", 300, 800, 10'000, 9'100, true, true},
      {"daily just reached", 300, 800, 10'000, 9'700, true, false},
      {"daily a cent short", 300, 0, 10'000, 9'700.01, false, false},
      {"limits of zero are off", 0, 0, 10'000, 1, false, false},
      {"negative limits are off", -5, -1, 10'000, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RiskRules rules = no_limits();
    rules.daily_loss_limit_usd = c.daily;
    rules.max_loss_limit_usd = c.max;
    // Drop the guard before removing the file, since it holds the open connection. Without the
    // removal, the lock and peak of one case would leak into the next; use_rules then builds a new
    // guard on an empty database.
    guard_.reset();
    std::filesystem::remove(dir_.db());
    use_rules(rules);
    heartbeat(c.start, at(kDay, 9));
    const auto r = heartbeat(c.equity, at(kDay, 10));
    EXPECT_EQ(r.status.is_locked, c.locked);
    EXPECT_EQ(r.status.permanent_lock, c.permanent);
    EXPECT_EQ(r.status.daily_loss_limit, c.daily);  // shown raw, also when off
    // The status shows -5 as entered, while the limits for the EA are clamped to 0.
    const EaRiskLimits limits = guard().ea_risk_limits().value();
    EXPECT_EQ(limits.daily_loss_limit, std::max(c.daily, 0.0));
    EXPECT_EQ(limits.max_loss_limit, std::max(c.max, 0.0));
  }
}

// At 9,100 the drawdown is 900, past the limit of 800, but the daily lock already holds and is not
// upgraded. The next day starts at 9,100 with no daily loss, while the peak stays 10,000, so the
// same equity now sets the permanent lock and asks for a flatten of its own.
TEST_F(GuardTest, ADailyLockHidesALaterDrawdownUntilItEnds) {
  RiskRules rules = no_limits();
  rules.daily_loss_limit_usd = 300;
  rules.max_loss_limit_usd = 800;
  use_rules(rules);
  heartbeat(10'000, at(kDay, 9));
  EXPECT_FALSE(heartbeat(9'650, at(kDay, 10)).status.permanent_lock);
  const auto deeper = heartbeat(9'100, at(kDay, 11));
  EXPECT_FALSE(deeper.status.permanent_lock);
  EXPECT_FALSE(deeper.flatten_now);
  const auto next_day = heartbeat(9'100, at(kDay + 1, 0, 0, 1));
  EXPECT_TRUE(next_day.status.permanent_lock);
  EXPECT_TRUE(next_day.flatten_now);
}

TEST_F(GuardTest, EachAccountKeepsItsOwnDayPeakAndLock) {
  RiskRules rules = no_limits();
  rules.daily_loss_limit_usd = 300;
  use_rules(rules);
  heartbeat(10'000, at(kDay, 9));
  EXPECT_TRUE(heartbeat(9'600, at(kDay, 10)).status.is_locked);
  const auto other = heartbeat(50'000, at(kDay, 10, 1), kLogin + 1);
  EXPECT_FALSE(other.status.is_locked);
  EXPECT_EQ(guard().state()->day_start_equity, 50'000);
  // Switching back must bring up the first account's own row: 10,000 - 9,650 = 350, not a loss
  // against the other account's 50,000.
  const auto back = heartbeat(9'650, at(kDay, 10, 2));
  EXPECT_TRUE(back.status.is_locked);
  EXPECT_EQ(back.status.daily_loss_used, 350);
}

TEST_F(GuardTest, EaRiskLimitsFollowStateAndRules) {
  RiskRules rules = no_limits();
  rules.daily_loss_limit_usd = 300;
  rules.max_loss_limit_usd = 800;
  use_rules(rules);
  // There is nothing to send until a heartbeat has created a state, even with rules in force.
  EXPECT_EQ(guard().ea_risk_limits(), std::nullopt);
  heartbeat(10'000, at(kDay, 9));
  const EaRiskLimits first = guard().ea_risk_limits().value();
  // The whole line is compared as text, so key order and number format (300.0, not 300) count too.
  EXPECT_EQ(mt5_server::risk_limits_line(first),
            R"({"accountLogin":5001,"autoFlatten":true,"brokerDayKey":20500,"dailyLossLimit":300.0,)"
            R"("dayStartEquity":10000.0,"locked":false,"maxLossLimit":800.0,"peakEquity":10000.0,)"
            R"("permanentLock":false,"type":"RISK_LIMITS"})");
  // differs_from is one-sided for the peak: a rise from 10,000 to 10,200 is no difference, a fall
  // is.
  heartbeat(10'200, at(kDay, 10));
  const EaRiskLimits higher_peak = guard().ea_risk_limits().value();
  EXPECT_FALSE(higher_peak.differs_from(first));
  EXPECT_TRUE(first.differs_from(higher_peak));  // a lower peak (after a reset) is news

  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything.
    void (*change)(EaRiskLimits&);
  };
  const Case changes[] = {
      {"login", [](EaRiskLimits& l) { l.account_login += 1; }},
      {"day", [](EaRiskLimits& l) { l.broker_day_key += 1; }},
      {"day start", [](EaRiskLimits& l) { l.day_start_equity += 0.01; }},
      {"daily limit", [](EaRiskLimits& l) { l.daily_loss_limit = 0; }},
      {"max limit", [](EaRiskLimits& l) { l.max_loss_limit = 1; }},
      {"auto flatten", [](EaRiskLimits& l) { l.auto_flatten = !l.auto_flatten; }},
      {"locked", [](EaRiskLimits& l) { l.locked = true; }},
      {"permanent", [](EaRiskLimits& l) { l.permanent_lock = true; }},
      {"unreadable peak", [](EaRiskLimits& l) { l.peak_equity = std::nan(""); }},
  };
  // Both directions are tried because a peak may differ in only one. Ordered comparisons with NaN
  // are false, so the unreadable peak is reported only if differs_from does more than test for a
  // smaller value.
  for (const auto& c : changes) {
    EaRiskLimits changed = first;
    c.change(changed);
    EXPECT_TRUE(changed.differs_from(first) || first.differs_from(changed)) << c.name;
  }
  EXPECT_FALSE(first.differs_from(first));
}

// The expected pair is the number of losses and the close time of the newest one. Skipped results
// neither count nor end the walk, while a win or an earlier day ends it.
TEST_F(GuardTest, LossStreakCountsTodaysLossesNewestFirst) {
  struct Case {
    const char* name;
    std::vector<protocol::ClosedDealItem> deals;
    LossStreak expected;
  };
  // Noon keeps offsets of up to 900 seconds inside the same broker day.
  const std::int64_t t = at(kDay, 12);
  // In the first case the walk counts -50 and -40, then stops at +5 and never reaches -10. Where
  // deals share position 7, -30 + 20 = -10 makes one loss, dated by its last close at t - 100;
  // position 8 adds the second. Position number 0 does not group deals, so those two count
  // separately.
  const Case cases[] = {
      {"a win ends the walk",
       {deal(1, 1, -50, t - 900, t - 100), deal(2, 2, -40, t - 900, t - 200), deal(3, 3, 5, t - 900, t - 300),
        deal(4, 4, -10, t - 900, t - 400)},
       {2, t - 100}},
      {"a sub-cent result is skipped",
       {deal(1, 1, -50, t - 900, t - 100), deal(2, 2, 0.004, t - 900, t - 200), deal(3, 3, -40, t - 900, t - 300)},
       {2, t - 100}},
      {"yesterday ends the walk",
       {deal(1, 1, -50, t - 900, t - 100), deal(2, 2, -40, at(kDay - 1, 9), at(kDay - 1, 23))},
       {1, t - 100}},
      {"a loss no larger than its costs is skipped", {deal(1, 1, -3, t - 900, t - 100, -3, 0)}, {0, std::nullopt}},
      {"deals of one position add up",
       {deal(1, 7, -30, t - 900, t - 300), deal(2, 7, 20, t - 900, t - 100), deal(3, 8, -5, t - 900, t - 200)},
       {2, t - 100}},
      {"a deal without position stands alone",
       {deal(1, 0, -30, t - 900, t - 300), deal(2, 0, -20, t - 900, t - 100)},
       {2, t - 100}},
  };
  for (const auto& c : cases) {
    // A new guard per case, because the cases reuse the same ticket numbers.
    guard_.reset();
    guard().on_ea_hello(kLogin);
    guard().record_deals(c.deals);
    EXPECT_EQ(guard().todays_loss_streak(t), c.expected) << c.name;
  }
}

// The pause runs from the newest loss: 10:00 plus 60 minutes gives 11:00. The end is exclusive, so
// the heartbeat at exactly 11:00 is no longer paused, though the streak still reads 3.
TEST_F(GuardTest, LossStreakPauseRunsUntilTheLastLossPlusThePause) {
  RiskRules rules = no_limits();
  rules.loss_streak_limit = 3;
  rules.loss_streak_pause_minutes = 60;
  use_rules(rules);
  guard().record_deals({deal(1, 1, -10, at(kDay, 8), at(kDay, 9)), deal(2, 2, -10, at(kDay, 8), at(kDay, 9, 30)),
                        deal(3, 3, -10, at(kDay, 8), at(kDay, 10))});
  const auto during = heartbeat(10'000, at(kDay, 10, 30));
  EXPECT_EQ(during.status.paused_until, at(kDay, 11));
  EXPECT_EQ(during.status.loss_streak, 3);
  const auto over = heartbeat(10'000, at(kDay, 11));
  EXPECT_EQ(over.status.paused_until, std::nullopt);
  EXPECT_EQ(over.status.loss_streak, 3);
}

TEST_F(GuardTest, DealsKeepFourDaysBackFromTheNewest) {
  EXPECT_FALSE(guard().history_loaded());
  // An empty list still counts as loaded history, which tells "no deals" apart from "not received
  // yet".
  guard().record_deals({});
  EXPECT_TRUE(guard().history_loaded());
  std::vector<protocol::ClosedDealItem> deals;
  // Tickets 1 to 6 close at 10:00 on six successive days going back. Ticket 5 lies exactly four
  // days before the newest and is kept; ticket 50, one second older, is dropped, and so is ticket
  // 6.
  for (int d = 0; d < 6; ++d) deals.push_back(deal(d + 1, d + 1, 1, at(kDay - d, 9), at(kDay - d, 10)));
  deals.push_back(deal(50, 50, 1, at(kDay - 4, 9), at(kDay - 4, 10) - 1));
  guard().record_deals(deals);
  std::vector<std::int64_t> kept;
  for (const auto& [ticket, d] : guard().deals()) kept.push_back(ticket);
  // Sorted so that the check does not depend on the container's iteration order.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

// Each call is compared with the list of the call before, so the order of these lines matters. A
// vanished ticket or a smaller volume gives true; new tickets, growth and a difference of 1e-10
// give false.
TEST_F(GuardTest, PositionUpdatesTellWhenSomethingClosedOrShrank) {
  const auto p = [](std::int64_t ticket, double volume) {
    return position(ticket, "EURUSD", OrderSide::buy, volume, 1.1, 0);
  };
  EXPECT_FALSE(guard().update_positions({p(1, 1.0), p(2, 1.0)}));
  EXPECT_FALSE(guard().update_positions({p(1, 1.0), p(2, 1.0000000001)}));
  EXPECT_TRUE(guard().update_positions({p(1, 0.5), p(2, 1.0)}));
  EXPECT_TRUE(guard().update_positions({p(2, 1.0)}));
  EXPECT_FALSE(guard().update_positions({p(2, 2.0), p(3, 1.0)}));
  EXPECT_TRUE(guard().update_positions({}));
}

// The return value is true when the hello brings a different account from the one before, the
// first hello included. Only then are deals and the loaded flag cleared, so a reconnect of the
// same account keeps its streak.
TEST_F(GuardTest, HelloKeepsDealsOfTheSameAccountOnly) {
  EXPECT_TRUE(guard().on_ea_hello(kLogin));
  guard().record_deals({deal(1, 1, -5, at(kDay, 8), at(kDay, 9))});
  EXPECT_FALSE(guard().on_ea_hello(kLogin));
  EXPECT_TRUE(guard().history_loaded());
  EXPECT_EQ(guard().deals().size(), 1u);
  EXPECT_TRUE(guard().on_ea_hello(kLogin + 1));
  EXPECT_FALSE(guard().history_loaded());
  EXPECT_TRUE(guard().deals().empty());
  EXPECT_EQ(guard().todays_loss_streak(at(kDay, 10)).count, 0);
}

// A read of the runtime row that fails (a busy or broken database) must not let the fresh state
// built in its place overwrite a stored max-drawdown lock.
TEST_F(GuardTest, AFailedStateReadNeverOverwritesAStoredLock) {
  lock_max_drawdown();
  const PersistedRiskState locked = stored_state().value();
  ASSERT_TRUE(locked.permanent_lock);

  // Restart with a connection that refuses its next SELECT once.
  restart_refusing_selects();
  // Set after the restart, which zeroes the counter and needs its own reads to succeed.
  // stored_state is not affected, as it opens a connection without the authorizer.
  selects_to_refuse = 1;
  const auto blind = heartbeat(9'900, at(kDay + 1, 9));
  EXPECT_FALSE(blind.status.permanent_lock);  // evaluated from a fresh state in memory...
  EXPECT_EQ(stored_state(), locked);          // ...which is not written over the stored lock

  // The next heartbeat reads the row again, finds the lock, and writes it back under the new day
  // key.
  const auto seen = heartbeat(9'900, at(kDay + 1, 9, 0, 1));
  EXPECT_TRUE(seen.status.permanent_lock);
  EXPECT_EQ(seen.status.lock_reason, locked.lock_reason);
  EXPECT_TRUE(stored_state()->permanent_lock);
  EXPECT_EQ(stored_state()->broker_day_key, kDay + 1);
}

TEST_F(GuardTest, ALockSetWhileTheRowWasUnreadableSurvivesTheRowComingBack) {
  RiskRules rules = no_limits();
  rules.daily_loss_limit_usd = 300;
  use_rules(rules);
  heartbeat(10'000, at(kDay, 9));
  restart_refusing_selects();
  // One refusal for each of the next two heartbeats; the third reads the row again.
  selects_to_refuse = 2;
  heartbeat(9'900, at(kDay, 10));                                // fresh state at 9,900
  EXPECT_TRUE(heartbeat(9'550, at(kDay, 11)).status.is_locked);  // 350 below the fresh start
  const auto back = heartbeat(9'560, at(kDay, 12));
  EXPECT_TRUE(back.status.is_locked);
  // 10,000 - 9,560 = 440; the temporary start of 9,900 would have given 340.
  EXPECT_EQ(back.status.daily_loss_used, 440);  // measured from the stored day start again
  EXPECT_TRUE(stored_state()->is_locked);
}

TEST_F(GuardTest, RecordActionJournalsModifiesAndCloses) {
  guard().record_action(testing::modify(11, 1.09, 1.2), 100);  // no state yet: account 0
  heartbeat(10'000, at(kDay, 9));
  guard().record_action(testing::close(12, 0.5, "took profit"), 200);
  guard().record_action(testing::close_all(), 300);
  // Opening orders are not journaled, so four actions leave three rows.
  guard().record_action(testing::order("EURUSD", OrderSide::buy, 1, 0), 400);
  SQLite::Database db = raw();
  // coalesce makes a missing reason visible, since getString returns an empty string for NULL. The
  // numeric columns have no such marker: NULL reads as 0 there.
  SQLite::Statement q(db,
                      "SELECT at, account_login, ticket, kind, sl, tp, volume, coalesce(reason, '<null>') "
                      "FROM trade_journal ORDER BY id");
  std::vector<std::string> rows;
  while (q.executeStep()) {
    rows.push_back(fmt::format("{} {} {} {} {} {} {} {}", q.getColumn(0).getInt64(), q.getColumn(1).getInt64(),
                               q.getColumn(2).getInt64(), q.getColumn(3).getString(), q.getColumn(4).getDouble(),
                               q.getColumn(5).getDouble(), q.getColumn(6).getDouble(), q.getColumn(7).getString()));
  }
  EXPECT_EQ(rows,
            (std::vector<std::string>{"100 0 11 modify 1.09 1.2 0 <null>", "200 5001 12 close 0 0 0.5 took profit",
                                      "300 5001 0 close_all 0 0 0 <null>"}));
}

}  // namespace
}  // namespace mt5_bridge_core::risk_guard
