#pragma once

// The cloud account service: one value, built at start-up, that every cloud command and every
// cloud background task works through. It bundles the bridge engine, the cloud store, the API
// client and the shared state: the status shown to the user and the MetaTrader 5 account the
// sync follows. Copies share everything.
//
// The sign-in is never cached: each lookup reads the store (on the blocking pool), so a sign-in
// or sign-out is seen by the very next step. The state locks are held only to copy or replace a
// value, never across a wait, and one at a time.
//
// This is the module's header for other modules: it includes the client, the store and the records.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mt5_bridge_core/broker_clock/broker_clock.hpp"
#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"
#include "mt5_bridge_core/cloud_sync/cloud_store.hpp"
#include "mt5_bridge_core/cloud_sync/records.hpp"
#include "mt5_bridge_core/cloud_sync/sync_tasks.hpp"
#include "mt5_bridge_core/discipline/discipline.hpp"
#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/raw_json.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"
#include "mt5_bridge_core/news_calendar/news_calendar.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace mt5_bridge_core::cloud_sync {

// What the interface shows about the cloud account. Written with exactly these six keys, null
// included: connected, email, apiUrl, lastSyncAt, syncedTrades, lastError.
struct CloudStatus {
  bool connected = false;
  std::optional<std::string> email;
  std::optional<std::string> api_url;
  std::optional<std::int64_t> last_sync_at;  // UTC seconds of the last successful trade upload
  std::uint64_t synced_trades = 0;           // since start, or since the last sign-in or sign-out
  std::optional<std::string> last_error;     // of the last cloud background step

  void write(json::Writer& w) const;
  friend bool operator==(const CloudStatus&, const CloudStatus&) = default;
};

// The result of the sign-in and registration commands: {"kind":"signedIn","status":{...}} or
// {"kind":"verifyEmail","email":"..."}.
struct AuthOutcome {
  struct SignedIn {
    CloudStatus status;
  };
  struct VerifyEmail {
    std::string email;
  };
  std::variant<SignedIn, VerifyEmail> value;

  void write(json::Writer& w) const;
};

// The risk rules answer: the account the Risk Guard follows, the rules in force and the looser
// rules waiting for the next broker day.
struct RiskRulesView {
  std::optional<std::int64_t> account_login;
  state_store::RiskRules rules;
  std::optional<state_store::RiskRules> pending_rules;

  void write(json::Writer& w) const;
  friend bool operator==(const RiskRulesView&, const RiskRulesView&) = default;
};

// The MetaTrader 5 account the sync follows; all empty when the service is built. The broker
// offset is the one believed (as recorded for the account), not each heartbeat's measure.
struct AccountContext {
  std::optional<std::int64_t> account_login;
  std::optional<std::int64_t> broker_offset;
  std::optional<std::int64_t> recorded_offset;
  std::optional<std::int64_t> rules_account;
  std::optional<broker_clock::BrokerClock> clock;

  friend bool operator==(const AccountContext&, const AccountContext&) = default;
};

inline constexpr std::string_view kSignInForTemplates = "Sign in to Varnello Cloud to sync drawing templates";
inline constexpr std::string_view kSignInForJournal = "Sign in to Varnello Cloud to use the trade journal";
inline constexpr std::string_view kSignInForBacktests = "Sign in to Varnello Cloud to save backtests";
inline constexpr std::string_view kSignInForPassword = "Sign in to Varnello Cloud to change your password";
inline constexpr std::string_view kSignInForProfile = "Sign in to Varnello Cloud to see your profile";
inline constexpr std::string_view kSignInForEmailPreferences = "Sign in to Varnello Cloud to change email preferences";
inline constexpr std::string_view kSignInForTelegram = "Sign in to Varnello Cloud to use Telegram alerts";
inline constexpr std::string_view kSignInForCalendar = "Sign in to Varnello Cloud to see the economic calendar";
inline constexpr std::string_view kSignInForAnalytics = "Sign in to Varnello Cloud to view analytics";
inline constexpr std::string_view kSignInForMentors = "Sign in to Varnello Cloud to use mentor sharing";
inline constexpr std::string_view kAccountChangedWhileSaving =
    "The MT5 account changed while saving. Check the rules shown and save again.";

class CloudSync {
 public:
  // Reads the stored sign-in (a store error is logged as a warning and reads as none) and builds
  // the status from it. Touches no network and starts no task.
  CloudSync(mt5_server::BridgeEngine engine, CloudStore store, CloudClient client);

  const mt5_server::BridgeEngine& engine() const;
  const CloudClient& client() const;
  // For steps that run on the blocking pool themselves.
  CloudStore& store() const;

  // ---- the stored sign-in, read on the blocking pool on every call ----
  // None when nobody is signed in or the store failed (its error is dropped).
  asio::awaitable<std::optional<CloudConfig>> config() const;
  asio::awaitable<Result<CloudConfig>> require_config() const;
  asio::awaitable<Result<CloudConfig>> journal_config() const;
  asio::awaitable<Result<CloudConfig>> backtest_config() const;

