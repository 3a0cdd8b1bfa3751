// Displayed times in the program's own web view (WebKitGTK, whose built-in zone data is older
// than the machine's) against the machine's zone data, read by the C library: the History tab's
// deal times in six zones whose clocks changed in recent years, at each of their 2025 changes
// and in both seasons. Run by with_display.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "e2e/program.hpp"
#include "e2e/webdriver.hpp"
#include "ea_sim/ea_sim.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "support/libc_zone.hpp"

namespace varnello::e2e {
namespace {

namespace protocol = mt5_bridge_core::protocol;
using mt5_bridge_core::testing::LibcZone;

const std::filesystem::path kArtifacts = VARNELLO_TEST_ARTIFACTS "/e2e-zones";
const std::vector<std::string> kZones{"America/Nuuk", "Asia/Almaty", "America/Mexico_City",
                                      "Africa/Cairo", "America/Asuncion", "Asia/Gaza"};
constexpr std::int64_t kBrokerLead = 7'200;
// 2025-01-01 and 2026-01-01 UTC.
constexpr std::int64_t kYearStart = 1'735'689'600;
constexpr std::int64_t kYearEnd = 1'767'225'600;
// "2025-03-30 00:59", as the History tab writes a time on the 24-hour clock.
constexpr const char* kShownForm = "%Y-%m-%d %H:%M";

// The instants to show: mid-January and mid-July, and a minute each side of every change of
// offset the C library sees in 2025 in any of the zones.
std::vector<std::int64_t> instants() {
  std::set<std::int64_t> out{1'736'942'400, 1'752'580'800};
  for (const std::string& zone : kZones) {
    LibcZone libc(zone);
    for (std::int64_t t = kYearStart; t < kYearEnd; t += 3600) {
      if (LibcZone::offset_at(t) == LibcZone::offset_at(t + 3600)) continue;
      std::int64_t lo = t, hi = t + 3600;  // the change lies in (lo, hi]
      while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (LibcZone::offset_at(mid) == LibcZone::offset_at(lo) ? lo : hi) = mid;
      }
      out.insert(hi - 60);
      out.insert(hi + 60);
    }
  }
  return {out.begin(), out.end()};
}

// Two instants per deal, opened and closed, on the broker's clock; tickets from 900001.
protocol::History deals_at(const std::vector<std::int64_t>& utc) {
  protocol::History history;
  history.request_id = "zone-check";
  for (std::size_t i = 0; i < utc.size(); i += 2) {
    protocol::ClosedDealItem d;
    d.deal_ticket = 900'001 + static_cast<std::int64_t>(i / 2);
    d.position_id = d.deal_ticket;
    d.symbol = "XAUUSD";
    d.volume = 0.1;
    d.open_price = 2000;
    d.close_price = 2001;
    d.open_time = utc[i] + kBrokerLead;
    d.close_time = (i + 1 < utc.size() ? utc[i + 1] : utc[i]) + kBrokerLead;
    history.items.push_back(d);
  }
  return history;
}

// "#ticket|opened|closed" of each row, one per line, in ticket order.
std::string shown_rows(const Session& s) {
  return value_of(s.run_async(
                       "const rows=[...document.querySelectorAll('[data-testid=history-table] tbody tr')]"
                       ".map((r)=>[r.cells[0].textContent,r.cells[6].textContent,r.cells[7].textContent].join('|')).sort();"
                       "arguments[0](rows.join('\\n'));")
                      .body);
}

std::string expected_rows(const protocol::History& history, const std::string& zone) {
  LibcZone libc(zone);
  std::vector<std::string> rows;
  for (const auto& d : history.items) {
    rows.push_back("#" + std::to_string(d.deal_ticket) + "|" + LibcZone::text_at(d.open_time - kBrokerLead, kShownForm) + "|" +
                   LibcZone::text_at(d.close_time - kBrokerLead, kShownForm));
  }
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : "\n") + r;
  return out;
}

// The display zone as another window would set it: the settings record, then its storage event.
void show_in_zone(const Session& s, const std::string& zone) {
  s.run_async("const key='varnello:chart-settings:v1';let v={};try{v=JSON.parse(localStorage.getItem(key)||'{}')||{};}catch{}"
              "v.timezone=" + json_string(zone) + ";const text=JSON.stringify(v);localStorage.setItem(key,text);"
              "window.dispatchEvent(new StorageEvent('storage',{key,newValue:text,storageArea:localStorage}));arguments[0]('ok');");
}

