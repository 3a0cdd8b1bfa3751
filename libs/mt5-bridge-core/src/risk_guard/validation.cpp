// Judging a trade command before it is sent: locks, the broker's trade mode, the loss streak's
// pause, averaging down, news windows, risk per trade and total open risk.

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "internal.hpp"

namespace mt5_bridge_core::risk_guard {

using protocol::OrderSide;
using protocol::SymbolTradeMode;

namespace {

constexpr std::string_view kOpenRiskNeedsStop = "The total open risk cap needs a stop-loss on every trade";
// In percentage points, added to a cap before comparing, so rounding in the tick arithmetic does
// not refuse a trade sized exactly to the cap. With a cap of 1 and equity of 10000, a risk of
// 100.5 (1.005%) passes and 102 (1.02%) is refused.
constexpr double kPercentSlack = 0.01;

// Index symbols whose names do not contain the currency their news moves.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kIndexPrefixes{{
    {"US30", "USD"},
    {"NAS100", "USD"},
    {"USTEC", "USD"},
    {"SPX500", "USD"},
    {"US500", "USD"},
    {"US2000", "USD"},
    {"USOIL", "USD"},
    {"WTI", "USD"},
    {"UKOIL", "USD"},
    {"BRENT", "USD"},
    {"GER40", "EUR"},
    {"DE40", "EUR"},
    {"DAX", "EUR"},
    {"EU50", "EUR"},
    {"FRA40", "EUR"},
    {"UK100", "GBP"},
    {"JP225", "JPY"},
    {"AUS200", "AUD"},
}};

// The currency whose news moves an index symbol, from its prefix; empty when none applies (no
// prefix of the table is a prefix of another, so at most one does).
std::string_view index_currency(std::string_view symbol_upper) {
  for (const auto& [prefix, currency] : kIndexPrefixes) {
    if (symbol_upper.starts_with(prefix)) return currency;
  }
  return {};
}

// The comparisons are case-sensitive, so the caller uppercases all three texts first. A pair is
// matched by substring: EURUSD is concerned by both EUR and USD. An index such as GER40 is matched
// only through its table currency. An empty currency is found in any symbol and so concerns them
// all.
bool window_concerns(std::string_view symbol_upper, std::string_view index_currency_of_symbol,
                     std::string_view currency_upper) {
  if (symbol_upper.find(currency_upper) != std::string_view::npos) return true;
  return !index_currency_of_symbol.empty() && index_currency_of_symbol == currency_upper;
}

// "%H:%M" of a broker-time instant; empty outside the calendar's years -262144 to 262143.
std::string clock_time(std::int64_t broker_secs) {
  constexpr std::int64_t first = broker_clock::days_from_civil(-262144, 1, 1) * kSecsPerDay;
  constexpr std::int64_t last = broker_clock::days_from_civil(262143, 12, 31) * kSecsPerDay + kSecsPerDay - 1;
  // This must come before the day arithmetic below, so that the hour and minute are computed only
  // for instants within the calendar.
  if (broker_secs < first || broker_secs > last) return {};
  // Seconds since broker midnight: 52200 gives 52200 / 3600 = 14 and 1800 / 60 = 30, printed as
  // "14:30".
  const std::int64_t of_day = broker_secs - broker_day_key(broker_secs) * kSecsPerDay;
  return fmt::format("{:02}:{:02}", of_day / 3600, of_day % 3600 / 60);
}

// The shortest decimal that reads back as `v`, never with an exponent ("1", "1.095", "0.0000001").
std::string plain_decimal(double v) {
  std::string s = fmt::format("{}", v);
  // Text without an exponent is returned unchanged; that includes "inf" and "nan", which hold no
  // 'e'.
  const auto e = s.find('e');
  if (e == std::string::npos) return s;
  const int exponent = std::stoi(s.substr(e + 1));
  std::string mantissa = s.substr(0, e);
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  int point = 0;  // digits before the decimal point in the mantissa
  bool seen_point = false;
  for (char c : mantissa) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    digits.push_back(c);
    if (!seen_point) ++point;
  }
  // The exponent moves the decimal point over the bare digits. "1e-07" has digits "1" and point 1
  // - 7 = -6, so six zeros follow "0." and the result is 0.0000001. "1.5e+20" has digits "15" and
  // point 21, so 19 zeros are appended.
  point += exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

