// Rule changes: the stricter parts take effect at once, the looser parts from the next broker day
// (kept as a pending change, stored, and applied by the first account update of a later day).

#include <algorithm>

#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "internal.hpp"

namespace mt5_bridge_core::risk_guard {

namespace {

// Merge of one limit: off (0 or less) is the loosest value.
template <class T>
T merge_limit(T current, T requested) {
  if (current <= 0) return requested;
  if (requested <= 0 || requested != requested) return current;
  return std::min(current, requested);
}

}  // namespace

std::optional<std::int64_t> RiskGuard::requested_day(std::int64_t requested_at) const {
  if (const auto offset = trusted_offset()) return broker_day_key(sat_add(requested_at, *offset));
  if (sat_sub(clock_->utc_now_secs(), requested_at) <= 119 && state_) return state_->broker_day_key;
  return std::nullopt;
}

std::int64_t RiskGuard::utc_now_secs() const { return clock_->utc_now_secs(); }

Status RiskGuard::update_rules(const RiskRules& requested) {
  MT5_TRY(requested.validate());
  ++rules_generation_;
  return update_rules_requested_at(requested, clock_->utc_now_secs());
}

Status RiskGuard::update_rules_requested_at(const RiskRules& requested, std::int64_t requested_at) {
  MT5_TRY(requested.validate());
  const RiskRules& cur = rules_;
  RiskRules m;
  m.daily_loss_limit_usd = merge_limit(cur.daily_loss_limit_usd, requested.daily_loss_limit_usd);
  m.max_loss_limit_usd = merge_limit(cur.max_loss_limit_usd, requested.max_loss_limit_usd);
  m.max_risk_per_trade_pct = merge_limit(cur.max_risk_per_trade_pct, requested.max_risk_per_trade_pct);
  m.max_open_risk_pct = merge_limit(cur.max_open_risk_pct, requested.max_open_risk_pct);
  m.loss_streak_limit = merge_limit(cur.loss_streak_limit, requested.loss_streak_limit);
  m.loss_streak_pause_minutes = cur.loss_streak_limit <= 0
                                    ? requested.loss_streak_pause_minutes
                                    : std::max(cur.loss_streak_pause_minutes, requested.loss_streak_pause_minutes);
  m.news_buffer_minutes = std::max(cur.news_buffer_minutes, requested.news_buffer_minutes);
  m.auto_flatten_on_breach = cur.auto_flatten_on_breach || requested.auto_flatten_on_breach;
  m.news_filter_enabled = cur.news_filter_enabled || requested.news_filter_enabled;
  m.require_stop_loss = cur.require_stop_loss || requested.require_stop_loss;
  m.block_averaging_down = cur.block_averaging_down || requested.block_averaging_down;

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
    pending_rules_.reset();
    pending_risk_change_.reset();
  } else {
    pending_rules_ = requested;
    pending_risk_change_ = PendingChange{requested_at, requested_day(requested_at)};
  }
  persist_pending("risk");
  set_rules(m);
  return {};
}

Result<bool> RiskGuard::update_discipline_rules(const DisciplineRules& requested) {
  ++rules_generation_;
  return update_discipline_rules_requested_at(requested, clock_->utc_now_secs());
}

Result<bool> RiskGuard::update_discipline_rules_requested_at(const DisciplineRules& requested,
                                                             std::int64_t requested_at) {
  MT5_TRY_ASSIGN(const bool full, discipline_.update_rules(store_, requested));
  if (full) {
    pending_discipline_change_.reset();
  } else {
    pending_discipline_change_ = PendingChange{requested_at, requested_day(requested_at)};
  }
  persist_pending("discipline");
  return full;
}

void RiskGuard::persist_pending(std::string_view kind) {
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
  if (text && *change) {
    saved = store_.save_pending_rules(
        *selected_account_, kind,
        state_store::PendingRulesRow{*text, (*change)->requested_at, (*change)->requested_day});
  } else {
    saved = store_.delete_pending_rules(*selected_account_, kind);
  }
  if (!saved) log::core()->warn("failed to persist pending {} rules: {}", kind, saved.error().message);
}

void RiskGuard::set_rules(const RiskRules& rules) {
  Status saved =
      selected_account_ ? store_.save_account_rules(*selected_account_, rules) : store_.save_machine_rules(rules);
  if (!saved) log::core()->warn("failed to persist updated risk rules: {}", saved.error().message);
  rules_ = rules;
  // Rules written on purpose are now what the account has stored.
  account_rules_unconfirmed_ = false;
}

void RiskGuard::apply_due_pending(std::int64_t current_day) {
  // A change is due on the first broker day after the one it was requested on.
  auto due = [&](std::optional<PendingChange>& change, auto&& apply, std::string_view kind) {
    PendingChange c = change.value_or(PendingChange{clock_->utc_now_secs(), std::nullopt});
    bool worked_out = false;
    if (!c.requested_day) {
      const auto offset = trusted_offset();
      c.requested_day = offset ? broker_day_key(sat_add(c.requested_at, *offset)) : current_day;
      worked_out = true;
    }
    if (*c.requested_day < current_day) {
      apply();
      change.reset();
      persist_pending(kind);
    } else if (worked_out) {
      change = c;
      persist_pending(kind);
    }
  };
  if (pending_rules_) {
    due(
        pending_risk_change_,
        [&] {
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

}  // namespace mt5_bridge_core::risk_guard
