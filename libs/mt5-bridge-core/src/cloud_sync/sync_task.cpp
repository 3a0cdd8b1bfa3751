// The bridge-message task: every message the engine broadcasts passes here. Heartbeats measure
// the broker's clock and make the Risk Guard follow the account (heartbeat.cpp); deal histories
// are uploaded as closed trades with UTC times (deal_upload.cpp); a connected Expert Advisor is
// asked for its history (history_requests.cpp); fired alerts that want Telegram go to the web
// service (alert_forward.cpp). Coroutines over copies of the service, as the rest of the module:
// the caller's copy may be gone when they resume.

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

#include "cloud_sync/sync_steps.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {

// ---- the service's task state -----------------------------------------------------------------

asio::awaitable<void> AsyncGate::acquire() {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this, executor](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [held, executor] { asio::post(executor, std::move(*held)); };
        std::unique_lock lock(mutex_);
        if (!busy_) {
          busy_ = true;
          lock.unlock();
          resume();
          return;
        }
        waiters_.push_back(std::move(resume));
      },
      asio::use_awaitable);
}

void AsyncGate::release() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    busy_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  next();  // the gate passes straight to the next waiter
}

std::shared_ptr<CloudSync::Tasks> make_tasks() { return std::make_shared<CloudSync::Tasks>(); }

// ---- the bridge-message task ---------------------------------------------------------------------

asio::awaitable<void> CloudSync::on_event(const protocol::BridgeToFrontendMessage& message) const {
  auto io = co_await asio::this_coro::executor;
  if (const auto* state = std::get_if<protocol::AccountState>(&message)) {
    co_await on_account_heartbeat(state->login, state->server_time);
    co_await follow_account_rules(state->login);
  } else if (const auto* history = std::get_if<protocol::History>(&message)) {
    // Uploaded as the account that asked for it; an answer to a request of the Risk Guard or the
    // interface belongs to the account followed now.
    std::optional<std::int64_t> login = history_request_login(history->request_id);
    if (!login) login = account().account_login;
    if (!login) co_return;
    queue_upload(io, [cloud = *this, login = *login, items = history->items]() {
      return cloud.upload_deals(login, items);
    });
  } else if (const auto* status = std::get_if<protocol::BridgeStatus>(&message)) {
    if (status->mt5_connected && status->account_login)
      request_history(io, kHistoryLookbackSecs, std::chrono::milliseconds{2'000});
  } else if (const auto* fired = std::get_if<protocol::AlertFired>(&message)) {
    if (!fired->event.notify_telegram) co_return;
    auto config = co_await this->config();
    if (!config) co_return;
    asio::co_spawn(io, notify_logged(client(), std::move(*config), fired->event), asio::detached);
  }
}

namespace {

asio::awaitable<void> bridge_messages(CloudSync cloud, mt5_server::EventReceiver events) {
  broadcast::LagReport lags;
  for (;;) {
    auto got = co_await events.recv();
    switch (got.kind) {
      case broadcast::RecvKind::message:
        co_await cloud.on_event(*got.message);
        break;
      case broadcast::RecvKind::lagged:
        if (auto missed = lags.lagged(got.missed)) log::core()->warn("cloud sync lagged by {} bridge events", *missed);
        break;
      case broadcast::RecvKind::closed:
        co_return;
    }
  }
}

CloudSync::AbortHandle start(asio::any_io_executor io, asio::awaitable<void> task) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The completion handler keeps the signal alive as long as the task's slot refers to it.
  asio::co_spawn(io, std::move(task), asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
  return [io, signal] { asio::post(io, [signal] { signal->emit(asio::cancellation_type::terminal); }); };
}

}  // namespace

std::array<CloudSync::AbortHandle, 3> CloudSync::spawn(asio::any_io_executor io, TaskTimings timings) const {
  // Subscribed before any task runs: whatever is broadcast after spawn returns reaches the task.
  auto events = engine().subscribe();
  // Each task holds its own copy of the service.
  auto stream = [](CloudSync cloud, TaskTimings t) -> asio::awaitable<void> { co_await cloud.run_event_stream(t); };
  auto poll = [](CloudSync cloud, TaskTimings t) -> asio::awaitable<void> { co_await cloud.run_poll(t); };
  return {start(io, bridge_messages(*this, std::move(events))), start(io, stream(*this, timings)),
          start(io, poll(*this, timings))};
}

}  // namespace mt5_bridge_core::cloud_sync
