// The broker clock the day decisions trust: this machine's clock (the `clock` module) plus a lead
// learned per account. A heartbeat's serverTime never sets the time; it only teaches the lead,
// rounded to 15 minutes:
// - learned from the account's first heartbeat when plausible (at most 14 h); for an account with
//   a stored broker day but no lead (a database from before leads were kept), only once the
//   earliest broker clock there can be (this machine's clock − 14 h) has ended that day, which
//   until then is what the day decisions use;
// - kept in the store (risk_broker_clock), so a restart believes no new reading either;
// - changed only by at most an hour (a summer-time change), after heartbeats have shown the new
//   lead for 10 minutes, and at most once in 7 days.
// So whatever a peer sends, the broker day ends only as this machine's clock passes its end, and
// a peer can move that end by at most an hour a week.

#include <limits>

#include "mt5_bridge_core/log/log.hpp"
#include "internal.hpp"

namespace mt5_bridge_core::risk_guard {

namespace {

constexpr std::int64_t kMaxOffsetChangeSecs = 3'600;
constexpr std::int64_t kOffsetSteadySecs = 600;
constexpr std::int64_t kOffsetChangeEverySecs = 7 * kSecsPerDay;
constexpr std::int64_t kClockJumpLogEverySecs = 600;

bool plausible_offset(std::int64_t offset) { return offset >= -kMaxBrokerOffsetSecs && offset <= kMaxBrokerOffsetSecs; }

// The earliest broker time there can be at `utc` while no lead is known.
std::int64_t earliest_broker_time(std::int64_t utc) { return sat_sub(utc, kMaxBrokerOffsetSecs); }

}  // namespace

std::optional<std::int64_t> RiskGuard::trusted_offset() const {
  if (offset_ && offset_login_ && offset_login_ == selected_account_) return offset_->offset_secs;
  if (server_offset_ && plausible_offset(*server_offset_)) return server_offset_;
  return std::nullopt;
}

void RiskGuard::load_broker_offset(std::int64_t login) {
  offset_login_ = login;
  offset_.reset();
  offset_candidate_.reset();
  auto row = store_.load_broker_offset(login);
  offset_unreadable_ = !row;
  if (!row) {
    log::core()->warn("failed to load the broker clock of account {}: {}", login, row.error().message);
    offset_login_.reset();  // tried again at the next heartbeat
  } else {
    offset_ = *row;
  }
}

RiskGuard::BrokerReading RiskGuard::read_broker_time(std::int64_t login, std::int64_t broker_now,
                                                     std::int64_t utc_now) {
  if (offset_login_ != login) load_broker_offset(login);
  BrokerReading reading{broker_now, utc_now, rounded_lead(broker_now, utc_now), 0, false};
  if (offset_) {
    reading.time = sat_add(utc_now, offset_->offset_secs);
  } else if (plausible_offset(reading.observed) && !offset_unreadable_) {
    reading.time = sat_add(utc_now, reading.observed);  // to be learned, as settle_broker_clock allows
  } else {
    reading.time = earliest_broker_time(utc_now);
  }
  return reading;
}

void RiskGuard::settle_broker_clock(BrokerReading& reading, std::int64_t login, const RuntimeState& runtime) {
  if (offset_unreadable_) {
    reading.time = earliest_broker_time(reading.utc);
    return;
  }
  if (!offset_) {
    // A stored day (with its lock) is kept by the earliest clock until it has surely ended; a
    // lead that would keep it for now could still end it early later.
    const bool held_day_over =
        !state_unconfirmed_ &&
        (runtime.fresh || broker_day_key(earliest_broker_time(reading.utc)) > runtime.state.broker_day_key);
    if (plausible_offset(reading.observed) && held_day_over) {
      offset_ = state_store::BrokerOffsetRow{reading.observed, std::nullopt};
      log::core()->info("broker clock of account {} is {} s ahead of this computer's clock", login,
                        reading.observed);
      save_broker_offset(login);
      reading.time = sat_add(reading.utc, reading.observed);
    } else {
      reading.time = earliest_broker_time(reading.utc);
      reading.leapt = true;
    }
  } else if (reading.observed == offset_->offset_secs) {
    offset_candidate_.reset();
  } else {
    reading.leapt = !take_offset_change(reading, login);
    reading.time = sat_add(reading.utc, offset_->offset_secs);
  }
  if (reading.leapt) {
    // Once, not at every heartbeat of a peer that keeps sending such times.
    if (!clock_jump_logged_at_ || sat_sub(reading.utc, *clock_jump_logged_at_) >= kClockJumpLogEverySecs) {
      log::core()->warn("broker clock jumped: server time {} is {} s from this computer's clock; broker day {} kept",
                        reading.sent, sat_sub(reading.sent, reading.utc), broker_day_key(reading.time));
      clock_jump_logged_at_ = reading.utc;
    }
  }
}

bool RiskGuard::take_offset_change(const BrokerReading& reading, std::int64_t login) {
  const std::int64_t change = sat_sub(reading.observed, offset_->offset_secs);
  if (!plausible_offset(reading.observed) || change > kMaxOffsetChangeSecs || change < -kMaxOffsetChangeSecs) {
    offset_candidate_.reset();
    return false;
  }
  if (!offset_candidate_ || offset_candidate_->offset_secs != reading.observed) {
    offset_candidate_ = OffsetCandidate{reading.observed, reading.utc};
    return false;
  }
  if (sat_sub(reading.utc, offset_candidate_->since) < kOffsetSteadySecs) return false;
  if (offset_->changed_at && sat_sub(reading.utc, *offset_->changed_at) < kOffsetChangeEverySecs) return false;
  log::core()->warn("broker clock of account {} changed from {} s to {} s ahead of this computer's clock", login,
                    offset_->offset_secs, reading.observed);
  offset_ = state_store::BrokerOffsetRow{reading.observed, reading.utc};
  offset_candidate_.reset();
  save_broker_offset(login);
  return true;
}

void RiskGuard::save_broker_offset(std::int64_t login) {
  // Kept in memory when the store refuses it: this run still holds it.
  if (auto saved = store_.save_broker_offset(login, *offset_); !saved)
    log::core()->warn("failed to persist the broker clock of account {}: {}", login, saved.error().message);
}

}  // namespace mt5_bridge_core::risk_guard
