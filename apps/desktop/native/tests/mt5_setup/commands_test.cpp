// The set-up commands through the dispatcher, on a home folder laid out as a Wine prefix.
#include <gmock/gmock.h>
#include <algorithm>
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include "app/app_fixture.hpp"
#include "cloud_sim/cloud_sim.hpp"
#include "commands/mt5_setup.hpp"
#include "e2e/wine_prefix.hpp"
#include "ipc/answers.hpp"
#include "ipc/dispatcher.hpp"
#include "mt5_bridge_core/secret_store/secret_store.hpp"
#include "mt5_setup/carried_ea.hpp"
#include "mt5_setup/fake_host.hpp"
#include "mt5_setup/mt5_text.hpp"
#include "services/fakes.hpp"

namespace varnello::desktop::ipc {
namespace {

namespace fs = std::filesystem;
namespace cloud_sync = mt5_bridge_core::cloud_sync;
namespace secret_store = mt5_bridge_core::secret_store;
using ::testing::HasSubstr;

const std::string kEmail = "trader@example.com";
// Both tokens begin alike so that one search of the log for that beginning covers the two of them.
const std::string kBridgeToken = "PLANTED-SECRET-bridge-9a0c";
const std::string kEaToken = "PLANTED-SECRET-ea-77b1";

// The program core as start-up builds it (bridge engine, cloud sync service on a temporary
// database, keyring items in memory), the set-up on a home folder with a Wine terminal, and the
// web service's loopback stand-in.
class SetupCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start());
    // The bridge takes a free loopback port, so tests do not meet on a fixed one. The bridge
    // token's store writes to `vault_`, the same vault the commands and the tests read.
    auto state = setup_core(runtime_, data_.path() / "data", events_.sink(),
                            fmt::format("127.0.0.1:{}", desktop::testing::free_port()),
                            std::make_shared<secret_store::MemorySecretStore>(vault_, std::string(secret_store::kCloudBridgeTokenUser)));
    ASSERT_TRUE(state.has_value()) << state.error().message;
    // The state is moved into the optional before its address is taken. `context_.state` points
    // into `state_`, so emplacing again would need the pointer set again.
    state_.emplace(std::move(*state));
    context_.state = &*state_;
    // The commands get new stores over the same vault, so a token one command keeps is found by
    // the next and can be read by a test through `vault_->get`.
    context_.services.secrets = [vault = vault_](std::string user) {
      return std::make_unique<secret_store::MemorySecretStore>(vault, std::move(user));
    };
    context_.services.notifier = std::make_shared<desktop::testing::RecordingNotifier>();
    context_.services.spawner = std::make_shared<desktop::testing::RecordingSpawner>();
    context_.services.folders = folders_;
    context_.post_ui = [this](std::function<void()> fn) { asio::post(runtime_.io(), std::move(fn)); };
    context_.io = &runtime_.io();
    context_.pool = &runtime_.pool();
    // The set-up looks for installations under the temporary home only through this host, whose
    // process table is the one in `fake_`; a test can change that table later, after the host has
    // been made.
    context_.mt5 = fake_.host({.home = home_.path()});
  }

  Answer answer_of(std::string command, std::string body) {
    Responder r = answers_.responder();
    const std::size_t index = next_++;
    EXPECT_TRUE(dispatch_ipc_command(context_, Invoke{.command = std::move(command), .raw = false, .body = std::move(body), .headers = {}}, r));
    // `r` is still in scope during this wait, so the wait can end only if the dispatcher has taken
    // the sink out of `r`. The index matches because each responder of this fixture is taken here.
    const auto got = answers_.wait_released(index);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Answer{} : got.front();
  }
  void sign_in() {
    ASSERT_TRUE(state_->cloud.store().save_config({cloud_.base_url(), kEmail, cloud_sync::SecretText(kBridgeToken)}));
  }
  fs::path chart() const { return laid_.data_dir / "MQL5/Profiles/Charts/Default/chart01.chr"; }

  // The service goes last: it would wait for the client's open connections.
  cloud_sim::CloudSim cloud_;
  desktop::testing::TempDir data_;
  desktop::testing::TempDir home_;
  // Built from `home_`, so it has to stay below it. The terminal is laid out before `SetUp` runs
  // and is therefore there for the first search.
  e2e::LaidOutTerminal laid_ = e2e::lay_out_home_wine_terminal(home_.path(), attached_terminal());
  mt5_setup::testing::FakeHost fake_;
  std::shared_ptr<desktop::testing::TempUserFolders> folders_ = std::make_shared<desktop::testing::TempUserFolders>();
  std::shared_ptr<secret_store::MemorySecretVault> vault_ = std::make_shared<secret_store::MemorySecretVault>();
  desktop::testing::LogCapture log_;
  desktop::testing::Events events_;
  Runtime runtime_;
  // Built on `runtime_`, and declared after it so that it is destroyed first. Optional, because it
  // can be made only in `SetUp`, where a failure can be reported.
  std::optional<AppBridgeState> state_;
  CommandContext context_;
  Answers answers_;
  std::size_t next_ = 0;

 private:
  // Static, as it runs while `laid_` is being built and the members below that do not exist yet.
  // The chart already has BridgeEA on it with one input, which lets the tests see that existing
  // inputs survive a connect.
  static e2e::WineTerminal attached_terminal() {
    e2e::WineTerminal terminal;
    terminal.charts = {{"chart01.chr", e2e::chart_text("EURUSD", e2e::kBridgeEaChartPath, {"InpMagic=3"})}};
    return terminal;
  }
};

