#pragma once
// The one long-lived task that opens the Expert Advisor's port and forwards every broadcast
// message to the web views as "mt5:event".
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"
#include "shared_constants.hpp"

namespace asio {
class io_context;
}

namespace varnello::desktop {

inline constexpr std::string_view kBridgeEventName = events::bridge;

// Hands one message's JSON text to every web view; never waits for delivery.
using EventSink = std::function<void(std::string_view json_text)>;

// Starts the task on `io` and returns at once; nobody waits for it. When the port cannot be bound
// the task logs why and ends, and the program runs on without a bridge. Once the Expert Advisor
// server listens, the cloud sync service's background tasks start, when one is given.
void spawn_bridge_event_task(asio::io_context& io, EventSink emit, mt5_bridge_core::mt5_server::BridgeConfig config,
                             mt5_bridge_core::mt5_server::BridgeEngine engine,
                             std::optional<mt5_bridge_core::cloud_sync::CloudSync> cloud = std::nullopt);

}  // namespace varnello::desktop
