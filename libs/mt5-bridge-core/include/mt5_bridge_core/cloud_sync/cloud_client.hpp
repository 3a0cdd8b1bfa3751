#pragma once

// The one door to the web service's HTTPS API (every path under "/api/v1/"): two libcurl clients
// with different time-out rules, authorised requests from the saved sign-in, and every HTTP
// outcome turned into a value or one line of text that the interface shows unchanged:
//   "Cannot reach cloud API: {}"          no response head (refused, name, TLS, time-out)
//   "Cloud API error ({}): {}"            a status outside 200 to 299 (the body's `error`, else the
//                                         reason phrase, else "error")
//   "Unexpected cloud API response: {}"   a 2xx body that could not be read or decoded
//   "Sign in to Varnello Cloud to ..."    no sign-in stored (CloudSync)
//
// Transfers run on the blocking pool, one pool thread each while it lasts; the awaiting coroutine
// resumes on its own executor. Redirects are never followed (a 3xx is a service error), so the
// token never travels to another host or to plain http. The token never reaches a log line, an
// error text or verbose output: the "Authorization" value travels in a `SecretText`.
//
// Copies share the clients and their connection pools.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mt5_bridge_core/cloud_sync/cloud_store.hpp"
#include "mt5_bridge_core/cloud_sync/records.hpp"
#include "mt5_bridge_core/discipline/discipline.hpp"
#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/raw_json.hpp"
#include "mt5_bridge_core/news_calendar/news_calendar.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"

namespace mt5_bridge_core::cloud_sync {

struct CloudTrade;

inline constexpr std::string_view kUserAgent = "Varnello-Desktop/0.1.0";
// The web service's own domain (the build setting VARNELLO_CLOUD_DOMAIN).
extern const std::string_view kCloudDomain;
// The most bytes of a response body that a request keeps; a bigger body is an error.
inline constexpr std::size_t kMaxJsonBody = 16u << 20;
inline constexpr std::size_t kMaxImageBody = 8u << 20;

enum class HttpMethod : std::uint8_t { get, post, put, patch, delete_ };

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// One request, as `authed` or `post_public` build it; the caller adds a query or a body.
struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  // Appended form-encoded, in list order, when not empty.
  QueryPairs query;
  // Compact JSON, sent with the content type "application/json".
  std::optional<std::string> json_body;
  // Headers that hold no secret ("Accept").
  std::vector<std::pair<std::string, std::string>> headers;
  // The whole "Authorization" value ("Bridge ...", "Bearer ..."); empty: no such header.
  SecretText authorization;
  // The secrets the body carries (passwords, codes): no text made from the answer repeats them.
  std::vector<SecretText> secrets;
  std::size_t max_body = kMaxJsonBody;

  friend void PrintTo(const HttpRequest& request, std::ostream* out);
};

// A response whose head arrived. The body is read whole before the caller sees it (or streamed,
// see `stream`); `body_error` says why it could not be read whole (cut off, time-out, too big).
struct HttpResponse {
  long status = 0;
  std::string url;  // the request's address without its query, for error texts
  std::string content_type;
  std::string body;
  std::optional<std::string> body_error;
  // What the request sent as a secret (its credential, its body's secrets), whatever the
  // service echoes, kept out of the error texts made from this answer (`answer_error`).
  std::vector<SecretText> sent_secrets;
};

