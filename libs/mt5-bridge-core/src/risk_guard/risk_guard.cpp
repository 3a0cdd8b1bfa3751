/*
 * Decides when an account must stop trading and whether a trader's command may go ahead. Quotes,
 * symbol data, positions, pending orders and closed deals are cached as they arrive; each account
 * update turns equity and broker time into loss-limit locks, which are stored. validate_command
 * then tests a command against those caches, the locks and the rules, and last against the
 * discipline rules. An account update has to come first, since new orders are refused while there
 * is no state. Tighter rules apply at once, while looser ones wait as a pending change until a
 * later broker day.
 */
#include "mt5_bridge_core/risk_guard/risk_guard.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "mt5_bridge_core/broker_clock/broker_clock.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::risk_guard {

using protocol::OrderSide;
using protocol::SymbolTradeMode;

namespace {

constexpr std::string_view kWaitingMessage = "Risk Guard is waiting for the first account update from MT5";
// Shared by the order and modify checks, so that each path refuses a missing stop in the same
// words.
constexpr std::string_view kOpenRiskNeedsStop = "The total open risk cap needs a stop-loss on every trade";
// In percentage points, added to a limit before comparing: with a limit of 1%, a risk of 1.005%
// passes and 1.02% is refused.
constexpr double kPercentSlack = 0.01;

// Rule values and peer times are 64-bit integers straight from JSON: time sums saturate.
using broker_clock::sat_add;
using broker_clock::sat_sub;

// Broker seconds of 00:00 on broker day `day`, saturated for days that no clock reaches.
std::int64_t day_start(std::int64_t day) {
  std::int64_t r = 0;
  // An overflowing day keeps its sign, so the result still sorts on the right side of real open
  // and close times.
  if (__builtin_mul_overflow(day, kSecsPerDay, &r))
    return day < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return r;
}

// Used for both the refusal of an order and the notice in the status, so the trader reads the same
// reason in both places.
std::string save_failure_text(std::string_view error) {
  return fmt::format("Risk Guard cannot save its state ({}); new orders are blocked until it can", error);
}

// Both ends of the range count as plausible. A peer that sends milliseconds lands far outside it.
bool plausible_offset(std::int64_t offset) { return offset >= -kMaxBrokerOffsetSecs && offset <= kMaxBrokerOffsetSecs; }

// Broker clock readings are whole seconds taken a moment apart from ours: this much faster than
// this machine's clock still counts as moving with it.
constexpr std::int64_t kClockSlackSecs = 60;
// Spaces the warnings about a leaping clock: one at most in ten minutes, however often such times
// arrive.
constexpr std::int64_t kClockJumpLogEverySecs = 600;

std::int64_t minutes_to_secs(std::int64_t minutes) {
  // A negative setting counts as 0 minutes. One too large to convert becomes the largest time,
  // which sat_add then keeps at the top instead of wrapping into the past.
  const std::int64_t m = std::max<std::int64_t>(minutes, 0);
  std::int64_t r = 0;
  if (__builtin_mul_overflow(m, std::int64_t{60}, &r)) return std::numeric_limits<std::int64_t>::max();
  return r;
}

// Distance from `entry` to a stop-loss `level` on the losing side; 0 when on the winning side.
double stop_distance(OrderSide side, double entry, double level) {
  // A buy at 1.1000 with its stop at 1.0950 gives 0.0050. With the stop at 1.1020 the difference
  // is negative, as the trade would close in profit, and it counts as no risk.
  const double d = side == OrderSide::buy ? entry - level : level - entry;
  return d < 0 ? 0 : d;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  // Only the letters a to z change, whatever the locale; other bytes, such as those of UTF-8
  // names, stay as they are.
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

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
  // Expects upper-case input. Matching the start alone lets a broker's suffix through: "US30.CASH"
  // still gives USD.
  for (const auto& [prefix, currency] : kIndexPrefixes) {
    if (symbol_upper.starts_with(prefix)) return currency;
  }
  return {};
}

bool window_concerns(std::string_view symbol_upper, std::string_view index_currency_of_symbol,
                     std::string_view currency_upper) {
  // The currency may stand anywhere in the name, so EURUSD is concerned by both EUR and USD news,
  // with or without a suffix. Both texts must be upper-case already.
  if (symbol_upper.find(currency_upper) != std::string_view::npos) return true;
  return !index_currency_of_symbol.empty() && index_currency_of_symbol == currency_upper;
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March,
// which puts the leap day at the end of the year and keeps the month lengths regular.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year that began the March before.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years, after which the calendar repeats. Division in C++ rounds toward zero, so
  // 399 is taken off negative years to round down: year -1 falls in era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. The fraction reproduces the month lengths: April is month 1 and gives (153
  // + 2) / 5 = 31, the days of March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 itself: era 4 gives 584,388, the day of the era is 135,080, and the sum less
  // 719,468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "%H:%M" of a broker-time instant; empty outside the calendar's years -262144 to 262143.
std::string clock_time(std::int64_t broker_secs) {
  constexpr std::int64_t first = days_from_civil(-262144, 1, 1) * kSecsPerDay;
  constexpr std::int64_t last = days_from_civil(262143, 12, 31) * kSecsPerDay + kSecsPerDay - 1;
  if (broker_secs < first || broker_secs > last) return {};
  // Seconds since the broker's midnight: 52,200 gives hour 14 and, from the remaining 1,800,
  // minute 30.
  const std::int64_t of_day = broker_secs - broker_day_key(broker_secs) * kSecsPerDay;
  return fmt::format("{:02}:{:02}", of_day / 3600, of_day % 3600 / 60);
}

// The shortest decimal that reads back as `v`, never with an exponent ("1", "1.095", "0.0000001").
std::string plain_decimal(double v) {
  // fmt switches to an exponent for very small and very large values; the rest of the function
  // undoes that. Infinity and not-a-number contain no 'e' and are returned as fmt writes them.
  std::string s = fmt::format("{}", v);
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
  // Now the place of the decimal point relative to the collected digits; zero or less puts it
  // before the first of them.
  point += exponent;
  std::string out;
  if (point <= 0) {
    // For 1e-07 the digits are "1" and the point is 1 - 7 = -6, so six zeros follow "0." and the
    // result is 0.0000001.
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // For 1.5e+20 the digits are "15" and the point is 21, so 19 zeros are appended.
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

// Merge of one limit: off (0 or less) is the loosest value.
template <class T>
T merge_limit(T current, T requested) {
  // A limit that is off gives way to whatever is requested: 0 and 800 give 800.
  if (current <= 0) return requested;
  // Switching a limit off is looser, so the current one stays. The self-comparison is true only
  // for not-a-number, which must not replace a working limit either.
  if (requested <= 0 || requested != requested) return current;
  // Both are on, so the smaller wins: 500 and 300 give 300, while 500 and 800 keep 500.
  return std::min(current, requested);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// EaRiskLimits

namespace {

// A limit that was not finite is written as null; it reads back as not-a-number, which never
// equals anything, so it is sent again rather than taken as delivered.
Status read_limit(json::Value v, double& out) {
  if (v.is_null()) {
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  return json::read_value(v, out);
}

}  // namespace

EaRiskLimits EaRiskLimits::from(const PersistedRiskState& state, const RiskRules& rules) {
  EaRiskLimits l;
  l.account_login = state.account_login;
  l.broker_day_key = state.broker_day_key;
  l.day_start_equity = state.day_start_equity;
  // A negative limit means off, just as 0 does. Writing it as 0 keeps differs_from from seeing a
  // change between two ways of saying off.
  l.daily_loss_limit = rules.daily_loss_limit_usd < 0 ? 0 : rules.daily_loss_limit_usd;
  l.peak_equity = state.peak_equity;
  l.max_loss_limit = rules.max_loss_limit_usd < 0 ? 0 : rules.max_loss_limit_usd;
  l.auto_flatten = rules.auto_flatten_on_breach;
  l.locked = state.is_locked;
  l.permanent_lock = state.permanent_lock;
  return l;
}

// True when the limits have to be sent again. With 10,000 sent as the peak, 10,200 is no reason to
// send, but 9,900, as after a drawdown reset, is.
bool EaRiskLimits::differs_from(const EaRiskLimits& last) const {
  // Exact comparisons: a value that is not a number never equals anything. The Expert Advisor
  // tracks a rising peak itself, so only a lower (or unreadable) peak is news to it.
  return account_login != last.account_login || broker_day_key != last.broker_day_key ||
         day_start_equity != last.day_start_equity || daily_loss_limit != last.daily_loss_limit ||
         max_loss_limit != last.max_loss_limit || auto_flatten != last.auto_flatten || locked != last.locked ||
         permanent_lock != last.permanent_lock || !(peak_equity >= last.peak_equity);
}

// The names must match the list in read, which requires each of them; a field renamed on one side
// only makes reading fail.
void EaRiskLimits::write(json::Writer& w) const {
  w.begin_object();
  json::write_field(w, "accountLogin", account_login);
  json::write_field(w, "brokerDayKey", broker_day_key);
  json::write_field(w, "dayStartEquity", day_start_equity);
  json::write_field(w, "dailyLossLimit", daily_loss_limit);
  json::write_field(w, "peakEquity", peak_equity);
  json::write_field(w, "maxLossLimit", max_loss_limit);
  json::write_field(w, "autoFlatten", auto_flatten);
  json::write_field(w, "locked", locked);
  json::write_field(w, "permanentLock", permanent_lock);
  w.end_object();
}

Result<EaRiskLimits> EaRiskLimits::read(json::Value v) {
  using json::Presence;
  static constexpr std::array<json::FieldSpec, 9> fields{{{"accountLogin", Presence::required},
                                                          {"brokerDayKey", Presence::required},
                                                          {"dayStartEquity", Presence::required},
                                                          {"dailyLossLimit", Presence::required},
                                                          {"peakEquity", Presence::required},
                                                          {"maxLossLimit", Presence::required},
                                                          {"autoFlatten", Presence::required},
                                                          {"locked", Presence::required},
                                                          {"permanentLock", Presence::required}}};
  EaRiskLimits l;
  MT5_TRY(json::read_fields(v, fields, "struct EaRiskLimits", [&](std::size_t i, json::Value f) -> Status {
    // The index is the position in the field list above, so a new or moved field needs its case
    // changed along with it.
    switch (i) {
      case 0: return json::read_value(f, l.account_login);
      case 1: return json::read_value(f, l.broker_day_key);
      case 2: return read_limit(f, l.day_start_equity);
      case 3: return read_limit(f, l.daily_loss_limit);
      case 4: return read_limit(f, l.peak_equity);
      case 5: return read_limit(f, l.max_loss_limit);
      case 6: return json::read_value(f, l.auto_flatten);
      case 7: return json::read_value(f, l.locked);
      default: return json::read_value(f, l.permanent_lock);
    }
  }));
  return l;
}

// ---------------------------------------------------------------------------------------------
// Construction and account

RiskGuard::RiskGuard(RiskStateStore store, std::shared_ptr<const clock::Clock> clock)
    : clock_(std::move(clock)), store_(std::move(store)), discipline_(store_, clock_->utc_now_secs()) {
  // The machine-wide rules hold until an account is selected. If they are absent or unreadable,
  // the built-in defaults apply.
  rules_ = store_.load_rules().value_or(RiskRules{});
}

RiskGuard::RiskGuard(RiskGuard&&) noexcept = default;
RiskGuard& RiskGuard::operator=(RiskGuard&&) noexcept = default;
RiskGuard::~RiskGuard() = default;

// Loads the rules and pending changes that belong to an account, and returns true only when the
// account is a different one. For the account already selected it just retries rule reads that
// failed before, so calling it repeatedly is cheap and keeps pending changes.
bool RiskGuard::select_account(std::int64_t login) {
  if (selected_account_ == login) {
    if (account_rules_unconfirmed_) {
      // A transient read error must not leave the account on looser fallback rules for the session.
      if (auto own = store_.load_account_rules(login)) {
        account_rules_unconfirmed_ = false;
        // A successful read that finds no rules of its own leaves the current ones in place.
        if (*own) rules_ = **own;
      }
    }
    discipline_.retry_account_rules(store_);
    return false;
  }
  std::optional<RiskRules> own;
  account_rules_unconfirmed_ = false;
  if (auto read = store_.load_account_rules(login); !read) {
    log::core()->warn("failed to load risk rules of account {}: {}", login, read.error().message);
    // The account runs on the machine-wide rules for now; the flag makes the next selection of the
    // same account try its own again.
    account_rules_unconfirmed_ = true;
  } else {
    own = *read;
  }
  // The account's own rules come first, then the machine-wide ones, then the defaults.
  rules_ = own ? *own : store_.load_rules().value_or(RiskRules{});
  selected_account_ = login;

  discipline_.select_account(store_, login);

  // Cleared before the read: if the row is missing or unreadable, the previous account's waiting
  // change must not be left behind, or apply_due_pending would give it to this account.
  pending_rules_.reset();
  pending_risk_change_.reset();
  if (auto row = store_.load_pending_rules(login, "risk"); !row) {
    log::core()->warn("failed to load pending {} rules: {}", "risk", row.error().message);
  } else if (*row) {
    if (auto rules = state_store::parse_risk_rules((*row)->rules_json); !rules) {
      log::core()->warn("stored pending {} rules unreadable: {}", "risk", rules.error().message);
    } else {
      pending_rules_ = *rules;
      // The stored day may be empty, in which case apply_due_pending works it out at the next
      // account update.
      pending_risk_change_ = PendingChange{(*row)->requested_at, (*row)->requested_day};
    }
  }

  // As above for the discipline rules, except that discipline_ holds the waiting rules and this
  // class only their dates. Both have to be cleared and set together.
  discipline_.set_pending(std::nullopt);
  pending_discipline_change_.reset();
  if (auto row = store_.load_pending_rules(login, "discipline"); !row) {
    log::core()->warn("failed to load pending {} rules: {}", "discipline", row.error().message);
  } else if (*row) {
    if (auto rules = discipline::parse_discipline_rules((*row)->rules_json); !rules) {
      log::core()->warn("stored pending {} rules unreadable: {}", "discipline", rules.error().message);
    } else {
      discipline_.set_pending(*rules);
      pending_discipline_change_ = PendingChange{(*row)->requested_at, (*row)->requested_day};
    }
  }
  return true;
}

// The Expert Advisor has connected. Returns whether the selected account changed, which is
// separate from whether the last greeting came from another account: select_account may have been
// called in between.
bool RiskGuard::on_ea_hello(std::int64_t login) {
  const bool changed = select_account(login);
  if (hello_account_ != login) {
    // Another account may be on another trade server, with its own clock.
    clock_anchor_.reset();
    // Deals of another account would count towards this one's loss streak and daily trades. The
    // summaries are derived from them, so they are rebuilt empty at the same time.
    deals_.clear();
    rebuild_deal_summaries();
    // With a loss-streak limit on, new orders are now refused until record_deals brings this
    // account's history.
    history_loaded_ = false;
  }
  hello_account_ = login;
  // Set for the same account too, because deals may have closed while the connection was down.
  // Dropping the time of the last request lets go of one made on the old connection.
  history_refresh_due_ = true;
  history_requested_at_.reset();
  return changed;
}

template <class T>
void RiskGuard::remember_symbol(discipline::SymbolMap<T>& map, std::size_t& prune_at, std::string_view symbol,
                                const T& value) {
  // A known symbol is updated in place, so only a new name can make the map grow or start a
  // pruning.
  if (auto it = map.find(symbol); it != map.end()) {
    it->second = value;
    return;
  }
  if (map.size() >= prune_at) {
    // Views into names held by the subscriptions, positions and orders. None of those change while
    // the map is pruned, so the views stay valid.
    std::unordered_set<std::string_view> needed(subscribed_.begin(), subscribed_.end());
    for (const auto& [ticket, p] : positions_) needed.insert(p.symbol);
    for (const auto& [ticket, o] : pending_orders_) needed.insert(o.symbol);
    // A dropped symbol comes back with its next quote or specification.
    std::erase_if(map, [&](const auto& entry) { return !needed.contains(entry.first); });
    // Pruning again only after as many new names keeps a flood at constant cost per quote.
    prune_at = map.size() + kMaxSpareQuotes;
  }
  map.emplace(std::string(symbol), value);
}

void RiskGuard::update_tick(std::string_view symbol, double bid, double ask) {
  remember_symbol(ticks_, ticks_prune_at_, symbol, CachedTick{bid, ask});
}

void RiskGuard::update_symbol_info(std::string_view symbol, const CachedSymbolInfo& info) {
  remember_symbol(symbols_, symbols_prune_at_, symbol, info);
}

// Takes the full list, not changes: a ticket missing from it is a closed position. Returns true
// when at least one position closed or lost volume; new positions alone give false.
bool RiskGuard::update_positions(const std::vector<protocol::PositionItem>& positions) {
  discipline::PositionMap next;
  next.reserve(positions.size());
  for (const auto& p : positions) next.insert_or_assign(p.ticket, p);
  bool closed_or_shrank = false;
  for (const auto& [ticket, old] : positions_) {
    const auto it = next.find(ticket);
    // The small tolerance keeps rounding in the volume from looking like a partial close, while
    // 1.00 falling to 0.60 lots is one.
    if (it == next.end() || it->second.volume < old.volume - 1e-9) {
      closed_or_shrank = true;
      break;
    }
  }
  discipline_.note_positions(store_, positions, clock_->utc_now_secs());
  positions_ = std::move(next);
  return closed_or_shrank;
}

void RiskGuard::update_pending_orders(const std::vector<protocol::PendingOrderItem>& orders) {
  // The list is complete too, so an order missing from it was filled or removed and must stop
  // counting towards open risk.
  pending_orders_.clear();
  pending_orders_.reserve(orders.size());
  for (const auto& o : orders) pending_orders_.insert_or_assign(o.ticket, o);
}

void RiskGuard::record_deals(const std::vector<protocol::ClosedDealItem>& deals) {
  // Keyed by deal ticket: a deal sent again replaces its earlier copy instead of counting twice.
  for (const auto& d : deals) deals_.insert_or_assign(d.deal_ticket, d);
  if (!deals_.empty()) {
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const auto& [ticket, d] : deals_) newest = std::max(newest, d.close_time);
    // Four days back from the newest deal rather than from a clock, so a wrong clock cannot empty
    // the history. With the newest close on Friday at 12:00, deals closed before Monday 12:00 go.
    const std::int64_t oldest_kept = sat_add(newest, -4 * kSecsPerDay);
    std::erase_if(deals_, [&](const auto& entry) { return entry.second.close_time < oldest_kept; });
  }
  rebuild_deal_summaries();
  // An empty list counts as loaded as well; otherwise an account without deals would stay blocked
  // by the loss-streak rule.
  history_loaded_ = true;
}

// Turns single deals into one result per position, since a position closed in parts yields several
// deals. Runs after each change to deals_, because the streak and the daily count read only these
// summaries.
void RiskGuard::rebuild_deal_summaries() {
  std::unordered_map<std::int64_t, ClosedPosition> groups;
  std::unordered_map<std::int64_t, std::int64_t> open_times;
  groups.reserve(deals_.size());
  for (const auto& [ticket, d] : deals_) {
    // A deal without a position id forms its own group. The negated ticket keeps it apart from
    // groups under positive position ids.
    const std::int64_t key = d.position_id != 0 ? d.position_id : -d.deal_ticket;
    auto [g, fresh] = groups.try_emplace(key, ClosedPosition{0, 0, d.close_time});
    // Parts add up: one closed at +30 and another at -50 make a single loss of 20, not a win and a
    // loss.
    g->second.net += d.net_profit;
    g->second.costs += d.commission + d.swap;
    // The position counts as closed when its last part closed, which also decides the day it
    // belongs to.
    g->second.close_time = std::max(g->second.close_time, d.close_time);
    auto [o, first] = open_times.try_emplace(key, d.open_time);
    if (!first) o->second = std::max(o->second, d.open_time);
  }
  closed_newest_first_.clear();
  closed_newest_first_.reserve(groups.size());
  for (const auto& [key, g] : groups) closed_newest_first_.push_back(g);
  std::stable_sort(closed_newest_first_.begin(), closed_newest_first_.end(),
                   [](const ClosedPosition& a, const ClosedPosition& b) { return a.close_time > b.close_time; });
  deal_position_open_.assign(open_times.begin(), open_times.end());
  // opened_today looks positions up by binary search, which needs this order by key.
  std::sort(deal_position_open_.begin(), deal_position_open_.end());
}

void RiskGuard::set_news_windows(std::vector<NewsWindow> windows) {
  news_windows_ = std::move(windows);
  // Kept index for index beside the windows, so that validate_order_send need not convert each
  // currency for each order. Both lists must change together.
  news_currencies_upper_.clear();
  news_currencies_upper_.reserve(news_windows_.size());
  for (const auto& w : news_windows_) news_currencies_upper_.push_back(upper_ascii(w.currency));
}

// ---------------------------------------------------------------------------------------------
// Evaluation

LossStreak RiskGuard::todays_loss_streak(std::int64_t broker_now) const {
  // Midnight in broker time, the clock the close times are compared with; a streak does not reach
  // past it.
  const std::int64_t today = day_start(broker_day_key(broker_now));
  LossStreak streak;
  for (const auto& g : closed_newest_first_) {
    if (g.net >= 0.01) break;             // a win ends the streak
    if (g.close_time < today) break;  // closed before today
    // A loss smaller than its own costs (or than a cent without costs) is neither win nor loss.
    if (g.net - g.costs > -std::max(std::abs(g.costs), 0.01)) continue;
    // With costs of -7, a net of -50 is a loss of 43 before costs and counts. A net of -10 is a
    // loss of 3, less than the costs, and is passed over without ending the streak.
    ++streak.count;
    if (!streak.latest_loss_close) streak.latest_loss_close = g.close_time;
  }
  return streak;
}

void RiskGuard::apply_due_pending(std::int64_t current_day) {
  // A change is due on the first broker day after the one it was requested on.
  auto due = [&](std::optional<PendingChange>& change, auto&& apply, std::string_view kind) {
    // Waiting rules without a date are treated as requested now, which puts them off to a later
    // day rather than applying them at once.
    PendingChange c = change.value_or(PendingChange{clock_->utc_now_secs(), std::nullopt});
    bool worked_out = false;
    if (!c.requested_day) {
      const auto offset = trusted_offset();
      // The request time is UTC, so the lead turns it into a broker day. Without a trusted lead
      // the current day is taken, which makes the change wait at least until the next one.
      c.requested_day = offset ? broker_day_key(sat_add(c.requested_at, *offset)) : current_day;
      worked_out = true;
    }
    // Strictly earlier: a change requested on day 20,000 waits through that day and applies on the
    // first update of day 20,001 or later.
    if (*c.requested_day < current_day) {
      apply();
      change.reset();
      // The apply step has emptied the waiting rules, so this call deletes the stored row. Called
      // before it, the row would be written again.
      persist_pending(kind);
    } else if (worked_out) {
      // The day just worked out is stored; otherwise a restart could work it out afresh and move
      // it later.
      change = c;
      persist_pending(kind);
    }
  };
  if (pending_rules_) {
    due(
        pending_risk_change_,
        [&] {
          // Copied first, because the reset on the next line destroys the waiting rules.
          const RiskRules rules = *pending_rules_;
          pending_rules_.reset();
          set_rules(rules);
        },
        "risk");
  }
  if (discipline_.pending()) {
    due(
        pending_discipline_change_,
        [&] {
          const DisciplineRules rules = *discipline_.pending();
          discipline_.set_pending(std::nullopt);
          discipline_.set_rules(store_, rules);
        },
        "discipline");
  }
}

// A reading is believed when it is near this machine's clock, or else when it has moved along with
// it since the last believed reading.
bool RiskGuard::broker_time_trusted(std::int64_t broker_now, std::int64_t utc_now) const {
  if (plausible_offset(sat_sub(broker_now, utc_now))) return true;
  if (!clock_anchor_) return false;
  const std::int64_t advance = sat_sub(broker_now, clock_anchor_->broker);
  const std::int64_t elapsed = sat_sub(utc_now, clock_anchor_->utc);
  // The bound holds both ways. If 300 s have passed here, the broker clock may have advanced by
  // 240 to 360 s; a larger leap and a step back are both refused.
  return advance <= sat_add(elapsed, kClockSlackSecs) && advance >= sat_sub(elapsed, kClockSlackSecs);
}

// The last believed reading goes before the separately kept server offset. Callers have to handle
// an empty result: they then fall back to the held day, to UTC or to waiting.
std::optional<std::int64_t> RiskGuard::trusted_offset() const {
  if (clock_anchor_) return sat_sub(clock_anchor_->broker, clock_anchor_->utc);
  if (server_offset_ && plausible_offset(*server_offset_)) return server_offset_;
  return std::nullopt;
}

// Runs at each account update, and the order matters: settle the broker time, load the state,
// apply due rule changes, start a new day, restore a carried lock, then measure losses against the
// limits. Saving follows the lock decision, so a new lock is stored at once, and the status is
// built last.
AccountEvaluation RiskGuard::evaluate_account(std::int64_t login, std::int64_t broker_now, double equity) {
  last_equity_ = equity;
  // A broker time that leaps (far from this machine's clock and not moving with it, as from a peer
  // sending milliseconds) must not end the day or date a rule change: the day decisions then use
  // the last believed broker time moved on by this machine's clock.
  const std::int64_t utc_now = clock_->utc_now_secs();
  bool leapt = !broker_time_trusted(broker_now, utc_now);
  std::int64_t broker_time = broker_now;
  if (leapt && clock_anchor_)
    broker_time = sat_add(clock_anchor_->broker, std::max<std::int64_t>(sat_sub(utc_now, clock_anchor_->utc), 0));
  // With nothing to go by yet, a new state is dated by this machine's UTC day rather than by the
  // leaping time.
  const std::int64_t fresh_day = broker_day_key(leapt && !clock_anchor_ ? utc_now : broker_time);
  const PersistedRiskState fresh{login, fresh_day, equity, equity, false, false, std::nullopt, std::nullopt};

  // Runtime state. A state built while the stored row could not be read is never written over
  // that row (which may hold a permanent lock) until a read succeeds; until then every update
  // tries the read again.
  PersistedRiskState st;
  std::optional<PersistedRiskState> carried;
  const bool have_own = state_ && state_->account_login == login;
  if (have_own && !state_unconfirmed_) {
    // Once confirmed, the state in memory is the current one, so the store is read only for a new
    // account or after a failed read.
    st = *state_;
  } else if (auto loaded = store_.load_state(login); loaded) {
    // What was held in memory while the row could not be read, kept aside because a lock set in
    // that time is not in the stored row.
    if (have_own && state_unconfirmed_) carried = *state_;
    state_unconfirmed_ = false;
    if (*loaded) {
      st = **loaded;
    } else {
      // There is no row to merge with, so the state from memory is taken whole, and carried is
      // cleared because its lock is already in it.
      st = carried.value_or(fresh);
      carried.reset();
    }
  } else {
    log::core()->warn("failed to load risk runtime state of account {}: {}", login, loaded.error().message);
    st = have_own ? *state_ : fresh;
    state_unconfirmed_ = true;
  }

  if (leapt && !clock_anchor_) {
    if (broker_day_key(broker_now) == st.broker_day_key) {
      // Nothing to believe yet, but a reading on the day already held is harmless: it anchors the
      // clock (this machine's clock may be far off the broker's).
      leapt = false;
    } else {
      const std::int64_t kept_start = day_start(st.broker_day_key);
      // Held between the first and last second of the stored day, so the day neither ends nor goes
      // back on a time that is not believed.
      broker_time = std::clamp(broker_now, kept_start, sat_add(kept_start, kSecsPerDay - 1));
    }
  }
  if (leapt) {
    // Once, not at every heartbeat of a peer that keeps sending such times.
    if (!clock_jump_logged_at_ || sat_sub(utc_now, *clock_jump_logged_at_) >= kClockJumpLogEverySecs) {
      log::core()->warn("broker clock jumped: server time {} is {} s from this computer's clock; broker day {} kept",
                        broker_now, sat_sub(broker_now, utc_now), st.broker_day_key);
      clock_jump_logged_at_ = utc_now;
    }
  } else {
    // Only a believed reading gets here; anchoring a leaping one would make the readings after it
    // look steady and so be trusted.
    clock_anchor_ = ClockSample{broker_now, utc_now};
  }
  const std::int64_t day = broker_day_key(broker_time);

  // Before the limits are tested, so that a change due today already decides this update.
  apply_due_pending(day);

  // Only a later day resets the baseline; an earlier one would let a clock stepping back lift a
  // daily lock.
  if (day > st.broker_day_key) {
    st.broker_day_key = day;
    st.day_start_equity = equity;
    if (!st.permanent_lock) {
      st.is_locked = false;
      st.lock_reason.reset();
      st.lock_day_key.reset();
    }
  }
  // A lock set while the stored row was unreadable still holds once the row is back.
  if (carried && carried->is_locked && (carried->permanent_lock || carried->lock_day_key == day) &&
      (!st.is_locked || (carried->permanent_lock && !st.permanent_lock))) {
    // Reached for a lock from memory that is permanent or from today, when the stored state has no
    // lock or only a daily one. A permanent lock in the row is thus not weakened.
    st.is_locked = true;
    st.permanent_lock = carried->permanent_lock;
    st.lock_reason = carried->lock_reason;
    st.lock_day_key = carried->lock_day_key;
  }
  // Raised before the drawdown is taken, so that a new high gives a drawdown of 0.
  if (equity > st.peak_equity) st.peak_equity = equity;
  const double daily_loss = std::max(st.day_start_equity - equity, 0.0);
  const double drawdown = std::max(st.peak_equity - equity, 0.0);

  bool new_breach = false;
  if (!st.is_locked) {
    // Tested before the daily limit: when one update reaches both, the lock has to be the
    // permanent one. With a peak of 10,500 and a limit of 500, an equity of 10,000 locks.
    if (rules_.max_loss_limit_usd > 0 && drawdown >= rules_.max_loss_limit_usd) {
      st.is_locked = true;
      st.permanent_lock = true;
      st.lock_day_key = day;
      st.lock_reason = fmt::format("Max drawdown breached: ${:.2f} / ${:.2f}", drawdown, rules_.max_loss_limit_usd);
      new_breach = true;
    } else if (rules_.daily_loss_limit_usd > 0 && daily_loss >= rules_.daily_loss_limit_usd) {
      st.is_locked = true;
      // The permanent flag is left off, which lets the next broker day lift this lock.
      st.lock_day_key = day;
      st.lock_reason =
          fmt::format("Daily loss limit breached: ${:.2f} / ${:.2f}", daily_loss, rules_.daily_loss_limit_usd);
      new_breach = true;
    }
  }

  if (!state_unconfirmed_) {
    // Stored at each update, even without a new lock. This is also how a failure is cleared: the
    // first save that works allows new orders again.
    if (auto saved = save_state(st); !saved)
      log::core()->warn("failed to persist risk runtime state: {}", saved.error().message);
  }

  std::optional<std::int64_t> paused_until;
  std::int64_t shown_streak = 0;
  if (history_loaded_) {
    const LossStreak streak = todays_loss_streak(broker_time);
    shown_streak = streak.count;
    if (rules_.loss_streak_limit > 0 && streak.count >= rules_.loss_streak_limit && streak.latest_loss_close) {
      const std::int64_t end = sat_add(*streak.latest_loss_close, minutes_to_secs(rules_.loss_streak_pause_minutes));
      // An end that has passed is not shown, though the streak count still is.
      if (end > broker_time) paused_until = end;
    }
  }

  state_ = st;
  AccountEvaluation result;
  result.status.daily_loss_used = daily_loss;
  result.status.daily_loss_limit = rules_.daily_loss_limit_usd;
  result.status.max_loss_used = drawdown;
  result.status.max_loss_limit = rules_.max_loss_limit_usd;
  result.status.is_locked = st.is_locked;
  result.status.permanent_lock = st.permanent_lock;
  result.status.lock_reason = st.lock_reason;
  result.status.paused_until = paused_until;
  result.status.loss_streak = shown_streak;
  std::vector<std::string> notices;
  if (leapt) {
    notices.emplace_back(
        "MT5 sent a server time far from this computer's clock; Risk Guard keeps the current broker day and its "
        "limits until the clock is right again");
  }
  if (save_failure_) notices.push_back(save_failure_text(*save_failure_));
  if (!notices.empty()) result.status.notice = fmt::format("{}", fmt::join(notices, ". "));
  // True only in the update that set the lock, so the request to close everything is not repeated
  // while the account stays locked.
  result.flatten_now = new_breach && rules_.auto_flatten_on_breach;
  return result;
}

std::optional<EaRiskLimits> RiskGuard::ea_risk_limits() const {
  // Nothing to send before the first account update, since the day-start and peak equity are still
  // unknown.
  if (!state_) return std::nullopt;
  return EaRiskLimits::from(*state_, rules_);
}

Status RiskGuard::reset_max_drawdown_lock() {
  if (!state_) return fail(std::string(kWaitingMessage));
  if (!state_->permanent_lock) return fail("There is no max-drawdown lock to reset");
  if (!positions_.empty()) return fail("Close all open positions before resetting the max-drawdown lock");
  // With the lock set on day 20,000, the held day must be at least 20,001. It advances only with
  // account updates, so one has to arrive on the new day first.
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
  // The loss is written off: day-start and peak equity both restart from the latest equity.
  // Keeping the old peak would bring the lock back at the next update.
  state_->day_start_equity = last_equity_;
  state_->peak_equity = last_equity_;
  if (auto saved = save_state(*state_); !saved)
    return fail(fmt::format("Failed to persist the reset: {}", saved.error().message));
  log::core()->warn("max-drawdown lock reset on login {} at equity {:.2f}", state_->account_login, state_->peak_equity);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Journal

void RiskGuard::record_action(const protocol::FrontendToBridgeCommand& command, std::int64_t at_utc) {
  state_store::JournalEntry e;
  e.at = at_utc;
  // Zero marks an action recorded before the first account update, when the account is not yet
  // known.
  e.account_login = state_ ? state_->account_login : 0;
  if (const auto* m = std::get_if<protocol::ModifyPosition>(&command)) {
    e.ticket = m->ticket;
    e.kind = "modify";
    e.sl = m->sl;
    e.tp = m->tp;
  } else if (const auto* c = std::get_if<protocol::ClosePosition>(&command)) {
    e.ticket = c->ticket;
    e.kind = "close";
    e.volume = c->volume;
    if (c->reason) e.reason = *c->reason;
  } else if (const auto* a = std::get_if<protocol::CloseAll>(&command)) {
    e.kind = "close_all";
    if (a->reason) e.reason = *a->reason;
  } else {
    // Subscriptions are not journaled; the name is remembered so that pruning keeps its quotes and
    // specification. Commands of other kinds leave here without a trace.
    if (const auto* s = std::get_if<protocol::SubscribeSymbol>(&command)) subscribed_.insert(s->symbol);
    return;
  }
  if (auto saved = store_.insert_journal(e); !saved)
    log::core()->warn("failed to record trade action: {}", saved.error().message);
}

// ---------------------------------------------------------------------------------------------
// Validation

Status RiskGuard::save_state(const PersistedRiskState& state) {
  Status saved = store_.save_state(state);
  if (saved) {
    save_failure_.reset();
  } else {
    // The text stays until a later save works. In the meantime ensure_unlocked refuses orders with
    // it and the status shows it.
    save_failure_ = saved.error().message;
  }
  return saved;
}

// The gate for new orders and for changes to pending ones. Modifying a position does not pass
// through it, so stops can still be moved on a locked account.
Status RiskGuard::ensure_unlocked() const {
  if (!state_) return fail(std::string(kWaitingMessage));
  if (state_->is_locked) return fail(state_->lock_reason.value_or("Trading locked by Risk Guard"));
  // A lock that cannot be saved could be gone after a restart: nothing new until saving works.
  if (save_failure_) return fail(save_failure_text(*save_failure_));
  return {};
}

// Money lost if price moves by the given distance. A distance of 0.0050 with a tick size of
// 0.00001 is 500 ticks; at 1 per tick and 0.5 lots that is 250.
Result<double> RiskGuard::risk_usd(std::string_view symbol, double distance, double volume) const {
  const auto it = symbols_.find(symbol);
  // Written as a negated comparison so that not-a-number is refused along with zero and negative
  // values. A zero tick size would otherwise divide by zero.
  if (it == symbols_.end() || !(it->second.tick_size > 0) || !(it->second.tick_value > 0))
    return fail(fmt::format("Symbol specification for {} is not loaded; cannot validate risk", symbol));
  return volume * (distance / it->second.tick_size * it->second.tick_value);
}

double RiskGuard::percent_of_equity(double risk) const {
  // Without equity no percentage exists; infinity exceeds any finite limit, so the trade is
  // refused. Normally a risk of 250 on 10,000 gives 2.5.
  if (last_equity_ <= 0) return std::numeric_limits<double>::infinity();
  return risk / last_equity_ * 100;
}

Status RiskGuard::check_new_trade_risk(std::string_view symbol, double price, double sl, double volume) const {
  // A stop of 0 or less means none. Unless a stop is required the trade passes here unmeasured,
  // and check_open_risk's callers refuse it themselves when the total is capped.
  if (sl <= 0) {
    if (rules_.require_stop_loss) return fail("Risk Guard requires a stop-loss on every trade");
    return {};
  }
  if (rules_.max_risk_per_trade_pct > 0) {
    if (price <= 0) return fail(fmt::format("No live price for {} yet; cannot validate risk", symbol));
    // The plain distance, whichever side the stop is on, unlike the total open risk, where a stop
    // on the winning side counts as 0.
    MT5_TRY_ASSIGN(const double risk, risk_usd(symbol, std::abs(price - sl), volume));
    const double pct = percent_of_equity(risk);
    if (pct > rules_.max_risk_per_trade_pct + kPercentSlack)
      return fail(fmt::format("Trade risk {:.2f}% exceeds max allowed {:.2f}%", pct, rules_.max_risk_per_trade_pct));
  }
  return {};
}

// Adds the given risk to that of all open positions and pending orders. The skipped ticket is the
// one being changed: its new risk is already in new_risk, and its old one would count it twice. An
// empty skip matches no ticket.
Status RiskGuard::check_open_risk(std::optional<std::int64_t> skip_ticket, double new_risk) const {
  if (rules_.max_open_risk_pct <= 0) return {};
  double sum = 0;
  for (const auto& [ticket, p] : positions_) {
    if (ticket == skip_ticket) continue;
    // One trade without a stop makes the sum unknown, so the check refuses instead of leaving it
    // out.
    if (p.sl <= 0) {
      return fail(fmt::format("Position #{} ({}) has no stop-loss, so total open risk can't be measured. Add one first",
                              ticket, p.symbol));
    }
    // Measured from the open price, not the current one, so a stop moved to break-even or beyond
    // adds nothing.
    MT5_TRY_ASSIGN(const double risk, risk_usd(p.symbol, stop_distance(p.side, p.open_price, p.sl), p.volume));
    sum += risk;
  }
  for (const auto& [ticket, o] : pending_orders_) {
    if (ticket == skip_ticket) continue;
    if (o.sl <= 0) {
      return fail(
          fmt::format("Pending order #{} ({}) has no stop-loss, so total open risk can't be measured. Add one first",
                      ticket, o.symbol));
    }
    // A pending order counts as if filled at its own price, since it can become a position without
    // another check here.
    MT5_TRY_ASSIGN(const double risk, risk_usd(o.symbol, stop_distance(o.side, o.price, o.sl), o.volume));
    sum += risk;
  }
  // Trades risking 100 and 50 and a new one risking 100 make 250, or 2.5% of an equity of 10,000.
  const double pct = percent_of_equity(new_risk + sum);
  if (pct > rules_.max_open_risk_pct + kPercentSlack) {
    return fail(fmt::format("Total open risk would be {:.2f}% of equity (max {:.2f}%). Close or tighten a trade first",
                            pct, rules_.max_open_risk_pct));
  }
  return {};
}

// The first rule that fails gives the refusal, from the locks through the broker's limits, the
// loss streak, averaging down and news to the risk sizes. The order decides which message the
// trader sees when several apply.
Status RiskGuard::validate_order_send(const protocol::OrderSend& c, std::int64_t now_utc) const {
  MT5_TRY(ensure_unlocked());

  // A symbol with no specification yet passes this step; if a risk cap is set, risk_usd refuses it
  // later for the same lack.
  if (const auto info = symbols_.find(c.symbol); info != symbols_.end()) {
    std::string_view refusal;
    const bool closed = !info->second.session_open;
    switch (info->second.trade_mode) {
      case SymbolTradeMode::full:
        if (closed) refusal = "Market closed";
        break;
      case SymbolTradeMode::long_only:
        // The wrong side is reported before a closed market, because waiting for the session to
        // open would not help.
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
  }

  if (rules_.loss_streak_limit > 0) {
    // An unknown history may hide a running streak, so the order is refused instead of counting
    // from zero.
    if (!history_loaded_) return fail(std::string(kHistoryLoadingMessage));
    const auto offset = trusted_offset();
    // Deal times are in broker time, so the current time is moved onto the same clock. Without a
    // trusted lead UTC is used as it is.
    const std::int64_t broker_now = offset ? sat_add(now_utc, *offset) : now_utc;
    const LossStreak streak = todays_loss_streak(broker_now);
    if (streak.count >= rules_.loss_streak_limit && streak.latest_loss_close) {
      const std::int64_t end = sat_add(*streak.latest_loss_close, minutes_to_secs(rules_.loss_streak_pause_minutes));
      if (end > broker_now) {
        // Rounded up, so a pause still running is not shown as 0 minutes: 61 s gives 120 / 60 = 2.
        const std::int64_t minutes_left = sat_add(end - broker_now, 59) / 60;
        return fail(fmt::format(
            "{} losing trades in a row: new trades are paused until {} broker time ({} min). Step away and reset",
            streak.count, clock_time(end), minutes_left));
      }
    }
  }

  if (rules_.block_averaging_down) {
    for (const auto& [ticket, p] : positions_) {
      // Swap counts, so a position 3 up with a swap of -5 is losing. Only the same side of exactly
      // the same symbol is considered; hedging the other way is not averaging down.
      if (p.side == c.side && p.profit + p.swap < 0 && p.symbol == c.symbol) {
        return fail(fmt::format("Adding to a losing {} on {} (#{}) is blocked: no averaging down",
                                p.side == OrderSide::buy ? "buy" : "sell", p.symbol, ticket));
      }
    }
  }

  if (rules_.news_filter_enabled && !news_windows_.empty()) {
    // The converted minutes are not negative, so the cast keeps their value.
    const auto buffer = static_cast<std::uint64_t>(minutes_to_secs(rules_.news_buffer_minutes));
    const std::string symbol_upper = upper_ascii(c.symbol);
    const std::string_view symbol_index_currency = index_currency(symbol_upper);
    for (std::size_t i = 0; i < news_windows_.size(); ++i) {
      const NewsWindow& w = news_windows_[i];
      if (!window_concerns(symbol_upper, symbol_index_currency, news_currencies_upper_[i])) continue;
      // |now - time| in unsigned arithmetic, which cannot overflow.
      const auto a = static_cast<std::uint64_t>(now_utc);
      const auto b = static_cast<std::uint64_t>(w.time);
      const std::uint64_t apart = now_utc >= w.time ? a - b : b - a;
      // The window reaches to both sides of the event with its ends included: a buffer of 30
      // blocks from 30 minutes before to 30 minutes after.
      if (apart <= buffer) return fail(fmt::format("Blocked by high-impact news window: {} ({})", w.title, w.currency));
    }
  }

  double entry = c.price;
  if (c.action == protocol::OrderAction::market) {
    const auto tick = ticks_.find(c.symbol);
    // A market order has no price of its own to go by: a buy fills at the ask, a sell at the bid.
    // A missing quote gives 0, which the checks below refuse when they need a price.
    entry = tick == ticks_.end() ? 0 : (c.side == OrderSide::buy ? tick->second.ask : tick->second.bid);
  }

  MT5_TRY(check_new_trade_risk(c.symbol, entry, c.sl, c.volume));

  if (rules_.max_open_risk_pct > 0) {
    // Needed even after the check above, which lets an order without a stop through when stops are
    // not required.
    if (c.sl <= 0) return fail(std::string(kOpenRiskNeedsStop));
    if (entry <= 0) return fail(fmt::format("No live price for {} yet; cannot validate risk", c.symbol));
    MT5_TRY_ASSIGN(const double risk, risk_usd(c.symbol, stop_distance(c.side, entry, c.sl), c.volume));
    MT5_TRY(check_open_risk(std::nullopt, risk));
  }
  return {};
}

Status RiskGuard::validate_modify_position(const protocol::ModifyPosition& c) const {
  // No lock check: a locked account may still tighten or move its stops.
  const auto found = positions_.find(c.ticket);
  if (found == positions_.end()) return fail(fmt::format("Unknown position #{}", c.ticket));
  const protocol::PositionItem& p = found->second;
  if (c.sl <= 0) {
    // There was no stop before either, so nothing is being removed, as when only the take-profit
    // changes.
    if (p.sl <= 0) return {};
    if (rules_.require_stop_loss) return fail("Risk Guard blocks removing the stop-loss");
    if (rules_.max_open_risk_pct > 0) return fail(std::string(kOpenRiskNeedsStop));
    return {};
  }
  const double new_distance = stop_distance(p.side, p.open_price, c.sl);
  // A position without a stop counts as infinitely far from one, so adding a first stop passes the
  // comparison below at any distance.
  const double old_distance =
      p.sl <= 0 ? std::numeric_limits<double>::infinity() : stop_distance(p.side, p.open_price, p.sl);
  // Tightening needs no symbol data or limit and is allowed even while the account is over its
  // caps. For a buy at 1.1000, moving the stop from 1.0950 to 1.0900 widens 0.0050 to 0.0100 and
  // goes on to the checks.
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
  // The position's own ticket is skipped, so only its widened risk enters the total.
  return check_open_risk(c.ticket, risk);
}

Status RiskGuard::validate_modify_order(const protocol::ModifyOrder& c) const {
  // A change to a pending order is treated like a new order, since it can still open a trade; a
  // locked account may not make it.
  MT5_TRY(ensure_unlocked());
  const auto found = pending_orders_.find(c.ticket);
  if (found == pending_orders_.end()) return fail(fmt::format("Unknown pending order #{}", c.ticket));
  const protocol::PendingOrderItem& o = found->second;
  // Price and stop come from the command, symbol and volume from the order as last reported.
  MT5_TRY(check_new_trade_risk(o.symbol, c.price, c.sl, o.volume));
  if (rules_.max_open_risk_pct > 0) {
    if (c.sl <= 0) return fail(std::string(kOpenRiskNeedsStop));
    MT5_TRY_ASSIGN(const double risk, risk_usd(o.symbol, stop_distance(o.side, c.price, c.sl), o.volume));
    MT5_TRY(check_open_risk(c.ticket, risk));
  }
  return {};
}

// Counts positions opened on the held broker day, whether closed since or still open. Reads state_
// directly, so the caller must make sure that one exists.
std::uint64_t RiskGuard::opened_today() const {
  const std::int64_t today = day_start(state_->broker_day_key);
  std::uint64_t count = 0;
  for (const auto& [key, opened] : deal_position_open_) {
    if (opened >= today) ++count;
  }
  for (const auto& [ticket, p] : positions_) {
    if (p.open_time < today) continue;
    // A position closed in part appears both among the deals and among the open positions. It is
    // looked up by ticket and skipped if the first loop already counted it.
    const auto it = std::lower_bound(deal_position_open_.begin(), deal_position_open_.end(), ticket,
                                     [](const auto& entry, std::int64_t key) { return entry.first < key; });
    const bool counted_with_deals = it != deal_position_open_.end() && it->first == ticket && it->second >= today;
    if (!counted_with_deals) ++count;
  }
  return count;
}

// The money rules are checked first and the discipline rules after. Commands other than sending an
// order or modifying one or a position have no check here and go straight to discipline_.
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

  // Both are needed for the daily count: the history for closed positions and the state for the
  // day they are compared with.
  const bool loaded = history_loaded_ && state_.has_value();
  // Only a new order under a daily cap reads the count; skip the walk for everything else.
  const bool counts =
      std::holds_alternative<protocol::OrderSend>(command) && discipline_.rules().max_trades_per_day > 0;
  const discipline::DisciplineContext context{loaded, loaded && counts ? opened_today() : 0, positions_,
                                              pending_orders_, ticks_};
  return discipline_.check(command, context);
}

// ---------------------------------------------------------------------------------------------
// Rule changes

std::optional<std::int64_t> RiskGuard::requested_day(std::int64_t requested_at) const {
  // The broker day a rule change was requested on, which decides when it is due. Empty when it
  // cannot be told yet; apply_due_pending then works it out.
  if (const auto offset = trusted_offset()) return broker_day_key(sat_add(requested_at, *offset));
  // Without a trusted lead, the held broker day stands in only for a request less than two minutes
  // old; an older one may belong to an earlier day.
  if (clock_->utc_now_secs() - requested_at <= 119 && state_) return state_->broker_day_key;
  return std::nullopt;
}

void RiskGuard::update_rules(const RiskRules& requested) {
  update_rules_requested_at(requested, clock_->utc_now_secs());
}

// Splits a request in two: the stricter of the current and requested value applies now for each
// rule, and if that falls short of the request, the request itself waits for a later day. This
// keeps a trader from loosening limits in the middle of a day.
void RiskGuard::update_rules_requested_at(const RiskRules& requested, std::int64_t requested_at) {
  const RiskRules& cur = rules_;
  RiskRules m;
  m.daily_loss_limit_usd = merge_limit(cur.daily_loss_limit_usd, requested.daily_loss_limit_usd);
  m.max_loss_limit_usd = merge_limit(cur.max_loss_limit_usd, requested.max_loss_limit_usd);
  m.max_risk_per_trade_pct = merge_limit(cur.max_risk_per_trade_pct, requested.max_risk_per_trade_pct);
  m.max_open_risk_pct = merge_limit(cur.max_open_risk_pct, requested.max_open_risk_pct);
  m.loss_streak_limit = merge_limit(cur.loss_streak_limit, requested.loss_streak_limit);
  // While the streak rule is off its pause has no effect, so the requested length is taken freely,
  // even a shorter one. Once the rule is on, only a longer pause applies at once.
  m.loss_streak_pause_minutes = cur.loss_streak_limit <= 0
                                    ? requested.loss_streak_pause_minutes
                                    : std::max(cur.loss_streak_pause_minutes, requested.loss_streak_pause_minutes);
  m.news_buffer_minutes = std::max(cur.news_buffer_minutes, requested.news_buffer_minutes);
  // Protective switches can be turned on at once but not off: the old and the new setting are
  // joined, and turning one off leaves the request waiting.
  m.auto_flatten_on_breach = cur.auto_flatten_on_breach || requested.auto_flatten_on_breach;
  m.news_filter_enabled = cur.news_filter_enabled || requested.news_filter_enabled;
  m.require_stop_loss = cur.require_stop_loss || requested.require_stop_loss;
  m.block_averaging_down = cur.block_averaging_down || requested.block_averaging_down;

  // True when the merged rules already give all that was asked. With a loss limit of 500, asking
  // for 300 merges to 300 and matches; asking for 800 stays at 500 and does not.
  const bool not_looser =
      m.daily_loss_limit_usd == requested.daily_loss_limit_usd &&
      m.max_loss_limit_usd == requested.max_loss_limit_usd &&
      m.max_risk_per_trade_pct == requested.max_risk_per_trade_pct &&
      m.max_open_risk_pct == requested.max_open_risk_pct && m.loss_streak_limit == requested.loss_streak_limit &&
      (cur.loss_streak_limit <= 0 || requested.loss_streak_pause_minutes >= cur.loss_streak_pause_minutes) &&
      requested.news_buffer_minutes >= cur.news_buffer_minutes &&
      m.auto_flatten_on_breach == requested.auto_flatten_on_breach &&
      m.news_filter_enabled == requested.news_filter_enabled && m.require_stop_loss == requested.require_stop_loss &&
      m.block_averaging_down == requested.block_averaging_down;

  if (not_looser) {
    // A request that is not looser also withdraws an earlier one still waiting; otherwise the old
    // loosening would undo it the next day.
    pending_rules_.reset();
    pending_risk_change_.reset();
  } else {
    // The whole request is kept, not just its looser parts, because it later replaces the full
    // rule set. A new looser request replaces the one waiting and starts the wait again.
    pending_rules_ = requested;
    pending_risk_change_ = PendingChange{requested_at, requested_day(requested_at)};
  }
  persist_pending("risk");
  set_rules(m);
}

Result<bool> RiskGuard::update_discipline_rules(const DisciplineRules& requested) {
  return update_discipline_rules_requested_at(requested, clock_->utc_now_secs());
}

Result<bool> RiskGuard::update_discipline_rules_requested_at(const DisciplineRules& requested,
                                                             std::int64_t requested_at) {
  // An error returns from here, before the date or the stored row of an earlier waiting change is
  // touched.
  MT5_TRY_ASSIGN(const bool full, discipline_.update_rules(store_, requested));
  if (full) {
    pending_discipline_change_.reset();
  } else {
    // discipline_ holds the waiting rules, and only their date is kept here. The two are written
    // together just below.
    pending_discipline_change_ = PendingChange{requested_at, requested_day(requested_at)};
  }
  persist_pending("discipline");
  return full;
}

// Brings the stored row in line with memory, so callers change the waiting rules and date first.
// The same call saves a waiting change and deletes one that is gone. Any kind other than "risk" is
// handled as discipline.
void RiskGuard::persist_pending(std::string_view kind) {
  // Pending rows belong to an account; before one is selected the change waits in memory only.
  if (!selected_account_) return;
  std::optional<std::string> text;
  const std::optional<PendingChange>* change = nullptr;
  if (kind == "risk") {
    if (pending_rules_) text = json::to_json(*pending_rules_);
    change = &pending_risk_change_;
  } else {
    if (discipline_.pending()) text = json::to_json(*discipline_.pending());
    change = &pending_discipline_change_;
  }
  Status saved;
  // Rules and date are both needed for a row; with either missing, the stored one is removed.
  if (text && *change) {
    saved = store_.save_pending_rules(
        *selected_account_, kind,
        state_store::PendingRulesRow{*text, (*change)->requested_at, (*change)->requested_day});
  } else {
    saved = store_.delete_pending_rules(*selected_account_, kind);
  }
  if (!saved) log::core()->warn("failed to persist pending {} rules: {}", kind, saved.error().message);
}

// Replaces the rules as given, without merging, so the caller decides what may be loosened. They
// go to the selected account, or to the machine-wide set when there is none.
void RiskGuard::set_rules(const RiskRules& rules) {
  Status saved =
      selected_account_ ? store_.save_account_rules(*selected_account_, rules) : store_.save_machine_rules(rules);
  // A failed save is only logged: the new rules still apply for this run.
  if (!saved) log::core()->warn("failed to persist updated risk rules: {}", saved.error().message);
  rules_ = rules;
  // Rules written on purpose are now what the account has stored.
  account_rules_unconfirmed_ = false;
}

}  // namespace mt5_bridge_core::risk_guard
