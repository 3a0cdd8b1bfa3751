#include "ea_sim/ea_sim.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/mt5_server/mt5_server.hpp"

namespace ea_sim {
namespace {

namespace protocol = mt5_bridge_core::protocol;
namespace json = mt5_bridge_core::json;
namespace mt5_server = mt5_bridge_core::mt5_server;
namespace risk_guard = mt5_bridge_core::risk_guard;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The bridge's side, played by the test: a blocking socket that reads the simulator's lines.
class Peer {
 public:
  Peer() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}), socket_(io_), port_(acceptor_.local_endpoint().port()) {}
  std::uint16_t port() const { return port_; }
  void accept() { acceptor_.accept(socket_); }
  // The bridge goes away and stops listening, so the simulator stays away until `listen_again`.
  void close() {
    std::error_code ec;
    socket_.close(ec);
    acceptor_.close(ec);
    buffer_.clear();
  }
  void listen_again() { acceptor_ = tcp::acceptor(io_, {asio::ip::address_v4::loopback(), port_}); }
  void send(const std::string& line) { asio::write(socket_, asio::buffer(line + "\n")); }
  void send(const protocol::FrontendToBridgeCommand& c) { send(protocol::write_command(c)); }

  // The next inbound message of the given kind, skipping the stream around it; with `skipped`,
  // how many of another kind came before it.
  template <class T, class Other = std::monostate>
  T next(std::size_t* skipped = nullptr) {
    for (int i = 0; i < 10'000; ++i) {
      const std::size_t n = asio::read_until(socket_, asio::dynamic_buffer(buffer_), '\n');
      std::string line = buffer_.substr(0, n - 1);
      buffer_.erase(0, n);
      auto m = protocol::read_inbound(parser_, line);
      EXPECT_TRUE(m.has_value()) << line;
      if (m && std::holds_alternative<T>(*m)) return std::get<T>(std::move(*m));
      if constexpr (!std::is_same_v<Other, std::monostate>) {
        if (skipped && m && std::holds_alternative<Other>(*m)) ++*skipped;
      }
    }
    ADD_FAILURE() << "no such message";
    return T{};
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_;
  std::uint16_t port_;
  std::string buffer_;
  json::Parser parser_;
};

EaSimConfig config_for(const Peer& peer) {
  EaSimConfig c;
  c.port = peer.port();
  c.login = 777;
  c.reconnect = false;
  c.intake_interval = 0ms;
  c.heartbeat_interval = 20ms;
  return c;
}

TEST(ea_sim, SaysHelloFirstThenAnswersTradeCommands) {
  Peer peer;
  EaSim sim(config_for(peer));
  sim.start();
  peer.accept();
  const auto hello = peer.next<protocol::Hello>();
  EXPECT_EQ(hello.account_login, 777);
  EXPECT_EQ(hello.ea_version, "0.8.0");
  EXPECT_FALSE(hello.cloud_token.has_value());

  peer.send(protocol::OrderSend{"ord_1", "EURUSD", protocol::OrderAction::market, protocol::OrderSide::buy, 1.0, 0, 0, 0, "Varnello"});
  const auto opened = peer.next<protocol::ExecutionAck>();
  EXPECT_EQ(opened.request_id, "ord_1");
  ASSERT_TRUE(opened.success);
  ASSERT_TRUE(opened.order_ticket);
  const std::int64_t ticket = *opened.order_ticket;

  peer.send(protocol::ClosePosition{"part_1", ticket, 0.4, std::nullopt});
  EXPECT_TRUE(peer.next<protocol::ExecutionAck>().success);
  ASSERT_EQ(sim.positions().size(), 1u);
  EXPECT_NEAR(sim.positions()[0].volume, 0.6, 1e-9);
  peer.send(protocol::ClosePosition{"cls_1", ticket, 0, std::nullopt});
  EXPECT_TRUE(peer.next<protocol::ExecutionAck>().success);
  EXPECT_TRUE(sim.positions().empty());

  peer.send(protocol::GetHistory{"hist_1", 0, 0});
  const auto history = peer.next<protocol::History>();
  EXPECT_EQ(history.request_id, "hist_1");
  EXPECT_EQ(history.items.size(), 2u);

  peer.send(protocol::GetRates{"rates_1", "EURUSD", protocol::Timeframe::m1, 10, std::nullopt});
  const auto rates = peer.next<protocol::Rates>();
  EXPECT_EQ(rates.request_id, "rates_1");
  EXPECT_EQ(rates.bars.size(), 10u);
  EXPECT_FALSE(rates.before.has_value());

  peer.send(protocol::ModifyPosition{"mod_1", 424242, 1.0, 2.0});
  EXPECT_FALSE(peer.next<protocol::ExecutionAck>().success);
  peer.send(R"({"type":"NOT_A_COMMAND"})");
  peer.send(protocol::GetAlerts{});
  EXPECT_EQ(peer.next<protocol::Alerts>().account_login, 777);  // the unknown line got no answer
  sim.stop();
}

// A clock the test moves by hand, in UTC milliseconds.
struct HandClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms;
  explicit HandClock(std::int64_t utc_secs) : ms(std::make_shared<std::atomic<std::int64_t>>(utc_secs * 1000)) {}
  void set(std::int64_t utc_ms) const { ms->store(utc_ms); }
  std::function<std::int64_t()> reader() const {
    return [ms = ms] { return ms->load(); };
  }
};

