// Deal uploads: a history's closed deals as the web service's trades with UTC times, those not yet
// uploaded sent in chunks and marked, one history after another on a queue of their own.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <span>
#include <utility>

#include "cloud_sync/sync_steps.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"
#include "mt5_bridge_core/json/fields.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {

namespace {

// The quoted names are the keys of the JSON that the web service receives; a new member of
// `CloudTrade` is not sent until it has a line here and one in `to_cloud_trade`.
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

// Copies the deal as it is except for its two times, which are on the broker's clock and are
// turned into UTC text. Each time is converted on its own, so an open and a close need not share
// one offset.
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

// Takes the service by value, so the coroutine's own copy keeps the store behind the raw pointer
// alive. A failure is only logged; the marks then stay and those deals are not sent again.
asio::awaitable<void> clear_synced_logged(CloudSync cloud, std::int64_t login) {
  CloudStore* store = &cloud.store();
  auto cleared = co_await on_pool(cloud, [store, login] { return store->clear_synced(login); });
  if (!cleared) log::core()->warn("cloud sync: clearing synced deals failed: {}", cleared.error().message);
}

// The answer's value is dropped, but it must still parse: if it does not, the caller gets an error
// and does not mark the chunk as uploaded.
asio::awaitable<Status> post_ok(CloudClient client, HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  MT5_CO_TRY(CloudClient::parse<json::RawJson>(response));
  co_return Status{};
}

// The body is written before the coroutine starts, so `trades` has to stay valid only for this
// call. An empty span would send {"trades":[]}.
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

// Uploads what one history holds beyond the marked deals. Each early return leaves the unsent
// deals unmarked, so a later history containing them offers them again. It uses `this` across
// suspensions, so the object must outlive the coroutine.
asio::awaitable<void> CloudSync::upload_deals(std::int64_t login, std::vector<protocol::ClosedDealItem> deals) const {
  const std::optional<CloudConfig> config = co_await this->config();
  if (!config) co_return;

  // The deals' account may no longer be the one connected: its own observations give its clock.
  const AccountContext context = account();
  if (!context.account_login) co_return;
  std::optional<broker_clock::BrokerClock> clock;
  CloudStore* store = &this->store();
  // For the connected account the clock already in the context is used; for another login it is
  // inferred from that login's stored observations.
  if (*context.account_login == login) {
    clock = context.clock;
  } else {
    auto observations = co_await on_pool(*this, [store, login] { return store->offset_observations(login); });
    if (observations) clock = infer(*observations);
  }
  // Without a clock the times cannot be given in UTC, so nothing is sent instead of trades with
  // wrong times.
  if (!clock) co_return;

  // One deal whose `balance_after` is not zero is enough; an empty history leaves this false.
  const bool has_metrics = std::any_of(deals.begin(), deals.end(), [](const auto& d) { return !(d.balance_after == 0); });
  if (has_metrics) {
    // The claim succeeds once per login, so the marks are cleared once and not with every history
    // that has metrics. If recording it fails, the upload still goes on with the marks as they
    // are.
    auto claimed = co_await on_pool(*this, [store, login] { return store->claim_backfill(login, kTradeMetricsBackfill); });
    if (!claimed) {
      log::core()->warn("cloud sync: recording backfill failed: {}", claimed.error().message);
    } else if (*claimed) {
      log::core()->info("cloud sync: EA sends trade metrics now; re-syncing history for {}", login);
      // This has to come before `filter_unsynced` below: with the marks gone, the deals in hand
      // count as unsynced and go out again with their metrics in this same run.
      co_await clear_synced_logged(*this, login);
      request_history(co_await asio::this_coro::executor, kHistoryLookbackSecs, std::chrono::milliseconds{1'000});
    }
  }

  std::vector<std::int64_t> tickets;
  tickets.reserve(deals.size());
  for (const auto& d : deals) tickets.push_back(d.deal_ticket);
  auto unsynced = co_await on_pool(*this, [store, login, &tickets] { return store->filter_unsynced(login, tickets); });
  if (!unsynced) {
    log::core()->warn("cloud sync: reading synced deals failed: {}", unsynced.error().message);
    co_return;
  }
  std::vector<CloudTrade> trades;
  for (const auto& d : deals)
    if (unsynced->contains(d.deal_ticket)) trades.push_back(to_cloud_trade(d, login, *clock));
  if (trades.empty()) co_return;

  // The last chunk may be shorter: were `kUploadChunk` 100, 250 trades would go as 100, 100 and
  // 50.
  for (std::size_t start = 0; start < trades.size(); start += kUploadChunk) {
    const std::span<const CloudTrade> chunk(trades.data() + start, std::min(kUploadChunk, trades.size() - start));
    // The first failed chunk ends the run. Chunks sent before it stay marked, and the rest remains
    // unsynced.
    if (auto sent = co_await client().sync_trades(*config, chunk); !sent) {
      log::core()->warn("cloud trade sync failed: {}", sent.error().message);
      set_error(sent.error().message);
      co_return;
    }
    // Marked only after the service accepted the chunk; marking first would lose the deals for
    // good if the request then failed.
    std::vector<std::int64_t> marked;
    marked.reserve(chunk.size());
    for (const auto& t : chunk) marked.push_back(t.deal_ticket);
    auto saved = co_await on_pool(*this, [store, login, &marked] { return store->mark_synced(login, marked); });
    // A failed mark does not stop the loop. The service has these trades, but the next history
    // will find them unmarked and send them once more.
    if (!saved) log::core()->warn("cloud sync: recording synced deals failed: {}", saved.error().message);
    record_upload(chunk.size(), now_secs(*this));
  }
  log::core()->info("cloud sync uploaded {} closed trades", trades.size());
}

// Runs the queued jobs in order, one at a time, until none is left. The empty check and the
// clearing of `uploading` share one lock: otherwise a job queued between them would see a running
// loop that is about to end, and would wait until another was queued.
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
      // Moved into a local that lives through the await: a lambda's coroutine reads its captures
      // from the function object. The lock is released before the job runs, so jobs can queue
      // further ones.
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
    // `exchange` returns the old flag, so only the caller that finds it false starts the loop; a
    // second job queued meanwhile is left to the loop already running.
    start = !std::exchange(t.uploading, true);
  }
  if (start) {
    // The service is passed as an argument and not captured, because the coroutine's frame keeps
    // its parameters while the lambda itself is a temporary.
    asio::co_spawn(
        std::move(io), [](CloudSync cloud) -> asio::awaitable<void> { co_await cloud.run_uploads(); }(*this),
        asio::detached);
  }
}

// Queues a job of its own and waits for it. As the queue runs in order, every job queued earlier
// has ended by then; jobs queued later are not waited for. The timer has no real expiry and serves
// only as a signal that `cancel` gives.
asio::awaitable<void> CloudSync::uploads_drained() const {
  auto executor = co_await asio::this_coro::executor;
  auto done = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  queue_upload(executor, [done]() -> asio::awaitable<void> {
    done->cancel();
    co_return;
  });
  asio::error_code ignored;
  // The cancelled wait ends with an error code, which is the expected outcome here; the redirect
  // keeps it from being thrown.
  co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace mt5_bridge_core::cloud_sync
