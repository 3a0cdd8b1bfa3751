// The bridge engine end to end over loopback, each figure with its baseline from the same run:
//   - inbound TICK lines through the engine to one broadcast receiver, against (a) a plain line
//     reader of the same socket stream (>= 20%) and (b) a reader thread that reads and parses
//     each line with the kit into a typed message (>= 80%); with the heap allocations per line
//     while the engine runs (none in steady state);
//   - at 1,000 quotes/s, sender write -> receiver receipt against a plain blocking reader thread:
//     p50 <= 1.1x, p99 <= 250 us; beside it a bare Asio coroutine reader, the event loop the engine
//     runs on without the engine;
//   - 10,000 commands through write_raw_command to the simulated Expert Advisor and back as
//     acknowledgements: p99 round trip;
//   - resident set over 10 million lines with a receiver that never reads: flat within 5%.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ea_sim/ea_sim.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"

// Every heap allocation of the process is counted, so the engine's allocations per line can be
// measured while it runs.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace mt5_bridge_core;
using namespace std::chrono_literals;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string tick_line(std::int64_t seq) {
  return fmt::format(R"({{"type":"TICK","symbol":"EURUSD","bid":{:.6f},"ask":{:.6f},"spread":12,"ts":{}}})" "\n",
                     1.08 + static_cast<double>(seq % 1000) * 0.00001, 1.08012 + static_cast<double>(seq % 1000) * 0.00001,
                     seq);
}

std::string tick_block(std::int64_t first, std::int64_t count) {
  std::string out;
  for (std::int64_t i = 0; i < count; ++i) out += tick_line(first + i);
  return out;
}

double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A running engine on its own io thread.
struct Engine {
  Engine() : dir(std::filesystem::temp_directory_path() / fmt::format("bench_bridge_{}", ::getpid())) {
    std::filesystem::create_directories(dir);
    auto store = state_store::RiskStateStore::open(dir / "risk_guard.sqlite3");
    if (!store) throw std::runtime_error(store.error().message);
    engine.emplace(io, risk_guard::RiskGuard(std::move(*store), clock::system_clock()));
    mt5_server::BridgeConfig config;
    config.bind_addr = "127.0.0.1:0";
    port = engine->start_mt5_server(config).value();
    work.emplace(io.get_executor());
    thread = std::thread([this] { io.run(); });
  }
  ~Engine() {
    work.reset();
    io.stop();
    thread.join();
    std::filesystem::remove_all(dir);
  }
  void wait_connections(std::size_t n) const {
    while (engine->connections().size() != n || (n && !engine->connections().back().second)) std::this_thread::sleep_for(1ms);
  }

  std::filesystem::path dir;
  // One thread runs it, as in the desktop program.
  asio::io_context io{1};
  std::optional<mt5_server::BridgeEngine> engine;
  std::uint16_t port = 0;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
};

struct Client {
  explicit Client(std::uint16_t port) : socket(io) {
    socket.connect({asio::ip::address_v4::loopback(), port});
    socket.set_option(tcp::no_delay(true));
  }
  void write(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }
  asio::io_context io;
  tcp::socket socket;
};

// Ticks (with ts >= 0) counted by a receiver coroutine on the engine's io thread, as the desktop's
// event task would take them.
struct TickCounter {
  std::atomic<std::int64_t> received{0};
  std::atomic<std::int64_t> missed{0};
  std::atomic<std::int64_t> last_ts{-1};
  std::vector<Clock::time_point>* arrivals = nullptr;

  void start(Engine& e) {
    asio::co_spawn(
        e.io,
        [this, rx = e.engine->subscribe()]() mutable -> asio::awaitable<void> {
          std::vector<mt5_server::EventReceiver::Item> ready;
          for (;;) {
            co_await rx.recv_ready(ready);
            const auto now = Clock::now();
            for (const auto& got : ready) {
              if (got.kind == broadcast::RecvKind::closed) co_return;
              if (got.kind == broadcast::RecvKind::lagged) {
                missed += static_cast<std::int64_t>(got.missed);
                continue;
              }
              if (const auto* tick = std::get_if<protocol::Tick>(got.message.get())) {
                if (arrivals && tick->ts >= 0 && static_cast<std::size_t>(tick->ts) < arrivals->size())
                  (*arrivals)[static_cast<std::size_t>(tick->ts)] = now;
                last_ts.store(tick->ts, std::memory_order_release);
                received.fetch_add(1, std::memory_order_release);
              }
            }
          }
        },
        asio::detached);
  }
};

void hello(Client& c) {
  c.write(protocol::write_inbound(protocol::Hello{"0.8.0", 42, std::nullopt}) + "\n");
}

