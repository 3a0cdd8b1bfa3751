// Throughput of the bridge protocol's readers and writers on the lines the Expert Advisor streams
// most: TICK lines, a POSITIONS snapshot of 200 positions and a 1 MiB HISTORY answer; and of
// writing TICK events for the interface.
//
// Targets on one core: TICK reading >= 1,000,000 lines/s; POSITIONS and HISTORY reading
// >= 300 MB/s; TICK writing >= 2,000,000 messages/s. After the table, the kit's TICK reading
// against a bare simdjson DOM parse of the same lines, interleaved in the same run: >= 75%.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"

namespace {

using namespace mt5_bridge_core;
using namespace mt5_bridge_core::protocol;

// TICK lines as the Expert Advisor formats them: compact, "type" first, six decimals.
std::vector<std::string> tick_lines() {
  static const char* symbols[] = {"EURUSD", "GBPUSD", "USDJPY", "XAUUSD", "US500.cash", "BTCUSD"};
  std::vector<std::string> lines;
  for (int i = 0; i < 1024; ++i) {
    const double bid = 1.08 + i * 0.000013;
    lines.push_back(fmt::format(R"({{"type":"TICK","symbol":"{}","bid":{:.6f},"ask":{:.6f},"spread":{},"ts":{}}})",
                                symbols[i % 6], bid, bid + 0.00012, 12 + i % 7, 1700000000000LL + i * 50));
  }
  return lines;
}

std::string positions_line(int count) {
  std::string line = R"({"type":"POSITIONS","items":[)";
  for (int i = 0; i < count; ++i) {
    if (i) line += ',';
    line += fmt::format(
        R"({{"ticket":{},"symbol":"EURUSD","side":"{}","volume":{:.2f},"openPrice":{:.5f},"sl":{:.5f},"tp":{:.5f},)"
        R"("profit":{:.2f},"swap":{:.2f},"openTime":{}}})",
        500000 + i, i % 2 ? "SELL" : "BUY", 0.01 * (1 + i % 50), 1.08 + i * 0.0001, 1.07 + i * 0.0001,
        1.09 + i * 0.0001, -12.5 + i, -0.3 * (i % 4), 1700000000 + i * 60);
  }
  line += "]}";
  return line;
}

std::string history_line(std::size_t min_bytes) {
  std::string line = R"({"type":"HISTORY","requestId":"risk_guard_1b4e28ba-2fa1-11d2-883f-0016d3cca427","items":[)";
  for (int i = 0; line.size() < min_bytes; ++i) {
    if (i) line += ',';
    line += fmt::format(
        R"({{"dealTicket":{},"positionId":{},"symbol":"GBPUSD","side":"{}","volume":{:.2f},"openPrice":{:.5f},)"
        R"("closePrice":{:.5f},"sl":{:.5f},"initialSl":{:.5f},"tp":{:.5f},"commission":{:.2f},"swap":{:.2f},)"
        R"("netProfit":{:.2f},"balanceAfter":{:.2f},"openTime":{},"closeTime":{}}})",
        9000000 + i, 5000000 + i / 2, i % 2 ? "SELL" : "BUY", 0.01 * (1 + i % 30), 1.25 + i * 0.00001,
        1.2512 + i * 0.00001, 1.245, 1.244, 1.26, -0.7, -0.12 * (i % 3), 11.3 - i % 17, 10000.0 + i * 3.1,
        1699000000 + i * 600, 1699000300 + i * 600);
  }
  line += "]}";
  return line;
}

void count_lines(benchmark::State& state, std::int64_t lines, std::int64_t bytes) {
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ReadTickLines(benchmark::State& state) {
  const auto lines = tick_lines();
  json::Parser parser;
  std::size_t i = 0;
  std::int64_t count = 0;
  std::int64_t bytes = 0;
  Mt5InboundMessage message;
  for (auto _ : state) {
    const std::string& line = lines[i++ & 1023];
    auto value = parser.parse(line);
    if (!value || !read_inbound(*value, message)) std::abort();
    benchmark::DoNotOptimize(message);
    ++count;
    bytes += static_cast<std::int64_t>(line.size());
  }
  count_lines(state, count, bytes);
}
BENCHMARK(BM_ReadTickLines);

void read_one_line(benchmark::State& state, const std::string& line) {
  json::Parser parser;
  std::int64_t count = 0;
  for (auto _ : state) {
    auto message = read_inbound(parser, line);
    if (!message) std::abort();
    benchmark::DoNotOptimize(message);
    ++count;
  }
  count_lines(state, count, count * static_cast<std::int64_t>(line.size()));
}

void BM_ReadPositions200(benchmark::State& state) { read_one_line(state, positions_line(200)); }
BENCHMARK(BM_ReadPositions200);

void BM_ReadHistory1MiB(benchmark::State& state) { read_one_line(state, history_line(1 << 20)); }
BENCHMARK(BM_ReadHistory1MiB);

Tick sample_tick(int i) {
  Tick tick;
  tick.symbol = "EURUSD";
  tick.bid = 1.08 + i * 0.000013;
  tick.ask = tick.bid + 0.00012;
  tick.spread = 12;
  tick.ts = 1700000000000LL + i * 50;
  return tick;
}

// The event task writes each message into a fresh string that becomes the event's payload.
void BM_WriteTickMessages(benchmark::State& state) {
  std::vector<BridgeToFrontendMessage> messages;
  for (int i = 0; i < 1024; ++i) messages.emplace_back(sample_tick(i));
  std::size_t i = 0;
  std::int64_t count = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_message(messages[i++ & 1023]);
    bytes += static_cast<std::int64_t>(text.size());
    benchmark::DoNotOptimize(text);
    ++count;
  }
  count_lines(state, count, bytes);
}
BENCHMARK(BM_WriteTickMessages);

// The same into one reused buffer: the writer's own cost without the allocation.
void BM_WriteTickMessagesReusedBuffer(benchmark::State& state) {
  std::vector<BridgeToFrontendMessage> messages;
  for (int i = 0; i < 1024; ++i) messages.emplace_back(sample_tick(i));
  std::string out;
  std::size_t i = 0;
  std::int64_t count = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    write_message(messages[i++ & 1023], out);
    bytes += static_cast<std::int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
    ++count;
  }
  count_lines(state, count, bytes);
}
BENCHMARK(BM_WriteTickMessagesReusedBuffer);

