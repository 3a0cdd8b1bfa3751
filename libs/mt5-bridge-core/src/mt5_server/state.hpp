#pragma once

// The engine's shared parts and the steps its tasks share. Internal to mt5_server.

#include <asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mt5_bridge_core/broadcast/wakeup.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"

namespace mt5_bridge_core::mt5_server {

// A connection's outgoing lines: a queue that the writer drains a whole burst at a time. Pushing
// never waits; it fails once the writer has gone, and when the peer has let kOutboundQueueLimit
// bytes pile up unread (besides the burst being written) the queue closes itself and calls
// `on_overflow`, which must stop the connection.
class LineQueue {
 public:
  LineQueue(asio::io_context& io, std::function<void()> on_overflow)
      : wake_(io.get_executor()), on_overflow_(std::move(on_overflow)) {}

  bool push(std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) return false;
      if (pending_.size() + line.size() <= kOutboundQueueLimit) {
        const bool was_empty = pending_.empty();
        pending_.append(line);
        if (was_empty) wake_.notify();
        return true;
      }
      overflowed_ = true;
    }
    close();
    if (on_overflow_) on_overflow_();
    return false;
  }

  // Moves everything queued into `out` (cleared first); false once closed.
  bool take(std::string& out) {
    out.clear();
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    out.swap(pending_);
    return true;
  }

  // The writer is gone: later pushes fail and what waits is discarded.
  void close() {
    {
      std::lock_guard lock(mutex_);
      open_ = false;
      pending_.clear();
      pending_.shrink_to_fit();
    }
    wake_.cancel();
  }

  // True once the peer let too much pile up.
  bool overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
  }

  const broadcast::Wakeup& wake() const { return wake_; }

 private:
  mutable std::mutex mutex_;
  std::string pending_;
  bool open_ = true;
  bool overflowed_ = false;
  broadcast::Wakeup wake_;
  std::function<void()> on_overflow_;
};

inline constexpr std::size_t kRefusalLogBurst = 10;
inline constexpr std::int64_t kRefusalLogWindowSecs = 60;

struct Mt5Connection {
  std::optional<ConnectionInfo> info;
  std::shared_ptr<LineQueue> tx;
  std::uint64_t id = 0;
};

struct BridgeEngine::State {
  State(asio::io_context& io_context, risk_guard::RiskGuard guard, std::shared_ptr<const clock::Clock> c)
      : io(io_context), clock(std::move(c)), events(kEventCapacity), risk_guard(std::move(guard)) {}

  asio::io_context& io;
  std::shared_ptr<const clock::Clock> clock;
  EventSender events;

  // Lock order where two are held: limits_mutex before connections_mutex.
  mutable std::mutex connections_mutex;
  std::vector<Mt5Connection> connections;
  std::atomic<std::uint64_t> next_connection_id{1};

  std::mutex risk_mutex;
  risk_guard::RiskGuard risk_guard;
  // The history requests made on the Risk Guard's behalf, under risk_mutex: whether fresh history
  // is wanted, and when the last request went out (UTC seconds).
  bool history_refresh_due = true;
  std::optional<std::int64_t> history_requested_at;

  mutable std::mutex subscriptions_mutex;
  std::set<std::string> subscriptions;

  mutable std::mutex limits_mutex;
  std::optional<risk_guard::EaRiskLimits> last_ea_limits;

  // Refused connections come in storms: their warnings are limited like a connection's bad lines.
  std::mutex refusals_mutex;
  log::RepeatLimiter refusals{kRefusalLogBurst, kRefusalLogWindowSecs};
};

using StatePtr = std::shared_ptr<BridgeEngine::State>;

// Steps shared by the engine's files.
Status write_command_line(BridgeEngine::State& state, const protocol::FrontendToBridgeCommand& command);
void replay_subscriptions(BridgeEngine::State& state);
void fetch_recent_history(const StatePtr& state, std::chrono::milliseconds delay);
void emit(BridgeEngine::State& state, protocol::BridgeToFrontendMessage message);
// The messages of one read of a connection, in buffers kept from read to read so that a steady
// stream allocates nothing per line.
struct InboundBatch {
  // The first `count` are this read's; the rest are kept for their storage.
  std::vector<protocol::Mt5InboundMessage> messages;
  std::size_t count = 0;

  protocol::Mt5InboundMessage& next() {
    if (count == messages.size()) messages.emplace_back();
    return messages[count++];
  }
};

// Handles the batch's messages of connection `id` in order, then empties it: the Risk Guard's lock
// is taken once for a run of messages and the run reaches the receivers as one publish. Every
// failure is logged and absorbed.
void process_mt5_messages(const StatePtr& state, InboundBatch& batch, std::uint64_t id);

}  // namespace mt5_bridge_core::mt5_server