// Lines per second through a reader thread that splits the socket stream into lines and hands
// each to `consume`.
template <class Consume>
double loopback_rate(const std::string& block, std::int64_t lines_per_block, int blocks, Consume&& consume) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket reader(io);
  std::int64_t counted = 0;
  Clock::time_point end;
  const std::int64_t total = lines_per_block * blocks;
  std::thread read_thread([&] {
    acceptor.accept(reader);
    // Same buffer size as the engine's reader: a plain line counter over 8 KiB reads.
    std::vector<char> buf(8192);
    std::error_code ec;
    // It splits the stream into lines (carrying a partial line over) and hands each on.
    std::string partial;
    while (counted < total) {
      const std::size_t n = reader.read_some(asio::buffer(buf), ec);
      if (ec) break;
      const char* p = buf.data();
      const char* stop = p + n;
      while (const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)))) {
        std::string_view line(p, static_cast<std::size_t>(nl - p));
        if (!partial.empty()) {
          partial.append(line);
          line = partial;
        }
        consume(line);
        partial.clear();
        ++counted;
        p = nl + 1;
      }
      partial.append(p, static_cast<std::size_t>(stop - p));
    }
    end = Clock::now();
  });
  tcp::socket writer(io);
  writer.connect(acceptor.local_endpoint());
  const auto start = Clock::now();
  for (int b = 0; b < blocks; ++b) asio::write(writer, asio::buffer(block));
  read_thread.join();
  return static_cast<double>(counted) / std::chrono::duration<double>(end - start).count();
}

// The plain reader: a consumer that only looks at each line's length, the socket's own line rate.
double plain_reader_rate(const std::string& block, std::int64_t lines_per_block, int blocks) {
  std::size_t bytes = 0;
  const double rate = loopback_rate(block, lines_per_block, blocks, [&](std::string_view line) { bytes += line.size(); });
  if (bytes == 0) std::abort();
  return rate;
}

// The same reader parsing each line with the kit into a typed message, as the engine does, but
// with nothing after it: the parsing floor under the engine.
double parsing_reader_rate(const std::string& block, std::int64_t lines_per_block, int blocks) {
  json::Parser parser;
  protocol::Mt5InboundMessage message;
  std::int64_t ticks = 0;
  const double rate = loopback_rate(block, lines_per_block, blocks, [&](std::string_view line) {
    auto value = parser.parse(line);
    if (!value || !protocol::read_inbound(*value, message)) std::abort();
    ticks += std::holds_alternative<protocol::Tick>(message);
  });
  if (ticks != lines_per_block * blocks) std::abort();
  return rate;
}

struct EngineRun {
  double rate = 0;
  double allocations_per_line = 0;
  std::int64_t missed = 0;
};

EngineRun engine_rate(const std::string& block, std::int64_t lines_per_block, int blocks) {
  Engine e;
  Client c(e.port);
  hello(c);
  e.wait_connections(1);
  TickCounter counter;
  counter.start(e);
  std::this_thread::sleep_for(20ms);
  // A first pass fills the broadcast's slots and the connection's buffers; the second is measured.
  const std::int64_t total = lines_per_block * blocks;
  for (int pass = 0; pass < 2; ++pass) {
    const std::int64_t target = total * (pass + 1);
    const std::uint64_t allocations = g_allocations.load();
    const auto start = Clock::now();
    for (int b = 0; b < blocks; ++b) c.write(block);
    while (counter.received.load() + counter.missed.load() < target) std::this_thread::sleep_for(100us);
    const auto end = Clock::now();
    if (pass == 1) {
      return {static_cast<double>(total) / std::chrono::duration<double>(end - start).count(),
              static_cast<double>(g_allocations.load() - allocations) / static_cast<double>(total), counter.missed.load()};
    }
  }
  return {};
}

