#pragma once

// A many-receiver broadcast channel with a fixed ring: senders never wait, a message sent while
// nobody receives is dropped, and a receiver that falls more than `capacity` messages behind loses
// the oldest and is told how many on its next receive. A receiver sees "closed" only once every
// sender is gone and it has taken everything still held.
//
// The ring's slots are made once and refilled in place: a slot that no receiver still holds takes
// the next message by assignment, so a steady stream allocates nothing per message. A batch of
// messages is published under one lock with one wake-up per waiting receiver, and a receiver can
// take everything that is ready in one resumption.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace mt5_bridge_core::broadcast {

inline constexpr std::size_t kDefaultCapacity = 512;

enum class RecvKind : std::uint8_t { message, lagged, closed };

template <class T>
struct Received {
  RecvKind kind = RecvKind::closed;
  std::shared_ptr<const T> message;  // set for RecvKind::message
  std::uint64_t missed = 0;          // set for RecvKind::lagged
};

namespace detail {

class Core;

struct RawReceived {
  RecvKind kind = RecvKind::closed;
  std::shared_ptr<const void> message;
  std::uint64_t missed = 0;
};

std::shared_ptr<Core> make_core(std::size_t capacity);
// Fills `count` slots in order under one lock and wakes the waiting receivers once. `fill(i, slot)`
// puts message `i` into `slot`: by assignment into the object it holds when the slot is reusable
// (`reusable` true: set, and held by no receiver), else into a new object it makes there.
using FillSlot = void (*)(void* context, std::size_t index, std::shared_ptr<void>& slot, bool reusable);
void send_batch(Core& core, std::size_t count, FillSlot fill, void* context);
std::size_t receiver_count(const Core& core);
// Closes the channel for its receivers (the last sender went away).
void close(Core& core);

class RawReceiver {
 public:
  explicit RawReceiver(std::shared_ptr<Core> core);
  RawReceiver(RawReceiver&&) noexcept;
  RawReceiver& operator=(RawReceiver&&) noexcept;
  RawReceiver(const RawReceiver&) = delete;
  RawReceiver& operator=(const RawReceiver&) = delete;
  ~RawReceiver();

  // Waits on the calling coroutine's executor; one receive at a time per receiver.
  asio::awaitable<RawReceived> recv();
  // Nothing held yet: none.
  std::optional<RawReceived> try_recv();
  // Waits until something is held, then hands everything held to `append(out, item)` in order
  // (a lag first, "closed" last).
  using Append = void (*)(void* out, RawReceived&& item);
  asio::awaitable<void> recv_ready(void* out, Append append);

  struct Waiter;

 private:
  void prepare_wake(const asio::any_io_executor& ex);

  std::shared_ptr<Core> core_;
  std::unique_ptr<Waiter> waiter_;
};

// Closes the core when the last copy of a sender goes.
struct SenderToken {
  std::shared_ptr<Core> core;
  explicit SenderToken(std::shared_ptr<Core> c) : core(std::move(c)) {}
  SenderToken(const SenderToken&) = delete;
  SenderToken& operator=(const SenderToken&) = delete;
  ~SenderToken() { close(*core); }
};

}  // namespace detail

template <class T>
class Receiver {
 public:
  using Item = Received<T>;

  explicit Receiver(detail::RawReceiver raw) : raw_(std::move(raw)) {}

  asio::awaitable<Received<T>> recv() {
    co_return typed(co_await raw_.recv());
  }
  std::optional<Received<T>> try_recv() {
    auto raw = raw_.try_recv();
    if (!raw) return std::nullopt;
    return typed(std::move(*raw));
  }
  // Waits until something is held and replaces `out` with everything held, in order: one
  // resumption for a whole burst. `out` must stay until the wait ends.
  asio::awaitable<void> recv_ready(std::vector<Received<T>>& out) {
    out.clear();
    return raw_.recv_ready(&out, [](void* o, detail::RawReceived&& raw) {
      static_cast<std::vector<Received<T>>*>(o)->push_back(typed(std::move(raw)));
    });
  }

 private:
  static Received<T> typed(detail::RawReceived raw) {
    return {raw.kind, std::static_pointer_cast<const T>(std::move(raw.message)), raw.missed};
  }
  detail::RawReceiver raw_;
};

// The sending side; copies share one channel.
template <class T>
class Sender {
 public:
  explicit Sender(std::size_t capacity = kDefaultCapacity)
      : token_(std::make_shared<detail::SenderToken>(detail::make_core(capacity))) {}

  void send(T message) const {
    send_all(std::span<T>(&message, 1), [](T&& from, T& to) { to = std::move(from); });
  }
  // Sends every item of `items` in order, as one publish: `put(std::move(item), message)` makes
  // the message from the item in a slot's message (the item is moved from).
  template <class U, class Put>
  void send_all(std::span<U> items, Put&& put) const {
    struct Context {
      std::span<U> items;
      Put& put;
    } context{items, put};
    detail::send_batch(
        *token_->core, items.size(),
        [](void* c, std::size_t index, std::shared_ptr<void>& slot, bool reusable) {
          auto& ctx = *static_cast<Context*>(c);
          if (!reusable) slot = std::make_shared<T>();
          ctx.put(std::move(ctx.items[index]), *static_cast<T*>(slot.get()));
        },
        &context);
  }
  // Receives every message sent after this call, in order.
  Receiver<T> subscribe() const { return Receiver<T>(detail::RawReceiver(token_->core)); }
  std::size_t receiver_count() const { return detail::receiver_count(*token_->core); }

 private:
  std::shared_ptr<detail::SenderToken> token_;
};

// The warnings of one lagging receiver, one per burst: a receiver that keeps falling behind would
// otherwise log a line at every receive. The first lag is reported at once; the lags within
// `interval` after a report are only added up, and their sum goes with the next report.
class LagReport {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LagReport(Clock::duration interval = std::chrono::seconds(10)) : interval_(interval) {}

  // The messages to report as missed now (this lag's and those held back), or none.
  std::optional<std::uint64_t> lagged(std::uint64_t missed, Clock::time_point now = Clock::now());

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> reported_at_;
  std::uint64_t held_ = 0;
};

}  // namespace mt5_bridge_core::broadcast