// "UTC+5:30", "UTC−2", "UTC+0": how the time-zone picker writes a zone's offset.
std::string offset_label(std::int64_t offset) {
  const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  std::string out = std::string("UTC") + (offset < 0 ? "\u2212" : "+") + std::to_string(minutes / 60);
  if (minutes % 60 != 0) out += ":" + std::string(minutes % 60 < 10 ? "0" : "") + std::to_string(minutes % 60);
  return out;
}

// "zone=label" of the picker's options for the six zones (and Nuuk's older name, which the
// engine may list instead), one per line, sorted.
std::string picker_labels(const Session& s) {
  return value_of(s.run_async(
                       "const names=['America/Godthab'," + [] {
                         std::string list;
                         for (const std::string& z : kZones) list += json_string(z) + ",";
                         return list;
                       }() + "];"
                       "const rows=[...document.querySelectorAll('.vn-sel-menu [role=option]')]"
                       ".filter((o)=>names.includes(o.dataset.value)).map((o)=>o.dataset.value+'='+o.textContent);"
                       "arguments[0]([...new Set(rows)].sort().join('\\n'));")
                      .body);
}

TEST(Zones, DisplayedTimesFollowTheMachinesZoneData) {
  if (!VARNELLO_E2E_INTERFACE_BUILT) GTEST_SKIP() << "the interface was not built (npm run build) when the program was compiled";
  std::filesystem::create_directories(kArtifacts);
  const std::uint16_t port = free_port();
  ProgramRun program;
  ASSERT_NO_FATAL_FAILURE(program.start(kArtifacts / "driver.log", port, WindowSize{1440, 900}));
  const Session& s = program.session();
  ea_sim::EaSimConfig config;
  config.port = port;
  config.symbols = {"XAUUSD"};
  config.reconnect = false;
  config.server_offset_secs = kBrokerLead;
  ea_sim::EaSim sim(config);
  sim.start();
  ASSERT_TRUE(shows_sim_account(s)) << s.text("[data-testid=connection-badge]");
  ASSERT_TRUE(s.click("[data-testid=tab-HISTORY]"));

  const protocol::History history = deals_at(instants());
  ASSERT_GE(history.items.size(), 6u);
  for (const std::string& zone : kZones) {
    SCOPED_TRACE(zone);
    show_in_zone(s, zone);
    const std::string want = expected_rows(history, zone);
    std::string shown;
    // The simulated Expert Advisor answers the interface's own history requests with no deals,
    // so the deals go again whenever they are not on screen.
    const bool same = eventually(
        [&] {
          shown = shown_rows(s);
          if (shown.find("#900001|") == std::string::npos) sim.send(history);
          return shown == want;
        },
        20s);
    EXPECT_TRUE(same) << "shown:\n" << shown << "\nwanted:\n" << want;
    std::string file = zone;
    std::replace(file.begin(), file.end(), '/', '-');
    EXPECT_EQ(s.screenshot(kArtifacts / (file + ".png")), std::nullopt);
  }

  // The picker labels each zone with its offset now, from the same data.
  ASSERT_TRUE(s.click(".vn-tz-select"));
  ASSERT_TRUE(eventually([&] { return s.find(".vn-sel-menu [role=option]").has_value(); }, 10s));
  std::string labels;
  std::string wrong;
  const bool labelled = eventually(
      [&] {
        labels = picker_labels(s);
        wrong.clear();
        std::size_t seen = 0;
        for (std::size_t at = 0; at < labels.size();) {
          const std::size_t end = std::min(labels.find('\n', at), labels.size());
          const std::string row = labels.substr(at, end - at);
          at = end + 1;
          const std::string zone = row.substr(0, row.find('='));
          LibcZone libc(zone);
          const std::string want = "(" + offset_label(LibcZone::offset_at(std::time(nullptr))) + ")";
          ++seen;
          if (row.size() < want.size() || row.compare(row.size() - want.size(), want.size(), want) != 0) wrong += row + " not " + want + "\n";
        }
        return seen >= kZones.size() && wrong.empty();
      },
      20s);
  EXPECT_TRUE(labelled) << labels << "\n" << wrong;
  EXPECT_EQ(s.screenshot(kArtifacts / "picker.png"), std::nullopt);
  sim.stop();
}

}  // namespace
}  // namespace varnello::e2e
