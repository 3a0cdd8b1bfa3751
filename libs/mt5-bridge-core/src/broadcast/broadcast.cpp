#include "mt5_bridge_core/broadcast/broadcast.hpp"

#include <asio/this_coro.hpp>

#include <stdexcept>

#include "mt5_bridge_core/broadcast/wakeup.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace mt5_bridge_core::broadcast::detail {

struct RawReceiver::Waiter {
  std::uint64_t next = 0;
  bool waiting = false;  // guarded by the core's mutex
  std::unique_ptr<Wakeup> wake;
};

class Core {
 public:
  explicit Core(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

  void send(std::shared_ptr<const void> message) {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) return;
    ring_[head_ % ring_.size()] = std::move(message);
    ++head_;
    wake_all();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_all();
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

  void add(RawReceiver::Waiter* waiter) {
    std::lock_guard lock(mutex_);
    waiter->next = head_;
    waiters_.push_back(waiter);
  }

  void remove(RawReceiver::Waiter* waiter) {
    std::lock_guard lock(mutex_);
    std::erase(waiters_, waiter);
    // Drop what no receiver can still take so the ring does not pin memory for nobody.
    if (waiters_.empty()) std::fill(ring_.begin(), ring_.end(), nullptr);
  }

  // Takes the next item for `waiter`; none (and the waiter marked waiting) when nothing is held.
  std::optional<RawReceived> take(RawReceiver::Waiter& waiter, bool mark_waiting) {
    std::lock_guard lock(mutex_);
    const std::uint64_t oldest = head_ > ring_.size() ? head_ - ring_.size() : 0;
    if (waiter.next < oldest) {
      RawReceived lag{RecvKind::lagged, nullptr, oldest - waiter.next};
      waiter.next = oldest;
      return lag;
    }
    if (waiter.next < head_) {
      return RawReceived{RecvKind::message, ring_[waiter.next++ % ring_.size()], 0};
    }
    if (closed_) return RawReceived{};
    if (mark_waiting) waiter.waiting = true;
    return std::nullopt;
  }

 private:
  void wake_all() {
    for (auto* waiter : waiters_) {
      if (!waiter->waiting) continue;
      waiter->waiting = false;
      waiter->wake->notify();
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const void>> ring_;
  std::uint64_t head_ = 0;  // sequence number of the next message
  bool closed_ = false;
  std::vector<RawReceiver::Waiter*> waiters_;
};

std::shared_ptr<Core> make_core(std::size_t capacity) { return std::make_shared<Core>(capacity); }
void send(Core& core, std::shared_ptr<const void> message) { core.send(std::move(message)); }
std::size_t receiver_count(const Core& core) { return core.receiver_count(); }
void close(Core& core) { core.close(); }

RawReceiver::RawReceiver(std::shared_ptr<Core> core) : core_(std::move(core)), waiter_(std::make_unique<Waiter>()) {
  core_->add(waiter_.get());
}

RawReceiver::RawReceiver(RawReceiver&&) noexcept = default;

RawReceiver& RawReceiver::operator=(RawReceiver&& other) noexcept {
  if (this != &other) {
    if (core_ && waiter_) core_->remove(waiter_.get());
    core_ = std::move(other.core_);
    waiter_ = std::move(other.waiter_);
  }
  return *this;
}

RawReceiver::~RawReceiver() {
  if (core_ && waiter_) core_->remove(waiter_.get());
}

std::optional<RawReceived> RawReceiver::try_recv() { return core_->take(*waiter_, false); }

asio::awaitable<RawReceived> RawReceiver::recv() {
  for (;;) {
    if (!waiter_->wake) {
      // Made before the first wait can be marked, so a sender never sees a waiter without one.
      auto ex = co_await asio::this_coro::executor;
      const auto* io_ex = ex.target<asio::io_context::executor_type>();
      if (!io_ex) throw std::logic_error("broadcast receivers wait on an io_context");
      waiter_->wake = std::make_unique<Wakeup>(*io_ex);
    }
    if (auto item = core_->take(*waiter_, true)) co_return std::move(*item);
    co_await waiter_->wake->wait();
  }
}

}  // namespace mt5_bridge_core::broadcast::detail
