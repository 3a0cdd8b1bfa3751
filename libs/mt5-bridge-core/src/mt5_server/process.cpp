// What the engine does with each message of an Expert Advisor: feed the Risk Guard, keep the
// Expert Advisor's own limits current, flatten on a breach, then pass the message on.

#include <fmt/format.h>

#include "mt5_bridge_core/broker_clock/broker_clock.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "mt5_bridge_core/protocol/request_ids.hpp"
#include "mt5_server/state.hpp"

namespace mt5_bridge_core::mt5_server {
namespace {

using namespace std::chrono_literals;

void handle_hello(const StatePtr& state, const protocol::Hello& hello, std::uint64_t id) {
  bool active = false;
  {
    std::lock_guard lock(state->connections_mutex);
    for (auto& c : state->connections) {
      if (c.id == id) c.info = ConnectionInfo{hello.ea_version, hello.account_login};
    }
    active = !state->connections.empty() && state->connections.back().id == id;
  }
  if (!active) return;
  emit(*state, protocol::BridgeStatus{true, hello.ea_version, hello.account_login});
  {
    std::lock_guard lock(state->limits_mutex);
    state->last_ea_limits.reset();
  }
  {
    std::lock_guard lock(state->risk_mutex);
    state->risk_guard.on_ea_hello(hello.account_login);
    // A new Expert Advisor is asked at once, whatever the last one was asked.
    state->history_refresh_due = true;
    state->history_requested_at.reset();
  }
  replay_subscriptions(*state);
}

void send_ea_limits(BridgeEngine::State& state, const risk_guard::EaRiskLimits& limits) {
  std::lock_guard limits_lock(state.limits_mutex);
  if (state.last_ea_limits && !limits.differs_from(*state.last_ea_limits)) return;
  const std::string line = risk_limits_line(limits) + '\n';
  std::lock_guard lock(state.connections_mutex);
  if (state.connections.empty()) return;
  if (state.connections.back().tx->push(line)) state.last_ea_limits = limits;
}

void handle_heartbeat(const StatePtr& state, const protocol::AccountHeartbeat& hb) {
  risk_guard::AccountEvaluation evaluation;
  std::optional<risk_guard::EaRiskLimits> limits;
  {
    std::lock_guard lock(state->risk_mutex);
    auto& guard = state->risk_guard;
    guard.set_server_offset(broker_clock::sat_sub(hb.server_time, state->clock->utc_now_secs()));
    evaluation = guard.evaluate_account(hb.login, hb.server_time, hb.equity);
    limits = guard.ea_risk_limits();
  }
  fetch_recent_history(state, 0ms);
  if (limits) send_ea_limits(*state, *limits);
  if (evaluation.flatten_now) {
    auto log = log::core();
    log->warn("Risk Guard auto-flatten triggered on login {}", hb.login);
    const protocol::CloseAll close_all{protocol::new_request_id(request_ids::auto_flatten),
                                       std::string(request_ids::auto_flatten_reason)};
    if (auto sent = write_command_line(*state, close_all); !sent) {
      log->error("failed to dispatch CLOSE_ALL to MT5: {}", sent.error().message);
    }
  }
  emit(*state, protocol::AccountState{hb.login, hb.server_time, hb.balance, hb.equity, hb.margin, hb.free_margin,
                                      std::move(evaluation.status)});
}

}  // namespace

std::string risk_limits_line(const risk_guard::EaRiskLimits& limits) { return json::to_json(limits); }

namespace {

// Hello and the heartbeat act on the connection and the account beyond the Risk Guard's state;
// every other message feeds the Risk Guard, if at all, and goes on to the interface unchanged.
bool handled_alone(const protocol::Mt5InboundMessage& message) {
  return std::holds_alternative<protocol::Hello>(message) || std::holds_alternative<protocol::AccountHeartbeat>(message);
}

// The Risk Guard's part of a passed-on message, under its lock; true when a position closed or shrank.
bool feed_risk_guard(BridgeEngine::State& state, const protocol::Mt5InboundMessage& message) {
  auto& guard = state.risk_guard;
  return std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, protocol::Tick>) {
          guard.update_tick(m.symbol, m.bid, m.ask);
        } else if constexpr (std::is_same_v<T, protocol::Positions>) {
          return guard.update_positions(m.items);
        } else if constexpr (std::is_same_v<T, protocol::PendingOrders>) {
          guard.update_pending_orders(m.items);
        } else if constexpr (std::is_same_v<T, protocol::SymbolInfo>) {
          guard.update_symbol_info(m.symbol, {m.tick_size, m.tick_value, m.trade_mode, m.session_open});
        } else if constexpr (std::is_same_v<T, protocol::History>) {
          guard.record_deals(m.items);
        }
        return false;
      },
      message);
}

}  // namespace

void process_mt5_messages(const StatePtr& state, InboundBatch& batch, std::uint64_t id) {
  auto& messages = batch.messages;
  const std::size_t n = batch.count;
  std::size_t i = 0;
  while (i < n) {
    if (handled_alone(messages[i])) {
      std::visit(
          [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, protocol::Hello>) {
              handle_hello(state, m, id);
            } else if constexpr (std::is_same_v<T, protocol::AccountHeartbeat>) {
              handle_heartbeat(state, m);
            }
          },
          messages[i]);
      ++i;
      continue;
    }
    bool positions_changed = false;
    const std::size_t run = i;
    {
      std::lock_guard lock(state->risk_mutex);
      for (; i < n && !handled_alone(messages[i]); ++i)
        positions_changed = feed_risk_guard(*state, messages[i]) || positions_changed;
      if (positions_changed) {
        // The closing deal must reach the Risk Guard: lift the throttle and ask shortly.
        state->history_refresh_due = true;
        state->history_requested_at.reset();
      }
    }
    if (positions_changed) fetch_recent_history(state, 1s);
    // Each message goes into a broadcast slot as the interface's message of the same type.
    state->events.send_all(std::span(messages).subspan(run, i - run),
                           [](protocol::Mt5InboundMessage&& from, protocol::BridgeToFrontendMessage& to) {
                             std::visit(
                                 [&](auto&& m) {
                                   using T = std::decay_t<decltype(m)>;
                                   if constexpr (std::is_constructible_v<protocol::BridgeToFrontendMessage, T&&>)
                                     to = std::move(m);
                                 },
                                 std::move(from));
                           });
  }
  batch.count = 0;
}

}  // namespace mt5_bridge_core::mt5_server
