#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

#include "mt5_bridge_core/cloud_sync/blocking.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"
#include "mt5_bridge_core/text/text.hpp"

namespace mt5_bridge_core::cloud_sync {

const std::string_view kCloudDomain = VARNELLO_CLOUD_DOMAIN;

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Idle easy handles of one client. Each keeps the connections it opened, so a request that takes
// a handle reuses them: the client's connection pool, without sharing a handle between threads.
class HandlePool {
 public:
  Easy take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Easy easy = std::move(idle_.back());
        idle_.pop_back();
        return easy;
      }
    }
    return Easy(curl_easy_init());
  }
  void give(Easy easy) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(easy));
  }

 private:
  static constexpr std::size_t kMaxIdle = 8;
  std::mutex mutex_;
  std::vector<Easy> idle_;
};

enum class ClientKind { request, stream };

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

// application/x-www-form-urlencoded, as a browser writes a form's pairs.
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

std::string mib(std::size_t bytes) { return fmt::format("{} MiB", bytes >> 20); }

// One transfer's state, seen by the callbacks on the pool thread that runs it.
struct Transfer {
  const HttpRequest& request;
  ClientKind kind;
  std::chrono::milliseconds silence;
  const std::atomic<bool>& aborted;
  const std::function<void(long)>& on_head;
  const std::function<bool(std::string_view)>& on_chunk;
  CURL* easy = nullptr;

  HttpResponse response;
  bool head_done = false;
  bool too_big = false;
  bool stopped = false;    // on_chunk asked to end
  bool cancelled = false;  // abort_transfers
  bool silent = false;     // the stream's silence limit
  bool connected = false;
  Clock::time_point last_activity = Clock::now();
  char error_buffer[CURL_ERROR_SIZE] = {};

  bool streaming() const {
    return kind == ClientKind::stream && response.status >= 200 && response.status <= 299 && on_chunk;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_activity = Clock::now();
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx head is followed by the real one.
    if (status >= 200) {
      t.head_done = true;
      t.response.status = status;
      char* content_type = nullptr;
      if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        t.response.content_type = content_type;
      if (t.on_head) t.on_head(status);
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_activity = Clock::now();
  if (t.streaming()) {
    if (!t.on_chunk(std::string_view(data, length))) {
      t.stopped = true;
      return 0;
    }
    return length;
  }
  if (t.response.body.size() + length > t.request.max_body) {
    t.too_big = true;
    return 0;
  }
  t.response.body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.aborted.load(std::memory_order_relaxed)) {
    t.cancelled = true;
    return 1;
  }
  if (t.kind != ClientKind::stream) return 0;
  const auto now = Clock::now();
  if (!t.connected) {
    // The silence allowed between reads counts from the moment the connection stands.
    curl_off_t connect_time = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK && connect_time > 0) {
      t.connected = true;
      t.last_activity = now;
    }
  }
  if (now - t.last_activity > t.silence) {
    t.silent = true;
    return 1;
  }
  return 0;
}

std::string seconds_text(std::chrono::milliseconds span) {
  return fmt::format("{:g} s", static_cast<double>(span.count()) / 1000.0);
}

