#pragma once

// CloudClient::parse, for the .cpp files that read the web service's answers: it brings in the
// strict JSON reader (simdjson).

#include <fmt/format.h>

#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"
#include "mt5_bridge_core/json/reader.hpp"

namespace mt5_bridge_core::cloud_sync {

// "Unexpected cloud API response: {}" with a description of what went wrong with the body.
std::string unexpected_response(std::string_view description);

// The body decoded as T whatever the status (an error body that has its own record), else
// "Unexpected cloud API response: {}".
template <class T>
Result<T> decode_body(const HttpResponse& response) {
  if (response.body_error) return std::unexpected(CloudClient::answer_error(response, unexpected_response(*response.body_error)));
  json::Parser parser;
  auto decoded = [&]() -> Result<T> {
    MT5_TRY_ASSIGN(auto value, parser.parse(response.body));
    T out{};
    MT5_TRY(json::read_value(value, out));
    return out;
  }();
  if (!decoded)
    return std::unexpected(CloudClient::answer_error(
        response, unexpected_response(
                      fmt::format("error decoding response body from {}: {}", response.url, decoded.error().message))));
  return decoded;
}

template <class T>
Result<T> CloudClient::parse(const HttpResponse& response) {
  if (response.status < 200 || response.status > 299) return std::unexpected(api_error(response));
  return decode_body<T>(response);
}

}  // namespace mt5_bridge_core::cloud_sync
