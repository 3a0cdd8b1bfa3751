// Installing BridgeEA and (re)starting the terminal: the decision table with a process table and
// time of the test's own, the files written byte for byte, and the chart-file rewrite.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "e2e/wine_prefix.hpp"
#include "mt5_setup/carried_ea.hpp"
#include "mt5_setup/connect.hpp"
#include "mt5_setup/fake_host.hpp"
#include "mt5_setup/mt5_text.hpp"
#include "services/fakes.hpp"

namespace varnello::desktop::mt5_setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::TempDir;
using e2e::chart_text;
using e2e::kBridgeEaChartPath;
using testing::FakeHost;
using testing::process;

// Binary mode keeps CRLF pairs and UTF-16 bytes as they lie on disk. A file that cannot be opened
// gives an empty string and no error, so a comparison with non-empty text fails instead of
// throwing.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The permission bits alone, without the file type, so 0600 compares directly. stat follows a
// link, so for a link this is the mode of its target. A path that cannot be read gives 0, which no
// expected mode in these tests equals.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Token and host only: the port is not an input. The 9443 in the expected texts below is added by
// the code under test.
const CloudInputs kInputs{"tok-123", "relay.example.com"};
// The decision table spells this number out again as the text "4242" in its expected taskkill
// command, so the two must change together.
constexpr std::uint32_t kPid = 4242;

// A terminal reached directly: its data folder in APPDATA, its program folder beside it.
struct DirectTerminal {
  // Must stay the first member: the paths below are initialised from it in declaration order, and
  // the folder has to outlive them.
  TempDir dir;
  fs::path appdata = dir.path() / "AppData";
  fs::path program = dir.path() / "Programs" / "MetaTrader 5";
  // The folder's name, HASH1, is the id these tests pass to connect for a terminal reached
  // directly.
  fs::path data = appdata / "MetaQuotes" / "Terminal" / "HASH1";
  fs::path profile = data / "MQL5" / "Profiles" / "Charts" / "Default";
  FakeHost fake;

  // Lays out the least that makes a terminal findable. common.ini names no profile, so Default is
  // the one read. The attached chart starts with InpMagic=1 and no cloud lines, so cloud lines
  // seen later were written by connect.
  explicit DirectTerminal(bool attached = false) {
    e2e::write_utf16le(data / "origin.txt", program.native());
    e2e::write_utf16le(data / "config" / "common.ini", "[Common]\r\nLogin=1\r\n");
    // An empty file is enough, because the program is looked for and never run here.
    e2e::write_bytes(program / "terminal64.exe", "");
    e2e::write_utf16le(profile / "chart01.chr", attached ? chart_text("GBPUSD", kBridgeEaChartPath, {"InpMagic=1"})
                                                         : chart_text("GBPUSD"));
  }
  // Only the application-data folder is set. Without a home folder no Wine prefix below it can add
  // a second terminal.
  std::shared_ptr<const Host> host() const { return fake.host({.appdata = appdata}); }
  // The second process is no terminal, so the right one has to be picked by its executable's path
  // and not by being the only entry.
  void run_terminal() {
    fake.processes->set({process(kPid, program / "terminal64.exe"), process(7, "/usr/bin/bash")});
  }
  // The terminal closes when asked.
  void closes_when_asked() {
    // The process table changes as soon as a command is run, so the next look at it finds the
    // terminal gone. The lambda holds this object's address: the fixture must not be moved or
    // copied once this is set.
    fake.control->on_run = [this](const std::vector<std::string>&) { fake.processes->set({process(7, "/usr/bin/bash")}); };
  }
  // The option and the path form one argument with no quotes around them, even though the program
  // folder's name contains a space: the arguments are compared as a list, not as a command line.
  std::vector<std::string> launch_argv() const {
    return {(program / "terminal64.exe").native(), "/config:" + (data / "varnello-startup.ini").native()};
  }
};

