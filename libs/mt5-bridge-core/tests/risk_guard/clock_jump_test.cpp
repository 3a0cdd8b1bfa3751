// A broker clock that leaps (a peer sending milliseconds, a corrupted line) must not end the
// broker day: the day, its limits and its locks stay until the real midnight.

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <limits>

#include "mt5_bridge_core/broker_clock/broker_clock.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "risk_guard/guard_fixture.hpp"

namespace mt5_bridge_core::risk_guard {
namespace {

using broker_clock::kMaxBrokerOffsetSecs;
using testing::OrderSide;

class ClockJumpTest : public GuardTest {
 protected:
  // One heartbeat whose serverTime is `broker_now` while this machine's clock stays at `utc_now`,
  // handled as the engine does (offset first, then the evaluation).
  AccountEvaluation heartbeat_at(double equity, std::int64_t broker_now, std::int64_t utc_now) {
    clock_->set(utc_now);
    std::int64_t offset = 0;
    if (__builtin_sub_overflow(broker_now, utc_now, &offset)) offset = std::numeric_limits<std::int64_t>::min();
    guard().set_server_offset(offset);
    return guard().evaluate_account(kLogin, broker_now, equity);
  }
  Status order() {
    return guard().validate_command(testing::order("EURUSD", OrderSide::buy, 1, 0), clock_->utc_now_secs());
  }
  // Locked by the daily limit at 10:00 on kDay.
  std::string lock_daily() {
    RiskRules rules = no_limits();
    rules.daily_loss_limit_usd = 300;
    use_rules(rules);
    heartbeat(10'000, at(kDay, 9));
    const auto breach = heartbeat(9'600, at(kDay, 10));
    EXPECT_TRUE(breach.status.is_locked);
    return breach.status.lock_reason.value_or("");
  }
};

TEST_F(ClockJumpTest, AServerTimeInMillisecondsKeepsTheDayAndTheLock) {
  const std::string reason = lock_daily();
  auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  log::core()->sinks().push_back(log);
  const std::int64_t utc = at(kDay, 10, 0, 1) - kOffset;

  const auto leap = heartbeat_at(9'600, at(kDay, 10, 0, 1) * 1000, utc);
  EXPECT_TRUE(leap.status.is_locked);
  EXPECT_EQ(leap.status.lock_reason, reason);
  ASSERT_TRUE(leap.status.notice);
  EXPECT_NE(leap.status.notice->find("server time"), std::string::npos) << *leap.status.notice;
  EXPECT_EQ(text(order()), reason);
  EXPECT_EQ(guard().state()->broker_day_key, kDay);
  EXPECT_EQ(stored_state()->broker_day_key, kDay);
  EXPECT_EQ(guard().ea_risk_limits()->broker_day_key, kDay);

  // A peer that keeps sending milliseconds, the same reading twice included, never gets a new day.
  for (int i = 0; i < 3; ++i) {
    const auto again = heartbeat_at(9'600, at(kDay, 10, 0, 2) * 1000, utc + 1);
    EXPECT_TRUE(again.status.is_locked);
  }
  EXPECT_EQ(text(order()), reason);
  EXPECT_EQ(stored_state()->broker_day_key, kDay);
  const auto lines = log->last_formatted();
  std::erase(log::core()->sinks(), log);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("broker clock jumped") != std::string::npos; }),
            1);

  // The clock back in seconds: the notice goes, the lock stays, the real midnight lifts it.
  const auto back = heartbeat(9'600, at(kDay, 10, 0, 3));
  EXPECT_TRUE(back.status.is_locked);
  EXPECT_EQ(back.status.notice, std::nullopt);
  const auto midnight = heartbeat(9'650, at(kDay + 1, 0));
  EXPECT_FALSE(midnight.status.is_locked);
  EXPECT_EQ(stored_state()->broker_day_key, kDay + 1);
  EXPECT_TRUE(order());
}

TEST_F(ClockJumpTest, AfterARestartTheFirstHeartbeatCannotLeapEither) {
  const std::string reason = lock_daily();
  restart();
  guard().select_account(kLogin);
  const auto leap = heartbeat_at(9'600, at(kDay, 11) * 1000, at(kDay, 11) - kOffset);
  EXPECT_TRUE(leap.status.is_locked);
  EXPECT_EQ(text(order()), reason);
  EXPECT_EQ(stored_state()->broker_day_key, kDay);
}

// Which heartbeats may start the next broker day after a daily lock at 10:00 on kDay: only this
// machine's clock passing midnight by the broker's learned offset.
TEST_F(ClockJumpTest, OnlyRealTimeStartsANewDay) {
  struct Case {
    const char* name;
    std::int64_t broker;  // the heartbeat's serverTime
    std::int64_t utc;     // this machine's clock
    bool new_day;
  };
  const std::int64_t ten = at(kDay, 10) - kOffset;
  const Case cases[] = {
      {"real midnight", at(kDay + 1, 0), at(kDay + 1, 0) - kOffset, true},
      {"a day ahead of the time that passed", at(kDay + 1, 10), ten + 60, false},
      {"14 h ahead of this machine's clock, inside the plausible band", at(kDay + 1, 0), at(kDay, 10), false},
      {"an hour ahead at once", at(kDay + 1, 0), at(kDay, 23) - kOffset, false},
      {"just beyond 14 h", at(kDay + 1, 0, 0, 1), at(kDay, 10), false},
      {"the lowest time there is", std::numeric_limits<std::int64_t>::min(), ten + 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    guard_.reset();
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    lock_daily();
    const auto r = heartbeat_at(9'600, c.broker, c.utc);
    EXPECT_EQ(!r.status.is_locked, c.new_day);
    EXPECT_EQ(stored_state()->broker_day_key, c.new_day ? broker_day_key(c.broker) : kDay);
    EXPECT_EQ(r.status.notice.has_value(), !c.new_day);
  }
}

// This machine's clock a month behind the broker's after a restart: the broker's clock is not
// believed (the notice says so); the day ends when this machine's clock, by the learned offset,
// passes its end.
TEST_F(ClockJumpTest, TheDayFollowsThisMachinesClockEvenWhenTheBrokersIsFarOff) {
  lock_daily();
  restart();
  guard().select_account(kLogin);
  const std::int64_t month = 30 * 86'400;
  const std::int64_t behind = at(kDay, 22) - kOffset - month;
  const auto far = heartbeat_at(9'600, at(kDay + 1, 0), behind);
  EXPECT_TRUE(far.status.is_locked);
  EXPECT_TRUE(far.status.notice);
  EXPECT_EQ(stored_state()->broker_day_key, kDay);

  const auto midnight = heartbeat_at(9'600, at(kDay + 1, 0), at(kDay + 1, 0) - kOffset);
  EXPECT_FALSE(midnight.status.is_locked);
  EXPECT_EQ(midnight.status.notice, std::nullopt);
  EXPECT_EQ(stored_state()->broker_day_key, kDay + 1);
}

// A peer's heartbeat 14 h ahead of this machine's clock, inside the band a broker offset can
// have, neither lifts the daily lock nor starts a day on which a max-drawdown lock could be reset.
TEST_F(ClockJumpTest, AHeartbeat14HoursAheadEndsNoDay) {
  const std::string reason = lock_daily();
  const std::int64_t utc = at(kDay, 16) - kOffset;  // 14 h on is the next broker day
  const auto ahead = heartbeat_at(9'700, utc + kMaxBrokerOffsetSecs, utc);
  EXPECT_TRUE(ahead.status.is_locked);
  EXPECT_EQ(text(order()), reason);
  EXPECT_EQ(stored_state()->broker_day_key, kDay);
  EXPECT_EQ(stored_state()->day_start_equity, 10'000);

  guard_.reset();
  std::filesystem::remove_all(dir_.path());
  std::filesystem::create_directories(dir_.path());
  lock_max_drawdown();
  heartbeat_at(9'100, utc + kMaxBrokerOffsetSecs, utc);
  EXPECT_EQ(text(guard().reset_max_drawdown_lock()), "A max-drawdown lock can only be reset from the next broker day");
  EXPECT_TRUE(stored_state()->permanent_lock);
}

// Heartbeats each 55 s ahead of the last (each within any slack for heartbeats a moment apart),
// with this machine's clock standing or moving a second at a time, before and after a restart.
TEST_F(ClockJumpTest, CreepingHeartbeatsEndNoDay) {
  for (const bool restarted : {false, true}) {
    for (const std::int64_t tick : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "restarted " << restarted << ", clock step " << tick);
      guard_.reset();
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directories(dir_.path());
      const std::string reason = lock_daily();
      if (restarted) {
        restart();
        guard().select_account(kLogin);
      }
      std::int64_t broker = at(kDay, 10, 1);
      std::int64_t utc = broker - kOffset;
      for (int i = 0; i < 1'000; ++i) {
        broker += 55;
        utc += tick;
        heartbeat_at(9'600, broker, utc);
      }
      ASSERT_GT(broker_day_key(broker), kDay);
      EXPECT_TRUE(guard().state()->is_locked);
      EXPECT_EQ(text(order()), reason);
      EXPECT_EQ(stored_state()->broker_day_key, kDay);
    }
  }
}

TEST_F(ClockJumpTest, AfterARestartA14HourHeartbeatLiftsNoLock) {
  const std::string reason = lock_daily();
  restart();
  guard().select_account(kLogin);
  const std::int64_t utc = at(kDay, 11) - kOffset;
  EXPECT_TRUE(heartbeat_at(9'600, utc + kMaxBrokerOffsetSecs, utc).status.is_locked);
  EXPECT_EQ(text(order()), reason);
  EXPECT_EQ(stored_state()->broker_day_key, kDay);

  // A database from before the offset was kept: the stored day ends only once it has ended for
  // every offset a broker can have.
  raw().exec("DELETE FROM risk_broker_clock");
  restart();
  guard().select_account(kLogin);
  EXPECT_TRUE(heartbeat_at(9'600, utc + kMaxBrokerOffsetSecs, utc).status.is_locked);
  EXPECT_TRUE(heartbeat_at(9'600, at(kDay + 1, 1), at(kDay + 1, 1) - kOffset).status.is_locked);
  const std::int64_t surely_over = at(kDay + 1, 0) + kMaxBrokerOffsetSecs;
  EXPECT_FALSE(heartbeat_at(9'600, surely_over + kOffset, surely_over).status.is_locked);
  EXPECT_EQ(stored_state()->broker_day_key, kDay + 1);
}

// The broker moves its clock an hour ahead (summer time): the new offset is believed once the
// heartbeats have shown it for ten minutes, the day then ends an hour earlier by this machine's
// clock, and no second change comes within the week, before or after a restart.
TEST_F(ClockJumpTest, ASummerTimeChangeMovesTheDayEndByItsHour) {
  lock_daily();
  constexpr std::int64_t kSummer = kOffset + 3'600;
  const std::int64_t utc = at(kDay, 23, 30) - kOffset;  // 23:30 by the winter clock
  const auto first = heartbeat_at(9'600, utc + kSummer, utc);
  EXPECT_TRUE(first.status.is_locked);
  EXPECT_TRUE(first.status.notice);
  EXPECT_TRUE(heartbeat_at(9'600, utc + 300 + kSummer, utc + 300).status.is_locked);
  const auto steady = heartbeat_at(9'600, utc + 600 + kSummer, utc + 600);
  EXPECT_FALSE(steady.status.is_locked);
  EXPECT_EQ(steady.status.notice, std::nullopt);
  EXPECT_EQ(stored_state()->broker_day_key, kDay + 1);

  // Another hour, steady for long, a day later: refused, the summer clock stays.
  const std::int64_t next = at(kDay + 1, 10) - kSummer;
  for (std::int64_t t = next; t <= next + 3'600; t += 60) heartbeat_at(9'600, t + kSummer + 3'600, t);
  EXPECT_EQ(broker_day_key(next + 3'600 + kSummer + 3'600), kDay + 1);
  const auto later = heartbeat_at(9'600, at(kDay + 2, 0, 30), at(kDay + 1, 23, 30) - kSummer);
  EXPECT_TRUE(later.status.notice);
  EXPECT_EQ(stored_state()->broker_day_key, kDay + 1);
  restart();
  guard().select_account(kLogin);
  heartbeat_at(9'600, at(kDay + 2, 0, 30), at(kDay + 1, 23, 30) - kSummer);
  EXPECT_EQ(stored_state()->broker_day_key, kDay + 1);
  heartbeat_at(9'600, at(kDay + 2, 0, 30), at(kDay + 2, 0, 30) - kSummer);
  EXPECT_EQ(stored_state()->broker_day_key, kDay + 2);
}

// A looser rule change waits for the next broker day; a leap backwards must not date the request
// so early that the change comes into force on the next sane heartbeat.
TEST_F(ClockJumpTest, ALeapDoesNotDateARuleChange) {
  RiskRules strict = no_limits();
  strict.daily_loss_limit_usd = 300;
  use_rules(strict);
  heartbeat(10'000, at(kDay, 9));
  restart();
  guard().select_account(kLogin);
  RiskRules loose = strict;
  loose.daily_loss_limit_usd = 1'000;
  EXPECT_TRUE(guard().update_rules_requested_at(loose, at(kDay, 9, 30) - kOffset));
  ASSERT_TRUE(guard().pending_rules());

  heartbeat_at(10'000, std::numeric_limits<std::int64_t>::min(), at(kDay, 9, 30) - kOffset);
  heartbeat(10'000, at(kDay, 9, 31));
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 300);
  EXPECT_TRUE(guard().pending_rules());
  heartbeat(10'000, at(kDay + 1, 0));
  EXPECT_EQ(guard().rules().daily_loss_limit_usd, 1'000);
}

TEST_F(ClockJumpTest, ALeapDoesNotEndALossStreakPause) {
  RiskRules rules = no_limits();
  rules.loss_streak_limit = 2;
  rules.loss_streak_pause_minutes = 60;
  use_rules(rules);
  heartbeat(10'000, at(kDay, 9));
  guard().record_deals({testing::deal(1, 1, -50, at(kDay, 9), at(kDay, 9, 30)),
                        testing::deal(2, 2, -40, at(kDay, 9), at(kDay, 9, 40))});
  heartbeat(9'910, at(kDay, 10));
  const std::string paused = text(order());
  ASSERT_NE(paused.find("losing trades in a row"), std::string::npos) << paused;

  heartbeat_at(9'910, at(kDay, 10, 0, 1) * 1000, at(kDay, 10, 0, 1) - kOffset);
  EXPECT_EQ(text(order()), paused);
}

// Every time a peer sends, against every reading of this machine's clock, through the
// evaluation, the checks of an order and a rule change: the sanitizer build stops on any overflow.
TEST_F(ClockJumpTest, ExtremeTimesSaturateEverywhere) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t times[] = {kMin, kMin + 1, -kMaxBrokerOffsetSecs - 1, -1, 0, 1, at(kDay, 10), kMax - 1, kMax};
  RiskRules rules = no_limits();
  rules.daily_loss_limit_usd = 300;
  rules.loss_streak_limit = 1;
  rules.loss_streak_pause_minutes = 60;
  for (const bool learned : {false, true}) {
    for (const std::int64_t utc : times) {
      guard_.reset();
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directories(dir_.path());
      use_rules(rules);
      if (learned) heartbeat(10'000, at(kDay, 9));
      guard().record_deals({testing::deal(1, 1, -50, kMin, kMax), testing::deal(2, 2, -50, kMax, kMin)});
      for (const std::int64_t broker : times) {
        SCOPED_TRACE(::testing::Message() << "learned " << learned << ", utc " << utc << ", server time " << broker);
        heartbeat_at(9'600, broker, utc);
        (void)order();
        (void)guard().todays_loss_streak(broker);
        RiskRules loose = rules;
        loose.daily_loss_limit_usd = 1'000;
        EXPECT_TRUE(guard().update_rules_requested_at(loose, broker));
      }
    }
  }
}

}  // namespace
}  // namespace mt5_bridge_core::risk_guard
