// A peer that quotes endless distinct symbols must not grow the Risk Guard without bound, while
// every quote that a position, an order or a subscription needs stays.

#include <fmt/format.h>

#include "risk_guard/guard_fixture.hpp"

namespace mt5_bridge_core::risk_guard {
namespace {

using testing::OrderSide;

TEST_F(GuardTest, QuotesNothingNeedsAreForgottenAndNeededOnesStay) {
  RiskRules rules;  // 2 % per trade: a market order needs the symbol's quote and specification
  use_rules(rules);
  heartbeat(10'000, at(kDay, 9));
  guard().record_action(protocol::SubscribeSymbol{"EURUSD"}, 1);
  guard().update_positions({testing::position(1, "XAUUSD", OrderSide::buy, 1, 2000, 1990)});
  guard().update_pending_orders({testing::pending_order(2, "GBPUSD", OrderSide::buy, 1, 1.2, 1.19)});
  const CachedSymbolInfo spec{0.00001, 1, protocol::SymbolTradeMode::full, true};
  for (const char* symbol : {"EURUSD", "XAUUSD", "GBPUSD"}) {
    guard().update_tick(symbol, 1.1000, 1.1002);
    guard().update_symbol_info(symbol, spec);
  }
  // The Expert Advisor streams its chart's own symbol unasked: a few such quotes are kept.
  guard().update_tick("USDJPY", 150, 150.01);
  EXPECT_TRUE(guard().ticks().contains(std::string_view("USDJPY")));

  constexpr int kFlood = 200'000;
  std::size_t most_ticks = 0;
  std::size_t most_symbols = 0;
  for (int i = 0; i < kFlood; ++i) {
    const std::string name = fmt::format("S{}", i);
    guard().update_tick(name, 1, 1);
    guard().update_symbol_info(name, spec);
    most_ticks = std::max(most_ticks, guard().ticks().size());
    most_symbols = std::max(most_symbols, guard().symbols().size());
  }
  EXPECT_LE(most_ticks, 3 + kMaxSpareQuotes);
  EXPECT_LE(most_symbols, 3 + kMaxSpareQuotes);
  for (const char* symbol : {"EURUSD", "XAUUSD", "GBPUSD"}) {
    EXPECT_TRUE(guard().ticks().contains(std::string_view(symbol))) << symbol;
    EXPECT_TRUE(guard().symbols().contains(std::string_view(symbol))) << symbol;
  }
  // The subscribed symbol still trades on its kept quote and specification.
  EXPECT_TRUE(guard().validate_command(testing::order("EURUSD", OrderSide::buy, 0.1, 1.0990), clock_->utc_now_secs()));

  // A quote that arrives just before the position that needs it is kept from then on.
  guard().update_tick("NZDUSD", 0.6, 0.6001);
  guard().update_positions({testing::position(1, "XAUUSD", OrderSide::buy, 1, 2000, 1990),
                            testing::position(3, "NZDUSD", OrderSide::buy, 1, 0.6, 0.59)});
  for (std::size_t i = 0; i < 10 * kMaxSpareQuotes; ++i) guard().update_tick(fmt::format("T{}", i), 1, 1);
  EXPECT_TRUE(guard().ticks().contains(std::string_view("NZDUSD")));
  EXPECT_LE(guard().ticks().size(), 4 + kMaxSpareQuotes);

  // Once the position is gone, nothing keeps its symbol's quote through the next flood.
  guard().update_positions({});
  guard().update_pending_orders({});
  for (std::size_t i = 0; i < 10 * kMaxSpareQuotes; ++i) guard().update_tick(fmt::format("U{}", i), 1, 1);
  EXPECT_FALSE(guard().ticks().contains(std::string_view("NZDUSD")));
  EXPECT_TRUE(guard().ticks().contains(std::string_view("EURUSD")));
}

}  // namespace
}  // namespace mt5_bridge_core::risk_guard
