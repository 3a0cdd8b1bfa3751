#include "commands/trading.hpp"

namespace varnello::desktop {

mt5_bridge_core::Status dispatch_command(const mt5_bridge_core::mt5_server::BridgeEngine& engine,
                                         const mt5_bridge_core::protocol::FrontendToBridgeCommand& command,
                                         const mt5_bridge_core::clock::Clock& clock) {
  // One instant for both the validation and the journal row.
  return engine.dispatch_command(command, clock.utc_now_secs());
}

}  // namespace varnello::desktop
