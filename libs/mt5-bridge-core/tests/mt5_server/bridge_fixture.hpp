#pragma once

// A running engine on its own io thread with a Risk Guard over a temporary SQLite file, plus a
// blocking in-test Expert Advisor client and a capture of the core logger.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <poll.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "mt5_bridge_core/log/log.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"
#include "support/temp_dir.hpp"

namespace mt5_bridge_core::mt5_server::testing {

using namespace std::chrono_literals;
namespace protocol = mt5_bridge_core::protocol;

inline constexpr std::int64_t kNow = 1'700'000'000;

using mt5_bridge_core::testing::TempDir;

// Blocking client speaking the Expert Advisor's side of the line protocol.
class EaClient {
 public:
  explicit EaClient(std::uint16_t port) : socket_(io_) { socket_.connect({asio::ip::address_v4::loopback(), port}); }

  void send_raw(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void send(std::string_view line) { send_raw(std::string(line) + "\n"); }
  void hello(std::string_view version = "0.8.0", std::int64_t login = 42) {
    send(protocol::write_inbound(protocol::Hello{std::string(version), login, std::nullopt}));
  }
  void heartbeat(std::int64_t server_time, double equity, std::int64_t login = 42) {
    send(protocol::write_inbound(protocol::AccountHeartbeat{login, server_time, equity, equity, 0, equity}));
  }
  void close() {
    std::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // The next line, none at the end of the stream or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || eof_) return std::nullopt;
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      std::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
      if (ec) {
        eof_ = true;
        continue;
      }
      buffer_.append(chunk, n);
    }
  }

  // Lines until one contains `needle` (returned), skipping the rest; none on timeout or close.
  std::optional<std::string> read_until(std::string_view needle, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      if (line->find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
  }

  // True when the server closed the connection within `timeout`.
  bool closed_by_server(std::chrono::milliseconds timeout = 3s) {
    while (read_line(timeout)) {
    }
    return eof_;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
  bool eof_ = false;
};

// How many of `lines` contain `needle`.
inline std::size_t count_with(const std::vector<std::string>& lines, std::string_view needle) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(needle) != std::string::npos; }));
}

class Bridge {
 public:
  explicit Bridge(BridgeConfig config = {}, state_store::RiskRules rules = {}) {
    clock_ = std::make_shared<clock::ManualClock>(kNow);
    auto store = state_store::RiskStateStore::open(dir_.path() / "risk_guard.sqlite3");
    EXPECT_TRUE(store.has_value());
    EXPECT_TRUE(store->save_machine_rules(rules).has_value());
    engine_.emplace(io_, risk_guard::RiskGuard(std::move(*store), clock_), clock_);
    events_.emplace(engine_->subscribe());
    log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    log::core()->sinks().push_back(log_);
    // An ephemeral port unless the test names one (to take up a port a previous engine held).
    if (config.bind_addr == BridgeConfig{}.bind_addr) config.bind_addr = "127.0.0.1:0";
    auto port = engine_->start_mt5_server(config);
    EXPECT_TRUE(port.has_value());
    port_ = port.value_or(0);
    work_.emplace(io_.get_executor());
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Bridge() {
    stop();
    auto& sinks = log::core()->sinks();
    std::erase(sinks, log_);
  }

  // Ends the io thread: a fixture whose pools or services die before this object calls it first,
  // so no task on the io thread resumes into them.
  void stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    io_.stop();
    thread_.join();
  }

  BridgeEngine& engine() { return *engine_; }
  asio::io_context& io() { return io_; }
  clock::ManualClock& clock() { return *clock_; }
  std::uint16_t port() const { return port_; }

  // Takes events until one of type T satisfies `match`; none after `timeout`.
  template <class T, class Match>
  std::optional<T> next_event(Match match, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto got = next_message(deadline)) {
      if (const auto* m = std::get_if<T>(got.get()); m && match(*m)) return *m;
    }
    return std::nullopt;
  }
  template <class T>
  std::optional<T> next_event(std::chrono::milliseconds timeout = 3s) {
    return next_event<T>([](const T&) { return true; }, timeout);
  }

  // The next event of any type, none by `deadline`.
  std::shared_ptr<const protocol::BridgeToFrontendMessage> next_message(std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = events_->try_recv();
      if (!got) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      if (got->kind == broadcast::RecvKind::message) return got->message;
    }
    return nullptr;
  }

  // Every event the engine emitted before this call: a marker emitted on the engine's thread
  // behind whatever its handlers already did ends the list.
  std::vector<protocol::BridgeToFrontendMessage> events_queued() {
    const std::int64_t marker = next_marker_--;
    asio::post(io_, [this, marker] { engine_->emit(marker_tick(marker)); });
    return events_until(marker);
  }
  // Every event from the lines `ea` sent before this call: the engine handles one connection's
  // lines in order, so a marker tick sent after them ends the list.
  std::vector<protocol::BridgeToFrontendMessage> events_before(EaClient& ea) {
    const std::int64_t marker = next_marker_--;
    ea.send(protocol::write_inbound(marker_tick(marker)));
    return events_until(marker);
  }

  // Every line the engine queued for `ea`, the active Expert Advisor, before this call: a marker
  // command queued behind them on the engine's thread ends the list.
  std::vector<std::string> lines_queued(EaClient& ea) {
    const protocol::SubscribeSymbol marker{fmt::format("MARKER{}", -next_marker_--)};
    asio::post(io_, [this, marker] { EXPECT_TRUE(engine_->write_raw_command(marker)); });
    const std::string marker_line = protocol::write_command(marker);
    std::vector<std::string> out;
    while (auto line = ea.read_line(kMarkerTimeout)) {
      if (*line == marker_line) return out;
      out.push_back(*line);
    }
    ADD_FAILURE() << "the marker command never arrived; before it: " << out.size() << " lines";
    return out;
  }
  // The same once the engine has handled every line `ea` sent before this call (the events up to
  // then are taken).
  std::vector<std::string> lines_after_handling(EaClient& ea) {
    (void)events_before(ea);
    return lines_queued(ea);
  }

  std::vector<std::string> log_lines() const { return log_->last_formatted(); }
  std::size_t logged(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& line : log_->last_formatted()) n += line.find(text) != std::string::npos;
    return n;
  }
  // Waits until `text` has been logged at least `times` times in all.
  bool wait_logged(std::string_view text, std::chrono::milliseconds timeout = 3s, std::size_t times = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (logged(text) >= times) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  bool wait_connections(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (engine_->connections().size() == count) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  static constexpr std::chrono::milliseconds kMarkerTimeout = 20s;
  static protocol::Tick marker_tick(std::int64_t marker) { return {"MARKER", 1, 1, 0, marker}; }

  std::vector<protocol::BridgeToFrontendMessage> events_until(std::int64_t marker) {
    std::vector<protocol::BridgeToFrontendMessage> out;
    while (auto got = next_message(std::chrono::steady_clock::now() + kMarkerTimeout)) {
      if (const auto* t = std::get_if<protocol::Tick>(got.get()); t && t->symbol == "MARKER" && t->ts == marker) return out;
      out.push_back(*got);
    }
    ADD_FAILURE() << "the marker event never arrived; before it: " << out.size() << " events";
    return out;
  }

  TempDir dir_;
  std::int64_t next_marker_ = -1;
  asio::io_context io_;
  std::shared_ptr<clock::ManualClock> clock_;
  std::optional<BridgeEngine> engine_;
  std::optional<EventReceiver> events_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
  std::uint16_t port_ = 0;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace mt5_bridge_core::mt5_server::testing
