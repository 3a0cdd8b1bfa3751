// The chart in the program's own web view (WebKitGTK): the snapshot menu saves a framed picture
// of the chart into the user's pictures folder, and the notice names the folder it went to.
// Run by with_display.sh, which gives the program scratch home and configuration folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "e2e/program.hpp"
#include "e2e/program_data.hpp"
#include "e2e/webdriver.hpp"
#include "ea_sim/ea_sim.hpp"

namespace varnello::e2e {
namespace {

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-chart";

std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

// GLib reads the user's folders from user-dirs.dirs in the configuration folder.
std::filesystem::path set_pictures_folder() {
  const std::filesystem::path home = env_path("HOME");
  const std::filesystem::path config = env_path("XDG_CONFIG_HOME");
  const std::filesystem::path pictures = home / "Test pictures";
  std::filesystem::create_directories(pictures);
  std::filesystem::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << pictures.string() << "\"\n";
  return pictures;
}

// "Varnello_XAUUSD_M15_" and a local time written as 2025-03-05_14-07-09, then ".png".
bool snapshot_name_form(const std::string& name) {
  const std::string prefix = "Varnello_XAUUSD_M15_";
  const std::string form = "dddd-dd-dd_dd-dd-dd.png";
  if (name.size() != prefix.size() + form.size() || name.rfind(prefix, 0) != 0) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = name[prefix.size() + i];
    if (form[i] == 'd' ? (c < '0' || c > '9') : c != form[i]) return false;
  }
  return true;
}

std::string first_bytes(const std::filesystem::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The simulated Expert Advisor on `port` with one symbol, gone for good when the test stops it.
ea_sim::EaSimConfig gold_only(std::uint16_t port) {
  ea_sim::EaSimConfig config;
  config.port = port;
  config.symbols = {"XAUUSD"};
  config.reconnect = false;
  return config;
}

TEST(Chart, SnapshotIsSavedIntoThePicturesFolderThatTheNoticeNames) {
  if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
  if (env_path("HOME").empty() || env_path("XDG_CONFIG_HOME").empty()) GTEST_SKIP() << "run by with_display.sh";
  std::filesystem::create_directories(kArtifacts);
  const std::filesystem::path pictures = set_pictures_folder();
  const std::uint16_t port = free_port();
  ProgramRun program;
  ASSERT_NO_FATAL_FAILURE(program.start(kArtifacts / "driver.log", port, WindowSize{1440, 900}));
  Session& s = program.session();
  // The simulated Expert Advisor connects once the program listens.
  ea_sim::EaSim sim(gold_only(port));
  sim.start();
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=connection-badge]").rfind("MT5 #", 0) == 0; }, 20s))
      << s.text("[data-testid=connection-badge]");
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=chart-container] canvas").has_value(); }, 10s));

  // The menu a trader opens from the chart header: the program offers to save, not download.
  ASSERT_TRUE(s.click("[data-testid=snapshot-button]"));
  ASSERT_TRUE(eventually([&] { return s.find(".vn-snap__menu").has_value(); }, 5s));
  EXPECT_EQ(s.text(".vn-snap__menu button:nth-child(2)"), "Save image");
  EXPECT_EQ(s.screenshot(kArtifacts / "snapshot-menu.png"), std::nullopt);
  ASSERT_TRUE(s.click(".vn-snap__menu button:nth-child(2)"));