Status check_trade_mode(const protocol::OrderSend& c, const discipline::SymbolMap<CachedSymbolInfo>& symbols) {
  const auto info = symbols.find(c.symbol);
  // A symbol with no cached information is let through here. Where a risk cap makes the order pass
  // through risk_usd, it is refused there instead.
  if (info == symbols.end()) return {};
  // Stays empty while the order is allowed. For one-sided symbols the side is judged before the
  // session, so a sell on a closed buy-only symbol reports the restriction that will still hold
  // once the market opens.
  std::string_view refusal;
  const bool closed = !info->second.session_open;
  switch (info->second.trade_mode) {
    case SymbolTradeMode::full:
      if (closed) refusal = "Market closed";
      break;
    case SymbolTradeMode::long_only:
      if (c.side == OrderSide::sell) {
        refusal = "The broker allows only buy orders on this symbol";
      } else if (closed) {
        refusal = "Market closed";
      }
      break;
    case SymbolTradeMode::short_only:
      if (c.side == OrderSide::buy) {
        refusal = "The broker allows only sell orders on this symbol";
      } else if (closed) {
        refusal = "Market closed";
      }
      break;
    case SymbolTradeMode::close_only:
      refusal = "Close-only: the broker allows closing positions but no new orders";
      break;
    case SymbolTradeMode::disabled:
      refusal = "Trading is disabled for this symbol by the broker";
      break;
  }
  if (!refusal.empty()) return fail(fmt::format("{}: {}", c.symbol, refusal));
  return {};
}

}  // namespace

// Gate for new orders and pending order changes; position stop changes do not pass through it. The
// missing state is tested first because the next check dereferences it, and until a state exists
// everything gated here is refused.
Status RiskGuard::ensure_unlocked() const {
  if (!state_) return fail(std::string(kWaitingMessage));
  if (state_->is_locked) return fail(state_->lock_reason.value_or("Trading locked by Risk Guard"));
  // A lock that cannot be saved could be gone after a restart: nothing new until saving works.
  if (save_failure_) return fail(save_failure_text(*save_failure_));
  return {};
}

Result<double> RiskGuard::risk_usd(std::string_view symbol, double distance, double volume) const {
  const auto it = symbols_.find(symbol);
  if (it == symbols_.end() || !(it->second.tick_size > 0) || !(it->second.tick_value > 0))
    return fail(fmt::format("Symbol specification for {} is not loaded; cannot validate risk", symbol));
  return volume * (distance / it->second.tick_size * it->second.tick_value);
}

// Without positive equity no percentage is meaningful, so infinity is returned: it exceeds any
// finite cap, and the callers' comparisons refuse the trade without a special case.
double RiskGuard::percent_of_equity(double risk) const {
  if (last_equity_ <= 0) return std::numeric_limits<double>::infinity();
  return risk / last_equity_ * 100;
}

// Shared by new orders and pending order changes. A stop of zero or less means no stop: it is
// refused only when the rules require one, and otherwise the per-trade cap is not applied, as
// there is no distance to measure.
Status RiskGuard::check_new_trade_risk(std::string_view symbol, double price, double sl, double volume) const {
  if (sl <= 0) {
    if (rules_.require_stop_loss) return fail("Risk Guard requires a stop-loss on every trade");
    return {};
  }
  if (rules_.max_risk_per_trade_pct > 0) {
    // entry_price returns 0 for a market order on a symbol without a tick; going on would measure
    // the distance from zero.
    if (price <= 0) return fail(fmt::format("No live price for {} yet; cannot validate risk", symbol));
    MT5_TRY_ASSIGN(const double risk, risk_usd(symbol, std::abs(price - sl), volume));
    const double pct = percent_of_equity(risk);
    if (pct > rules_.max_risk_per_trade_pct + kPercentSlack)
      return fail(fmt::format("Trade risk {:.2f}% exceeds max allowed {:.2f}%", pct, rules_.max_risk_per_trade_pct));
  }
  return {};
}

