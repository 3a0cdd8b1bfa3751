// Heartbeats of the Expert Advisor's account: the broker's offset from UTC, recorded per account
// so the clock model (and with it the UTC times of uploaded deals) can be inferred, and the
// account the Risk Guard and the rules pull follow.

#include <asio/this_coro.hpp>

#include <cmath>
#include <limits>
#include <span>

#include "cloud_sync/sync_steps.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {

std::int64_t broker_offset(std::int64_t server_time, std::int64_t now_utc) {
  // The Expert Advisor may send any 64-bit clock: the difference stops at the range's ends.
  const std::int64_t lead = broker_clock::sat_sub(server_time, now_utc);
  const double steps = std::round(static_cast<double>(lead) / static_cast<double>(kOffsetStepSecs));
  const double secs = steps * static_cast<double>(kOffsetStepSecs);
  if (std::isnan(secs)) return 0;
  if (secs >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (secs <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(secs);
}

namespace {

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

}  // namespace

std::optional<broker_clock::BrokerClock> infer(const std::vector<OffsetObservation>& observations) {
  return broker_clock::BrokerClock::infer(std::span<const broker_clock::OffsetSample>(observations));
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
    log::core()->warn("cloud sync: recording broker offset failed: {}", failed->message);
    co_return;
  }
  const auto before = infer(*record.before);
  const auto after = infer(*record.after);
  update_account([&](AccountContext& c) {
    c.recorded_offset = offset;
    c.clock = after;
  });
  if (before && after != before) {
    log::core()->info("broker clock model changed to {}; re-syncing history with corrected times",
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

}  // namespace mt5_bridge_core::cloud_sync
