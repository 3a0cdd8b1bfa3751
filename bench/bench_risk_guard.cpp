// Cost of the Risk Guard's pre-trade check, which runs under the Risk Guard's lock for every trade
// command: an account with 200 open positions, 20 pending orders, a day of closed deals and 1,000
// journalled actions, with every rule on (per-trade and total risk, loss streak, averaging down,
// news filter, trades-per-day cap). Also the store write of record_action, measured apart.
//
// Target: validate_command p99 <= 20 us per call. Each benchmark reports p50_us and p99_us.
//
// After the table, how the checks grow with the account, each against a baseline of the same run:
// ORDER_SEND at 2,000 positions against 200 (p99 <= 1.2x and <= 20 us, measured interleaved), and
// update_positions with a POSITIONS snapshot of 20,000 whose profits all moved (<= 200 us), beside
// the same at 200 and the copy of the 20,000-item snapshot alone.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mt5_bridge_core/clock/clock.hpp"
#include "mt5_bridge_core/risk_guard/risk_guard.hpp"

namespace {

using namespace mt5_bridge_core;
using protocol::OrderSide;

constexpr std::int64_t kOffset = 7200;
constexpr std::int64_t kDay = 20'500;
constexpr std::int64_t kBrokerNow = kDay * 86'400 + 15 * 3600;
constexpr int kSymbols = 20;

std::string symbol_name(int i) { return fmt::format("SYM{}USD", i); }

struct Account {
  std::filesystem::path dir;
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(kBrokerNow - kOffset);
  std::unique_ptr<risk_guard::RiskGuard> guard;
  std::vector<protocol::PositionItem> positions;

  explicit Account(int position_count = 200) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-risk-guard-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    guard = std::make_unique<risk_guard::RiskGuard>(
        std::move(risk_guard::RiskStateStore::open(dir / "risk_guard.sqlite3").value()), clock);
    auto& g = *guard;
    g.on_ea_hello(1001);
    risk_guard::RiskRules rules;
    rules.daily_loss_limit_usd = 5'000;
    rules.max_loss_limit_usd = 20'000;
    rules.max_risk_per_trade_pct = 2;
    rules.max_open_risk_pct = 1'000;
    rules.news_filter_enabled = true;
    rules.loss_streak_limit = 50;
    rules.block_averaging_down = true;
    g.set_rules(rules);
    discipline::DisciplineRules discipline;
    discipline.max_trades_per_day = 100;
    discipline.stop_loss_mode = discipline::StopLossMode::after_progress;
    (void)g.update_discipline_rules(discipline);