// Each row gets a fresh terminal and is checked on everything connect leaves behind: its answer,
// the installed Expert Advisor, the commands run and started, and the start-up file.
TEST(Connect, TheDecisionTableForATerminalReachedDirectly) {
  struct Case {
    const char* name;
    bool running;
    bool attached;
    bool restart;
    ConnectOutcome outcome;
    bool closes;
    bool starts;
  };
  // The restart flag decides only between the two rows that are running with BridgeEA. A terminal
  // that is not running is started with either flag, and one running without BridgeEA is restarted
  // although the flag is false, because BridgeEA gets onto a chart through the start-up file.
  const Case cases[] = {
      {"not running", false, false, true, ConnectOutcome::started, false, true},
      {"not running, attached", false, true, false, ConnectOutcome::started, false, true},
      {"running with BridgeEA, no restart", true, true, false, ConnectOutcome::already_running, false, false},
      {"running with BridgeEA, restart", true, true, true, ConnectOutcome::restarted, true, true},
      {"running without BridgeEA", true, false, false, ConnectOutcome::restarted, true, true},
  };
  for (const Case& c : cases) {
    DirectTerminal t(c.attached);
    if (c.running) t.run_terminal();
    // Set for every row, also those that must not close anything. There the list of commands run
    // stays empty, which is what shows that nobody asked.
    t.closes_when_asked();
    const auto outcome = connect(*t.host(), "HASH1", c.restart, std::nullopt);
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().message;
    EXPECT_EQ(*outcome, c.outcome) << c.name;
    // Holds for already_running too: the file is brought up to date even when the terminal is left
    // alone.
    EXPECT_EQ(file_bytes(ea_path(t.data)), carried_ea()) << c.name;
    // There is no /F, so taskkill asks the program to close and does not end it by force. The
    // terminal may therefore take its time, which is why connect has to wait for it.
    const std::vector<std::vector<std::string>> taskkill = {{"taskkill", "/PID", "4242"}};
    EXPECT_EQ(t.fake.control->ran, c.closes ? taskkill : decltype(taskkill){}) << c.name;
    using Calls = std::vector<std::vector<std::string>>;
    // Exactly one start with exactly these arguments, or none. A second launch would make the
    // lists differ.
    EXPECT_EQ(t.fake.control->started, c.starts ? Calls{t.launch_argv()} : Calls{}) << c.name;
    // The file belongs to a launch, so its absence in the already_running row shows that nothing
    // was prepared for a start that does not happen.
    EXPECT_EQ(fs::exists(t.data / "varnello-startup.ini"), c.starts) << c.name;
    if (c.starts) {
      // Attached: only automated trading switched on; otherwise BridgeEA attached to the profile's symbol.
      EXPECT_EQ(read_mt5_text(t.data, t.data / "varnello-startup.ini"),
                startup_ini(c.attached ? std::nullopt : std::optional<StartupRequest>({"GBPUSD", false})))
          << c.name;
    }
    // No cloud inputs were passed, so there are no parameters to hand over and not even the
    // preset's folder may appear.
    EXPECT_FALSE(fs::exists(t.data / "MQL5" / "Presets")) << c.name;
  }
}

// All four combinations of running and restart must give the same answer, installed, with no
// command run. What differs is the chart file, and that depends on running alone.
TEST(Connect, UnderWineOnlyInstallsWhateverTheRestartFlag) {
  for (const bool running : {false, true}) {
    for (const bool restart : {false, true}) {
      TempDir home;
      e2e::WineTerminal terminal;
      // BridgeEA is already on the chart with an old token. Without it there would be no block to
      // rewrite, and the running and stopped cases would look the same.
      terminal.charts = {{"chart01.chr", chart_text("EURUSD", kBridgeEaChartPath, {"InpCloudToken=old"})}};
      const auto laid = e2e::lay_out_home_wine_terminal(home.path(), terminal);
      const fs::path chart = laid.data_dir / "MQL5/Profiles/Charts/Default/chart01.chr";
      const std::string chart_before = file_bytes(chart);
      FakeHost fake;
      // Under Wine the executable is Wine's own program and the terminal shows only in the
      // arguments, as a Windows path. It is recognised by matching that path with the one in
      // origin.txt.
      if (running) fake.processes->set({process(9, "/usr/bin/wine64", {"C:\\Program Files\\MetaTrader 5\\terminal64.exe"})});
      // A terminal in a prefix has its data folder's full path as id, not the folder's short name.
      const auto outcome = connect(*fake.host({.home = home.path()}), laid.data_dir.native(), restart, kInputs);
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(*outcome, ConnectOutcome::installed);
      EXPECT_EQ(file_bytes(ea_path(laid.data_dir)), carried_ea());
      EXPECT_TRUE(fake.control->ran.empty() && fake.control->started.empty());
      EXPECT_FALSE(fs::exists(laid.data_dir / "varnello-startup.ini"));
      // The chart's inputs are set only while the terminal is not running.
      const std::string chart_now = file_bytes(chart);
      if (running) {
        EXPECT_EQ(chart_now, chart_before);
      } else {
        // The search text runs on into the closing tag, so it also proves that the three lines
        // stand together, in this order, at the end of the block.
        EXPECT_NE(read_mt5_text(laid.data_dir, chart)->find("InpCloudToken=tok-123\r\nInpCloudHost=relay.example.com\r\nInpCloudPort=9443\r\n</inputs>"),
                  std::string::npos);
        // Finding the new token is not enough: a leftover old line would give the block two values
        // for one input.
        EXPECT_EQ(read_mt5_text(laid.data_dir, chart)->find("InpCloudToken=old"), std::string::npos);
      }
    }
  }
}

