#pragma once
// The rules forms' commands: read the risk and discipline rules the Risk Guard enforces, save a
// change for the MT5 account the form was showing, and lift a max-drawdown lock. How a change is
// merged (stricter parts at once, looser parts from the next broker day) is the Risk Guard's.
#include <cstdint>
#include <optional>
#include <string_view>

#include "mt5_bridge_core/discipline/discipline.hpp"
#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace varnello::desktop {

using mt5_bridge_core::discipline::DisciplineRules;
using mt5_bridge_core::discipline::DisciplineRulesView;
using mt5_bridge_core::state_store::RiskRules;

// What the risk-rule commands answer: the account followed, the rules in force and the looser
// rules waiting for the next broker day.
struct RiskRulesView {
  std::optional<std::int64_t> account_login;
  RiskRules rules;
  std::optional<RiskRules> pending_rules;

  void write(mt5_bridge_core::json::Writer& w) const;
};

inline constexpr std::string_view kAccountChangedMessage =
    "The MT5 account changed while saving. Check the rules shown and save again.";

RiskRulesView get_risk_rules(const mt5_bridge_core::mt5_server::BridgeEngine& engine);
DisciplineRulesView get_discipline_rules(const mt5_bridge_core::mt5_server::BridgeEngine& engine);

// `account` is the login of the view the form was showing (none: the default rules). The save is
// refused when the Risk Guard follows another account; then nothing changes.
mt5_bridge_core::Result<RiskRulesView> update_risk_rules(const mt5_bridge_core::mt5_server::BridgeEngine& engine,
                                                         std::optional<std::int64_t> account, const RiskRules& rules);
mt5_bridge_core::Result<DisciplineRulesView> update_discipline_rules(
    const mt5_bridge_core::mt5_server::BridgeEngine& engine, std::optional<std::int64_t> account,
    const DisciplineRules& rules);

mt5_bridge_core::Status reset_max_drawdown_lock(const mt5_bridge_core::mt5_server::BridgeEngine& engine);

}  // namespace varnello::desktop
