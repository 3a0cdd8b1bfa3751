// The MetaTrader 5 set-up in the program's own web view, on a home folder with MetaTrader 5
// under Wine: the first run opens the dialog, the terminal is listed, Install puts BridgeEA into
// its data folder, and once the simulated Expert Advisor connects the dialog says so. Run by
// with_display.sh (own display, D-Bus and home).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/program.hpp"
#include "e2e/wine_prefix.hpp"
#include "ea_sim/ea_sim.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-setup";
// The Expert Advisor file the program carries, beside this repository's sources.
const std::filesystem::path kCarriedEa =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "apps" / "desktop" / "ea" / "BridgeEA.ex5";

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Setup, AFirstRunFindsTheWineTerminalInstallsBridgeEaAndShowsItConnected) {
  if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr) << "run under with_display.sh";
  std::filesystem::create_directories(kArtifacts);
  const LaidOutTerminal terminal = lay_out_home_wine_terminal(home);
  const std::filesystem::path installed = terminal.data_dir / "MQL5" / "Experts" / "Varnello" / "BridgeEA.ex5";

  ea_sim::EaSimConfig config;
  config.port = free_port();
  config.reconnect_delay = 200ms;
  ea_sim::EaSim sim(config);
  ProgramRun program;
  ASSERT_NO_FATAL_FAILURE(program.start_driver(kArtifacts / "program.log", config.port));
  ASSERT_NO_FATAL_FAILURE(program.open(WindowSize{1280, 860}));
  const Session& s = program.session();

  // No Expert Advisor yet: the first run opens the set-up by itself and lists the terminal.
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=connection-badge]") == "Connect MT5"; }, 30s))
      << s.text("[data-testid=connection-badge]");
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=mt5-setup]").has_value(); }, 20s));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=setup-installation]").has_value(); }, 20s))
      << s.text("[data-testid=mt5-setup]");
  const std::string row = s.text("[data-testid=setup-installation]");
  EXPECT_NE(row.find("Varnello-Demo · #5012345"), std::string::npos) << row;
  // The program folder as Windows names it, in the prefix it lives in; not the drive link's path.
  EXPECT_NE(row.find("C:\\Program Files\\MetaTrader 5 in " + terminal.prefix.string()), std::string::npos) << row;
  EXPECT_EQ(row.find("dosdevices"), std::string::npos) << row;
  EXPECT_EQ(s.text("[data-testid=setup-main]"), "Install BridgeEA");
  EXPECT_FALSE(s.find("[data-testid=setup-forced]").has_value());
  EXPECT_EQ(s.screenshot(kArtifacts / "1-listed.png"), std::nullopt);

  // Install: the carried file lands in the terminal's data folder, and the dialog waits for the
  // trader to attach it.
  ASSERT_FALSE(std::filesystem::exists(installed));
  ASSERT_TRUE(s.click("[data-testid=setup-main]"));
  const std::string waiting = "BridgeEA is installed in MT5. Waiting for it to connect once you have done this in MT5:";
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=setup-progress]") == waiting; }, 20s))
      << "the install did not finish: " << s.text("[data-testid=mt5-setup]");
  ASSERT_TRUE(std::filesystem::exists(installed));
  EXPECT_EQ(file_bytes(installed), file_bytes(kCarriedEa)) << installed;
  EXPECT_TRUE(s.find("[data-testid=setup-attach-steps]").has_value());
  EXPECT_TRUE(eventually([&] { return s.text("[data-testid=setup-installation]").find("EA installed") != std::string::npos; }, 10s))
      << s.text("[data-testid=setup-installation]");
  EXPECT_EQ(s.screenshot(kArtifacts / "2-waiting.png"), std::nullopt);

  // The trader attaches it: the Expert Advisor connects and the dialog says so.
  sim.start();
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=setup-connected]").has_value(); }, 30s))
      << s.text("[data-testid=mt5-setup]");
  EXPECT_EQ(s.text("[data-testid=setup-status]"), "✓ Connected to account #5001234 · BridgeEA 0.8.0");
  EXPECT_EQ(s.text("[data-testid=connection-badge]"), "MT5 #5001234");
  EXPECT_EQ(s.screenshot(kArtifacts / "3-connected.png"), std::nullopt);

  // Connected once: closing leaves the set-up done, so it does not open by itself again.
  ASSERT_TRUE(s.click("[data-testid=mt5-setup] button[aria-label=Close]"));
  EXPECT_TRUE(eventually([&] { return !s.find("[data-testid=mt5-setup]").has_value(); }, 10s));
  EXPECT_EQ(value_of(s.run_sync("return localStorage.getItem('varnello:mt5-setup-done');").body), "1");
  sim.stop();
}

}  // namespace
}  // namespace varnello::e2e
