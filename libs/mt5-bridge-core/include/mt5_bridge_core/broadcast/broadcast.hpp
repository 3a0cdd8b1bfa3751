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

#include <asio/awaitable.hpp>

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
// (`reusable` true: set, and held by no receiver), else into a new object.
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
  // Waits until something is held, then appends everything held (a lag first, "closed" last).
  asio::awaitable<void> recv_ready(std::vector<RawReceived>& out);

  struct Waiter;

 private:
  asio::awaitable<void> prepare_wake();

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
  // resumption for a whole burst.
  asio::awaitable<void> recv_ready(std::vector<Received<T>>& out) {
    batch_.clear();
    co_await raw_.recv_ready(batch_);
    out.clear();
    for (auto& raw : batch_) out.push_back(typed(std::move(raw)));
    batch_.clear();
  }

 private:
  static Received<T> typed(detail::RawReceived raw) {
    return {raw.kind, std::static_pointer_cast<const T>(std::move(raw.message)), raw.missed};
  }
  detail::RawReceiver raw_;
  std::vector<detail::RawReceived> batch_;
};

// The sending side; copies share one channel.
template <class T>
class Sender {
 public:
  explicit Sender(std::size_t capacity = kDefaultCapacity)
      : token_(std::make_shared<detail::SenderToken>(detail::make_core(capacity))) {}

  void send(T message) const { send_all(std::span<T>(&message, 1)); }
  // Sends every message of `messages` in order, as one publish; they are moved from.
  void send_all(std::span<T> messages) const {
    detail::send_batch(*token_->core, messages.size(), &fill, &messages);
  }
  // Receives every message sent after this call, in order.
  Receiver<T> subscribe() const { return Receiver<T>(detail::RawReceiver(token_->core)); }
  std::size_t receiver_count() const { return detail::receiver_count(*token_->core); }

 private:
  static void fill(void* context, std::size_t index, std::shared_ptr<void>& slot, bool reusable) {
    T& message = (*static_cast<std::span<T>*>(context))[index];
    if (reusable) {
      *static_cast<T*>(slot.get()) = std::move(message);
    } else {
      slot = std::make_shared<T>(std::move(message));
    }
  }

  std::shared_ptr<detail::SenderToken> token_;
};

}  // namespace mt5_bridge_core::broadcast