// Adds the money at risk in one exposure to `sum`, leaving out `skip`. It works from the
// volume-times-distance total kept per symbol, so it need not visit each ticket. `positions` says
// whether tickets are looked up in positions_ or pending_orders_, and must match the exposure
// passed. After a failure `sum` may hold a partial total and must not be used.
Status RiskGuard::sum_open_risk(const Exposure& exposure, std::optional<std::int64_t> skip, bool positions,
                                double& sum) const {
  // The set is ordered, so this yields the lowest remaining ticket after at most one skipped
  // element. An empty `skip` compares unequal to every ticket, so nothing is left out.
  const auto first_not_skipped = [&](const std::set<std::int64_t>& tickets) -> std::optional<std::int64_t> {
    for (auto it = tickets.begin(); it != tickets.end(); ++it) {
      if (*it != skip) return *it;
    }
    return std::nullopt;
  };
  // The item a walk in ticket order would stop at: one without a stop-loss, or one on a symbol
  // whose specification is not usable.
  std::optional<std::int64_t> first_unpriced;
  std::string_view unpriced_symbol;
  for (const auto& [symbol, e] : exposure.by_symbol) {
    const auto first = first_not_skipped(e.with_stop);
    // A symbol whose only ticket with a stop is the skipped one adds nothing, and its
    // specification is not needed.
    if (!first) continue;
    const auto it = symbols_.find(symbol);
    if (it == symbols_.end() || !(it->second.tick_size > 0) || !(it->second.tick_value > 0)) {
      // The map is walked by symbol, not by ticket, so the lowest ticket has to be tracked across
      // symbols to name the same item on each call.
      if (!first_unpriced || *first < *first_unpriced) {
        first_unpriced = first;
        unpriced_symbol = symbol;
      }
      continue;
    }
    double volume_distance = e.volume_distance;
    // Takes the skipped ticket's share out of the total. The term must be the one with which the
    // ticket was added, or a remainder stays. For 1.0 volume at 0.003 plus 0.5 at 0.004 the total
    // is 0.005; skipping the first leaves 0.002. The at() lookups throw if the exposure names a
    // ticket the map lacks, so both must be updated together.
    if (skip && e.with_stop.contains(*skip)) {
      if (positions) {
        const auto& p = positions_.at(*skip);
        volume_distance -= p.volume * stop_distance(p.side, p.open_price, p.sl);
      } else {
        const auto& o = pending_orders_.at(*skip);
        volume_distance -= o.volume * stop_distance(o.side, o.price, o.sl);
      }
    }
    sum += volume_distance / it->second.tick_size * it->second.tick_value;
  }
  const auto no_stop = first_not_skipped(exposure.without_stop);
  // Of the two kinds of obstacle, the one with the lower ticket is reported: with no stop on #12
  // and no specification for #15, the message names #12.
  if (no_stop && (!first_unpriced || *no_stop < *first_unpriced)) {
    if (positions) {
      return fail(fmt::format("Position #{} ({}) has no stop-loss, so total open risk can't be measured. Add one first",
                              *no_stop, positions_.at(*no_stop).symbol));
    }
    return fail(fmt::format("Pending order #{} ({}) has no stop-loss, so total open risk can't be measured. Add one first",
                            *no_stop, pending_orders_.at(*no_stop).symbol));
  }
  // Called only for its error text. Reading error() is valid because the loop chose this symbol by
  // the same test on which risk_usd fails; the two conditions must stay identical.
  if (first_unpriced) return std::unexpected(risk_usd(unpriced_symbol, 0, 0).error());
  return {};
}

