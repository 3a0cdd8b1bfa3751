#include <string>
#include <variant>

#include "mt5_bridge_core/mt5_server/mt5_server.hpp"
#include "mt5_server/state.hpp"

namespace mt5_bridge_core::mt5_server {

std::int64_t BridgeEngine::utc_now_secs() const { return state_->clock->utc_now_secs(); }

Status BridgeEngine::dispatch_command(const protocol::FrontendToBridgeCommand& command, std::int64_t now) const {
  // The Risk Guard lock is never held together with another engine lock on this path.
  Status verdict = lock_risk_guard()->validate_command(command, now);
  if (!verdict) {
    const std::string& reason = verdict.error().message;
    if (verdict.error().kind == ErrorKind::history_loading) fetch_recent_history(std::chrono::milliseconds{0});
    if (const auto request_id = protocol::extract_request_id(command)) {
      emit(protocol::ExecutionAck{.request_id = std::string(*request_id),
                                  .success = false,
                                  .retcode = -1,
                                  .order_ticket = std::nullopt,
                                  .deal_ticket = std::nullopt,
                                  .error_message = reason});
    }
    return verdict;
  }

  // Kept even when the write fails, so the next Expert Advisor to connect gets it.
  if (const auto* subscribe = std::get_if<protocol::SubscribeSymbol>(&command)) add_subscription(subscribe->symbol);

  MT5_TRY(write_raw_command(command));
  lock_risk_guard()->record_action(command, now);
  return {};
}

}  // namespace mt5_bridge_core::mt5_server
