// Signing in, registering, confirming the e-mail, recovering the password, the account commands
// and signing out, against the loopback web service: its own answers where it has them, scripted
// answers for the refusals it would not give, and its hit counters for what was asked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cloud_sim/cloud_sim.hpp"
#include "cloud_sync/fixture.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_server/bridge_fixture.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

using testing::AsyncRunner;
using testing::CloudHarness;
using testing::kPlantedMarker;
using varnello::cloud_sim::Fault;

const std::string kEmail = "trader@example.com";
const std::string kPassword = std::string(kPlantedMarker) + "-password-1";
const std::string kSession = std::string(kPlantedMarker) + "-session-9a";
const std::string kScriptedBridge = std::string(kPlantedMarker) + "-bridge-3d";
// What the history request after a sign-in logs while no Expert Advisor is connected.
const std::string kHistoryNotAsked = "cloud sync history request failed: MT5 BridgeEA is not connected";
constexpr std::string_view kSignedOut =
    R"({"connected":false,"email":null,"apiUrl":null,"lastSyncAt":null,"syncedTrades":0,"lastError":null})";

std::string body(std::string_view key, std::string_view value) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  json::write_field(w, key, value);
  w.end_object();
  return out;
}

// Fixture that joins a loopback web service, a bridge and the sync object under test. Member
// initialisers run before the constructor body, so `cloud` exists before the service starts; that
// works because the helpers and tests pass `sim.base_url()` with the call, not at construction.
// Members are destroyed in reverse order, which makes the declaration order below part of the
// fixture's contract.
class CloudAccount : public ::testing::Test {
 protected:
  CloudAccount() {
    // A fatal ASSERT cannot be used in a constructor, because it returns from the function, so a
    // failed start is recorded and the test body still runs.
    EXPECT_TRUE(sim.start());
    sim.add_account({kEmail, kPassword, true});
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    // Waits for the coroutine and hands back its result, so the tests read as plain sequential
    // code. An awaitable can only be moved, hence the std::move.
    return runner.run(std::move(work));
  }
  // Signs in at the simulated service with the fixture's account unless told otherwise. The
  // parameters are taken by value so that they can be moved on into the call.
  Result<AuthOutcome> login(std::string email = kEmail, std::string password = kPassword) {
    return run(cloud.login(sim.base_url(), std::move(email), SecretText(std::move(password))));
  }
  // Flattens both outcomes into one string, so that a table can list successes and failures in the
  // same column: the JSON of the outcome, or the message after "error: ".
  std::string outcome(const Result<AuthOutcome>& got) {
    return got ? json::to_json(*got) : "error: " + got.error().message;
  }
  // Reads the sign-in back through the sync object, so a test sees what a later command would
  // find. It is empty when nobody is signed in.
  std::optional<CloudConfig> saved() { return run(cloud.config()); }
  // Counts POST requests only. Revoking uses DELETE on the same bridge-token path and is counted
  // separately by the tests, so an exchange and a revoke cannot be mistaken for each other.
  std::size_t auth_hits(std::string_view path) const { return sim.hits("POST", std::string("/api/v1/auth/") + std::string(path)); }
  // Every request the desktop made after a sign-in was saved.
  std::size_t follow_up_requests() const {
    // Sums the three GET paths, so that a zero proves that none of them was asked.
    return sim.hits("GET", "/api/v1/risk-rules") + sim.hits("GET", "/api/v1/discipline-rules") +
           sim.hits("GET", "/api/v1/calendar");
  }

  // Background work on the io thread (history requests, revokes) must not resume into the
  // service or the pool, which go first.
  void TearDown() override { bridge.stop(); }

  // Stopped last: its server waits for the client's open connections, which close before it.
  varnello::cloud_sim::CloudSim sim;
  mt5_server::testing::Bridge bridge;
  CloudHarness harness;
  AsyncRunner runner;
  // Declared last because it is built from the bridge's engine and the runner's pool. It is
  // therefore destroyed first, while both still exist.
  CloudSync cloud = harness.sync(bridge.engine(), runner.pool());
};

