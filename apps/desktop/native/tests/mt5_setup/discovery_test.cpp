// Finding terminals: every place a prefix can be, the origin text mapped into the prefix, the
// settings and profile read, the running terminals recognised and the listing's order.
#include <gtest/gtest.h>

#include "e2e/wine_prefix.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_setup/carried_ea.hpp"
#include "mt5_setup/discovery.hpp"
#include "mt5_setup/fake_host.hpp"
#include "services/fakes.hpp"

namespace varnello::desktop::mt5_setup {
namespace {

namespace fs = std::filesystem;
using desktop::testing::TempDir;
using e2e::chart_text;
using e2e::kBridgeEaChartPath;
using e2e::lay_out_wine_terminal;
using e2e::WineTerminal;
using testing::FakeProcesses;
using testing::process;

// A terminal as found through the Windows application-data folder: the origin text is a path
// of this machine.
fs::path lay_out_windows_terminal(const fs::path& appdata, const fs::path& program, std::string hash,
                                  std::string common_ini = "[Common]\r\nLogin=7\r\n") {
  // The folder's name becomes the terminal's id, as the tests below expect for ABC123.
  const fs::path data = appdata / "MetaQuotes" / "Terminal" / hash;
  e2e::write_utf16le(data / "origin.txt", program.native());
  e2e::write_utf16le(data / "config" / "common.ini", common_ini);
  // Without this file the folder would not count as a terminal, however complete its settings are.
  e2e::write_bytes(program / "terminal64.exe", "");
  return data;
}

// Keeps the list's order, so a comparison checks the sorting as well as the content.
std::vector<std::string> ids(const std::vector<Mt5Installation>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.id);
  return out;
}

TEST(Discovery, FindsATerminalInEveryKindOfPrefix) {
  struct Case {
    const char* kind;
    fs::path prefix;  // below the home folder
    bool through_wineprefix = false;
  };
  // Built from the product's own constant, so the test follows if the application id changes.
  const fs::path bottles_flatpak = fs::path(".var/app") / std::string(kBottlesFlatpakId) / "data/bottles/bottles";
  const Case cases[] = {
      {"WINEPREFIX", "elsewhere/prefix", true},
      {"default prefix", ".wine"},
      {"the .mt5 prefix", ".mt5"},
      {"wineprefixes", ".local/share/wineprefixes/mt5"},
      {"Bottles", ".local/share/bottles/bottles/Trading"},
      {"Bottles Flatpak", bottles_flatpak / "Trading"},
      {"PlayOnLinux", ".PlayOnLinux/wineprefix/MetaTrader"},
      {"Games", "Games/metatrader-5"},
  };
  for (const Case& c : cases) {
    TempDir home;
    const auto laid = lay_out_wine_terminal(home.path() / c.prefix);
    Environment env{.home = home.path()};
    // The folder elsewhere/prefix is none of the usual places, so that row can succeed only
    // through the variable. The other rows leave it unset and must be found from the home folder
    // alone.
    if (c.through_wineprefix) env.wineprefix = home.path() / c.prefix;
    const auto list = list_installations(env, FakeProcesses());
    ASSERT_EQ(list.size(), 1u) << c.kind;
    const Mt5Installation& inst = list[0];
    // For a terminal in a prefix the id is the full path of its data folder. Two prefixes can hold
    // folders of the same name, and the path still tells them apart.
    EXPECT_EQ(inst.id, laid.data_dir.native()) << c.kind;
    EXPECT_EQ(inst.data_dir, laid.data_dir) << c.kind;
    // The program folder is given through the prefix's c: link, not through drive_c. The mapping
    // test below shows when drive_c is used instead.
    EXPECT_EQ(inst.install_dir, laid.prefix / "dosdevices/c:/Program Files/MetaTrader 5") << c.kind;
    EXPECT_EQ(inst.name, "MetaTrader 5");
    EXPECT_EQ(inst.login, 5012345);
    EXPECT_EQ(inst.server, "Varnello-Demo");
    EXPECT_TRUE(inst.wine);
    // No process is running and BridgeEA is neither installed nor on a chart, so every one of
    // these flags must keep its false value.
    EXPECT_FALSE(inst.running || inst.ea_installed || inst.ea_up_to_date || inst.ea_attached || inst.ea_web_ready);
  }
}

TEST(Discovery, FindsATerminalThroughTheWindowsFolderAndListsItFirst) {
  TempDir home;
  lay_out_wine_terminal(home.path() / ".wine");
  const fs::path appdata = home.path() / "AppData" / "Roaming";
  const fs::path program = home.path() / "Programs" / "Broker MT5";
  lay_out_windows_terminal(appdata, program, "ABC123");
  // The folder every terminal shares has no origin.txt: not a terminal.
  fs::create_directories(appdata / "MetaQuotes" / "Terminal" / "Common" / "Files");
  // A plain file among the terminal folders must be passed over without an error.
  e2e::write_bytes(appdata / "MetaQuotes" / "Terminal" / "loose-file", "x");

  const auto list = list_installations({.appdata = appdata, .home = home.path()}, FakeProcesses());
  ASSERT_EQ(list.size(), 2u);
  // Listed before the Wine terminal, and under the folder's short name instead of a path.
  EXPECT_EQ(list[0].id, "ABC123");
  EXPECT_EQ(list[0].install_dir, program);
  // The name shown is the last part of the program folder's path, taken from origin.txt.
  EXPECT_EQ(list[0].name, "Broker MT5");
  EXPECT_EQ(list[0].login, 7);
  // common.ini has no Server line here. That gives no value, not an empty text.
  EXPECT_EQ(list[0].server, std::nullopt);
  EXPECT_FALSE(list[0].wine);
  EXPECT_TRUE(list[1].wine);

  // With no folder known there is nothing to search, and the result is an empty list instead of an
  // error.
  EXPECT_TRUE(list_installations({}, FakeProcesses()).empty());
}

TEST(Discovery, EachPrefixIsScannedOnceAndOnlyWithADriveC) {
  TempDir home;
  lay_out_wine_terminal(home.path() / ".wine");
  // WINEPREFIX naming the default prefix, with a trailing separator: still one prefix.
  const Environment env{.home = home.path(), .wineprefix = fs::path(home.path().native() + "/.wine/")};
  // Both spellings lead to the same folder, so they have to be brought to one form before they are
  // compared. Otherwise the terminal would be listed twice.
  EXPECT_EQ(list_installations(env, FakeProcesses()).size(), 1u);

  // A prefix without drive_c is ignored even with a terminal's files in it.
  TempDir other;
  const auto laid = lay_out_wine_terminal(other.path() / ".mt5");
  // Renaming keeps the terminal's files in place below the prefix, so the missing drive_c alone is
  // the reason it is not listed.
  fs::rename(laid.prefix / "drive_c", laid.prefix / "drive_d");
  EXPECT_TRUE(list_installations({.home = other.path()}, FakeProcesses()).empty());
}

TEST(Discovery, MapsTheOriginTextIntoThePrefix) {
  struct Case {
    const char* origin;
    bool drive_link;  // dosdevices/<letter>: exists
    std::optional<fs::path> program;  // below the prefix; none: not listed
  };
  // Slashes of both kinds, doubled and trailing separators and a small drive letter all give one
  // path. White space is trimmed first and then leading byte order marks, even two. Without its
  // link, drive C falls back to drive_c, while D has no such fallback. A network path names no
  // drive and cannot be mapped.
  const Case cases[] = {
      {"C:\\Program Files\\MetaTrader 5", true, "dosdevices/c:/Program Files/MetaTrader 5"},
      {"c:\\Program Files\\\\MetaTrader 5\\\\", true, "dosdevices/c:/Program Files/MetaTrader 5"},
      {"C:/Program Files//MetaTrader 5/", true, "dosdevices/c:/Program Files/MetaTrader 5"},
      {" \xEF\xBB\xBF\xEF\xBB\xBF" "C:\\Program Files\\MetaTrader 5 \r\n", true, "dosdevices/c:/Program Files/MetaTrader 5"},
      // Marks go only after the white space is trimmed.
      {"\xEF\xBB\xBF  C:\\Program Files\\MetaTrader 5", true, std::nullopt},
      {"C:\\Program Files\\MetaTrader 5", false, "drive_c/Program Files/MetaTrader 5"},
      {"D:\\MetaTrader 5", false, std::nullopt},
      {"\\\\server\\share\\MetaTrader 5", true, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir home;
    const fs::path prefix = home.path() / ".wine";
    WineTerminal terminal;
    // The layout is made with a plain origin so that the program folder really exists. The row's
    // text replaces origin.txt only afterwards.
    terminal.origin = "C:\\Program Files\\MetaTrader 5";
    const auto laid = lay_out_wine_terminal(prefix, terminal);
    // Taken away after the layout, which leaves drive_c itself with the program in it.
    if (!c.drive_link) fs::remove(prefix / "dosdevices" / "c:");
    e2e::write_utf16le(laid.data_dir / "origin.txt", c.origin);
    const auto list = list_installations({.home = home.path()}, FakeProcesses());
    if (!c.program) {
      EXPECT_TRUE(list.empty()) << c.origin;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.origin;
    EXPECT_EQ(list[0].install_dir, prefix / *c.program) << c.origin;
  }
  // No terminal64.exe in the program folder: not a terminal.
  TempDir home;
  const auto laid = lay_out_wine_terminal(home.path() / ".wine");
  // The data folder and its origin are still complete. The missing program alone keeps the
  // terminal off the list.
  fs::remove(laid.install_dir / "terminal64.exe");
  EXPECT_TRUE(list_installations({.home = home.path()}, FakeProcesses()).empty());
}

TEST(Discovery, ReadsLoginServerAndTheLastProfile) {
  struct Case {
    std::optional<std::string> common_ini;  // none: no common.ini
    std::optional<std::int64_t> login;
    std::optional<std::string> server;
  };
  // One sign is accepted, plus or minus, but "+-1" is not. The text has to be a number to its end,
  // so "4x2" does not become 4. Twenty nines exceed the largest 64-bit value, 9223372036854775807,
  // and give no login instead of a clipped one. An empty Server counts as none.
  const Case cases[] = {
      {"[Common]\r\nLogin=+42\r\nServer=A\r\n", 42, "A"},
      {"[Common]\r\nLogin=-42\r\n", -42, std::nullopt},
      {"[Common]\r\nLogin=4x2\r\nServer=\r\n", std::nullopt, std::nullopt},
      {"[Common]\r\nLogin=\r\n", std::nullopt, std::nullopt},
      {"[Common]\r\nLogin=99999999999999999999\r\n", std::nullopt, std::nullopt},
      {"[Common]\r\nLogin=+-1\r\n", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir home;
    const auto laid = lay_out_wine_terminal(home.path() / ".wine");
    if (c.common_ini) e2e::write_utf16le(laid.data_dir / "config" / "common.ini", *c.common_ini);
    else fs::remove(laid.data_dir / "config" / "common.ini");
    const auto list = list_installations({.home = home.path()}, FakeProcesses());
    // A terminal without readable settings is still listed; only its login and server stay
    // unknown.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].login, c.login) << c.common_ini.value_or("none");
    EXPECT_EQ(list[0].server, c.server) << c.common_ini.value_or("none");
  }

  // The profile named by ProfileLast, not Default, says whether BridgeEA is attached.
  TempDir home;
  WineTerminal terminal;
  // Replaces the whole settings text, so this terminal has no login. That must not keep the
  // profile from being read.
  terminal.common_ini = "[Charts]\r\nProfileLast=Trading\r\n";
  const auto laid = lay_out_wine_terminal(home.path() / ".wine", terminal);
  const Environment env{.home = home.path()};
  // BridgeEA is put on a chart of the Trading profile only, so looking into Default would report
  // it as not attached.
  e2e::write_utf16le(laid.data_dir / "MQL5/Profiles/Charts/Trading/chart01.chr",
                     chart_text("GBPUSD", kBridgeEaChartPath, {"InpCloudToken=t"}));
  auto inst = find_installation(env, FakeProcesses(), laid.data_dir.native());
  ASSERT_TRUE(inst);
  EXPECT_TRUE(inst->ea_attached);
  EXPECT_TRUE(inst->ea_web_ready);
  // The name from the settings is joined to the fixed profiles folder inside the data folder.
  EXPECT_EQ(last_profile_dir(laid.data_dir), laid.data_dir / "MQL5/Profiles/Charts/Trading");
}

TEST(Discovery, TheInstalledExpertAdvisorIsUpToDateOnlyWhenByteForByteTheCarriedOne) {
  TempDir home;
  const auto laid = lay_out_wine_terminal(home.path() / ".wine");
  const Environment env{.home = home.path()};
  const std::string carried(carried_ea());
  std::string one_byte_off = carried;
  // The change is in the very last byte and the length stays equal, so neither a comparison by
  // size nor one that stops early would notice it.
  one_byte_off.back() = static_cast<char>(one_byte_off.back() ^ 1);
  struct Case {
    std::optional<std::string> installed;
    bool up_to_date;
  };
  // No file, the same bytes, one bit changed, one byte too many, and an empty file. The empty one
  // shows that installed and up to date are separate answers: it is there, but it is not the
  // carried file.
  const Case cases[] = {{std::nullopt, false}, {carried, true}, {one_byte_off, false}, {carried + "x", false}, {"", false}};
  for (const Case& c : cases) {
    // The rows share one terminal, so the previous row's file has to go first. In the first row
    // there is none, which remove accepts.
    fs::remove(ea_path(laid.data_dir));
    if (c.installed) e2e::write_bytes(ea_path(laid.data_dir), *c.installed);
    auto inst = find_installation(env, FakeProcesses(), laid.data_dir.native());
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->ea_installed, c.installed.has_value());
    EXPECT_EQ(inst->ea_up_to_date, c.up_to_date);
  }
  EXPECT_EQ(ea_path("/d"), fs::path("/d/MQL5/Experts/Varnello/BridgeEA.ex5"));
}

TEST(Discovery, ReadsTheProfilesSymbolsAndWhetherEveryBridgeEaChartHasAToken) {
  struct Case {
    const char* name;
    std::vector<std::string> charts;
    std::vector<std::string> symbols;
    bool attached;
    bool web_ready;
  };
  const std::string ea = std::string(kBridgeEaChartPath);
  // A symbol is listed once, at its first chart. A token counts only in BridgeEA's own block,
  // whose path is compared without regard to letter case, and one BridgeEA chart with an empty
  // token makes the whole profile not ready. A block the file never closes still counts as
  // attached.
  const Case cases[] = {
      {"no charts", {}, {}, false, false},
      {"no expert", {chart_text("EURUSD"), chart_text("EURUSD"), chart_text("XAUUSD")}, {"EURUSD", "XAUUSD"}, false, false},
      {"another expert", {chart_text("EURUSD", "Experts\\Other.ex5", {"InpCloudToken=t"})}, {"EURUSD"}, false, false},
      {"token on every chart",
       {chart_text("EURUSD", ea, {"InpCloudToken=a"}), chart_text("GBPUSD", "experts\\VARNELLO\\bridgeea.EX5", {"InpCloudToken=b"})},
       {"EURUSD", "GBPUSD"}, true, true},
      {"one chart's token empty",
       {chart_text("EURUSD", ea, {"InpCloudToken=a"}), chart_text("GBPUSD", ea, {"InpCloudToken="})},
       {"EURUSD", "GBPUSD"}, true, false},
      {"no closing line", {"symbol=EURUSD\r\n<expert>\r\npath=" + ea + "\r\n"}, {"EURUSD"}, true, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The number in the name sets the order in which the charts are read, and with it the order of
    // the symbols.
    for (std::size_t i = 0; i < c.charts.size(); ++i) e2e::write_utf16le(dir.path() / ("chart0" + std::to_string(i) + ".chr"), c.charts[i]);
    // Has BridgeEA, a token and a symbol of its own, but not the .chr ending. If it were read,
    // USDJPY would appear in every row.
    e2e::write_utf16le(dir.path() / "notes.txt", chart_text("USDJPY", ea, {"InpCloudToken=t"}));
    const ProfileInfo info = read_profile(dir.path(), dir.path());
    EXPECT_EQ(info.symbols, c.symbols) << c.name;
    EXPECT_EQ(info.ea_attached, c.attached) << c.name;
    EXPECT_EQ(info.web_ready, c.web_ready) << c.name;
  }
  // A folder that does not exist reads like an empty profile.
  const ProfileInfo missing = read_profile("/nonexistent", "/nonexistent/profile");
  EXPECT_TRUE(missing.symbols.empty());
  EXPECT_FALSE(missing.ea_attached || missing.web_ready);

  TempDir dir;
  for (const char* name : {"b.chr", "a.CHR", "c.txt", "d.chr"}) e2e::write_bytes(dir.path() / name, "");
  // Sorted by name, although b.chr was made first. The ending counts in either letter case, and
  // c.txt is left out.
  EXPECT_EQ(profile_charts(dir.path(), dir.path()), (std::vector<fs::path>{dir.path() / "a.CHR", dir.path() / "b.chr", dir.path() / "d.chr"}));
}

// The running terminal comes first and the rest follow by name: Alpari MT5 before MetaTrader 5.
// THIRD lies below the folder Z and FIRST below A, so sorting by path or by order of creation
// would give another result.
TEST(Discovery, RecognisesRunningTerminalsAndListsThemFirst) {
  TempDir home;
  const fs::path appdata = home.path() / "AppData";
  const fs::path running_program = home.path() / "B" / "MetaTrader 5";
  lay_out_windows_terminal(appdata, home.path() / "A" / "MetaTrader 5", "FIRST");
  lay_out_windows_terminal(appdata, running_program, "SECOND");
  lay_out_windows_terminal(appdata, home.path() / "Z" / "Alpari MT5", "THIRD");
  FakeProcesses processes;
  // Letter case of the executable's path does not matter.
  processes.set({process(10, fs::path(running_program / "TERMINAL64.EXE")), process(11, "/usr/bin/wineserver")});
  const auto list = list_installations({.appdata = appdata}, processes);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"SECOND", "THIRD", "FIRST"}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].running);
  EXPECT_FALSE(list[1].running || list[2].running);
  // One look at the process table serves all three terminals, so they are judged by the same
  // moment. It is checked before the call below, which reads the table again.
  EXPECT_EQ(processes.reads(), 1);
  const auto terminals = running_terminals(processes);
  // wineserver is in the table too, but it is not a terminal and must be filtered out.
  ASSERT_EQ(terminals.size(), 1u);
  EXPECT_EQ(terminals[0].pid, 10u);
}

TEST(Discovery, RecognisesARunningWineTerminalByItsWindowsOrLinuxPath) {
  struct Case {
    const char* name;
    std::string origin;
    std::vector<std::string> args;
    bool running;
  };
  // Case, slash direction and repeated separators are evened out on both sides, in the origin and
  // in the argument. Further arguments such as /portable do not disturb the match. The folder has
  // to match as well: terminal64.exe of another terminal does not count.
  const Case cases[] = {
      {"Windows path", "C:\\Program Files\\MetaTrader 5", {"C:\\Program Files\\MetaTrader 5\\terminal64.exe"}, true},
      {"other case, forward slashes", "C:\\Program Files\\MetaTrader 5", {"c:/PROGRAM FILES/metatrader 5/Terminal64.exe", "/portable"}, true},
      {"doubled and trailing separators in origin", "C:\\\\Program Files//MetaTrader 5\\\\", {"C:\\Program Files\\MetaTrader 5\\terminal64.exe"}, true},
      {"another terminal", "C:\\Program Files\\MetaTrader 5", {"C:\\Program Files\\Other MT5\\terminal64.exe"}, false},
      {"nothing running", "C:\\Program Files\\MetaTrader 5", {}, false},
  };
  for (const Case& c : cases) {
    TempDir home;
    WineTerminal terminal;
    terminal.origin = c.origin;
    lay_out_wine_terminal(home.path() / ".wine", terminal);
    FakeProcesses processes;
    // The executable is Wine's loader in all rows, so nothing but the arguments can tell whose
    // terminal it is.
    if (!c.args.empty()) processes.set({process(20, "/usr/lib/wine/wine64-preloader", c.args)});
    const auto list = list_installations({.home = home.path()}, processes);
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(list[0].running, c.running) << c.name;
  }
  // Started through a launcher with its Linux path (the drive as the prefix maps it).
  TempDir home;
  const auto laid = lay_out_wine_terminal(home.path() / ".wine");
  FakeProcesses processes;
  // Here the terminal's path is the second argument, after "wine", and its folder is written in
  // another letter case than in origin.txt.
  processes.set({process(21, "/usr/bin/wine", {"wine", (laid.prefix / "dosdevices/c:/Program Files/METATRADER 5/terminal64.exe").native()})});
  const auto list = list_installations({.home = home.path()}, processes);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].running);
}

TEST(Discovery, WritesTheInstallationWithAllThirteenKeysInOrder) {
  // The byte FF can never occur in UTF-8, and a path on Linux may still hold it. The writer has to
  // turn it into the replacement character, the bytes EF BF BD, or the JSON would not be valid
  // text.
  Mt5Installation inst{.id = "ID", .data_dir = "/d", .install_dir = "/p/\xFF", .name = "MT5", .login = 5, .server = std::nullopt,
                       .running = true, .ea_installed = true, .ea_up_to_date = false, .ea_attached = true,
                       .ea_web_ready = false, .wine = true, .ea_compiles = true};
  // A missing server is written as null and its key stays, so a reader can count on all keys being
  // there. The expected text is split around the replacement character because a raw string does
  // not process escapes.
  EXPECT_EQ(mt5_bridge_core::json::to_json(inst),
            R"({"id":"ID","dataDir":"/d","installDir":"/p/)" "\xEF\xBF\xBD"
            R"(","name":"MT5","login":5,"server":null,"running":true,"eaInstalled":true,"eaUpToDate":false,"eaAttached":true,"eaWebReady":false,"wine":true,"eaCompiles":true})");
}

}  // namespace
}  // namespace varnello::desktop::mt5_setup
