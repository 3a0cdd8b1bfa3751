#pragma once

// The client's transfer engine as its requests reach it. Internal to the module; libcurl stays in
// transfer.cpp.

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string_view>

#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"

namespace mt5_bridge_core::cloud_sync {

// A request runs under the total time limit; a stream under the connect and silence limits, its
// body handed to `on_chunk` once a 2xx head came.
enum class ClientKind { request, stream };

std::string_view method_name(HttpMethod method);

// Runs the transfer on the client's blocking pool. `on_head` is told the final status.
asio::awaitable<Result<HttpResponse>> send_on(std::shared_ptr<CloudClient::Shared> shared, HttpRequest request,
                                              ClientKind kind, std::function<void(long)> on_head,
                                              std::function<bool(std::string_view)> on_chunk);

}  // namespace mt5_bridge_core::cloud_sync
