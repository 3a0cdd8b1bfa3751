// How far the Risk Guard believes the broker's clock: a server time near this machine's clock is
// believed; one far from it only while it moves with it, so a peer sending a leaping time cannot
// end the broker day or date a rule change.

#include <algorithm>

#include "mt5_bridge_core/log/log.hpp"
#include "internal.hpp"

namespace mt5_bridge_core::risk_guard {

namespace {

bool plausible_offset(std::int64_t offset) { return offset >= -kMaxBrokerOffsetSecs && offset <= kMaxBrokerOffsetSecs; }

// Broker clock readings are whole seconds taken a moment apart from ours: this much faster than
// this machine's clock still counts as moving with it.
constexpr std::int64_t kClockSlackSecs = 60;
constexpr std::int64_t kClockJumpLogEverySecs = 600;

}  // namespace

bool RiskGuard::broker_time_trusted(std::int64_t broker_now, std::int64_t utc_now) const {
  if (plausible_offset(sat_sub(broker_now, utc_now))) return true;
  if (!clock_anchor_) return false;
  const std::int64_t advance = sat_sub(broker_now, clock_anchor_->broker);
  const std::int64_t elapsed = sat_sub(utc_now, clock_anchor_->utc);
  return advance <= sat_add(elapsed, kClockSlackSecs) && advance >= sat_sub(elapsed, kClockSlackSecs);
}

std::optional<std::int64_t> RiskGuard::trusted_offset() const {
  if (clock_anchor_) return sat_sub(clock_anchor_->broker, clock_anchor_->utc);
  if (server_offset_ && plausible_offset(*server_offset_)) return server_offset_;
  return std::nullopt;
}

RiskGuard::BrokerReading RiskGuard::read_broker_time(std::int64_t broker_now, std::int64_t utc_now) const {
  BrokerReading reading{broker_now, utc_now, broker_now, !broker_time_trusted(broker_now, utc_now)};
  // A leap is replaced by the last believed broker time moved on by this machine's clock.
  if (reading.leapt && clock_anchor_) {
    reading.time =
        sat_add(clock_anchor_->broker, std::max<std::int64_t>(sat_sub(utc_now, clock_anchor_->utc), 0));
  }
  return reading;
}

void RiskGuard::settle_broker_clock(BrokerReading& reading, std::int64_t held_day) {
  if (reading.leapt && !clock_anchor_) {
    if (broker_day_key(reading.sent) == held_day) {
      // Nothing to believe yet, but a reading on the day already held is harmless: it anchors the
      // clock (this machine's clock may be far off the broker's).
      reading.leapt = false;
    } else {
      const std::int64_t kept_start = day_start(held_day);
      reading.time = std::clamp(reading.sent, kept_start, sat_add(kept_start, kSecsPerDay - 1));
    }
  }
  if (reading.leapt) {
    // Once, not at every heartbeat of a peer that keeps sending such times.
    if (!clock_jump_logged_at_ || sat_sub(reading.utc, *clock_jump_logged_at_) >= kClockJumpLogEverySecs) {
      log::core()->warn("broker clock jumped: server time {} is {} s from this computer's clock; broker day {} kept",
                        reading.sent, sat_sub(reading.sent, reading.utc), held_day);
      clock_jump_logged_at_ = reading.utc;
    }
  } else {
    clock_anchor_ = ClockSample{reading.sent, reading.utc};
  }
}

}  // namespace mt5_bridge_core::risk_guard
