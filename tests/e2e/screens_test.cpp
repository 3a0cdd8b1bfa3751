// The trading screens in the program's own web view (WebKitGTK) around the Expert Advisor: the
// rules the program serves, the Expert Advisor going away and coming back, the outcome of a
// command beside the button that sent it, and deal times from a broker clock two hours ahead of
// UTC. Run by with_display.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "e2e/program_data.hpp"
#include "e2e/program.hpp"
#include "ea_sim/ea_sim.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-screens";
constexpr std::int64_t kLogin = 5'001'234;

ea_sim::EaSimConfig sim_config(std::uint16_t port) {
  ea_sim::EaSimConfig config;
  config.port = port;
  config.login = kLogin;
  config.symbols = {"XAUUSD"};
  config.quote_rate = 20;
  config.reconnect = false;
  config.server_offset_secs = 7'200;
  return config;
}

// The program's Risk Guard keeps its default stop-loss rule; only the per-trade risk cap is off,
// so that the ticket's default stop distance does not decide whether the order goes.
void store_rules_without_risk_cap() {
  mt5_bridge_core::state_store::RiskRules rules;
  ASSERT_TRUE(rules.require_stop_loss);
  rules.max_risk_per_trade_pct = 0;
  store_machine_rules(rules);
}

// "YYYY-MM-DD HH:MM" of a UTC time.
std::string utc_minute(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
    const std::filesystem::path log_file = test_log(kArtifacts);
    store_rules_without_risk_cap();
    port_ = free_port();
    ASSERT_NO_FATAL_FAILURE(program_.start(log_file, port_, WindowSize{1440, 900}));
  }
  void TearDown() override { program_.stop(); }
  const Session& session() const { return program_.session(); }
  std::string run(const std::string& script) const { return value_of(session().run_async(script).body); }
  // "disabled|title" of the first element that matches, "none" when there is none.
  std::string state_of(const std::string& css) const {
    return run("const el = document.querySelector(" + json_string(css) + ");"
               "arguments[0](el ? `${el.disabled}|${el.getAttribute('title') ?? ''}` : 'none');");
  }
  std::string attribute(const std::string& css, const std::string& name) const {
    return run("const el = document.querySelector(" + json_string(css) + ");"
               "arguments[0](el ? (el.getAttribute(" + json_string(name) + ") ?? 'absent') : 'none');");
  }
  bool connected_to_sim() const {
    return shows_sim_account(session()) && shows_quote(session());
  }

  std::uint16_t port_ = 0;
  ProgramRun program_;
};

TEST_F(Screens, FollowTheExpertAdvisorAndTheRulesTheProgramServes) {
  const Session& s = session();
  std::optional<ea_sim::EaSim> sim;
  sim.emplace(sim_config(port_));
  sim->start();
  ASSERT_TRUE(connected_to_sim()) << s.text("[data-testid=connection-badge]");

  // The rules the program serves ask for a stop-loss on every trade: one-click is off, and says so.
  const std::string no_one_click = "true|Off while Risk Guard requires a stop-loss on every trade";
  ASSERT_TRUE(eventually([&] { return state_of("[aria-label='Ticket form'] button:nth-child(2)") == no_one_click; }, 10s))
      << state_of("[aria-label='Ticket form'] button:nth-child(2)");
  EXPECT_FALSE(s.find("[data-testid=ticket-rules]").has_value()) << s.text("[data-testid=ticket-rules]");
  EXPECT_FALSE(s.find("[data-testid=rules-badge]").has_value());

  // An order from the regular form: its outcome in the ticket, then closed from its row.
  ASSERT_TRUE(s.click("[data-testid=ticket-buy]"));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=ticket-confirm]").has_value(); }, 10s)) << s.text("[data-testid=ticket-error]");
  ASSERT_TRUE(s.click("[data-testid=ticket-confirm]"));
  ASSERT_TRUE(eventually([&] { return sim->positions().size() == 1; }, 15s)) << s.text("[data-testid=ticket-ack]");
  const std::int64_t ticket = sim->positions().front().ticket;
  const std::string executed = "Executed #" + std::to_string(ticket) + ": BUY 0.10 XAUUSD";
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=ticket-ack]") == executed; }, 10s)) << s.text("[data-testid=ticket-ack]");
  const std::string close = "button[aria-label='Close #" + std::to_string(ticket) + "']";
  ASSERT_TRUE(eventually([&] { return s.find(close).has_value(); }, 10s));
  ASSERT_TRUE(s.click(close));
  const std::string closed = "Closed #" + std::to_string(ticket);
  ASSERT_TRUE(eventually([&] { return s.text(".dock-tools [data-testid=outcome]") == closed; }, 15s))
      << s.text(".dock-tools [data-testid=outcome]");
  const std::time_t closed_at = std::time(nullptr);
  // The close is not the ticket's to report.
  EXPECT_EQ(s.text("[data-testid=ticket-ack]"), executed);

  // The deal's time, stamped by a broker clock two hours ahead, reads in UTC.
  ASSERT_TRUE(s.click("[data-testid=tab-HISTORY]"));
  std::string row;
  ASSERT_TRUE(eventually([&] { return !(row = s.text("[data-testid=history-table] tbody tr")).empty(); }, 15s));
  bool utc = false;
  for (std::time_t t : {closed_at - 60, closed_at, closed_at + 60}) utc = utc || row.find(utc_minute(t)) != std::string::npos;
  EXPECT_TRUE(utc) << row << " (now " << utc_minute(closed_at) << " UTC)";
  ASSERT_TRUE(s.click("[data-testid=tab-POSITIONS]"));
  EXPECT_EQ(s.screenshot(kArtifacts / "live.png"), std::nullopt);

  // The Expert Advisor goes: what is shown is the last of it, and nothing can be sent.
  sim->stop();
  sim.reset();
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=ticket-offline]").has_value(); }, 15s));
  EXPECT_EQ(state_of("[data-testid=ticket-buy]"), "true|MT5 BridgeEA is not connected");
  EXPECT_EQ(state_of("[data-testid=ticket-sell]"), "true|MT5 BridgeEA is not connected");
  EXPECT_EQ(attribute("[data-testid=equity]", "data-stale"), "true");
  EXPECT_EQ(s.text("[data-testid=connection-badge]"), "Connect MT5");

  // It comes back: live again, and the buttons with it.
  sim.emplace(sim_config(port_));
  sim->start();
  ASSERT_TRUE(connected_to_sim());
  ASSERT_TRUE(eventually([&] { return !s.find("[data-testid=ticket-offline]").has_value(); }, 15s));
  EXPECT_EQ(state_of("[data-testid=ticket-buy]"), "false|");
  EXPECT_EQ(attribute("[data-testid=equity]", "data-stale"), "absent");
  EXPECT_EQ(s.screenshot(kArtifacts / "expert-advisor-back.png"), std::nullopt);
  sim->stop();
}

}  // namespace
}  // namespace varnello::e2e
