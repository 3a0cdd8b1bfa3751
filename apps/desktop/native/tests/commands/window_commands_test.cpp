// Panel and chart windows: what each command asks the window host to build, and its refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "commands/window_commands.hpp"

namespace varnello::desktop {
namespace {

// Plays the window system in memory. The map of built windows doubles as the list of open ones, so
// erasing an entry acts as the user closing that window, and setting a failure text makes later
// opens fail with it.
class FakeHost final : public WindowHost {
 public:
  bool has_window(std::string_view label) const override { return built.contains(std::string(label)); }
  void focus_window(std::string_view label) override { focused.emplace_back(label); }
  mt5_bridge_core::Status open_window(const WindowConfig& config) override {
    // The failure is returned before anything is recorded, so a window that could not be built
    // does not count as open.
    if (failure) return mt5_bridge_core::fail(*failure);
    built.emplace(config.label, config);
    return {};
  }
  std::map<std::string, WindowConfig> built;
  std::vector<std::string> focused;
  std::optional<std::string> failure;
};

TEST(PanelWindows, EachKindOpensOnceAtItsAddressTitleAndSize) {
  struct Case {
    const char* id;
    const char* label;
    const char* title;
    int width, height, min_width;
  };
  // The label is the id in lower case with a hyphen for the underscore, as in RISK_RULES and
  // panel-risk-rules, while the address keeps the id unchanged.
  const Case cases[] = {
      {"POSITIONS", "panel-positions", "Varnello — Open Positions", 960, 440, 520},
      {"RISK_RULES", "panel-risk-rules", "Varnello — Risk Guard Rules", 960, 440, 520},
      {"JOURNAL", "panel-journal", "Varnello — Trade Journal", 1100, 640, 520},
      {"TICKET", "panel-ticket", "Varnello — Order Ticket", 340, 760, 340},
  };
  FakeHost host;
  for (const Case& c : cases) {
    ASSERT_TRUE(open_panel_window(host, c.id)) << c.id;
    const WindowConfig& w = host.built.at(c.label);
    EXPECT_EQ(w.url, std::string("index.html#panel=") + c.id);
    EXPECT_EQ(w.title, c.title);
    EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height), std::tuple(c.width, c.height, c.min_width, 240));
  }
  // A second request brings the open one forward.
  ASSERT_TRUE(open_panel_window(host, "TICKET"));
  // Still four windows: the repeated request only focused the existing one.
  EXPECT_EQ(host.built.size(), 4u);
  EXPECT_EQ(host.focused, std::vector<std::string>{"panel-ticket"});
}

TEST(PanelWindows, UnknownKindsAndBuildFailures) {
  FakeHost host;
  // Ids must match exactly; another case, an empty id or a trailing space is refused, and the id
  // is echoed as given.
  for (const char* id : {"positions", "Positions", "", "POSITIONS "})
    EXPECT_EQ(open_panel_window(host, id).error().message, std::string("Unknown panel: ") + id);
  host.failure = "no display";
  // The message uses the panel's readable name, not its id, followed by the host's own reason.
  EXPECT_EQ(open_panel_window(host, "HISTORY").error().message, "Could not open the History window: no display");
}

TEST(ChartWindows, SixteenSlotsLowestFreeFirstThenRefused) {
  FakeHost host;
  ASSERT_TRUE(open_chart_window(host, "EUR/USD.m", "H1"));
  const WindowConfig& first = host.built.at("chart-1");
  // The symbol is percent-encoded in the address, so the slash becomes %2F, but stays as typed in
  // the title.
  EXPECT_EQ(first.url, "index.html#chart=EUR%2FUSD.m&tf=H1&id=chart-1");
  EXPECT_EQ(first.title, "Varnello — EUR/USD.m · H1");
  EXPECT_EQ(std::tuple(first.width, first.height, first.min_width, first.min_height), std::tuple(1200, 760, 640, 360));
  // The same symbol and timeframe again is another window.
  for (int i = 2; i <= 16; ++i) ASSERT_TRUE(open_chart_window(host, "EUR/USD.m", "H1")) << i;
  EXPECT_EQ(open_chart_window(host, "GBPUSD", "M1").error().message, "At most 16 chart windows can be open");
  // Closing number 5 frees its slot, and the next window takes that label instead of a
  // seventeenth.
  host.built.erase("chart-5");
  ASSERT_TRUE(open_chart_window(host, "GBPUSD", "M1"));
  EXPECT_EQ(host.built.at("chart-5").title, "Varnello — GBPUSD · M1");
  // A slot has to be freed first: with all sixteen taken, the limit would refuse the request
  // before the host's failure could show.
  host.built.erase("chart-2");
  host.failure = "no display";
  EXPECT_EQ(open_chart_window(host, "GBPUSD", "M1").error().message, "Could not open a chart window: no display");
}

TEST(ChartWindows, SymbolAndTimeframeChecks) {
  const std::string longest(64, 'A');
  struct Case {
    std::string symbol;
    bool valid;
  };
  // The rules behind the table: 64 characters are taken and 65 refused; a symbol of nothing but
  // white space is refused, Unicode spaces included; control characters such as U+0085 or 0x7F are
  // refused anywhere. A no-break space between other characters is fine, and U+200B passes alone
  // because Unicode does not class it as white space.
  const Case symbols[] = {
      {"EURUSD", true},       {" EURUSD ", true},      {longest, true},         {longest + "A", false},
      {"", false},            {" \t ", false},         {"\u3000\u00A0", false}, {"EUR\nUSD", false},
      {"EUR\x7FUSD", false},  {"EUR\u0085", false},    {"DAX\u00A040", true},   {"日経225", true},
      {"EUR\u009FUSD", false}, {"EUR\u00A0USD", true},  {"\u2028\u205F\u1680", false}, {"\u200B", true},
  };
  for (const Case& c : symbols) {
    FakeHost host;
    const auto opened = open_chart_window(host, c.symbol, "M5");
    EXPECT_EQ(opened.has_value(), c.valid) << c.symbol;
    if (!c.valid) {
      EXPECT_EQ(opened.error().message, "Invalid symbol: " + c.symbol);
    }
  }
  // Surrounding white space is kept, encoded.
  FakeHost host;
  ASSERT_TRUE(open_chart_window(host, " EU", "MN1"));
  EXPECT_EQ(host.built.at("chart-1").url, "index.html#chart=%20EU&tf=MN1&id=chart-1");
  // Timeframes are matched exactly, so MN is refused although MN1 was taken just above.
  for (const char* tf : {"m1", "H2", "", "MN"})
    EXPECT_EQ(open_chart_window(host, "EURUSD", tf).error().message, std::string("Unknown timeframe: ") + tf);
  // The symbol is checked first.
  EXPECT_EQ(open_chart_window(host, "", "bad").error().message, "Invalid symbol: ");
}

}  // namespace
}  // namespace varnello::desktop
