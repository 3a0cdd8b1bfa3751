#pragma once

// One simulated symbol's market: a seeded price path on the broker's clock, from which the
// one-minute bars are made, every longer bar is aggregated, and the live quotes are sampled.
//
// The path moves once a minute in five twelve-second steps of the log price:
//   - volatility clusters: a GARCH(1,1) variance of the minute's shock, scaled by the hour of day
//     (quiet Asian hours, a busy London and New York overlap, a thin rollover hour);
//   - trend: a drift that is itself a slow Ornstein-Uhlenbeck process (a half-life of three days);
//   - mean reversion: a pull of the log price towards the symbol's base price (a half-life of
//     sixty trading days), so the price stays in a plausible range for years.
// The five step ends of a minute are its knots: open, four inner points, close; the bar's high and
// low are their extremes and each minute opens at the last one's close. With the weekend closed
// no minute from Saturday 00:00 to Monday 00:00 on the broker's clock trades, and Monday opens
// with a jump of about an hour's movement.
//
// Every trading day starts from a checkpoint of the path's state and draws from a generator
// seeded by (seed, symbol, day), so any day's minutes can be rebuilt alone and the whole market is
// a function of the seed, the history start and the broker time: the bars of a request never
// depend on when, how often or at what rate quotes were taken.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mt5_bridge_core/protocol/protocol.hpp"

namespace ea_sim {

struct MarketConfig {
  std::uint64_t seed = 1;
  // Broker time of the first day of history (taken from its 00:00); nothing exists before it.
  std::int64_t history_start = 1'736'121'600;  // 2025-01-06
  // No trading from Saturday 00:00 to Monday 00:00 on the broker's clock: with a server two hours
  // ahead of UTC that is Friday 22:00 to Sunday 22:00 UTC.
  bool weekend_closed = false;
};

// What a symbol trades at: its price digits and the figures its path is drawn with.
struct SymbolProfile {
  double base_price = 1.08;
  std::uint8_t digits = 5;
  double annual_volatility = 0.07;
  // The usual spread in points; wider in the rollover hour and after the weekend's open.
  std::int32_t spread_points = 8;
  double point() const;
};
SymbolProfile profile_of(const std::string& symbol);

class Market {
 public:
  // Answers hold at most this many bars, so one stays well inside the bridge's line limit.
  static constexpr std::uint32_t kMaxBars = 50'000;

  Market(const std::string& symbol, MarketConfig config);

  const SymbolProfile& profile() const { return profile_; }
  const MarketConfig& config() const { return config_; }

  // Whether the minute that holds this broker time trades.
  bool open_at(std::int64_t broker_secs) const;

  struct Quote {
    double bid = 0;
    double ask = 0;
    std::int32_t spread = 0;  // points
    // When it was quoted: the time asked for while open, else the last trading moment before it.
    std::int64_t broker_ms = 0;
  };
  // The quote at a broker time in milliseconds: the path between its knots with a little
  // tick-to-tick noise that stays inside the minute's bar; while closed, the last close. Before
  // history starts, the first open.
  Quote quote_at(std::int64_t broker_ms);

  // The bars of one timeframe that open before `before` (all up to now when absent or 0), newest
  // `count` of them, oldest first; the bar that holds `now` holds only the minutes up to it.
  std::vector<mt5_bridge_core::protocol::OhlcvBar> bars(mt5_bridge_core::protocol::Timeframe timeframe,
                                                        std::uint32_t count, std::optional<std::int64_t> before,
                                                        std::int64_t now_broker_secs);

  // Where a bar of the timeframe that holds a broker time opens: a multiple of its length, a
  // Sunday 00:00 for W1, the first of a month 00:00 for MN1.
  static std::int64_t bucket_of(mt5_bridge_core::protocol::Timeframe timeframe, std::int64_t broker_secs);

 private:
  // The path's state at the start of a trading day.
  struct State {
    double log_price = 0;
    double variance = 0;   // of the minute's shock, before the hour's scale
    double drift = 0;      // per minute
    std::int32_t last_close = 0;  // points
    bool after_gap = false;       // the day follows closed days
  };
  struct Minute {
    std::array<std::int32_t, 6> knots{};  // points, 12 s apart: open, four inner points, close
    std::int32_t high = 0;
    std::int32_t low = 0;
    std::int32_t volume = 0;
    std::int32_t spread = 0;
  };
  struct Bar {  // in points
    std::int64_t time = 0;
    std::int32_t open = 0, high = 0, low = 0, close = 0;
    std::int64_t volume = 0;
  };
  struct Day {
    std::int64_t index = 0;  // broker days since 1970-01-01
    State start;
    Bar bar;  // the whole day's D1 bar
  };
  struct CachedDay {
    std::int64_t index = -1;
    std::vector<Minute> minutes;
    std::uint64_t used = 0;
  };

  bool trading_day(std::int64_t day) const;
  // Simulates the days up to and including `day`.
  void extend_to(std::int64_t day);
  // Runs one day from its state: its minutes (when asked for) and the state it ends in.
  State run_day(std::int64_t day, State state, std::vector<Minute>* minutes) const;
  const std::vector<Minute>& minutes_of(std::int64_t day);
  const Day* day_record(std::int64_t day);
  // A minute's bar with only what happened up to `second` (0..60) into it.
  static Bar partial(const Minute& m, std::int64_t time, double second);
  static double knot_path(const Minute& m, double second);
  mt5_bridge_core::protocol::OhlcvBar to_wire(const Bar& b) const;

  std::string symbol_;
  MarketConfig config_;
  SymbolProfile profile_;
  std::uint64_t symbol_seed_ = 0;
  double unit_ = 1e5;  // points per price unit
  double minute_sigma_ = 0;
  std::vector<Day> days_;  // every trading day from history start through the newest simulated one
  State next_state_;       // the state after the last simulated day
  std::int64_t next_day_ = 0;
  std::array<CachedDay, 4> cache_;
  std::uint64_t uses_ = 0;
};

}  // namespace ea_sim
