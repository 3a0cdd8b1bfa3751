// The journal's pictures in the program's own web view (WebKitGTK), signed in to the simulated web
// service: a position that opens on the chart's symbol is pictured by itself a moment later, the
// picture is encoded by the engine (WebP, or JPEG where it cannot write WebP) and kept in the
// program's screenshot store, its close is pictured too, and the trader's notes, an added chart
// picture and the viewer work with this engine's clicks and keys. Run by with_display.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "cloud_sim/cloud_sim.hpp"
#include "e2e/program.hpp"
#include "ea_sim/ea_sim.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-review";
constexpr std::int64_t kLogin = 5'001'234;
constexpr std::int64_t kTicket = 903;
constexpr const char* kEmail = "trader@example.com";
constexpr const char* kPassword = "a-password";

class Review : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
    // The sign-in keeps its token in the keyring: an unlocked one on this test's own D-Bus session
    // (with_display.sh gives each run its session and scratch home).
    ASSERT_EQ(std::system("printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null"), 0)
        << "gnome-keyring-daemon did not start (tools/bootstrap.sh installs it)";
    ASSERT_TRUE(cloud_.start());
    cloud_.add_account({.email = kEmail, .password = kPassword});
    port_ = free_port();
    ASSERT_NO_FATAL_FAILURE(program_.start(test_log(kArtifacts), port_, WindowSize{1440, 900}));
  }
  void TearDown() override {
    program_.stop();
    if (sim_) sim_->stop();
  }
  Session& session() { return program_.session(); }
  std::string run(const std::string& script) { return value_of(session().run_async(script).body); }

  // Types into the first element that matches, as the keyboard would.
  bool type(const std::string& css, const std::string& text) {
    const auto id = session().find(css);
    return id && session().post("/element/" + *id + "/value", R"({"text":)" + json_string(text) + "}").status == 200;
  }

  // "kind mime size" of each live screenshot of the position, as the program's store lists them.
  std::string shots_of(std::int64_t position) {
    return run("const done = arguments[0];"
               "window.varnelloShell.invoke('journal_shot_list', {scope: 'live'}).then("
               "  (list) => done(list.filter((s) => s.positionId === " + std::to_string(position) + " && s.account === " +
               std::to_string(kLogin) + ").map((s) => `${s.kind} ${s.mime} ${s.size}`).sort().join(',')),"
               "  (e) => done('error: ' + String(e)));");
  }

  cloud_sim::CloudSim cloud_;
  std::uint16_t port_ = 0;
  ProgramRun program_;
  std::optional<ea_sim::EaSim> sim_;
};

