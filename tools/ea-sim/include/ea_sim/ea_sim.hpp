#pragma once

// A simulated Expert Advisor: connects to the bridge, says HELLO, streams quotes, the account,
// positions and orders, and answers the bridge's commands the way the real one does against a
// simulated account. Every symbol's prices come from one seeded market (market.hpp): its bars
// answer GET_RATES, its path is quoted live, and positions, equity and alerts follow those
// quotes. Runs on a thread of its own; every public call is thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ea_sim/market.hpp"
#include "mt5_bridge_core/broker_clock/broker_clock.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"

namespace ea_sim {

struct EaSimConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 9002;
  std::int64_t login = 5'001'234;
  std::string ea_version = "0.8.0";
  std::vector<std::string> symbols{"EURUSD"};
  // Quotes per second for each streamed symbol; 0 streams none.
  double quote_rate = 20;
  // Account heartbeat, positions and orders; 0 sends none.
  std::chrono::milliseconds heartbeat_interval{200};
  // Commands are taken on a timer, at most `lines_per_intake` a tick; 0 takes each as it arrives.
  std::chrono::milliseconds intake_interval{50};
  std::size_t lines_per_intake = 32;
  // Scripted runs: no HELLO of its own and no stream; the caller sends every line.
  bool scripted = false;
  bool reconnect = true;
  std::chrono::milliseconds reconnect_delay{2'000};
  double balance = 10'000;
  // The simulated trade server's clock runs this far ahead of UTC, one hour more in the summer
  // time of `dst`.
  std::int64_t server_offset_secs = 7'200;
  mt5_bridge_core::broker_clock::DstRule dst = mt5_bridge_core::broker_clock::DstRule::None;
  // The seed, the history's start and whether the weekend is closed. Tests keep the weekend open
  // so quotes stream whatever the day; the ea-sim program closes it.
  MarketConfig market;
  // UTC now in milliseconds; the system clock when empty.
  std::function<std::int64_t()> utc_now_ms;
};


class EaSim {
 public:
  explicit EaSim(EaSimConfig config);
  ~EaSim();
  EaSim(const EaSim&) = delete;
  EaSim& operator=(const EaSim&) = delete;

  void start();
  // Closes the connection and ends the thread.
  void stop();

  bool connected() const;
  // True once connected (and, unless scripted, the HELLO has gone out) within `timeout`.
  bool wait_connected(std::chrono::milliseconds timeout) const;

  // Sends one line as it is (a line feed is added when missing).
  void send_line(std::string line);
  void send(const mt5_bridge_core::protocol::Mt5InboundMessage& message);

  // Every line the bridge sent, in order of arrival, and a wait for one that matches.
  std::vector<std::string> received() const;
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds timeout) const;
  // Called on the simulator's thread for each line received, before it is handled.
  void on_line(std::function<void(const std::string&)> callback);

  // The simulated account.
  void set_equity_shift(double shift);  // added to the floating result, to drive breaches
  void open_position(mt5_bridge_core::protocol::PositionItem position);
  std::vector<mt5_bridge_core::protocol::PositionItem> positions() const;
  std::vector<mt5_bridge_core::protocol::PendingOrderItem> pending_orders() const;
  std::vector<std::string> subscriptions() const;
  // Firings kept for the bridge's next HELLO while it is away.
  std::size_t fired_waiting() const;
  double equity() const;
  // The symbol's current quote, as its next TICK would carry it while prices stand still.
  mt5_bridge_core::protocol::Tick quote(const std::string& symbol) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ea_sim
