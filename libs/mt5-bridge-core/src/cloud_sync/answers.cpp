/*
 * Sends a prepared request and turns the response into what the caller wants: JSON, a bare status
 * or raw bytes. Client and request are taken by value, so the coroutines own them while waiting.
 */
#include "cloud_sync/answers.hpp"

#include <utility>

#include "mt5_bridge_core/cloud_sync/parse.hpp"

namespace mt5_bridge_core::cloud_sync {

asio::awaitable<Result<json::RawJson>> send_for_json(CloudClient client, HttpRequest request, bool no_content_is_null) {
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  // A 204 has no body to parse, so callers that allow it get a default RawJson.
  if (no_content_is_null && response.status == 204) co_return json::RawJson{};
  co_return CloudClient::parse<json::RawJson>(response);
}

asio::awaitable<Status> send_for_status(CloudClient client, HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  co_return CloudClient::expect_ok(response);
}

asio::awaitable<Result<std::vector<std::uint8_t>>> send_for_bytes(CloudClient client, HttpRequest request) {
  // Must be set before the request is moved into send.
  request.max_body = kMaxImageBody;
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  if (response.status < 200 || response.status > 299) co_return std::unexpected(CloudClient::api_error(response));
  // Checked after the status, so a refusal is reported as such even if its body could not be read.
  if (response.body_error)
    co_return std::unexpected(CloudClient::answer_error(response, CloudClient::net_err(*response.body_error)));
  const auto* data = reinterpret_cast<const std::uint8_t*>(response.body.data());
  co_return std::vector<std::uint8_t>(data, data + response.body.size());
}

}  // namespace mt5_bridge_core::cloud_sync