std::string failure_text(const Transfer& t, CURLcode code) {
  if (t.cancelled) return "the request was cancelled";
  if (t.silent) return fmt::format("no data from the server for {}", seconds_text(t.silence));
  if (t.too_big) return fmt::format("the response body is larger than {}", mib(t.request.max_body));
  if (t.error_buffer[0] != '\0') return t.error_buffer;
  return curl_easy_strerror(code);
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

struct CloudClient::Shared {
  asio::any_io_executor pool;
  ClientTimeouts timeouts;
  HandlePool request_handles;
  HandlePool stream_handles;
  std::atomic<bool> aborted{false};
};

namespace {

// Runs one transfer to its end on the calling (pool) thread.
Result<HttpResponse> perform(CloudClient::Shared& shared, const HttpRequest& request, ClientKind kind,
                             const std::function<void(long)>& on_head,
                             const std::function<bool(std::string_view)>& on_chunk) {
  const auto cannot_reach = [&](std::string_view what) {
    return fail(CloudClient::net_err(fmt::format("error sending request for url ({}): {}", request.url, what)));
  };
  if (shared.aborted.load()) return cannot_reach("the request was cancelled");
  HandlePool& handles = kind == ClientKind::request ? shared.request_handles : shared.stream_handles;
  Easy easy = handles.take();
  if (!easy) return cannot_reach("the HTTP client could not be created");
  CURL* h = easy.get();
  // Keeps the handle's connections, forgets the last request's options.
  curl_easy_reset(h);

  Transfer t{.request = request,
             .kind = kind,
             .silence = shared.timeouts.stream_silence,
             .aborted = shared.aborted,
             .on_head = on_head,
             .on_chunk = on_chunk,
             .easy = h,
             .response = {}};
  t.response.url = request.url;

  std::string url = request.url;
  if (!request.query.empty()) {
    url.push_back('?');
    bool first = true;
    for (const auto& [name, value] : request.query) {
      if (!first) url.push_back('&');
      first = false;
      append_form_encoded(url, name);
      url.push_back('=');
      append_form_encoded(url, value);
    }
  }

  HeaderList headers;
  bool headers_ok = true;
  if (request.json_body) headers_ok &= headers.add("Content-Type: application/json");
  // No "Expect: 100-continue" round trip before a body.
  headers_ok &= headers.add("Expect:");
  for (const auto& [name, value] : request.headers) headers_ok &= headers.add(name + ": " + value);
  if (!request.authorization.empty()) headers_ok &= headers.add("Authorization: " + request.authorization.reveal());
  if (!headers_ok) return cannot_reach("out of memory");

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx answer is the service's error: the token never follows a redirect elsewhere.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A service on this computer is reached directly, whatever proxy the environment names.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (kind == ClientKind::request) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(shared.timeouts.request_total.count()));
  } else {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(shared.timeouts.stream_connect.count()));
  }

  switch (request.method) {
    case HttpMethod::get:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::post:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      break;
    default:
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
      break;
  }
  if (request.json_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->data());
  } else if (request.method == HttpMethod::post) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  const CURLcode code = curl_easy_perform(h);
  // The header list and the error buffer belong to this call; the handle must not keep them.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  const bool reusable = !t.cancelled;
  Result<HttpResponse> result;
  if (!t.head_done) {
    result = cannot_reach(failure_text(t, code));
  } else {
    if (code != CURLE_OK && !t.stopped)
      t.response.body_error = fmt::format("error reading response body from {}: {}", request.url, failure_text(t, code));
    result = std::move(t.response);
  }
  if (reusable) handles.give(std::move(easy));
  return result;
}

}  // namespace

// ---- CloudClient ----------------------------------------------------------------------------

CloudClient::CloudClient(asio::any_io_executor pool, ClientTimeouts timeouts)
    : shared_(std::make_shared<Shared>()) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_->pool = std::move(pool);
  shared_->timeouts = timeouts;
}

HttpRequest CloudClient::authed(HttpMethod method, const CloudConfig& config, std::string_view path) const {
  HttpRequest request;
  request.method = method;
  request.url = config.api_url + std::string(path);
  request.authorization = SecretText("Bridge " + config.bridge_token.reveal());
  return request;
}

std::string CloudClient::rules_path(std::string_view path, std::optional<std::int64_t> account) {
  if (!account) return std::string(path);
  return fmt::format("{}?account={}", path, *account);
}

std::string CloudClient::net_err(std::string_view description) {
  return fmt::format("Cannot reach cloud API: {}", description);
}

// The requests are coroutines over copies of their arguments and of the shared clients, so the
// caller's objects may be gone by the time the coroutine first runs.
namespace {

// Not a coroutine itself: g++ 12 miscompiles a lambda that captures a coroutine's parameter by move.
asio::awaitable<Result<HttpResponse>> send_on(std::shared_ptr<CloudClient::Shared> shared, HttpRequest request,
                                              ClientKind kind, std::function<void(long)> on_head,
                                              std::function<bool(std::string_view)> on_chunk) {
  auto pool = shared->pool;
  return on_blocking_pool(
      std::move(pool), [shared = std::move(shared), request = std::move(request), kind, on_head = std::move(on_head),
                        on_chunk = std::move(on_chunk)] { return perform(*shared, request, kind, on_head, on_chunk); });
}

asio::awaitable<Result<json::RawJson>> mentor_on(std::shared_ptr<CloudClient::Shared> shared, HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto response, co_await send_on(std::move(shared), std::move(request), ClientKind::request, {}, {}));
  if (response.status == 204) co_return json::RawJson{};
  co_return CloudClient::parse<json::RawJson>(response);
}

}  // namespace

asio::awaitable<Result<HttpResponse>> CloudClient::send(HttpRequest request) const {
  return send_on(shared_, std::move(request), ClientKind::request, {}, {});
}

asio::awaitable<Result<HttpResponse>> CloudClient::post_public(std::string_view base, std::string_view path,
                                                               std::string json_body) const {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = std::string(base) + std::string(path);
  request.json_body = std::move(json_body);
  return send(std::move(request));
}

asio::awaitable<Result<json::RawJson>> CloudClient::mentor_request(HttpMethod method, const CloudConfig& config,
                                                                   std::string_view path, QueryPairs query,
                                                                   std::optional<json::RawJson> body) const {
  HttpRequest request = authed(method, config, path);
  request.query = std::move(query);
  if (body) request.json_body = std::move(body->text);
  return mentor_on(shared_, std::move(request));
}

asio::awaitable<Result<HttpResponse>> CloudClient::stream(HttpRequest request, std::function<void(long)> on_head,
                                                          std::function<bool(std::string_view)> on_chunk) const {
  return send_on(shared_, std::move(request), ClientKind::stream, std::move(on_head), std::move(on_chunk));
}

