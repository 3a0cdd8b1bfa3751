// Chart drawings and drawing templates kept in the account, and a followed mentor's drawing on
// the chart, in the program's own web view against the loopback web service. Run by
// with_display.sh with an unlocked keyring in its D-Bus session: the sign-in keeps its token there.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud_sim/cloud_sim.hpp"
#include "e2e/program.hpp"
#include "e2e/webdriver.hpp"
#include "ea_sim/ea_sim.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-chartsync";
const std::string kTrader = "trader@example.com";
const std::string kMentor = "mentor@example.com";
const std::string kDrawingIds = "return JSON.parse(localStorage.getItem('varnello:drawings:v2') || '[]').map((d) => d.id).join(',');";
const std::string kToolbar = "aside[aria-label='Chart drawing tools']";

class ChartSync : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home == nullptr) GTEST_SKIP() << "run by with_display.sh";
    data_home_ = data_home;
    std::filesystem::create_directories(kArtifacts);
    ASSERT_TRUE(cloud_.start());
    cloud_.add_account({.email = kTrader, .password = "a-password"});
    cloud_.add_account({.email = kMentor, .password = "a-password"});
  }
  void TearDown() override {
    stop();
    if (data_home_ != nullptr) setenv("XDG_DATA_HOME", data_home_, 1);
  }

  // The program on a data folder of its own, past the set-up, with the simulated Expert Advisor
  // connected and the chart's bars loaded.
  void start(const std::string& folder) {
    stop();
    setenv("XDG_DATA_HOME", (std::filesystem::path(data_home_) / folder).c_str(), 1);
    const std::uint16_t port = free_port();
    program_.emplace();
    ASSERT_NO_FATAL_FAILURE(program_->start(kArtifacts / (folder + ".log"), port, WindowSize{1440, 900}));
    ea_sim::EaSimConfig config;
    config.port = port;
    config.symbols = {"XAUUSD"};
    config.reconnect_delay = 200ms;
    sim_.emplace(config);
    sim_->start();
    ASSERT_TRUE(shows_sim_account(s()));
    ASSERT_TRUE(eventually([&] { return s().find("[data-testid=chart-container] canvas").has_value(); }, 20s));
    ASSERT_TRUE(eventually([&] { return !s().find("[data-testid=chart-loader]").has_value(); }, 20s));
  }
  void stop() {
    if (program_) program_->stop();
    program_.reset();
    if (sim_) sim_->stop();
    sim_.reset();
  }
  Session& s() { return program_->session(); }

  // What the page's script hands back: "ok", or the failure's text.
  std::string invoke(const std::string& command, const std::string& args) {
    return value_of(s().run_async("const done = arguments[0]; window.varnelloShell.invoke(" + json_string(command) + ", " + args +
                                  ").then((v) => done(v === null || v === undefined ? 'ok' : JSON.stringify(v)), (e) => done('failed: ' + (e?.message ?? e)));")
                        .body);
  }
  // Signs in through the program's command, then reloads the page, which reads the sign-in at start.
  void sign_in(const std::string& email) {
    const std::string answer = invoke("cloud_login", "{apiUrl: " + json_string(cloud_.base_url()) + ", email: " + json_string(email) + ", password: 'a-password'}");
    ASSERT_EQ(answer.rfind("failed", 0), std::string::npos) << answer;
    s().run_sync("location.reload(); return true;");
    ASSERT_TRUE(eventually([&] { return s().find("[data-testid=connection-badge]").has_value(); }, 20s));
    ASSERT_TRUE(eventually([&] { return sync_state() == "synced"; }, 20s)) << sync_state();
  }
  std::string sync_state() { return value_of(s().run_sync("return document.querySelector('.vn-sync-btn')?.dataset.syncState ?? '';").body); }
  // A horizontal line placed with the toolbar's tool by a press on the chart; its id.
  std::string place_line() {
    const std::string before = value_of(s().run_sync(kDrawingIds).body);
    EXPECT_TRUE(s().click(kToolbar + " button[aria-label^='Horizontal Line']"));
    EXPECT_TRUE(s().press("[data-testid=chart-container]", 30ms));
    std::string after;
    EXPECT_TRUE(eventually([&] { return (after = value_of(s().run_sync(kDrawingIds).body)) != before; }, 5s)) << "the line was not placed";
    return after.substr(after.find_last_of(',') + 1);
  }

  const char* data_home_ = nullptr;
  cloud_sim::CloudSim cloud_;
  std::optional<ProgramRun> program_;
  std::optional<ea_sim::EaSim> sim_;
};

