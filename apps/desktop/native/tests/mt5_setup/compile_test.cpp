// Connect without a carried compiled file: the source goes in beside where BridgeEA.ex5 goes and
// the installation's MetaEditor compiles it. MetaEditor here is a script in a fixture Wine prefix,
// run through a stand-in `wine` on PATH, both real processes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "e2e/wine_prefix.hpp"
#include "mt5_setup/compile.hpp"
#include "mt5_setup/connect.hpp"
#include "mt5_setup/diagnose.hpp"
#include "mt5_setup/fake_host.hpp"
#include "mt5_setup/mt5_text.hpp"
#include "services/fakes.hpp"

namespace varnello::desktop::mt5_setup {
namespace {

namespace fs = std::filesystem;
using desktop::testing::TempDir;
using testing::CarriedStandIn;

// Read in binary so that bytes are compared as they are on disk. A file that does not exist gives
// an empty text, not an error; `runs` counts on that before the first compile.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The empty compiled part is what sends a connect to the compiler. Only the include differs
// between sets made here, so the tests can tell whether a change outside the main file is noticed.
CarriedEa source_set(std::string include_text) {
  return CarriedEa{"", {{"BridgeEA.mq5", "#define VARNELLO_EA_VERSION \"0.8.0\"\n#include \"bridge/Bridge.mqh\"\n"},
                        {"bridge/Bridge.mqh", std::move(include_text)}}};
}

// Connects through a real child process. `PATH` belongs to the whole test program, so it is
// changed for one test at a time and put back afterwards.
class SourceRoad : public ::testing::Test {
 protected:
  SourceRoad() : laid_(e2e::lay_out_home_wine_terminal(home_.path())) {
    e2e::lay_out_stand_in_metaeditor(bin_.path(), laid_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (bin_.path().native() + ":" + old_path_).c_str(), 1);
    const auto system = system_host();
    // A mixed host: the process table is the fake one, so the machine's real processes do not
    // matter, while control and waiting are the system's, as MetaEditor has to be started and
    // waited for in earnest.
    host_ = Host{Environment{.home = home_.path()}, fake_.processes, system->control, system->waiting};
  }
  ~SourceRoad() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Leaves a word in the prefix for the MetaEditor script to act on. The temporary stream is
  // closed at the end of the statement, so the file is complete before the next connect.
  void mode(std::string_view m) { std::ofstream(laid_.prefix / "metaeditor-mode") << m; }
  std::string id() const { return laid_.data_dir.native(); }
  // The program folder as discovery maps origin.txt: through the prefix's drive link.
  fs::path program_dir() const { return laid_.prefix / "dosdevices/c:/Program Files/MetaTrader 5"; }
  // The script leaves one line per run, so the line ends are the number of runs, failed ones
  // included.
  std::size_t runs() const {
    const std::string text = file_text(laid_.prefix / "metaeditor-runs");
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
  }
  // Looks the installation up anew on each call, so it shows the files as they are now. An
  // installation that is not found counts as false, here and in `compiles`.
  bool up_to_date() const {
    const auto found = find_installation(host_.env, *host_.processes, id());
    return found && found->ea_up_to_date;
  }
  bool compiles() const {
    const auto found = find_installation(host_.env, *host_.processes, id());
    return found && found->ea_compiles;
  }

  TempDir home_, bin_;
  e2e::LaidOutTerminal laid_;
  testing::FakeHost fake_;
  Host host_;
  std::string old_path_;
};

TEST_F(SourceRoad, MetaEditorCompilesTheInstalledSourceOnceUnderTheTerminalsPrefix) {
  const CarriedEa set = source_set("int a;\n");
  CarriedStandIn stand_in(set);
  EXPECT_FALSE(up_to_date());
  EXPECT_TRUE(compiles());

  const auto outcome = connect(host_, id(), false, std::nullopt);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, ConnectOutcome::installed);
  const fs::path folder = laid_.data_dir / "MQL5/Experts/Varnello";
  // The program is started by its Unix path, but the source is named by its Windows path inside
  // the prefix, since MetaEditor is what reads that argument. Each argument is on its own line, so
  // a path split at a space would show.
  EXPECT_EQ(file_text(laid_.prefix / "wine-argv"),
            (program_dir() / "metaeditor64.exe").native() + "\n" +
                "/compile:C:\\users\\trader\\AppData\\Roaming\\MetaQuotes\\Terminal\\D0E8209F77C8CF37AD8BF550E51FF075"
                "\\MQL5\\Experts\\Varnello\\BridgeEA.mq5\n/log\n");
  EXPECT_EQ(file_text(folder / "BridgeEA.mq5"), set.sources[0].bytes);
  EXPECT_EQ(file_text(folder / "bridge/Bridge.mqh"), "int a;\n");
  EXPECT_TRUE(file_text(folder / "BridgeEA.ex5").starts_with("EX5"));
  // The compile turns both answers around: the file now matches the carried source, and there is
  // nothing left to compile.
  EXPECT_TRUE(up_to_date());
  EXPECT_FALSE(compiles());
  EXPECT_TRUE(diagnose(host_.env, *host_.processes, id()).empty());

  // Built from this source already: nothing to compile.
  ASSERT_TRUE(connect(host_, id(), false, std::nullopt));
  // The second connect succeeded without starting MetaEditor, so the count has not moved.
  EXPECT_EQ(runs(), 1u);

