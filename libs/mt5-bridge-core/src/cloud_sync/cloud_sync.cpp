/*
 * Holds the state behind the cloud service and the small accessors the rest of the module builds
 * on. Copies of a `CloudSync` share one `State`, so a coroutine that owns a copy keeps the engine,
 * store, client and tasks alive. The status and the account context each sit behind a lock of
 * their own and are read as copies. The sign-in is not cached: each config request loads it again
 * on the blocking pool, and the variants differ only in the message given when there is none. The
 * records at the top write the interface's JSON.
 */
#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"

#include <mutex>
#include <utility>

#include "mt5_bridge_core/cloud_sync/blocking.hpp"
#include "mt5_bridge_core/json/fields.hpp"
#include "cloud_sync/tasks.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {

// ---- records for the interface ----------------------------------------------------------------

namespace {

using namespace json::fields;

// The quoted names are the keys the interface reads; renaming a C++ member leaves them as they
// are, changing a text here does not.
constexpr auto cloud_status = record(
    "struct CloudStatus",
    field<&CloudStatus::connected>("connected"),
    field<&CloudStatus::email>("email", optional),
    field<&CloudStatus::api_url>("apiUrl", optional),
    field<&CloudStatus::last_sync_at>("lastSyncAt", optional),
    field<&CloudStatus::synced_trades>("syncedTrades"),
    field<&CloudStatus::last_error>("lastError", optional));

constexpr auto risk_rules_view = record(
    "struct RiskRulesView",
    field<&RiskRulesView::account_login>("accountLogin", optional),
    field<&RiskRulesView::rules>("rules"),
    field<&RiskRulesView::pending_rules>("pendingRules", optional));

}  // namespace

void CloudStatus::write(json::Writer& w) const { write_record<cloud_status>(w, *this); }

// The "kind" key tells the interface which other key to expect: "status" with "signedIn", "email"
// with "verifyEmail". An alternative added to the variant needs its own branch, since `std::get`
// would throw for it here.
void AuthOutcome::write(json::Writer& w) const {
  w.begin_object();
  if (const auto* signed_in = std::get_if<SignedIn>(&value)) {
    json::write_field(w, "kind", "signedIn");
    json::write_field(w, "status", signed_in->status);
  } else {
    json::write_field(w, "kind", "verifyEmail");
    json::write_field(w, "email", std::get<VerifyEmail>(value).email);
  }
  w.end_object();
}

void RiskRulesView::write(json::Writer& w) const { write_record<risk_rules_view>(w, *this); }

// ---- the service ------------------------------------------------------------------------------

namespace {

// A value behind its own lock, held only to copy or replace it.
template <class T>
class Guarded {
 public:
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // For changes that depend on the present value: a `get` followed by a `set` could overwrite what
  // another thread changed in between. `change` runs under the lock and must not use the same
  // `Guarded` again, or it deadlocks.
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    change(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// Fills in only what the stored sign-in knows. The upload count and the last sync time are not
// stored, so they start afresh with each run.
CloudStatus initial_status(const std::optional<CloudConfig>& config) {
  CloudStatus status;
  if (config) {
    status.connected = true;
    status.email = config->email;
    status.api_url = config->api_url;
  }
  return status;
}

}  // namespace

struct CloudSync::State {
  State(mt5_server::BridgeEngine e, std::shared_ptr<CloudStore> s, CloudClient c, CloudStatus initial)
      : engine(std::move(e)), store(std::move(s)), client(std::move(c)), status(std::move(initial)) {}

