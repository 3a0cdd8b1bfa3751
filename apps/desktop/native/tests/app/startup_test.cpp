// Start-up without a display: the logging filter and levels, and a data folder that cannot be made.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"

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

}  // namespace
}  // namespace varnello::desktop::testing
