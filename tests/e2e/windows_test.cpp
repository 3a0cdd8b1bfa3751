// Quotes on screen in the program's own web view (WebKitGTK) while the simulated Expert Advisor
// streams 1,000 quotes a second: the ticket's prices change at most once a frame, and the main
// window keeps painting them with every chart window open. Run by with_display.sh.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "e2e/webdriver.hpp"
#include "ea_sim/ea_sim.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-windows";

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
    std::filesystem::create_directories(kArtifacts);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ea_sim::EaSimConfig config;
    config.port = free_port();
    config.symbols = {"XAUUSD", "EURUSD", "GBPUSD"};
    config.quote_rate = 1000.0 / 3;
    config.reconnect_delay = 200ms;
    sim_.emplace(config);
    setenv("VARNELLO_TEST_BRIDGE_ADDR", ("127.0.0.1:" + std::to_string(config.port)).c_str(), 1);
    setenv("NO_COLOR", "1", 1);
    driver_.emplace(kArtifacts / (name + ".log"));
    ASSERT_TRUE(driver_->started()) << "WebKitWebDriver is not installed";
    ASSERT_TRUE(driver_->wait_ready());
    session_.emplace(*driver_, VARNELLO_DESKTOP_PROGRAM);
    Session& s = *session_;
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(s.set_window_size(1440, 900));
    ASSERT_TRUE(eventually([&] { return s.find("[data-testid=connection-badge]").has_value(); }, 30s));
    sim_->start();
    ASSERT_TRUE(eventually([&] { return s.text("[data-testid=ticket-buy]").find("---") == std::string::npos; }, 30s));
  }
  void TearDown() override {
    session_.reset();
    driver_.reset();
    if (sim_) sim_->stop();
  }

  std::optional<ea_sim::EaSim> sim_;
  std::optional<Driver> driver_;
  std::optional<Session> session_;
};

TEST_F(Windows, TheTicketsPricesChangeAtMostOnceAFrame) {
  Session& s = *session_;
  // Over 120 frames: how often each price's text changed between two frames, at most and in all.
  const std::string counts = value_of(s.run_async(
      "const done = arguments[0]; const counts = {};"
      "for (const id of ['ticket-buy', 'ticket-sell', 'ticket-spread']) {"
      "  const el = document.querySelector(`[data-testid=${id}]`);"
      "  const c = counts[id] = {now: 0, most: 0, all: 0};"
      "  new MutationObserver((m) => { c.now += m.length; c.all += m.length; })"
      "    .observe(el, {childList: true, characterData: true, subtree: true});"
      "}"
      "let frames = 0;"
      "const frame = () => {"
      "  for (const c of Object.values(counts)) { c.most = Math.max(c.most, c.now); c.now = 0; }"
      "  if (++frames < 120) { requestAnimationFrame(frame); return; }"
      "  done(JSON.stringify(counts));"
      "};"
      "requestAnimationFrame(frame);").body);
  json::Parser parser;
  auto doc = parser.parse(counts);
  ASSERT_TRUE(doc) << counts;
  auto count = [&](const char* id, const char* key) { return doc->raw()[id][key].get_int64().value_unsafe(); };
  // The buy and sell prices move with every quote of the symbol (about 330 a second): each
  // changed in many frames, and never more than once within one.
  for (const char* id : {"ticket-buy", "ticket-sell"}) {
    EXPECT_EQ(count(id, "most"), 1) << counts;
    EXPECT_GT(count(id, "all"), 20) << counts;
  }
  EXPECT_LE(count("ticket-spread", "most"), 1) << counts;
}

// With a real chart in every window, sixteen chart windows each rendering every delivery once
// left the GTK thread no time to paint the main window: each shot took tens of seconds and none
// changed within a minute.
TEST_F(Windows, TheMainWindowKeepsPaintingWithSixteenChartWindowsOpen) {
  Session& s = *session_;
  // Sixteen windows load at once beside a busy stream: each opening gets a script call of its own
  // and more than the driver's default 30 s, for a slow machine.
  ASSERT_EQ(s.post("/timeouts", R"({"script":120000})").status, 200);
  auto open_chart = [&](const char* symbol) {
    return value_of(s.run_async(std::string("const done = arguments[0];"
                                            "window.varnelloShell.invoke('open_chart_window', {symbol: '") +
                                symbol + "', timeframe: 'M15'}).then(() => done('ok'), (e) => done(e.message));")
                        .body);
  };
  const std::array<const char*, 3> symbols{"XAUUSD", "EURUSD", "GBPUSD"};
  for (std::size_t i = 0; i < 16; ++i) ASSERT_EQ(open_chart(symbols[i % 3]), "ok") << "chart window " << i + 1;
  // All sixteen are open: a seventeenth is refused.
  EXPECT_EQ(open_chart("XAUUSD"), "At most 16 chart windows can be open");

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
