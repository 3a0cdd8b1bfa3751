// The cloud screens of the whole program in its own web view (WebKitGTK), against the web
// service's stand-in on loopback and the simulated Expert Advisor: sign in through the account
// panel as the demo account, the calendar filled and kept live by the event stream, a rules change
// made on the server arriving, Telegram linked and an alert with "Telegram" ticked reaching the
// service's notify route, a mentor followed in the Community tab, and sign-out. The bridge token
// goes to a keyring of this run's own. Run by with_display.sh.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "cloud_sim/cloud_sim.hpp"
#include "e2e/program.hpp"
#include "ea_sim/ea_sim.hpp"
#include "mt5_bridge_core/discipline/discipline.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-cloud";
const std::string kEmail = "demo@varnello.test";
const std::string kPassword = "demo-password";
constexpr std::int64_t kLogin = 5'001'234;

class Cloud : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
    ASSERT_TRUE(unlock_keyring()) << "gnome-keyring-daemon could not start a keyring";
    opened_ = fake_opener();
    ASSERT_TRUE(cloud_.start());
    cloud_.add_account({kEmail, kPassword});
    cloud_.add_account({"mentor@varnello.test", "mentor-password"});
    cloud_.add_mentor("mentor@varnello.test", "TrendDesk", "Trend Desk", true);
    cloud_.set_calendar(cloud_sim::demo_calendar(std::chrono::system_clock::now()));
    // The rules the service keeps for the simulated account: the ones the program starts with.
    set_server_rules(mt5_bridge_core::state_store::RiskRules{});
    cloud_.set_rules("/api/v1/discipline-rules", kEmail, std::to_string(kLogin),
                     mt5_bridge_core::json::to_json(mt5_bridge_core::discipline::DisciplineRules{}));

    const std::uint16_t port = free_port();
    ea_sim::EaSimConfig config;
    config.port = port;
    config.login = kLogin;
    config.symbols = {"XAUUSD"};
    config.quote_rate = 20;
    sim_.emplace(config);
    sim_->start();
    setenv("VARNELLO_CLOUD_API_URL", cloud_.base_url().c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(program_.start(test_log(kArtifacts), port, WindowSize{1440, 900}));
    ASSERT_TRUE(shows_sim_account(session())) << session().text("[data-testid=connection-badge]");
  }
  void TearDown() override {
    program_.stop();
    if (sim_) sim_->stop();
  }

  const Session& session() const { return program_.session(); }
  std::string run(const std::string& script) const { return value_of(session().run_async(script).body); }
  std::string page_text(const std::string& css) const {
    return run("const el = document.querySelector(" + json_string(css) + "); arguments[0](el ? el.textContent : 'none');");
  }
  // Clicks the button under `scope` whose text is `label`.
  bool click_button(const std::string& scope, const std::string& label) const {
    return run("const b = [...document.querySelectorAll(" + json_string(scope + " button") + ")].find((b) => b.textContent === " +
               json_string(label) + "); b?.click(); arguments[0](b ? 'ok' : 'none');") == "ok";
  }
  void set_server_rules(mt5_bridge_core::state_store::RiskRules rules) {
    cloud_.set_rules("/api/v1/risk-rules", kEmail, std::to_string(kLogin), mt5_bridge_core::json::to_json(rules));
  }
  void shot(const std::string& name) const { EXPECT_EQ(session().screenshot(kArtifacts / name), std::nullopt) << name; }

  cloud_sim::CloudSim cloud_;
  std::optional<ea_sim::EaSim> sim_;
  ProgramRun program_;
  std::filesystem::path opened_;
};

