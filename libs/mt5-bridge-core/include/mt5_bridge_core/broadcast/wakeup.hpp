#pragma once

// A one-slot wake-up for one waiting coroutine on an io_context, safe to notify from any thread.
// A notification that finds the slot full is dropped, which is all a wake-up needs. Notifications
// from other threads are posted to the io_context first: completing the waiter from a foreign
// thread would go through Asio's type-erased executor path, whose allocation and release do not
// match. The broadcast's receivers and the bridge engine's outgoing queues wait on one.

#include <asio/experimental/channel.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace mt5_bridge_core::broadcast {

class Wakeup {
 public:
  explicit Wakeup(asio::io_context::executor_type ex)
      : ex_(ex), channel_(std::make_shared<Channel>(ex, 1)), ec_(std::make_shared<std::error_code>()) {}

  void notify() const {
    run([](Channel& c) { c.try_send(std::error_code{}, true); });
  }
  // Ends the current and every later wait with false.
  void cancel() const {
    run([](Channel& c) { c.close(); });
  }
  // True when notified, false when cancelled (a cancelled receive gives the payload's default).
  // No coroutine of its own: a frame per wait would cost an allocation per wake-up.
  asio::awaitable<bool> wait() const { return channel_->async_receive(asio::redirect_error(asio::use_awaitable, *ec_)); }

 private:
  using Channel = asio::experimental::channel<asio::io_context::executor_type, void(std::error_code, bool)>;

  template <class F>
  void run(F f) const {
    if (ex_.running_in_this_thread()) {
      f(*channel_);
    } else {
      asio::post(ex_, [channel = channel_, f] { f(*channel); });
    }
  }

  asio::io_context::executor_type ex_;
  std::shared_ptr<Channel> channel_;
  // Where a wait's error goes; one waiter at a time.
  std::shared_ptr<std::error_code> ec_;
};

}  // namespace mt5_bridge_core::broadcast
