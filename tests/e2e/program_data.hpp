#pragma once
// What a whole-program test stores in the program's data folder before it starts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mt5_bridge_core/state_store/state_store.hpp"

namespace varnello::e2e {

// Saves `rules` as the machine's Risk Guard rules where the program will find them (the data
// folder with_display.sh made for this run).
inline void store_machine_rules(const mt5_bridge_core::state_store::RiskRules& rules) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr) << "run under with_display.sh";
  const auto dir = std::filesystem::path(data_home) / "app.varnello.desktop";
  std::filesystem::create_directories(dir);
  auto store = mt5_bridge_core::state_store::RiskStateStore::open(dir / "risk_guard.sqlite3");
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store->save_machine_rules(rules));
}

// Rules that let an order without a stop-loss through, stored where the program will find them.
inline void store_permissive_rules() {
  mt5_bridge_core::state_store::RiskRules rules;
  rules.require_stop_loss = false;
  rules.max_risk_per_trade_pct = 0;
  store_machine_rules(rules);
}

}  // namespace varnello::e2e
