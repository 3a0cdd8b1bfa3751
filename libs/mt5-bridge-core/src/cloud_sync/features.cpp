// The cloud feature commands below the interface: the journal and its screenshots, the analytics
// summary, stored backtests and their notes, drawing templates and drawings. Each one is its own
// checks, the sign-in check and one authorised request; nothing is kept, retried or announced.

#include <fmt/format.h>

#include <utility>

#include "cloud_sync/answers.hpp"
#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"

namespace mt5_bridge_core::cloud_sync {

namespace {

// Turns each feature call into one HTTP request through two layers. A CloudSync method checks its
// arguments, picks the sign-in check and passes a lambda to command, which refuses at once or
// leaves with_sign_in to read the config and run the lambda. The lambda calls the CloudClient
// method of the same purpose, which builds the request and gives it to the send helper that fits
// the answer: JSON, a record, bytes or a bare status. The analytics summary takes its own path, as
// its sign-in check is a free function. The texts here are the refusals made before any request.
constexpr std::string_view kUnknownTrade = "Unknown trade";
constexpr std::string_view kUnknownScreenshot = "Unknown screenshot";
constexpr std::string_view kUnknownBacktest = "Unknown backtest";
constexpr std::string_view kBacktestTooLarge = "This backtest is too large to save";

// An unset filter leaves its key out of the query altogether. One that is set is sent whatever it
// holds, so an empty string still adds its key.
void add_pair(QueryPairs& query, std::string_view key, const std::optional<std::string>& value) {
  if (value) query.emplace_back(key, *value);
}
// The same rule for numbers: 0 is a set value and goes out as "0"; only an empty optional is left
// out.
void add_pair(QueryPairs& query, std::string_view key, const std::optional<std::int64_t>& value) {
  if (value) query.emplace_back(key, std::to_string(*value));
}

// The member `items` of a listing as it is (null included); [] when the answer is not an object
// or has none.
Result<json::RawJson> items_of(const json::RawJson& answer) {
  // The parser is local and value is read through it, so only the RawJson made at the end leaves
  // this function. Text that does not parse is returned as an error, not as an empty list.
  json::Parser parser;
  MT5_TRY_ASSIGN(auto value, parser.parse(answer.text));
  if (!value.is_object()) return json::RawJson{"[]"};
  // Two outcomes are kept apart here: a failed lookup returns its error, while a missing member
  // only leaves items empty. So {"items":[1,2],"next":3} gives [1,2], and {"next":3} gives [].
  MT5_TRY_ASSIGN(auto items, json::find_field(value, "items", "an object"));
  if (!items) return json::RawJson{"[]"};
  return json::RawJson::read(*items);
}

// Client and request are taken by value, so the coroutine's frame owns them while the send is
// under way. A failed send ends it with that error and items_of is not reached.
asio::awaitable<Result<json::RawJson>> items_on(CloudClient client, HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto answer, co_await send_for_json(std::move(client), std::move(request)));
  co_return items_of(answer);
}

asio::awaitable<Result<std::vector<DrawingTemplate>>> templates_on(CloudClient client, HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto body, co_await send_for_record<DrawingTemplatesResponse>(std::move(client), std::move(request)));
  // The move has to be written out: templates is a member of a local, not a local itself, so a
  // plain co_return would copy the vector.
  co_return std::move(body.templates);
}

// The drawings' counterpart of templates_on: it strips the response record down to its list, and
// the same explicit move applies.
asio::awaitable<Result<std::vector<CloudDrawing>>> drawings_on(CloudClient client, HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto body, co_await send_for_record<CloudDrawingsResponse>(std::move(client), std::move(request)));
  co_return std::move(body.drawings);
}

}  // namespace

// ---- the client's requests ---------------------------------------------------------------------

asio::awaitable<Result<json::RawJson>> CloudClient::journal_list(const CloudConfig& config, JournalQuery query) const {
  // A plain function, not a coroutine: the request is complete, with config already read, before
  // the awaitable is returned. The CloudClient methods below are built the same way.
  HttpRequest request = authed(HttpMethod::get, config, "/api/v1/journal");
  add_pair(request.query, "from", query.from);
  add_pair(request.query, "to", query.to);
  add_pair(request.query, "account", query.account);
  return send_for_json(*this, std::move(request));
}

