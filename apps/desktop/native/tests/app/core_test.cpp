// The program core with the simulated Expert Advisor connected over a real socket: trade commands
// through the dispatcher, the Risk Guard's gate, and the broadcast back as "mt5:event" payloads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "ea_sim/ea_sim.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace varnello::desktop::testing {
namespace {

using ipc::Answer;
using ::testing::HasSubstr;

// Runs the core and the simulated Expert Advisor against each other on a loopback port. A test
// calls start() with its rules, sends commands with send(), and reads the outcome from three
// places: the answer, the emitted events and the lines the simulator received.
class ProgramCore : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros need it; a failed one leaves start() at that point.
  void start(mt5_bridge_core::state_store::RiskRules rules) {
    std::filesystem::create_directories(data_.path() / "data");
    auto store = mt5_bridge_core::state_store::RiskStateStore::open(data_.path() / "data" / kRiskDatabaseFile);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    // Saved before setup_core is given the same folder, so the limits are already stored when the
    // core starts.
    ASSERT_TRUE(store->save_machine_rules(rules));

    port_ = free_port();
    auto state = setup_core(runtime_, data_.path() / "data", events_.sink(), fmt::format("127.0.0.1:{}", port_));
    ASSERT_TRUE(state.has_value()) << state.error().message;
    state_.emplace(std::move(*state));
    // The simulator connects further down, so the port has to be listening by then.
    ASSERT_TRUE(log_.wait("listening on 127.0.0.1:" + std::to_string(port_)));
    // The context holds plain pointers into the fixture, so state_ must be filled first and not be
    // emptied while commands run.
    context_.state = &*state_;
    context_.io = &runtime_.io();
    context_.pool = &runtime_.pool();

    ea_sim::EaSimConfig config;
    config.port = port_;
    config.login = 8080;
    config.intake_interval = 0ms;
    config.heartbeat_interval = 50ms;
    config.quote_rate = 20;
    sim_.emplace(config);
    sim_->start();
    ASSERT_TRUE(sim_->wait_connected(5s));
    // Registered once the engine has handled its HELLO.
    ASSERT_TRUE(events_.wait(containing(R"("type":"BRIDGE_STATUS","mt5Connected":true)")));
  }
  // The simulator is absent in the test that never calls start(), hence the check.
  void TearDown() override {
    if (sim_) sim_->stop();
  }

  // Runs one command through the dispatcher and waits for its answer. The argument is pasted
  // unquoted into the body, so it must be valid JSON itself. calls_ counts the responders taken,
  // and the count before this call is the index to wait on. Exactly one answer is expected; with
  // none, the test fails and an empty Answer comes back.
  Answer send(const std::string& command_json) {
    ipc::Responder r = answers_.responder();
    const std::size_t index = calls_++;
    EXPECT_TRUE(ipc::dispatch_ipc_command(context_, {.command = "send_bridge_command", .raw = false,
                                                     .body = R"({"command":)" + command_json + "}", .headers = {}},
                                          r));
    auto got = answers_.wait(index);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Answer{} : got.front();
  }

  // Counts lines, not occurrences: a line holding the text twice adds one. Needs a simulator, so
  // only call it after start().
  std::size_t lines_with(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& line : sim_->received()) n += line.find(needle) != std::string::npos;
    return n;
  }

  // A limit of 100 that the tests can breach on purpose. Stop losses are not required, because the
  // orders below are sent with "sl":0.
  static mt5_bridge_core::state_store::RiskRules daily_limit() {
    mt5_bridge_core::state_store::RiskRules rules;
    rules.daily_loss_limit_usd = 100;
    rules.auto_flatten_on_breach = false;
    rules.require_stop_loss = false;
    return rules;
  }

  TempDir data_;
  LogCapture log_;
  // Before the runtime, so the io thread has stopped forwarding into it when it goes.
  Events events_;
  // Declared after the runtime, so it is destroyed before it.
  Runtime runtime_;
  std::optional<AppBridgeState> state_;
  ipc::CommandContext context_;
  ipc::Answers answers_;
  std::size_t calls_ = 0;
  std::uint16_t port_ = 0;
  std::optional<ea_sim::EaSim> sim_;
};