// Quotes and escapes a path with the program's own JSON writer, so the expected texts hold for
// whatever characters the temporary folder's name has.
std::string json_text(std::string_view text) { return mt5_bridge_core::json::to_json(std::string(text)); }

TEST_F(SetupCommands, ListsTheInstallationOfTheHomesPrefix) {
  const Answer listed = answer_of("mt5_installations", "{}");
  ASSERT_EQ(listed.kind, Answer::Kind::json) << listed.text;
  const std::string data = laid_.data_dir.native();
  const std::string install = (laid_.prefix / "dosdevices/c:/Program Files/MetaTrader 5").native();
  // The id is the data folder's path. The program folder is given through the prefix's drive link,
  // not as `laid_.install_dir`. `eaAttached` comes from the chart and is true although no file is
  // installed yet, and `eaCompiles` is false because the tests carry a compiled file by default.
  EXPECT_EQ(listed.text, "[{\"id\":" + json_text(data) + ",\"dataDir\":" + json_text(data) + ",\"installDir\":" +
                             json_text(install) +
                             ",\"name\":\"MetaTrader 5\",\"login\":5012345,\"server\":\"Varnello-Demo\",\"running\":false,"
                             "\"eaInstalled\":false,\"eaUpToDate\":false,\"eaAttached\":true,\"eaWebReady\":false,\"wine\":true,"
                             "\"eaCompiles\":false}]");
}

TEST_F(SetupCommands, ConnectInstallsTheCarriedFileByteForByte) {
  const auto chart_before = desktop::testing::file_bytes(chart());
  // A restart is asked for while no terminal is running; the outcome is still plain `installed`.
  const Answer connected = answer_of("mt5_connect", "{\"id\":" + json_text(laid_.data_dir.native()) + ",\"restart\":true}");
  ASSERT_EQ(connected.kind, Answer::Kind::json) << connected.text;
  EXPECT_EQ(connected.text, "\"installed\"");
  // The whole file is compared with the carried one, as a file cut short or changed in text mode
  // could still exist and pass a simpler check.
  EXPECT_EQ(desktop::testing::file_bytes(mt5_setup::ea_path(laid_.data_dir)),
            std::vector<std::uint8_t>(mt5_setup::carried_ea().begin(), mt5_setup::carried_ea().end()));
  EXPECT_THAT(answer_of("mt5_installations", "{}").text, HasSubstr("\"eaInstalled\":true,\"eaUpToDate\":true"));
  // Signed out: no keyring entry, no request, the chart as it was.
  EXPECT_EQ(vault_->get(std::string(secret_store::kCloudEaTokenUser)), std::nullopt);
  EXPECT_EQ(cloud_.hits("POST", "/api/v1/ea-tokens"), 0u);
  EXPECT_EQ(desktop::testing::file_bytes(chart()), chart_before);

  // An id that matches no installation found now is an error of the command. The list is searched
  // again at connect, so an id from an older listing can meet this.
  const Answer gone = answer_of("mt5_connect", R"({"id":"C:\\elsewhere","restart":false})");
  EXPECT_EQ(gone.kind, Answer::Kind::error);
  EXPECT_EQ(gone.text, mt5_setup::kNotFoundAnyMore);

  // `x` is no installation either, but the missing `restart` is what gets reported: arguments are
  // read before the command looks for anything.
  const Answer no_restart = answer_of("mt5_connect", R"({"id":"x"})");
  EXPECT_EQ(no_restart.text, "invalid args `restart` for command `mt5_connect`: command mt5_connect missing required key restart");
}