TEST(Connect, ATerminalThatDoesNotCloseFailsAtTheDeadlineAndWritesNothingAfter) {
  DirectTerminal t;
  t.run_terminal();  // and it stays
  // The waits are recorded and not slept, so the test takes no real 20 s. 66 waits of 300 ms make
  // 19.8 s, still short of the deadline; the 67th brings it to 20.1 s and ends the loop.
  const auto outcome = connect(*t.host(), "HASH1", true, std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, kDidNotClose);
  // Polled every 300 ms until 20 s had passed.
  EXPECT_EQ(t.fake.waiting->slept.size(), 67u);
  // The last wait is a full one as well. It is not shortened to the 200 ms that were left after
  // the 66th.
  EXPECT_TRUE(std::ranges::all_of(t.fake.waiting->slept, [](auto d) { return d == 300ms; }));
  // The start-up file is written only after the terminal has gone, so a failed close must leave
  // none behind.
  EXPECT_FALSE(fs::exists(t.data / "varnello-startup.ini"));
  EXPECT_TRUE(t.fake.control->started.empty());
  // The Expert Advisor installed before the closing stays installed.
  EXPECT_EQ(file_bytes(ea_path(t.data)), carried_ea());
}

// A command that could not be run differs from a terminal that ignores it: nobody was asked, so
// waiting would be pointless and the error comes with no wait recorded.
TEST(Connect, ClosingFailsAtOnceWhenTaskkillCannotBeStarted) {
  DirectTerminal t;
  t.run_terminal();
  // This text comes back inside the parentheses of the message, so the user sees the system's own
  // reason.
  t.fake.control->run_failure = "No such file or directory";
  const auto outcome = connect(*t.host(), "HASH1", true, std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message,
            "Could not ask MetaTrader 5 to close (No such file or directory). Close it yourself, then press Connect again.");
  EXPECT_TRUE(t.fake.waiting->slept.empty());
  EXPECT_FALSE(fs::exists(t.data / "varnello-startup.ini"));
}

