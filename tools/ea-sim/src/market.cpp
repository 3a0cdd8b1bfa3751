/*
 * Builds one symbol's price history as a random walk fixed by the seed, the symbol's name and the
 * start date. extend_to moves forward through the calendar, since a day can only begin from the
 * state the previous trading day left, and keeps each trading day's starting state and daily bar.
 * minutes_of reruns run_day from that stored state when minute detail is needed and caches the
 * result. quote_at and bars read the same minutes, so they agree; both can also extend the history
 * and refill the cache, so neither is a read-only call.
 */
#include "ea_sim/market.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

#include "mt5_bridge_core/protocol/timeframes.hpp"

namespace ea_sim {
namespace {

namespace protocol = mt5_bridge_core::protocol;

constexpr std::int64_t kDay = 86'400;
constexpr int kMinutesPerDay = 1'440;
constexpr int kSteps = 5;          // path steps a minute
constexpr double kStepSecs = 12;   // 60 / kSteps
// Trading minutes in a year (260 days), for turning a yearly volatility into a minute's.
constexpr double kMinutesPerYear = 260.0 * kMinutesPerDay;

// GARCH(1,1) of the minute's shock: persistence 0.995, so a burst fades over a few hours.
constexpr double kGarchAlpha = 0.03;
// Alpha and beta must sum to less than one: run_day uses the remaining 0.005 as the weight of the
// base variance. The excess left by a shock halves in about 138 minutes.
constexpr double kGarchBeta = 0.965;
// The drift's Ornstein-Uhlenbeck process, stepped hourly: half-life 72 hours; its spread in
// steady state is 0.02 of a minute's volatility, a daily move of about three quarters of a day's.
const double kDriftPull = 1 - std::pow(0.5, 1.0 / 72);
// A process that keeps (1 - pull) of itself each step has a steady spread of shock / sqrt(1 - (1 -
// pull)^2), so multiplying by that root makes the spread come out at 0.02. Needs kDriftPull
// initialised first, hence the order.
const double kDriftShock = 0.02 * std::sqrt(1 - (1 - kDriftPull) * (1 - kDriftPull));
// Reversion of the log price to the base price: half-life 60 trading days.
const double kRevert = std::numbers::ln2 / (60.0 * kMinutesPerDay);

// Volatility by hour of the broker's day (a server two hours ahead of UTC: 10:00 is London's
// open, 15:00 New York's, 23:00 the rollover); normalised below to a mean square of one.
constexpr std::array<double, 24> kHourShape{0.55, 0.6,  0.6, 0.65, 0.7, 0.7, 0.7, 0.75, 0.8, 0.9, 1.25, 1.3,
                                            1.2,  1.1,  1.1, 1.55, 1.6, 1.5, 1.3, 1.0,  0.9, 0.8, 0.7,  0.45};
// With a mean square of one, the hourly shape moves volatility around within the day without
// changing the day's total variance.
const std::array<double, 24> kHourScale = [] {
  double sum = 0;
  for (double s : kHourShape) sum += s * s;
  std::array<double, 24> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kHourShape[i] / std::sqrt(sum / 24);
  return out;
}();

// Plain division rounds toward zero, which would put times before 1970 in the wrong day: -1 /
// 86400 is 0, while floor_div(-1, 86400) gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 0 = Sunday; 1970-01-01 was a Thursday.
int weekday(std::int64_t day) { return static_cast<int>(((day + 4) % 7 + 7) % 7); }

// Advances the caller's state, so repeated calls on the same variable give a sequence.
std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Each step is reversible for a fixed a, so two different values of b never give the same seed;
// consecutive days therefore get distinct generators.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s = a ^ (b * 0xD6E8FEB86659FD93ULL);
  return splitmix(s);
}

// xoshiro256**, with normals by Box-Muller: the same numbers on every standard library.
class Rng {
 public:
  // Works on its own copy of the seed. Four successive splitmix outputs cannot all be zero, the
  // one state xoshiro could never leave.
  explicit Rng(std::uint64_t seed) {
    for (auto& w : s_) w = splitmix(seed);
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // In (0, 1).
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }
  // Each pair of uniforms yields two normals, and the second is kept for the next call. The radius
  // and the angle are drawn in separate statements to fix their order; uniform never returns 0, so
  // the logarithm stays finite.
  double normal() {
    if (spare_) {
      spare_ = false;
      return spare_value_;
    }
    const double r = std::sqrt(-2 * std::log(uniform()));
    const double a = 2 * std::numbers::pi * uniform();
    spare_ = true;
    spare_value_ = r * std::sin(a);
    return r * std::cos(a);
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> s_{};
  bool spare_ = false;
  double spare_value_ = 0;
};

// FNV-1a instead of std::hash, whose values may differ between libraries and would change the
// prices. Reading bytes as unsigned keeps characters above 127 from depending on the platform's
// char.
std::uint64_t name_hash(const std::string& s) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ULL;
  return h;
}

}  // namespace

