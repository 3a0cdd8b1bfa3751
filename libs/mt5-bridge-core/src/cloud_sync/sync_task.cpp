// The bridge-message task: every message the engine broadcasts passes here. Heartbeats measure
// the broker's clock and make the Risk Guard follow the account; deal histories are uploaded as
// closed trades with UTC times; a connected Expert Advisor is asked for its history; fired alerts
// that want Telegram go to the web service. Coroutines over copies of the service, as the rest
// of the module: the caller's copy may be gone when they resume.

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "cloud_sync/tasks.hpp"
#include "mt5_bridge_core/cloud_sync/blocking.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"
#include "mt5_bridge_core/json/fields.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {

// ---- records and pure steps -------------------------------------------------------------------

namespace {

constexpr auto cloud_trade = json::fields::record(
    "struct CloudTrade",
    json::fields::field<&CloudTrade::mt5_account_login>("mt5AccountLogin"),
    json::fields::field<&CloudTrade::deal_ticket>("dealTicket"),
    json::fields::field<&CloudTrade::position_id>("positionId"),
    json::fields::field<&CloudTrade::symbol>("symbol"),
    json::fields::field<&CloudTrade::side>("side"),
    json::fields::field<&CloudTrade::volume>("volume"),
    json::fields::field<&CloudTrade::open_price>("openPrice"),
    json::fields::field<&CloudTrade::close_price>("closePrice"),
    json::fields::field<&CloudTrade::sl>("sl"),
    json::fields::field<&CloudTrade::initial_sl>("initialSl"),
    json::fields::field<&CloudTrade::tp>("tp"),
    json::fields::field<&CloudTrade::commission>("commission"),
    json::fields::field<&CloudTrade::swap>("swap"),
    json::fields::field<&CloudTrade::net_profit>("netProfit"),
    json::fields::field<&CloudTrade::balance_after>("balanceAfter"),
    json::fields::field<&CloudTrade::open_time>("openTime"),
    json::fields::field<&CloudTrade::close_time>("closeTime"));

}  // namespace

void CloudTrade::write(json::Writer& w) const { json::fields::write_record<cloud_trade>(w, *this); }

CloudTrade to_cloud_trade(const protocol::ClosedDealItem& deal, std::int64_t login,
                          const broker_clock::BrokerClock& clock) {
  return CloudTrade{
      .mt5_account_login = login,
      .deal_ticket = deal.deal_ticket,
      .position_id = deal.position_id,
      .symbol = deal.symbol,
      .side = deal.side,
      .volume = deal.volume,
      .open_price = deal.open_price,
      .close_price = deal.close_price,
      .sl = deal.sl,
      .initial_sl = deal.initial_sl,
      .tp = deal.tp,
      .commission = deal.commission,
      .swap = deal.swap,
      .net_profit = deal.net_profit,
      .balance_after = deal.balance_after,
      .open_time = news_calendar::format_utc_time(clock.to_utc(deal.open_time)),
      .close_time = news_calendar::format_utc_time(clock.to_utc(deal.close_time)),
  };
}

std::int64_t broker_offset(std::int64_t server_time, std::int64_t now_utc) {
  const double steps = std::round(static_cast<double>(server_time - now_utc) / static_cast<double>(kOffsetStepSecs));
  const double secs = steps * static_cast<double>(kOffsetStepSecs);
  if (std::isnan(secs)) return 0;
  if (secs >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (secs <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(secs);
}

// ---- the service's task state -----------------------------------------------------------------

asio::awaitable<void> AsyncGate::acquire() {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this, executor](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [held, executor] { asio::post(executor, std::move(*held)); };
        std::unique_lock lock(mutex_);
        if (!busy_) {
          busy_ = true;
          lock.unlock();
          resume();
          return;
        }
        waiters_.push_back(std::move(resume));
      },
      asio::use_awaitable);
}

void AsyncGate::release() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    busy_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  next();  // the gate passes straight to the next waiter
}

std::shared_ptr<CloudSync::Tasks> make_tasks() { return std::make_shared<CloudSync::Tasks>(); }