TEST_F(ProgramCore, AnOrderReachesTheExpertAdvisorAndItsAnswersComeBackAsEvents) {
  start(daily_limit());
  EXPECT_EQ(send(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})").text, "null");
  ASSERT_TRUE(events_.wait(containing(R"("type":"SYMBOL_INFO","symbol":"EURUSD")")));
  // The Risk Guard judges orders once the account's history has arrived.
  ASSERT_TRUE(events_.wait(containing(R"({"type":"HISTORY","requestId":"risk_guard_)")));
  ASSERT_TRUE(events_.wait(containing(R"({"type":"TICK","symbol":"EURUSD")")));
  EXPECT_EQ(state_->engine.subscriptions(), std::vector<std::string>{"EURUSD"});

  // Later waits start from this index, so positions or acknowledgements emitted before the order
  // cannot satisfy them.
  const std::size_t before = events_.all().size();
  const Answer sent = send(R"({"type":"ORDER_SEND","requestId":"ord_1","symbol":"EURUSD","action":"MARKET",)"
                           R"("side":"BUY","volume":0.1,"price":0,"sl":0,"tp":0,"comment":null})");
  ASSERT_EQ(sent.kind, Answer::Kind::json) << sent.text;
  EXPECT_EQ(sent.text, "null");
  const auto ack = events_.wait(containing(R"("type":"EXECUTION_ACK","requestId":"ord_1")"), before);
  ASSERT_TRUE(ack);
  EXPECT_THAT(*ack, HasSubstr(R"("success":true)"));
  EXPECT_TRUE(events_.wait(containing(R"("type":"POSITIONS","items":[{)"), before));
  // Exactly one line with this id: the order was passed on, and not sent twice.
  EXPECT_EQ(lines_with(R"("requestId":"ord_1")"), 1u);
}

TEST_F(ProgramCore, ADailyLockRefusesTheOrderWithItsTextAndAFailedAcknowledgement) {
  start(daily_limit());
  ASSERT_TRUE(events_.wait(containing(R"({"type":"HISTORY","requestId":"risk_guard_)")));
  // A shift of -250 goes well past the limit of 100. The lock is awaited before ordering, as the
  // order would otherwise race the evaluation.
  sim_->set_equity_shift(-250);
  ASSERT_TRUE(events_.wait(containing(R"("isLocked":true)")));

  const std::size_t before = events_.all().size();
  const Answer refused = send(R"({"type":"ORDER_SEND","requestId":"ord_2","symbol":"EURUSD","action":"MARKET",)"
                              R"("side":"SELL","volume":0.1,"price":0,"sl":0,"tp":0,"comment":null})");
  ASSERT_EQ(refused.kind, Answer::Kind::error);
  EXPECT_THAT(refused.text, ::testing::StartsWith("Daily loss limit breached: $"));
  const auto ack = events_.wait(containing(R"("type":"EXECUTION_ACK","requestId":"ord_2")"), before);
  ASSERT_TRUE(ack);
  // The event must repeat the caller's refusal text word for word, with -1 as the return code and
  // null for both tickets.
  EXPECT_EQ(*ack, R"({"type":"EXECUTION_ACK","requestId":"ord_2","success":false,"retcode":-1,"orderTicket":null,)"
                  R"("dealTicket":null,"errorMessage":")" + refused.text + R"("})");

  // A refused command without a request id is answered to the caller only.
  sim_->stop();
  ASSERT_TRUE(events_.wait(containing(R"("mt5Connected":false)")));
  const Answer subscribe = send(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"GBPUSD"})");
  EXPECT_EQ(subscribe.text, "MT5 BridgeEA is not connected");
  // The refused order did not reach the Expert Advisor; the simulator's received lines can still
  // be read after it has stopped.
  EXPECT_EQ(lines_with("ord_2"), 0u);
}

TEST_F(ProgramCore, NoBridgeWhenThePortIsTakenYetCommandsStillAnswer) {
  // Occupy the port the program is given.
  asio::io_context io;
  // Stays in scope to the end of the test, so the port remains taken throughout.
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  const std::uint16_t port = taken.local_endpoint().port();
  // A port that cannot be opened does not fail set-up: the core comes back usable and the failure
  // shows only in the log. start() is not used here, since it waits for a connection.
  auto state = setup_core(runtime_, data_.path() / "data", events_.sink(), fmt::format("127.0.0.1:{}", port));
  ASSERT_TRUE(state.has_value()) << state.error().message;
  state_.emplace(std::move(*state));
  ASSERT_TRUE(log_.wait("Failed to start MT5 TCP server: "));
  EXPECT_EQ(log_.count("listening on"), 0u);
  context_.state = &*state_;
  context_.io = &runtime_.io();
  EXPECT_EQ(send(R"({"type":"GET_SYMBOLS","requestId":"sym_1"})").text, "MT5 BridgeEA is not connected");
}

}  // namespace
}  // namespace varnello::desktop::testing
