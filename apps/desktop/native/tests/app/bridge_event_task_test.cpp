// The bridge event task: forwarding in order, the lag warning, and a port that is taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include "app/app_fixture.hpp"
#include "mt5_bridge_core/clock/clock.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace varnello::desktop::testing {
namespace {

namespace protocol = mt5_bridge_core::protocol;
namespace mt5_server = mt5_bridge_core::mt5_server;

class EventTask : public ::testing::Test {
 protected:
  EventTask() {
    auto store = mt5_bridge_core::state_store::RiskStateStore::open(dir_.path() / "risk.sqlite3");
    EXPECT_TRUE(store.has_value());
    const auto clock = mt5_bridge_core::clock::system_clock();
    engine_.emplace(runtime_.io(), mt5_bridge_core::risk_guard::RiskGuard(std::move(*store), clock), clock);
  }
  // The task's sink holds `held_` while the task lives.
  void start(std::string bind_addr) {
    mt5_server::BridgeConfig config;
    config.bind_addr = std::move(bind_addr);
    spawn_bridge_event_task(runtime_.io(), [sink = events_.sink(), held = held_](std::string_view text) { sink(text); },
                            config, *engine_);
  }
  static protocol::BridgeToFrontendMessage tick(std::int64_t ts) {
    return protocol::Tick{"EURUSD", 1.1, 1.2, 0, ts};
  }

  TempDir dir_;
  LogCapture log_;
  // Before the runtime, so the io thread has stopped forwarding into it when it goes.
  Events events_;
  Runtime runtime_;
  std::optional<mt5_server::BridgeEngine> engine_;
  std::shared_ptr<int> held_ = std::make_shared<int>();
};

TEST_F(EventTask, ForwardsEveryMessageInOrderAsItsJsonText) {
  const std::uint16_t port = free_port();
  start(fmt::format("127.0.0.1:{}", port));
  ASSERT_TRUE(log_.wait(fmt::format("Varnello MT5 bridge core listening on 127.0.0.1:{}", port)));
  // Posted behind the task's step that logged and subscribed, so every message is after it.
  asio::post(runtime_.io(), [this] {
    for (std::int64_t ts = 1; ts <= 300; ++ts) engine_->emit(tick(ts));
  });
  ASSERT_TRUE(events_.wait(containing(R"("ts":300)")));
  const auto texts = events_.all();
  ASSERT_EQ(texts.size(), 300u);
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i], protocol::write_message(tick(static_cast<std::int64_t>(i) + 1)));
  EXPECT_EQ(log_.count("lagged"), 0u);
}

TEST_F(EventTask, ABurstBeyondTheChannelIsReportedOnceAndForwardingResumes) {
  start("127.0.0.1:0");
  ASSERT_TRUE(log_.wait("listening on 127.0.0.1:0"));
  // Sent from the io thread in one go, so the task cannot read in between.
  asio::post(runtime_.io(), [this] {
    for (std::int64_t ts = 1; ts <= 600; ++ts) engine_->emit(tick(ts));
  });
  ASSERT_TRUE(events_.wait(containing(R"("ts":600)")));
  EXPECT_TRUE(log_.wait("UI event stream lagged by 88 messages"));
  EXPECT_EQ(log_.count("lagged"), 1u);
  const auto texts = events_.all();
  ASSERT_EQ(texts.size(), 512u);
  EXPECT_EQ(texts.front(), protocol::write_message(tick(89)));
}

TEST_F(EventTask, ATakenPortLogsTheFailureAndForwardsNothing) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  start(fmt::format("127.0.0.1:{}", taken.local_endpoint().port()));
  ASSERT_TRUE(log_.wait("Failed to start MT5 TCP server: "));
  // The task has ended and let go of its sink, so nothing emitted from here on can reach it.
  ASSERT_TRUE(io_caught_up(runtime_.io()));
  EXPECT_EQ(held_.use_count(), 1);
  engine_->emit(tick(1));
  ASSERT_TRUE(io_caught_up(runtime_.io()));
  EXPECT_TRUE(events_.all().empty());
  EXPECT_EQ(log_.count("listening on"), 0u);
  EXPECT_EQ(log_.count("Failed to start MT5 TCP server: "), 1u);
}

}  // namespace
}  // namespace varnello::desktop::testing