void throughput() {
  constexpr std::int64_t kBlock = 10'000;
  constexpr int kBlocks = 100;
  const std::string block = tick_block(0, kBlock);
  // Interleaved rounds, each side keeping its best: the load of the machine falls on all alike.
  double plain = 0, parsing = 0;
  EngineRun engine;
  for (int round = 0; round < 3; ++round) {
    plain = std::max(plain, plain_reader_rate(block, kBlock, kBlocks));
    parsing = std::max(parsing, parsing_reader_rate(block, kBlock, kBlocks));
    const auto run = engine_rate(block, kBlock, kBlocks);
    if (run.rate > engine.rate) engine = run;
  }
  fmt::print("engine TICK lines to one receiver: {:.2f} M lines/s; read + kit parse on one thread {:.2f} M lines/s, "
             "engine/that {:.0f}% (target >= 80%); plain line reader {:.2f} M lines/s, engine/that {:.0f}% (target >= "
             "20%); heap allocations per line {:.4f} (target 0); receiver missed {}\n",
             engine.rate / 1e6, parsing / 1e6, 100 * engine.rate / parsing, plain / 1e6, 100 * engine.rate / plain,
             engine.allocations_per_line, engine.missed);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The same quote stream into a plain blocking reader thread: what the loopback and a thread
// wake-up cost on this machine, the floor under the engine's figure. Quotes are sent a block at a
// time, `ts` numbering them from 0 within the block.
struct PlainReader {
  PlainReader() : acceptor(io, {asio::ip::address_v4::loopback(), 0}), reader(io), writer(io) {
    writer.connect(acceptor.local_endpoint());
    writer.set_option(tcp::no_delay(true));
    acceptor.accept(reader);
  }
  void start_block(std::vector<Clock::time_point>& arrived) {
    read_thread = std::thread([this, &arrived] {
      std::vector<char> buf(8192);
      std::error_code ec;
      for (std::size_t got = 0; got < arrived.size();) {
        const std::size_t n = reader.read_some(asio::buffer(buf), ec);
        if (ec) break;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < n; ++i)
          if (buf[i] == '\n') arrived[got++] = now;
      }
    });
  }
  void finish_block() { read_thread.join(); }
  void write(std::string_view bytes) { asio::write(writer, asio::buffer(bytes)); }

  asio::io_context io;
  tcp::acceptor acceptor;
  tcp::socket reader, writer;
  std::thread read_thread;
};

// Sends `count` quotes 1 ms apart through `write`, keeping the send times.
template <class Write>
std::vector<Clock::time_point> send_quotes(int count, Write&& write) {
  std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string line = tick_line(i);
    std::this_thread::sleep_until(next);
    sent[static_cast<std::size_t>(i)] = Clock::now();
    write(line);
    next += 1ms;
  }
  return sent;
}