// Each block makes one step of connect fail and checks both the message and how far the work had
// come by then.
TEST(Connect, FailuresAreTheTextsForTheUser) {
  {
    DirectTerminal t;
    const auto outcome = connect(*t.host(), "hash1", false, std::nullopt);  // ids compare byte for byte
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, kNotFoundAnyMore);
    // The terminal is looked up before anything is created, so an unknown id leaves the data
    // folder as it was.
    EXPECT_FALSE(fs::exists(t.data / "MQL5" / "Experts"));
  }
  {
    DirectTerminal t;
    // Starting is the last step. By then the start-up file has been written, and it stays there
    // when the start fails.
    t.fake.control->start_failure = "Permission denied";
    const auto outcome = connect(*t.host(), "HASH1", false, std::nullopt);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Could not start MetaTrader 5: Permission denied");
    EXPECT_TRUE(fs::exists(t.data / "varnello-startup.ini"));
  }
  {
    // A file where the Experts folder should be.
    DirectTerminal t;
    e2e::write_bytes(t.data / "MQL5" / "Experts", "");
    const auto outcome = connect(*t.host(), "HASH1", false, std::nullopt);
    ASSERT_FALSE(outcome);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
    // rest of the message is the system's wording and is left open.
    EXPECT_EQ(outcome.error().message.rfind("Could not create " + (t.data / "MQL5/Experts/Varnello").native() + ": ", 0), 0u)
        << outcome.error().message;
  }
  {
    // Inputs that would break the line-based files are refused before anything is written.
    for (const CloudInputs& bad : {CloudInputs{"tok\r\nInpOther=1", "relay"}, CloudInputs{"tok", "relay\x01"},
                                   CloudInputs{"t\xC3\xA9", "relay"}}) {
      DirectTerminal t;
      // The first token would add a line InpOther=1 of its own to the chart or preset, the second
      // value puts a control character into the host, and the third token holds bytes outside
      // ASCII.
      const auto outcome = connect(*t.host(), "HASH1", false, bad);
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message.rfind("Could not save BridgeEA's Varnello Web settings: ", 0), 0u);
      // The inputs are checked even before the Expert Advisor is installed. That is unlike a
      // failed close, after which the installed file stays.
      EXPECT_FALSE(fs::exists(ea_path(t.data)));
      EXPECT_TRUE(t.fake.control->started.empty());
    }
  }
}

// Replacing shows in the inode number: a new file put in the old one's place has another number,
// while a file left alone keeps its own. Content alone could not tell "left" from "written again
// with the same bytes".
TEST(Connect, AnIdenticalExpertAdvisorIsLeftAndAnyOtherReplaced) {
  const std::string carried(carried_ea());
  std::string one_byte_off = carried;
  // One flipped bit in the middle keeps the length the same, so a comparison by size would miss
  // it. The carried test file has to be longer than 100 bytes for this index.
  one_byte_off[100] = static_cast<char>(one_byte_off[100] ^ 0x40);
  struct Case {
    std::string installed;
    bool rewritten;
  };
  // Same bytes, same length with one bit changed, and one byte shorter: only the first may be left
  // alone.
  for (const Case& c : {Case{carried, false}, Case{one_byte_off, true}, Case{carried.substr(1), true}}) {
    DirectTerminal t;
    e2e::write_bytes(ea_path(t.data), c.installed);
    struct stat before{};
    ASSERT_EQ(::stat(ea_path(t.data).c_str(), &before), 0);
    ASSERT_TRUE(connect(*t.host(), "HASH1", false, std::nullopt));
    struct stat after{};
    ASSERT_EQ(::stat(ea_path(t.data).c_str(), &after), 0);
    // Checked for all three rows, since the end state is the same whether or not the file was
    // written.
    EXPECT_EQ(file_bytes(ea_path(t.data)), carried);
    EXPECT_EQ(before.st_ino != after.st_ino, c.rewritten);
  }
}

