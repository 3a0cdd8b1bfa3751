#include "mt5_bridge_core/broadcast/broadcast.hpp"

#include <asio/this_coro.hpp>

#include <stdexcept>

#include "mt5_bridge_core/broadcast/wakeup.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <utility>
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

  void send_batch(std::size_t count, FillSlot fill, void* context) {
    if (count == 0) return;
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) return;
    for (std::size_t i = 0; i < count; ++i) {
      auto& slot = ring_[head_ % ring_.size()];
      // Copies of a slot are made only here, under the lock, so a count of one means no receiver
      // holds it; the fence orders the last holder's reads before the refill.
      const bool reusable = slot && slot.use_count() == 1;
      if (reusable) std::atomic_thread_fence(std::memory_order_acquire);
      fill(context, i, slot, reusable);
      ++head_;
    }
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
    return take_locked(waiter, mark_waiting);
  }

  // Hands everything held for `waiter` to `append`; false (and the waiter marked waiting) when
  // nothing is.
  bool take_all(RawReceiver::Waiter& waiter, void* out, RawReceiver::Append append) {
    std::lock_guard lock(mutex_);
    auto first = take_locked(waiter, true);
    if (!first) return false;
    for (auto item = std::move(first); item; item = take_locked(waiter, false)) {
      const bool closed = item->kind == RecvKind::closed;
      append(out, std::move(*item));
      if (closed) break;
    }
    return true;
  }

 private:
  std::optional<RawReceived> take_locked(RawReceiver::Waiter& waiter, bool mark_waiting) {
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

  void wake_all() {
    for (auto* waiter : waiters_) {
      if (!waiter->waiting) continue;
      waiter->waiting = false;
      waiter->wake->notify();
    }
  }

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<void>> ring_;
  std::uint64_t head_ = 0;  // sequence number of the next message
  bool closed_ = false;
  std::vector<RawReceiver::Waiter*> waiters_;
};

std::shared_ptr<Core> make_core(std::size_t capacity) { return std::make_shared<Core>(capacity); }
void send_batch(Core& core, std::size_t count, FillSlot fill, void* context) { core.send_batch(count, fill, context); }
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

void RawReceiver::prepare_wake(const asio::any_io_executor& ex) {
  if (waiter_->wake) return;
  // Made before the first wait can be marked, so a sender never sees a waiter without one.
  const auto* io_ex = ex.target<asio::io_context::executor_type>();
  if (!io_ex) throw std::logic_error("broadcast receivers wait on an io_context");
  waiter_->wake = std::make_unique<Wakeup>(*io_ex);
}

asio::awaitable<RawReceived> RawReceiver::recv() {
  prepare_wake(co_await asio::this_coro::executor);
  for (;;) {
    if (auto item = core_->take(*waiter_, true)) co_return std::move(*item);
    co_await waiter_->wake->wait();
  }
}

asio::awaitable<void> RawReceiver::recv_ready(void* out, Append append) {
  prepare_wake(co_await asio::this_coro::executor);
  while (!core_->take_all(*waiter_, out, append)) co_await waiter_->wake->wait();
}

}  // namespace mt5_bridge_core::broadcast::detail

namespace mt5_bridge_core::broadcast {

std::optional<std::uint64_t> LagReport::lagged(std::uint64_t missed, Clock::time_point now) {
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  held_ = missed > kMost - held_ ? kMost : held_ + missed;
  if (reported_at_ && now - *reported_at_ < interval_) return std::nullopt;
  reported_at_ = now;
  return std::exchange(held_, 0);
}

}  // namespace mt5_bridge_core::broadcast
