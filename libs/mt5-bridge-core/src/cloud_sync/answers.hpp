#pragma once

// The answer readers every authorised request ends in: one request sent, its answer read one way.
// Internal to the module.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <vector>

#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"

namespace mt5_bridge_core::cloud_sync {

// The whole 2xx body as one JSON value, else "Unexpected cloud API response: {}"; with
// `no_content_is_null` a 204 is null without a body.
asio::awaitable<Result<json::RawJson>> send_for_json(CloudClient client, HttpRequest request,
                                                     bool no_content_is_null = false);
// Any 2xx is success, its body unread.
asio::awaitable<Status> send_for_status(CloudClient client, HttpRequest request);
// The whole 2xx body as bytes; a body cut off or too big is "Cannot reach cloud API: {}".
asio::awaitable<Result<std::vector<std::uint8_t>>> send_for_bytes(CloudClient client, HttpRequest request);
// The whole 2xx body decoded as the record T.
template <class T>
asio::awaitable<Result<T>> send_for_record(CloudClient client, HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  co_return CloudClient::parse<T>(response);
}

}  // namespace mt5_bridge_core::cloud_sync