// Follows one sign-in from end to end: the password buys a session, the session is exchanged for a
// bridge token, the token is saved, and then the rules, the calendar and the trade history are
// asked for. The second half signs in again over the first sign-in.
TEST_F(CloudAccount, ASignInSavesTheBridgeTokenShowsTheAccountAndPullsItsRules) {
  // The address as typed, with a trailing "/": saved without it.
  auto got = run(cloud.login(sim.base_url() + "/", kEmail, SecretText(kPassword)));
  ASSERT_TRUE(got) << got.error().message;
  // The doubled braces are literal braces to fmt, and the two single pairs take the address and
  // the URL. The same text is used twice below, once inside the answer and once against the live
  // status, so the two cannot drift apart.
  const std::string status = fmt::format(
      R"({{"connected":true,"email":"{}","apiUrl":"{}","lastSyncAt":null,"syncedTrades":0,)"
      R"("lastError":"Cloud API error (404): No rules saved for this account"}})",
      kEmail, sim.base_url());
  // The account never saved rules: the pull's failure is the status's last error, the sign-in stands.
  EXPECT_EQ(json::to_json(*got), R"({"kind":"signedIn","status":)" + status + "}");
  EXPECT_EQ(json::to_json(cloud.status()), status);
  ASSERT_TRUE(saved());
  // The sign-in was given the address with a trailing slash, so equality with the bare base URL
  // shows that the cleaned form is what gets stored.
  EXPECT_EQ(saved()->api_url, sim.base_url());
  EXPECT_EQ(sim.bridge_tokens(kEmail), 1u);
  EXPECT_EQ(auth_hits("login"), 1u);
  EXPECT_EQ(auth_hits("bridge-token"), 1u);
  EXPECT_EQ(sim.hits("GET", "/api/v1/risk-rules"), 1u);
  // The 404 on the risk rules ends the rules pull, so the discipline rules are not requested. The
  // calendar is fetched separately and still gets its one request.
  EXPECT_EQ(sim.hits("GET", "/api/v1/discipline-rules"), 0u);
  EXPECT_EQ(sim.hits("GET", "/api/v1/calendar"), 1u);
  // The 90-day history is asked for (no Expert Advisor is connected here, so asking fails).
  EXPECT_EQ(bridge.logged(kHistoryNotAsked), 1u);
  // The bridge token, not the session, authorises what follows.
  const auto requests = sim.requests();
  const auto pull = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/api/v1/risk-rules"; });
  // Without this stop a missing request would leave `pull` at the end iterator, and the next line
  // would dereference it.
  ASSERT_NE(pull, requests.end());
  EXPECT_EQ(pull->header("Authorization"), "Bridge " + saved()->bridge_token.reveal());

  // Signing in again replaces the sign-in and revokes the token it replaced. A calendar that
  // fails is logged and leaves the last error as the rules pull set it.
  const SecretText first = saved()->bridge_token;
  sim.fault("GET", "/api/v1/calendar", Fault{.status = 500, .body = R"({"error":"Calendar is down"})"});
  ASSERT_TRUE(login());
  EXPECT_EQ(bridge.logged("calendar fetch after sign-in failed: Cloud API error (500): Calendar is down"), 1u);
  EXPECT_EQ(cloud.status().last_error, "Cloud API error (404): No rules saved for this account");
  // The tokens are compared as well as counted: a count of one would also hold if the second
  // sign-in had kept the first token.
  EXPECT_NE(saved()->bridge_token, first);
  EXPECT_EQ(sim.hits("DELETE", "/api/v1/auth/bridge-token"), 1u);
  // The second sign-in issued one token and revoked one, so the service is back at a single token
  // for the account.
  EXPECT_EQ(sim.bridge_tokens(kEmail), 1u);
}