TEST(Connect, StartupFilesAreExactlyTheTerminalsFormat) {
  EXPECT_EQ(startup_ini(std::nullopt), "[Experts]\r\nAllowLiveTrading=1\r\nEnabled=1\r\n");
  // 11 for the section line, 20 for AllowLiveTrading=1 and 11 for Enabled=1, each with its CRLF. A
  // lost carriage return or an extra line end at the close would change the sum.
  EXPECT_EQ(startup_ini(std::nullopt).size(), 42u);
  // The flag says that a preset goes with the start, which adds the ExpertParameters line. The
  // preset is named without a folder, and the Expert Advisor without its .ex5 ending.
  EXPECT_EQ(startup_ini(StartupRequest{"EURUSD", true}),
            "[Experts]\r\nAllowLiveTrading=1\r\nEnabled=1\r\n[StartUp]\r\nExpert=Varnello\\BridgeEA\r\n"
            "ExpertParameters=varnello-bridgeea.set\r\nSymbol=EURUSD\r\nPeriod=M15\r\n");
  // With the flag off the ExpertParameters line is left out entirely, not written with an empty
  // value.
  EXPECT_EQ(startup_ini(StartupRequest{"XAUUSD", false}),
            "[Experts]\r\nAllowLiveTrading=1\r\nEnabled=1\r\n[StartUp]\r\nExpert=Varnello\\BridgeEA\r\nSymbol=XAUUSD\r\nPeriod=M15\r\n");
  EXPECT_EQ(startup_preset(kInputs), "InpCloudToken=tok-123\r\nInpCloudHost=relay.example.com\r\nInpCloudPort=9443\r\n");

  // Not attached, with inputs: the preset (owner-only) and a start-up file that names it; a
  // profile without symbols starts the chart on EURUSD.
  DirectTerminal t;
  // The only chart is removed, so the profile has no symbol to offer and the fallback has to come
  // in.
  fs::remove(t.profile / "chart01.chr");
  ASSERT_TRUE(connect(*t.host(), "HASH1", false, kInputs));
  const fs::path preset = t.data / "MQL5" / "Presets" / "varnello-bridgeea.set";
  EXPECT_EQ(file_bytes(preset), e2e::utf16le_bytes(startup_preset(kInputs)));
  // The preset holds the token in plain text, hence readable and writable by the owner alone.
  EXPECT_EQ(mode_of(preset), 0600u);
  // The start-up file refers to the preset by name and does not carry the token itself.
  EXPECT_EQ(file_bytes(t.data / "varnello-startup.ini"), e2e::utf16le_bytes(startup_ini(StartupRequest{"EURUSD", true})));

  // Attached, with inputs: the chart gets them and the start-up file only switches trading on.
  DirectTerminal attached(true);
  ASSERT_TRUE(connect(*attached.host(), "HASH1", false, kInputs));
  // Inputs live in the chart file once BridgeEA is on it, so no preset is needed and no second
  // copy of the token is left on disk.
  EXPECT_FALSE(fs::exists(attached.data / "MQL5" / "Presets"));
  EXPECT_NE(read_mt5_text(attached.data, attached.profile / "chart01.chr")->find("InpCloudToken=tok-123"), std::string::npos);
  EXPECT_EQ(file_bytes(attached.data / "varnello-startup.ini"), e2e::utf16le_bytes(startup_ini(std::nullopt)));
}

// A Wine prefix is the peer's: a folder or file of the data folder replaced by a link to
// somewhere else must not make Connect write (or read) there.
TEST(Connect, RefusesLinksBelowTheDataFolderAndLeavesTheirTargetsAlone) {
  // Used both inside the prefix and outside it. Its old token makes any rewrite visible, because a
  // followed link would turn it into tok-123.
  const std::string attached_chart = chart_text("EURUSD", kBridgeEaChartPath, {"InpCloudToken=old"});
  struct Case {
    const char* name;
    const char* linked;  // below the data folder, made a link to the outside folder or file
    bool file;           // the link is to a file (the chart itself), not a folder
    const char* error_start;
  };
  // The rows cover a link on the way to the installed file, one on the way to the charts, and one
  // that is the chart itself. The start of the message tells which step refused it.
  const Case cases[] = {
      {"Experts folder", "MQL5/Experts", false, "Could not install BridgeEA: Refused: "},
      {"profile folder", "MQL5/Profiles/Charts/Default", false, "Could not save BridgeEA's Varnello Web settings: Refused: "},
      {"chart file", "MQL5/Profiles/Charts/Default/chart01.chr", true,
       "Could not save BridgeEA's Varnello Web settings: Refused: "},
  };
  for (const Case& c : cases) {
    TempDir home;
    TempDir elsewhere;
    e2e::WineTerminal terminal;
    terminal.charts = {{"chart01.chr", attached_chart}};
    const auto laid = e2e::lay_out_home_wine_terminal(home.path(), terminal);
    const fs::path link = laid.data_dir / c.linked;
    // The outside holds what the link replaced: a folder with a chart file, or the chart file.
    const fs::path outside_chart = c.file ? elsewhere.path() / "outside.chr" : elsewhere.path() / "chart01.chr";
    e2e::write_utf16le(outside_chart, attached_chart);
    // Set outright so that the umask has no say. A chart that gets inputs ends up with 0600, so
    // 0644 afterwards shows that it was not touched.
    fs::permissions(outside_chart, fs::perms(0644));
    // remove_all accepts a path that does not exist and create_directories one that does, so the
    // same two steps prepare every row, whether or not the layout had made that folder.
    fs::remove_all(link);
    fs::create_directories(link.parent_path());
    if (c.file) fs::create_symlink(outside_chart, link);
    else fs::create_directory_symlink(elsewhere.path(), link);

    FakeHost fake;
    const auto outcome = connect(*fake.host({.home = home.path()}), laid.data_dir.native(), false, kInputs);
    ASSERT_FALSE(outcome) << c.name;
    // The message must name the link inside the data folder, not the place it leads to.
    EXPECT_EQ(outcome.error().message.rfind(c.error_start + link.native() + " is a link.", 0), 0u)
        << c.name << ": " << outcome.error().message;
    // Nothing was created or rewritten outside.
    EXPECT_FALSE(fs::exists(elsewhere.path() / "Varnello")) << c.name;
    // Bytes, mode and number of entries are checked together: a rewrite with the same content
    // could keep the first, and a temporary file left behind would show only in the last.
    EXPECT_EQ(file_bytes(outside_chart), e2e::utf16le_bytes(attached_chart)) << c.name;
    EXPECT_EQ(mode_of(outside_chart), 0644u) << c.name;
    EXPECT_EQ(desktop::testing::names_in(elsewhere.path()).size(), 1u) << c.name;
    // The refusal must leave the link as it is. Replacing it by a regular file of the same name
    // would pass the checks on the outside folder.
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
  }
}