void add_latencies(std::vector<double>& us, const std::vector<Clock::time_point>& sent,
                   const std::vector<Clock::time_point>& arrived) {
  for (std::size_t i = 0; i < sent.size(); ++i)
    us.push_back(std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
}

// A bare Asio coroutine reader on an io_context thread of its own, timestamping on each read's
// completion: the engine's event loop without the engine.
struct AsioReader {
  AsioReader() : acceptor(io, {asio::ip::address_v4::loopback(), 0}), reader(io), writer(io) {
    writer.connect(acceptor.local_endpoint());
    writer.set_option(tcp::no_delay(true));
    acceptor.accept(reader);
    asio::co_spawn(
        io,
        [this]() -> asio::awaitable<void> {
          std::vector<char> buf(8192);
          for (;;) {
            std::error_code ec;
            const std::size_t n =
                co_await reader.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            const auto now = Clock::now();
            for (std::size_t i = 0; i < n; ++i) {
              if (buf[i] != '\n') continue;
              const auto k = got.load(std::memory_order_relaxed);
              if (arrived && k < arrived->size()) (*arrived)[k] = now;
              got.store(k + 1, std::memory_order_release);
            }
          }
        },
        asio::detached);
    work.emplace(io.get_executor());
    thread = std::thread([this] { io.run(); });
  }
  ~AsioReader() {
    work.reset();
    io.stop();
    thread.join();
  }
  asio::io_context io{1};
  tcp::acceptor acceptor;
  tcp::socket reader, writer;
  std::vector<Clock::time_point>* arrived = nullptr;
  std::atomic<std::size_t> got{0};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
};

void latency() {
  // Blocks of quotes go alternately to the engine and to the plain reader, so that the load of
  // the machine falls on both alike.
  constexpr int kBlocks = 12;
  constexpr int kBlock = 250;
  Engine e;
  Client c(e.port);
  hello(c);
  e.wait_connections(1);
  std::vector<Clock::time_point> arrived(kBlock);
  TickCounter counter;
  counter.arrivals = &arrived;
  counter.start(e);
  std::this_thread::sleep_for(20ms);
  PlainReader plain;
  AsioReader asio_reader;
  std::vector<double> engine_us, plain_us, asio_us;
  for (int block = 0; block < kBlocks; ++block) {
    const std::int64_t before = counter.received.load();
    const auto sent = send_quotes(kBlock, [&](std::string_view line) { c.write(line); });
    while (counter.received.load() < before + kBlock) std::this_thread::sleep_for(1ms);
    add_latencies(engine_us, sent, arrived);

    std::vector<Clock::time_point> plain_arrived(kBlock);
    plain.start_block(plain_arrived);
    const auto plain_sent = send_quotes(kBlock, [&](std::string_view line) { plain.write(line); });
    plain.finish_block();
    add_latencies(plain_us, plain_sent, plain_arrived);

    std::vector<Clock::time_point> asio_arrived(kBlock);
    asio_reader.got = 0;
    asio_reader.arrived = &asio_arrived;
    const auto asio_sent = send_quotes(kBlock, [&](std::string_view line) { asio::write(asio_reader.writer, asio::buffer(line)); });
    while (asio_reader.got.load() < kBlock) std::this_thread::sleep_for(1ms);
    add_latencies(asio_us, asio_sent, asio_arrived);
  }

  const double p50 = percentile(engine_us, 0.50), p99 = percentile(engine_us, 0.99);
  const double raw50 = percentile(plain_us, 0.50), raw99 = percentile(plain_us, 0.99);
  const double asio50 = percentile(asio_us, 0.50), asio99 = percentile(asio_us, 0.99);
  fmt::print("quote latency at 1000/s, write -> engine's receiver: p50 {:.1f} us, p99 {:.1f} us (target <= 250); plain "
             "blocking reader, interleaved in the same run: p50 {:.1f} us, p99 {:.1f} us; engine/plain p50 {:.2f} "
             "(target <= 1.10), p99 {:.2f}; a bare Asio coroutine reader, interleaved too: p50 {:.1f} us, p99 {:.1f} us, "
             "engine/that p50 {:.2f}\n",
             p50, p99, raw50, raw99, p50 / raw50, p99 / raw99, asio50, asio99, p50 / asio50);
}

void command_round_trip() {
  constexpr int kCommands = 10'000;
  Engine e;
  ea_sim::EaSimConfig config;
  config.port = e.port;
  config.login = 42;
  config.intake_interval = 0ms;
  config.heartbeat_interval = 0ms;
  config.quote_rate = 0;
  ea_sim::EaSim sim(config);
  sim.open_position({1, "EURUSD", protocol::OrderSide::buy, 1, 1.08, 0, 0, 0, 0, 0});
  sim.start();
  e.wait_connections(1);
  auto rx = e.engine->subscribe();
  std::vector<double> us;
  us.reserve(kCommands);
  for (int i = 0; i < kCommands; ++i) {
    const std::string id = fmt::format("mod_{}", i);
    const auto start = Clock::now();
    if (!e.engine->write_raw_command(protocol::ModifyPosition{id, 1, 1.07, 1.09})) throw std::runtime_error("write failed");
    for (bool done = false; !done;) {
      auto got = rx.try_recv();
      if (!got) continue;
      if (got->kind != broadcast::RecvKind::message) continue;
      if (const auto* ack = std::get_if<protocol::ExecutionAck>(got->message.get())) done = ack->request_id == id;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  sim.stop();
  fmt::print("command round trip through ea-sim ({} commands): p50 {:.1f} us, p99 {:.1f} us, p99/p50 {:.2f}\n", kCommands,
             percentile(us, 0.50), percentile(us, 0.99), percentile(us, 0.99) / percentile(us, 0.50));
}

void memory_with_a_lagging_receiver() {
  constexpr std::int64_t kBlock = 10'000;
  constexpr int kBlocks = 1'000;  // 10 million lines
  Engine e;
  Client c(e.port);
  hello(c);
  e.wait_connections(1);
  auto lagging = e.engine->subscribe();  // never reads
  TickCounter counter;
  counter.start(e);
  std::this_thread::sleep_for(20ms);
  const std::string block = tick_block(0, kBlock);
  double early = 0;
  for (int b = 0; b < kBlocks; ++b) {
    c.write(block);
    if (b == kBlocks / 10) {
      while (counter.received.load() + counter.missed.load() < kBlock * (b + 1)) std::this_thread::sleep_for(100us);
      early = rss_mib();
    }
  }
  while (counter.received.load() + counter.missed.load() < kBlock * kBlocks) std::this_thread::sleep_for(100us);
  const double late = rss_mib();
  fmt::print("resident set over 10M lines with a lagging receiver: {:.1f} MiB after 1M, {:.1f} MiB after 10M, "
             "change {:+.1f}% (target within 5%)\n",
             early, late, 100 * (late - early) / early);
}

}  // namespace

// With an argument, runs only that figure (throughput, latency, commands, memory).
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "throughput") throughput();
  if (only.empty() || only == "latency") latency();
  if (only.empty() || only == "commands") command_round_trip();
  if (only.empty() || only == "memory") memory_with_a_lagging_receiver();
  return 0;
}
