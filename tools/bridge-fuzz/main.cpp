// bridge-fuzz: a wire fuzzer for the bridge engine. It runs the real engine (Risk Guard over a
// SQLite file in a scratch folder) and, as an Expert Advisor over a real loopback socket, sends
// damaged versions of valid lines of every family, extreme integers included, each burst followed
// by a sentinel TICK that must still reach the broadcast. Now and then it checks that invalid
// UTF-8 still closes the connection, and reconnects.
//
//   bridge-fuzz [--seconds S] [--lines N] [--seed X]
//
// Stops after S seconds (default 60) or N damaged lines, whichever comes first. Exits 0 when every
// sentinel arrived, 1 when one was lost or the connection was closed without cause, 2 on bad
// arguments. A sanitizer build aborts on its own at the first report.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mt5_bridge_core/log/log.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"
#include "protocol/mutator.hpp"
#include "protocol/samples.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace core = mt5_bridge_core;
namespace protocol = core::protocol;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBurst = 256;
constexpr int kUtf8CheckEvery = 64;  // bursts
constexpr auto kSentinelTimeout = 20s;
constexpr std::string_view kSentinelSymbol = "FUZZ_SENTINEL";

struct Options {
  double seconds = 60;
  std::uint64_t lines = UINT64_MAX;
  std::uint32_t seed = 20261231;
};

// The Expert Advisor's side: blocking writes, reads drained so the engine's commands never pile up.
class Peer {
 public:
  explicit Peer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect to the bridge");
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // False when the engine closed the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd p{fd_, POLLIN | POLLOUT, 0};
      if (::poll(&p, 1, 1000) < 0) return false;
      if ((p.revents & POLLIN) && !drain()) return false;
      if (!(p.revents & POLLOUT)) continue;
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads whatever waits; false at the end of the stream.
  bool drain() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0) return false;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

  // True when the engine closes the connection within `timeout`.
  bool closed_within(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) < 0) return false;
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && !drain()) return true;
    }
    return false;
  }

 private:
  int fd_;
};