// The profile's name comes from the terminal's settings: one that climbs out of the profiles
// folder is refused like a link, for a terminal reached directly as under Wine.
TEST(Connect, RefusesAProfileNameThatLeadsOutOfTheDataFolder) {
  DirectTerminal t(true);
  // Profiles lie in MQL5/Profiles/Charts. Four steps up from there pass Profiles, MQL5 and the
  // data folder HASH1 and end in Terminal, one level above what belongs to this terminal.
  e2e::write_utf16le(t.data / "config" / "common.ini", "[Common]\r\nLogin=1\r\n[Charts]\r\nProfileLast=../../../..\r\n");
  // The folder the name leads to, beside the data folder.
  const fs::path outside = t.data.parent_path() / "chart01.chr";
  // BridgeEA is on this outside chart, so if the name were followed there would be a block to
  // rewrite and the bytes would change.
  e2e::write_utf16le(outside, chart_text("GBPUSD", kBridgeEaChartPath, {"InpMagic=1"}));
  const std::string before = file_bytes(outside);
  const auto outcome = connect(*t.host(), "HASH1", false, kInputs);
  ASSERT_FALSE(outcome);
  // Searched anywhere in the message, since the text before it is not the point here.
  EXPECT_NE(outcome.error().message.find("leads outside the MetaTrader 5 data folder"), std::string::npos)
      << outcome.error().message;
  EXPECT_EQ(file_bytes(outside), before);
  // Refused means refused as a whole: the terminal is not started with its inputs missing.
  EXPECT_TRUE(t.fake.control->started.empty());
}

