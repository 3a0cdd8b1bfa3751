// The order ticket in the program's own web view (WebKitGTK) while the simulated Expert Advisor
// streams quotes fast: presses on the moving digits, a ticket that keeps still while the price
// moves, and screenshots of the trading screens at 1440×900. Run by with_display.sh.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/program.hpp"
#include "ea_sim/ea_sim.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-ticket";

// Sets a React-controlled field the way typing does: through the native value setter and an
// input event, so the page's own change handler runs.
std::string set_field_script(const std::string& css, const std::string& value) {
  return "const el = document.querySelector(" + json_string(css) + ");"
         "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, " + json_string(value) + ");"
         "el.dispatchEvent(new Event('input', {bubbles: true}));"
         "arguments[0]('ok');";
}

class Ticket : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
    const std::filesystem::path log_file = test_log(kArtifacts);
    ea_sim::EaSimConfig config;
    config.port = free_port();
    config.symbols = {"XAUUSD"};
    config.quote_rate = 1000;
    config.reconnect_delay = 200ms;
    sim_.emplace(config);
    ASSERT_NO_FATAL_FAILURE(program_.start(log_file, config.port, WindowSize{1440, 900}));
    const Session& s = session();
    sim_->start();
    ASSERT_TRUE(shows_sim_account(s)) << s.text("[data-testid=connection-badge]");
    ASSERT_TRUE(shows_quote(s));
  }
  void TearDown() override {
    program_.stop();
    if (sim_) sim_->stop();
  }
  const Session& session() const { return program_.session(); }
  bool staged() const { return session().find("[data-testid=ticket-confirm]").has_value(); }
  // Cancel is the first button of the staged card.
  bool cancel_staged() const {
    return session().click("[data-testid=ticket-staged] button") && eventually([&] { return !staged(); }, 5s);
  }
  std::string run(const std::string& script) const { return value_of(session().run_async(script).body); }

  std::optional<ea_sim::EaSim> sim_;
  ProgramRun program_;
};

TEST_F(Ticket, APressOnTheMovingDigitsStagesTheOrder) {
  const Session& s = session();
  // Counts the quote updates written into each button's digits, to show they moved under the press.
  ASSERT_EQ(run("window.e2eDigits = {BUY: 0, SELL: 0};"
                "for (const side of ['BUY', 'SELL']) {"
                "  const el = document.querySelector(`[data-testid=ticket-${side.toLowerCase()}] .side-price`);"
                "  new MutationObserver((m) => { window.e2eDigits[side] += m.length; })"
                "    .observe(el, {childList: true, characterData: true, subtree: true});"
                "}"
                "arguments[0]('ok');"),
            "ok");
  for (int i = 0; i < 8; ++i) {
    const std::string side = i % 2 == 0 ? "BUY" : "SELL";
    const std::string button = i % 2 == 0 ? "buy" : "sell";
    ASSERT_EQ(run("window.e2eDigits." + side + " = 0; arguments[0]('ok');"), "ok");
    ASSERT_TRUE(s.press("[data-testid=ticket-" + button + "] .side-price", 80ms));
    const std::string updates = run("arguments[0](String(window.e2eDigits." + side + "));");
    EXPECT_TRUE(eventually([&] { return staged(); }, 5s)) << "press " << i << " on the " << side << " digits staged nothing";
    EXPECT_NE(updates, "0") << "the " << side << " digits did not move during press " << i;
    EXPECT_NE(s.text("[data-testid=ticket-staged]").find(side + " MARKET"), std::string::npos) << s.text("[data-testid=ticket-staged]");
    if (staged()) {
      ASSERT_TRUE(cancel_staged());
    }
  }
}