TEST_F(SetupCommands, SignedInConnectGivesTheChartTheWebTokenAndKeepsItInTheKeyring) {
  sign_in();
  cloud_.fault("POST", "/api/v1/ea-tokens", {.status = 201, .body = R"({"token":")" + kEaToken + R"("})"});
  const std::string body = "{\"id\":" + json_text(laid_.data_dir.native()) + ",\"restart\":false}";
  const Answer connected = answer_of("mt5_connect", body);
  EXPECT_EQ(connected.text, "\"installed\"");
  // The new inputs go after the existing `InpMagic=3` and before the closing tag, with the CRLF
  // line ends of the chart file. The search text spans all of them, so their order and the absence
  // of anything between them are checked too.
  EXPECT_NE(mt5_setup::read_mt5_text(laid_.data_dir, chart())->find("InpMagic=3\r\nInpCloudToken=" + kEaToken +
                                                   "\r\nInpCloudHost=127.0.0.1\r\nInpCloudPort=9443\r\n</inputs>"),
            std::string::npos);
  // The entry holds the account's email, a space and the token.
  EXPECT_EQ(vault_->get(std::string(secret_store::kCloudEaTokenUser)), kEmail + " " + kEaToken);
  // Only the token requests count: the signed-in service also pulls rules and opens its event stream.
  ASSERT_EQ(cloud_.hits("POST", "/api/v1/ea-tokens"), 1u);
  const auto requests = cloud_.requests();
  const auto asked = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/api/v1/ea-tokens"; });
  ASSERT_NE(asked, requests.end());
  // The request is authorized with the bridge token from the sign-in; the token for BridgeEA is
  // what it brings back.
  EXPECT_EQ(asked->header("Authorization"), "Bridge " + kBridgeToken);
  EXPECT_THAT(answer_of("mt5_installations", "{}").text, HasSubstr("\"eaAttached\":true,\"eaWebReady\":true"));

  // The kept token serves the next connect without a request, the chart byte for byte the same.
  const auto chart_after = desktop::testing::file_bytes(chart());
  EXPECT_EQ(answer_of("mt5_connect", body).text, "\"installed\"");
  // Still one in total, counted from the start of the test: the second connect took the token from
  // the keyring. The chart already had these inputs, so writing them again must not add a second
  // copy.
  EXPECT_EQ(cloud_.hits("POST", "/api/v1/ea-tokens"), 1u);
  EXPECT_EQ(desktop::testing::file_bytes(chart()), chart_after);

  // A refused request: the warning, and the terminal connected without new inputs.
  ASSERT_TRUE(vault_->get(std::string(secret_store::kCloudEaTokenUser)));
  // With the entry gone the next connect has to ask again; otherwise the refusal set below would
  // never be met.
  ASSERT_TRUE(context_.services.secrets(std::string(secret_store::kCloudEaTokenUser))->remove());
  cloud_.fault("POST", "/api/v1/ea-tokens", {.status = 401, .body = R"({"error":"Bridge token revoked"})"});
  // A refused token does not fail the connect. The answer is the same as before, and the refusal
  // shows only in the log.
  EXPECT_EQ(answer_of("mt5_connect", body).text, "\"installed\"");
  EXPECT_EQ(log_.count("no Varnello Web token for BridgeEA: Cloud API error (401): Bridge token revoked"), 1u);
  // The capture was there from the fixture's start, so this covers each connect above, the
  // successful ones and the refused one.
  EXPECT_EQ(log_.count("PLANTED-SECRET"), 0u);
}