// Account 7 and position 42 give /api/v1/journal/entries/7/42. The numbers are not checked here;
// CloudSync::journal_save has refused values below 1 before it calls this.
asio::awaitable<Result<json::RawJson>> CloudClient::journal_save(const CloudConfig& config, std::int64_t account,
                                                                 std::int64_t position_id, json::RawJson entry) const {
  HttpRequest request =
      authed(HttpMethod::put, config, fmt::format("/api/v1/journal/entries/{}/{}", account, position_id));
  // The entry's text becomes the body as it stands, with no parsing or rewriting on the way.
  request.json_body = std::move(entry.text);
  return send_for_json(*this, std::move(request));
}

asio::awaitable<Result<json::RawJson>> CloudClient::journal_images_all(const CloudConfig& config) const {
  return items_on(*this, authed(HttpMethod::get, config, "/api/v1/journal/images"));
}

// The id is put into the path exactly as given. CloudSync::journal_image runs valid_id on it
// first, and a new caller has to do the same.
asio::awaitable<Result<std::vector<std::uint8_t>>> CloudClient::journal_image(const CloudConfig& config,
                                                                              std::string id) const {
  return send_for_bytes(*this, authed(HttpMethod::get, config, fmt::format("/api/v1/journal/images/{}", id)));
}

// Only success or an error comes back, so the caller gets nothing of the answer's content. The id
// needs the same check beforehand as in journal_image.
asio::awaitable<Status> CloudClient::journal_delete_image(const CloudConfig& config, std::string id) const {
  return send_for_status(*this, authed(HttpMethod::delete_, config, fmt::format("/api/v1/journal/images/{}", id)));
}

asio::awaitable<Result<json::RawJson>> CloudClient::analytics_summary(const CloudConfig& config,
                                                                      AnalyticsQuery query) const {
  HttpRequest request = authed(HttpMethod::get, config, "/api/v1/analytics/summary");
  add_pair(request.query, "from", query.from);
  add_pair(request.query, "to", query.to);
  add_pair(request.query, "account", query.account);
  // The summary takes a tz filter that the journal listing does not have; like the other filters
  // it is left out when unset.
  add_pair(request.query, "tz", query.tz);
  return send_for_json(*this, std::move(request));
}

// The listing is unwrapped by items_on, so the caller gets the value of items, and other members
// of the answer are dropped.
asio::awaitable<Result<json::RawJson>> CloudClient::backtest_list(const CloudConfig& config) const {
  return items_on(*this, authed(HttpMethod::get, config, "/api/v1/backtests"));
}

// A single backtest is handed back as the whole answer; unlike the listing it does not go through
// items_of.
asio::awaitable<Result<json::RawJson>> CloudClient::backtest_get(const CloudConfig& config, std::string id) const {
  return send_for_json(*this, authed(HttpMethod::get, config, fmt::format("/api/v1/backtests/{}", id)));
}

asio::awaitable<Result<json::RawJson>> CloudClient::backtest_save(const CloudConfig& config, std::string id,
                                                                  json::RawJson session) const {
  HttpRequest request = authed(HttpMethod::put, config, fmt::format("/api/v1/backtests/{}", id));
  request.json_body = std::move(session.text);
  return send_for_json(*this, std::move(request));
}

asio::awaitable<Status> CloudClient::backtest_delete(const CloudConfig& config, std::string id) const {
  return send_for_status(*this, authed(HttpMethod::delete_, config, fmt::format("/api/v1/backtests/{}", id)));
}

asio::awaitable<Result<json::RawJson>> CloudClient::backtest_journal_list(const CloudConfig& config,
                                                                          std::string id) const {
  return items_on(*this, authed(HttpMethod::get, config, fmt::format("/api/v1/backtests/{}/journal", id)));
}

// Two ids go into the path, the backtest's first and the position's last; swapping the format
// arguments would still compile and address something else.
asio::awaitable<Result<json::RawJson>> CloudClient::backtest_journal_save(const CloudConfig& config, std::string id,
                                                                          std::int64_t position_id,
                                                                          json::RawJson entry) const {
  HttpRequest request =
      authed(HttpMethod::put, config, fmt::format("/api/v1/backtests/{}/journal/{}", id, position_id));
  request.json_body = std::move(entry.text);
  return send_for_json(*this, std::move(request));
}