// Judges `new_risk` together with what is already at risk in positions and pending orders. When an
// existing ticket is changed, its number is passed as `skip_ticket` so that its old risk is not
// added to its new one. With 100 new and 350 open on equity of 10000, the result is 4.5%. A cap of
// zero or less turns the check off.
Status RiskGuard::check_open_risk(std::optional<std::int64_t> skip_ticket, double new_risk) const {
  if (rules_.max_open_risk_pct <= 0) return {};
  double sum = 0;
  MT5_TRY(sum_open_risk(position_exposure_, skip_ticket, true, sum));
  MT5_TRY(sum_open_risk(order_exposure_, skip_ticket, false, sum));
  const double pct = percent_of_equity(new_risk + sum);
  if (pct > rules_.max_open_risk_pct + kPercentSlack) {
    return fail(fmt::format("Total open risk would be {:.2f}% of equity (max {:.2f}%). Close or tighten a trade first",
                            pct, rules_.max_open_risk_pct));
  }
  return {};
}

// The first refusal is the one returned, so the order of the checks decides which reason the user
// reads; a lock comes before all others. The entry price is read once, so both risk checks judge
// the same price.
Status RiskGuard::validate_order_send(const protocol::OrderSend& c, std::int64_t now_utc) const {
  MT5_TRY(ensure_unlocked());
  MT5_TRY(check_trade_mode(c, symbols_));
  MT5_TRY(check_loss_streak_pause(now_utc));
  MT5_TRY(check_averaging_down(c));
  MT5_TRY(check_news_windows(c.symbol, now_utc));
  const double entry = entry_price(c);
  MT5_TRY(check_new_trade_risk(c.symbol, entry, c.sl, c.volume));
  return check_order_open_risk(c, entry);
}

Status RiskGuard::check_loss_streak_pause(std::int64_t now_utc) const {
  if (rules_.loss_streak_limit <= 0) return {};
  // Tested after the limit, so a disabled rule does not wait for the history. The separate error
  // kind lets a caller tell this temporary state from a refusal by the rule.
  if (!history_loaded_) return fail(std::string(kHistoryLoadingMessage), ErrorKind::history_loading);
  const auto offset = trusted_offset();
  // Without a trusted offset, UTC stands in for broker time, both for choosing the day's streak
  // and for judging whether the pause is over.
  const std::int64_t broker_now = offset ? sat_add(now_utc, *offset) : now_utc;
  const LossStreak streak = todays_loss_streak(broker_now);
  const auto end = streak_pause_end(streak);
  if (!end || *end <= broker_now) return {};
  // Rounds up to whole minutes: 61 seconds left gives 120 / 60 = 2, and 1 second gives 1. It
  // cannot show 0, since a pause that has ended returned above.
  const std::int64_t minutes_left = sat_add(sat_sub(*end, broker_now), 59) / 60;
  return fail(
      fmt::format("{} losing trades in a row: new trades are paused until {} broker time ({} min). Step away and reset",
                  streak.count, clock_time(*end), minutes_left));
}

Status RiskGuard::check_averaging_down(const protocol::OrderSend& c) const {
  if (!rules_.block_averaging_down) return {};
  const auto it = position_exposure_.by_symbol.find(c.symbol);
  if (it == position_exposure_.by_symbol.end()) return {};
  // Index 0 holds the losing buys and index 1 the losing sells. Only the order's own direction is
  // looked at, so an order against a losing position passes this check.
  const auto& losing = it->second.losing[c.side == OrderSide::buy ? 0 : 1];
  if (losing.empty()) return {};
  const std::int64_t ticket = *losing.begin();
  return fail(fmt::format("Adding to a losing {} on {} (#{}) is blocked: no averaging down",
                          c.side == OrderSide::buy ? "buy" : "sell", c.symbol, ticket));
}

