// The limits the Expert Advisor enforces by itself, as the Risk Guard hands them over.

#include <array>
#include <limits>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/risk_guard/risk_guard.hpp"

namespace mt5_bridge_core::risk_guard {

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
}  // namespace mt5_bridge_core::risk_guard
