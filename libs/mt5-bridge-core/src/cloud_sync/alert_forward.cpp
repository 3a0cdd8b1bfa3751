// Fired alerts that ask for Telegram, forwarded to the web service, which sends the message.

#include "cloud_sync/sync_steps.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {

asio::awaitable<void> notify_logged(CloudClient client, CloudConfig config, protocol::AlertFiredEvent alert) {
  if (auto sent = co_await client.notify_alert(config, alert); !sent)
    log::core()->warn("alert notification failed: {}", sent.error().message);
}

asio::awaitable<Status> CloudClient::notify_alert(const CloudConfig& config,
                                                  const protocol::AlertFiredEvent& alert) const {
  HttpRequest request = authed(HttpMethod::post, config, "/api/v1/alerts/notify");
  request.json_body = json::to_json(alert);
  return post_ok(*this, std::move(request));
}

}  // namespace mt5_bridge_core::cloud_sync
