/*
 * Reads and changes the Risk Guard's rules. Reads and the lock reset go straight to the guard
 * under its lock, on the caller's thread; saves go through the cloud sync service as coroutines on
 * the io context, and spawn_save passes their results to `done`.
 */
#include "commands/risk_rules.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <utility>

namespace varnello::desktop {

using mt5_bridge_core::Result;
using mt5_bridge_core::mt5_server::BridgeEngine;

namespace {

template <class T>
void spawn_save(asio::io_context& io, asio::awaitable<Result<T>> save, std::function<void(Result<T>)> done) {
  asio::co_spawn(io, std::move(save), [done = std::move(done)](std::exception_ptr failure, Result<T> result) {
    // After an exception `result` is only a default value, so it is not passed on as if the save
    // had answered.
    if (!failure) done(std::move(result));
  });
}

}  // namespace

DisciplineRulesView get_discipline_rules(const BridgeEngine& engine) {
  // The lock lasts until the returned view is built, so the caller gets a value of its own.
  return engine.lock_risk_guard()->discipline().view();
}

void update_risk_rules(asio::io_context& io, const mt5_bridge_core::cloud_sync::CloudSync& cloud,
                       std::optional<std::int64_t> account, RiskRules rules,
                       std::function<void(Result<RiskRulesView>)> done) {
  spawn_save(io, cloud.update_rules(account, rules), std::move(done));
}

void update_discipline_rules(asio::io_context& io, const mt5_bridge_core::cloud_sync::CloudSync& cloud,
                             std::optional<std::int64_t> account, DisciplineRules rules,
                             std::function<void(Result<DisciplineRulesView>)> done) {
  spawn_save(io, cloud.update_discipline(account, rules), std::move(done));
}

mt5_bridge_core::Status reset_max_drawdown_lock(const BridgeEngine& engine) {
  return engine.lock_risk_guard()->reset_max_drawdown_lock();
}

}  // namespace varnello::desktop