TEST_F(Review, APositionsEntryAndExitArePicturedIntoTheScreenshotStore) {
  Session& s = session();
  // Signed in before the page starts, so that the page's store reads the sign-in at start.
  ASSERT_EQ(run("const done = arguments[0];"
                "window.varnelloShell.invoke('cloud_login', {apiUrl: " + json_string(cloud_.base_url()) +
                ", email: " + json_string(kEmail) + ", password: " + json_string(kPassword) + "})"
                ".then(() => done('ok'), (e) => done(String(e)));"),
            "ok");
  ASSERT_EQ(s.post("/refresh", "{}").status, 200);
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=connection-badge]").has_value(); }, 20s));

  ea_sim::EaSimConfig config;
  config.port = port_;
  config.login = kLogin;
  config.symbols = {"XAUUSD"};
  config.quote_rate = 20;
  config.reconnect = false;
  // The broker's clock on UTC, so that the open time given below is the one the journal shows.
  config.server_offset_secs = 0;
  sim_.emplace(config);
  sim_->start();
  ASSERT_TRUE(shows_sim_account(s) && shows_quote(s)) << s.text("[data-testid=connection-badge]");
  // The chart must be drawn before it can be pictured.
  ASSERT_TRUE(eventually([&] { return !s.find("[data-testid=chart-loader]").has_value() && s.find("[data-testid=chart-container] canvas").has_value(); }, 20s));

  // What this engine writes when asked for WebP: the stored picture must be that, or JPEG.
  const std::string webp = run("const done = arguments[0]; const c = document.createElement('canvas'); c.width = 8; c.height = 8;"
                               "c.getContext('2d').fillRect(0, 0, 4, 4); c.toBlob((b) => done(b ? b.type : 'none'), 'image/webp', 0.86);");
  const std::string expected_mime = webp == "image/webp" ? "image/webp" : "image/jpeg";

  const auto quote = sim_->quote("XAUUSD");
  const std::int64_t opened_at = std::time(nullptr) - 120;
  sim_->open_position({kTicket, "XAUUSD", mt5_bridge_core::protocol::OrderSide::buy, 0.1, quote.ask, quote.ask - 10, 0, 0, 0, opened_at});
  const std::string close = "button[aria-label='Close #" + std::to_string(kTicket) + "']";
  ASSERT_TRUE(eventually([&] { return s.find(close).has_value(); }, 15s));

  std::string shots;
  ASSERT_TRUE(eventually([&] { return (shots = shots_of(kTicket)).starts_with("entry "); }, 20s)) << shots;
  std::istringstream entry(shots);
  std::string kind, mime;
  std::size_t size = 0;
  entry >> kind >> mime >> size;
  EXPECT_EQ(mime, expected_mime) << "the engine answered " << webp << " for WebP";
  EXPECT_GT(size, 1000u);
  EXPECT_LE(size, 921'600u);

  // The stored picture decodes in the engine and is no wider than the journal keeps.
  const std::string decoded = run(
      "const done = arguments[0];"
      "window.varnelloShell.invoke('journal_shot_list', {scope: 'live'})"
      ".then((list) => window.varnelloShell.invoke('journal_shot_read', {id: list.find((x) => x.kind === 'entry').id}))"
      ".then((bytes) => createImageBitmap(new Blob([bytes])))"
      ".then((b) => done(`${b.width}x${b.height}`), (e) => done('error: ' + String(e)));");
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(decoded.c_str(), "%dx%d", &width, &height), 2) << decoded;
  EXPECT_GT(width, 400);
  EXPECT_LE(std::max(width, height), 1600);

  // Closed from its row: the exit is pictured beside the entry.
  ASSERT_TRUE(s.click(close));
  ASSERT_TRUE(eventually([&] { return sim_->positions().empty(); }, 15s));
  ASSERT_TRUE(eventually([&] { return (shots = shots_of(kTicket)).find("exit ") != std::string::npos; }, 20s)) << shots;
  EXPECT_NE(shots.find("entry "), std::string::npos) << shots;

  // The closed trade reaches the web service's journal; the journal tab lists it with both pictures.
  ASSERT_TRUE(s.click("[data-testid=tab-JOURNAL]"));
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=journal-trade]").starts_with("XAUUSD BUY"); }, 30s))
      << s.text("[data-testid=journal]");
  ASSERT_TRUE(eventually([&] { return run("arguments[0](String(document.querySelectorAll('[data-testid=journal-shot] img').length));") == "2"; }, 15s));
  EXPECT_EQ(s.text("[data-testid=trade-journal] [aria-label='Open Entry screenshot'] + .kind"), "Entry");

  // What a trader does in the journal, with this engine's own clicks and keys: a rating, a setup
  // and a mistake, saved to the web service by themselves.
  const std::string pane = "[data-testid=trade-journal] ";
  ASSERT_TRUE(s.click(pane + "button[aria-label='4 of 5']"));
  ASSERT_TRUE(type(pane + "input[placeholder='e.g. London breakout']", "London breakout"));
  ASSERT_TRUE(s.click(pane + "[aria-label=Mistakes] button.chip"));
  // Leaving the setup field saved at once; the mistake follows 900 ms after its click.
  const std::string entry_path = "/api/v1/journal/entries/" + std::to_string(kLogin) + "/" + std::to_string(kTicket);
  std::string saved_note;
  const auto last_save = [&] {
    for (const auto& r : cloud_.requests())
      if (r.method == "PUT" && r.path == entry_path) saved_note = r.body;
    return saved_note.find("Moved stop") != std::string::npos;
  };
  ASSERT_TRUE(eventually(last_save, 10s)) << saved_note;
  ASSERT_TRUE(eventually([&] { return s.text(pane + "[data-testid=save-state]") == "Saved"; }, 10s)) << s.text(pane + "[data-testid=save-state]");
  EXPECT_NE(saved_note.find(R"("setup":"London breakout")"), std::string::npos) << saved_note;
  EXPECT_NE(saved_note.find(R"("rating":4)"), std::string::npos) << saved_note;
  EXPECT_NE(saved_note.find(R"("mistakes":["Moved stop"])"), std::string::npos) << saved_note;

  // Add chart keeps the chart as a third picture; the viewer opens it and closes.
  ASSERT_TRUE(s.click(pane + "[data-testid=shot-gallery] .tools button:first-child"));
  ASSERT_TRUE(eventually([&] { return shots_of(kTicket).find("manual ") != std::string::npos; }, 15s)) << shots_of(kTicket);
  ASSERT_TRUE(eventually([&] { return s.find(pane + "[aria-label='Open Added screenshot'] img").has_value(); }, 10s));
  ASSERT_TRUE(s.click(pane + "[aria-label='Open Added screenshot']"));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=shot-viewer] img").has_value(); }, 10s));
  EXPECT_EQ(s.screenshot(kArtifacts / "journal-viewer.png"), std::nullopt);
  ASSERT_TRUE(s.click("[data-testid=shot-viewer] button[aria-label=Close]"));
  ASSERT_TRUE(eventually([&] { return !s.find("[data-testid=shot-viewer]").has_value(); }, 10s));
  EXPECT_EQ(s.screenshot(kArtifacts / "journal.png"), std::nullopt);
  ASSERT_TRUE(s.click("[data-testid=tab-ANALYTICS]"));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=analytics]").has_value(); }, 10s));
  EXPECT_EQ(s.screenshot(kArtifacts / "analytics.png"), std::nullopt);
}

}  // namespace
}  // namespace varnello::e2e