TEST_F(SetupCommands, DiagnoseAlwaysCarriesTheBundledVersion) {
  const std::string id = json_text(laid_.data_dir.native());
  // The version is in the answer even when there is nothing to hint at. This call comes before the
  // log file is written, so the hint below can only come from that file.
  EXPECT_EQ(answer_of("mt5_diagnose", "{\"id\":" + id + "}").text, R"({"hints":[],"bundledEaVersion":"0.8.0"})");
  e2e::write_utf16le(laid_.data_dir / "MQL5/Logs/20260105.log", "cannot load BridgeEA\r\n");
  EXPECT_EQ(answer_of("mt5_diagnose", "{\"id\":" + id + "}").text,
            "{\"hints\":[" + json_text(mt5_setup::kNotLoadedHint) + "],\"bundledEaVersion\":\"0.8.0\"}");
}

// A set-up job that ends by an exception answers its call with what it threw; the program goes on.
TEST_F(SetupCommands, AJobThatThrowsAnswersWithItsDescription) {
  // The host was made in `SetUp` and shares this process table, so the throw reaches commands
  // dispatched from now on. Each of the three commands below lists the processes on its way.
  fake_.processes->throw_on_list("process table unreadable");
  const std::string id = json_text(laid_.data_dir.native());
  // Only the first pair spells out its type: the list takes its element type from there, and the
  // other braces are converted to it.
  for (const auto& [command, body] : {std::pair<std::string, std::string>{"mt5_installations", "{}"},
                                      {"mt5_connect", "{\"id\":" + id + ",\"restart\":true}"},
                                      {"mt5_diagnose", "{\"id\":" + id + "}"}}) {
    const Answer answered = answer_of(command, body);
    EXPECT_EQ(answered.kind, Answer::Kind::error) << command;
    EXPECT_EQ(answered.text, "process table unreadable") << command;
  }
}

TEST_F(SetupCommands, SavesTheCarriedFileToDownloads) {
  const Answer saved = answer_of("save_bridge_ea", "{}");
  ASSERT_EQ(saved.kind, Answer::Kind::json) << saved.text;
  const fs::path file = *folders_->downloads() / "BridgeEA.ex5";
  EXPECT_EQ(saved.text, json_text(file.native()));
  EXPECT_EQ(desktop::testing::file_bytes(file).size(), 111'864u);
}

TEST(Mt5Connect, ACloudFailureIsLoggedAndTheTerminalConnectedWithoutInputs) {
  desktop::testing::TempDir home;
  e2e::WineTerminal terminal;
  terminal.charts = {{"chart01.chr", e2e::chart_text("EURUSD", e2e::kBridgeEaChartPath)}};
  const auto laid = e2e::lay_out_home_wine_terminal(home.path(), terminal);
  const mt5_setup::testing::FakeHost fake;
  const auto host = fake.host({.home = home.path()});
  const fs::path chart = laid.data_dir / "MQL5/Profiles/Charts/Default/chart01.chr";
  const auto before = desktop::testing::file_bytes(chart);

  desktop::testing::LogCapture log;
  // Called directly, without dispatcher or web service: the failed request is handed in as the
  // result it would have given. The `false` asks for no restart.
  const auto outcome = mt5_connect(*host, laid.data_dir.native(), false,
                                   mt5_bridge_core::Result<std::optional<mt5_setup::CloudInputs>>(
                                       mt5_bridge_core::fail("Cannot reach cloud API: refused")));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, mt5_setup::ConnectOutcome::installed);
  // The warning is the only trace of the failure, as the outcome above reports success. It must
  // come exactly once and carry the reason.
  EXPECT_EQ(log.count("no Varnello Web token for BridgeEA: Cannot reach cloud API: refused"), 1u);
  EXPECT_EQ(desktop::testing::file_bytes(chart), before);

  // With inputs, the chart gets them, and nothing of them reaches the log.
  const auto with_inputs = mt5_connect(*host, laid.data_dir.native(), false,
                                       std::optional<mt5_setup::CloudInputs>({"secret-token-1", "relay.example.com"}));
  ASSERT_TRUE(with_inputs);
  // The second connect finds the file already installed and still has to write the inputs, so the
  // chart's part does not depend on the file's.
  EXPECT_NE(desktop::testing::file_bytes(chart), before);
  EXPECT_EQ(log.count("secret-token-1"), 0u);
}

}  // namespace
}  // namespace varnello::desktop::ipc