TEST_F(Ticket, ConfirmStaysPutWhileThePriceCrossesTheStop) {
  const Session& s = session();
  ASSERT_TRUE(s.click("[data-testid=ticket-buy]"));
  ASSERT_TRUE(eventually([&] { return staged(); }, 5s));
  // The stop at the current ask: every move of the price puts it at a loss or past the market.
  const std::string ask = s.text("[data-testid=ticket-buy] .side-price");
  ASSERT_EQ(run(set_field_script("#ticket-sl", ask)), "ok");
  const std::string before = s.rect("[data-testid=ticket-confirm]");
  ASSERT_FALSE(before.empty());
  // Every frame: Confirm's box and whether the stop reads as a loss; done once both were shown.
  // A random walk can stay on one side for long, so until then the stop is put back at the
  // ask twice a second: the next quotes then take the price across it, one way or the other.
  const std::string seen = run(
      "const done = arguments[0];"
      "const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
      "const boxes = new Set(); let loss = false, noLoss = false; const start = performance.now(); let anchored = start;"
      "function frame() {"
      "  const confirm = document.querySelector('[data-testid=ticket-confirm]');"
      "  const hint = document.querySelector('[data-testid=ticket-sl-hint]');"
      "  if (confirm === null) { done('unstaged'); return; }"
      "  const r = confirm.getBoundingClientRect(); boxes.add(`${r.x},${r.y},${r.width},${r.height}`);"
      "  const text = hint === null ? '' : hint.textContent;"
      "  if (text.startsWith('-$')) loss = true; else noLoss = true;"
      "  if (loss && noLoss) { done([...boxes].join(' | ')); return; }"
      "  const now = performance.now();"
      "  if (now - start > 25000) { done('no crossing: ' + text); return; }"
      "  if (now - anchored > 500) {"
      "    anchored = now;"
      "    const sl = document.querySelector('#ticket-sl');"
      "    setter.call(sl, document.querySelector('[data-testid=ticket-buy] .side-price').textContent);"
      "    sl.dispatchEvent(new Event('input', {bubbles: true}));"
      "  }"
      "  requestAnimationFrame(frame);"
      "}"
      "requestAnimationFrame(frame);");
  EXPECT_EQ(seen.find('|'), std::string::npos) << "Confirm moved: " << seen;
  EXPECT_EQ(seen.find("no crossing"), std::string::npos) << seen;
  EXPECT_EQ(s.rect("[data-testid=ticket-confirm]"), before);
  EXPECT_EQ(s.screenshot(kArtifacts / "staged-stop-crossed.png"), std::nullopt);
}

TEST_F(Ticket, ScreensAt1440x900) {
  const Session& s = session();
  EXPECT_EQ(run("arguments[0](`${window.innerWidth}x${window.innerHeight}`);"), "1440x900");
  EXPECT_EQ(s.screenshot(kArtifacts / "01-main-live.png"), std::nullopt);
  ASSERT_TRUE(s.click("[data-testid=ticket-buy]"));
  ASSERT_TRUE(eventually([&] { return staged(); }, 5s));
  EXPECT_EQ(s.screenshot(kArtifacts / "02-staged-buy.png"), std::nullopt);
  ASSERT_TRUE(cancel_staged());

  // Lots that are no volume: marked at once, and Buy stages nothing.
  ASSERT_EQ(run(set_field_script("input[aria-label=Lots]", "-1")), "ok");
  ASSERT_TRUE(s.click("[data-testid=ticket-buy]"));
  EXPECT_TRUE(eventually([&] { return s.text("[data-testid=ticket-error]") == "Enter a volume greater than 0."; }, 5s))
      << s.text("[data-testid=ticket-error]");
  EXPECT_FALSE(staged());
  EXPECT_EQ(s.screenshot(kArtifacts / "03-lots-minus-one.png"), std::nullopt);
  ASSERT_EQ(run(set_field_script("input[aria-label=Lots]", "0.10")), "ok");

  ASSERT_TRUE(s.click("[data-testid=tab-ALERTS]"));
  EXPECT_TRUE(eventually([&] { return run("arguments[0](document.body.innerText);").find("Desktop notification") != std::string::npos; }, 5s));
  EXPECT_EQ(s.screenshot(kArtifacts / "04-alerts-tab.png"), std::nullopt);
  ASSERT_TRUE(s.click("[data-testid=tab-POSITIONS]"));

  // An open position, with its profit or loss in the table; its stop far enough off that the
  // fast quotes cannot cross it before Confirm.
  ASSERT_TRUE(s.click("[data-testid=ticket-buy]"));
  ASSERT_TRUE(eventually([&] { return staged(); }, 5s));
  const double ask = std::stod(s.text("[data-testid=ticket-buy] .side-price"));
  ASSERT_EQ(run(set_field_script("#ticket-sl", std::to_string(static_cast<int>(ask) - 5))), "ok");
  ASSERT_TRUE(s.click("[data-testid=ticket-confirm]"));
  EXPECT_TRUE(eventually([&] { return s.text("[data-testid=tab-POSITIONS]") == "Open Positions (1)"; }, 15s))
      << s.text("[data-testid=ticket-ack]") << " / " << s.text("[data-testid=ticket-error]");
  EXPECT_EQ(s.screenshot(kArtifacts / "05-position-open.png"), std::nullopt);
}

}  // namespace
}  // namespace varnello::e2e