asio::awaitable<Result<std::vector<DrawingTemplate>>> CloudClient::drawing_templates(const CloudConfig& config) const {
  return templates_on(*this, authed(HttpMethod::get, config, "/api/v1/drawing-templates"));
}

// The path names no template, so what identifies it has to be in the body. The result is the
// template read from the service's answer, not the one passed in.
asio::awaitable<Result<DrawingTemplate>> CloudClient::put_drawing_template(const CloudConfig& config,
                                                                           DrawingTemplate template_) const {
  HttpRequest request = authed(HttpMethod::put, config, "/api/v1/drawing-templates");
  request.json_body = json::to_json(template_);
  return send_for_record<DrawingTemplate>(*this, std::move(request));
}

asio::awaitable<Status> CloudClient::delete_drawing_template(const CloudConfig& config, std::string tool,
                                                             std::string kind, std::string name) const {
  HttpRequest request = authed(HttpMethod::delete_, config, "/api/v1/drawing-templates");
  // Assigns the whole query instead of appending to it. The three values together pick out the
  // template, since the path is the same one that lists and saves them.
  request.query = {{"tool", std::move(tool)}, {"kind", std::move(kind)}, {"name", std::move(name)}};
  return send_for_status(*this, std::move(request));
}

asio::awaitable<Result<std::vector<CloudDrawing>>> CloudClient::drawings(const CloudConfig& config) const {
  return drawings_on(*this, authed(HttpMethod::get, config, "/api/v1/drawings"));
}

// Upserts and deletes travel in one body, so a sync is a single request with a single status for
// both.
asio::awaitable<Status> CloudClient::sync_drawings(const CloudConfig& config, DrawingSyncRequest sync) const {
  HttpRequest request = authed(HttpMethod::post, config, "/api/v1/drawings/sync");
  request.json_body = json::to_json(sync);
  return send_for_status(*this, std::move(request));
}

// ---- the service's commands --------------------------------------------------------------------

namespace {

using SignInCheck = asio::awaitable<Result<CloudConfig>> (CloudSync::*)() const;

// Wraps an error as an awaitable, because command is a plain function and must return the same
// type on both of its paths. The error is a by-value parameter, so it lives in the frame until the
// caller awaits it.
template <class T>
asio::awaitable<Result<T>> refused(Error error) {
  co_return std::unexpected(std::move(error));
}

// The frame's last steps: the sign-in read afresh, then the client's one request with it.
template <class T, class Request>
asio::awaitable<Result<T>> with_sign_in(CloudSync cloud, SignInCheck check, Request request) {
  // The cloud copy, the callable and config all live in this frame. That keeps the references
  // handed to the request valid until the inner co_await is done. A failed sign-in check returns
  // its error and the request is never built.
  MT5_CO_TRY_ASSIGN(auto config, co_await (cloud.*check)());
  co_return co_await request(cloud.client(), config);
}

// The command's own checks come first: a failed one ends the call before the sign-in is read.
template <class T, class Request>
asio::awaitable<Result<T>> command(const CloudSync& cloud, Status checks, SignInCheck check, Request request) {
  // T appears in no parameter type, so each caller has to name it. The checks were already
  // evaluated when the command was called; the sign-in is read only once the awaitable runs.
  if (!checks) return refused<T>(std::move(checks.error()));
  return with_sign_in<T>(cloud, check, std::move(request));
}

// One id rule serves screenshots and backtests alike, and only the message differs. A change to
// valid_journal_image_id therefore changes which backtest ids are accepted too.
Status valid_id(const std::string& id, std::string_view message) {
  if (valid_journal_image_id(id)) return {};
  return fail(std::string(message));
}

// Accepts 1 and up and refuses 0 and negatives. Accounts and positions share the message, so
// account 0 is also reported as an unknown trade.
Status positive(std::int64_t value) {
  if (value > 0) return {};
  return fail(std::string(kUnknownTrade));
}

// `config` with the analytics' own message: the one check that supplies it at the call.
asio::awaitable<Result<CloudConfig>> analytics_config(CloudSync cloud) {
  // An empty config gives this one message, in place of the errors that the member checks used by
  // the other commands return.
  auto config = co_await cloud.config();
  if (!config) co_return fail(std::string(kSignInForAnalytics));
  co_return std::move(*config);
}

}  // namespace

