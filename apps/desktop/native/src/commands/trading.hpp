#pragma once
// The single gate between the interface and the Expert Advisor: every trade command passes the
// Risk Guard before it is written, and a refusal is answered to the caller and on the broadcast.
#include "mt5_bridge_core/clock/clock.hpp"
#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"

namespace varnello::desktop {

// Validates, writes to the active Expert Advisor, then journals. Never waits on the network: the
// write only queues the line. The error is the text the trader reads.
mt5_bridge_core::Status dispatch_command(const mt5_bridge_core::mt5_server::BridgeEngine& engine,
                                         const mt5_bridge_core::protocol::FrontendToBridgeCommand& command,
                                         const mt5_bridge_core::clock::Clock& clock);

}  // namespace varnello::desktop
