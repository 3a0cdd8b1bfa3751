// The main window with every chart window open, in the program's own web view (WebKitGTK), while
// the simulated Expert Advisor streams 1,000 quotes a second: the main window keeps painting its
// prices. Run by with_display.sh.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/webdriver.hpp"
#include "ea_sim/ea_sim.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-windows";

TEST(Windows, TheMainWindowKeepsPaintingWithSixteenChartWindowsOpen) {
  if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
  std::filesystem::create_directories(kArtifacts);
  ea_sim::EaSimConfig config;
  config.port = free_port();
  config.symbols = {"XAUUSD", "EURUSD", "GBPUSD"};
  config.quote_rate = 1000.0 / 3;
  config.reconnect_delay = 200ms;
  ea_sim::EaSim sim(config);
  setenv("VARNELLO_TEST_BRIDGE_ADDR", ("127.0.0.1:" + std::to_string(config.port)).c_str(), 1);
  setenv("NO_COLOR", "1", 1);
  Driver driver(kArtifacts / "program.log");
  ASSERT_TRUE(driver.started()) << "WebKitWebDriver is not installed";
  ASSERT_TRUE(driver.wait_ready());
  Session s(driver, VARNELLO_DESKTOP_PROGRAM);
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_TRUE(s.set_window_size(1440, 900));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=connection-badge]").has_value(); }, 30s));
  mark_mt5_setup_done(s);
  sim.start();
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=ticket-buy]").find("---") == std::string::npos; }, 30s));

  const Http opened = s.run_async(
      "const done = arguments[0]; const symbols = ['XAUUSD', 'EURUSD', 'GBPUSD'];"
      "(async () => { for (let i = 0; i < 16; i++)"
      "  await window.varnelloShell.invoke('open_chart_window', {symbol: symbols[i % 3], timeframe: 'M15'}); })()"
      ".then(() => done('ok'), (e) => done(e.message));");
  ASSERT_EQ(value_of(opened.body), "ok") << opened.body;
  // The last chart window has loaded its page once its label cannot be taken again.
  const Http seventeenth = s.run_async(
      "const done = arguments[0];"
      "window.varnelloShell.invoke('open_chart_window', {symbol: 'XAUUSD', timeframe: 'M15'})"
      ".then(() => done('opened'), (e) => done(e.message));");
  EXPECT_EQ(value_of(seventeenth.body), "At most 16 chart windows can be open");

  // What the trader sees of the ticket's price, shot by shot, until a shot differs from the first.
  const auto price = s.find("[data-testid=ticket-buy] .side-price");
  ASSERT_TRUE(price.has_value());
  auto shot = [&] { return value_of(s.get("/element/" + *price + "/screenshot").body); };
  const std::string first = shot();
  ASSERT_FALSE(first.empty());
  int shots = 1;
  const bool changed = eventually([&] { return ++shots, shot() != first; }, 60s);
  EXPECT_TRUE(changed) << "the main window's price looked the same in " << shots << " screenshots";
  EXPECT_EQ(s.screenshot(kArtifacts / "main-with-16-charts.png"), std::nullopt);
}

}  // namespace
}  // namespace varnello::e2e
