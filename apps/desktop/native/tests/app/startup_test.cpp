// Start-up without a display: the logging filter and levels, and a data folder that cannot be made.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/app_fixture.hpp"
#include "cloud_sim/cloud_sim.hpp"
#include "cloud_sync/fixture.hpp"

namespace varnello::desktop::testing {
namespace {

TEST(Startup, LogFilterFallsBackToTheDefaultWhenUnsetOrUnparsable) {
  struct Case {
    const char* env;
    std::string_view filter;
  };
  const Case cases[] = {
      {nullptr, kDefaultLogFilter},       {"", kDefaultLogFilter},
      {"loud", kDefaultLogFilter},        {"info,mt5_bridge_core=chatty", kDefaultLogFilter},
      {"=debug", kDefaultLogFilter},      {"warn", "warn"},
      {"debug,varnello_desktop_lib=off", "debug,varnello_desktop_lib=off"},
      {"mt5_bridge_core=trace", "mt5_bridge_core=trace"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_filter(c.env), c.filter) << (c.env ? c.env : "unset");
}

TEST(Startup, TheMainWindowIsToldTheWebServiceSetForTheRun) {
  const WindowConfig main = startup_windows().front();
  EXPECT_EQ(startup_window(main, "http://127.0.0.1:8787").url, "index.html?cloud-api=http%3A%2F%2F127.0.0.1%3A8787");
  // A value that would end the query or start the hash stays inside it.
  EXPECT_EQ(startup_window(main, "http://127.0.0.1:1/#x&y").url, "index.html?cloud-api=http%3A%2F%2F127.0.0.1%3A1%2F%23x%26y");
  EXPECT_EQ(startup_window(main, nullptr).url, "index.html");
  EXPECT_EQ(startup_window(main, "").url, "index.html");
  WindowConfig chart = main;
  chart.label = "chart-1";
  chart.url = "index.html#chart=XAUUSD";
  EXPECT_EQ(startup_window(chart, "http://127.0.0.1:8787").url, "index.html#chart=XAUUSD");
}

TEST(Startup, DefaultLevelsShowTheCoresDebugLinesOnly) {
  ASSERT_TRUE(install_logging(log_filter(nullptr), true));
  EXPECT_TRUE(mt5_bridge_core::log::core()->should_log(spdlog::level::debug));
  EXPECT_FALSE(mt5_bridge_core::log::logger(kAppLogTarget)->should_log(spdlog::level::debug));
  EXPECT_TRUE(mt5_bridge_core::log::logger(kAppLogTarget)->should_log(spdlog::level::info));
  // A second installation is refused with the logging library's message.
  const auto again = install_logging(log_filter(nullptr), true);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("already exists"), std::string::npos) << again.error().message;
}

TEST(Startup, ADataFolderThatCannotBeCreatedOpensNoPortAndNoStore) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  const std::uint16_t port = free_port();
  Runtime runtime;
  Events events;
  auto state = setup_core(runtime, dir.path() / "file" / "data", events.sink(), fmt::format("127.0.0.1:{}", port));
  ASSERT_FALSE(state.has_value());
  EXPECT_NE(state.error().message.find("cannot create the data folder"), std::string::npos) << state.error().message;
  // Whatever the failed start handed to the io thread has run: the port is still free.
  ASSERT_TRUE(io_caught_up(runtime.io()));
  asio::io_context io;
  std::error_code ec;
  asio::ip::tcp::acceptor acceptor(io);
  acceptor.open(asio::ip::tcp::v4(), ec);
  acceptor.bind({asio::ip::address_v4::loopback(), port}, ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST(Startup, TheCloudServiceStartsFromTheSignInStoredBesideTheRiskGuard) {
  namespace cloud_sync = mt5_bridge_core::cloud_sync;
  cloud_sync::testing::CloudHarness cloud;
  {
    auto store = cloud.store();
    ASSERT_TRUE(store.save_config({"https://api.example.com", "trader@example.com",
                                   cloud_sync::SecretText(cloud_sync::testing::kBridgeToken)}));
  }
  Runtime runtime;
  Events events;
  auto state = setup_core(runtime, cloud.database().parent_path(), events.sink(),
                          fmt::format("127.0.0.1:{}", free_port()), cloud.bridge_token_item());
  ASSERT_TRUE(state.has_value()) << state.error().message;
  const auto status = state->cloud.status();
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.email, "trader@example.com");
  EXPECT_EQ(status.api_url, "https://api.example.com");
}

// Once the Expert Advisor's port is open the cloud tasks run: the event stream is opened and the
// poll pulls the rules, with the sign-in stored beside the Risk Guard.
TEST(Startup, TheCloudTasksStartOnceTheBridgeListens) {
  namespace cloud_sync = mt5_bridge_core::cloud_sync;
  varnello::cloud_sim::CloudSim sim;
  ASSERT_TRUE(sim.start());
  cloud_sync::testing::CloudHarness cloud;
  ASSERT_TRUE(cloud.store().save_config(
      {sim.base_url(), "trader@example.com", cloud_sync::SecretText(cloud_sync::testing::kBridgeToken)}));
  Runtime runtime;
  Events events;
  auto state = setup_core(runtime, cloud.database().parent_path(), events.sink(),
                          fmt::format("127.0.0.1:{}", free_port()), cloud.bridge_token_item());
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_TRUE(sim.wait_for_hits("GET", "/api/v1/events/stream", 1, std::chrono::seconds(10)));
  EXPECT_TRUE(sim.wait_for_hits("GET", "/api/v1/risk-rules", 1, std::chrono::seconds(10)));
  state->cloud.client().abort_transfers();
}

TEST(Startup, ACloudStoreThatCannotStartEndsStartUpWithItsText) {
  mt5_bridge_core::cloud_sync::testing::CloudHarness cloud;
  { auto store = cloud.store(); }
  // A bridge token an older version left in the database, and a keyring that cannot take it.
  SQLite::Database(cloud.database(), SQLite::OPEN_READWRITE)
      .exec("INSERT INTO cloud_config VALUES (1, 'https://api.example.com', 'a@b.c', 'PLANTED-SECRET-legacy')");
  cloud.vault()->fail_with("OS keychain unavailable: no Secret Service");
  Runtime runtime;
  Events events;
  auto state = setup_core(runtime, cloud.database().parent_path(), events.sink(),
                          fmt::format("127.0.0.1:{}", free_port()), cloud.bridge_token_item());
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().message, "OS keychain unavailable: no Secret Service");
}

}  // namespace
}  // namespace varnello::desktop::testing
