#pragma once
// The rules forms' commands: read the risk and discipline rules the Risk Guard enforces, save a
// change for the MT5 account the form was showing (through the cloud sync service: the web
// service first when signed in), and lift a max-drawdown lock. How a change is merged (stricter
// parts at once, looser parts from the next broker day) is the Risk Guard's.
#include <cstdint>
#include <functional>
#include <optional>

#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/discipline/discipline.hpp"
#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace asio {
class io_context;
}

namespace varnello::desktop {

using mt5_bridge_core::cloud_sync::RiskRulesView;
using mt5_bridge_core::discipline::DisciplineRules;
using mt5_bridge_core::discipline::DisciplineRulesView;
using mt5_bridge_core::state_store::RiskRules;

DisciplineRulesView get_discipline_rules(const mt5_bridge_core::mt5_server::BridgeEngine& engine);

// Run the save on the io thread; `done` gets its result there (it is not called when the save
// ends by an exception).
void update_risk_rules(asio::io_context& io, const mt5_bridge_core::cloud_sync::CloudSync& cloud,
                       std::optional<std::int64_t> account, RiskRules rules,
                       std::function<void(mt5_bridge_core::Result<RiskRulesView>)> done);
void update_discipline_rules(asio::io_context& io, const mt5_bridge_core::cloud_sync::CloudSync& cloud,
                             std::optional<std::int64_t> account, DisciplineRules rules,
                             std::function<void(mt5_bridge_core::Result<DisciplineRulesView>)> done);

mt5_bridge_core::Status reset_max_drawdown_lock(const mt5_bridge_core::mt5_server::BridgeEngine& engine);

}  // namespace varnello::desktop
