// The whole program under Xvfb, driven through WebKitWebDriver, with the simulated Expert Advisor
// connected on a port of the test's own. Run by with_display.sh (own display, D-Bus and home).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "e2e/program_data.hpp"
#include "e2e/program.hpp"
#include "ea_sim/ea_sim.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e";

// The titles of the display's top-level windows.
std::string window_titles() {
  std::string out;
  if (FILE* p = popen("xwininfo -root -tree 2>/dev/null", "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
    log_file_ = test_log(kArtifacts);
  }
  // Starts the program through the driver with the bridge on `port`.
  void start(std::uint16_t port) {
    ASSERT_NO_FATAL_FAILURE(program_.start_driver(log_file_, port));
    ASSERT_NO_FATAL_FAILURE(program_.open());
    Session& s = program_.session();
    ASSERT_TRUE(eventually([&] { return s.title() == "Varnello MT5 Terminal"; }, 20s)) << s.title();
  }
  void TearDown() override { program_.stop(); }

  std::filesystem::path log_file_;
  ProgramRun program_;
};

TEST_F(Program, ShowsTheLiveAccountTradesAndOpensAChartWindow) {
  store_permissive_rules();
  const std::uint16_t port = free_port();
  ea_sim::EaSimConfig config;
  config.port = port;
  config.login = 5'001'234;
  config.quote_rate = 10;
  config.reconnect_delay = 200ms;
  ea_sim::EaSim sim(config);
  ASSERT_NO_FATAL_FAILURE(start(port));
  Session& s = program_.session();
  // The Expert Advisor connects once the page listens, as when MetaTrader starts after the program.
  ASSERT_NO_FATAL_FAILURE(program_.skip_mt5_setup());
  sim.start();

  ASSERT_TRUE(shows_sim_account(s)) << s.text("[data-testid=connection-badge]");
  // A moving quote: the ticket's buy price changes while we watch.
  std::string first;
  ASSERT_TRUE(eventually([&] { return (first = s.text("[data-testid=ticket-buy]")).find("---") == std::string::npos; }, 20s))
      << first;
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=ticket-buy]") != first; }, 10s)) << first;
  EXPECT_EQ(s.screenshot(kArtifacts / "main-window-live.png"), std::nullopt);

  // A market order placed through the page reaches the Expert Advisor and comes back filled.
  // Pressing Buy only stages the order: the confirmation comes once the staged order shows.
  ASSERT_TRUE(s.click("[data-testid=ticket-buy]"));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=ticket-staged]").has_value(); }, 10s))
      << "pressing Buy staged no order (the press was lost) " << s.text("[data-testid=ticket-error]");
  ASSERT_TRUE(s.click("[data-testid=ticket-confirm]"));
  const auto sent_order = [&] {
    for (const auto& line : sim.received())
      if (line.find(R"("type":"ORDER_SEND")") != std::string::npos && line.find(R"("action":"MARKET")") != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(eventually(sent_order, 15s)) << s.text("[data-testid=ticket-error]");
  EXPECT_TRUE(eventually([&] { return !sim.positions().empty(); }, 10s));
  EXPECT_EQ(s.screenshot(kArtifacts / "main-window-after-order.png"), std::nullopt);

  // A chart window opened by its command, with its title.
  const Http opened = s.run_async(
      "const done = arguments[0];"
      "window.varnelloShell.invoke('open_chart_window', {symbol: 'EURUSD', timeframe: 'H1'})"
      ".then(v => done('ok ' + JSON.stringify(v)), e => done('error ' + e.message));");
  EXPECT_EQ(value_of(opened.body), "ok null") << opened.body;
  EXPECT_TRUE(eventually([&] { return s.window_handles().size() == 2; }, 10s));
  EXPECT_TRUE(eventually([&] { return window_titles().find("Varnello — EURUSD · H1") != std::string::npos; }, 10s))
      << window_titles();
  sim.stop();
}

TEST_F(Program, RunsWithoutABridgeWhenItsPortIsTaken) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  ASSERT_NO_FATAL_FAILURE(start(taken.local_endpoint().port()));
  Session& s = program_.session();
  ASSERT_TRUE(eventually([&] { return read_file(log_file_).find("Failed to start MT5 TCP server: ") != std::string::npos; }, 10s))
      << read_file(log_file_);
  EXPECT_EQ(read_file(log_file_).find("bridge core listening"), std::string::npos);
  // The page still answers and its commands still work (it may still be rendering).
  EXPECT_TRUE(eventually([&] { return s.text("[data-testid=connection-badge]") == "Connect MT5"; }, 10s))
      << s.text("[data-testid=connection-badge]");
  const Http answered = s.run_async(
      "const done = arguments[0];"
      "window.varnelloShell.invoke('send_bridge_command', {command: {type: 'GET_SYMBOLS', requestId: 'e2e_1'}})"
      ".then(v => done('ok ' + JSON.stringify(v)), e => done('error ' + e.message));");
  EXPECT_EQ(value_of(answered.body), "error MT5 BridgeEA is not connected") << answered.body;

  // The main window opens at its configured size, is held at its minimum when made smaller, and
  // grows without a maximum.
  const auto inner = [&] { return value_of(s.run_sync("return window.innerWidth + 'x' + window.innerHeight;").body); };
  EXPECT_TRUE(eventually([&] { return inner() == "1440x900"; }, 10s)) << inner();
  ASSERT_TRUE(s.set_window_size(800, 500));
  EXPECT_TRUE(eventually([&] { return inner() == "1080x720"; }, 10s)) << inner();
  ASSERT_TRUE(s.set_window_size(1900, 1060));
  EXPECT_TRUE(eventually([&] {
    const std::string size = inner();
    return size != "1080x720" && std::stoi(size) > 1440;
  }, 10s)) << inner();
}

