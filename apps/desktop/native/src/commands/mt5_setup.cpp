#include "commands/mt5_setup.hpp"

#include "app/bridge_event_task.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace varnello::desktop {

std::vector<mt5_setup::Mt5Installation> mt5_installations(const mt5_setup::Host& host) {
  return mt5_setup::list_installations(host.env, *host.processes);
}

mt5_bridge_core::Result<mt5_setup::ConnectOutcome> mt5_connect(
    const mt5_setup::Host& host, std::string_view id, bool restart,
    const mt5_bridge_core::Result<std::optional<mt5_setup::CloudInputs>>& cloud_inputs) {
  std::optional<mt5_setup::CloudInputs> inputs;
  if (cloud_inputs) {
    inputs = *cloud_inputs;
  } else {
    mt5_bridge_core::log::logger(kAppLogTarget)->warn("no Varnello Web token for BridgeEA: {}", cloud_inputs.error().message);
  }
  return mt5_setup::connect(host, id, restart, inputs);
}

mt5_setup::Mt5Diagnosis mt5_diagnose(const mt5_setup::Host& host, std::string_view id) {
  return {mt5_setup::diagnose(host.env, *host.processes, id), mt5_setup::bundled_ea_version()};
}

}  // namespace varnello::desktop