  mt5_server::BridgeEngine engine;
  std::shared_ptr<CloudStore> store;
  CloudClient client;
  Guarded<CloudStatus> status;
  Guarded<AccountContext> account{AccountContext{}};
  std::shared_ptr<Tasks> tasks = make_tasks();
};

// Loads the stored sign-in on the calling thread, database and secret store included. A failed
// load is logged and the service starts as signed out, so construction itself does not fail over
// it.
CloudSync::CloudSync(mt5_server::BridgeEngine engine, CloudStore store, CloudClient client) {
  auto shared_store = std::make_shared<CloudStore>(std::move(store));
  std::optional<CloudConfig> config;
  if (auto loaded = shared_store->load_config()) {
    // The outer result says whether loading worked; the optional moved out of it may still be
    // empty, which is the ordinary signed-out case.
    config = std::move(*loaded);
  } else {
    log::core()->warn("failed to load cloud config: {}", loaded.error().message);
  }
  state_ = std::make_shared<State>(std::move(engine), std::move(shared_store), std::move(client), initial_status(config));
}

const mt5_server::BridgeEngine& CloudSync::engine() const { return state_->engine; }
const CloudClient& CloudSync::client() const { return state_->client; }
CloudStore& CloudSync::store() const { return *state_->store; }

// Coroutines over copies of the shared handles: the caller's service may be gone when they run.
namespace {

// A load that failed and a missing sign-in both come back as an empty optional, so callers cannot
// tell them apart. The job owns its share of the store and can finish after the service is gone.
asio::awaitable<std::optional<CloudConfig>> load_on_pool(std::shared_ptr<CloudStore> store, asio::any_io_executor pool) {
  return on_blocking_pool(std::move(pool), [store = std::move(store)]() -> std::optional<CloudConfig> {
    auto loaded = store->load_config();
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
  });
}

// `message` is a view kept across a suspension, so it must refer to text that outlives the
// coroutine, as the constants passed below do.
asio::awaitable<Result<CloudConfig>> config_or(std::shared_ptr<CloudStore> store, asio::any_io_executor pool,
                                               std::string_view message) {
  auto config = co_await load_on_pool(std::move(store), std::move(pool));
  if (!config) co_return fail(std::string(message));
  co_return std::move(*config);
}

}  // namespace

asio::awaitable<std::optional<CloudConfig>> CloudSync::config() const {
  return load_on_pool(state_->store, state_->client.pool());
}
asio::awaitable<Result<CloudConfig>> CloudSync::require_config() const {
  return config_or(state_->store, state_->client.pool(), kSignInForTemplates);
}
asio::awaitable<Result<CloudConfig>> CloudSync::journal_config() const {
  return config_or(state_->store, state_->client.pool(), kSignInForJournal);
}
asio::awaitable<Result<CloudConfig>> CloudSync::backtest_config() const {
  return config_or(state_->store, state_->client.pool(), kSignInForBacktests);
}

CloudStatus CloudSync::status() const { return state_->status.get(); }
// Changes the error alone; the counters and the connection stay as they were, and the next
// `record_upload` clears it.
void CloudSync::set_error(std::string message) const {
  state_->status.update([&](CloudStatus& s) { s.last_error = std::move(message); });
}
void CloudSync::set_status(CloudStatus status) const { state_->status.set(std::move(status)); }

AccountContext CloudSync::account() const { return state_->account.get(); }
void CloudSync::set_account(AccountContext context) const { state_->account.set(std::move(context)); }
// `change` runs while the account's lock is held, so it must not call `account` or `set_account`.
void CloudSync::update_account(const std::function<void(AccountContext&)>& change) const {
  state_->account.update(change);
}

CloudSync::Tasks& CloudSync::tasks() const { return *state_->tasks; }
// Count, time and cleared error change under one lock, so no reader sees the new count beside the
// old error. A chunk of 50 after 200 uploaded trades makes the count 250.
void CloudSync::record_upload(std::uint64_t trades, std::int64_t at) const {
  state_->status.update([&](CloudStatus& s) {
    s.synced_trades += trades;
    s.last_sync_at = at;
    s.last_error.reset();
  });
}
void CloudSync::set_rules_account(std::optional<std::int64_t> login) const {
  state_->account.update([&](AccountContext& c) { c.rules_account = login; });
}

// One guard covers all three reads, so the account and the rules shown belong together even if
// another thread is switching accounts.
RiskRulesView CloudSync::rules_view() const {
  auto guard = state_->engine.lock_risk_guard();
  return RiskRulesView{guard->selected_account(), guard->rules(), guard->pending_rules()};
}

}  // namespace mt5_bridge_core::cloud_sync
