// The limits the Expert Advisor enforces by itself, as the Risk Guard hands them over.

#include "mt5_bridge_core/json/fields.hpp"
#include "mt5_bridge_core/risk_guard/risk_guard.hpp"

namespace mt5_bridge_core::risk_guard {

namespace {

using namespace json::fields;

constexpr auto ea_risk_limits = record(
    "struct EaRiskLimits",
    field<&EaRiskLimits::account_login>("accountLogin"),
    field<&EaRiskLimits::broker_day_key>("brokerDayKey"),
    field<&EaRiskLimits::day_start_equity>("dayStartEquity", nan_if_null),
    field<&EaRiskLimits::daily_loss_limit>("dailyLossLimit", nan_if_null),
    field<&EaRiskLimits::peak_equity>("peakEquity", nan_if_null),
    field<&EaRiskLimits::max_loss_limit>("maxLossLimit", nan_if_null),
    field<&EaRiskLimits::auto_flatten>("autoFlatten"),
    field<&EaRiskLimits::locked>("locked"),
    field<&EaRiskLimits::permanent_lock>("permanentLock"));

}  // namespace

EaRiskLimits EaRiskLimits::from(const PersistedRiskState& state, const RiskRules& rules) {
  EaRiskLimits l;
  l.account_login = state.account_login;
  l.broker_day_key = state.broker_day_key;
  l.day_start_equity = state.day_start_equity;
  l.daily_loss_limit = rules.daily_loss_limit_usd < 0 ? 0 : rules.daily_loss_limit_usd;
  l.peak_equity = state.peak_equity;
  l.max_loss_limit = rules.max_loss_limit_usd < 0 ? 0 : rules.max_loss_limit_usd;
  l.auto_flatten = rules.auto_flatten_on_breach;
  l.locked = state.is_locked;
  l.permanent_lock = state.permanent_lock;
  return l;
}

bool EaRiskLimits::differs_from(const EaRiskLimits& last) const {
  // Exact comparisons: a value that is not a number never equals anything. The Expert Advisor
  // tracks a rising peak itself, so only a lower (or unreadable) peak is news to it.
  return account_login != last.account_login || broker_day_key != last.broker_day_key ||
         day_start_equity != last.day_start_equity || daily_loss_limit != last.daily_loss_limit ||
         max_loss_limit != last.max_loss_limit || auto_flatten != last.auto_flatten || locked != last.locked ||
         permanent_lock != last.permanent_lock || !(peak_equity >= last.peak_equity);
}

Result<EaRiskLimits> EaRiskLimits::read(json::Value v) { return read_record<ea_risk_limits>(v); }

void EaRiskLimits::write(json::Writer& w) const { write_record_sorted<ea_risk_limits>(w, *this, "RISK_LIMITS"); }

}  // namespace mt5_bridge_core::risk_guard