// A line drawn in one program instance appears in a second one on another data folder once it
// syncs, and its removal there reaches the first; the template saved from the first instance's
// template menu is in the second's store.
TEST_F(ChartSync, ADrawingAndItsRemovalFollowTheAccountToAnotherInstance) {
  ASSERT_NO_FATAL_FAILURE(start("first"));
  ASSERT_NO_FATAL_FAILURE(sign_in(kTrader));
  const std::size_t synced_before = cloud_.hits("POST", "/api/v1/drawings/sync");
  const std::string id = place_line();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(cloud_.wait_for_hits("POST", "/api/v1/drawings/sync", synced_before + 1, 20s)) << "the line was never pushed";
  ASSERT_TRUE(eventually([&] { return sync_state() == "synced"; }, 20s)) << sync_state();
  EXPECT_EQ(value_of(s().run_sync("return document.querySelector('.vn-sync-btn').title;").body).rfind("Drawings saved to " + kTrader, 0), 0u);

  // The template menu of the line's settings: where the templates are kept, and a save.
  ASSERT_TRUE(s().click("button[aria-label='Settings (double-click the drawing)']"));
  ASSERT_TRUE(eventually([&] { return s().find(".vn-draw-template > button").has_value(); }, 5s));
  ASSERT_TRUE(s().click(".vn-draw-template > button"));
  ASSERT_TRUE(eventually([&] { return s().text(".vn-draw-template__menu p.muted") == "Synced to " + kTrader; }, 10s))
      << s().text(".vn-draw-template__menu p.muted");
  const auto field = s().find(".vn-draw-template__menu input[aria-label='Template name']");
  ASSERT_TRUE(field.has_value());
  ASSERT_EQ(s().post("/element/" + *field + "/value", R"({"text":"Zone"})").status, 200);
  ASSERT_TRUE(s().click(".vn-draw-template__menu form button[type=submit]"));
  ASSERT_TRUE(cloud_.wait_for_hits("PUT", "/api/v1/drawing-templates", 1, 10s)) << "the template never reached the account";
  ASSERT_TRUE(eventually([&] { return s().find(".vn-draw-template__menu button[aria-label='Delete template Zone']").has_value(); }, 5s));
  EXPECT_EQ(s().screenshot(kArtifacts / "template-menu.png"), std::nullopt);

  ASSERT_NO_FATAL_FAILURE(start("second"));
  EXPECT_EQ(value_of(s().run_sync(kDrawingIds).body), "");
  ASSERT_NO_FATAL_FAILURE(sign_in(kTrader));
  EXPECT_TRUE(eventually([&] { return value_of(s().run_sync(kDrawingIds).body) == id; }, 20s)) << value_of(s().run_sync(kDrawingIds).body);
  EXPECT_TRUE(eventually([&] {
    return value_of(s().run_sync("return localStorage.getItem('varnello:drawing-templates:v1') ?? '';").body).find("\"Zone\"") != std::string::npos;
  }, 10s));
  EXPECT_EQ(s().screenshot(kArtifacts / "second-instance.png"), std::nullopt);
  const std::size_t synced_now = cloud_.hits("POST", "/api/v1/drawings/sync");
  ASSERT_TRUE(s().click(kToolbar + " button[aria-label='Clear XAUUSD drawings']"));
  ASSERT_TRUE(cloud_.wait_for_hits("POST", "/api/v1/drawings/sync", synced_now + 1, 20s)) << "the removal was never pushed";
  ASSERT_TRUE(eventually([&] { return sync_state() == "synced"; }, 20s)) << sync_state();

  ASSERT_NO_FATAL_FAILURE(start("first"));
  ASSERT_NO_FATAL_FAILURE(sign_in(kTrader));
  EXPECT_TRUE(eventually([&] { return value_of(s().run_sync(kDrawingIds).body).empty(); }, 20s)) << value_of(s().run_sync(kDrawingIds).body);
}