    for (int s = 0; s < kSymbols; ++s) {
      g.update_symbol_info(symbol_name(s), {0.00001, 1, protocol::SymbolTradeMode::full, true});
      g.update_tick(symbol_name(s), 1.1, 1.1002);
    }
    for (int i = 0; i < position_count; ++i) {
      protocol::PositionItem p;
      p.ticket = 100'000 + i;
      p.symbol = symbol_name(i % kSymbols);
      p.side = OrderSide::sell;  // the new orders below are buys: no averaging-down match
      p.volume = 0.01;
      p.open_price = 1.1;
      p.sl = 1.102;
      p.tp = 1.09;
      p.profit = i % 3 ? -2.5 : 4.0;
      p.open_time = (kDay - 1) * 86'400 + i % 1'000 * 60;  // opened before today: the cap is not reached
      positions.push_back(p);
    }
    g.update_positions(positions);
    // Positions opened before today (the cap is not reached), on every symbol.
    std::vector<protocol::PendingOrderItem> orders;
    for (int i = 0; i < 20; ++i) {
      protocol::PendingOrderItem o;
      o.ticket = 200'000 + i;
      o.symbol = symbol_name(i % kSymbols);
      o.side = OrderSide::buy;
      o.volume = 0.01;
      o.price = 1.09;
      o.sl = 1.088;
      orders.push_back(o);
    }
    g.update_pending_orders(orders);
    std::vector<protocol::ClosedDealItem> deals;
    for (int i = 0; i < 600; ++i) {
      protocol::ClosedDealItem d;
      d.deal_ticket = 300'000 + i;
      d.position_id = 400'000 + i / 2;
      d.symbol = symbol_name(i % kSymbols);
      d.net_profit = i % 5 ? -1.5 : 3.0;
      d.commission = -0.2;
      d.open_time = (kDay - 1) * 86'400 + i * 100;
      d.close_time = kDay * 86'400 + i * 60;
      deals.push_back(d);
    }
    g.record_deals(deals);
    std::vector<risk_guard::NewsWindow> news;
    for (int i = 0; i < 30; ++i)
      news.push_back({i % 2 ? "EUR" : "JPY", "event", kBrokerNow - kOffset + 7200 + i * 600});
    g.set_news_windows(std::move(news));
    g.set_server_offset(kOffset);
    g.evaluate_account(1001, kBrokerNow, 100'000);
    for (int i = 0; i < 1000; ++i) {
      protocol::ModifyPosition m;
      m.ticket = 100'000 + i % 200;
      m.sl = 1.102;
      g.record_action(m, kBrokerNow - kOffset - 3600 + i);
    }
  }
  ~Account() {
    guard.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

std::vector<protocol::FrontendToBridgeCommand> commands() {
  std::vector<protocol::FrontendToBridgeCommand> out;
  for (int s = 0; s < kSymbols; ++s) {
    protocol::OrderSend o;
    o.request_id = "ord_1";
    o.symbol = symbol_name(s);
    o.side = OrderSide::buy;
    o.volume = 0.1;
    o.sl = 1.098;
    out.emplace_back(o);
  }
  return out;
}

void report(benchmark::State& state, std::vector<double>& samples_ns) {
  if (samples_ns.empty()) return;
  std::sort(samples_ns.begin(), samples_ns.end());
  const auto pick = [&](double q) {
    return samples_ns[static_cast<std::size_t>(q * static_cast<double>(samples_ns.size() - 1))] / 1000;
  };
  state.counters["p50_us"] = pick(0.50);
  state.counters["p99_us"] = pick(0.99);
}

void BM_ValidateOrderSend(benchmark::State& state) {
  Account account;
  const auto cmds = commands();
  const std::int64_t now = account.clock->utc_now_secs();
  if (auto check = account.guard->validate_command(cmds[0], now); !check) {
    state.SkipWithError(check.error().message.c_str());
    return;
  }
  std::vector<double> samples;
  samples.reserve(1 << 20);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = account.guard->validate_command(cmds[i++ % cmds.size()], now);
    benchmark::DoNotOptimize(result);
    samples.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, samples);
}
BENCHMARK(BM_ValidateOrderSend);

void BM_ValidateModifyPosition(benchmark::State& state) {
  Account account;
  const std::int64_t now = account.clock->utc_now_secs();
  std::vector<protocol::FrontendToBridgeCommand> cmds;
  for (int i = 0; i < 200; ++i) {
    protocol::ModifyPosition m;
    m.ticket = 100'000 + i;
    m.sl = 1.1025;  // widened: per-trade risk and the total over every position and order
    m.tp = 1.09;
    cmds.emplace_back(m);
  }
  if (auto check = account.guard->validate_command(cmds[0], now); !check) {
    state.SkipWithError(check.error().message.c_str());
    return;
  }
  std::vector<double> samples;
  samples.reserve(1 << 20);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = account.guard->validate_command(cmds[i++ % cmds.size()], now);
    benchmark::DoNotOptimize(result);
    samples.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, samples);
}
BENCHMARK(BM_ValidateModifyPosition);

// One journal row per call: one SQLite transaction committed to the WAL.
void BM_RecordActionStoreWrite(benchmark::State& state) {
  Account account;
  protocol::ClosePosition close;
  close.ticket = 100'001;
  close.volume = 0.01;
  close.reason = "bench";
  const protocol::FrontendToBridgeCommand command = close;
  std::vector<double> samples;
  std::int64_t at = account.clock->utc_now_secs();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    account.guard->record_action(command, ++at);
    samples.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, samples);
}
BENCHMARK(BM_RecordActionStoreWrite)->Iterations(2000);

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// Microseconds of each of `calls` runs of `f`.
template <class F>
void time_calls(std::vector<double>& us, int calls, F&& f) {
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f(i);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
}