double SymbolProfile::point() const { return std::pow(10.0, -digits); }

// The order matters. XAU and JPY match anywhere in the name, so a suffixed GBPJPY still gets 3
// digits, but the pairs below need the exact name: a suffixed EURUSD falls through to the last
// line, with volatility 0.08 and spread 15 instead of 0.07 and 8.
SymbolProfile profile_of(const std::string& symbol) {
  if (symbol.find("XAU") != std::string::npos) return {2400.0, 2, 0.15, 25};
  if (symbol.find("JPY") != std::string::npos) return {symbol.starts_with("EUR") ? 162.0 : 150.0, 3, 0.09, 12};
  if (symbol == "EURUSD") return {1.08, 5, 0.07, 8};
  if (symbol == "GBPUSD") return {1.27, 5, 0.08, 12};
  if (symbol == "AUDUSD") return {0.66, 5, 0.09, 12};
  if (symbol == "USDCAD") return {1.36, 5, 0.06, 14};
  if (symbol == "USDCHF") return {0.88, 5, 0.07, 14};
  if (symbol == "EURGBP") return {0.85, 5, 0.05, 12};
  return {1.08, 5, 0.08, 15};
}

Market::Market(const std::string& symbol, MarketConfig config)
    : symbol_(symbol), config_(config), profile_(profile_of(symbol)) {
  // Mixing in the name gives each symbol its own path under a shared seed.
  symbol_seed_ = mix(config_.seed, name_hash(symbol_));
  unit_ = std::pow(10.0, profile_.digits);
  // Variance grows with time, so volatility scales by the square root: 0.07 a year over 374,400
  // minutes is about 0.000114 a minute.
  minute_sigma_ = profile_.annual_volatility / std::sqrt(kMinutesPerYear);
  next_day_ = floor_div(config_.history_start, kDay);
  // Rounded down to midnight so that it matches next_day_, because days are simulated whole.
  config_.history_start = next_day_ * kDay;
  next_state_.log_price = std::log(profile_.base_price);
  next_state_.variance = minute_sigma_ * minute_sigma_;
  next_state_.last_close = static_cast<std::int32_t>(std::lround(profile_.base_price * unit_));
}

bool Market::trading_day(std::int64_t day) const {
  const int wd = weekday(day);
  return !config_.weekend_closed || (wd != 0 && wd != 6);
}

bool Market::open_at(std::int64_t broker_secs) const {
  return broker_secs >= config_.history_start && trading_day(floor_div(broker_secs, kDay));
}

