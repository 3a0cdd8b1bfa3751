#include "commands/risk_rules.hpp"

#include <string>

namespace varnello::desktop {

namespace json = mt5_bridge_core::json;
using mt5_bridge_core::fail;
using mt5_bridge_core::mt5_server::BridgeEngine;
using mt5_bridge_core::risk_guard::RiskGuard;

namespace {

DisciplineRulesView discipline_view(const RiskGuard& guard) {
  const auto& discipline = guard.discipline();
  return {discipline.account(), discipline.rules(), discipline.pending()};
}

}  // namespace

void RiskRulesView::write(json::Writer& w) const {
  w.begin_object();
  json::write_field(w, "accountLogin", account_login);
  json::write_field(w, "rules", rules);
  json::write_field(w, "pendingRules", pending_rules);
  w.end_object();
}

RiskRulesView get_risk_rules(const BridgeEngine& engine) {
  const auto guard = engine.lock_risk_guard();
  return {guard->selected_account(), guard->rules(), guard->pending_rules()};
}

DisciplineRulesView get_discipline_rules(const BridgeEngine& engine) {
  return discipline_view(*engine.lock_risk_guard());
}

mt5_bridge_core::Result<RiskRulesView> update_risk_rules(const BridgeEngine& engine,
                                                         std::optional<std::int64_t> account, const RiskRules& rules) {
  {
    const auto guard = engine.lock_risk_guard();
    if (guard->selected_account() != account) return fail(std::string(kAccountChangedMessage));
    guard->update_rules(rules);
  }
  // A fresh lock: a change by another task in between shows in the view.
  return get_risk_rules(engine);
}

mt5_bridge_core::Result<DisciplineRulesView> update_discipline_rules(const BridgeEngine& engine,
                                                                     std::optional<std::int64_t> account,
                                                                     const DisciplineRules& rules) {
  MT5_TRY(rules.validate());
  const auto guard = engine.lock_risk_guard();
  if (guard->selected_account() != account) return fail(std::string(kAccountChangedMessage));
  MT5_TRY(guard->update_discipline_rules(rules));
  return discipline_view(*guard);
}

mt5_bridge_core::Status reset_max_drawdown_lock(const BridgeEngine& engine) {
  return engine.lock_risk_guard()->reset_max_drawdown_lock();
}

}  // namespace varnello::desktop