  // ---- status ----
  CloudStatus status() const;
  void set_error(std::string message) const;
  // Replaces the whole record (sign-in, sign-out, upload results).
  void set_status(CloudStatus status) const;

  // ---- the followed account ----
  AccountContext account() const;
  void set_account(AccountContext context) const;
  // Changes the context in place under its lock.
  void update_account(const std::function<void(AccountContext&)>& change) const;

  // ---- the background tasks (cloud_sync/sync_task.cpp, cloud_sync/event_stream.cpp) ----
  // Ends one task at its next wait.
  using AbortHandle = std::function<void()>;
  // Subscribes to the engine's broadcast first, then starts on `io` the bridge-message task, the
  // event-stream task and the poll task; their abort handles in that order.
  std::array<AbortHandle, 3> spawn(asio::any_io_executor io, TaskTimings timings = {}) const;
  // Asks the active Expert Advisor for the deals of the last `lookback_secs` after `delay`, when
  // signed in; the answer's request id remembers the account followed now, so the answer is
  // uploaded as that account's whichever account is connected when it comes. Returns at once.
  void request_history(asio::any_io_executor io, std::int64_t lookback_secs, std::chrono::milliseconds delay) const;
  // One bridge message, as the bridge-message task handles it. A deal history only joins the
  // upload queue, which runs on a task of its own in arrival order.
  asio::awaitable<void> on_event(const protocol::BridgeToFrontendMessage& message) const;
  // Follows the account and measures its broker offset; a new offset is believed (recorded, the
  // clock model inferred again, the history re-sent when the model changed) only as
  // kOffsetSettleSecs and kOffsetChangeSpacingSecs allow.
  asio::awaitable<void> on_account_heartbeat(std::int64_t login, std::int64_t server_time) const;
  asio::awaitable<void> follow_account_rules(std::int64_t login) const;
  // Uploads the deals of `login` not uploaded yet, in chunks of kUploadChunk; stops at the first
  // failed chunk (the status's last error), the chunks before it stay marked.
  asio::awaitable<void> upload_deals(std::int64_t login, std::vector<protocol::ClosedDealItem> deals) const;
  // Resolves once every upload queued so far has run.
  asio::awaitable<void> uploads_drained() const;
  asio::awaitable<void> run_event_stream(TaskTimings timings) const;
  asio::awaitable<void> run_poll(TaskTimings timings) const;

  // ---- the economic calendar (cloud_sync/calendar.cpp) ----
  // Signed out: nothing. Otherwise fetches the calendar, keeps it, gives the Risk Guard its news
  // windows and, when the list changed, tells the interface. Refreshes run one at a time; one
  // that a sign-out or another sign-in overtook is dropped.
  asio::awaitable<Status> refresh_calendar() const;
  // The kept list; fetched first when nothing was fetched for this sign-in yet.
  asio::awaitable<Result<std::vector<news_calendar::CalendarEvent>>> calendar_events() const;
  // Forgets the list (sign-out).
  void clear_calendar() const;
  void set_rules_account(std::optional<std::int64_t> login) const;

  // ---- sign-in and recovery (cloud_sync/account.cpp) ----
  // The client's request, then `finish` (login, registration) or `signed_in`.
  asio::awaitable<Result<AuthOutcome>> login(std::string address, std::string email, SecretText password) const;
  asio::awaitable<Result<AuthOutcome>> register_account(std::string address, std::string email, SecretText password,
                                                        json::RawJson profile) const;
  asio::awaitable<Result<CloudStatus>> verify_email(std::string address, std::string email, SecretText code) const;
  asio::awaitable<Result<CloudStatus>> reset_password(std::string address, std::string email, SecretText code,
                                                      SecretText password) const;
  asio::awaitable<Status> resend_verification(std::string address, std::string email) const;
  asio::awaitable<Status> forgot_password(std::string address, std::string email) const;
  // An address to confirm changes nothing; a complete sign-in goes to `signed_in`.
  asio::awaitable<Result<AuthOutcome>> finish(SignInStep step) const;
  // Saves the sign-in, shows it connected, revokes the previous account's bridge token (in the
  // background), pulls the account's rules, fetches the calendar and asks the Expert Advisor for
  // 90 days of deals (not waited for); the status at the end is the answer.
  asio::awaitable<Result<CloudStatus>> signed_in(CloudConfig config) const;

  // ---- the account commands (cloud_sync/account.cpp) ----
  asio::awaitable<Status> change_password(SecretText current, SecretText next) const;
  asio::awaitable<Result<json::RawJson>> profile() const;
  asio::awaitable<Result<json::RawJson>> set_marketing_opt_in(bool opt_in) const;
  asio::awaitable<Result<json::RawJson>> telegram(std::string action) const;
  // Revokes the token (a failure is only logged), clears the stored sign-in, then resets the
  // status, the calendar and the news windows and tells the interface the calendar changed.
  asio::awaitable<Status> logout() const;

