#pragma once

// What the Risk Guard's source files share: the waiting text, the stored-state helpers and small
// arithmetic on broker days.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/broker_clock/broker_clock.hpp"
#include "mt5_bridge_core/risk_guard/risk_guard.hpp"

namespace mt5_bridge_core::risk_guard {

inline constexpr std::string_view kWaitingMessage = "Risk Guard is waiting for the first account update from MT5";

// Rule values and peer times are 64-bit integers straight from JSON: time sums saturate.
using broker_clock::sat_add;
using broker_clock::sat_sub;
using broker_clock::rounded_lead;
using broker_clock::kMaxBrokerOffsetSecs;

// Broker seconds of 00:00 on broker day `day`, saturated for days that no clock reaches.
inline std::int64_t day_start(std::int64_t day) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(day, kSecsPerDay, &r))
    return day < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return r;
}

inline std::int64_t minutes_to_secs(std::int64_t minutes) {
  const std::int64_t m = std::max<std::int64_t>(minutes, 0);
  std::int64_t r = 0;
  if (__builtin_mul_overflow(m, std::int64_t{60}, &r)) return std::numeric_limits<std::int64_t>::max();
  return r;
}

// Distance from `entry` to a stop-loss `level` on the losing side; 0 when on the winning side.
inline double stop_distance(protocol::OrderSide side, double entry, double level) {
  const double d = side == protocol::OrderSide::buy ? entry - level : level - entry;
  return d < 0 ? 0 : d;
}

inline std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The refusal and the notice while the runtime state cannot be saved.
inline std::string save_failure_text(std::string_view error) {
  return fmt::format("Risk Guard cannot save its state ({}); new orders are blocked until it can", error);
}

// A lock set while the stored row was unreadable (`carried`) still holds once the row is back.
void restore_carried_lock(PersistedRiskState& st, const std::optional<PersistedRiskState>& carried, std::int64_t day);

}  // namespace mt5_bridge_core::risk_guard
