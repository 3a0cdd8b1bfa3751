#pragma once

// The broker's trade-server clock: a fixed lead over UTC in winter, one hour more while the
// summer-time rule it follows is in force. All times are whole seconds since 1970-01-01 UTC.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace mt5_bridge_core::broker_clock {

// Sums and differences of times and offsets. Any of them may come from the Expert Advisor, which
// can send any 64-bit integer: they stop at the ends of the range instead of overflowing.
constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}
constexpr std::int64_t sat_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// The broker offsets a trade server can have: at most 14 hours either side of UTC. A measured
// offset further out is no broker's clock and is never believed.
inline constexpr std::int64_t kMaxBrokerOffsetSecs = 50'400;

// Broker offsets come in whole steps of a quarter hour.
inline constexpr std::int64_t kOffsetStepSecs = 900;

// `server_time`'s lead over `utc`, to the nearest step, halves away from zero. A lead at the
// range's ends stays there (it is only ever refused), and so does a rounding past them.
constexpr std::int64_t rounded_lead(std::int64_t server_time, std::int64_t utc) noexcept {
  const std::int64_t lead = sat_sub(server_time, utc);
  if (lead == std::numeric_limits<std::int64_t>::max() || lead == std::numeric_limits<std::int64_t>::min()) return lead;
  std::int64_t steps = lead / kOffsetStepSecs;
  const std::int64_t rest = lead % kOffsetStepSecs;
  if (rest >= kOffsetStepSecs / 2) ++steps;
  if (rest <= -kOffsetStepSecs / 2) --steps;
  std::int64_t secs = 0;
  if (__builtin_mul_overflow(steps, kOffsetStepSecs, &secs))
    return steps > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return secs;
}

// The proleptic Gregorian calendar on days since 1970-01-01: the day of a date (month 1..12,
// day 1..31), the year a day falls in, and its weekday (0 = Sunday).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}
std::int64_t year_of_days(std::int64_t days);
std::int64_t weekday(std::int64_t days);

enum class DstRule : std::uint8_t { None, Us, Eu };

// European summer time: last Sunday of March 01:00 UTC up to last Sunday of October 01:00 UTC.
bool eu_dst_active(std::int64_t utc_secs);
// United States summer time: second Sunday of March 07:00 UTC up to first Sunday of November 06:00 UTC.
bool us_dst_active(std::int64_t utc_secs);

// One observation: (UTC time it was made, server time minus UTC at that moment).
using OffsetSample = std::pair<std::int64_t, std::int64_t>;

struct BrokerClock {
  std::int64_t winter_offset_secs = 0;
  DstRule dst = DstRule::None;

  friend bool operator==(const BrokerClock&, const BrokerClock&) = default;

  // The server's lead over UTC at the UTC instant `utc_secs`.
  std::int64_t offset_at(std::int64_t utc_secs) const;

  // Turns a reading of the broker's clock into UTC. The rule is judged at the winter-time reading,
  // so the hour the server repeats in autumn maps to the later of its two instants.
  std::int64_t to_utc(std::int64_t broker_secs) const;

  // The clock that explains the samples (any order); absent only for no samples. Offsets are
  // compared exactly, so callers round them to whole steps first.
  static std::optional<BrokerClock> infer(std::span<const OffsetSample> samples);
};

// Text forms used in log lines: "BrokerClock { winter_offset_secs: 7200, dst: Us }", "None".
std::string to_string(DstRule rule);
std::string to_string(const BrokerClock& clock);
std::string to_string(const std::optional<BrokerClock>& clock);

}  // namespace mt5_bridge_core::broker_clock
