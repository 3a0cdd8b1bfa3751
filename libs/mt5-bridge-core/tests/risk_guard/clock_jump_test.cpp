// A broker clock that leaps (a peer sending milliseconds, a corrupted line) must not end the
// broker day: the day, its limits and its locks stay until the real midnight.

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <limits>

#include "mt5_bridge_core/log/log.hpp"
#include "risk_guard/guard_fixture.hpp"

namespace mt5_bridge_core::risk_guard {
namespace {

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

// Which heartbeats may start the next broker day after a daily lock at 10:00 on kDay.
TEST_F(ClockJumpTest, OnlyAPlausibleOrSteadyClockStartsANewDay) {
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
      {"14 h ahead of this machine's clock is still a broker offset", at(kDay + 1, 0), at(kDay, 10), true},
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

// This machine's clock a month behind the broker's: a heartbeat that keeps the day anchors the
// broker clock, which then counts as plausible while it moves with this machine's clock.
TEST_F(ClockJumpTest, AMachineClockFarOffStillSeesTheRealMidnight) {
  lock_daily();
  restart();
  guard().select_account(kLogin);
  const std::int64_t month = 30 * 86'400;
  const std::int64_t behind = at(kDay, 22) - kOffset - month;
  EXPECT_TRUE(heartbeat_at(9'600, at(kDay, 22), behind).status.is_locked);

  const auto too_fast = heartbeat_at(9'600, at(kDay + 1, 1), behind + 60);
  EXPECT_TRUE(too_fast.status.is_locked);
  EXPECT_TRUE(too_fast.status.notice);
  EXPECT_EQ(stored_state()->broker_day_key, kDay);

  const auto midnight = heartbeat_at(9'600, at(kDay + 1, 0), behind + 2 * 3600);
  EXPECT_FALSE(midnight.status.is_locked);
  EXPECT_EQ(midnight.status.notice, std::nullopt);
  EXPECT_EQ(stored_state()->broker_day_key, kDay + 1);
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
  guard().update_rules_requested_at(loose, at(kDay, 9, 30) - kOffset);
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

}  // namespace
}  // namespace mt5_bridge_core::risk_guard