  const std::string notice = "Saved to " + (pictures / "Varnello").string();
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=snapshot-status]").rfind(notice, 0) == 0; }, 10s))
      << s.text("[data-testid=snapshot-status]");
  std::vector<std::filesystem::path> saved;
  for (const auto& entry : std::filesystem::directory_iterator(pictures / "Varnello")) saved.push_back(entry.path());
  ASSERT_EQ(saved.size(), 1u);
  const std::string name = saved.front().filename().string();
  EXPECT_TRUE(snapshot_name_form(name)) << name;
  EXPECT_EQ(first_bytes(saved.front(), 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GT(std::filesystem::file_size(saved.front()), 1000u);
  EXPECT_EQ(s.screenshot(kArtifacts / "snapshot-saved.png"), std::nullopt);
  std::filesystem::copy_file(saved.front(), kArtifacts / "snapshot.png", std::filesystem::copy_options::overwrite_existing);

  // Copying from the menu: the web view lets the write through only while the press is being
  // handled, so the picture must be asked for at once, not after it has been encoded.
  // The saved notice, which lies over the menu, goes first.
  ASSERT_TRUE(eventually([&] { return !s.find("[data-testid=snapshot-status]").has_value(); }, 10s));
  ASSERT_TRUE(s.click("[data-testid=snapshot-button]"));
  ASSERT_TRUE(eventually([&] { return s.find(".vn-snap__menu").has_value(); }, 5s));
  EXPECT_EQ(s.text(".vn-snap__menu button:nth-child(1)").rfind("Copy image", 0), 0u);
  ASSERT_TRUE(s.click(".vn-snap__menu button:nth-child(1)"));
  EXPECT_TRUE(eventually([&] { return s.text("[data-testid=snapshot-status]") == "Chart image copied"; }, 10s))
      << s.text("[data-testid=snapshot-status]");
  EXPECT_EQ(s.screenshot(kArtifacts / "snapshot-copied.png"), std::nullopt);
  sim.stop();
}

TEST(Chart, DraggingABuysOpenPriceLineDownSetsItsStopThere) {
  if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
  std::filesystem::create_directories(kArtifacts);
  const std::uint16_t port = free_port();
  ProgramRun program;
  ASSERT_NO_FATAL_FAILURE(program.start(kArtifacts / "driver-drag.log", port, WindowSize{1440, 900}));
  Session& s = program.session();
  ea_sim::EaSim sim(gold_only(port));
  sim.start();
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=connection-badge]").rfind("MT5 #", 0) == 0; }, 20s));
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=ticket-buy]").find("---") == std::string::npos; }, 20s));

  // A buy from the ticket, with the stops the ticket proposes.
  ASSERT_TRUE(s.click("[data-testid=ticket-buy]"));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=ticket-confirm]").has_value(); }, 10s)) << s.text("[data-testid=ticket-error]");
  ASSERT_TRUE(s.click("[data-testid=ticket-confirm]"));
  ASSERT_TRUE(eventually([&] { return sim.positions().size() == 1; }, 15s)) << s.text("[data-testid=ticket-ack]");
  const auto opened = sim.positions().front();
  const std::string row = "[data-testid=position-" + std::to_string(opened.ticket) + "]";
  ASSERT_TRUE(eventually([&] { return s.find(row).has_value(); }, 10s)) << "the position is not listed";

  // Its open-price line: solid in the buy colour across the plot.
  std::string rows;
  ASSERT_TRUE(eventually([&] {
    rows = value_of(s.run_async(line_rows_script("#16a34a", 0.85, 1.0)).body);
    return rows.find(',') == std::string::npos && rows.size() > 2 && rows.front() != '|';
  }, 10s)) << "rows: " << rows;
  const int y = std::stoi(rows.substr(0, rows.find('|')));
  const int x = std::stoi(rows.substr(rows.find('|') + 1));
  const std::string move = R"({"type":"pointerMove","duration":0,"origin":"viewport","x":)" + std::to_string(x) + R"(,"y":)";
  std::string actions = R"({"actions":[{"type":"pointer","id":"mouse","parameters":{"pointerType":"mouse"},"actions":[)" + move +
                        std::to_string(y) + R"(},{"type":"pointerDown","button":0})";
  for (int step = 1; step <= 6; ++step) actions += "," + move + std::to_string(y + step * 5) + "}";
  actions += R"(,{"type":"pointerUp","button":0}]}]})";
  ASSERT_EQ(s.post("/actions", actions).status, 200);

  // Dropped 30 pixels below the open price: the stop moves there, the target stays.
  ASSERT_TRUE(eventually([&] { return sim.positions().size() == 1 && sim.positions().front().sl != opened.sl; }, 10s))
      << "stop still at " << opened.sl;
  const auto moved = sim.positions().front();
  EXPECT_LT(moved.sl, opened.open_price);
  EXPECT_EQ(moved.tp, opened.tp);
  EXPECT_EQ(s.screenshot(kArtifacts / "stop-dragged.png"), std::nullopt);
  sim.stop();
}

