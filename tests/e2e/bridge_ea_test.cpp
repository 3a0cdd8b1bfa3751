// The whole program under Xvfb with the Expert Advisor's own MQL5 logic, built as C++ over a
// simulated terminal (tools/ea-cpp), as its MetaTrader 5: the account and its quotes show, an
// order pressed in the ticket becomes a position in the terminal, and once the program has ended
// and started again the Expert Advisor finds it by itself. Run by with_display.sh.
#include <gtest/gtest.h>

#include "e2e/program.hpp"
#include "e2e/program_data.hpp"
#include "ea_cpp.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-bridge-ea";

TEST(BridgeEa, TheProgramTradesThroughTheExpertAdvisorAndIsFoundAgainAfterARestart) {
  if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
  ASSERT_NO_FATAL_FAILURE(store_permissive_rules());
  ProgramRun program;
  const std::uint16_t port = free_port();
  ASSERT_NO_FATAL_FAILURE(program.start(test_log(kArtifacts), port));

  ea_cpp::Options options;
  options.port = port;
  options.login = 5'001'234;
  ea_cpp::ExpertAdvisor ea(options);
  ea.set_quote("XAUUSD", 2645.20, 2645.50);  // the ticket's first symbol
  {
    Session& s = program.session();
    ASSERT_TRUE(shows_sim_account(s)) << s.text("[data-testid=connection-badge]");
    ASSERT_TRUE(shows_quote(s)) << s.text("[data-testid=ticket-buy]");
    ASSERT_TRUE(s.click("[data-testid=ticket-buy]"));
    ASSERT_TRUE(eventually([&] { return s.find("[data-testid=ticket-staged]").has_value(); }, 10s))
        << "pressing Buy staged no order " << s.text("[data-testid=ticket-error]");
    ASSERT_TRUE(s.click("[data-testid=ticket-confirm]"));
    ASSERT_TRUE(ea.wait_until([&] { return ea.positions().size() == 1; }, 15s)) << s.text("[data-testid=ticket-error]");
    EXPECT_EQ(ea.positions()[0].symbol, "XAUUSD");
    EXPECT_TRUE(ea.positions()[0].buy);
    EXPECT_TRUE(eventually([&] { return s.text("[data-testid=positions-table]").find("XAUUSD") != std::string::npos; }, 10s))
        << s.text("[data-testid=positions-table]");
    EXPECT_EQ(s.screenshot(kArtifacts / "traded.png"), std::nullopt);
  }

  // The program ends: the Expert Advisor keeps trying, and is back once the program listens again.
  program.close();
  ASSERT_TRUE(ea.wait_until([&] { return !ea.connected(); }, 20s));
  ASSERT_NO_FATAL_FAILURE(program.open());
  ASSERT_NO_FATAL_FAILURE(program.skip_mt5_setup());
  Session& again = program.session();
  ASSERT_TRUE(shows_sim_account(again)) << again.text("[data-testid=connection-badge]");
  EXPECT_TRUE(eventually([&] { return again.text("[data-testid=positions-table]").find("XAUUSD") != std::string::npos; }, 10s))
      << again.text("[data-testid=positions-table]");
  EXPECT_TRUE(ea.connected());
  EXPECT_EQ(again.screenshot(kArtifacts / "after-restart.png"), std::nullopt);
  program.stop();
}

}  // namespace
}  // namespace varnello::e2e
