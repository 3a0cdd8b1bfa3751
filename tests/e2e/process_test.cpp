// The program as a process: what the processes it starts inherit from it, and how it ends on a
// signal. Run by with_display.sh (own display, D-Bus, home and data folders).
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "cloud_sim/cloud_sim.hpp"
#include "e2e/program.hpp"
#include "e2e/webdriver.hpp"
#include "ea_sim/ea_sim.hpp"
#include "support/descriptors.hpp"

namespace varnello::e2e {
namespace {

namespace proc = mt5_bridge_core::testing;

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-process";

// The program this test started (through the driver); 0 while there is none.
pid_t program_pid() {
  std::error_code ec;
  for (const pid_t p : proc::descendants(::getpid())) {
    if (std::filesystem::equivalent(proc::executable_of(p), VARNELLO_DESKTOP_PROGRAM, ec)) return p;
  }
  return 0;
}

std::filesystem::path data_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  return data_home ? std::filesystem::path(data_home) / "app.varnello.desktop" : std::filesystem::path();
}

ea_sim::EaSimConfig sim_on(std::uint16_t port) {
  ea_sim::EaSimConfig config;
  config.port = port;
  config.symbols = {"XAUUSD"};
  config.reconnect_delay = 200ms;
  return config;
}

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
    if (data_folder().empty()) GTEST_SKIP() << "run by with_display.sh";
    port_ = free_port();
    sim_.emplace(sim_on(port_));
    ASSERT_NO_FATAL_FAILURE(program_.start(test_log(kArtifacts), port_, WindowSize{1440, 900}));
    sim_->start();
    ASSERT_TRUE(shows_sim_account(program_.session()));
  }
  void TearDown() override {
    program_.stop();
    if (sim_) sim_->stop();
  }

  std::uint16_t port_ = 0;
  std::optional<ea_sim::EaSim> sim_;
  ProgramRun program_;
};

// A chart window's web process starts after the bridge listens and the Expert Advisor is
// connected: it must hold neither the bridge's sockets nor the database.
TEST_F(Process, AChartWindowsWebProcessHoldsNeitherTheBridgeNorTheDatabase) {
  Session& s = program_.session();
  const pid_t program = program_pid();
  ASSERT_GT(program, 0);
  const auto web_processes = [&] {
    std::vector<pid_t> out;
    for (const pid_t p : proc::descendants(program))
      if (proc::executable_of(p).filename().string().find("WebProcess") != std::string::npos) out.push_back(p);
    return out;
  };
  const std::size_t before = web_processes().size();
  ASSERT_GE(before, 1u);
  const std::string opened = value_of(s.run_async(
      "const done = arguments[0];"
      "window.varnelloShell.invoke('open_chart_window', {symbol: 'XAUUSD', timeframe: 'M15'})"
      ".then(() => done('ok'), (e) => done(e.message));").body);
  ASSERT_EQ(opened, "ok");
  ASSERT_TRUE(eventually([&] { return web_processes().size() > before; }, 20s));

  const auto bridge = proc::tcp_sockets_on_port(port_);
  const std::string database = (data_folder() / "risk_guard.sqlite3").string();
  const auto holds = [&](pid_t p, const auto& match) {
    for (const auto& d : proc::open_descriptors(p))
      if (match(d.target)) return true;
    return false;
  };
  const auto is_bridge = [&](const std::string& t) { return bridge.contains(t); };
  const auto is_database = [&](const std::string& t) { return t.rfind(database, 0) == 0; };
  // The program itself holds both, so the look below can see them.
  ASSERT_TRUE(holds(program, is_bridge));
  ASSERT_TRUE(holds(program, is_database));
  for (const pid_t child : proc::descendants(program)) {
    SCOPED_TRACE(proc::executable_of(child).string());
    EXPECT_FALSE(holds(child, is_bridge));
    EXPECT_FALSE(holds(child, is_database));
  }
}

// A session's log-out sends SIGTERM: the program ends as its tray's Quit ends it, with a sign-in
// still waiting for the web service, and a drawing whose write was still waiting is there on the
// next start, where the unfinished sign-in left nothing behind.
TEST_F(Process, SigtermEndsInOrderAndKeepsAPendingDrawing) {
  Session& s = program_.session();
  cloud_sim::CloudSim cloud;
  ASSERT_TRUE(cloud.start());
  std::atomic<bool> signing_in = false;
  cloud.fault("POST", "/api/v1/auth/login", cloud_sim::Fault{.hang = true, .while_outstanding = [&] { signing_in = true; }});
  s.run_sync("window.varnelloShell.invoke('cloud_login', {apiUrl: '" + cloud.base_url() +
             "', email: 'trader@example.com', password: 'a-password'}).catch(() => {}); return true;");
  ASSERT_TRUE(eventually([&] { return signing_in.load(); }, 20s)) << "the sign-in never reached the web service";
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=chart-container] canvas").has_value(); }, 20s));
  // A line is placed at a price: the chart needs its bars first.
  ASSERT_TRUE(eventually([&] { return !s.find("[data-testid=chart-loader]").has_value(); }, 20s));
  const std::string tools_script =
      "return JSON.parse(localStorage.getItem('varnello:drawings:v2') || '[]').map((d) => d.tool).join(',')";
  s.run_sync("localStorage.removeItem('varnello:drawings:v2');");
  ASSERT_EQ(value_of(s.run_sync("const b = document.querySelector(\"aside[aria-label='Chart drawing tools'] "
                                 "button[aria-label^='Horizontal Line']\"); b?.click(); return b !== null;")
                         .body),
            "true");
  const std::string box = s.rect("[data-testid=chart-container]");
  ASSERT_FALSE(box.empty());
  double x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "%lf,%lf,%lf,%lf", &x, &y, &w, &h), 4);
  const std::string at = std::to_string(static_cast<int>(x + w * 0.6)) + R"(,"y":)" + std::to_string(static_cast<int>(y + h * 0.6));
  const pid_t program = program_pid();
  ASSERT_GT(program, 0);
  // The click places the line; its write waits 400 ms, and the signal comes at once.
  ASSERT_EQ(s.post("/actions", R"({"actions":[{"type":"pointer","id":"mouse","parameters":{"pointerType":"mouse"},"actions":[)"
                                   R"({"type":"pointerMove","duration":0,"origin":"viewport","x":)" + at +
                                   R"(},{"type":"pointerDown","button":0},{"type":"pointerUp","button":0}]}]})")
                .status,
            200);
  ASSERT_EQ(::kill(program, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return proc::executable_of(program).empty(); }, 30s)) << "the program did not end";
  // Ended by its own quit, not by the signal (a drawing's timer in a web process that outlives
  // the program could write it too).
  std::ifstream log(test_log(kArtifacts));
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("quit signal received: quitting"), std::string::npos);

  program_.close();
  ASSERT_NO_FATAL_FAILURE(program_.open(WindowSize{1440, 900}));
  Session& again = program_.session();
  ASSERT_TRUE(eventually([&] { return again.find("[data-testid=connection-badge]").has_value(); }, 20s));
  EXPECT_EQ(value_of(again.run_sync(tools_script).body), "HLINE");
  const std::string status = value_of(
      again.run_async("const done = arguments[0]; window.varnelloShell.invoke('cloud_status', {})"
                      ".then((v) => done(JSON.stringify([v.connected, v.email ?? null])), (e) => done(String(e)));")
          .body);
  EXPECT_EQ(status, "[false,null]");
}

}  // namespace
}  // namespace varnello::e2e
