#include "commands/trading.hpp"

#include <string>
#include <variant>

namespace varnello::desktop {

namespace protocol = mt5_bridge_core::protocol;

mt5_bridge_core::Status dispatch_command(const mt5_bridge_core::mt5_server::BridgeEngine& engine,
                                         const protocol::FrontendToBridgeCommand& command,
                                         const mt5_bridge_core::clock::Clock& clock) {
  // One instant for both the validation and the journal row.
  const std::int64_t now = clock.utc_now_secs();

  // The Risk Guard lock is never held together with another engine lock on this path.
  mt5_bridge_core::Status verdict = engine.lock_risk_guard()->validate_command(command, now);
  if (!verdict) {
    const std::string& reason = verdict.error().message;
    if (verdict.error().kind == mt5_bridge_core::ErrorKind::history_loading)
      engine.fetch_recent_history(std::chrono::milliseconds{0});
    if (const auto request_id = protocol::extract_request_id(command)) {
      engine.emit(protocol::ExecutionAck{.request_id = std::string(*request_id),
                                         .success = false,
                                         .retcode = -1,
                                         .order_ticket = std::nullopt,
                                         .deal_ticket = std::nullopt,
                                         .error_message = reason});
    }
    return verdict;
  }

  // Kept even when the write fails, so the next Expert Advisor to connect gets it.
  if (const auto* subscribe = std::get_if<protocol::SubscribeSymbol>(&command))
    engine.add_subscription(subscribe->symbol);

  MT5_TRY(engine.write_raw_command(command));
  engine.lock_risk_guard()->record_action(command, now);
  return {};
}

}  // namespace varnello::desktop