TEST(Connect, ChartFilesGetTheInputsInTheirBridgeEaBlockOnly) {
  // The line that marks an expert block as BridgeEA's. The rows place it with different
  // indentation and line ends.
  const std::string ea = "path=" + std::string(kBridgeEaChartPath);
  struct Case {
    const char* name;
    std::string before;  // written as UTF-16LE
    std::optional<std::string> after;  // none: left untouched
  };
  // Old cloud lines go and the three new ones are added at the end of the block, so InpMagic=7
  // keeps its place and a stale port 1 does not survive. A missing block is created just before
  // </expert>. A rewritten file comes out with CRLF throughout and a line end at its close, even
  // if it had LF and no final one.
  const Case cases[] = {
      {"old token lines",
       "<chart>\r\n<expert>\r\n" + ea + "\r\n<inputs>\r\nInpMagic=7\r\nInpCloudToken=old\r\nInpCloudPort=1\r\n</inputs>\r\n</expert>\r\n</chart>\r\n",
       "<chart>\r\n<expert>\r\n" + ea + "\r\n<inputs>\r\nInpMagic=7\r\nInpCloudToken=tok-123\r\nInpCloudHost=relay.example.com\r\n"
       "InpCloudPort=9443\r\n</inputs>\r\n</expert>\r\n</chart>\r\n"},
      {"no inputs block, LF ends",
       "<chart>\n<expert>\n  " + ea + "\n</expert>\n</chart>",
       "<chart>\r\n<expert>\r\n  " + ea + "\r\n<inputs>\r\nInpCloudToken=tok-123\r\nInpCloudHost=relay.example.com\r\n"
       "InpCloudPort=9443\r\n</inputs>\r\n</expert>\r\n</chart>\r\n"},
      {"another expert's inputs of the same names stay",
       "<expert>\r\npath=Experts\\Other.ex5\r\n<inputs>\r\nInpCloudToken=keep\r\n</inputs>\r\n</expert>\r\n"
       "<expert>\r\n" + ea + "\r\n<inputs>\r\nInpCloudHost=old\r\n</inputs>\r\n</expert>\r\n",
       "<expert>\r\npath=Experts\\Other.ex5\r\n<inputs>\r\nInpCloudToken=keep\r\n</inputs>\r\n</expert>\r\n"
       "<expert>\r\n" + ea + "\r\n<inputs>\r\nInpCloudToken=tok-123\r\nInpCloudHost=relay.example.com\r\nInpCloudPort=9443\r\n"
       "</inputs>\r\n</expert>\r\n"},
      {"without BridgeEA", "<chart>\r\n<expert>\r\npath=Experts\\Other.ex5\r\n</expert>\r\n</chart>\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path chart = dir.path() / "chart01.chr";
    e2e::write_utf16le(chart, c.before);
    // A chart without BridgeEA in UTF-8 with LF ends stays exactly as it is.
    const fs::path plain = dir.path() / "chart02.chr";
    e2e::write_bytes(plain, "<chart>\nsymbol=EURUSD\n</chart>\n");
    // Called directly, without connect. The same folder serves as data folder and as profile,
    // which keeps the check for paths leading outside satisfied.
    const auto count = set_profile_cloud_inputs(dir.path(), dir.path(), kInputs);
    ASSERT_TRUE(count) << c.name;
    // The second chart has no BridgeEA and never counts, so the result is 1 or 0 although two
    // charts lie in the folder.
    EXPECT_EQ(*count, c.after ? 1u : 0u) << c.name;
    // A row without an expected text must find its own input again, byte for byte.
    EXPECT_EQ(file_bytes(chart), e2e::utf16le_bytes(c.after.value_or(c.before))) << c.name;
    EXPECT_EQ(file_bytes(plain), "<chart>\nsymbol=EURUSD\n</chart>\n") << c.name;
    // A second run leaves every file byte for byte as it was.
    const std::string first = file_bytes(chart);
    // Because old cloud lines are taken out before the new ones go in, running again ends at the
    // same text. If they were merely appended, each Connect would add three more lines.
    ASSERT_TRUE(set_profile_cloud_inputs(dir.path(), dir.path(), kInputs)) << c.name;
    EXPECT_EQ(file_bytes(chart), first) << c.name;
    if (c.after) {
      // Checked only for charts that received the token. The others are not written, so their mode
      // is whatever the test's own writing gave them.
      EXPECT_EQ(mode_of(chart), 0600u) << c.name;
    }
  }
}

// The answer is the full path of the saved file, so the caller can show the user where it went.
TEST(Connect, SavesTheCarriedFileIntoDownloadsElseHome) {
  TempDir home;
  const desktop::testing::TempUserFolders with_downloads;
  auto saved = save_bridge_ea(with_downloads, {.home = home.path()});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, (*with_downloads.downloads() / "BridgeEA.ex5").native());
  EXPECT_EQ(file_bytes(*saved), carried_ea());

  const desktop::testing::TempUserFolders without_downloads(true, false);
  // An older file of the same name must be overwritten; it must not stop the save or lead to
  // another name.
  e2e::write_bytes(home.path() / "BridgeEA.ex5", "old");
  saved = save_bridge_ea(without_downloads, {.home = home.path()});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (home.path() / "BridgeEA.ex5").native());
  EXPECT_EQ(file_bytes(*saved), carried_ea());

  // With neither folder known there is nowhere to write, and the answer is an error instead of a
  // file in the working directory.
  EXPECT_EQ(save_bridge_ea(without_downloads, {}).error().message, "Could not find your Downloads or home folder");
}

}  // namespace
}  // namespace varnello::desktop::mt5_setup