  // ---- the cloud features (cloud_sync/features.cpp, cloud_sync/mentor.cpp) ----
  // Each runs its own checks (ids, sizes), then its sign-in check, then the client's method of
  // the same name; a failed check sends nothing. `mentor` checks the sign-in first.
  asio::awaitable<Result<json::RawJson>> journal_list(JournalQuery query) const;
  asio::awaitable<Result<json::RawJson>> journal_save(std::int64_t account, std::int64_t position_id,
                                                      json::RawJson entry) const;
  asio::awaitable<Result<json::RawJson>> journal_images_all() const;
  asio::awaitable<Result<std::vector<std::uint8_t>>> journal_image(std::string id) const;
  asio::awaitable<Status> journal_delete_image(std::string id) const;
  asio::awaitable<Result<json::RawJson>> analytics_summary(AnalyticsQuery query) const;
  asio::awaitable<Result<json::RawJson>> backtest_list() const;
  asio::awaitable<Result<json::RawJson>> backtest_get(std::string id) const;
  asio::awaitable<Result<json::RawJson>> backtest_save(std::string id, json::RawJson session) const;
  asio::awaitable<Status> backtest_delete(std::string id) const;
  asio::awaitable<Result<json::RawJson>> backtest_journal_list(std::string id) const;
  asio::awaitable<Result<json::RawJson>> backtest_journal_save(std::string id, std::int64_t position_id,
                                                               json::RawJson entry) const;
  asio::awaitable<Result<std::vector<DrawingTemplate>>> drawing_templates() const;
  asio::awaitable<Result<DrawingTemplate>> save_drawing_template(DrawingTemplate template_) const;
  asio::awaitable<Status> delete_drawing_template(std::string tool, std::string kind, std::string name) const;
  asio::awaitable<Result<std::vector<CloudDrawing>>> drawings() const;
  asio::awaitable<Status> sync_drawings(std::vector<CloudDrawing> upserts, std::vector<std::string> deletes) const;
  // One mentor-sharing request named by `action` (get, save, delete, check_handle,
  // suggest_handle, followers, approve, remove_follower, following, follow, unfollow, feed); 204
  // answers null.
  asio::awaitable<Result<json::RawJson>> mentor(std::string action, std::optional<std::string> arg,
                                                std::optional<json::RawJson> body) const;

  // ---- the account's rules from the web service (cloud_sync/rules_pull.cpp) ----
  // Never fails outward: a failed request is logged and becomes the status's last error. An
  // answer is applied only to the account it was fetched for, and only when no rule change was
  // asked for locally while it was on its way.
  asio::awaitable<void> pull_rules() const;
  // One pull on a copy of the service, started on `executor`; nothing waits for it.
  void spawn_rules_pull(asio::any_io_executor executor) const;

  // Copied under the Risk Guard's lock.
  RiskRulesView rules_view() const;

  // ---- rule changes from the rules forms (cloud_sync/rules.cpp) ----
  // `account` is the login of the view the form showed (none: the default rules); the save is
  // refused with kAccountChangedWhileSaving when the Risk Guard follows another account, before
  // or after the web request. Signed in, the web service must take the rules first and its
  // answer is what the Risk Guard applies; signed out, the form's rules go straight to it. The
  // Risk Guard's lock is never held across the request.
  asio::awaitable<Result<RiskRulesView>> update_rules(std::optional<std::int64_t> account,
                                                      state_store::RiskRules rules) const;
  // The same for the discipline rules, checked first (nothing is sent when they are invalid).
  asio::awaitable<Result<discipline::DisciplineRulesView>> update_discipline(std::optional<std::int64_t> account,
                                                                             discipline::DisciplineRules rules) const;

  // A calendar refresh the event stream asks for: one runs at a time, and those asked while it
  // runs make one more after it, `repeat_spacing` later when it found nothing new (event_stream.cpp).
  void want_stream_refresh(asio::any_io_executor io, std::chrono::milliseconds repeat_spacing) const;

  struct State;
  struct Tasks;

 private:
  Tasks& tasks() const;
  void record_upload(std::uint64_t trades, std::int64_t at) const;
  void remember_history_request(std::string request_id, std::int64_t login) const;
  // The account a history request was made for, forgotten once asked.
  std::optional<std::int64_t> history_request_login(std::string_view request_id) const;
  void queue_upload(asio::any_io_executor io, std::function<asio::awaitable<void>()> job) const;
  asio::awaitable<void> run_uploads() const;
  // The calendar refresh, telling whether the list changed: false when nothing was fetched
  // (signed out, overtaken by a sign-out) or the answer equals the list held (calendar.cpp).
  asio::awaitable<Result<bool>> refresh_calendar_changed() const;

  std::shared_ptr<State> state_;
};

}  // namespace mt5_bridge_core::cloud_sync