Status RiskGuard::check_news_windows(std::string_view symbol, std::int64_t now_utc) const {
  if (!rules_.news_filter_enabled || news_windows_.empty()) return {};
  const auto buffer = static_cast<std::uint64_t>(minutes_to_secs(rules_.news_buffer_minutes));
  const std::string symbol_upper = upper_ascii(symbol);
  const std::string_view symbol_index_currency = index_currency(symbol_upper);
  for (std::size_t i = 0; i < news_windows_.size(); ++i) {
    const NewsWindow& w = news_windows_[i];
    // news_currencies_upper_ runs parallel to news_windows_, so the two must be replaced together
    // and keep the same order.
    if (!window_concerns(symbol_upper, symbol_index_currency, news_currencies_upper_[i])) continue;
    // |now - time| in unsigned arithmetic, which cannot overflow.
    const auto a = static_cast<std::uint64_t>(now_utc);
    const auto b = static_cast<std::uint64_t>(w.time);
    const std::uint64_t apart = now_utc >= w.time ? a - b : b - a;
    // The buffer applies before and after the event alike, and its edge is included: exactly
    // `buffer` seconds away is still blocked.
    if (apart <= buffer) return fail(fmt::format("Blocked by high-impact news window: {} ({})", w.title, w.currency));
  }
  return {};
}

// A pending order enters at its own price, a market buy at the ask and a market sell at the bid.
// Zero means no tick is known, which the risk checks turn into a refusal.
double RiskGuard::entry_price(const protocol::OrderSend& c) const {
  if (c.action != protocol::OrderAction::market) return c.price;
  const auto tick = ticks_.find(c.symbol);
  return tick == ticks_.end() ? 0 : (c.side == OrderSide::buy ? tick->second.ask : tick->second.bid);
}

// While the total cap is on, a stop is needed even if the rules do not otherwise require one. No
// ticket is skipped, because a new order is not yet in either exposure.
Status RiskGuard::check_order_open_risk(const protocol::OrderSend& c, double entry) const {
  if (rules_.max_open_risk_pct <= 0) return {};
  if (c.sl <= 0) return fail(std::string(kOpenRiskNeedsStop));
  if (entry <= 0) return fail(fmt::format("No live price for {} yet; cannot validate risk", c.symbol));
  MT5_TRY_ASSIGN(const double risk, risk_usd(c.symbol, stop_distance(c.side, entry, c.sl), c.volume));
  return check_open_risk(std::nullopt, risk);
}

Status RiskGuard::validate_modify_position(const protocol::ModifyPosition& c) const {
  // No lock check: a locked account may still tighten or move its stops.
  const auto found = positions_.find(c.ticket);
  if (found == positions_.end()) return fail(fmt::format("Unknown position #{}", c.ticket));
  const protocol::PositionItem& p = found->second;
  if (c.sl <= 0) {
    // The position had no stop and still gets none, so nothing about its risk changes and the
    // command passes.
    if (p.sl <= 0) return {};
    if (rules_.require_stop_loss) return fail("Risk Guard blocks removing the stop-loss");
    if (rules_.max_open_risk_pct > 0) return fail(std::string(kOpenRiskNeedsStop));
    return {};
  }
  const double new_distance = stop_distance(p.side, p.open_price, c.sl);
  const double old_distance =
      p.sl <= 0 ? std::numeric_limits<double>::infinity() : stop_distance(p.side, p.open_price, p.sl);
  // Tightening passes even if the position is still above a cap, as refusing it would keep the
  // larger risk in place. A position without a stop counts as infinitely far, so its first stop
  // passes here too. The small tolerance keeps a resent, unchanged stop from counting as widened
  // through rounding.
  if (new_distance <= old_distance + 1e-12) return {};
  if (rules_.max_risk_per_trade_pct <= 0 && rules_.max_open_risk_pct <= 0) return {};
  MT5_TRY_ASSIGN(const double risk, risk_usd(p.symbol, new_distance, p.volume));
  if (rules_.max_risk_per_trade_pct > 0) {
    const double pct = percent_of_equity(risk);
    if (pct > rules_.max_risk_per_trade_pct + kPercentSlack) {
      return fail(fmt::format("Widening SL to {} puts {:.2f}% at risk (max {:.2f}%)", plain_decimal(c.sl), pct,
                              rules_.max_risk_per_trade_pct));
    }
  }
  // The position's own ticket is skipped, so only its widened risk is counted and not the old one
  // as well.
  return check_open_risk(c.ticket, risk);
}