asio::awaitable<Result<json::RawJson>> CloudSync::journal_list(JournalQuery query) const {
  // The empty braces are a Status that holds success: there is nothing to check, so the call goes
  // straight on to the sign-in.
  return command<json::RawJson>(*this, {}, &CloudSync::journal_config,
                                [query = std::move(query)](const CloudClient& client, const CloudConfig& config) {
                                  return client.journal_list(config, query);
                                });
}

asio::awaitable<Result<json::RawJson>> CloudSync::journal_save(std::int64_t account, std::int64_t position_id,
                                                               json::RawJson entry) const {
  Status checks = positive(account);
  // The position is looked at only when the account passed; otherwise a good position would
  // overwrite the account's error with success.
  if (checks) checks = positive(position_id);
  // The lambda is mutable so that it can move the entry out of its capture. That holds only
  // because with_sign_in calls it once; a second call would send a moved-from entry.
  return command<json::RawJson>(
      *this, std::move(checks), &CloudSync::journal_config,
      [account, position_id, entry = std::move(entry)](const CloudClient& client, const CloudConfig& config) mutable {
        return client.journal_save(config, account, position_id, std::move(entry));
      });
}

asio::awaitable<Result<json::RawJson>> CloudSync::journal_images_all() const {
  return command<json::RawJson>(*this, {}, &CloudSync::journal_config,
                                [](const CloudClient& client, const CloudConfig& config) {
                                  return client.journal_images_all(config);
                                });
}

asio::awaitable<Result<std::vector<std::uint8_t>>> CloudSync::journal_image(std::string id) const {
  // The check is a statement of its own, ahead of the call, because the lambda below moves id away
  // and the order in which arguments are evaluated is not fixed.
  Status checks = valid_id(id, kUnknownScreenshot);
  return command<std::vector<std::uint8_t>>(
      *this, std::move(checks), &CloudSync::journal_config,
      [id = std::move(id)](const CloudClient& client, const CloudConfig& config) { return client.journal_image(config, id); });
}

asio::awaitable<Status> CloudSync::journal_delete_image(std::string id) const {
  Status checks = valid_id(id, kUnknownScreenshot);
  // With T as void the result type is Result<void>, which is what Status stands for, so commands
  // without an answer use the same path.
  return command<void>(*this, std::move(checks), &CloudSync::journal_config,
                       [id = std::move(id)](const CloudClient& client, const CloudConfig& config) {
                         return client.journal_delete_image(config, id);
                       });
}

asio::awaitable<Result<json::RawJson>> CloudSync::analytics_summary(AnalyticsQuery query) const {
  // The lambda captures nothing on purpose. It is a temporary that is gone once this return is
  // done, while its coroutine runs later and would read captures through a dead object. Parameters
  // are copied or moved into the coroutine's frame, so cloud and filter stay valid.
  return [](CloudSync cloud, AnalyticsQuery filter) -> asio::awaitable<Result<json::RawJson>> {
    MT5_CO_TRY_ASSIGN(auto config, co_await analytics_config(cloud));
    co_return co_await cloud.client().analytics_summary(config, std::move(filter));
  }(*this, std::move(query));
}

asio::awaitable<Result<json::RawJson>> CloudSync::backtest_list() const {
  return command<json::RawJson>(*this, {}, &CloudSync::backtest_config,
                                [](const CloudClient& client, const CloudConfig& config) {
                                  return client.backtest_list(config);
                                });
}

asio::awaitable<Result<json::RawJson>> CloudSync::backtest_get(std::string id) const {
  Status checks = valid_id(id, kUnknownBacktest);
  return command<json::RawJson>(
      *this, std::move(checks), &CloudSync::backtest_config,
      [id = std::move(id)](const CloudClient& client, const CloudConfig& config) { return client.backtest_get(config, id); });
}