// An RSI added from the indicator library, as a trader adds it: its pane draws the line, and its
// newest value follows the quotes (the live value is drawn by a series of its own).
TEST(Chart, AnRsiAddedFromTheLibraryDrawsItsLineAndFollowsTheQuotes) {
  if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
  std::filesystem::create_directories(kArtifacts);
  const std::uint16_t port = free_port();
  ProgramRun program;
  ASSERT_NO_FATAL_FAILURE(program.start(kArtifacts / "driver-rsi.log", port, WindowSize{1440, 900}));
  Session& s = program.session();
  ea_sim::EaSim sim(gold_only(port));
  sim.start();
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=connection-badge]").rfind("MT5 #", 0) == 0; }, 20s));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=chart-container] canvas").has_value(); }, 10s));

  ASSERT_TRUE(s.click("button[title='Indicators ( / )']"));
  ASSERT_TRUE(eventually([&] { return s.find("input[aria-label='Search indicators']").has_value(); }, 5s));
  ASSERT_TRUE(s.type("input[aria-label='Search indicators']", "rsi"));
  ASSERT_TRUE(eventually([&] { return s.text(".vn-ind-library__entry").find("RSI") != std::string::npos; }, 5s));
  ASSERT_TRUE(s.click(".vn-ind-library__entry"));
  ASSERT_TRUE(eventually([&] { return s.text(".vn-ind-library__foot [role=status]").rfind("RSI added", 0) == 0; }, 5s))
      << s.text(".vn-ind-library__foot [role=status]");
  ASSERT_TRUE(s.click(".vn-ind-library__foot button"));
  // The pointer off the chart: a hovered bar's value would stand still in the legend.
  ASSERT_EQ(s.post("/actions", R"({"actions":[{"type":"pointer","id":"mouse","parameters":{"pointerType":"mouse"},)"
                               R"("actions":[{"type":"pointerMove","duration":0,"origin":"viewport","x":1300,"y":850}]}]})")
                .status,
            200);

  const std::string value = "[data-testid=indicator-pane-legend] .vn-ind-value";
  ASSERT_TRUE(eventually([&] { return s.text(value).find('.') != std::string::npos; }, 10s)) << s.text(value);
  // The RSI colour in the chart's canvases below the pane's legend.
  const std::string pixels =
      "const top = document.querySelector('[data-testid=indicator-pane-legend]').getBoundingClientRect().top; let n = 0;"
      "for (const c of document.querySelectorAll('[data-testid=chart-container] canvas')) {"
      "  const r = c.getBoundingClientRect(); if (r.width < 400 || r.bottom <= top) continue;"
      "  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
      "  for (let y = 0; y < c.height; y++) { if (r.top + y * r.height / c.height < top) continue;"
      "    for (let x = 0; x < c.width; x++) { const i = (y * c.width + x) * 4;"
      "      if (Math.abs(d[i] - 0xa7) + Math.abs(d[i + 1] - 0x8b) + Math.abs(d[i + 2] - 0xfa) < 40) n++; } } }"
      "return String(n);";
  std::string painted;
  EXPECT_TRUE(eventually([&] {
    painted = value_of(s.run_sync(pixels).body);
    return !painted.empty() && std::stoi(painted) > 300;
  }, 10s)) << "RSI pixels in its pane: " << painted;
  const std::string first = s.text(value);
  EXPECT_TRUE(eventually([&] { return s.text(value) != first; }, 20s)) << "the RSI stayed at " << first;
  EXPECT_EQ(s.screenshot(kArtifacts / "rsi.png"), std::nullopt);
  sim.stop();
}

