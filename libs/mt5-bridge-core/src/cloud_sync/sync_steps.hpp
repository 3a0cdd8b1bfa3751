#pragma once

// The steps the bridge-message task's files share: the store's work on the blocking pool, the
// broker's clock from the recorded offsets, and the requests whose answer is only looked at for
// being well formed. Internal to the module.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "cloud_sync/tasks.hpp"
#include "mt5_bridge_core/cloud_sync/blocking.hpp"

namespace mt5_bridge_core::cloud_sync {

inline std::int64_t now_secs(const CloudSync& cloud) { return cloud.engine().utc_now_secs(); }

// Runs `fn` on the client's blocking pool: the store's SQLite calls never run on the io thread.
template <class Fn>
auto on_pool(const CloudSync& cloud, Fn fn) {
  return on_blocking_pool(cloud.client().pool(), std::move(fn));
}

// The broker's clock the recorded offsets give, if they give one (heartbeat.cpp).
std::optional<broker_clock::BrokerClock> infer(const std::vector<OffsetObservation>& observations);

// Forgets which deals of the account were uploaded, so its history goes up again (deal_upload.cpp).
asio::awaitable<void> clear_synced_logged(CloudSync cloud, std::int64_t login);

// Sends the alert to the web service for Telegram; a failure is logged (alert_forward.cpp).
asio::awaitable<void> notify_logged(CloudClient client, CloudConfig config, protocol::AlertFiredEvent alert);

// Sends the request and succeeds on a 2xx answer whose body is JSON (deal_upload.cpp).
asio::awaitable<Status> post_ok(CloudClient client, HttpRequest request);

}  // namespace mt5_bridge_core::cloud_sync