// A 403 turns into the "verifyEmail" outcome only when the body has an `error` text and exactly
// the code `email_not_verified`. The same code in capitals, a different code or no code stays an
// error with the service's text, and a body that cannot be decoded is reported as an unexpected
// response.
TEST_F(CloudAccount, ARefusalWith403AsksForTheEmailCodeOnlyForItsOwnCode) {
  struct Case {
    std::string answer;
    std::string content_type;
    std::string expected;
  };
  const std::string typed = "  Trader@Example.COM ";
  const Case cases[] = {
      {R"({"error":"Confirm your email","code":"email_not_verified"})", "application/json",
       R"({"kind":"verifyEmail","email":"trader@example.com"})"},
      {R"({"error":"Confirm your email","code":"email_not_verified","email":"Other@Example.com"})", "application/json",
       R"({"kind":"verifyEmail","email":"Other@Example.com"})"},
      {R"({"error":"Confirm your email","code":"EMAIL_NOT_VERIFIED"})", "application/json",
       "error: Cloud API error (403): Confirm your email"},
      {R"({"error":"Account suspended","code":"suspended"})", "application/json",
       "error: Cloud API error (403): Account suspended"},
      {R"({"error":"Forbidden here"})", "application/json", "error: Cloud API error (403): Forbidden here"},
      // Not the reason phrase "Forbidden" that an error status would give.
      {"<html><body>Forbidden</body></html>", "text/html",
       "error: Unexpected cloud API response: error decoding response body from " + sim.base_url() +
           "/api/v1/auth/login: JSON syntax error"},
      {R"({"code":"email_not_verified"})", "application/json",
       "error: Unexpected cloud API response: error decoding response body from " + sim.base_url() +
           "/api/v1/auth/login: missing field `error`"},
  };
  for (const Case& c : cases) {
    // The scripted answer is set anew for every case, ahead of the sign-in that is to receive it.
    sim.fault("POST", "/api/v1/auth/login", Fault{.status = 403, .body = c.answer, .content_type = c.content_type});
    // Only the start is compared, so a decoding error may carry further detail after the expected
    // text.
    EXPECT_THAT(outcome(login(typed)), ::testing::StartsWith(c.expected)) << c.answer;
  }
  // The address went as typed every time; nothing was exchanged, saved or shown.
  for (const auto& r : sim.requests()) EXPECT_NE(r.body.find(R"("email":"  Trader@Example.COM ")"), std::string::npos);
  // A refused sign-in must end before the exchange; a hit here would mean that a token was
  // requested without a session.
  EXPECT_EQ(auth_hits("bridge-token"), 0u);
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_EQ(json::to_json(cloud.status()), kSignedOut);

  // Other refusals keep the service's own message.
  EXPECT_EQ(outcome(login(kEmail, "wrong")), "error: Cloud API error (401): Invalid email or password");
}

// Registration has three ways to end: a session in the answer signs the user in, a request for
// verification leads to the e-mail code, and anything else is an error. The table covers them in
// that order.
TEST_F(CloudAccount, RegistrationSignsInAsksForTheCodeOrFails) {
  const std::string signed_in_status = fmt::format(
      R"({{"kind":"signedIn","status":{{"connected":true,"email":"new@example.com","apiUrl":"{}",)"
      R"("lastSyncAt":null,"syncedTrades":0,"lastError":"Cloud API error (401): Sign in to Varnello Cloud first"}}}})",
      sim.base_url());
  struct Case {
    int status;
    std::string answer;
    std::string expected;
  };
  // The first case carries both a token and `verificationRequired`, and the token wins. The second
  // and third differ only in whether the service names an address; without one, the cleaned typed
  // address is used. An empty object and an empty token are told apart by their messages.
  const Case cases[] = {
      {201, fmt::format(R"({{"token":"{}","verificationRequired":true}})", kSession), signed_in_status},
      {201, R"({"verificationRequired":true,"email":"Someone@Example.com"})",
       R"({"kind":"verifyEmail","email":"Someone@Example.com"})"},
      {201, R"({"verificationRequired":true})", R"({"kind":"verifyEmail","email":"new@example.com"})"},
      {201, "{}", "error: Unexpected cloud API response: no session"},
      {201, R"({"token":""})", "error: Unexpected cloud API response: empty session token in the answer"},
      {409, R"({"error":"An account with this email already exists"})",
       "error: Cloud API error (409): An account with this email already exists"},
  };
  for (const Case& c : cases) {
    // Scripting the answer keeps the simulated service from creating the account itself, so the
    // same address can be registered in every case.
    sim.fault("POST", "/api/v1/auth/register", Fault{.status = c.status, .body = c.answer});
    // The scripted session is exchanged at a scripted bridge-token answer (which the sim's own
    // routes then refuse: the rules pull's 401 is the status's last error).
    sim.fault("POST", "/api/v1/auth/bridge-token", Fault{.status = 200, .body = body("bridgeToken", kScriptedBridge)});
    // The profile is handed over as raw JSON text and goes into the request as an object, not as a
    // quoted string.
    auto got = run(cloud.register_account(sim.base_url(), " New@Example.com", SecretText(kPassword),
                                          json::RawJson{R"({"name":"New Trader","country":"DE"})"}));
    EXPECT_EQ(outcome(got), c.expected) << c.answer;
    // Only the first case reaches the token exchange, so the other five leave their scripted
    // exchange answer unused. Clearing keeps such a leftover out of the next round.
    sim.clear_faults();
  }
  // One exchange over six cases: only the answer with a usable session got that far.
  EXPECT_EQ(auth_hits("bridge-token"), 1u);
  // The profile went as given, beside the typed address.
  const auto requests = sim.requests();
  // The first recorded request is the registration of the first case, which makes `front()` the
  // right one to inspect. The password appears in it because the test account's password is sent
  // as given.
  EXPECT_EQ(requests.front().body, fmt::format(R"({{"email":" New@Example.com","password":"{}","profile":{{"name":"New Trader","country":"DE"}}}})",
                                               kPassword));
}

