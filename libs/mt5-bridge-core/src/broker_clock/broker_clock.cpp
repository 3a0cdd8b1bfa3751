/*
 * Works out a broker server's UTC offset from samples and converts between UTC and broker time.
 * Times are whole seconds since 1970 and dates are day counts. The US and EU summer time tests
 * find their two switch instants in the year of the given second, and rule_active picks between
 * them. BrokerClock adds one hour to its winter offset while its rule is active, and infer looks
 * for a winter offset and a rule that explain the samples.
 */
#include "mt5_bridge_core/broker_clock/broker_clock.hpp"

#include <fmt/format.h>

namespace mt5_bridge_core::broker_clock {
namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kHour = 3'600;
// Beyond this many years either side of 1970 an instant has no calendar date here.
constexpr std::int64_t kMaxYears = 262'143;

// Rounds toward minus infinity, where C++ division truncates toward zero. Second -1 therefore
// belongs to day -1 (1969-12-31) and not to day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::int64_t year_of_days(std::int64_t z) {
  // Counts days from 1 March of year 0, so a leap day comes last in its year, and splits them into
  // 400-year eras of 146,097 days. Day 0 gives era 4, doe 135,080, yoe 369, doy 306 and mp 10,
  // hence m 1. January and February belong to the next calendar year: 369 + 1600 + 1 = 1970.
  z += 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return yoe + era * 400 + (m <= 2);
}

// 1970-01-01 was a Thursday.
std::int64_t weekday(std::int64_t days) { return ((days % 7) + 11) % 7; }

namespace {

std::int64_t year_of(std::int64_t utc_secs) {
  const std::int64_t year = year_of_days(floor_div(utc_secs, kDay));
  // With 1970 as a stand-by year, an instant this far out lies outside that year's summer window,
  // so both rules answer false.
  if (year > 1970 + kMaxYears || year < 1970 - kMaxYears) return 1970;
  return year;
}

std::int64_t last_sunday(std::int64_t year, unsigned month, unsigned last_day) {
  const std::int64_t days = days_from_civil(year, month, last_day);
  // weekday counts Sunday as 0, so a month ending on a Sunday keeps its last day. 31 October 2024
  // is a Thursday (4), which gives the 27th.
  return days - weekday(days);
}

std::int64_t nth_sunday(std::int64_t year, unsigned month, int n) {
  const std::int64_t first = days_from_civil(year, month, 1);
  // The outer % 7 keeps a month that starts on a Sunday from skipping a week. 1 March 2024 is a
  // Friday (5), so the first Sunday is the 3rd and the second the 10th.
  const std::int64_t first_sunday = first + (7 - weekday(first)) % 7;
  return first_sunday + 7 * (n - 1);
}

bool rule_active(DstRule rule, std::int64_t utc_secs) {
  switch (rule) {
    case DstRule::Us:
      return us_dst_active(utc_secs);
    case DstRule::Eu:
      return eu_dst_active(utc_secs);
    case DstRule::None:
      break;
  }
  return false;
}

bool all_fit(std::span<const OffsetSample> samples, std::int64_t winter, DstRule rule) {
  for (const auto& [utc, offset] : samples) {
    if (offset != sat_add(winter, rule_active(rule, utc) ? kHour : 0)) return false;
  }
  return true;
}

}  // namespace

bool eu_dst_active(std::int64_t utc_secs) {
  const std::int64_t y = year_of(utc_secs);
  // Both EU switches happen at 01:00 UTC. The start second counts as summer, the end second no
  // longer does.
  const std::int64_t start = last_sunday(y, 3, 31) * kDay + kHour;
  const std::int64_t end = last_sunday(y, 10, 31) * kDay + kHour;
  return start <= utc_secs && utc_secs < end;
}

bool us_dst_active(std::int64_t utc_secs) {
  const std::int64_t y = year_of(utc_secs);
  // 02:00 New York time is 07:00 UTC in winter but 06:00 UTC in summer, so the two switches use
  // different hours.
  const std::int64_t start = nth_sunday(y, 3, 2) * kDay + 7 * kHour;
  const std::int64_t end = nth_sunday(y, 11, 1) * kDay + 6 * kHour;
  return start <= utc_secs && utc_secs < end;
}

std::int64_t BrokerClock::offset_at(std::int64_t utc_secs) const {
  return sat_add(winter_offset_secs, rule_active(dst, utc_secs) ? kHour : 0);
}

std::int64_t BrokerClock::to_utc(std::int64_t broker_secs) const {
  // The rule needs a UTC instant, so the winter reading is tested first. With a winter offset of 2
  // hours, 15:00 in July gives 13:00, summer is active, and the result is 12:00. Of the hour that
  // occurs twice in autumn, the later, winter occurrence is returned.
  const std::int64_t u = sat_sub(broker_secs, winter_offset_secs);
  return rule_active(dst, u) ? sat_sub(u, kHour) : u;
}

std::optional<BrokerClock> BrokerClock::infer(std::span<const OffsetSample> samples) {
  if (samples.empty()) return std::nullopt;
  const OffsetSample* latest = &samples.front();
  for (const auto& sample : samples) {
    // Samples may come in any order; on equal times the later one in the span wins.
    if (sample.first >= latest->first) latest = &sample;
  }
  const auto [t, o] = *latest;
  const std::int64_t us_winter = us_dst_active(t) ? sat_sub(o, kHour) : o;
  const std::int64_t eu_winter = eu_dst_active(t) ? sat_sub(o, kHour) : o;
  // The most common broker clock is tried first, so winter samples alone already point to it.
  if (all_fit(samples, 2 * kHour, DstRule::Us)) return BrokerClock{2 * kHour, DstRule::Us};
  // A fixed offset is tried before the seasonal rules, and US before EU. 3,600 in January and
  // 7,200 in July fit both rules and give Us; a sample from the weeks when only one rule is active
  // tells them apart.
  if (all_fit(samples, o, DstRule::None)) return BrokerClock{o, DstRule::None};
  if (all_fit(samples, us_winter, DstRule::Us)) return BrokerClock{us_winter, DstRule::Us};
  if (all_fit(samples, eu_winter, DstRule::Eu)) return BrokerClock{eu_winter, DstRule::Eu};
  // No candidate explains all samples, so the newest offset is kept as a fixed one.
  return BrokerClock{o, DstRule::None};
}

std::string to_string(DstRule rule) {
  switch (rule) {
    case DstRule::Us:
      return "Us";
    case DstRule::Eu:
      return "Eu";
    case DstRule::None:
      break;
  }
  return "None";
}

std::string to_string(const BrokerClock& clock) {
  // Doubled braces print as single ones: BrokerClock { winter_offset_secs: 7200, dst: Us }.
  return fmt::format("BrokerClock {{ winter_offset_secs: {}, dst: {} }}", clock.winter_offset_secs,
                     to_string(clock.dst));
}

std::string to_string(const std::optional<BrokerClock>& clock) { return clock ? to_string(*clock) : "None"; }

}  // namespace mt5_bridge_core::broker_clock