std::int64_t utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
  using namespace std::chrono;
  return sys_days{year(y) / month(m) / day(d)}.time_since_epoch().count() * 86'400 + hh * 3'600 + mm * 60 + ss;
}

EaSimConfig market_hours(const Peer& peer, const HandClock& clock) {
  EaSimConfig c = config_for(peer);
  c.market.weekend_closed = true;
  c.utc_now_ms = clock.reader();
  return c;
}

TEST(ea_sim, LiveTicksContinueTheNewestBarAndTradesFollowThem) {
  Peer peer;
  // A Wednesday, 25.3 s into 12:15 on the server's clock (two hours ahead).
  const HandClock clock(utc(2025, 3, 12, 10, 15, 25));
  clock.set(utc(2025, 3, 12, 10, 15, 25) * 1000 + 300);
  EaSim sim(market_hours(peer, clock));
  sim.start();
  peer.accept();
  (void)peer.next<protocol::Hello>();
  peer.send(protocol::GetRates{"rates_1", "EURUSD", protocol::Timeframe::m1, 5, std::nullopt});
  const auto rates = peer.next<protocol::Rates>();
  ASSERT_EQ(rates.bars.size(), 5u);
  const protocol::OhlcvBar newest = rates.bars.back();
  EXPECT_EQ(newest.time, utc(2025, 3, 12, 12, 15));
  const auto first = peer.next<protocol::Tick>();
  EXPECT_EQ(first.ts / 60'000 * 60, newest.time);
  EXPECT_EQ(first.ts, (utc(2025, 3, 12, 12, 15, 25)) * 1000 + 300);
  EXPECT_GT(first.ask, first.bid);

  // The same request, asked again, gives the same bars.
  peer.send(protocol::GetRates{"rates_2", "EURUSD", protocol::Timeframe::m1, 5, std::nullopt});
  EXPECT_EQ(peer.next<protocol::Rates>().bars, rates.bars);

  // A buy opens at the quoted ask and is worth the spread's loss at the quoted bid.
  peer.send(protocol::OrderSend{"ord_1", "EURUSD", protocol::OrderAction::market, protocol::OrderSide::buy, 1.0, 0, 0, 0, std::nullopt});
  ASSERT_TRUE(peer.next<protocol::ExecutionAck>().success);
  const protocol::Tick quote = sim.quote("EURUSD");
  ASSERT_EQ(sim.positions().size(), 1u);
  EXPECT_EQ(sim.positions()[0].open_price, quote.ask);
  EXPECT_NEAR(sim.equity(), 10'000 - (quote.ask - quote.bid) / 0.00001, 1e-6);

  // A minute on, the ticks make the next bar, which opens where the finished one closed, and the
  // finished bar holds the first tick.
  clock.set(clock.ms->load() + 60'000);
  protocol::Tick later;
  do {
    later = peer.next<protocol::Tick>();
  } while (later.ts / 60'000 * 60 == newest.time);
  EXPECT_EQ(later.ts / 60'000 * 60, newest.time + 60);
  peer.send(protocol::GetRates{"rates_3", "EURUSD", protocol::Timeframe::m1, 2, std::nullopt});
  const auto after = peer.next<protocol::Rates>().bars;
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].time, newest.time);
  EXPECT_EQ(after[0].open, newest.open);
  EXPECT_GE(after[0].high, std::max(newest.high, first.bid));
  EXPECT_LE(after[0].low, std::min(newest.low, first.bid));
  EXPECT_EQ(after[1].open, after[0].close);
  sim.stop();
}

// Price alerts against the simulated path: the test plans two moves across one level from the
// same seeded market the simulator quotes, then moves the clock to them.
TEST(ea_sim, PriceAlertsFireOnCrossingsTheirConditionTakes) {
  Peer peer;
  const std::int64_t t0 = utc(2025, 3, 12, 10, 0) * 1000;
  const HandClock clock(t0 / 1000);
  EaSimConfig cfg = market_hours(peer, clock);
  Market plan("EURUSD", cfg.market);
  const auto bid_at = [&](std::int64_t utc_ms) { return plan.quote_at(utc_ms + cfg.server_offset_secs * 1000).bid; };
  const double bid0 = bid_at(t0);
  std::int64_t t1 = t0 + 1000;
  while (std::abs(bid_at(t1) - bid0) < 2e-5) t1 += 1000;
  const double level = (bid0 + bid_at(t1)) / 2;
  const bool first_up = bid_at(t1) > level;
  // Back across, after the minute an every-time alert rests.
  std::int64_t t2 = t1 + 61'000;
  while ((bid_at(t2) > level) == first_up || bid_at(t2) == level) t2 += 1000;

  EaSim sim(cfg);
  sim.start();
  peer.accept();
  (void)peer.next<protocol::Hello>();
  const auto alert = [&](std::string id, protocol::AlertCondition condition, protocol::AlertRepeat repeat) {
    protocol::PriceAlert a;
    a.id = std::move(id);
    a.symbol = "EURUSD";
    a.condition = condition;
    a.level = level;
    a.repeat = repeat;
    return a;
  };
  (void)peer.next<protocol::Alerts>();  // the list that comes with HELLO
  for (const auto& a : {alert("both", protocol::AlertCondition::cross, protocol::AlertRepeat::every),
                        alert("once", protocol::AlertCondition::cross, protocol::AlertRepeat::once),
                        alert("up", protocol::AlertCondition::cross_up, protocol::AlertRepeat::every),
                        alert("down", protocol::AlertCondition::cross_down, protocol::AlertRepeat::every)}) {
    peer.send(protocol::SetAlert{a});
    (void)peer.next<protocol::Alerts>();
  }
  // A quote after the last answer: every alert has seen the price on its first side.
  (void)peer.next<protocol::Tick>();

  struct Step {
    std::int64_t at;
    std::vector<std::string> fired;
    std::string direction;
  };
  const bool second_up = !first_up;
  const std::vector<Step> steps{
      {t1, {"both", "once", first_up ? "up" : "down"}, first_up ? "UP" : "DOWN"},
      {t2, {"both", second_up ? "up" : "down"}, second_up ? "UP" : "DOWN"},
  };
  std::vector<protocol::PriceAlert> list;
  for (const Step& step : steps) {
    clock.set(step.at);
    for (const std::string& id : step.fired) {
      const auto fired = peer.next<protocol::AlertFired>().event;
      EXPECT_EQ(fired.id, id);
      EXPECT_EQ(fired.direction, step.direction) << id;
      EXPECT_EQ(fired.price, bid_at(step.at));
      EXPECT_EQ(fired.time, step.at / 1000 + cfg.server_offset_secs);
    }
    // The evaluation changed the list, and the bridge hears the new one.
    list = peer.next<protocol::Alerts>().items;
    ASSERT_EQ(list.size(), 4u);
    for (const auto& a : list) {
      const bool fired_now = std::find(step.fired.begin(), step.fired.end(), a.id) != step.fired.end();
      if (fired_now) {
        EXPECT_EQ(a.fired_at, step.at / 1000 + cfg.server_offset_secs) << a.id;
      }
    }
  }
  sim.stop();

  // After both steps: the either-way alert fired twice, each one-way alert once, and the
  // one-time alert has turned itself off with its firing recorded.
  const std::map<std::string, std::pair<std::uint32_t, bool>> want{
      {"both", {2, true}}, {"once", {1, false}}, {"up", {1, true}}, {"down", {1, true}}};
  for (const auto& a : list) {
    EXPECT_EQ(a.fire_count, want.at(a.id).first) << a.id;
    EXPECT_EQ(a.active, want.at(a.id).second) << a.id;
  }
}

TEST(ea_sim, AnAlertThatFiresWhileTheBridgeIsAwayComesAfterTheNextHello) {
  Peer peer;
  const std::int64_t t0 = utc(2025, 3, 12, 10, 0) * 1000;
  const HandClock clock(t0 / 1000);
  EaSimConfig cfg = market_hours(peer, clock);
  cfg.reconnect = true;
  Market plan("EURUSD", cfg.market);
  const auto bid_at = [&](std::int64_t utc_ms) { return plan.quote_at(utc_ms + cfg.server_offset_secs * 1000).bid; };
  std::int64_t t1 = t0 + 1000;
  while (std::abs(bid_at(t1) - bid_at(t0)) < 2e-5) t1 += 1000;

  EaSim sim(cfg);
  sim.start();
  peer.accept();
  (void)peer.next<protocol::Hello>();
  protocol::PriceAlert a;
  a.id = "away";
  a.symbol = "EURUSD";
  a.condition = protocol::AlertCondition::cross;
  a.level = (bid_at(t0) + bid_at(t1)) / 2;
  (void)peer.next<protocol::Alerts>();  // the list that comes with HELLO
  peer.send(protocol::SetAlert{a});
  ASSERT_EQ(peer.next<protocol::Alerts>().items.size(), 1u);
  (void)peer.next<protocol::Tick>();  // the alert has seen the price on its first side

  peer.close();
  for (int i = 0; i < 2000 && sim.connected(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(sim.connected());
  clock.set(t1);
  for (int i = 0; i < 2000 && sim.fired_waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(sim.fired_waiting(), 1u);

  // The next connection: HELLO, the list with the firing counted, then the firing itself.
  peer.listen_again();
  peer.accept();
  (void)peer.next<protocol::Hello>();
  const auto list = peer.next<protocol::Alerts>();
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].fire_count, 1u);
  const auto fired = peer.next<protocol::AlertFired>().event;
  EXPECT_EQ(fired.id, "away");
  EXPECT_EQ(fired.time, t1 / 1000 + cfg.server_offset_secs);
  EXPECT_EQ(sim.fired_waiting(), 0u);
  sim.stop();
}

TEST(ea_sim, NoQuotesStreamWhileTheWeekendIsClosed) {
  Peer peer;
  const HandClock clock(utc(2025, 3, 15, 12, 0));  // Saturday noon UTC
  EaSim sim(market_hours(peer, clock));
  sim.start();
  peer.accept();
  (void)peer.next<protocol::Hello>();
  // A subscription still answers with the last quote, from Friday 21:59:59.999 UTC.
  peer.send(protocol::SubscribeSymbol{"GBPUSD"});
  const auto last = peer.next<protocol::Tick>();
  EXPECT_EQ(last.symbol, "GBPUSD");
  EXPECT_EQ(last.ts, (utc(2025, 3, 14, 22, 0) + 7'200) * 1000 - 1);
  std::size_t ticks = 0;
  for (int i = 0; i < 10; ++i) (void)peer.next<protocol::AccountHeartbeat, protocol::Tick>(&ticks);
  EXPECT_EQ(ticks, 0u);

  // Sunday 22:00:30 UTC, Monday's first minute on the server: quotes again, and the newest bar
  // is that minute, after Friday's last.
  clock.set(utc(2025, 3, 16, 22, 0, 30) * 1000);
  const auto open = peer.next<protocol::Tick>();
  EXPECT_EQ(open.ts / 1000, utc(2025, 3, 17, 0, 0, 30));
  peer.send(protocol::GetRates{"rates_1", "GBPUSD", protocol::Timeframe::m1, 2, std::nullopt});
  const auto bars = peer.next<protocol::Rates>().bars;
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].time, utc(2025, 3, 14, 23, 59));
  EXPECT_EQ(bars[1].time, utc(2025, 3, 17, 0, 0));
  sim.stop();
}

// With the United States' summer time the server runs three hours ahead from 9 March 2025 and its
// Saturday starts at 21:00 UTC: the weekend follows the server's clock.
TEST(ea_sim, TheServersSummerTimeMovesTheWeekendWithIt) {
  struct Case {
    std::int64_t utc_secs;
    std::int64_t offset;
    bool quotes;
  };
  for (const Case c : {Case{utc(2025, 3, 7, 21, 30), 7'200, true}, Case{utc(2025, 3, 14, 21, 30), 10'800, false},
                       Case{utc(2025, 3, 16, 21, 0, 1), 10'800, true}}) {
    Peer peer;
    const HandClock clock(c.utc_secs);
    EaSimConfig config = market_hours(peer, clock);
    config.dst = mt5_bridge_core::broker_clock::DstRule::Us;
    EaSim sim(config);
    sim.start();
    peer.accept();
    (void)peer.next<protocol::Hello>();
    std::size_t ticks = 0;
    protocol::AccountHeartbeat beat;
    for (int i = 0; i < 10; ++i) beat = peer.next<protocol::AccountHeartbeat, protocol::Tick>(&ticks);
    EXPECT_EQ(beat.server_time - c.utc_secs, c.offset) << c.utc_secs;
    EXPECT_EQ(ticks > 0, c.quotes) << c.utc_secs;
    sim.stop();
  }
}

TEST(ea_sim, SafetyNetLocksOrdersAndFlattensOnABreach) {
  Peer peer;
  EaSim sim(config_for(peer));
  sim.start();
  peer.accept();
  (void)peer.next<protocol::Hello>();
  sim.open_position({1, "EURUSD", protocol::OrderSide::buy, 1.0, sim.quote("EURUSD").ask, 0, 0, 0, 0, 0});
  risk_guard::EaRiskLimits limits;
  limits.account_login = 777;
  limits.broker_day_key = 20000;
  limits.day_start_equity = 10000;
  limits.daily_loss_limit = 100;
  limits.peak_equity = 10000;
  limits.auto_flatten = true;
  peer.send(mt5_server::risk_limits_line(limits));
  sim.set_equity_shift(-500);
  protocol::ExecutionAck net;
  do {
    net = peer.next<protocol::ExecutionAck>();
  } while (net.request_id != "safety_net");
  EXPECT_TRUE(net.success);
  EXPECT_TRUE(sim.positions().empty());

  peer.send(protocol::OrderSend{"ord_2", "EURUSD", protocol::OrderAction::market, protocol::OrderSide::sell, 1.0, 0, 0, 0, std::nullopt});
  const auto refused = peer.next<protocol::ExecutionAck>();
  EXPECT_EQ(refused.request_id, "ord_2");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.retcode, 10027);
  EXPECT_EQ(refused.error_message, "Risk Guard: trading is locked after a loss limit was reached");
  sim.stop();
}

}  // namespace
}  // namespace ea_sim