// Uses the service's own answers throughout. Until the code is confirmed, registering and signing
// in both end in "verifyEmail"; confirming it signs the user in without another password prompt.
TEST_F(CloudAccount, ARegistrationIsConfirmedWithTheEmailCode) {
  auto registered = run(cloud.register_account(sim.base_url(), "fresh@example.com", SecretText(kPassword), json::RawJson{"{}"}));
  EXPECT_EQ(outcome(registered), R"({"kind":"verifyEmail","email":"fresh@example.com"})");
  EXPECT_EQ(outcome(login("fresh@example.com")), R"({"kind":"verifyEmail","email":"fresh@example.com"})");

  // A refused code is the service's error, not another "verifyEmail".
  auto refused = run(cloud.verify_email(sim.base_url(), "fresh@example.com", SecretText("000000x")));
  EXPECT_EQ(refused.error().message, "Cloud API error (400): Invalid or expired code");
  ASSERT_TRUE(run(cloud.resend_verification(sim.base_url(), "fresh@example.com")));
  // Read after the resend, so the test holds the code that is valid now even if resending replaces
  // the earlier one.
  const auto code = sim.code("fresh@example.com");
  ASSERT_TRUE(code);
  auto confirmed = run(cloud.verify_email(sim.base_url(), "fresh@example.com", SecretText(*code)));
  ASSERT_TRUE(confirmed) << confirmed.error().message;
  EXPECT_TRUE(confirmed->connected);
  EXPECT_EQ(confirmed->email, "fresh@example.com");
  // Confirming the address went through the token exchange like an ordinary sign-in and left
  // exactly one token.
  EXPECT_EQ(sim.bridge_tokens("fresh@example.com"), 1u);
}

// Resetting the password also signs the user in, so the success is a connected status and not a
// bare acknowledgement.
TEST_F(CloudAccount, AForgottenPasswordIsResetWithTheEmailCode) {
  ASSERT_TRUE(run(cloud.forgot_password(sim.base_url(), kEmail)));
  const auto code = sim.code(kEmail);
  ASSERT_TRUE(code);
  const std::string renewed = std::string(kPlantedMarker) + "-password-2";
  auto reset = run(cloud.reset_password(sim.base_url(), kEmail, SecretText(*code), SecretText(renewed)));
  ASSERT_TRUE(reset) << reset.error().message;
  EXPECT_TRUE(reset->connected);
  // Looks at the service's own record, since a successful answer alone would not show that the new
  // password was stored.
  EXPECT_EQ(sim.account(kEmail)->password, renewed);

  // The request endpoints answer with a status only.
  for (std::string_view path : {"/api/v1/auth/password/forgot", "/api/v1/auth/verify-email/resend"}) {
    // Both paths are scripted before either call, so the two commands below meet the same refusal
    // and must report it in the same words.
    sim.fault("POST", std::string(path), Fault{.status = 429, .body = R"({"error":"Try again in a minute"})"});
  }
  EXPECT_EQ(run(cloud.forgot_password(sim.base_url(), kEmail)).error().message,
            "Cloud API error (429): Try again in a minute");
  EXPECT_EQ(run(cloud.resend_verification(sim.base_url(), kEmail)).error().message,
            "Cloud API error (429): Try again in a minute");
  // No answer is scripted for the reset path, so this refusal comes from the service itself, which
  // rejects the code "bad".
  EXPECT_EQ(run(cloud.reset_password(sim.base_url(), kEmail, SecretText("bad"), SecretText(renewed))).error().message,
            "Cloud API error (400): Invalid or expired code");
}