// A damaged line that keeps to one line of valid UTF-8, so it reaches the line reader whole (a
// line feed would split it; invalid UTF-8 ends the connection, checked on its own).
std::string one_clean_line(std::string line) {
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  if (!simdjson::validate_utf8(line.data(), line.size())) {
    for (char& c : line) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  return line;
}

std::string sentinel(std::int64_t seq) {
  return protocol::write_inbound(protocol::Tick{std::string(kSentinelSymbol), 1.1, 1.2, 0, seq}) + "\n";
}

class Run {
 public:
  explicit Run(const Options& options) : options_(options), rng_(options.seed) {
    auto store = core::state_store::RiskStateStore::open(dir_.db());
    if (!store) throw std::runtime_error("cannot open the risk database: " + store.error().message);
    core::state_store::RiskRules rules;
    rules.daily_loss_limit_usd = 100;
    rules.max_loss_limit_usd = 500;
    rules.auto_flatten_on_breach = true;
    if (auto saved = store->save_machine_rules(rules); !saved)
      throw std::runtime_error("cannot save the rules: " + saved.error().message);
    engine_.emplace(io_, core::risk_guard::RiskGuard(std::move(*store), core::clock::system_clock()));
    events_.emplace(engine_->subscribe());
    core::mt5_server::BridgeConfig config;
    config.bind_addr = "127.0.0.1:0";
    auto port = engine_->start_mt5_server(config);
    if (!port) throw std::runtime_error("cannot start the bridge: " + port.error().message);
    port_ = *port;
    work_.emplace(io_.get_executor());
    thread_ = std::thread([this] { io_.run(); });
    for (const auto& l : protocol::samples::inbound_lines) lines_.push_back(l);
    for (const auto& l : protocol::samples::command_lines) lines_.push_back(l);
    for (const auto& l : protocol::samples::engine_message_lines) lines_.push_back(l);
  }

  ~Run() {
    peer_.reset();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int operator()() {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.seconds));
    if (!connect()) return fail("the first connection was not registered");
    // An over-long line still closes the connection.
    // (The engine may close while the line is still being sent.)
    (void)peer_->send(std::string(core::mt5_server::kLineLimit + 1, 'x') + "\n");
    if (!peer_->closed_within(10s)) return fail("a line over the limit did not close the connection");
    if (!connect()) return fail("no connection after the over-long line");

    std::uint64_t sent = 0;
    std::int64_t seq = 0;
    int bursts = 0;
    while (sent < options_.lines && Clock::now() < deadline) {
      std::string burst;
      for (std::size_t i = 0; i < kBurst && sent < options_.lines; ++i, ++sent) {
        burst += one_clean_line(protocol::mutator::mutate(lines_[rng_() % lines_.size()], rng_));
        burst += '\n';
      }
      burst += sentinel(++seq);
      if (!peer_->send(burst)) return fail("the engine closed the connection during a burst");
      if (!sentinel_arrived(seq)) return fail("a sentinel after damaged lines was not delivered");
      if (!peer_->drain()) return fail("the engine closed the connection after a burst");
      if (++bursts % kUtf8CheckEvery == 0) {
        (void)peer_->send("{\"type\":\"TICK\",\"symbol\":\"\xff\xfe\"}\n");
        if (!peer_->closed_within(10s)) return fail("invalid UTF-8 did not close the connection");
        if (!connect()) return fail("no connection after invalid UTF-8");
      }
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("bridge-fuzz: %llu damaged lines in %d bursts, every sentinel delivered, %.1f s (seed %u)\n",
                static_cast<unsigned long long>(sent), bursts, took, options_.seed);
    return 0;
  }

 private:
  static int fail(const char* what) {
    std::fprintf(stderr, "bridge-fuzz: %s\n", what);
    return 1;
  }

  // A fresh connection with its HELLO, registered as the only one.
  bool connect() {
    peer_.reset();
    const auto deadline = Clock::now() + 10s;
    while (!engine_->connections().empty() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    peer_.emplace(port_);
    if (!peer_->send(protocol::write_inbound(protocol::Hello{"0.8.0", 42, std::nullopt}) + "\n")) return false;
    while (engine_->connections().size() != 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return engine_->connections().size() == 1;
  }

  bool sentinel_arrived(std::int64_t seq) {
    const auto deadline = Clock::now() + kSentinelTimeout;
    while (Clock::now() < deadline) {
      auto got = events_->try_recv();
      if (!got) {
        std::this_thread::sleep_for(200us);
        continue;
      }
      if (got->kind != core::broadcast::RecvKind::message) continue;
      if (const auto* tick = std::get_if<protocol::Tick>(got->message.get());
          tick && tick->symbol == kSentinelSymbol && tick->ts == seq)
        return true;
    }
    return false;
  }

  Options options_;
  std::mt19937 rng_;
  core::testing::TempDir dir_;
  asio::io_context io_;
  std::optional<core::mt5_server::BridgeEngine> engine_;
  std::optional<core::mt5_server::EventReceiver> events_;
  std::uint16_t port_ = 0;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::optional<Peer> peer_;
  std::vector<std::string> lines_;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (i + 1 >= argc) return std::nullopt;
      const std::string value = argv[++i];
      if (arg == "--seconds") {
        options.seconds = std::stod(value);
      } else if (arg == "--lines") {
        options.lines = std::stoull(value);
      } else if (arg == "--seed") {
        options.seed = static_cast<std::uint32_t>(std::stoul(value));
      } else {
        return std::nullopt;
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: bridge-fuzz [--seconds S] [--lines N] [--seed X]\n");
    return 2;
  }
  // Connections come and go by the hundred; only warnings and worse are worth printing.
  core::log::core()->set_level(spdlog::level::warn);
  try {
    Run run(*options);
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bridge-fuzz: %s\n", e.what());
    return 1;
  }
}
