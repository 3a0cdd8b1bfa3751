/*
 * Holds a trader's self-imposed limits and judges each order, close or modify command against
 * them. The rules load from the store when the object is built and again when an account is
 * selected. A request to change them passes through a merge that puts only its stricter parts in
 * force at once and keeps the whole request as pending if something was held back. Positions
 * reported to note_positions leave behind their first stop-loss and take-profit, and check later
 * measures a trade's risk from that first stop. The checks themselves change no state.
 */
#include "mt5_bridge_core/discipline/discipline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "mt5_bridge_core/json/fields.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "mt5_bridge_core/text/text.hpp"

namespace mt5_bridge_core::discipline {

using protocol::OrderSide;

// ---------------------------------------------------------------------------------------------
// Rules record

namespace {

using namespace json::fields;

// Every key may be left out: an absent one keeps the default.
constexpr auto discipline_rules = record(
    "struct DisciplineRules",
    field<&DisciplineRules::stop_loss_mode>("stopLossMode", defaulted),
    field<&DisciplineRules::breakeven_at_r>("breakevenAtR", defaulted),
    field<&DisciplineRules::trail_after_pct>("trailAfterPct", defaulted),
    field<&DisciplineRules::no_widening_stop_loss>("noWideningStopLoss", defaulted),
    field<&DisciplineRules::lock_take_profit>("lockTakeProfit", defaulted),
    field<&DisciplineRules::confirm_manual_close>("confirmManualClose", defaulted),
    field<&DisciplineRules::max_trades_per_day>("maxTradesPerDay", defaulted));

constexpr auto discipline_rules_view = record(
    "struct DisciplineRulesView",
    field<&DisciplineRulesView::account_login>("accountLogin", optional),
    field<&DisciplineRulesView::rules>("rules"),
    field<&DisciplineRulesView::pending_rules>("pendingRules", optional));

}  // namespace

Status DisciplineRules::validate() const {
  // NaN compares false with both bounds, so without the isfinite test it would pass as in range.
  if (!std::isfinite(breakeven_at_r) || breakeven_at_r < 0 || breakeven_at_r > 20)
    return fail("Breakeven trigger must be between 0 and 20 R");
  if (!std::isfinite(trail_after_pct) || trail_after_pct < 0 || trail_after_pct > 100)
    return fail("Trailing start must be between 0 and 100% of the way to take-profit");
  // The 1% floor holds only in the mode that uses the percentage; in other modes 0 is accepted.
  if (stop_loss_mode == StopLossMode::after_progress && trail_after_pct < 1)
    return fail("Trailing start must be at least 1% of the way to take-profit");
  // Zero is valid and means no daily limit.
  if (max_trades_per_day < 0 || max_trades_per_day > 100) return fail("Max trades per day must be between 0 and 100");
  return {};
}

Result<DisciplineRules> DisciplineRules::read(json::Value v) { return read_record_or_sequence<discipline_rules>(v); }

void DisciplineRules::write(json::Writer& w) const { write_record<discipline_rules>(w, *this); }

Result<DisciplineRules> parse_discipline_rules(std::string_view text) {
  json::Parser parser;
  MT5_TRY_ASSIGN(auto value, parser.parse(text));
  return DisciplineRules::read(value);
}

void DisciplineRulesView::write(json::Writer& w) const { write_record<discipline_rules_view>(w, *this); }

// Shortens a number for messages: 1.50 becomes "1.5" and 2.00 becomes "2". Zeros go before the
// point, so the stripping stops there and 10.00 gives "10", not "1".
std::string fmt_num(double v) {
  std::string s = fmt::format("{:.2f}", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// ---------------------------------------------------------------------------------------------
// State

namespace {

// The merged request: every field at least as strict as `current`.
DisciplineRules merge(const DisciplineRules& current, const DisciplineRules& requested) {
  DisciplineRules m;
  // The enum's order is its strictness: a greater mode counts as stricter.
  m.stop_loss_mode = std::max(current.stop_loss_mode, requested.stop_loss_mode);
  // With the stop-loss free, the breakeven trigger restricted nothing, so any requested value can
  // apply at once.
  if (current.stop_loss_mode == StopLossMode::free) {
    m.breakeven_at_r = requested.breakeven_at_r;
  } else if (current.breakeven_at_r <= 0 || requested.breakeven_at_r <= 0) {
    // Zero switches the breakeven exception off, which is stricter than any trigger, so it wins
    // from either side. A plain maximum would pick the looser value.
    m.breakeven_at_r = 0;
  } else {
    // A higher trigger makes the trader wait longer: 1 R in force and 2 R requested gives 2 R.
    m.breakeven_at_r = std::max(current.breakeven_at_r, requested.breakeven_at_r);
  }
  // The percentage in force binds only if the current mode uses it; then the later start wins, so
  // 50 against a requested 30 stays 50.
  m.trail_after_pct = current.stop_loss_mode == StopLossMode::after_progress
                          ? std::max(current.trail_after_pct, requested.trail_after_pct)
                          : requested.trail_after_pct;
  m.no_widening_stop_loss = current.no_widening_stop_loss || requested.no_widening_stop_loss;
  m.lock_take_profit = current.lock_take_profit || requested.lock_take_profit;
  m.confirm_manual_close = current.confirm_manual_close || requested.confirm_manual_close;
  // Zero means unlimited, so it cannot go through std::min: a limit of 5 against a requested 0
  // must stay 5.
  if (current.max_trades_per_day > 0) {
    m.max_trades_per_day = requested.max_trades_per_day > 0
                               ? std::min(current.max_trades_per_day, requested.max_trades_per_day)
                               : current.max_trades_per_day;
  } else {
    m.max_trades_per_day = requested.max_trades_per_day;
  }
  return m;
}

}  // namespace

// An empty result means the read failed or nothing is stored, and lets the caller fall back to
// another source. Text that is stored but unreadable gives the defaults instead, so it ends the
// search.
std::optional<DisciplineRules> Discipline::parse_cached(const Result<std::optional<std::string>>& read) {
  if (!read) {
    log::core()->warn("failed to load discipline rules: {}", read.error().message);
    return std::nullopt;
  }
  if (!*read) return std::nullopt;
  auto rules = parse_discipline_rules(**read);
  if (!rules) {
    log::core()->warn("stored discipline rules unreadable, using defaults: {}", rules.error().message);
    return DisciplineRules{};
  }
  return *rules;
}

// If the plans cannot be loaded, the object still starts with its rules, and plans are gathered
// afresh from reported positions.
Discipline::Discipline(state_store::RiskStateStore& store, std::int64_t now_utc) {
  rules_ = parse_cached(store.load_discipline_json()).value_or(DisciplineRules{});
  auto plans = store.load_position_plans(now_utc);
  if (!plans) {
    log::core()->warn("failed to load position plans: {}", plans.error().message);
    return;
  }
  for (const auto& plan : *plans) plans_[plan.ticket] = plan;
}

void Discipline::select_account(state_store::RiskStateStore& store, std::int64_t account_login) {
  // Selecting the same account again must not reload: that would drop the pending request.
  if (account_ == account_login) return;
  const auto own = store.load_account_discipline_json(account_login);
  // Only a failed read sets the flag; an account with no rules of its own is a confirmed answer.
  // Until a retry succeeds, the fallback rules below are in force.
  account_rules_unconfirmed_ = !own;
  auto rules = parse_cached(own);
  if (!rules) rules = parse_cached(store.load_discipline_json());
  rules_ = rules.value_or(DisciplineRules{});
  // A pending request belongs to the account it was made for and does not carry over.
  pending_.reset();
  account_ = account_login;
}

// Repeats the account's read after select_account could not complete it. A further failure leaves
// the flag set for the next call; a successful read that finds no record keeps the rules in force.
void Discipline::retry_account_rules(state_store::RiskStateStore& store) {
  if (!account_rules_unconfirmed_ || !account_) return;
  const auto own = store.load_account_discipline_json(*account_);
  if (!own) return;
  account_rules_unconfirmed_ = false;
  if (auto rules = parse_cached(own)) rules_ = *rules;
}

void Discipline::set_rules(state_store::RiskStateStore& store, const DisciplineRules& rules) {
  const std::string text = json::to_json(rules);
  Status saved =
      account_ ? store.save_account_discipline_json(*account_, text) : store.save_machine_discipline_json(text);
  // A failed save is only logged: the new rules still apply in memory.
  if (!saved) log::core()->warn("failed to persist discipline rules: {}", saved.error().message);
  rules_ = rules;
  // Cleared so that a later retry does not overwrite these rules with the stored ones.
  account_rules_unconfirmed_ = false;
}

// Returns true if the whole request is now in force, false if a looser part was held back. With a
// limit of 5, asking for 10 keeps 5, stores the request as pending and returns false; asking for 3
// applies at once and returns true.
Result<bool> Discipline::update_rules(state_store::RiskStateStore& store, const DisciplineRules& requested) {
  MT5_TRY(requested.validate());
  const DisciplineRules merged = merge(rules_, requested);
  DisciplineRules compare = requested;
  compare.stop_loss_mode = merged.stop_loss_mode;
  const bool full = requested.stop_loss_mode >= rules_.stop_loss_mode && compare == merged;
  if (full) {
    // A request met in full also replaces an earlier one still waiting.
    pending_.reset();
  } else {
    pending_ = requested;
  }
  set_rules(store, merged);
  return full;
}

void Discipline::note_positions(state_store::RiskStateStore& store,
                                const std::vector<protocol::PositionItem>& positions, std::int64_t now_utc) {
  for (const auto& position : positions) {
    // An existing plan is left as it is. A new one starts with zeros, meaning no level seen yet,
    // and is not saved until one appears.
    auto [it, inserted] = plans_.try_emplace(position.ticket, state_store::PositionPlan{position.ticket, 0, 0});
    auto& plan = it->second;
    bool changed = false;
    // Only the first stop is recorded. Later moves must not change it, since it defines the
    // trade's R.
    if (plan.initial_sl <= 0 && position.sl > 0) {
      plan.initial_sl = position.sl;
      changed = true;
    }
    if (plan.initial_tp <= 0 && position.tp > 0) {
      plan.initial_tp = position.tp;
      changed = true;
    }
    if (!changed) continue;
    if (auto saved = store.save_position_plan(plan, now_utc); !saved)
      log::core()->warn("failed to persist position plan: {}", saved.error().message);
  }
}

// ---------------------------------------------------------------------------------------------
// Checks

namespace {

// The tolerance grows with the price, about 2e-6 at 2000, and the 1.0 keeps it from vanishing near
// zero. It absorbs rounding, so a level sent back unchanged is not taken for a move.
bool same_level(double a, double b) { return std::abs(a - b) <= std::max({std::abs(a), std::abs(b), 1.0}) * 1e-9; }

// Positive on the losing side of the entry, negative once the stop locks in profit: a buy at 100
// gives 10 for a stop at 90 and -1 for 101.
double stop_distance(const protocol::PositionItem& p, double level) {
  return p.side == OrderSide::buy ? p.open_price - level : level - p.open_price;
}

double target_distance(const protocol::PositionItem& p, double level) {
  return p.side == OrderSide::buy ? level - p.open_price : p.open_price - level;
}

}  // namespace

Status Discipline::check(const protocol::FrontendToBridgeCommand& command, const DisciplineContext& context) const {
  if (std::holds_alternative<protocol::OrderSend>(command)) {
    if (rules_.max_trades_per_day <= 0) return {};
    // Before the history is loaded the day's count may be too low, so the order is refused under
    // its own error kind.
    if (!context.history_loaded)
      return fail(std::string(kHistoryLoadingMessage), ErrorKind::history_loading);
    const std::uint64_t pending = context.pending_orders.size();
    const auto cap = static_cast<std::uint64_t>(rules_.max_trades_per_day);
    // Pending orders count too, as each may still open a trade: with a limit of 3, two opened and
    // one pending refuse the next.
    if (context.opened_today + pending >= cap) {
      return fail(fmt::format(
          "You've reached your limit of {} trade{} today ({} opened, {} pending). New trades open again at 00:00 "
          "broker time",
          rules_.max_trades_per_day, rules_.max_trades_per_day == 1 ? "" : "s", context.opened_today, pending));
    }
    return {};
  }
  if (const auto* modify = std::get_if<protocol::ModifyPosition>(&command)) return check_modify(*modify, context);
  const std::optional<std::string>* reason = nullptr;
  if (const auto* close = std::get_if<protocol::ClosePosition>(&command)) {
    reason = &close->reason;
  } else if (const auto* all = std::get_if<protocol::CloseAll>(&command)) {
    // With nothing open there is nothing to give a reason for.
    if (context.positions.empty()) return {};
    reason = &all->reason;
  } else {
    return {};
  }
  if (rules_.confirm_manual_close && (!*reason || text::trim_unicode(**reason).empty()))
    return fail("Your discipline rules ask for a reason before closing a trade by hand");
  return {};
}

Status Discipline::check_modify(const protocol::ModifyPosition& command, const DisciplineContext& context) const {
  const auto found = context.positions.find(command.ticket);
  // A ticket that is not among the known positions has no levels to compare, so the command
  // passes.
  if (found == context.positions.end()) return {};
  const protocol::PositionItem& p = found->second;
  const double s = p.sl;
  const double s_new = command.sl;

  // Setting a first stop is free, and an unchanged one skips these rules, so a command that only
  // moves the take-profit is not held up by them.
  if (s > 0 && !same_level(s_new, s)) {
    const double d = stop_distance(p, s);
    bool judged = false;  // removal or widening: the mode does not apply
    if (s_new <= 0) {
      if (rules_.no_widening_stop_loss) return fail("Your discipline rules don't allow removing the stop-loss");
      judged = true;
    }
    const double d_new = stop_distance(p, s_new);
    if (!judged && d_new > d) {
      if (rules_.no_widening_stop_loss)
        return fail("Your discipline rules don't allow moving the stop-loss further away");
      judged = true;
    }
    if (!judged && rules_.stop_loss_mode != StopLossMode::free) {
      std::optional<double> progress;
      if (const auto tick = context.ticks.find(p.symbol); tick != context.ticks.end()) {
        // Progress uses the price the trade would close at: bid for a buy, ask for a sell. Without
        // a tick it stays empty and neither exception below can apply.
        progress = p.side == OrderSide::buy ? tick->second.bid - p.open_price : p.open_price - tick->second.ask;
      }
      // R is measured from the first recorded stop; using the current one would shrink R after
      // each tightening. The current stop serves only when no first stop is known.
      double initial_sl = s;
      if (const auto plan = plans_.find(p.ticket); plan != plans_.end() && plan->second.initial_sl > 0)
        initial_sl = plan->second.initial_sl;
      const double r = stop_distance(p, initial_sl);
      // The new stop may lie from the entry to a tenth of R beyond it. For a buy at 100 with a
      // first stop at 90 and a trigger of 1 R, stops from 100 to 101 are allowed once the bid
      // reaches 110.
      const bool breakeven_ok = d_new <= 0 && d_new >= -0.1 * r && progress && r > 0 && rules_.breakeven_at_r > 0 &&
                                *progress >= r * rules_.breakeven_at_r - 1e-12;
      bool trail_ok = false;
      if (!breakeven_ok && rules_.stop_loss_mode == StopLossMode::after_progress && p.tp > 0 && progress) {
        const double target = target_distance(p, p.tp);
        // A buy at 100 with its target at 120 and a start of 50% may trail once the bid is 110: 10
        // / 20 * 100 = 50. The small slack keeps rounding from refusing the exact threshold.
        trail_ok = target > 0 && *progress / target * 100 >= rules_.trail_after_pct - 1e-9;
      }
      if (!breakeven_ok && !trail_ok) {
        const std::string hint = rules_.breakeven_at_r > 0
                                     ? fmt::format(" Moving it to breakeven is allowed once the trade is +{}R.",
                                                   fmt_num(rules_.breakeven_at_r))
                                     : std::string();
        if (rules_.stop_loss_mode == StopLossMode::fixed)
          return fail(fmt::format("Your discipline rules keep the stop-loss where you set it.{}", hint));
        if (p.tp <= 0) {
          return fail(fmt::format(
              "Your discipline rules allow trailing only after price covers {}% of the way to take-profit, and this "
              "trade has no take-profit.{}",
              fmt_num(rules_.trail_after_pct), hint));
        }
        return fail(
            fmt::format("Your discipline rules allow trailing the stop-loss only after price covers {}% of the way to "
                        "take-profit.{}",
                        fmt_num(rules_.trail_after_pct), hint));
      }
    }
  }

  // Checked even when the stop-loss part passed, since one command carries both levels. Setting a
  // first take-profit is free.
  if (rules_.lock_take_profit && p.tp > 0 && !same_level(command.tp, p.tp)) {
    if (command.tp <= 0) return fail("Your discipline rules don't allow removing the take-profit");
    // Moving the target further away is allowed: for a buy at 100 with its target at 120, 125
    // passes and 115 is refused.
    if (target_distance(p, p.tp) > target_distance(p, command.tp))
      return fail("Your discipline rules don't allow moving the take-profit closer: let the trade reach its target");
  }
  return {};
}

}  // namespace mt5_bridge_core::discipline
