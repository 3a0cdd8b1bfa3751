// The web service's client above its transfers: the requests every endpoint is built from, the
// service's error answers turned into texts, and the reason phrases of the HTTP statuses.
#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "cloud_sync/answers.hpp"
#include "cloud_sync/transfer.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace mt5_bridge_core::cloud_sync {

// The switch has no default, so a compiler that checks enum switches can point out an enumerator
// added without a name. The return after it serves a value outside the enumerators.
std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return "GET";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::put:
      return "PUT";
    case HttpMethod::patch:
      return "PATCH";
    case HttpMethod::delete_:
      return "DELETE";
  }
  return "GET";
}

// Joins `api_url` and `path` as they stand, so the path has to bring its own leading slash, as
// "/api/v1/calendar" does. Nothing is sent here: callers add a query or a body to the returned
// request first.
HttpRequest CloudClient::authed(HttpMethod method, const CloudConfig& config, std::string_view path) const {
  HttpRequest request;
  request.method = method;
  request.url = config.api_url + std::string(path);
  request.authorization = SecretText("Bridge " + config.bridge_token.reveal());
  return request;
}

// With "/rules" and account 42 the result is "/rules?account=42"; without an account the path
// comes back unchanged. The path must not already carry a query, since a "?" is always added
// before the account.
std::string CloudClient::rules_path(std::string_view path, std::optional<std::int64_t> account) {
  if (!account) return std::string(path);
  return fmt::format("{}?account={}", path, *account);
}

std::string CloudClient::net_err(std::string_view description) {
  return fmt::format("Cannot reach cloud API: {}", description);
}

// The two empty arguments are the head and chunk callbacks that only `stream` fills in.
asio::awaitable<Result<HttpResponse>> CloudClient::send(HttpRequest request) const {
  return send_on(shared_, std::move(request), ClientKind::request, {}, {});
}

// This is no coroutine: the views are copied into the request before it returns, so `base` and
// `path` need to live only for the call. No authorization is set, and the caller names in
// `secrets` what the body holds that must not be shown.
asio::awaitable<Result<HttpResponse>> CloudClient::post_public(std::string_view base, std::string_view path,
                                                               std::string json_body,
                                                               std::vector<SecretText> secrets) const {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = std::string(base) + std::string(path);
  request.json_body = std::move(json_body);
  request.secrets = std::move(secrets);
  return send(std::move(request));
}

// The final `true` lets a 204 answer count as JSON null, so an endpoint that returns nothing is
// not reported as an unexpected answer.
asio::awaitable<Result<json::RawJson>> CloudClient::mentor_request(HttpMethod method, const CloudConfig& config,
                                                                   std::string_view path, QueryPairs query,
                                                                   std::optional<json::RawJson> body) const {
  HttpRequest request = authed(method, config, path);
  request.query = std::move(query);
  // Without a body `json_body` stays unset, which is not the same as an empty text.
  if (body) request.json_body = std::move(body->text);
  return send_for_json(*this, std::move(request), true);
}

asio::awaitable<Result<HttpResponse>> CloudClient::stream(HttpRequest request, std::function<void(long)> on_head,
                                                          std::function<bool(std::string_view)> on_chunk) const {
  return send_on(shared_, std::move(request), ClientKind::stream, std::move(on_head), std::move(on_chunk));
}

std::string unexpected_response(std::string_view description) {
  return fmt::format("Unexpected cloud API response: {}", description);
}

// Prefers the service's own message, then the status's reason phrase, then "error". A 404 whose
// body is not an error record gives "Cloud API error (404): Not Found"; a 599, which has no phrase
// here, gives "Cloud API error (599): error". A body that was not read whole is not parsed at all.
Error CloudClient::api_error(const HttpResponse& response) {
  std::optional<std::string> message;
  if (!response.body_error) {
    json::Parser parser;
    if (auto value = parser.parse(response.body)) {
      if (auto body = ErrorResponse::read(*value)) message = std::move(body->error);
    }
  }
  if (!message) {
    const std::string_view phrase = reason_phrase(response.status);
    message = phrase.empty() ? "error" : std::string(phrase);
  }
  return answer_error(response, fmt::format("Cloud API error ({}): {}", response.status, *message));
}

namespace {

// An empty `what` is found at every position, so without the first check the loop would keep
// inserting and not end. The search goes on behind the inserted text, so a replacement that
// contains `what` is not replaced again.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

// Blanks the secrets sent with the request out of a text that may echo them. Each one is looked
// for both as it is and as JSON escapes it: a secret a"b would appear as a\"b in a quoted message,
// which a search for the plain form misses.
Error CloudClient::answer_error(const HttpResponse& response, std::string text) {
  std::vector<std::string> forms;
  for (const auto& secret : response.sent_secrets) {
    if (secret.empty()) continue;
    forms.push_back(secret.reveal());
    // As the JSON reader's messages quote a text: escaped, without the quotes.
    std::string quoted;
    json::Writer w(quoted);
    w.string(secret.reveal());
    if (quoted.size() >= 2) forms.push_back(quoted.substr(1, quoted.size() - 2));
  }
  // The longest first, so a secret inside another is not left half shown.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // With the secrets "ab" and "abc", replacing "ab" first would leave the "c" standing; the sort
  // above makes "abc" go first.
  for (const auto& form : forms) replace_all(text, form, kRedacted);
  return Error{std::move(text)};
}

// Both ends count as success, 200 and 299. A redirect status such as 304 that reaches this point
// is an error like a 4xx or 5xx.
Status CloudClient::expect_ok(const HttpResponse& response) {
  if (response.status >= 200 && response.status <= 299) return {};
  return std::unexpected(api_error(response));
}

// Gives the body only by its size and the authorization only as `kRedacted`, so a printed request
// shows neither content.
void PrintTo(const HttpRequest& request, std::ostream* out) {
  *out << method_name(request.method) << ' ' << request.url;
  for (const auto& [name, value] : request.query) *out << " [" << name << '=' << value << ']';
  if (request.json_body) *out << " body " << request.json_body->size() << " bytes";
  if (!request.authorization.empty()) *out << " Authorization: " << kRedacted;
}

// An unlisted status gives an empty view, which `api_error` replaces with a word of its own. The
// views point at string literals and stay valid for the whole run.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace mt5_bridge_core::cloud_sync