// Depends only on the day and the starting state, so minutes_of can reproduce exactly what
// extend_to saw. That holds only while the random draws keep the same number and order; adding one
// changes every later price. Pass null for minutes to get just the closing state.
Market::State Market::run_day(std::int64_t day, State state, std::vector<Minute>* minutes) const {
  Rng rng(mix(symbol_seed_, static_cast<std::uint64_t>(day)));
  const double base_log = std::log(profile_.base_price);
  const double base_var = minute_sigma_ * minute_sigma_;
  // Remembered because after_gap is cleared below, while the wider opening spread still needs it.
  const bool opening = state.after_gap;
  if (opening) {
    // The weekend's news arrives at once: about an hour's worth of movement.
    state.log_price += minute_sigma_ * std::sqrt(60.0) * rng.normal();
    // The first knot is taken from last_close, so without this the gap would show up as a jump
    // inside the first minute.
    state.last_close = static_cast<std::int32_t>(std::lround(std::exp(state.log_price) * unit_));
    state.after_gap = false;
  }
  if (minutes) minutes->resize(kMinutesPerDay);
  const double step_scale = std::sqrt(1.0 / kSteps);
  for (int i = 0; i < kMinutesPerDay; ++i) {
    const int hour = i / 60;
    if (i % 60 == 0) state.drift = state.drift * (1 - kDriftPull) + kDriftShock * minute_sigma_ * rng.normal();
    const double scale = kHourScale[static_cast<std::size_t>(hour)];
    const double sigma = std::sqrt(state.variance) * scale;
    const double mean = (state.drift + kRevert * (base_log - state.log_price)) / kSteps;
    Minute m;
    // Each minute starts at the previous close, so prices run on without a gap between minutes.
    m.knots[0] = state.last_close;
    double x = state.log_price;
    double shock = 0;
    for (int j = 1; j <= kSteps; ++j) {
      const double n = rng.normal();
      shock += n;
      x += mean + sigma * step_scale * n;
      m.knots[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(std::lround(std::exp(x) * unit_));
    }
    // The sum of five unit normals has variance 5; scaling restores the unit variance the GARCH
    // update expects. The hour's scale is left out, so a busy hour does not by itself feed the
    // volatility.
    shock *= step_scale;
    // Taken before the update, so volume and spread reflect the variance that drove this minute.
    const double ratio = std::sqrt(state.variance / base_var);
    // From the base variance, a shock of 1 leaves it unchanged, while a shock of 2 gives 0.005 +
    // 0.03 * 4 + 0.965 = 1.09 times it. The limits hold volatility between 0.2 and 5 times its
    // base.
    state.variance = std::clamp(base_var * (1 - kGarchAlpha - kGarchBeta) +
                                    (kGarchAlpha * shock * shock + kGarchBeta) * state.variance,
                                0.04 * base_var, 25 * base_var);
    state.log_price = x;
    state.last_close = m.knots[kSteps];
    // Drawn even when no minutes are wanted, so the generator stays in step either way.
    const double noise = rng.uniform();
    if (minutes) {
      m.high = *std::max_element(m.knots.begin(), m.knots.end());
      m.low = *std::min_element(m.knots.begin(), m.knots.end());
      m.volume = static_cast<std::int32_t>(std::max(1L, std::lround((12 + 50 * scale * ratio) * (0.6 + 0.8 * noise))));
      // The factors multiply: the first half hour after a weekend falls in hour 0, so it has 2 * 2
      // = 4 times the usual spread.
      const double widen = (hour == 23 ? 3.0 : hour == 0 ? 2.0 : 1.0) * (opening && i < 30 ? 2.0 : 1.0);
      m.spread = static_cast<std::int32_t>(
          std::lround(profile_.spread_points * widen * (0.85 + 0.15 * std::min(ratio, 3.0)) + noise));
      (*minutes)[static_cast<std::size_t>(i)] = m;
    }
  }
  return state;
}

// Does nothing for days already covered. Days must be added in order, as each one's start is the
// previous one's end.
void Market::extend_to(std::int64_t day) {
  std::vector<Minute> minutes;
  while (next_day_ <= day) {
    if (trading_day(next_day_)) {
      const State end = run_day(next_day_, next_state_, &minutes);
      Bar bar{next_day_ * kDay, minutes.front().knots[0], minutes.front().high, minutes.front().low,
              minutes.back().knots[kSteps], 0};
      for (const Minute& m : minutes) {
        bar.high = std::max(bar.high, m.high);
        bar.low = std::min(bar.low, m.low);
        bar.volume += m.volume;
      }
      // Must come before next_state_ is replaced: the record needs the state the day started from,
      // or a rerun would give other minutes.
      days_.push_back({next_day_, next_state_, bar});
      next_state_ = end;
    } else if (!days_.empty()) {
      // Closed days before the first trading day set no gap, so the history opens at the base
      // price.
      next_state_.after_gap = true;
    }
    ++next_day_;
  }
}

// Returns null for a closed day or one before the history.
const Market::Day* Market::day_record(std::int64_t day) {
  extend_to(day);
  const auto it = std::lower_bound(days_.begin(), days_.end(), day, [](const Day& d, std::int64_t v) { return d.index < v; });
  return it != days_.end() && it->index == day ? &*it : nullptr;
}

// On a miss, refills the least recently used slot. The reference is good only until that slot is
// reused, and the list is empty for a day without a record, so check trading_day before indexing.
const std::vector<Market::Minute>& Market::minutes_of(std::int64_t day) {
  ++uses_;
  for (auto& c : cache_) {
    if (c.index == day) {
      c.used = uses_;
      return c.minutes;
    }
  }
  auto& slot = *std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) { return a.used < b.used; });
  const Day* rec = day_record(day);
  slot.index = day;
  slot.used = uses_;
  if (rec) {
    run_day(day, rec->start, &slot.minutes);
  } else {
    slot.minutes.clear();
  }
  return slot.minutes;
}

