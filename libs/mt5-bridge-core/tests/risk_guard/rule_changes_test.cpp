/*
 * Drives the Risk Guard through requests to change its risk and discipline rules and checks when
 * they take effect: a stricter part at once, a looser one on the next broker day. A request enters
 * through update_rules or update_discipline_rules and waits in the guard and, with an account
 * selected, in the store; the first heartbeat of a later broker day puts it in force. The tests
 * move broker time with heartbeats, restart the guard and select the account again to show that
 * the stored state is enough, and open the store separately to compare it with the guard's memory.
 */
#include <functional>
#include <limits>

#include "risk_guard/guard_fixture.hpp"
#include "support/rule_cases.hpp"

namespace mt5_bridge_core::risk_guard {
namespace {

// Starts from no_limits() and applies one change, so two sets built here differ in the changed
// fields alone.
RiskRules with(const std::function<void(RiskRules&)>& change) {
  RiskRules r = no_limits();
  change(r);
  return r;
}

// The cases of rule_cases.json, which the interface's simulated Risk Guard runs too.
TEST_F(GuardTest, RiskRequestsApplyTheirStricterPartAtOnce) {
  const auto cases = testing::rule_cases::risk_changes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_rules(c.current);
    heartbeat(10'000, at(kDay, 10));
    EXPECT_TRUE(guard().update_rules(c.requested));
    EXPECT_EQ(guard().rules(), c.in_force);
    // The whole requested set stays pending, not just its looser part, so the rules in force can
    // be a mix of old and requested values until it is due.
    EXPECT_EQ(guard().pending_rules(), c.pending ? std::optional(c.requested) : std::nullopt);
    auto store = RiskStateStore::open(dir_.db());
    EXPECT_EQ(store.value().load_account_rules(kLogin).value(), c.in_force);
    EXPECT_EQ(store.value().load_pending_rules(kLogin, "risk").value().has_value(), c.pending);
  }
}

TEST_F(GuardTest, ALooserRequestWaitsForTheNextBrokerDayAcrossARestart) {
  use_rules(with([](RiskRules& r) { r.daily_loss_limit_usd = 300; }));
  heartbeat(10'000, at(kDay, 23, 59, 30));
  const RiskRules looser = with([](RiskRules& r) { r.daily_loss_limit_usd = 500; });
  EXPECT_TRUE(guard().update_rules(looser));
  // The change carries the UTC second of the request and its broker day; the heartbeat above is
  // what makes that day known.
  EXPECT_EQ(guard().pending_risk_change(), (PendingChange{clock_->utc_now_secs(), kDay}));

  restart();
  guard().select_account(kLogin);
  EXPECT_EQ(guard().pending_rules(), looser);
  heartbeat(10'000, at(kDay, 23, 59, 59));
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 300);
  // Midnight belongs to the new day: 300 still holds at 23:59:59 and 500 applies at 00:00:00, here
  // only thirty seconds after the request.
  heartbeat(10'000, at(kDay + 1, 0));
  EXPECT_EQ(guard().rules(), looser);
  EXPECT_EQ(guard().pending_rules(), std::nullopt);
  auto store = RiskStateStore::open(dir_.db());
  EXPECT_EQ(store.value().load_pending_rules(kLogin, "risk").value(), std::nullopt);
  EXPECT_EQ(store.value().load_account_rules(kLogin).value(), looser);

  // A request just after midnight waits the whole day.
  EXPECT_TRUE(guard().update_rules(with([](RiskRules& r) { r.daily_loss_limit_usd = 900; })));
  // The request was made at 00:00 of kDay + 1, so that is its requested day and 500 holds until
  // kDay + 2 begins.
  heartbeat(10'000, at(kDay + 1, 23, 59, 59));
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 500);
  heartbeat(10'000, at(kDay + 2, 0, 0, 1));
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 900);
}

TEST_F(GuardTest, RequestedDayIsWorkedOutWhenItWasNotKnown) {
  // Before any account update: no offset, no state, so no requested day until the first update.
  guard().select_account(kLogin);
  guard().set_rules(with([](RiskRules& r) { r.daily_loss_limit_usd = 300; }));
  // A limit of 0 means no limit, so going from 300 to 0 is a loosening and has to wait.
  EXPECT_TRUE(guard().update_rules(with([](RiskRules& r) { r.daily_loss_limit_usd = 0; })));
  EXPECT_EQ(guard().pending_risk_change()->requested_day, std::nullopt);
  const std::int64_t requested_at = clock_->utc_now_secs();  // broker 10:00 of kDay
  heartbeat(10'000, at(kDay, 10, 5));
  // The first update fills in the day, while the time stays that of the request, five minutes
  // before this heartbeat.
  EXPECT_EQ(guard().pending_risk_change(), (PendingChange{requested_at, kDay}));
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 300);
  heartbeat(10'000, at(kDay + 1, 0));
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 0);

  // A pulled change two days old is due at the next update.
  EXPECT_TRUE(guard().update_rules_requested_at(with([](RiskRules& r) { r.daily_loss_limit_usd = 1; }), clock_->utc_now_secs()));
  // The clock stands at 00:00 of kDay + 1, so this request dates from kDay - 1 and is overdue on
  // arrival. It still does not apply inside the call: the limit of 1 holds until the heartbeat
  // five seconds later.
  EXPECT_TRUE(guard().update_rules_requested_at(with([](RiskRules& r) { r.daily_loss_limit_usd = 0; }),
                                    clock_->utc_now_secs() - 2 * kSecsPerDay));
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 1);
  heartbeat(10'000, at(kDay + 1, 0, 0, 5));
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 0);
}

TEST_F(GuardTest, WithoutAnAccountRulesAreMachineWideAndPendingStaysInMemory) {
  EXPECT_TRUE(guard().update_rules(with([](RiskRules& r) { r.daily_loss_limit_usd = 300; })));
  // 400 is looser than 300 and waits, but no login is selected to store it under, so the pending
  // table below stays empty.
  EXPECT_TRUE(guard().update_rules(with([](RiskRules& r) { r.daily_loss_limit_usd = 400; })));
  EXPECT_TRUE(guard().pending_rules());
  {
    auto store = RiskStateStore::open(dir_.db());
    EXPECT_EQ(store.value().load_rules().value().daily_loss_limit_usd, 300);
    SQLite::Database db = raw();
    SQLite::Statement q(db, "SELECT count(*) FROM pending_rules_cache");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 0);
  }
  // An account without its own rules starts from the machine-wide ones.
  restart();
  guard().select_account(kLogin);
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 300);
}

// Every road into the Risk Guard (the forms, the web service's answer, a rules pull) meets the
// same range check: an out-of-range request changes nothing, not even the pull's generation.
TEST_F(GuardTest, OutOfRangeRiskRulesAreRefusedAndChangeNothing) {
  use_rules(with([](RiskRules& r) { r.daily_loss_limit_usd = 300; }));
  heartbeat(10'000, at(kDay, 10));
  const auto generation = guard().rules_generation();
  // Ordered comparisons with NaN are false, so a check that asks only whether the value is below
  // -100 or above 100 would let it through.
  const RiskRules bad = with([](RiskRules& r) { r.max_risk_per_trade_pct = std::numeric_limits<double>::quiet_NaN(); });
  auto refused = guard().update_rules(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Max risk per trade must be between -100 and 100%");
  EXPECT_FALSE(guard().update_rules_requested_at(with([](RiskRules& r) { r.loss_streak_limit = 1001; }),
                                                 clock_->utc_now_secs()));
  EXPECT_EQ(guard().rules_generation(), generation);
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 300);
  EXPECT_EQ(guard().pending_rules(), std::nullopt);
  auto store = RiskStateStore::open(dir_.db());
  // The loaded value is itself an optional; use_rules has to have stored rules for this account
  // before it can be read through.
  EXPECT_EQ(store.value().load_account_rules(kLogin).value()->daily_loss_limit_usd, 300);
}

TEST_F(GuardTest, DisciplineChangesFollowTheSameDays) {
  guard().select_account(kLogin);
  heartbeat(10'000, at(kDay, 10));
  DisciplineRules strict;
  strict.max_trades_per_day = 3;
  // True means the rules are in force at once, false that they wait; an out-of-range request
  // carries an error instead of either.
  EXPECT_EQ(guard().update_discipline_rules(strict), true);
  DisciplineRules loose;
  loose.max_trades_per_day = 10;
  EXPECT_EQ(guard().update_discipline_rules(loose), false);
  EXPECT_EQ(guard().discipline().rules().max_trades_per_day, 3);
  DisciplineRules invalid;
  invalid.max_trades_per_day = 101;
  auto refused = guard().update_discipline_rules(invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Max trades per day must be between 0 and 100");

  restart();
  guard().select_account(kLogin);
  // The refused request for 101 trades did not displace the waiting one for 10, which is read back
  // after the restart.
  EXPECT_EQ(guard().discipline().pending(), loose);
  EXPECT_EQ(guard().pending_discipline_change()->requested_day, kDay);
  heartbeat(10'000, at(kDay, 22));
  EXPECT_EQ(guard().discipline().rules().max_trades_per_day, 3);
  heartbeat(10'000, at(kDay + 1, 0));
  EXPECT_EQ(guard().discipline().rules(), loose);
  EXPECT_EQ(guard().discipline().pending(), std::nullopt);
  auto store = RiskStateStore::open(dir_.db());
  EXPECT_EQ(store.value().load_pending_rules(kLogin, "discipline").value(), std::nullopt);
}

TEST_F(GuardTest, AFailedAccountRulesReadIsRetriedOnTheNextSelection) {
  const RiskRules own = with([](RiskRules& r) { r.daily_loss_limit_usd = 100; });
  use_rules(own);
  DisciplineRules own_discipline;
  own_discipline.confirm_manual_close = true;
  ASSERT_TRUE(guard().update_discipline_rules(own_discipline));
  restart();
  {
    // With the table renamed the read itself fails, which is not the same as an account that has
    // no stored rules.
    SQLite::Database db = raw();
    db.exec("ALTER TABLE account_rules_cache RENAME TO account_rules_cache_away");
  }
  guard().select_account(kLogin);
  EXPECT_EQ(guard().rules(), RiskRules{});  // the defaults stand in meanwhile
  EXPECT_EQ(guard().discipline().rules(), DisciplineRules{});
  {
    SQLite::Database db = raw();
    db.exec("ALTER TABLE account_rules_cache_away RENAME TO account_rules_cache");
  }
  // Selecting the same login again returns false but still has to repeat the failed read;
  // otherwise the defaults would stay in place of the account's own limit of 100.
  EXPECT_FALSE(guard().select_account(kLogin));
  EXPECT_EQ(guard().rules(), own);
  EXPECT_EQ(guard().discipline().rules(), own_discipline);
}

}  // namespace
}  // namespace mt5_bridge_core::risk_guard
