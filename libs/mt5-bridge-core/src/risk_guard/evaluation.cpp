// One account update: the broker day, day-start and peak equity, the loss-limit locks, the loss
// streak's pause, and the status the trader sees.

#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mt5_bridge_core/log/log.hpp"
#include "internal.hpp"

namespace mt5_bridge_core::risk_guard {

namespace {

// A later broker day starts from the equity now, and a lock that is not permanent ends with it.
void start_new_day(PersistedRiskState& st, std::int64_t day, double equity) {
  // A day equal to or before the stored one changes nothing, so a clock that steps back neither
  // moves the day-start equity nor lifts a lock.
  if (day <= st.broker_day_key) return;
  st.broker_day_key = day;
  st.day_start_equity = equity;
  if (!st.permanent_lock) {
    st.is_locked = false;
    st.lock_reason.reset();
    st.lock_day_key.reset();
  }
}

}  // namespace

LossStreak RiskGuard::todays_loss_streak(std::int64_t broker_now) const {
  const std::int64_t today = day_start(broker_day_key(broker_now));
  LossStreak streak;
  for (const auto& g : closed_newest_first_) {
    if (g.net >= 0.01) break;             // a win ends the streak
    if (g.close_time < today) break;  // closed before today
    // A loss smaller than its own costs (or than a cent without costs) is neither win nor loss.
    if (g.net - g.costs > -std::max(std::abs(g.costs), 0.01)) continue;
    ++streak.count;
    // The list runs from the newest close backwards, so the first loss counted is the latest one,
    // and the pause is timed from it.
    if (!streak.latest_loss_close) streak.latest_loss_close = g.close_time;
  }
  return streak;
}

// Empty when the streak rule is off or the streak is too short. With a limit of 3 and a pause of
// 30 minutes, three losses, the last closed at 10:00, give 10:30. The end may already have passed;
// the caller compares it with the broker time.
std::optional<std::int64_t> RiskGuard::streak_pause_end(const LossStreak& streak) const {
  if (rules_.loss_streak_limit <= 0 || streak.count < rules_.loss_streak_limit || !streak.latest_loss_close)
    return std::nullopt;
  return sat_add(*streak.latest_loss_close, minutes_to_secs(rules_.loss_streak_pause_minutes));
}

AccountEvaluation RiskGuard::evaluate_account(std::int64_t login, std::int64_t broker_now, double equity) {
  last_equity_ = equity;
  BrokerReading reading = read_broker_time(login, broker_now, clock_->utc_now_secs());
  const std::int64_t fresh_day = broker_day_key(reading.time);
  // The starting state handed over here needs a day before settle_broker_clock has run, so it is
  // dated by the provisional reading. Both equity baselines start at the equity now.
  RuntimeState runtime = load_runtime_state(
      login, PersistedRiskState{login, fresh_day, equity, equity, false, false, std::nullopt, std::nullopt});
  settle_broker_clock(reading, login, runtime);
  PersistedRiskState& st = runtime.state;
  const auto& carried = runtime.carried;
  // Worked out again, because settling the clock may have moved the reading to another day than
  // the provisional one.
  const std::int64_t day = broker_day_key(reading.time);

  // Due rule changes come first, so that this update is already judged by the new limits. The
  // carried lock follows the day change, which would otherwise clear a daily lock just restored.
  apply_due_pending(day);
  start_new_day(st, day, equity);
  restore_carried_lock(st, carried, day);
  if (equity > st.peak_equity) st.peak_equity = equity;
  const double daily_loss = std::max(st.day_start_equity - equity, 0.0);
  const double drawdown = std::max(st.peak_equity - equity, 0.0);
  const bool new_breach = lock_on_breach(st, day, daily_loss, drawdown);

  if (!state_unconfirmed_) {
    if (auto saved = save_state(st); !saved)
      log::core()->warn("failed to persist risk runtime state: {}", saved.error().message);
  }

  // Built after the save, so that a failure to store the state shows in the notice of the same
  // update.
  AccountEvaluation result{risk_status(st, reading, daily_loss, drawdown),
                           new_breach && rules_.auto_flatten_on_breach};
  state_ = st;
  return result;
}

// Returns true only for the update that sets a lock; an account already locked gives false, so
// flattening is asked for once per lock. Drawdown is tested first: when both limits are reached,
// the permanent lock wins.
bool RiskGuard::lock_on_breach(PersistedRiskState& st, std::int64_t day, double daily_loss, double drawdown) const {
  if (st.is_locked) return false;
  if (rules_.max_loss_limit_usd > 0 && drawdown >= rules_.max_loss_limit_usd) {
    st.is_locked = true;
    st.permanent_lock = true;
    st.lock_day_key = day;
    st.lock_reason = fmt::format("Max drawdown breached: ${:.2f} / ${:.2f}", drawdown, rules_.max_loss_limit_usd);
    return true;
  }
  // Reaching the limit is enough: a day started at 10,000 with a limit of 500 locks at an equity
  // of 9,500. The permanent flag stays off, so start_new_day can lift this lock.
  if (rules_.daily_loss_limit_usd > 0 && daily_loss >= rules_.daily_loss_limit_usd) {
    st.is_locked = true;
    st.lock_day_key = day;
    st.lock_reason =
        fmt::format("Daily loss limit breached: ${:.2f} / ${:.2f}", daily_loss, rules_.daily_loss_limit_usd);
    return true;
  }
  return false;
}

protocol::RiskStatus RiskGuard::risk_status(const PersistedRiskState& st, const BrokerReading& reading,
                                            double daily_loss, double drawdown) const {
  protocol::RiskStatus status;
  status.daily_loss_used = daily_loss;
  status.daily_loss_limit = rules_.daily_loss_limit_usd;
  status.max_loss_used = drawdown;
  status.max_loss_limit = rules_.max_loss_limit_usd;
  status.is_locked = st.is_locked;
  status.permanent_lock = st.permanent_lock;
  status.lock_reason = st.lock_reason;
  if (history_loaded_) {
    const LossStreak streak = todays_loss_streak(reading.time);
    status.loss_streak = streak.count;
    if (const auto end = streak_pause_end(streak); end && *end > reading.time) status.paused_until = end;
  }
  std::vector<std::string> notices;
  if (reading.leapt) {
    notices.emplace_back(
        "MT5 sent a server time far from this computer's clock; Risk Guard keeps the current broker day and its "
        "limits until the clock is right again");
  }
  if (save_failure_) notices.push_back(save_failure_text(*save_failure_));
  if (!notices.empty()) status.notice = fmt::format("{}", fmt::join(notices, ". "));
  return status;
}

std::optional<EaRiskLimits> RiskGuard::ea_risk_limits() const {
  if (!state_) return std::nullopt;
  return EaRiskLimits::from(*state_, rules_);
}

Status RiskGuard::reset_max_drawdown_lock() {
  if (!state_) return fail(std::string(kWaitingMessage));
  if (!state_->permanent_lock) return fail("There is no max-drawdown lock to reset");
  if (!positions_.empty()) return fail("Close all open positions before resetting the max-drawdown lock");
  // A lock set on day 20,000 can be reset from day 20,001. A lock without a recorded day skips
  // this test.
  if (state_->lock_day_key && state_->broker_day_key <= *state_->lock_day_key)
    return fail("A max-drawdown lock can only be reset from the next broker day");
  if (state_unconfirmed_) {
    // The stored row is unknown: writing the reset could replace a lock we have not seen.
    return fail("Failed to persist the reset: the stored risk state could not be read; try again in a moment");
  }
  state_->is_locked = false;
  state_->permanent_lock = false;
  state_->lock_reason.reset();
  state_->lock_day_key.reset();
  // Both baselines move to the latest equity; with the old peak kept, the next update would
  // measure the same drawdown and lock again.
  state_->day_start_equity = last_equity_;
  state_->peak_equity = last_equity_;
  if (auto saved = save_state(*state_); !saved)
    return fail(fmt::format("Failed to persist the reset: {}", saved.error().message));
  log::core()->warn("max-drawdown lock reset on login {} at equity {:.2f}", state_->account_login, state_->peak_equity);
  return {};
}

}  // namespace mt5_bridge_core::risk_guard