struct ClientTimeouts {
  // The request client: from the start of a request until its body has been read.
  std::chrono::milliseconds request_total{20'000};
  // The stream client: connecting, and the longest silence between two reads; no total.
  std::chrono::milliseconds stream_connect{10'000};
  std::chrono::milliseconds stream_silence{70'000};
};

// The standard reason phrase of an HTTP status, or "" when it has none.
std::string_view reason_phrase(long status);

// A rules record (state_store::RiskRules or discipline::DisciplineRules) as the web service answers
// it: the record's keys at the top level, and `updatedAt`, the time of its last change there.
template <class T>
struct Stamped {
  T rules;
  std::optional<std::int64_t> updated_at;  // UTC seconds, whole; none when absent or null

  static Result<Stamped> read(json::Value v);
};

// An RFC 3339 date and time with its offset ("2026-03-05T14:07:09.25+02:00"), as UTC seconds with
// any fraction of a second dropped.
Result<std::int64_t> parse_rfc3339(std::string_view text);

// An e-mail address that the web service wants confirmed before it signs the user in.
struct EmailToConfirm {
  std::string email;
  friend bool operator==(const EmailToConfirm&, const EmailToConfirm&) = default;
};
// What a sign-in request comes to: a complete sign-in (the session token already exchanged for a
// bridge token), or an address to confirm. The session token never leaves the request's step.
using SignInStep = std::variant<CloudConfig, EmailToConfirm>;

// The filter of the cloud journal's listing; each value goes into the query as it is given.
struct JournalQuery {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::int64_t> account;
};

// The filter of the analytics summary.
struct AnalyticsQuery {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::int64_t> account;
  std::optional<std::string> tz;
};

class CloudClient {
 public:
  // `pool` is the blocking pool the transfers run on. Tests shorten the time-outs.
  explicit CloudClient(asio::any_io_executor pool, ClientTimeouts timeouts = {});

  // ---- request building (no input or output) ----
  // api_url + path, with "Authorization: Bridge <bridge token>", on the request client.
  HttpRequest authed(HttpMethod method, const CloudConfig& config, std::string_view path) const;
  // `path` + "?account=<login>" with a login, else `path`.
  static std::string rules_path(std::string_view path, std::optional<std::int64_t> account);
  // "Cannot reach cloud API: {}" with the transport's description (which names the URL).
  static std::string net_err(std::string_view description);

  // ---- requests ----
  // Sends on the request client. The error is net_err's text when no response head arrived;
  // any status comes back as a response.
  asio::awaitable<Result<HttpResponse>> send(HttpRequest request) const;
  // POST of `json_body` to base + path without "Authorization" (the sign-in steps); `secrets`
  // are the body's passwords and codes.
  asio::awaitable<Result<HttpResponse>> post_public(std::string_view base, std::string_view path,
                                                    std::string json_body,
                                                    std::vector<SecretText> secrets = {}) const;
  // `authed`, the pairs as the query, the body when present; 204 gives JSON null without reading
  // a body, any other status is read by `parse` as a free JSON value.
  asio::awaitable<Result<json::RawJson>> mentor_request(HttpMethod method, const CloudConfig& config,
                                                        std::string_view path, QueryPairs query,
                                                        std::optional<json::RawJson> body) const;
  // Sends on the stream client. `on_head` gets the status once the head is in; for a 2xx status
  // each piece of the body goes to `on_chunk` as it arrives (return false to end the stream),
  // any other status keeps its body in the response. Both run on the pool thread of the transfer.
  // The response carries `body_error` when the stream ended otherwise than by its end or by
  // `on_chunk`.
  asio::awaitable<Result<HttpResponse>> stream(HttpRequest request, std::function<void(long status)> on_head,
                                               std::function<bool(std::string_view chunk)> on_chunk) const;
  // PUT of the discipline rules to "/api/v1/discipline-rules" (with the account as its query);
  // the answer read as DisciplineRules (cloud_sync/rules.cpp).
  asio::awaitable<Result<discipline::DisciplineRules>> put_discipline(const CloudConfig& config,
                                                                      std::optional<std::int64_t> account,
                                                                      const discipline::DisciplineRules& rules) const;

  // ---- uploads and the calendar (cloud_sync/sync_task.cpp, cloud_sync/calendar.cpp) ----
  // POST of {"trades":[...]} to "/api/v1/trades/sync"; success is a 2xx JSON answer.
  asio::awaitable<Status> sync_trades(const CloudConfig& config, std::span<const CloudTrade> trades) const;
  // POST of the fired alert to "/api/v1/alerts/notify", the same way.
  asio::awaitable<Status> notify_alert(const CloudConfig& config, const protocol::AlertFiredEvent& alert) const;
  // GET of "/api/v1/calendar", its events in the web service's order.
  asio::awaitable<Result<std::vector<news_calendar::CalendarEvent>>> calendar(const CloudConfig& config) const;

  // ---- sign-in, recovery and the account (cloud_sync/account.cpp) ----
  // Each begins with normalize_api_url on `address`; the e-mail travels as typed.
  asio::awaitable<Result<SignInStep>> login(std::string address, std::string email, SecretText password) const;
  asio::awaitable<Result<SignInStep>> register_account(std::string address, std::string email, SecretText password,
                                                       json::RawJson profile) const;
  asio::awaitable<Result<CloudConfig>> verify_email(std::string address, std::string email, SecretText code) const;
  asio::awaitable<Result<CloudConfig>> reset_password(std::string address, std::string email, SecretText code,
                                                      SecretText password) const;
  asio::awaitable<Status> forgot_password(std::string address, std::string email) const;
  asio::awaitable<Status> resend_verification(std::string address, std::string email) const;
  // Exchanges a session token for a bridge token; `base` is already normalised.
  asio::awaitable<Result<CloudConfig>> mint_bridge(std::string base, std::string email, SecretText session) const;
  // DELETE of the bridge token: a status outside 200 to 299 is "Cloud API error ({})", body unread.
  asio::awaitable<Status> revoke_bridge(const CloudConfig& config) const;
  asio::awaitable<Status> change_password(const CloudConfig& config, SecretText current, SecretText next) const;
  asio::awaitable<Result<json::RawJson>> profile(const CloudConfig& config) const;
  asio::awaitable<Result<json::RawJson>> set_marketing_opt_in(const CloudConfig& config, bool opt_in) const;
  // "status", "link", "unlink" or "test" (exactly), else "Unknown Telegram action: {}"; 204 gives null.
  asio::awaitable<Result<json::RawJson>> telegram(const CloudConfig& config, std::string action) const;
  // GET of a rules path (with the account as its query) read as Stamped<T> (cloud_sync/rules_pull.cpp).
  template <class T>
  asio::awaitable<Result<Stamped<T>>> get_rules_stamped(const CloudConfig& config, std::string_view path,
                                                        std::optional<std::int64_t> account) const;

  // ---- the cloud features (cloud_sync/features.cpp) ----
  // One request each. JSON answers come back as received (object keys sorted, json::RawJson);
  // the listings marked "items" answer that member of the answer, or [] when it has none.
  asio::awaitable<Result<json::RawJson>> journal_list(const CloudConfig& config, JournalQuery query) const;
  asio::awaitable<Result<json::RawJson>> journal_save(const CloudConfig& config, std::int64_t account,
                                                      std::int64_t position_id, json::RawJson entry) const;
  asio::awaitable<Result<json::RawJson>> journal_images_all(const CloudConfig& config) const;  // items
  // The screenshot's bytes as they came, at most kMaxImageBody.
  asio::awaitable<Result<std::vector<std::uint8_t>>> journal_image(const CloudConfig& config, std::string id) const;
  asio::awaitable<Status> journal_delete_image(const CloudConfig& config, std::string id) const;
  asio::awaitable<Result<json::RawJson>> analytics_summary(const CloudConfig& config, AnalyticsQuery query) const;
  asio::awaitable<Result<json::RawJson>> backtest_list(const CloudConfig& config) const;  // items
  asio::awaitable<Result<json::RawJson>> backtest_get(const CloudConfig& config, std::string id) const;
  asio::awaitable<Result<json::RawJson>> backtest_save(const CloudConfig& config, std::string id,
                                                       json::RawJson session) const;
  asio::awaitable<Status> backtest_delete(const CloudConfig& config, std::string id) const;
  asio::awaitable<Result<json::RawJson>> backtest_journal_list(const CloudConfig& config, std::string id) const;  // items
  asio::awaitable<Result<json::RawJson>> backtest_journal_save(const CloudConfig& config, std::string id,
                                                               std::int64_t position_id, json::RawJson entry) const;
  asio::awaitable<Result<std::vector<DrawingTemplate>>> drawing_templates(const CloudConfig& config) const;
  asio::awaitable<Result<DrawingTemplate>> put_drawing_template(const CloudConfig& config,
                                                                DrawingTemplate template_) const;
  asio::awaitable<Status> delete_drawing_template(const CloudConfig& config, std::string tool, std::string kind,
                                                  std::string name) const;
  asio::awaitable<Result<std::vector<CloudDrawing>>> drawings(const CloudConfig& config) const;
  asio::awaitable<Status> sync_drawings(const CloudConfig& config, DrawingSyncRequest request) const;

  // ---- reading answers ----
  // 2xx: the body decoded as T (a record with `static Result<T> read(json::Value)`, or
  // json::RawJson), else "Unexpected cloud API response: {}". Other statuses: "Cloud API error
  // ({}): {}". Defined in cloud_sync/parse.hpp, which the files that parse include.
  template <class T>
  static Result<T> parse(const HttpResponse& response);
  // 2xx succeeds without looking at the body; other statuses as `parse`.
  static Status expect_ok(const HttpResponse& response);
  // "Cloud API error ({}): {}" for a status outside 200 to 299.
  static Error api_error(const HttpResponse& response);
  // The one way a text made from an answer becomes an error: every secret the request sent is
  // replaced by kRedacted, as sent and as JSON writes it, so an echoing service cannot put one
  // into a log line or the interface.
  static Error answer_error(const HttpResponse& response, std::string text);

  // Ends every transfer in flight at its next progress check and refuses new ones; the program
  // calls it before it stops the pool, so leaving does not wait for a silent server.
  void abort_transfers() const;

  const asio::any_io_executor& pool() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// ---- the address and input checks ----

// The web service's address as typed, checked: white space around it and every trailing "/"
// removed; https, or http to this computer (localhost, 127.x.x.x, ::1) in test builds or when it
// is the address given by the explicit setting VARNELLO_CLOUD_API_URL; a host, and no user, password,
// query, fragment, white space or control character. Letter case and any path stay as typed.
Result<std::string> normalize_api_url(std::string_view text);
// Where plain http to this computer passes: anywhere (test builds), or only for the address that
// VARNELLO_CLOUD_API_URL gives (every other build). The one-argument form uses the build's rule.
enum class PlainHttp : std::uint8_t { to_this_computer, only_the_set_address };
Result<std::string> normalize_api_url(std::string_view text, PlainHttp plain_http);
// Trimmed, ASCII capitals made small; nothing else changes and nothing is checked.
std::string normalized_email(std::string_view text);
// A UUID in its 8-4-4-4-12 text form, hexadecimal digits of either case: the check of every id
// that goes into a path.
bool valid_journal_image_id(std::string_view text);
// The host the Expert Advisor reaches the service's relay at: the address's host without port or
// brackets; the service's own domain (alone or after "www.") becomes "ea." + the domain.
std::optional<std::string> ea_host(std::string_view address);

// The mentor command's argument checks, made before any request.
inline constexpr std::size_t kMaxMentorBody = 65'536;
inline constexpr std::size_t kMaxMentorArg = 200;
// The largest backtest session saved, as compact JSON.
inline constexpr std::size_t kMaxBacktestSession = 1'048'576;
// "Missing request body" when absent (a JSON null counts as absent).
Result<json::RawJson> mentor_body(std::optional<json::RawJson> body);
// "Unknown trader" when absent or not a valid id.
Result<std::string> mentor_trader_id(std::optional<std::string> id);
// "Request too large" when the compact body exceeds 65,536 bytes.
Status check_mentor_body_size(const json::RawJson& body);

}  // namespace mt5_bridge_core::cloud_sync
