// Heartbeats of the Expert Advisor's account: the broker's offset from UTC, recorded per account
// so the clock model (and with it the UTC times of uploaded deals) can be inferred, and the
// account the Risk Guard and the rules pull follow. The offset is believed with hysteresis, on
// this machine's clock: a change must hold before the history is asked for and uploaded again.

#include <asio/this_coro.hpp>

#include <span>

#include "cloud_sync/sync_steps.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {

std::int64_t broker_offset(std::int64_t server_time, std::int64_t now_utc) {
  return broker_clock::rounded_lead(server_time, now_utc);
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
  const std::int64_t measured = broker_offset(server_time, now);
  update_account([&](AccountContext& c) { c.account_login = login; });

  // Only this task writes the recorded offset, the model and the task's offset state, one
  // heartbeat at a time, so the store calls run without the context's lock and the io thread
  // never waits for SQLite.
  Tasks& t = tasks();
  CloudStore* store = &this->store();
  if (t.offsets_loaded_for != login) {
    // Another account: what its own observations say is believed until its clock is seen to change.
    auto observations = co_await on_pool(*this, [store, login] { return store->offset_observations(login); });
    if (!observations) {
      log::core()->warn("cloud sync: recording broker offset failed: {}", observations.error().message);
      co_return;
    }
    std::optional<std::int64_t> latest;
    if (!observations->empty()) latest = observations->back().second;
    update_account([&](AccountContext& c) {
      c.recorded_offset = latest;
      c.broker_offset = latest;
      c.clock = infer(*observations);
    });
    t.offsets_loaded_for = login;
    t.offset_candidate.reset();
    t.offset_changed_at.reset();
  }
  if (measured < -kMaxBrokerOffsetSecs || measured > kMaxBrokerOffsetSecs) co_return;
  const std::optional<std::int64_t> believed = account().recorded_offset;
  if (believed == measured) {
    t.offset_candidate.reset();
    co_return;
  }
  // The first offset of an account is believed at once (a first model re-sends nothing); a change
  // only once it has held, and not again within the spacing.
  std::int64_t observed = now;
  if (believed) {
    if (!t.offset_candidate || t.offset_candidate->first != measured) {
      t.offset_candidate.emplace(measured, now);
      co_return;
    }
    if (broker_clock::sat_sub(now, t.offset_candidate->second) < kOffsetSettleSecs) co_return;
    if (t.offset_changed_at && broker_clock::sat_sub(now, *t.offset_changed_at) < kOffsetChangeSpacingSecs) co_return;
    observed = t.offset_candidate->second;
  }

  OffsetRecord record = co_await on_pool(*this, [store, login, observed, measured] {
    return record_offset_in(*store, login, observed, measured);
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
    c.recorded_offset = measured;
    c.broker_offset = measured;
    c.clock = after;
  });
  t.offset_candidate.reset();
  if (believed) t.offset_changed_at = now;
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
