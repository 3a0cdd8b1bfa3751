// The cloud account commands through the dispatcher's table, against the loopback web service:
// the arguments are read before anything is asked (and a secret's value never shows in their
// errors), and the rules forms' signed-in path end to end: signed in by cloud_login, a save
// reaches the web service and the Risk Guard, and signing out ends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <algorithm>
#include <future>

#include "commands/cloud_fixture.hpp"

namespace varnello::desktop {
namespace {

using mt5_bridge_core::cloud_sync::testing::kPlantedMarker;
using mt5_bridge_core::mt5_server::testing::kNow;

const std::string kEmail = "trader@example.com";
// Contains the planted marker, which makes the password easy to recognise wherever it might turn
// up in a text.
const std::string kPassword = std::string(kPlantedMarker) + "-password-d1";

// Gives each test a running web service that already knows one account, so cloud_login can succeed
// without registering first.
class CloudAccountCommands : public testing::CloudCommands {
 protected:
  CloudAccountCommands() {
    EXPECT_TRUE(sim_.start());
    sim_.add_account({kEmail, kPassword, true});
  }

  // The password is inserted as raw JSON, so a caller can choose its type: 424242 arrives as a
  // number, while a real password must be passed with its quotes.
  std::string credentials(std::string_view password_json) const {
    return fmt::format(R"({{"apiUrl":"{}","email":"{}","password":{}}})", sim_.base_url(), kEmail, password_json);
  }
};

TEST_F(CloudAccountCommands, ArgumentsAreReadFirstAndASecretNeverShowsInTheirErrors) {
  struct Case {
    const char* command;
    std::string body;
    std::string error;
  };
  const std::string url = sim_.base_url();
  // Each case has a missing key or a value of the wrong type. For the secrets, the expected text
  // names only the type found, such as integer, sequence or map. The opt-in value is no secret, so
  // its error does quote "yes". The cloud_register case has a valid password and fails on another
  // argument, and there too the password stays out of the text.
  const Case cases[] = {
      {"cloud_login", credentials("424242"),
       "invalid args `password` for command `cloud_login`: invalid type: integer, expected a string"},
      {"cloud_login", fmt::format(R"({{"apiUrl":"{}","email":"{}"}})", url, kEmail),
       "invalid args `password` for command `cloud_login`: command cloud_login missing required key password"},
      {"cloud_register", credentials(fmt::format("\"{}\"", kPassword)),
       "invalid args `profile` for command `cloud_register`: command cloud_register missing required key profile"},
      {"cloud_verify_email", fmt::format(R"({{"apiUrl":"{}","email":"{}","code":987654}})", url, kEmail),
       "invalid args `code` for command `cloud_verify_email`: invalid type: integer, expected a string"},
      {"cloud_reset_password", fmt::format(R"({{"apiUrl":"{}","email":"{}","code":"1","password":["{}"]}})", url, kEmail, kPassword),
       "invalid args `password` for command `cloud_reset_password`: invalid type: sequence, expected a string"},
      {"cloud_change_password", fmt::format(R"({{"currentPassword":{{"text":"{}"}},"newPassword":"x"}})", kPassword),
       "invalid args `currentPassword` for command `cloud_change_password`: invalid type: map, expected a string"},
      {"cloud_set_marketing_opt_in", R"({"optIn":"yes"})",
       "invalid args `optIn` for command `cloud_set_marketing_opt_in`: invalid type: string \"yes\", expected a boolean"},
      {"cloud_telegram", "{}", "invalid args `action` for command `cloud_telegram`: command cloud_telegram missing required key action"},
  };
  // Compared in full, so a secret added anywhere in the message would fail the case.
  for (const Case& c : cases) EXPECT_EQ(text(c.command, c.body), "error: " + c.error) << c.body;
  // No request at all reached the service, which shows that the arguments are checked before any
  // call is made.
  EXPECT_TRUE(sim_.requests().empty());
}

TEST_F(CloudAccountCommands, SignedInByCloudLoginARulesSaveReachesTheWebServiceAndTheRiskGuard) {
  EXPECT_EQ(text("cloud_status"),
            R"({"connected":false,"email":null,"apiUrl":null,"lastSyncAt":null,"syncedTrades":0,"lastError":null})");
  EXPECT_THAT(text("cloud_login", credentials(fmt::format("\"{}\"", kPassword))),
              ::testing::StartsWith(R"({"kind":"signedIn","status":{"connected":true,"email":"trader@example.com")"));
  EXPECT_THAT(text("cloud_status"), ::testing::StartsWith(R"({"connected":true,"email":"trader@example.com")"));
  EXPECT_EQ(text("cloud_profile"), R"({"email":"trader@example.com","marketingOptIn":false})");

  {
    // The block limits how long the lock is held: it is released before the save below, which has
    // to change the same Risk Guard.
    auto guard = bridge_.engine().lock_risk_guard();
    guard->set_server_offset(0);
    guard->select_account(42);
    (void)guard->evaluate_account(42, kNow, 10'000);
  }
  // Compared as text with both the command's answer and the request body, so key order and number
  // format matter: 250.0 is not the same as 250 here.
  const std::string rules =
      R"({"dailyLossLimitUsd":250.0,"maxLossLimitUsd":900.0,"maxRiskPerTradePct":1.5,"autoFlattenOnBreach":true,)"
      R"("newsFilterEnabled":false,"newsBufferMinutes":10,"requireStopLoss":true,"maxOpenRiskPct":0.0,)"
      R"("lossStreakLimit":0,"lossStreakPauseMinutes":60,"blockAveragingDown":false})";
  EXPECT_EQ(text("update_risk_rules", fmt::format(R"({{"account":42,"rules":{}}})", rules)),
            fmt::format(R"({{"accountLogin":42,"rules":{},"pendingRules":null}})", rules));
  // The web service keeps them for the account, under the sign-in's bridge token.
  const auto requests = sim_.requests();
  // Searches from the newest request backwards, so it finds the last PUT even if there were
  // earlier ones.
  const auto put = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.method == "PUT"; });
  // Must stop the test when nothing was found, because the lines below dereference the iterator.
  ASSERT_NE(put, requests.rend());
  EXPECT_EQ(put->path, "/api/v1/risk-rules");
  EXPECT_EQ(put->query.find("account")->second, "42");
  EXPECT_EQ(put->body, rules);
  // The expected token is read from the stored sign-in, so this ties the request to what
  // cloud_login saved.
  EXPECT_EQ(put->header("Authorization"), "Bridge " + state_.cloud.store().load_config().value()->bridge_token.reveal());
  EXPECT_EQ(bridge_.engine().lock_risk_guard()->rules().daily_loss_limit_usd, 250);

  // The next pull reads them back from the service and finds nothing to change.
  std::promise<void> pulled;
  // Runs on the bridge's io context while the test thread blocks on the future. The promise is
  // captured by reference and outlives the handler because of that wait. An exception from the
  // pull is ignored here, so the checks below have to show that it worked.
  asio::co_spawn(bridge_.io(), state_.cloud.pull_rules(), [&](std::exception_ptr) { pulled.set_value(); });
  pulled.get_future().get();
  // Counted over the whole test: one read came from the commands above and one from this pull.
  EXPECT_EQ(sim_.hits("GET", "/api/v1/risk-rules"), 2u);
  // The pulled rules equal the ones in force, so nothing is left waiting to be applied.
  EXPECT_EQ(bridge_.engine().lock_risk_guard()->pending_rules(), std::nullopt);

  EXPECT_EQ(text("cloud_logout"), "null");
  // Signing out also removes the token at the service, not just the local sign-in.
  EXPECT_EQ(sim_.bridge_tokens(kEmail), 0u);
  EXPECT_EQ(text("cloud_profile"), "error: Sign in to Varnello Cloud to see your profile");
}

}  // namespace
}  // namespace varnello::desktop
