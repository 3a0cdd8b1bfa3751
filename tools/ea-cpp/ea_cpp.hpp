#pragma once

// The Expert Advisor's shared MQL5 files built as C++ and run on a thread of their own against a
// simulated terminal: its timer, its sockets (POSIX, to the real bridge engine), its account.
// One Expert Advisor per process: the MQL5 files keep their state in globals, as a terminal's
// Expert Advisor does. Every call is thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ea_cpp {

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 9002;
  // The web relay's connection; none when the token is empty. Plain TCP here.
  std::string cloud_host;
  std::uint16_t cloud_port = 0;
  std::string cloud_token;
  std::int64_t login = 42;
  double balance = 10'000;
  std::string chart_symbol = "EURUSD";
  int tick_poll_ms = 10;
  int heartbeat_ms = 50;
  // The broker's catalogue: these, plus `extra_symbols` more named SYM0000, SYM0001, ...
  std::vector<std::string> symbols{"EURUSD", "GBPUSD", "USDJPY", "XAUUSD"};
  int extra_symbols = 0;
  // The trade server's clock runs this far ahead of UTC.
  std::int64_t server_offset_secs = 7'200;
};

struct Position {
  std::int64_t ticket = 0;
  std::string symbol;
  bool buy = true;
  double volume = 0;
  double open_price = 0;
};

class ExpertAdvisor {
 public:
  // Runs the Expert Advisor's start-up and its timer.
  explicit ExpertAdvisor(Options options);
  // Its end: the connections closed.
  ~ExpertAdvisor();
  ExpertAdvisor(const ExpertAdvisor&) = delete;
  ExpertAdvisor& operator=(const ExpertAdvisor&) = delete;

  // The simulated terminal.
  void set_quote(const std::string& symbol, double bid, double ask);
  void set_equity_shift(double shift);
  std::int64_t open_position(const std::string& symbol, bool buy, double volume);
  std::vector<Position> positions() const;
  std::size_t pending_orders() const;
  // Bars of a symbol are there only once its history has loaded (true from the start).
  void set_history_ready(const std::string& symbol, bool ready);
  void set_session_open(const std::string& symbol, bool open);
  // How many trade requests reached the terminal.
  int trade_requests() const;

  // The Expert Advisor's own state, as a test waits on it.
  bool connected() const;
  // Firings queued for the connection to the program while it is down.
  std::size_t firings_waiting() const;
  // Polls `done` (without the terminal's lock) until it holds or `timeout` passes.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;
};

}  // namespace ea_cpp