double Market::knot_path(const Minute& m, double second) {
  const double s = std::clamp(second, 0.0, 60.0);
  // The cap matters at second 60, where s / 12 is 5: segment 4 with a fraction of 1 gives the last
  // knot. Second 30 lies halfway between knots 2 and 3.
  const auto seg = std::min<std::size_t>(kSteps - 1, static_cast<std::size_t>(s / kStepSecs));
  const double frac = (s - static_cast<double>(seg) * kStepSecs) / kStepSecs;
  return m.knots[seg] + (m.knots[seg + 1] - m.knots[seg]) * frac;
}

// The minute as seen so far, without revealing later prices: at second 30 only the knots at 12 and
// 24 seconds count, besides the open and the current price, and half the volume is reported.
Market::Bar Market::partial(const Minute& m, std::int64_t time, double second) {
  if (second >= 60) return {time, m.knots[0], m.high, m.low, m.knots[kSteps], m.volume};
  const auto now = static_cast<std::int32_t>(std::lround(knot_path(m, second)));
  Bar b{time, m.knots[0], std::max(m.knots[0], now), std::min(m.knots[0], now), now, 0};
  for (int j = 1; j <= kSteps && j * kStepSecs <= second; ++j) {
    b.high = std::max(b.high, m.knots[static_cast<std::size_t>(j)]);
    b.low = std::min(b.low, m.knots[static_cast<std::size_t>(j)]);
  }
  b.volume = std::max<std::int64_t>(1, std::lround(m.volume * second / 60));
  return b;
}