namespace {

auto log() { return log::core(); }

std::int64_t now_secs(const CloudSync& cloud) { return cloud.engine().utc_now_secs(); }

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Store steps for the pool, as plain functions (see blocking.hpp).
struct OffsetRecord {
  Result<std::vector<OffsetObservation>> before;
  Result<bool> stored = false;
  Result<std::vector<OffsetObservation>> after;
};

OffsetRecord record_offset_in(CloudStore& store, std::int64_t login, std::int64_t now, std::int64_t offset) {
  OffsetRecord out;
  out.before = store.offset_observations(login);
  if (!out.before) return out;
  out.stored = store.record_offset(login, now, offset);
  if (!out.stored) return out;
  out.after = *out.stored ? store.offset_observations(login) : out.before;
  return out;
}

std::optional<broker_clock::BrokerClock> infer(const std::vector<OffsetObservation>& observations) {
  return broker_clock::BrokerClock::infer(std::span<const broker_clock::OffsetSample>(observations));
}

template <class Fn>
auto on_pool(const CloudSync& cloud, Fn fn) {
  return on_blocking_pool(cloud.client().pool(), std::move(fn));
}

asio::awaitable<void> clear_synced_logged(CloudSync cloud, std::int64_t login) {
  CloudStore* store = &cloud.store();
  auto cleared = co_await on_pool(cloud, [store, login] { return store->clear_synced(login); });
  if (!cleared) log()->warn("cloud sync: clearing synced deals failed: {}", cleared.error().message);
}

asio::awaitable<void> notify_logged(CloudClient client, CloudConfig config, protocol::AlertFiredEvent alert) {
  if (auto sent = co_await client.notify_alert(config, alert); !sent)
    log()->warn("alert notification failed: {}", sent.error().message);
}

}  // namespace

// ---- the steps --------------------------------------------------------------------------------

void CloudSync::remember_history_request(std::string request_id, std::int64_t login) const {
  Tasks& t = tasks();
  std::lock_guard lock(t.history_mutex);
  if (t.history_requests.size() >= kMaxHistoryRequests) t.history_requests.pop_front();
  t.history_requests.emplace_back(std::move(request_id), login);
}

std::optional<std::int64_t> CloudSync::history_request_login(std::string_view request_id) const {
  Tasks& t = tasks();
  std::lock_guard lock(t.history_mutex);
  auto found = std::find_if(t.history_requests.begin(), t.history_requests.end(),
                            [&](const auto& entry) { return entry.first == request_id; });
  if (found == t.history_requests.end()) return std::nullopt;
  const std::int64_t login = found->second;
  t.history_requests.erase(found);
  return login;
}

void CloudSync::request_history(asio::any_io_executor io, std::int64_t lookback_secs,
                                std::chrono::milliseconds delay) const {
  auto ask = [](CloudSync cloud, std::int64_t lookback, std::chrono::milliseconds wait) -> asio::awaitable<void> {
    co_await sleep_for(wait);
    if (!co_await cloud.config()) co_return;
    const AccountContext context = cloud.account();
    const std::int64_t now = now_secs(cloud);
    protocol::GetHistory command{.request_id = protocol::new_request_id(kHistoryRequestPrefix),
                                 .from_timestamp = now + context.broker_offset.value_or(0) - lookback,
                                 .to_timestamp = 0};
    if (context.account_login) cloud.remember_history_request(command.request_id, *context.account_login);
    if (auto sent = cloud.engine().dispatch_command(command, now); !sent)
      log()->warn("cloud sync history request failed: {}", sent.error().message);
  };
  asio::co_spawn(std::move(io), ask(*this, lookback_secs, delay), asio::detached);
}

asio::awaitable<void> CloudSync::on_account_heartbeat(std::int64_t login, std::int64_t server_time) const {
  const std::int64_t now = now_secs(*this);
  const std::int64_t offset = broker_offset(server_time, now);
  std::optional<std::int64_t> previous;
  std::optional<std::int64_t> recorded;
  update_account([&](AccountContext& c) {
    previous = c.account_login;
    recorded = c.recorded_offset;
    c.account_login = login;
    c.broker_offset = offset;
  });
  if (previous == login && recorded == offset) co_return;

  // Only this task writes the recorded offset and the model, one heartbeat at a time, so the
  // store calls run without the context's lock and the io thread never waits for SQLite.
  CloudStore* store = &this->store();
  OffsetRecord record = co_await on_pool(*this, [store, login, now, offset] {
    return record_offset_in(*store, login, now, offset);
  });
  const Error* failed = !record.before ? &record.before.error()
                        : !record.stored ? &record.stored.error()
                        : !record.after  ? &record.after.error()
                                         : nullptr;
  if (failed) {
    log()->warn("cloud sync: recording broker offset failed: {}", failed->message);
    co_return;
  }
  const auto before = infer(*record.before);
  const auto after = infer(*record.after);
  update_account([&](AccountContext& c) {
    c.recorded_offset = offset;
    c.clock = after;
  });
  if (before && after != before) {
    log()->info("broker clock model changed to {}; re-syncing history with corrected times",
                broker_clock::to_string(after));
    co_await clear_synced_logged(*this, login);
    request_history(co_await asio::this_coro::executor, kHistoryLookbackSecs, std::chrono::milliseconds{0});
  }
}

