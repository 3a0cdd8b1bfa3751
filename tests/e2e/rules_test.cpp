// The Risk Guard as the trader sets it, in the program's own web view with the simulated Expert
// Advisor: a daily loss limit typed into the rules form, the account's equity driven past it, the
// lock banner, an order refused with the lock's text, auto-flatten closing the positions once, and
// the lock still in force after the program restarts on the same data folder. Run by
// with_display.sh.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/program.hpp"
#include "ea_sim/ea_sim.hpp"

namespace varnello::e2e {
namespace {

namespace protocol = mt5_bridge_core::protocol;

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-rules";
constexpr std::int64_t kLogin = 5'001'234;
const std::string kLockText = "Daily loss limit breached: $60.00 / $50.00";

// An order the ticket could not send while locked, sent the way the ticket sends it.
constexpr std::string_view kSendOrder =
    "const done = arguments[0];"
    "window.varnelloShell.invoke('send_bridge_command', {command: {type: 'ORDER_SEND', requestId: 'ord_e2e_locked',"
    " symbol: 'XAUUSD', action: 'MARKET', side: 'BUY', volume: 0.1, price: 0, sl: 2390, tp: 0, comment: 'e2e'}})"
    ".then(() => done('sent'), (e) => done(e instanceof Error ? e.message : String(e)));";

std::size_t close_alls(const ea_sim::EaSim& sim) {
  const auto lines = sim.received();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(R"("type":"CLOSE_ALL")") != std::string::npos;
  }));
}

class Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
    std::filesystem::create_directories(kArtifacts);
    ea_sim::EaSimConfig config;
    config.port = free_port();
    config.login = kLogin;
    config.symbols = {"XAUUSD"};
    // Still prices: the equity moves only by what the test shifts.
    config.quote_rate = 0;
    config.reconnect_delay = 200ms;
    sim_.emplace(config);
    // Two open trades at the simulated quote (a buy at the bid, a sell at the ask), each worth
    // nothing yet.
    const protocol::Tick quote = sim_->quote("XAUUSD");
    sim_->open_position({901, "XAUUSD", protocol::OrderSide::buy, 0.1, quote.bid, quote.bid - 10, 0, 0, 0, 0});
    sim_->open_position({902, "XAUUSD", protocol::OrderSide::sell, 0.1, quote.ask, quote.ask + 10, 0, 0, 0, 0});
    ASSERT_NO_FATAL_FAILURE(program_.start_driver(kArtifacts / "driver.log", config.port));
  }
  void TearDown() override {
    program_.stop();
    if (sim_) sim_->stop();
  }

  // Starts the program and waits until the simulated Expert Advisor is its account.
  void open_program() {
    ASSERT_NO_FATAL_FAILURE(program_.open(WindowSize{1440, 900}));
    ASSERT_NO_FATAL_FAILURE(program_.skip_mt5_setup());
    ASSERT_TRUE(shows_sim_account(session())) << session().text("[data-testid=connection-badge]");
  }
  const Session& session() const { return program_.session(); }
  std::string run(std::string_view script) const { return value_of(session().run_async(std::string(script)).body); }
  // "disabled|title" of the first element that matches, "none" when there is none.
  std::string state_of(const std::string& css) const {
    return run("const el = document.querySelector(" + json_string(css) + ");"
               "arguments[0](el ? `${el.disabled}|${el.getAttribute('title') ?? ''}` : 'none');");
  }
  bool type_into(const std::string& css, const std::string& text) const {
    const auto id = session().find(css);
    return id && session().post("/element/" + *id + "/clear", "{}").status == 200 &&
           session().post("/element/" + *id + "/value", R"({"text":)" + json_string(text) + "}").status == 200;
  }

  std::optional<ea_sim::EaSim> sim_;
  ProgramRun program_;
};

