#pragma once
// The program's one managed state object; every IPC command that needs the bridge finds it here.
#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"

namespace varnello::desktop {

struct AppBridgeState {
  mt5_bridge_core::mt5_server::BridgeEngine engine;
  mt5_bridge_core::cloud_sync::CloudSync cloud;
};

}  // namespace varnello::desktop