asio::awaitable<void> CloudSync::follow_account_rules(std::int64_t login) const {
  engine().lock_risk_guard()->select_account(login);
  bool changed = false;
  update_account([&](AccountContext& c) {
    if (c.rules_account == login) return;
    c.rules_account = login;
    changed = true;
  });
  if (changed) spawn_rules_pull(co_await asio::this_coro::executor);
}

asio::awaitable<void> CloudSync::upload_deals(std::int64_t login, std::vector<protocol::ClosedDealItem> deals) const {
  const std::optional<CloudConfig> config = co_await this->config();
  if (!config) co_return;

  // The deals' account may no longer be the one connected: its own observations give its clock.
  const AccountContext context = account();
  if (!context.account_login) co_return;
  std::optional<broker_clock::BrokerClock> clock;
  CloudStore* store = &this->store();
  if (*context.account_login == login) {
    clock = context.clock;
  } else {
    auto observations = co_await on_pool(*this, [store, login] { return store->offset_observations(login); });
    if (observations) clock = infer(*observations);
  }
  if (!clock) co_return;

  const bool has_metrics = std::any_of(deals.begin(), deals.end(), [](const auto& d) { return !(d.balance_after == 0); });
  if (has_metrics) {
    auto claimed = co_await on_pool(*this, [store, login] { return store->claim_backfill(login, kTradeMetricsBackfill); });
    if (!claimed) {
      log()->warn("cloud sync: recording backfill failed: {}", claimed.error().message);
    } else if (*claimed) {
      log()->info("cloud sync: EA sends trade metrics now; re-syncing history for {}", login);
      co_await clear_synced_logged(*this, login);
      request_history(co_await asio::this_coro::executor, kHistoryLookbackSecs, std::chrono::milliseconds{1'000});
    }
  }

  std::vector<std::int64_t> tickets;
  tickets.reserve(deals.size());
  for (const auto& d : deals) tickets.push_back(d.deal_ticket);
  auto unsynced = co_await on_pool(*this, [store, login, &tickets] { return store->filter_unsynced(login, tickets); });
  if (!unsynced) {
    log()->warn("cloud sync: reading synced deals failed: {}", unsynced.error().message);
    co_return;
  }
  std::vector<CloudTrade> trades;
  for (const auto& d : deals)
    if (unsynced->contains(d.deal_ticket)) trades.push_back(to_cloud_trade(d, login, *clock));
  if (trades.empty()) co_return;

  for (std::size_t start = 0; start < trades.size(); start += kUploadChunk) {
    const std::span<const CloudTrade> chunk(trades.data() + start, std::min(kUploadChunk, trades.size() - start));
    if (auto sent = co_await client().sync_trades(*config, chunk); !sent) {
      log()->warn("cloud trade sync failed: {}", sent.error().message);
      set_error(sent.error().message);
      co_return;
    }
    std::vector<std::int64_t> marked;
    marked.reserve(chunk.size());
    for (const auto& t : chunk) marked.push_back(t.deal_ticket);
    auto saved = co_await on_pool(*this, [store, login, &marked] { return store->mark_synced(login, marked); });
    if (!saved) log()->warn("cloud sync: recording synced deals failed: {}", saved.error().message);
    record_upload(chunk.size(), now_secs(*this));
  }
  log()->info("cloud sync uploaded {} closed trades", trades.size());
}

asio::awaitable<void> CloudSync::run_uploads() const {
  Tasks& t = tasks();
  for (;;) {
    std::function<asio::awaitable<void>()> job;
    {
      std::lock_guard lock(t.upload_mutex);
      if (t.uploads.empty()) {
        t.uploading = false;
        co_return;
      }
      job = std::move(t.uploads.front());
      t.uploads.pop_front();
    }
    co_await job();
  }
}

void CloudSync::queue_upload(asio::any_io_executor io, std::function<asio::awaitable<void>()> job) const {
  bool start = false;
  {
    Tasks& t = tasks();
    std::lock_guard lock(t.upload_mutex);
    t.uploads.push_back(std::move(job));
    start = !std::exchange(t.uploading, true);
  }
  if (start) {
    asio::co_spawn(
        std::move(io), [](CloudSync cloud) -> asio::awaitable<void> { co_await cloud.run_uploads(); }(*this),
        asio::detached);
  }
}

asio::awaitable<void> CloudSync::uploads_drained() const {
  auto executor = co_await asio::this_coro::executor;
  auto done = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  queue_upload(executor, [done]() -> asio::awaitable<void> {
    done->cancel();
    co_return;
  });
  asio::error_code ignored;
  co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> CloudSync::on_event(const protocol::BridgeToFrontendMessage& message) const {
  auto io = co_await asio::this_coro::executor;
  if (const auto* state = std::get_if<protocol::AccountState>(&message)) {
    co_await on_account_heartbeat(state->login, state->server_time);
    co_await follow_account_rules(state->login);
  } else if (const auto* history = std::get_if<protocol::History>(&message)) {
    // Uploaded as the account that asked for it; an answer to a request of the Risk Guard or the
    // interface belongs to the account followed now.
    std::optional<std::int64_t> login = history_request_login(history->request_id);
    if (!login) login = account().account_login;
    if (!login) co_return;
    queue_upload(io, [cloud = *this, login = *login, items = history->items]() {
      return cloud.upload_deals(login, items);
    });
  } else if (const auto* status = std::get_if<protocol::BridgeStatus>(&message)) {
    if (status->mt5_connected && status->account_login)
      request_history(io, kHistoryLookbackSecs, std::chrono::milliseconds{2'000});
  } else if (const auto* fired = std::get_if<protocol::AlertFired>(&message)) {
    if (!fired->event.notify_telegram) co_return;
    auto config = co_await this->config();
    if (!config) co_return;
    asio::co_spawn(io, notify_logged(client(), std::move(*config), fired->event), asio::detached);
  }
}

namespace {

asio::awaitable<void> bridge_messages(CloudSync cloud, mt5_server::EventReceiver events) {
  for (;;) {
    auto got = co_await events.recv();
    switch (got.kind) {
      case broadcast::RecvKind::message:
        co_await cloud.on_event(*got.message);
        break;
      case broadcast::RecvKind::lagged:
        log()->warn("cloud sync lagged by {} bridge events", got.missed);
        break;
      case broadcast::RecvKind::closed:
        co_return;
    }
  }
}

CloudSync::AbortHandle start(asio::any_io_executor io, asio::awaitable<void> task) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The completion handler keeps the signal alive as long as the task's slot refers to it.
  asio::co_spawn(io, std::move(task), asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
  return [io, signal] { asio::post(io, [signal] { signal->emit(asio::cancellation_type::terminal); }); };
}

}  // namespace

std::array<CloudSync::AbortHandle, 3> CloudSync::spawn(asio::any_io_executor io, TaskTimings timings) const {
  // Subscribed before any task runs: whatever is broadcast after spawn returns reaches the task.
  auto events = engine().subscribe();
  // Each task holds its own copy of the service.
  auto stream = [](CloudSync cloud, TaskTimings t) -> asio::awaitable<void> { co_await cloud.run_event_stream(t); };
  auto poll = [](CloudSync cloud, TaskTimings t) -> asio::awaitable<void> { co_await cloud.run_poll(t); };
  return {start(io, bridge_messages(*this, std::move(events))), start(io, stream(*this, timings)),
          start(io, poll(*this, timings))};
}

// ---- the web service's side -------------------------------------------------------------------

namespace {

asio::awaitable<Status> post_ok(CloudClient client, HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  MT5_CO_TRY(CloudClient::parse<json::RawJson>(response));
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> CloudClient::sync_trades(const CloudConfig& config, std::span<const CloudTrade> trades) const {
  HttpRequest request = authed(HttpMethod::post, config, "/api/v1/trades/sync");
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("trades");
  w.begin_array();
  for (const auto& t : trades) t.write(w);
  w.end_array();
  w.end_object();
  request.json_body = std::move(body);
  return post_ok(*this, std::move(request));
}

asio::awaitable<Status> CloudClient::notify_alert(const CloudConfig& config,
                                                  const protocol::AlertFiredEvent& alert) const {
  HttpRequest request = authed(HttpMethod::post, config, "/api/v1/alerts/notify");
  request.json_body = json::to_json(alert);
  return post_ok(*this, std::move(request));
}

}  // namespace mt5_bridge_core::cloud_sync