TEST_F(Rules, ADailyLimitSetInTheFormLocksTheAccountFlattensItOnceAndHoldsAcrossARestart) {
  sim_->start();
  ASSERT_NO_FATAL_FAILURE(open_program());
  const Session& s = session();

  // The form reads the account's rules (none set: the daily limit is off) and saves a $50 limit.
  ASSERT_TRUE(s.click("[data-testid=tab-RISK_RULES]"));
  const std::string form = "[data-testid=risk-rules-form] ";
  ASSERT_TRUE(eventually([&] { return s.text(form + "[data-testid=rules-account]").find("#5001234") != std::string::npos; }, 10s))
      << s.text(form + "[data-testid=rules-account]");
  ASSERT_TRUE(eventually([&] { return state_of(form + ".rules-save button") == "false|"; }, 10s));
  ASSERT_TRUE(type_into(form + "input[name=dailyLossLimitUsd]", "50"));
  ASSERT_TRUE(s.click(form + ".rules-save button"));
  ASSERT_TRUE(eventually([&] { return s.text(form + "[data-testid=rules-note]") == "Saved to the local Risk Guard for MT5 #5001234. In effect now."; }, 10s))
      << s.text(form + "[data-testid=rules-note]");
  EXPECT_EQ(s.screenshot(kArtifacts / "rules-saved.png"), std::nullopt);
  // The Expert Advisor is told the new limit with the next account update.
  ASSERT_TRUE(sim_->wait_for(
      [](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
          return l.find(R"("type":"RISK_LIMITS")") != std::string::npos && l.find(R"("dailyLossLimit":50.0)") != std::string::npos;
        });
      },
      10s));
  EXPECT_EQ(close_alls(*sim_), 0u);

  // $60 down on the day: locked, and everything closed.
  sim_->set_equity_shift(-60);
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=lock-banner]").find(kLockText) != std::string::npos; }, 10s))
      << s.text("[data-testid=lock-banner]");
  EXPECT_EQ(s.text("[data-testid=risk-badge]"), kLockText);
  ASSERT_TRUE(eventually([&] { return sim_->positions().empty(); }, 10s));
  ASSERT_TRUE(eventually([&] { return close_alls(*sim_) == 1; }, 10s));
  EXPECT_EQ(state_of("[data-testid=ticket-buy]"), "true|" + kLockText);
  EXPECT_EQ(run(kSendOrder), kLockText);
  EXPECT_EQ(s.screenshot(kArtifacts / "locked.png"), std::nullopt);

  // The program ends and starts again on the same data folder: the lock is still in force.
  program_.close();
  ASSERT_TRUE(eventually([&] { return !sim_->connected(); }, 20s));
  ASSERT_NO_FATAL_FAILURE(open_program());
  const Session& again = session();
  ASSERT_TRUE(eventually([&] { return again.text("[data-testid=lock-banner]").find(kLockText) != std::string::npos; }, 15s))
      << again.text("[data-testid=lock-banner]");
  EXPECT_EQ(run(kSendOrder), kLockText);
  ASSERT_TRUE(again.click("[data-testid=tab-RISK_RULES]"));
  ASSERT_TRUE(eventually([&] { return state_of(form + "input[name=dailyLossLimitUsd]") != "none"; }, 10s));
  EXPECT_EQ(run("arguments[0](document.querySelector('" + form + "input[name=dailyLossLimitUsd]').value);"), "50");
  EXPECT_EQ(again.screenshot(kArtifacts / "locked-after-restart.png"), std::nullopt);

  // A looser limit saved while locked waits for the next broker day: the field shows the new
  // value and says beside it which one holds until then; Save and its note are in sight in the
  // dock as it opens at 1440×900, with nothing scrolled.
  ASSERT_TRUE(eventually([&] { return state_of(form + ".rules-save button") == "false|"; }, 10s));
  ASSERT_TRUE(type_into(form + "input[name=dailyLossLimitUsd]", "100"));
  again.run_sync("document.querySelector('.dock-content').scrollTop = 0;");
  const std::string in_sight =
      "const box = document.querySelector('.dock-content').getBoundingClientRect();"
      "const seen = (css) => { const el = document.querySelector(css); if (!el) return false; const r = el.getBoundingClientRect();"
      " return r.height > 0 && r.top >= box.top - 0.5 && r.bottom <= Math.min(box.bottom, innerHeight) + 0.5; };"
      "arguments[0](`${seen('" + form + ".rules-save button')}|${seen('" + form + "[data-testid=rules-note]')}`);";
  EXPECT_EQ(run(in_sight), "true|true");
  ASSERT_TRUE(again.click(form + ".rules-save button"));
  ASSERT_TRUE(eventually([&] { return again.text(form + "[data-testid=rules-held]") == "50 is in force until 00:00 broker server time"; }, 10s))
      << again.text(form + "[data-testid=rules-note]");
  EXPECT_EQ(again.text(form + "[data-testid=rules-note]"),
            "Saved to the local Risk Guard for MT5 #5001234. Tighter limits apply now; looser ones apply at 00:00 broker server time.");
  again.run_sync("document.querySelector('.dock-content').scrollTop = 0;");
  EXPECT_EQ(run(in_sight), "true|true");
  EXPECT_EQ(again.screenshot(kArtifacts / "rules-looser-while-locked.png"), std::nullopt);

  // The discipline form in this web view: a stricter stop-loss rule saved for the account.
  ASSERT_TRUE(again.click("[data-testid=tab-DISCIPLINE]"));
  const std::string discipline = "[data-testid=discipline-form] ";
  ASSERT_TRUE(eventually([&] { return state_of(discipline + ".rules-save button") == "false|"; }, 10s));
  EXPECT_EQ(state_of(discipline + "input[name=trailAfterPct]"), "none");
  ASSERT_TRUE(again.click(discipline + "input[value=afterProgress]"));
  ASSERT_TRUE(eventually([&] { return state_of(discipline + "input[name=trailAfterPct]") != "none"; }, 5s));
  ASSERT_TRUE(again.click(discipline + "input[name=confirmManualClose]"));
  again.run_sync("document.querySelector('[data-testid=discipline-form]').scrollIntoView();");
  EXPECT_EQ(again.screenshot(kArtifacts / "discipline-form.png"), std::nullopt);
  ASSERT_TRUE(again.click(discipline + ".rules-save button"));
  ASSERT_TRUE(eventually([&] { return again.text(discipline + "[data-testid=rules-note]") == "Saved to the bridge for MT5 #5001234. In effect now."; }, 10s))
      << again.text(discipline + "[data-testid=rules-note]");
  EXPECT_EQ(again.screenshot(kArtifacts / "discipline-saved.png"), std::nullopt);
  // The breach was flattened once; a lock that was already in force closes nothing again.
  EXPECT_EQ(close_alls(*sim_), 1u);
}

}  // namespace
}  // namespace varnello::e2e
