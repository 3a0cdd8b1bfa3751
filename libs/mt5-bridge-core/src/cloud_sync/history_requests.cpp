// History requests: the connected Expert Advisor is asked for its recent deals, and the answer is
// matched to the account that was followed when it was asked.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "cloud_sync/sync_steps.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {

namespace {

// A zero or negative delay finishes at once without making a timer, so the heartbeat's 0 ms
// request goes straight on.
asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// Makes room before it appends: at kMaxHistoryRequests entries the oldest is dropped, and an
// answer to that request then finds no login.
void CloudSync::remember_history_request(std::string request_id, std::int64_t login) const {
  Tasks& t = tasks();
  std::lock_guard lock(t.history_mutex);
  if (t.history_requests.size() >= kMaxHistoryRequests) t.history_requests.pop_front();
  t.history_requests.emplace_back(std::move(request_id), login);
}

// Each entry answers once: a match is erased under the same lock, so a repeated or unknown id
// gives nullopt.
std::optional<std::int64_t> CloudSync::history_request_login(std::string_view request_id) const {
  Tasks& t = tasks();
  std::lock_guard lock(t.history_mutex);
  auto found = std::find_if(t.history_requests.begin(), t.history_requests.end(),
                            [&](const auto& entry) { return entry.first == request_id; });
  if (found == t.history_requests.end()) return std::nullopt;
  // Copied out first, since the erase invalidates the iterator.
  const std::int64_t login = found->second;
  t.history_requests.erase(found);
  return login;
}

void CloudSync::request_history(asio::any_io_executor io, std::int64_t lookback_secs,
                                std::chrono::milliseconds delay) const {
  // Captures nothing: the lambda object is gone once request_history returns, while parameters
  // live on in the coroutine's frame.
  auto ask = [](CloudSync cloud, std::int64_t lookback, std::chrono::milliseconds wait) -> asio::awaitable<void> {
    co_await sleep_for(wait);
    if (!co_await cloud.config()) co_return;
    // Read after the wait, so the account and offset are those of the moment of asking.
    const AccountContext context = cloud.account();
    const std::int64_t now = now_secs(cloud);
    // The start is in broker time: now 1000000, offset 7200 and lookback 86400 give 920800. An
    // unknown offset counts as 0.
    protocol::GetHistory command{.request_id = protocol::new_request_id(kHistoryRequestPrefix),
                                 .from_timestamp = broker_clock::sat_sub(
                                     broker_clock::sat_add(now, context.broker_offset.value_or(0)), lookback),
                                 .to_timestamp = 0};
    // Remembered before the command is sent, so even an immediate answer finds its entry.
    if (context.account_login) cloud.remember_history_request(command.request_id, *context.account_login);
    if (auto sent = cloud.engine().dispatch_command(command, now); !sent)
      log::core()->warn("cloud sync history request failed: {}", sent.error().message);
  };
  asio::co_spawn(std::move(io), ask(*this, lookback_secs, delay), asio::detached);
}

}  // namespace mt5_bridge_core::cloud_sync