void order_send_scaling() {
  Account small(200), large(2'000);
  const auto cmds = commands();
  const std::int64_t now = small.clock->utc_now_secs();
  for (auto* a : {&small, &large}) {
    if (auto check = a->guard->validate_command(cmds[0], now); !check) {
      fmt::print("ORDER_SEND refused in the scaling run: {}\n", check.error().message);
      return;
    }
  }
  std::vector<double> small_us, large_us;
  // Rounds alternate between the two accounts so the machine's load falls on both alike.
  for (int round = 0; round < 100; ++round) {
    for (auto [a, us] : {std::pair{&small, &small_us}, std::pair{&large, &large_us}}) {
      time_calls(*us, 1'000, [&](int i) {
        auto result = a->guard->validate_command(cmds[static_cast<std::size_t>(i) % cmds.size()], now);
        benchmark::DoNotOptimize(result);
      });
    }
  }
  const double p99_small = percentile(small_us, 0.99), p99_large = percentile(large_us, 0.99);
  fmt::print("validate_command ORDER_SEND p99: 2,000 positions {:.2f} us (target <= 20), 200 positions {:.2f} us in the "
             "same run, ratio {:.2f} (target <= 1.2); p50 {:.2f} / {:.2f} us\n",
             p99_large, p99_small, p99_large / p99_small, percentile(large_us, 0.5), percentile(small_us, 0.5));
}

// Every snapshot moves every profit a little, as prices do; the tickets stay.
double update_positions_us(Account& a, int calls, std::vector<double>& us) {
  std::array<std::vector<protocol::PositionItem>, 2> moved{a.positions, a.positions};
  for (auto& p : moved[1]) p.profit += 0.01;
  time_calls(us, calls, [&](int i) {
    auto changed = a.guard->update_positions(moved[static_cast<std::size_t>(i) % 2]);
    benchmark::DoNotOptimize(changed);
  });
  return percentile(us, 0.5);
}

void update_positions_scaling() {
  Account small(200), large(20'000);
  std::vector<double> small_us, large_us, copy_us;
  for (int round = 0; round < 10; ++round) {
    update_positions_us(small, 20, small_us);
    update_positions_us(large, 20, large_us);
    time_calls(copy_us, 20, [&](int) {
      auto copy = large.positions;
      benchmark::DoNotOptimize(copy.data());
    });
  }
  // A position closes: the tickets change, so the snapshot is matched by ticket.
  std::vector<double> closed_us;
  auto fewer = large.positions;
  time_calls(closed_us, 10, [&](int i) {
    if (i % 2 == 0) {
      fewer.pop_back();
    } else {
      fewer.push_back(large.positions[fewer.size()]);
    }
    auto changed = large.guard->update_positions(fewer);
    benchmark::DoNotOptimize(changed);
  });
  fmt::print("update_positions, every profit moved: 20,000 positions p50 {:.1f} us, p99 {:.1f} us (target <= 200); 200 "
             "positions p50 {:.1f} us in the same run; copying the 20,000-item snapshot alone p50 {:.1f} us, "
             "update/copy {:.2f}; a snapshot with one position closed or opened at 20,000: p50 {:.1f} us\n",
             percentile(large_us, 0.5), percentile(large_us, 0.99), percentile(small_us, 0.5), percentile(copy_us, 0.5),
             percentile(large_us, 0.5) / percentile(copy_us, 0.5), percentile(closed_us, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  order_send_scaling();
  update_positions_scaling();
  return 0;
}
