#include "ea_sim/ea_sim.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <string>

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
  Peer() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}), socket_(io_) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  void accept() { acceptor_.accept(socket_); }
  void send(const std::string& line) { asio::write(socket_, asio::buffer(line + "\n")); }
  void send(const protocol::FrontendToBridgeCommand& c) { send(protocol::write_command(c)); }

  // The next inbound message of the given kind, skipping the stream around it.
  template <class T>
  T next() {
    for (int i = 0; i < 10'000; ++i) {
      const std::size_t n = asio::read_until(socket_, asio::dynamic_buffer(buffer_), '\n');
      std::string line = buffer_.substr(0, n - 1);
      buffer_.erase(0, n);
      auto m = protocol::read_inbound(parser_, line);
      EXPECT_TRUE(m.has_value()) << line;
      if (m && std::holds_alternative<T>(*m)) return std::get<T>(std::move(*m));
    }
    ADD_FAILURE() << "no such message";
    return T{};
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_;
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

TEST(ea_sim, SafetyNetLocksOrdersAndFlattensOnABreach) {
  Peer peer;
  EaSim sim(config_for(peer));
  sim.start();
  peer.accept();
  (void)peer.next<protocol::Hello>();
  sim.open_position({1, "EURUSD", protocol::OrderSide::buy, 1.0, 1.08, 0, 0, 0, 0, 0});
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
