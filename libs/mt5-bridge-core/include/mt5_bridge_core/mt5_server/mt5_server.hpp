#pragma once

// The bridge engine: the local TCP server the Expert Advisor connects to, its connections (the
// most recently registered one is active and receives commands), the processing of every
// inbound message through the Risk Guard, and the one broadcast of messages to the interface.
//
// `BridgeEngine` is a cheap handle; copies share one engine. Every operation may be called from
// any thread; the engine's own tasks run on the io_context it was given. Its locks are held only
// for short synchronous steps, never across a wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/broadcast/broadcast.hpp"
#include "mt5_bridge_core/clock/clock.hpp"
#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "mt5_bridge_core/risk_guard/risk_guard.hpp"

namespace asio {
class io_context;
}

namespace mt5_bridge_core::mt5_server {

inline constexpr std::size_t kHelloLineLimit = 8'192;
inline constexpr std::size_t kLineLimit = 8'388'608;
inline constexpr std::chrono::milliseconds kHelloTimeout{10'000};
inline constexpr std::int64_t kHistoryThrottleSecs = 30;
inline constexpr std::size_t kEventCapacity = broadcast::kDefaultCapacity;
// Command bytes waiting for an Expert Advisor that does not read them. A healthy one takes its
// commands as they come (a subscription replay of every symbol is well under 1 MiB); past this
// bound the connection is closed instead of growing without end.
inline constexpr std::size_t kOutboundQueueLimit = 16 * 1024 * 1024;

struct BridgeConfig {
  // Host and port joined by a colon ("[::1]:9002" for an IPv6 literal).
  std::string bind_addr = "127.0.0.1:9002";
  // How long a new connection has to deliver its HELLO.
  std::chrono::milliseconds hello_timeout = kHelloTimeout;
};

using EventSender = broadcast::Sender<protocol::BridgeToFrontendMessage>;
using EventReceiver = broadcast::Receiver<protocol::BridgeToFrontendMessage>;

// Who is on the other end of a registered connection, known once its HELLO has been handled.
struct ConnectionInfo {
  std::string ea_version;
  std::int64_t account_login = 0;

  friend bool operator==(const ConnectionInfo&, const ConnectionInfo&) = default;
};

// The RISK_LIMITS line of `limits` (EaRiskLimits::write), without its line feed.
std::string risk_limits_line(const risk_guard::EaRiskLimits& limits);

class BridgeEngine {
 public:
  BridgeEngine(asio::io_context& io, risk_guard::RiskGuard guard,
               std::shared_ptr<const clock::Clock> clock = clock::system_clock());

  // Sends a message to every current receiver; dropped when there is none. Never waits.
  void emit(protocol::BridgeToFrontendMessage message) const;
  // A receiver of every message emitted from now on (512 held; a laggard is told what it missed).
  EventReceiver subscribe() const;

  // Binds the listener and starts the accept task; returns the bound port.
  Result<std::uint16_t> start_mt5_server(const BridgeConfig& config) const;

  // The single gate between the interface (or the cloud sync) and the Expert Advisor: the Risk
  // Guard validates the command at `now` (UTC seconds), the engine writes it to the active Expert
  // Advisor, then the Risk Guard journals it. A refusal is also broadcast as a failed EXECUTION_ACK
  // for a command with a request id. Never waits on the network: the write only queues the line.
  Status dispatch_command(const protocol::FrontendToBridgeCommand& command, std::int64_t now) const;
  // The engine's clock, UTC seconds.
  std::int64_t utc_now_secs() const;

  // Queues the command as one line for the active connection. Success means queued, not delivered.
  Status write_raw_command(const protocol::FrontendToBridgeCommand& command) const;
  // Sends SUBSCRIBE_SYMBOL for every subscribed symbol, ascending; stops at the first failure.
  void replay_subscriptions() const;
  // Asks the active Expert Advisor for the Risk Guard's recent deals after `delay`, when the Risk
  // Guard wants them and no request went out in the last 30 s. Returns at once.
  void fetch_recent_history(std::chrono::milliseconds delay = std::chrono::milliseconds{0}) const;
  // Whether the Risk Guard wants fresh history: set when a position closes or shrinks, when a
  // request could not be written and when an Expert Advisor says HELLO; cleared by a request.
  bool history_refresh_due() const;
  void set_history_refresh_due() const;

  // The symbols the interface watches; replayed to every Expert Advisor that becomes active.
  void add_subscription(std::string symbol) const;
  std::vector<std::string> subscriptions() const;

  // The registered connections, oldest first (the last is active): (id, info).
  std::vector<std::pair<std::uint64_t, std::optional<ConnectionInfo>>> connections() const;
  std::optional<risk_guard::EaRiskLimits> last_ea_limits() const;

  // Exclusive access to the Risk Guard for one call or a short group of calls.
  class RiskGuardLock {
   public:
    risk_guard::RiskGuard* operator->() const { return guard_; }
    risk_guard::RiskGuard& operator*() const { return *guard_; }

   private:
    friend class BridgeEngine;
    RiskGuardLock(std::mutex& m, risk_guard::RiskGuard& g) : lock_(m), guard_(&g) {}
    std::unique_lock<std::mutex> lock_;
    risk_guard::RiskGuard* guard_;
  };
  [[nodiscard]] RiskGuardLock lock_risk_guard() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mt5_bridge_core::mt5_server