std::string unexpected_response(std::string_view description) {
  return fmt::format("Unexpected cloud API response: {}", description);
}

std::string CloudClient::api_error(const HttpResponse& response) {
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
  return fmt::format("Cloud API error ({}): {}", response.status, *message);
}

Status CloudClient::expect_ok(const HttpResponse& response) {
  if (response.status >= 200 && response.status <= 299) return {};
  return fail(api_error(response));
}

void CloudClient::abort_transfers() const { shared_->aborted.store(true); }

const asio::any_io_executor& CloudClient::pool() const { return shared_->pool; }

void PrintTo(const HttpRequest& request, std::ostream* out) {
  *out << method_name(request.method) << ' ' << request.url;
  for (const auto& [name, value] : request.query) *out << " [" << name << '=' << value << ']';
  if (request.json_body) *out << " body " << request.json_body->size() << " bytes";
  if (!request.authorization.empty()) *out << " Authorization: " << kRedacted;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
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

// ---- the address and input checks -----------------------------------------------------------

namespace {

constexpr std::string_view kNotValid = "API URL is not a valid URL";
constexpr std::string_view kHttpsOnly = "API URL must use https:// (http:// only for this computer)";
constexpr std::string_view kHttpsScheme = "API URL must start with https://";
// Plain http to this computer outside test builds, without the explicit setting.
constexpr std::string_view kHttpNeedsSetting =
    "API URL must use https:// (http:// to this computer only with VARNELLO_CLOUD_API_URL set to it)";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool is_this_computer(std::string host) {
  std::string lower = host;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost") return true;
  if (!host.empty() && host.front() == '[') host.erase(0, 1);
  if (!host.empty() && host.back() == ']') host.pop_back();
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

// Plain http is for a stand-in service on this computer: test builds, or the address the user set
// explicitly for this run.
bool plain_http_allowed(std::string_view normalized, PlainHttp rule) {
  if (rule == PlainHttp::to_this_computer) return true;
  const char* setting = std::getenv("VARNELLO_CLOUD_API_URL");
  if (setting == nullptr) return false;
  std::string_view configured = text::trim_unicode(setting);
  while (configured.ends_with('/')) configured.remove_suffix(1);
  return configured == normalized;
}

#ifdef VARNELLO_TEST_BUILD
constexpr PlainHttp kBuildRule = PlainHttp::to_this_computer;
#else
constexpr PlainHttp kBuildRule = PlainHttp::only_the_set_address;
#endif

}  // namespace

Result<std::string> normalize_api_url(std::string_view typed) { return normalize_api_url(typed, kBuildRule); }

Result<std::string> normalize_api_url(std::string_view typed, PlainHttp plain_http) {
  std::string_view text = text::trim_unicode(typed);
  while (text.ends_with('/')) text.remove_suffix(1);
  // The URL parser would take some of these out silently; an address with them is a typing slip.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return fail(std::string(kNotValid));
  }
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail(std::string(kNotValid));
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail(std::string(kNotValid));
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme) return fail(std::string(kNotValid));
  if (*scheme == "http") {
    if (!host || !is_this_computer(*host)) return fail(std::string(kHttpsOnly));
    if (!plain_http_allowed(text, plain_http)) return fail(std::string(kHttpNeedsSetting));
  } else if (*scheme != "https") {
    return fail(std::string(kHttpsScheme));
  }
  const bool plain = host && !host->empty() && !url_part(url.get(), CURLUPART_USER) &&
                     !url_part(url.get(), CURLUPART_PASSWORD) && text.find_first_of("?#") == std::string_view::npos;
  if (!plain) return fail(fmt::format("API URL must be a plain server address, like https://{}", kCloudDomain));
  return owned;
}

std::string normalized_email(std::string_view typed) {
  std::string out(text::trim_unicode(typed));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool valid_journal_image_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> ea_host(std::string_view address) {
  std::string_view rest = address;
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) rest.remove_prefix(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  std::string_view host;
  if (authority.front() == '[') {
    host = authority.substr(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  if (host == kCloudDomain || host == fmt::format("www.{}", kCloudDomain)) return fmt::format("ea.{}", kCloudDomain);
  return std::string(host);
}

Result<json::RawJson> mentor_body(std::optional<json::RawJson> body) {
  if (!body || body->text == "null") return fail("Missing request body");
  return std::move(*body);
}

Result<std::string> mentor_trader_id(std::optional<std::string> id) {
  if (!id || !valid_journal_image_id(*id)) return fail("Unknown trader");
  return std::move(*id);
}

Status check_mentor_body_size(const json::RawJson& body) {
  if (body.text.size() > kMaxMentorBody) return fail("Request too large");
  return {};
}

}  // namespace mt5_bridge_core::cloud_sync
