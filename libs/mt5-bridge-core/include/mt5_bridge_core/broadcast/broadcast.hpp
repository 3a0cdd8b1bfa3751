#pragma once

// A many-receiver broadcast channel with a fixed ring: senders never wait, a message sent while
// nobody receives is dropped, and a receiver that falls more than `capacity` messages behind loses
// the oldest and is told how many on its next receive. A receiver sees "closed" only once every
// sender is gone and it has taken everything still held.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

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
void send(Core& core, std::shared_ptr<const void> message);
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

  struct Waiter;

 private:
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
  explicit Receiver(detail::RawReceiver raw) : raw_(std::move(raw)) {}

  asio::awaitable<Received<T>> recv() {
    co_return typed(co_await raw_.recv());
  }
  std::optional<Received<T>> try_recv() {
    auto raw = raw_.try_recv();
    if (!raw) return std::nullopt;
    return typed(std::move(*raw));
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

  void send(T message) const { detail::send(*token_->core, std::make_shared<const T>(std::move(message))); }
  // Receives every message sent after this call, in order.
  Receiver<T> subscribe() const { return Receiver<T>(detail::RawReceiver(token_->core)); }
  std::size_t receiver_count() const { return detail::receiver_count(*token_->core); }

 private:
  std::shared_ptr<detail::SenderToken> token_;
};

}  // namespace mt5_bridge_core::broadcast