// Lines per second of `round` over `lines`, the best of a few short rounds.
template <class Round>
double best_rate(const std::vector<std::string>& lines, Round&& round) {
  using Clock = std::chrono::steady_clock;
  constexpr int kPasses = 200;
  const auto start = Clock::now();
  for (int pass = 0; pass < kPasses; ++pass) round();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(lines.size()) * kPasses / secs;
}

// The kit as the engine uses it (the line parsed where it stands, then the typed message built
// in place) against simdjson's DOM parse alone, on the same padded TICK lines with one reused
// parser each; rounds alternate so load on the machine falls on both alike, and each side keeps
// its best round.
void kit_against_dom() {
  const auto lines = tick_lines();
  std::vector<simdjson::padded_string> padded;
  for (const auto& line : lines) padded.emplace_back(line);
  json::Parser kit;
  simdjson::dom::parser dom;
  Mt5InboundMessage message;
  std::size_t sink = 0;
  double kit_rate = 0, dom_rate = 0;
  for (int round = 0; round < 15; ++round) {
    dom_rate = std::max(dom_rate, best_rate(lines, [&] {
      for (const auto& line : padded) {
        simdjson::dom::element root;
        if (dom.parse(line).get(root) != simdjson::SUCCESS) std::abort();
        sink += root.is_object();
      }
    }));
    kit_rate = std::max(kit_rate, best_rate(lines, [&] {
      for (const auto& line : padded) {
        auto value = kit.parse_padded(line);
        if (!value || !read_inbound(*value, message)) std::abort();
        sink += message.index();
      }
    }));
  }
  benchmark::DoNotOptimize(sink);
  fmt::print("kit: TICK line -> typed message {:.2f} M lines/s; raw simdjson DOM parse of the same lines {:.2f} M lines/s; "
             "kit/DOM {:.0f}% (target >= 75%)\n",
             kit_rate / 1e6, dom_rate / 1e6, 100 * kit_rate / dom_rate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kit_against_dom();
  return 0;
}