Market::Quote Market::quote_at(std::int64_t broker_ms) {
  const auto price = [&](std::int32_t points, std::int32_t spread, std::int64_t at) {
    return Quote{points / unit_, (points + spread) / unit_, spread, at};
  };
  const std::int64_t secs = floor_div(broker_ms, 1000);
  if (secs < config_.history_start) {
    return price(static_cast<std::int32_t>(std::lround(profile_.base_price * unit_)), profile_.spread_points,
                 config_.history_start * 1000);
  }
  const std::int64_t day = floor_div(secs, kDay);
  if (!trading_day(day)) {
    extend_to(day);
    const auto it = std::lower_bound(days_.begin(), days_.end(), day, [](const Day& d, std::int64_t v) { return d.index < v; });
    if (it == days_.begin()) return price(next_state_.last_close, profile_.spread_points, config_.history_start * 1000);
    // This day is already in the history, so minutes_of adds no day while the reference is held.
    // The quote keeps Friday's close and last spread, stamped with that day's final millisecond.
    const Day& last = *std::prev(it);
    return price(last.bar.close, minutes_of(last.index).back().spread, (last.index + 1) * kDay * 1000 - 1);
  }
  const Minute& m = minutes_of(day)[static_cast<std::size_t>((secs - day * kDay) / 60)];
  const double second = static_cast<double>(broker_ms - floor_div(broker_ms, 60'000) * 60'000) / 1000;
  // Tick-to-tick noise, a function of the instant so the same moment always quotes the same.
  Rng rng(mix(symbol_seed_ ^ 0x7469636BULL, static_cast<std::uint64_t>(broker_ms)));
  // The spread of the noise is an eighth of the minute's range, at least one point: 5 points for a
  // range of 40. The clamp below keeps the bid within the minute's final high and low.
  const double wobble = rng.normal() * std::max(1.0, (m.high - m.low) / 8.0);
  const auto bid = std::clamp(static_cast<std::int32_t>(std::lround(knot_path(m, second) + wobble)), m.low, m.high);
  return price(bid, m.spread, broker_ms);
}

std::int64_t Market::bucket_of(protocol::Timeframe timeframe, std::int64_t broker_secs) {
  const std::int64_t day = floor_div(broker_secs, kDay);
  switch (timeframe) {
    case protocol::Timeframe::w1:
      // Weeks start on Sunday: Tuesday 1970-01-06 is day 5 with weekday 2, giving day 3, the 4th.
      return (day - weekday(day)) * kDay;
    case protocol::Timeframe::mn1: {
      using namespace std::chrono;
      const year_month_day ymd{sys_days{days{day}}};
      return sys_days{ymd.year() / ymd.month() / 1}.time_since_epoch().count() * kDay;
    }
    default: {
      // The enum value is the index into this table, so the two must keep the same order.
      const std::int64_t step = protocol::timeframes::seconds.at(static_cast<std::size_t>(timeframe));
      return floor_div(broker_secs, step) * step;
    }
  }
}

std::vector<protocol::OhlcvBar> Market::bars(protocol::Timeframe timeframe, std::uint32_t count,
                                             std::optional<std::int64_t> before, std::int64_t now) {
  // The Expert Advisor reads a `before` of 0 as the newest bars.
  const std::int64_t upto = before.value_or(0) == 0 ? std::numeric_limits<std::int64_t>::max() : before.value_or(0);
  count = std::min(count, kMaxBars);
  if (count == 0 || now < config_.history_start || upto <= config_.history_start) return {};
  const std::int64_t now_day = floor_div(now, kDay);
  extend_to(now_day);
  // The bar holding the second just before `before` is the newest returned. For hourly bars, 10:00
  // ends with the 09:00 bar, while 10:30 still includes the 10:00 bar.
  const std::int64_t limit = std::min(upto - 1, now);
  const std::int64_t newest = bucket_of(timeframe, limit);

  // Built newest first: each earlier piece sets the open and widens the bar.
  std::vector<Bar> out;
  bool full = false;
  // Pieces must arrive newest first: the first one in a bucket fixes the close, and later ones
  // only replace the open.
  const auto add = [&](const Bar& b) {
    const std::int64_t bucket = bucket_of(timeframe, b.time);
    if (!out.empty() && out.back().time == bucket) {
      Bar& o = out.back();
      o.open = b.open;
      o.high = std::max(o.high, b.high);
      o.low = std::min(o.low, b.low);
      o.volume += b.volume;
      return;
    }
    // Stops only when a piece would start one bar too many, so the oldest bar kept has received
    // all its pieces.
    if (out.size() == count) {
      full = true;
      return;
    }
    out.push_back({bucket, b.open, b.high, b.low, b.close, b.volume});
  };

  const std::int64_t now_minute = floor_div(now, 60) * 60;
  const auto minute_bar = [&](const Minute& m, std::int64_t time) {
    return time == now_minute ? partial(m, time, static_cast<double>(now - time)) : Bar{time, m.knots[0], m.high, m.low, m.knots[kSteps], m.volume};
  };
  // Daily and longer bars are built from the stored daily bars, so only the current day needs its
  // minutes.
  const bool by_day = timeframe == protocol::Timeframe::d1 || timeframe == protocol::Timeframe::w1 ||
                      timeframe == protocol::Timeframe::mn1;
  // The last minute that can belong to the newest bar.
  const std::int64_t end = by_day ? now : std::min(now, newest + protocol::timeframes::seconds.at(static_cast<std::size_t>(timeframe)) - 1);
  // Points just past the last trading day not after `end`; the loop steps back before reading, so
  // an `end` on a weekend starts from Friday.
  auto it = std::upper_bound(days_.begin(), days_.end(), floor_div(end, kDay), [](std::int64_t v, const Day& d) { return v < d.index; });
  while (it != days_.begin() && !full) {
    --it;
    const std::int64_t day = it->index;
    if (by_day) {
      if (bucket_of(timeframe, day * kDay) > newest) continue;
      if (day != now_day) {
        add(it->bar);
        continue;
      }
    }
    // A day of minutes, newest first: the day that holds now, or any day of a shorter timeframe.
    const auto& minutes = minutes_of(day);
    if (by_day) {
      Bar today{};
      bool any = false;
      // Stops at now, so today's bar holds only what has happened. The first minute is copied with
      // its volume, which is why volume is added only from the second one on.
      for (std::int64_t i = 0; i < kMinutesPerDay && day * kDay + i * 60 <= now; ++i) {
        const Bar b = minute_bar(minutes[static_cast<std::size_t>(i)], day * kDay + i * 60);
        if (!any) today = b;
        today.high = std::max(today.high, b.high);
        today.low = std::min(today.low, b.low);
        today.close = b.close;
        if (any) today.volume += b.volume;
        any = true;
      }
      today.time = day * kDay;
      add(today);
      continue;
    }
    for (std::int64_t i = kMinutesPerDay - 1; i >= 0 && !full; --i) {
      const std::int64_t time = day * kDay + i * 60;
      if (time > end) continue;
      add(minute_bar(minutes[static_cast<std::size_t>(i)], time));
    }
  }

  std::vector<protocol::OhlcvBar> wire;
  wire.reserve(out.size());
  // Collected newest first, sent oldest first.
  for (auto b = out.rbegin(); b != out.rend(); ++b) wire.push_back(to_wire(*b));
  return wire;
}

protocol::OhlcvBar Market::to_wire(const Bar& b) const {
  // Dividing by the power of ten gives the double nearest the decimal price.
  return {b.time, b.open / unit_, b.high / unit_, b.low / unit_, b.close / unit_, b.volume};
}

}  // namespace ea_sim
