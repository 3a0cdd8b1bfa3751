// The transfer engine of the web service's client: libcurl easy handles kept per client so their
// connections are reused, one transfer run to its end on a blocking-pool thread with its limits
// (body size, a stream's silence, the client being aborted), and the texts of its failures.
#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

#include "cloud_sync/close_on_exec_socket.hpp"
#include "cloud_sync/transfer.hpp"
#include "mt5_bridge_core/cloud_sync/blocking.hpp"

namespace mt5_bridge_core::cloud_sync {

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
  t.response.sent_secrets = request.secrets;
  if (!request.authorization.empty()) {
    // The credential after the scheme ("Bridge ", "Bearer "), and the whole value.
    const std::string& value = request.authorization.reveal();
    if (const auto space = value.find(' '); space != std::string::npos)
      t.response.sent_secrets.emplace_back(value.substr(space + 1));
    t.response.sent_secrets.push_back(request.authorization);
  }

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
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec_socket);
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

CloudClient::CloudClient(asio::any_io_executor pool, ClientTimeouts timeouts)
    : shared_(std::make_shared<Shared>()) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_->pool = std::move(pool);
  shared_->timeouts = timeouts;
}

void CloudClient::abort_transfers() const { shared_->aborted.store(true); }

const asio::any_io_executor& CloudClient::pool() const { return shared_->pool; }

// Not a coroutine itself: g++ 12 miscompiles a lambda that captures a coroutine's parameter by move.
asio::awaitable<Result<HttpResponse>> send_on(std::shared_ptr<CloudClient::Shared> shared, HttpRequest request,
                                              ClientKind kind, std::function<void(long)> on_head,
                                              std::function<bool(std::string_view)> on_chunk) {
  auto pool = shared->pool;
  return on_blocking_pool(
      std::move(pool), [shared = std::move(shared), request = std::move(request), kind, on_head = std::move(on_head),
                        on_chunk = std::move(on_chunk)] { return perform(*shared, request, kind, on_head, on_chunk); });
}

}  // namespace mt5_bridge_core::cloud_sync