asio::awaitable<Result<json::RawJson>> CloudSync::backtest_save(std::string id, json::RawJson session) const {
  Status checks = valid_id(id, kUnknownBacktest);
  // The session's size is that of its compact text, which is what is sent.
  if (checks && session.text.size() > kMaxBacktestSession) checks = fail(std::string(kBacktestTooLarge));
  return command<json::RawJson>(
      *this, std::move(checks), &CloudSync::backtest_config,
      [id = std::move(id), session = std::move(session)](const CloudClient& client, const CloudConfig& config) mutable {
        // Both captures are given up to the single request, which spares a copy of a session that
        // may be large.
        return client.backtest_save(config, std::move(id), std::move(session));
      });
}

asio::awaitable<Status> CloudSync::backtest_delete(std::string id) const {
  Status checks = valid_id(id, kUnknownBacktest);
  return command<void>(
      *this, std::move(checks), &CloudSync::backtest_config,
      [id = std::move(id)](const CloudClient& client, const CloudConfig& config) { return client.backtest_delete(config, id); });
}

asio::awaitable<Result<json::RawJson>> CloudSync::backtest_journal_list(std::string id) const {
  Status checks = valid_id(id, kUnknownBacktest);
  return command<json::RawJson>(*this, std::move(checks), &CloudSync::backtest_config,
                                [id = std::move(id)](const CloudClient& client, const CloudConfig& config) {
                                  return client.backtest_journal_list(config, id);
                                });
}

asio::awaitable<Result<json::RawJson>> CloudSync::backtest_journal_save(std::string id, std::int64_t position_id,
                                                                        json::RawJson entry) const {
  Status checks = valid_id(id, kUnknownBacktest);
  // The id's error comes first, and the position is tested only when the id passed, so the first
  // failure is the one reported.
  if (checks) checks = positive(position_id);
  return command<json::RawJson>(
      *this, std::move(checks), &CloudSync::backtest_config,
      [id = std::move(id), position_id, entry = std::move(entry)](const CloudClient& client,
                                                                   const CloudConfig& config) mutable {
        return client.backtest_journal_save(config, std::move(id), position_id, std::move(entry));
      });
}

asio::awaitable<Result<std::vector<DrawingTemplate>>> CloudSync::drawing_templates() const {
  // The template and drawing commands use require_config, where the journal and the backtests each
  // have a check of their own.
  return command<std::vector<DrawingTemplate>>(*this, {}, &CloudSync::require_config,
                                               [](const CloudClient& client, const CloudConfig& config) {
                                                 return client.drawing_templates(config);
                                               });
}

asio::awaitable<Result<DrawingTemplate>> CloudSync::save_drawing_template(DrawingTemplate template_) const {
  return command<DrawingTemplate>(
      *this, {}, &CloudSync::require_config,
      [template_ = std::move(template_)](const CloudClient& client, const CloudConfig& config) {
        // This lambda is not mutable, so the captured template is const and is copied into the
        // client's call.
        return client.put_drawing_template(config, template_);
      });
}

asio::awaitable<Status> CloudSync::delete_drawing_template(std::string tool, std::string kind, std::string name) const {
  // The three strings go on without a check here; an empty one is sent like any other.
  return command<void>(*this, {}, &CloudSync::require_config,
                       [tool = std::move(tool), kind = std::move(kind), name = std::move(name)](
                           const CloudClient& client, const CloudConfig& config) {
                         return client.delete_drawing_template(config, tool, kind, name);
                       });
}

asio::awaitable<Result<std::vector<CloudDrawing>>> CloudSync::drawings() const {
  return command<std::vector<CloudDrawing>>(*this, {}, &CloudSync::require_config,
                                            [](const CloudClient& client, const CloudConfig& config) {
                                              return client.drawings(config);
                                            });
}

asio::awaitable<Status> CloudSync::sync_drawings(std::vector<CloudDrawing> upserts, std::vector<std::string> deletes) const {
  // The two lists are joined into the request record when the command is called. Nothing tests
  // them for being empty, so a sync with no changes still sends its request.
  return command<void>(*this, {}, &CloudSync::require_config,
                       [sync = DrawingSyncRequest{std::move(upserts), std::move(deletes)}](
                           const CloudClient& client, const CloudConfig& config) mutable {
                         return client.sync_drawings(config, std::move(sync));
                       });
}

}  // namespace mt5_bridge_core::cloud_sync
