#pragma once

// A Risk Guard over a real risk_guard.sqlite3 in a temporary folder, with a hand-moved clock.
// Broker time runs kOffset seconds ahead of UTC, as the engine measures it from heartbeats.

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "discipline/builders.hpp"
#include "mt5_bridge_core/clock/clock.hpp"
#include "mt5_bridge_core/risk_guard/risk_guard.hpp"
#include "support/temp_dir.hpp"

namespace mt5_bridge_core::risk_guard {

class GuardTest : public ::testing::Test {
 public:
  static constexpr std::int64_t kLogin = 5001;
  static constexpr std::int64_t kDay = 20'500;  // a broker day key
  static constexpr std::int64_t kOffset = 7'200;

  // Broker seconds of a clock time on broker day `day`.
  static std::int64_t at(std::int64_t day, int h, int m = 0, int s = 0) {
    return day * kSecsPerDay + h * 3600 + m * 60 + s;
  }

  RiskGuard& guard() {
    if (!guard_) restart();
    return *guard_;
  }
  // Drops the Risk Guard and its connection and builds a new one from the file, as a restart does.
  void restart() {
    guard_.reset();
    auto store = RiskStateStore::open(dir_.db());
    ASSERT_TRUE(store) << store.error().message;
    guard_.emplace(std::move(*store), clock_);
  }
  using Authorizer = int (*)(void*, int action, const char* table, const char*, const char*, const char*);
  // Restarts as `restart` does, on a connection that asks `authorizer` about every statement, and
  // selects the account.
  void restart_with(Authorizer authorizer) {
    guard_.reset();
    auto db = std::make_unique<SQLite::Database>(dir_.db(), SQLite::OPEN_READWRITE, state_store::kBusyTimeoutMs);
    sqlite3_set_authorizer(db->getHandle(), authorizer, nullptr);
    auto store = RiskStateStore::init(std::move(db));
    ASSERT_TRUE(store) << store.error().message;
    guard_.emplace(std::move(*store), clock_);
    guard().select_account(kLogin);
  }
  // Restarts on a connection that refuses as many SELECTs as `selects_to_refuse` says (none until
  // the test sets it), a busy or broken database as the reads see it.
  void restart_refusing_selects() {
    selects_to_refuse = 0;
    restart_with([](void*, int action, const char*, const char*, const char*, const char*) -> int {
      if (action != SQLITE_SELECT || selects_to_refuse == 0) return SQLITE_OK;
      --selects_to_refuse;
      return SQLITE_DENY;
    });
  }
  static inline int selects_to_refuse = 0;

  // The engine's handling of one heartbeat at broker time `broker_now`.
  AccountEvaluation heartbeat(double equity, std::int64_t broker_now, std::int64_t login = kLogin) {
    clock_->set(broker_now - kOffset);
    guard().set_server_offset(kOffset);
    return guard().evaluate_account(login, broker_now, equity);
  }
  // Selects the account and puts `rules` in force.
  void use_rules(const RiskRules& rules) {
    guard().select_account(kLogin);
    guard().set_rules(rules);
  }
  // A maximum loss of 800 in force and 900 lost from a 10,000 peak on `kDay`: the permanent lock.
  void lock_max_drawdown();
  SQLite::Database raw() { return SQLite::Database(dir_.db(), SQLite::OPEN_READWRITE, state_store::kBusyTimeoutMs); }
  std::optional<PersistedRiskState> stored_state(std::int64_t login = kLogin) {
    auto store = RiskStateStore::open(dir_.db());
    return store.value().load_state(login).value();
  }
  static std::string text(const Status& s) { return s ? std::string() : s.error().message; }

  testing::TempDir dir_;
  std::shared_ptr<clock::ManualClock> clock_ = std::make_shared<clock::ManualClock>(at(kDay, 10) - kOffset);
  std::optional<RiskGuard> guard_;
};

inline RiskRules no_limits() {
  RiskRules r;
  r.max_risk_per_trade_pct = 0;
  r.require_stop_loss = false;
  return r;
}

inline void GuardTest::lock_max_drawdown() {
  RiskRules rules = no_limits();
  rules.max_loss_limit_usd = 800;
  use_rules(rules);
  heartbeat(10'000, at(kDay, 9));
  heartbeat(9'100, at(kDay, 10));
}

}  // namespace mt5_bridge_core::risk_guard