// Starts from a working sign-in, so that "saves nothing" can be checked as "the earlier sign-in is
// untouched" rather than merely as an empty store.
TEST_F(CloudAccount, ABridgeTokenAnswerThatIsNoTokenSavesNothing) {
  ASSERT_TRUE(login());
  const auto before = saved();
  const std::string status_before = json::to_json(cloud.status());
  struct Case {
    Fault answer;
    std::string expected;
  };
  // A 200 with an empty token must count as a failure, or an unusable token would replace the
  // working one. The 500 has an HTML body with no error text to quote, so the message falls back
  // to the status's reason phrase.
  const Case cases[] = {
      {Fault{.status = 200, .body = R"({"bridgeToken":""})"},
       "Unexpected cloud API response: empty bridge token in the answer"},
      {Fault{.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
       "Cloud API error (500): Internal Server Error"},
  };
  for (const Case& c : cases) {
    sim.fault("POST", "/api/v1/auth/bridge-token", c.answer);
    EXPECT_EQ(outcome(login()), "error: " + c.expected);
  }
  // The same defect one step earlier: an empty session token stops the sign-in before the
  // exchange, which is why the message names the session and not the bridge token.
  sim.fault("POST", "/api/v1/auth/login", Fault{.status = 200, .body = R"({"token":""})"});
  EXPECT_EQ(outcome(login()), "error: Unexpected cloud API response: empty session token in the answer");
  // The comparison covers the token as well as the address and e-mail, so a partly replaced
  // sign-in would show up.
  EXPECT_EQ(saved(), before);
  EXPECT_EQ(json::to_json(cloud.status()), status_before);
}

TEST_F(CloudAccount, AKeyringThatRefusesTheTokenStopsTheSignInBeforeAnythingFollows) {
  // Set before the sign-in, so that the failure strikes when the new token is to be saved, after
  // the service has already issued it.
  harness.vault()->fail_with("The keyring is locked");
  EXPECT_EQ(outcome(login()), "error: Failed to save cloud credentials: The keyring is locked");
  EXPECT_EQ(json::to_json(cloud.status()), kSignedOut);
  // The exchange did take place. What must not happen is everything after the failed save: no
  // rules, no calendar, no history request, no "signed in" log line and no connected status.
  EXPECT_EQ(auth_hits("bridge-token"), 1u);
  EXPECT_EQ(follow_up_requests(), 0u);
  EXPECT_EQ(bridge.logged("cloud sync signed in as"), 0u);
  EXPECT_EQ(bridge.logged(kHistoryNotAsked), 0u);
}

// Covers the six commands that take an address from the user. They have to give the same refusal,
// because each of them would otherwise send an e-mail address, a code or a password over an
// unencrypted connection.
TEST_F(CloudAccount, AnAddressForPlainHttpElsewhereIsRefusedBeforeAnyRequest) {
  const std::string refused = "API URL must use https:// (http:// only for this computer)";
  const std::string address = "http://api.example.com";
  EXPECT_EQ(run(cloud.login(address, kEmail, SecretText(kPassword))).error().message, refused);
  EXPECT_EQ(run(cloud.register_account(address, kEmail, SecretText(kPassword), json::RawJson{})).error().message, refused);
  EXPECT_EQ(run(cloud.verify_email(address, kEmail, SecretText("1"))).error().message, refused);
  EXPECT_EQ(run(cloud.reset_password(address, kEmail, SecretText("1"), SecretText("2"))).error().message, refused);
  EXPECT_EQ(run(cloud.forgot_password(address, kEmail)).error().message, refused);
  EXPECT_EQ(run(cloud.resend_verification(address, kEmail)).error().message, refused);
  EXPECT_TRUE(sim.requests().empty());
}

// These commands take no address; they depend on the saved sign-in. Each has its own wording, so
// the user learns what the sign-in is needed for.
TEST_F(CloudAccount, SignedOutTheAccountCommandsAskForASignInAndMakeNoRequest) {
  EXPECT_EQ(run(cloud.change_password(SecretText("a"), SecretText("b"))).error().message,
            "Sign in to Varnello Cloud to change your password");
  EXPECT_EQ(run(cloud.profile()).error().message, "Sign in to Varnello Cloud to see your profile");
  EXPECT_EQ(run(cloud.set_marketing_opt_in(true)).error().message, "Sign in to Varnello Cloud to change email preferences");
  // "bogus" gets the sign-in message and not "Unknown Telegram action", which shows that the
  // sign-in is checked before the action's name.
  for (std::string action : {"status", "bogus"})
    EXPECT_EQ(run(cloud.telegram(action)).error().message, "Sign in to Varnello Cloud to use Telegram alerts");
  EXPECT_TRUE(sim.requests().empty());
}

TEST_F(CloudAccount, SignedInTheAccountCommandsAnswerWhatTheServiceSays) {
  ASSERT_TRUE(login());
  const std::string profile = R"({"email":"trader@example.com","marketingOptIn":false})";
  EXPECT_EQ(run(cloud.profile())->text, profile);
  EXPECT_EQ(run(cloud.set_marketing_opt_in(true))->text, R"({"email":"trader@example.com","marketingOptIn":true})");
  // The request names the flag `optIn`, while the profile that comes back calls it
  // `marketingOptIn`.
  EXPECT_EQ(sim.requests().back().body, R"({"optIn":true})");

  EXPECT_EQ(run(cloud.telegram("status"))->text, R"({"botUsername":"varnello_bot","enabled":true,"linked":false})");
  EXPECT_TRUE(run(cloud.telegram("link"))->text.starts_with(R"({"url":"https://t.me/)"));
  // The same query as before linking now also carries `chatName`, so the answer follows the
  // service's state and is not kept from the first call.
  EXPECT_EQ(run(cloud.telegram("status"))->text,
            R"({"botUsername":"varnello_bot","chatName":"Demo chat","enabled":true,"linked":true})");
  EXPECT_EQ(run(cloud.telegram("test"))->text, R"({"sent":true})");
  EXPECT_EQ(run(cloud.telegram("unlink"))->text, "null");  // answered 204
  // Every member of the service's answer reaches the interface, in key order.
  sim.fault("GET", "/api/v1/telegram", Fault{.status = 200, .body = R"({"linked":true, "enabled":false,"linkedAt":"2026-01-02T03:04:05Z"})"});
  // The scripted body has `linked` first and a space after the comma; the expected text is sorted
  // and compact, so the answer is parsed and written out again rather than passed through.
  EXPECT_EQ(run(cloud.telegram("status"))->text, R"({"enabled":false,"linked":true,"linkedAt":"2026-01-02T03:04:05Z"})");
  // Action names are matched exactly: a capital letter or a trailing space makes them unknown. The
  // message repeats the name as it was given.
  for (std::string action : {"Status", "status ", "delete"})
    EXPECT_EQ(run(cloud.telegram(action)).error().message, "Unknown Telegram action: " + action);

  // Only the Telegram answers may come without a body.
  sim.fault("GET", "/api/v1/profile", Fault{.status = 204});
  EXPECT_TRUE(run(cloud.profile()).error().message.starts_with("Unexpected cloud API response: "));

  const std::string renewed = std::string(kPlantedMarker) + "-password-3";
  EXPECT_EQ(run(cloud.change_password(SecretText("not it"), SecretText(renewed))).error().message,
            "Cloud API error (400): Current password is incorrect");
  // The wrong current password was refused just before, so this call also shows that a refusal
  // leaves the old password in force.
  ASSERT_TRUE(run(cloud.change_password(SecretText(kPassword), SecretText(renewed))));
  EXPECT_EQ(sim.account(kEmail)->password, renewed);
  // Changing the password does not sign the user out; the saved bridge token stays.
  EXPECT_TRUE(saved());
}

TEST_F(CloudAccount, SignOutRevokesTheTokenAndResetsTheStatusAndTheNewsWindows) {
  ASSERT_TRUE(login());
  // The lambda copies the current status and alters two fields, so the address and e-mail of the
  // sign-in stay. Without nonzero values here, the later comparison with the signed-out text could
  // not show that the count and the time are reset.
  cloud.set_status([&] {
    CloudStatus s = cloud.status();
    s.synced_trades = 12;
    s.last_sync_at = mt5_server::testing::kNow;
    return s;
  }());
  // Gives sign-out something to clear. The temporary that holds the risk guard ends with this
  // statement, before the sign-out runs.
  bridge.engine().lock_risk_guard()->set_news_windows({{"USD", "CPI", mt5_server::testing::kNow}});
  ASSERT_TRUE(run(cloud.logout()));
  EXPECT_EQ(sim.hits("DELETE", "/api/v1/auth/bridge-token"), 1u);
  EXPECT_EQ(sim.bridge_tokens(kEmail), 0u);
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_EQ(json::to_json(cloud.status()), kSignedOut);
  EXPECT_TRUE(bridge.next_event<protocol::CalendarUpdated>());
  EXPECT_TRUE(bridge.engine().lock_risk_guard()->news_windows().empty());
}

TEST_F(CloudAccount, SignOutGoesOnLocallyWhenTheRevokeFails) {
  // Answered 401: the token was already invalid.
  ASSERT_TRUE(login());
  sim.fault("DELETE", "/api/v1/auth/bridge-token", Fault{.status = 401, .body = R"({"error":"Token revoked"})"});
  ASSERT_TRUE(run(cloud.logout()));
  EXPECT_EQ(bridge.logged("bridge token revoke failed (signing out locally anyway): Cloud API error (401)"), 1u);
  EXPECT_EQ(saved(), std::nullopt);

  // The web service down (a sign-in at an address where nothing listens): one warning, the same
  // local sign-out.
  ASSERT_TRUE(login());
  // Only the address is swapped; the e-mail and token are kept, so sign-out tries a real revoke
  // and meets a refused connection.
  ASSERT_TRUE(harness.store().save_config({"http://127.0.0.1:1", kEmail, saved()->bridge_token}));
  ASSERT_TRUE(run(cloud.logout()));
  EXPECT_EQ(bridge.logged("bridge token revoke failed (signing out locally anyway): Cannot reach cloud API: "), 1u);
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_EQ(json::to_json(cloud.status()), kSignedOut);
  EXPECT_TRUE(bridge.next_event<protocol::CalendarUpdated>());

  // Signed out already: no request, and the local steps run all the same.
  ASSERT_TRUE(run(cloud.logout()));
  EXPECT_TRUE(bridge.next_event<protocol::CalendarUpdated>());
}

// The opposite of a failed revoke: if the saved credentials cannot be cleared, the sign-out as a
// whole fails. The status and news windows must then stay, or the interface would show a
// signed-out user whose token is still stored.
TEST_F(CloudAccount, SignOutWithTheKeyringUnreachableKeepsEverything) {
  ASSERT_TRUE(login());
  const std::string status = json::to_json(cloud.status());
  bridge.engine().lock_risk_guard()->set_news_windows({{"USD", "CPI", mt5_server::testing::kNow}});
  harness.vault()->fail_with("The keyring is not running");
  EXPECT_EQ(run(cloud.logout()).error().message, "Failed to clear cloud credentials: The keyring is not running");
  EXPECT_EQ(json::to_json(cloud.status()), status);
  EXPECT_EQ(bridge.engine().lock_risk_guard()->news_windows().size(), 1u);
  // Lets the keyring answer again, since the check below has to read the saved sign-in through it.
  harness.vault()->fail_with(std::nullopt);
  EXPECT_TRUE(saved());
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