// The drawing toolbar at the size a trader's screen gives it: every button takes a real press on
// its centre, with the pointer resting over the toolbar as a hand leaves it, and the last buttons
// are reached by scrolling the toolbar itself.
TEST(Chart, EveryDrawingToolbarButtonTakesAPressOnItsCentre) {
  if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
  std::filesystem::create_directories(kArtifacts);
  const std::uint16_t port = free_port();
  ProgramRun program;
  ASSERT_NO_FATAL_FAILURE(program.start(test_log(kArtifacts), port, WindowSize{1440, 900}));
  Session& s = program.session();
  s.run_sync("localStorage.removeItem('varnello:drawings:v2');");
  ea_sim::EaSim sim(gold_only(port));
  sim.start();
  ASSERT_TRUE(eventually([&] { return s.text("[data-testid=connection-badge]").rfind("MT5 #", 0) == 0; }, 20s));
  ASSERT_TRUE(eventually([&] { return s.find("[data-testid=chart-container] canvas").has_value(); }, 10s));
  const std::string bar = "aside[aria-label='Chart drawing tools']";
  EXPECT_EQ(s.screenshot(kArtifacts / "toolbar.png"), std::nullopt);

  const auto count = value_of(s.run_sync("return document.querySelectorAll(\"" + bar + " button\").length;").body);
  // The tools and actions, then the drawings' sync state of the main window.
  ASSERT_EQ(count, "25");
  auto button = [&](int n) { return bar + " button:nth-of-type(" + std::to_string(n) + ")"; };
  auto attribute = [&](int n, const std::string& name) {
    return value_of(s.run_sync("return document.querySelector(" + json_string(button(n)) + ").getAttribute('" + name + "') ?? '';").body);
  };
  // Brought into the toolbar's view by scrolling the toolbar, never the page, and whole inside
  // that view: the centre of the button in the window's pixels, "x,y".
  auto reach = [&](int n) {
    const std::string where = value_of(s.run_sync("const b = document.querySelector(" + json_string(button(n)) + ");"
                               "b.scrollIntoView({ block: 'nearest', inline: 'nearest' });"
                               "const a = b.parentElement, r = b.getBoundingClientRect(), t = a.getBoundingClientRect();"
                               "const top = t.top + a.clientTop, left = t.left + a.clientLeft;"
                               "const inside = r.top >= top && r.bottom <= top + a.clientHeight && r.bottom <= innerHeight && r.left >= left && r.right <= left + a.clientWidth;"
                               "return inside ? Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2)"
                               "  : JSON.stringify({ button: r, toolbar: t, clientWidth: a.clientWidth, clientHeight: a.clientHeight, innerHeight });")
                        .body);
    const bool inside = where.find(',') != std::string::npos && where.find('{') == std::string::npos;
    EXPECT_TRUE(inside) << attribute(n, "aria-label") << " is not whole in the toolbar's view: " << where;
    return inside ? where : std::string();
  };
  // A real press: the pointer moves onto the centre, rests there a moment as a hand does, presses.
  auto press = [&](int n) {
    const std::string centre = reach(n);
    if (centre.empty()) return false;
    const std::string at = R"("origin":"viewport","x":)" + centre.substr(0, centre.find(',')) + R"(,"y":)" + centre.substr(centre.find(',') + 1);
    const Http r = s.post("/actions", R"({"actions":[{"type":"pointer","id":"mouse","parameters":{"pointerType":"mouse"},"actions":[)"
                                      R"({"type":"pointerMove","duration":100,)" + at + R"(},{"type":"pause","duration":150},)"
                                      R"({"type":"pointerDown","button":0},{"type":"pointerUp","button":0}]}]})");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200;
  };
  auto drawings = [&] { return value_of(s.run_sync("return String(JSON.parse(localStorage.getItem('varnello:drawings:v2') || '[]').length);").body); };

  // The tools, last first, so that each press moves the choice and the crosshair is chosen last.
  for (int n = 18; n >= 1; --n) {
    const std::string title = attribute(n, "aria-label");
    ASSERT_TRUE(press(n)) << title;
    EXPECT_TRUE(eventually([&] { return attribute(n, "aria-pressed") == "true"; }, 3s)) << title << " was not chosen by a press on its centre";
  }
  // Magnet, hide and lock switch on and back off.
  for (int n = 19; n <= 21; ++n) {
    const std::string title = attribute(n, "aria-label");
    ASSERT_TRUE(press(n)) << title;
    EXPECT_TRUE(eventually([&] { return attribute(n, "aria-pressed") == "true"; }, 3s)) << title << " did not switch on";
    ASSERT_TRUE(press(n)) << title;
    EXPECT_TRUE(eventually([&] { return attribute(n, "aria-pressed") == "false"; }, 3s)) << title << " did not switch off";
  }
  // A horizontal line on the chart, then undo, redo and clear on it.
  ASSERT_TRUE(press(2));
  ASSERT_TRUE(eventually([&] { return attribute(2, "aria-pressed") == "true"; }, 3s));
  ASSERT_TRUE(s.press("[data-testid=chart-container]", 30ms));
  ASSERT_TRUE(eventually([&] { return drawings() == "1"; }, 5s)) << "the line was not placed";
  ASSERT_TRUE(press(22));
  EXPECT_TRUE(eventually([&] { return drawings() == "0"; }, 5s)) << "Undo did not take the line away";
  ASSERT_TRUE(press(23));
  EXPECT_TRUE(eventually([&] { return drawings() == "1"; }, 5s)) << "Redo did not bring the line back";
  ASSERT_TRUE(press(24));
  EXPECT_TRUE(eventually([&] { return drawings() == "0"; }, 5s)) << "Clear left the line";
  // Signed out, the sync button says so and a press on it does nothing.
  ASSERT_TRUE(press(25));
  EXPECT_EQ(attribute(25, "aria-label").rfind("Drawings are saved on this device only.", 0), 0u) << attribute(25, "aria-label");
  EXPECT_EQ(s.screenshot(kArtifacts / "toolbar-scrolled.png"), std::nullopt);
  sim.stop();
}

}  // namespace
}  // namespace varnello::e2e