  // A program that carries another source installs and compiles that.
  const CarriedEa changed = source_set("int b;\n");
  // `BridgeEA.mq5` is the same text in both sets and only the include changed. That alone must
  // make the installed file out of date and lead to a second run.
  CarriedStandIn newer(changed);
  EXPECT_FALSE(up_to_date());
  EXPECT_TRUE(compiles());
  ASSERT_TRUE(connect(host_, id(), false, std::nullopt));
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(file_text(folder / "bridge/Bridge.mqh"), "int b;\n");
  EXPECT_TRUE(up_to_date());
}

TEST_F(SourceRoad, ACompileErrorFailsConnectAndBecomesTheDiagnosisHints) {
  const CarriedEa set = source_set("int a\n");
  CarriedStandIn stand_in(set);
  // The script's mode decides the failure, not the text of the source.
  mode("fail");
  const auto outcome = connect(host_, id(), false, std::nullopt);
  ASSERT_FALSE(outcome);
  // The connect reports only the first error; the diagnosis below keeps both, each with the same
  // opening words.
  EXPECT_EQ(outcome.error().message,
            "MetaEditor could not compile BridgeEA: Bridge.mqh(12,5) : error 256: 'Plat' - undeclared identifier");
  EXPECT_FALSE(up_to_date());
  EXPECT_EQ(diagnose(host_.env, *host_.processes, id()),
            (std::vector<std::string>{
                "MetaEditor could not compile BridgeEA: Bridge.mqh(12,5) : error 256: 'Plat' - undeclared identifier",
                "MetaEditor could not compile BridgeEA: Bridge.mqh(40,1) : error 149: unexpected token"}));

  // The next Connect tries again, and a good build clears the hints.
  mode("ok");
  ASSERT_TRUE(connect(host_, id(), false, std::nullopt));
  // The failed run is counted, and it did not mark the source as built, or the second connect
  // would have skipped the compiler.
  EXPECT_EQ(runs(), 2u);
  EXPECT_TRUE(diagnose(host_.env, *host_.processes, id()).empty());
}

TEST_F(SourceRoad, NoMetaEditorInTheProgramFolderIsSaidSo) {
  const CarriedEa set = source_set("int a;\n");
  CarriedStandIn stand_in(set);
  // Removed through the real folder, while the expected message names the program folder by way of
  // the drive link, as discovery does.
  fs::remove(laid_.install_dir / "metaeditor64.exe");
  const auto outcome = connect(host_, id(), false, std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "MetaEditor could not compile BridgeEA: MetaEditor (metaeditor64.exe) is not in " +
                                         program_dir().native());
}

TEST_F(SourceRoad, ACarriedCompiledFileIsInstalledAsItIsWithoutMetaEditor) {
  // The tests' default carried set holds a compiled file.
  EXPECT_FALSE(up_to_date());
  EXPECT_FALSE(compiles());
  const auto outcome = connect(host_, id(), false, std::nullopt);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(file_text(laid_.data_dir / "MQL5/Experts/Varnello/BridgeEA.ex5"), CarriedStandIn::compiled_test_set().compiled);
  // No run file was ever written, which reads as zero runs. The missing argument file below shows
  // that `wine` was not started either.
  EXPECT_EQ(runs(), 0u);
  EXPECT_FALSE(fs::exists(laid_.prefix / "wine-argv"));
  EXPECT_TRUE(up_to_date());
}

TEST(CompileLog, TheFirstErrorsAreTaken) {
  const std::string log =
      "a.mq5 : information: compiling\r\n"
      "a.mq5(1,1) : warning 43: possible loss of data\r\n"
      "a.mq5(2,1) : error 1: one\r\n  b.mqh(3,1) : error 2: two\r\nb.mqh(4,1) : error 3: three\r\nb.mqh(5,1) : error 4: four\r\n";
  // Of four errors the first three are kept, in the order of the log. The information and warning
  // lines are passed over, and the indent and the CR at the line's end are taken off.
  EXPECT_EQ(compile_errors(log), (std::vector<std::string>{"a.mq5(2,1) : error 1: one", "b.mqh(3,1) : error 2: two",
                                                           "b.mqh(4,1) : error 3: three"}));
  // The summary line has the word `errors` in it but reports none, so matching on that word alone
  // would be wrong.
  EXPECT_TRUE(compile_errors("Result: 0 errors, 0 warnings\n").empty());

  // A line longer than the bound is cut before a character, never inside one.
  const std::string head = "a.mq5(1,1) : error 1: ";
  // The filler ends one byte short of the bound, and each accented character takes two bytes in
  // UTF-8. The first of them therefore lies across the bound.
  std::string wide = head + std::string(kCompileErrorBytes - head.size() - 1, 'x') + "\xC3\xA9\xC3\xA9";
  const auto cut = compile_errors(wide + "\n");
  ASSERT_EQ(cut.size(), 1u);
  // Both accented characters are gone: the cut moved back one byte to the start of the first, and
  // the ellipsis comes on top of what is left.
  EXPECT_EQ(cut[0], head + std::string(kCompileErrorBytes - head.size() - 1, 'x') + "…");
}

}  // namespace
}  // namespace varnello::desktop::mt5_setup