// Unlike a position's stop change, this needs an unlocked account, since a pending order can still
// open a trade. The risk is judged with the command's new price and stop but the stored volume and
// side.
Status RiskGuard::validate_modify_order(const protocol::ModifyOrder& c) const {
  MT5_TRY(ensure_unlocked());
  const auto found = pending_orders_.find(c.ticket);
  if (found == pending_orders_.end()) return fail(fmt::format("Unknown pending order #{}", c.ticket));
  const protocol::PendingOrderItem& o = found->second;
  MT5_TRY(check_new_trade_risk(o.symbol, c.price, c.sl, o.volume));
  if (rules_.max_open_risk_pct > 0) {
    if (c.sl <= 0) return fail(std::string(kOpenRiskNeedsStop));
    MT5_TRY_ASSIGN(const double risk, risk_usd(o.symbol, stop_distance(o.side, c.price, c.sl), o.volume));
    MT5_TRY(check_open_risk(c.ticket, risk));
  }
  return {};
}

// Counts trades opened since the broker day began, from the deals and from the open positions,
// with a ticket found in both counted once. If the deals hold 5 and 7 and the positions 7 and 9,
// all opened today, the result is 3. state_ must be set; validate_command calls this only when it
// is.
std::uint64_t RiskGuard::opened_today() const {
  const std::int64_t today = day_start(state_->broker_day_key);
  const auto day_key = static_cast<std::uint64_t>(today);
  // The cached count holds for one day and one version of the open set. open_set_version_ must
  // change whenever the deals or positions change, or an outdated count is returned.
  if (opened_today_cache_ && (*opened_today_cache_)[0] == day_key && (*opened_today_cache_)[1] == open_set_version_)
    return (*opened_today_cache_)[2];
  std::uint64_t count = 0;
  for (const auto& [key, opened] : deal_position_open_) {
    if (opened >= today) ++count;
  }
  for (const auto& [ticket, p] : positions_) {
    if (p.open_time < today) continue;
    // The binary search needs deal_position_open_ sorted by its key.
    const auto it = std::lower_bound(deal_position_open_.begin(), deal_position_open_.end(), ticket,
                                     [](const auto& entry, std::int64_t key) { return entry.first < key; });
    const bool counted_with_deals = it != deal_position_open_.end() && it->first == ticket && it->second >= today;
    if (!counted_with_deals) ++count;
  }
  opened_today_cache_ = {day_key, open_set_version_, count};
  return count;
}

// Risk rules are judged first, and the discipline rules run only if they pass. Commands of other
// kinds leave `risk` at success and go straight to the discipline check.
Status RiskGuard::validate_command(const protocol::FrontendToBridgeCommand& command, std::int64_t now_utc) const {
  Status risk;
  if (const auto* order = std::get_if<protocol::OrderSend>(&command)) {
    risk = validate_order_send(*order, now_utc);
  } else if (const auto* modify = std::get_if<protocol::ModifyPosition>(&command)) {
    risk = validate_modify_position(*modify);
  } else if (const auto* modify_order = std::get_if<protocol::ModifyOrder>(&command)) {
    risk = validate_modify_order(*modify_order);
  }
  if (!risk) return risk;

  const bool loaded = history_loaded_ && state_.has_value();
  // Only a new order under a daily cap reads the count; skip the walk for everything else.
  const bool counts =
      std::holds_alternative<protocol::OrderSend>(command) && discipline_.rules().max_trades_per_day > 0;
  // Until history and state are both present the count is passed as 0 with `loaded` false, so that
  // 0 must not be read as "no trades today". The test also protects opened_today, which
  // dereferences the state.
  const discipline::DisciplineContext context{loaded, loaded && counts ? opened_today() : 0, positions_,
                                              pending_orders_, ticks_};
  return discipline_.check(command, context);
}

}  // namespace mt5_bridge_core::risk_guard