// A followed mentor's shared line is painted on the follower's chart, is not in the follower's
// own drawings, and a press on it selects nothing.
TEST_F(ChartSync, AFollowedMentorsSharedLineIsOnTheChartAndCannotBeSelected) {
  ASSERT_NO_FATAL_FAILURE(start("mentor"));
  ASSERT_NO_FATAL_FAILURE(sign_in(kMentor));
  ASSERT_EQ(invoke("cloud_mentor", "{action: 'save', arg: null, body: {handle: 'TrendDesk', displayName: 'Trend Desk', autoApprove: true}}").rfind("failed", 0),
            std::string::npos);
  // The mentor's own line, once the sync has pushed it, shared in a colour the chart uses nowhere else.
  const std::size_t synced_before = cloud_.hits("POST", "/api/v1/drawings/sync");
  const std::string id = place_line();
  ASSERT_TRUE(cloud_.wait_for_hits("POST", "/api/v1/drawings/sync", synced_before + 1, 20s));
  ASSERT_TRUE(eventually([&] { return sync_state() == "synced"; }, 20s)) << sync_state();
  const std::string shared = invoke(
      "cloud_sync_drawings",
      "(() => { const d = JSON.parse(localStorage.getItem('varnello:drawings:v2')).find((x) => x.id === " + json_string(id) +
          "); return {upserts: [{id: d.id, symbol: d.symbol, data: {...d, shared: true, style: {...d.style, color: '#ff00ff'}}}], deletes: []}; })()");
  ASSERT_EQ(shared, "ok");
  ASSERT_EQ(invoke("cloud_logout", "{}"), "ok");

  ASSERT_NO_FATAL_FAILURE(sign_in(kTrader));
  const std::string followed = invoke("cloud_mentor", "{action: 'follow', arg: 'TrendDesk', body: null}");
  const auto at = followed.find("\"mentorId\":\"");
  ASSERT_NE(at, std::string::npos) << followed;
  const std::string mentor_id = followed.substr(at + 12, followed.find('"', at + 12) - at - 12);
  s().run_sync("localStorage.setItem('varnello:mentors:visible', JSON.stringify([" + json_string(mentor_id) + "])); location.reload(); return true;");
  ASSERT_TRUE(eventually([&] { return s().find("[data-testid=connection-badge]").has_value(); }, 20s));

  std::string rows;
  ASSERT_TRUE(eventually([&] {
    rows = value_of(s().run_async(line_rows_script("#ff00ff", 0.5, 1.0)).body);
    return rows.size() > 2 && rows.front() != '|';
  }, 30s)) << "no mentor line on the chart: " << rows;
  EXPECT_EQ(s().screenshot(kArtifacts / "mentor-line.png"), std::nullopt);
  EXPECT_EQ(value_of(s().run_sync("return String(JSON.parse(localStorage.getItem('varnello:drawings:v2') || '[]').length);").body), "0");

  const int y = std::stoi(rows.substr(0, rows.find_first_of(",|")));
  const int x = std::stoi(rows.substr(rows.find('|') + 1));
  ASSERT_EQ(s().post("/actions", R"({"actions":[{"type":"pointer","id":"mouse","parameters":{"pointerType":"mouse"},"actions":[)"
                                 R"({"type":"pointerMove","duration":0,"origin":"viewport","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
                                 R"(},{"type":"pointerDown","button":0},{"type":"pointerUp","button":0}]}]})")
                .status,
            200);
  // Nothing to wait for: a selection would show its bar on the press's own turn, which the next call follows.
  EXPECT_FALSE(s().find("[role=toolbar][aria-label='Selected drawing controls']").has_value());
}

}  // namespace
}  // namespace varnello::e2e