TEST_F(Program, SendsOutsideLinksToTheBrowserAndAPanelWindowKeepsItsTitle) {
  ASSERT_TRUE(unlock_keyring()) << "gnome-keyring-daemon could not start a keyring";
  const std::filesystem::path opened = fake_opener();
  ASSERT_NO_FATAL_FAILURE(start(free_port()));
  Session& s = program_.session();
  ASSERT_NO_FATAL_FAILURE(program_.skip_mt5_setup());
  // A real click on the element of `selector` whose text begins with `label`, found again when
  // the page replaced it under the pointer (WebKitGTK then loses the click).
  const auto click_text = [&](const std::string& selector, const std::string& label) {
    s.run_sync("for (const old of document.querySelectorAll('[data-pick]')) old.removeAttribute('data-pick');"
               "const el = [...document.querySelectorAll(" + json_string(selector) + ")].find((e) => e.textContent.trim().startsWith(" +
               json_string(label) + ")); el?.setAttribute('data-pick', '1');");
    return s.click("[data-pick='1']");
  };

  // The AI analyst's key form links to the provider's key page, which a web view cannot open.
  const auto after_clicking = [&](const std::string& shown, const std::string& selector, const std::string& label) {
    return eventually([&] {
      if (s.find(shown)) return true;
      click_text(selector, label);
      return false;
    }, 20s);
  };
  ASSERT_TRUE(after_clicking("[data-testid=analyst-panel]", ".vn-chart-header button", "AI Analyst"));
  ASSERT_TRUE(after_clicking(".analyst-key a", ".analyst-model", "GPT-6.2 Sol")) << s.text("[data-testid=analyst-panel]");
  ASSERT_TRUE(click_text(".analyst-key a", "Get a OpenAI API key"));
  EXPECT_TRUE(eventually([&] { return read_file(opened) == "https://platform.openai.com/api-keys\n"; }, 10s)) << read_file(opened);
  EXPECT_EQ(s.window_handles().size(), 1u) << "the link opened a window of the program";
  EXPECT_EQ(s.screenshot(kArtifacts / "analyst-key-link.png"), std::nullopt);

  // The journal's window, opened from its dock tab, keeps the title it was opened with once its
  // page has loaded, though the tab itself reads "Journal".
  ASSERT_TRUE(s.click("[data-testid=tab-JOURNAL]"));
  ASSERT_TRUE(eventually([&] { return s.click("[aria-label='Open Journal in a new window']"); }, 10s));
  std::vector<std::string> handles;
  ASSERT_TRUE(eventually([&] { return (handles = s.window_handles()).size() == 2; }, 10s));
  const std::string main_window = value_of(s.get("/window").body);
  const std::string journal = handles[0] == main_window ? handles[1] : handles[0];
  ASSERT_EQ(s.post("/window", R"({"handle":)" + json_string(journal) + "}").status, 200);
  ASSERT_TRUE(eventually([&] { return s.text(".panel-header h1").starts_with("Journal"); }, 20s)) << s.text(".panel-header h1");
  EXPECT_TRUE(eventually([&] { return s.title() == "Varnello — Trade Journal"; }, 10s)) << s.title();
  EXPECT_NE(window_titles().find("\"Varnello — Trade Journal\""), std::string::npos) << window_titles();
  EXPECT_EQ(window_titles().find("\"Varnello — Journal\""), std::string::npos) << window_titles();
  EXPECT_TRUE(eventually([&] { return !s.text(".panel-content").empty(); }, 20s)) << "the journal window shows nothing";
  EXPECT_EQ(s.screenshot(kArtifacts / "journal-window.png"), std::nullopt);
}

}  // namespace
}  // namespace varnello::e2e