TEST_F(Cloud, SignInCalendarRulesTelegramAlertsMentorsAndSignOut) {
  const Session& s = session();
  // The service set for the run reaches the account screens through the main window's address.
  EXPECT_EQ(run("arguments[0](new URLSearchParams(location.search).get('cloud-api'));"), cloud_.base_url());

  // Sign in through the top bar's panel.
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=cloud-account]") == "Cloud sign in"; }, 20s));
  ASSERT_TRUE(s.click("[data-testid=cloud-account]"));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=cloud-signin]").has_value(); }, 10s));
  ASSERT_TRUE(s.type("[data-testid=cloud-signin] input[type=email]", kEmail));
  ASSERT_TRUE(s.type("[data-testid=cloud-signin] input[type=password]", kPassword));
  shot("01-sign-in.png");
  ASSERT_TRUE(s.click("[data-testid=cloud-signin] button[type=submit]"));
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=cloud-email]") == kEmail; }, 20s))
      << page_text("[data-testid=account-panel]");
  EXPECT_NE(s.text("[data-testid=cloud-account]").find(kEmail), std::string::npos);
  EXPECT_EQ(cloud_.bridge_tokens(kEmail), 1u);
  // The rules pull after the sign-in found the account's rules: no sync error.
  ASSERT_TRUE(cloud_.wait_for_hits("GET", "/api/v1/discipline-rules", 1, 20s));
  EXPECT_FALSE(s.find("[data-testid=cloud-sync-error]").has_value()) << page_text("[data-testid=account-panel]");
  shot("02-signed-in.png");
  ASSERT_TRUE(s.click("[data-testid=cloud-account]"));

  // The calendar, filled from the service, with the next high-impact release and no blocker yet.
  ASSERT_TRUE(s.click("[data-testid=tab-CALENDAR]"));
  const std::string rows = "arguments[0](String(document.querySelectorAll('[data-testid=calendar-row]').length));";
  ASSERT_TRUE(eventually([&] { return run(rows) == "5"; }, 20s)) << page_text("[data-testid=calendar-panel]");
  EXPECT_TRUE(s.text("[data-testid=calendar-next]").starts_with("Next high impact: USD CPI y/y in ")) << s.text("[data-testid=calendar-next]");
  EXPECT_EQ(s.text("[data-testid=calendar-blocker]"), "News blocker off (Risk Guard Rules)");
  shot("03-calendar.png");

  // A stricter rule saved on the server arrives with the minute's pull; a calendar change the
  // service announces on the event stream reloads the open panel, which then shows the blocker.
  mt5_bridge_core::state_store::RiskRules stricter;
  stricter.news_filter_enabled = true;
  stricter.news_buffer_minutes = 20;
  const std::size_t pulls = cloud_.hits("GET", "/api/v1/risk-rules");
  set_server_rules(stricter);
  ASSERT_TRUE(cloud_.wait_for_hits("GET", "/api/v1/risk-rules", pulls + 1, 75s));
  ASSERT_TRUE(eventually([&] { return run("window.varnelloShell.invoke('get_risk_rules', {}).then((v) => arguments[0](String(v.rules.newsBufferMinutes)));") == "20"; }, 10s));
  cloud_.set_calendar(cloud_sim::demo_calendar(std::chrono::system_clock::now() - std::chrono::minutes(110)));
  cloud_.push_event(kEmail, "calendar", "{}");
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=calendar-blocker]") == "News blocker on: ±20 min around high-impact events"; }, 20s))
      << s.text("[data-testid=calendar-blocker]");
  // CPI is 10 minutes away now: inside the window, so it blocks.
  EXPECT_NE(page_text(".calendar-table").find("Blocking USD trades"), std::string::npos);
  EXPECT_TRUE(s.text("[data-testid=calendar-next]").ends_with("m")) << s.text("[data-testid=calendar-next]");
  shot("04-calendar-live.png");

  // Telegram: linked through the bot's link, then a test message.
  ASSERT_TRUE(s.click("[data-testid=tab-ALERTS]"));
  ASSERT_TRUE(eventually([&] { return page_text("[data-testid=telegram-card]").find("Connect Telegram") != std::string::npos; }, 20s))
      << page_text("[data-testid=telegram-card]");
  s.run_sync("document.querySelector('[data-testid=telegram-card]').scrollIntoView();");
  shot("05-telegram.png");
  ASSERT_TRUE(click_button("[data-testid=telegram-card]", "Connect Telegram"));
  ASSERT_TRUE(eventually([&] { return read_file(opened_).starts_with("https://t.me/varnello_bot?start="); }, 10s)) << read_file(opened_);
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=telegram-linked]") == "Sending to Demo chat via @varnello_bot. Tick Telegram on an alert to use it."; }, 15s))
      << page_text("[data-testid=telegram-card]");
  ASSERT_TRUE(click_button("[data-testid=telegram-card]", "Send test"));
  EXPECT_TRUE(eventually([&] { return page_text("[data-testid=telegram-card]").find("Test message sent.") != std::string::npos; }, 10s));
  EXPECT_EQ(cloud_.hits("POST", "/api/v1/telegram/test"), 1u);
  s.run_sync("document.querySelector('[data-testid=telegram-card]').scrollIntoView();");
  shot("06-telegram-linked.png");

  // An alert with "Telegram" ticked goes to the Expert Advisor with its Telegram wish; when the
  // Expert Advisor reports it fired, the program forwards it to the service. (The simulated
  // market crosses a level when it will; the firing is the Expert Advisor's own report of it.)
  ASSERT_TRUE(eventually([&] { return run("const b = document.querySelector('[data-testid=new-alert]'); arguments[0](String(b && !b.disabled));") == "true"; }, 20s));
  ASSERT_TRUE(s.click("[data-testid=new-alert]"));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=alert-editor]").has_value(); }, 10s));
  const double level = std::floor(sim_->quote("XAUUSD").bid) + 50;
  ASSERT_TRUE(s.type("[data-testid=alert-editor] label.field:nth-of-type(4) input", fmt::format("{:.2f}", level)))
      << page_text("[data-testid=alert-editor]");
  ASSERT_TRUE(s.click("[data-testid=alert-editor] fieldset input[type=checkbox]"));
  shot("07-alert-editor.png");
  ASSERT_TRUE(click_button("[data-testid=alert-editor]", "Create")) << page_text("[data-testid=alert-editor]");
  std::optional<mt5_bridge_core::protocol::PriceAlert> set;
  ASSERT_TRUE(sim_->wait_for([&](const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      mt5_bridge_core::json::Parser parser;
      auto value = parser.parse(line);
      if (!value) continue;
      auto command = mt5_bridge_core::protocol::read_command(*value);
      if (!command) continue;
      if (const auto* alert = std::get_if<mt5_bridge_core::protocol::SetAlert>(&*command)) set = alert->alert;
    }
    return set.has_value();
  }, 10s)) << page_text("[data-testid=alert-editor]");
  EXPECT_TRUE(set->notify_telegram);
  EXPECT_DOUBLE_EQ(set->level, level);
  mt5_bridge_core::protocol::AlertFiredEvent fired{"fired-1", kLogin, set->id, set->symbol, set->kind, set->condition, "UP",
                                                   set->level, level + 0.1, level + 0.1, set->timeframe, set->length,
                                                   set->message, set->notify_telegram, set->repeat, std::time(nullptr)};
  sim_->send(mt5_bridge_core::protocol::AlertFired{fired});
  ASSERT_TRUE(cloud_.wait_for_hits("POST", "/api/v1/alerts/notify", 1, 20s)) << "the fired alert was not forwarded";
  for (const auto& r : cloud_.requests()) {
    if (r.path != "/api/v1/alerts/notify") continue;
    EXPECT_NE(r.body.find("\"id\":" + json_string(set->id)), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"notifyTelegram\":true"), std::string::npos) << r.body;
  }
  EXPECT_TRUE(eventually([&] { return page_text("[data-testid=fired-log]").find("XAUUSD") != std::string::npos; }, 10s))
      << page_text("[data-testid=fired-log]");
  shot("08-alert-fired.png");

  // The Community tab: no profile yet, and a mentor followed by handle.
  ASSERT_TRUE(s.click("[data-testid=tab-COMMUNITY]"));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=mentor-form]").has_value(); }, 20s)) << page_text("[data-testid=community-tab]");
  ASSERT_TRUE(s.type("input[aria-label='Mentor handle to follow']", "@TrendDesk"));
  ASSERT_TRUE(click_button("[data-testid=follow-form]", "Follow"));
  ASSERT_TRUE(eventually([&] { return page_text("[data-testid=follow-form] [role=status]") == "Following @TrendDesk."; }, 10s))
      << page_text("[data-testid=community-tab]");
  EXPECT_NE(page_text("[data-testid=mentor-row]").find("@TrendDesk"), std::string::npos);
  shot("09-community.png");
  // The chart toolbar's pop-over lists the mentor for this chart.
  ASSERT_TRUE(s.click("[data-testid=mentors-button]"));
  ASSERT_TRUE(eventually([&] { return page_text("[data-testid=mentors-popover] [data-testid=mentor-row]").find("@TrendDesk") != std::string::npos; }, 10s))
      << page_text("[data-testid=mentors-popover]");
  shot("09b-mentors-popover.png");
  ASSERT_TRUE(s.click("[data-testid=mentors-button]"));
  ASSERT_TRUE(eventually([&] { return !s.find("[data-testid=mentors-popover]").has_value(); }, 10s));

  // The trader's own mentor profile, made in the form; its followers are searched by the service.
  ASSERT_TRUE(s.type("[data-testid=mentor-form] input[maxlength='21']", "DemoDesk"));
  ASSERT_TRUE(eventually([&] { return page_text("[data-testid=handle-status]") == "@DemoDesk is available"; }, 10s))
      << page_text("[data-testid=handle-status]");
  ASSERT_TRUE(s.click("[data-testid=mentor-form] button.primary"));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=mentor-summary]").has_value(); }, 10s))
      << page_text("[data-testid=community-tab]");
  ASSERT_TRUE(s.type("[data-testid=community-tab] input[type=search]", " an"));
  ASSERT_TRUE(eventually([&] { return page_text("[data-testid=community-tab]").find("No followers match \u201can\u201d.") != std::string::npos; }, 10s))
      << page_text("[data-testid=community-tab]");
  // The text follows the search at once; the service's request is on its way meanwhile.
  const auto searches = [&] {
    std::string targets;
    for (const auto& r : cloud_.requests())
      if (r.path == "/api/v1/mentor/followers") targets += r.target + "\n";
    return targets;
  };
  EXPECT_TRUE(eventually([&] {
    return searches().find("/api/v1/mentor/followers?status=approved&q=an&sort=newest&limit=50\n") != std::string::npos;
  }, 10s)) << searches();
  shot("09c-mentor-profile.png");

  // Sign out: the token is given back, the control and the calendar say so.
  ASSERT_TRUE(s.click("[data-testid=cloud-account]"));
  ASSERT_TRUE(eventually([&] { return click_button("[data-testid=account-panel]", "Sign out of this desktop"); }, 10s));
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=cloud-account]") == "Cloud sign in"; }, 20s));
  EXPECT_EQ(cloud_.bridge_tokens(kEmail), 0u);
  ASSERT_TRUE(s.click("[data-testid=cloud-account]"));
  ASSERT_TRUE(s.click("[data-testid=tab-CALENDAR]"));
  EXPECT_TRUE(eventually([&] { return page_text("[data-testid=calendar-panel]").starts_with("Sign in with Cloud sign in"); }, 10s))
      << page_text("[data-testid=calendar-panel]");
  shot("10-signed-out.png");
}

}  // namespace
}  // namespace varnello::e2e
