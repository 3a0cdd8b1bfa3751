// Hints from the terminal's newest Experts journal, and the carried Expert Advisor's version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/wine_prefix.hpp"
#include "mt5_setup/carried_ea.hpp"
#include "mt5_setup/diagnose.hpp"
#include "mt5_setup/fake_host.hpp"
#include "mt5_setup/mt5_text.hpp"
#include "services/fakes.hpp"

namespace varnello::desktop::mt5_setup {
namespace {

namespace fs = std::filesystem;
using desktop::testing::TempDir;
using testing::FakeProcesses;

// Built from the bare host. The journal lines below carry a port as well, so they give this same
// text only if the port is cut off first.
const std::string kRelayHint = relay_blocked_hint("relay.example.com");

TEST(Diagnose, TurnsKnownJournalLinesIntoHintsInTheirOrder) {
  EXPECT_EQ(kRelayHint,
            "MT5 is blocking BridgeEA's connection to Varnello Web. In MT5 open Tools \u2192 Options \u2192 Expert "
            "Advisors, tick \"Allow WebRequest for listed URL\" and add relay.example.com.");
  // This line begins with a time stamp and the relay line does not: what matters is BridgeEA's
  // name, the host and the code 4014, not the columns around them.
  const std::string local = "2026.01.05 10:00:00.123\tBridgeEA (EURUSD,M15)\tWebRequest to 127.0.0.1:9002 failed: 4014";
  const std::string relay = "BridgeEA (EURUSD,M15)\tconnect to relay.example.com:9443 failed: 4014 (not allowed)";
  struct Case {
    const char* name;
    std::string journal;
    std::vector<std::string> hints;
  };
  // Hints come in a fixed order: local, relay, trading off, not loaded. Two rows hold the local
  // and relay lines in opposite order and get the same list. A blocked request counts only on a
  // line naming BridgeEA, while "not loaded" joins two separate lines. ":9443" has nothing left
  // once its port is cut, so it gives no hint.
  const Case cases[] = {
      {"local only", local + "\r\n", {std::string(kLocalBlockedHint)}},
      {"relay host without its port", relay + "\r\n", {kRelayHint}},
      {"both, newest first", relay + "\r\n" + local + "\r\n", {std::string(kLocalBlockedHint), kRelayHint}},
      {"another expert's block", "OtherEA\tWebRequest to relay.example.com failed: 4014\r\n", {}},
      {"no host before the code", "BridgeEA\tWebRequest to :9443 failed: 4014\r\nBridgeEA\tsend  failed: 4014\r\n", {}},
      {"algo trading off, any case", "Expert BridgeEA: AUTOMATED trading IS disabled\r\n", {std::string(kAlgoTradingOffHint)}},
      {"autotrading", "autotrading disabled by client\r\n", {std::string(kAlgoTradingOffHint)}},
      {"not loaded, from unrelated lines", "bridgeea initialised\r\nfile 'x.mqh' not found\r\n", {std::string(kNotLoadedHint)}},
      {"not found without BridgeEA", "file 'x.mqh' not found\r\n", {}},
      {"everything",
       "cannot load BridgeEA\r\n" + local + "\r\nalgo trading is disabled\r\n" + relay + "\r\n",
       {std::string(kLocalBlockedHint), kRelayHint, std::string(kAlgoTradingOffHint), std::string(kNotLoadedHint)}},
      {"nothing known", "BridgeEA connected\r\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnose_log(c.journal), c.hints) << c.name;

  // Only the last 400 lines count.
  std::string journal = local + "\r\n";
  // With the blocked line in front this makes 401 lines, one more than is looked at, so the only
  // line that matters drops out.
  for (int i = 0; i < 400; ++i) journal += "tick\r\n";
  EXPECT_TRUE(diagnose_log(journal).empty());
  // Taking off 6 characters removes one "tick" with its CRLF. 400 lines remain, the blocked line
  // is the first of them, and the hint is back.
  EXPECT_EQ(diagnose_log(journal.substr(0, journal.size() - 6)), std::vector<std::string>{std::string(kLocalBlockedHint)});
}

TEST(Diagnose, ReadsTheNewestUtf16JournalOfTheInstallation) {
  TempDir home;
  const auto laid = e2e::lay_out_home_wine_terminal(home.path());
  const Environment env{.home = home.path()};
  const std::string id = laid.data_dir.native();
  // A terminal that has never written a journal is a normal case: no hints and no error.
  EXPECT_TRUE(diagnose(env, FakeProcesses(), id).empty());  // no Logs folder

  const fs::path logs = laid.data_dir / "MQL5" / "Logs";
  // An older journal must not speak. If it were read too, the local hint would appear beside the
  // one expected below.
  e2e::write_utf16le(logs / "20260104.log", "BridgeEA\tWebRequest to 127.0.0.1:9002 failed: 4014\r\n");
  // The ending in capitals still counts as a journal. This one is later both by name and by time
  // of writing than the one before it.
  e2e::write_utf16le(logs / "20260105.LOG", "BridgeEA (EURUSD,M15)\talgo trading is disabled\r\n");
  // Its name sorts last and it was written last, yet it is no .log file. If it were taken, the
  // answer would be the not-loaded hint.
  e2e::write_utf16le(logs / "20260106.txt", "cannot load BridgeEA\r\n");
  EXPECT_EQ(diagnose(env, FakeProcesses(), id), std::vector<std::string>{std::string(kAlgoTradingOffHint)});
  // An id that matches no terminal gives an empty list, the same as a journal with nothing known
  // in it.
  EXPECT_TRUE(diagnose(env, FakeProcesses(), "not an installation").empty());
}

// Only the last lines of a journal are looked at, so only its end is read: a window from the
// start of a line, decoded as the whole file would be (a UTF-16LE window begins on a code unit
// whatever the file's length).
TEST(Diagnose, ReadsOnlyTheEndOfABigJournal) {
  // The port differs from the one in the other test and the hint is still the same, because the
  // port is not part of the host.
  const std::string last = "BridgeEA\tWebRequest to relay.example.com:443 failed: 4014\r\n";
  std::string filler;
  // Lines of 8 characters until the tail's size is reached. UTF-16LE doubles that to 16 bytes a
  // line, so the filler alone is larger than the window; the UTF-8 row takes the filler twice for
  // the same effect.
  for (std::size_t i = 0; filler.size() < kJournalTail; ++i) filler += "tick " + std::to_string(i % 10) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The extra byte makes the file's length odd. A window counted back from the end would then
  // start in the middle of a code unit and decode every character wrongly.
  const Case cases[] = {
      {"UTF-16LE", e2e::utf16le_bytes(filler + last)},
      {"UTF-16LE, an odd byte at the end", e2e::utf16le_bytes(filler + last) + "x"},
      {"UTF-8", filler + filler + last},
  };
  for (const Case& c : cases) {
    TempDir home;
    const auto laid = e2e::lay_out_home_wine_terminal(home.path());
    const fs::path journal = laid.data_dir / "MQL5" / "Logs" / "20260105.log";
    e2e::write_bytes(journal, c.bytes);
    const auto tail = read_mt5_text(laid.data_dir, journal, ReadPart::tail);
    ASSERT_TRUE(tail) << c.name << ": " << tail.error().message;
    EXPECT_LE(tail->size(), kJournalTail) << c.name;
    // The window's cut rarely falls on a line's start. The partial line is dropped, so the text
    // begins with a whole "tick" line and not with a piece such as "ck 3".
    EXPECT_TRUE(tail->starts_with("tick ")) << c.name << ": " << tail->substr(0, 20);
    // In the odd row the single byte at the end is not half of anything that can be decoded, so
    // the text still ends with the last line.
    EXPECT_TRUE(tail->ends_with(last)) << c.name;
    // The same file through the whole path: finding the terminal, choosing the journal, reading
    // its end and matching the line.
    EXPECT_EQ(diagnose({.home = home.path()}, FakeProcesses(), laid.data_dir.native()), std::vector<std::string>{kRelayHint})
        << c.name;
  }
}

TEST(Diagnose, TheVersionComesFromTheSourcesDefineLine) {
  struct Case {
    const char* source;
    const char* version;
  };
  // Indentation, extra spaces and doubled quotes are all stripped from the value. A define without
  // a value gives an empty version, which is different from "unknown" for a source without the
  // line. The commented-out define does not count, because the line has to begin with #define.
  const Case cases[] = {
      {"#property strict\n#define VARNELLO_EA_VERSION \"0.8.0\"\nint OnInit() {}\n", "0.8.0"},
      {"  #define VARNELLO_EA_VERSION   \"\"1.2\"\"  \r\n", "1.2"},
      {"#define VARNELLO_EA_VERSION", ""},
      {"// #define VARNELLO_EA_VERSION \"9\"\n#define VARNELLO_EA_NAME \"x\"\n", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(ea_source_version(c.source), c.version) << c.source;
}

// The carried files are the ones of apps/desktop/ea as the build embedded them: every MQL5 file,
// BridgeEA.mq5 first; a compiled file only when the build was given one.
TEST(CarriedExpertAdvisor, IsTheEmbeddedCopyOfTheRepositorysFiles) {
  // Switches from the test set to the files embedded by the build. The setting is global to the
  // process, so it has to be put back at the end.
  set_carried_for_tests(nullptr);
  // Found from this source file's own path: three levels up from mt5_setup lies apps/desktop. The
  // test therefore needs the source tree where it was when compiled.
  const fs::path ea_dir = fs::path(__FILE__).parent_path() / "../../../ea";
  std::size_t on_disk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ea_dir)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".mq5" && ext != ".mqh")) continue;
    ++on_disk;
    // Forward slashes on every platform, since the carried files are listed by such relative
    // paths.
    const std::string relative = entry.path().lexically_relative(ea_dir).generic_string();
    const auto carried_file = std::ranges::find(carried().sources, relative, &CarriedFile::path);
    // Has to stop the test here, because the iterator is dereferenced below and must not be the
    // end.
    ASSERT_NE(carried_file, carried().sources.end()) << relative;
    std::ifstream in(entry.path(), std::ios::binary);
    EXPECT_EQ(carried_file->bytes, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())) << relative;
  }
  // The loop shows that each file on disk is carried. Equal numbers then show that nothing else
  // is, such as a file since deleted from the folder.
  EXPECT_EQ(carried().sources.size(), on_disk);
  ASSERT_FALSE(carried().sources.empty());
  EXPECT_EQ(carried().sources.front().path, "BridgeEA.mq5");
  // Without a compiled file the carried one is empty, which is allowed; if there is one, it must
  // begin with the letters EX5.
  EXPECT_TRUE(carried_ea().empty() || carried_ea().starts_with("EX5"));
  // The number is written out here, so raising the version in the Expert Advisor's source means
  // changing this line too.
  EXPECT_EQ(bundled_ea_version(), "0.8.0");
  // Later tests in the same process compare with the carried file and change bytes inside it,
  // which needs the non-empty test set.
  set_carried_for_tests(&testing::CarriedStandIn::compiled_test_set());
}

}  // namespace
}  // namespace varnello::desktop::mt5_setup
