// The cloud client against the loopback web service: what goes out, and how every kind of
// answer comes back.

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "cloud_sim/cloud_sim.hpp"
#include "cloud_sync/fixture.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

namespace cloud_sim = varnello::cloud_sim;
using cloud_sim::Fault;
using namespace std::chrono_literals;
using testing::AsyncRunner;
using testing::kBridgeToken;

// GoogleTest builds a new fixture for each test, so scripted answers and recorded requests do not
// carry over from one test to the next.
class CloudClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test talks to a service that
  // did not start.
  void SetUp() override { ASSERT_TRUE(sim.start()); }

  // Built anew on each call, so the address is read after SetUp has started the service. Tests may
  // change their copy, as the unreachable-port test does with api_url.
  CloudConfig config() const { return CloudConfig{sim.base_url(), "trader@example.com", SecretText(kBridgeToken)}; }

  // Takes the request by value: a caller that passes a named request keeps its own copy and can
  // send it again, as the sign-in test does with its mint request.
  Result<HttpResponse> send(HttpRequest request) { return runner.run(client.send(std::move(request))); }

  // The answer to GET `path`, read as a free JSON value.
  Result<json::RawJson> get_json(const std::string& path) {
    auto response = send(client.authed(HttpMethod::get, config(), path));
    // A transport failure ends here with its own text. Any HTTP answer, a 404 or 502 included,
    // counts as a response and goes on to parse, which turns the status or an undecodable body
    // into an error.
    if (!response) return std::unexpected(response.error());
    return CloudClient::parse<json::RawJson>(*response);
  }

  cloud_sim::CloudSim sim;
  // Must stay above the client: members are built in declaration order and destroyed in reverse,
  // and the client is built on this runner's pool.
  AsyncRunner runner;
  CloudClient client{runner.pool()};
};

TEST_F(CloudClientTest, AuthedRequestCarriesTheBridgeTokenQueryAndBody) {
  sim.fault("PUT", "/api/v1/thing", Fault{.status = 200, .body = R"({"ok":true})"});
  HttpRequest request = client.authed(HttpMethod::put, config(), "/api/v1/thing");
  // The values are given unescaped. Were they pasted into the URL as they are, "a b&c=d/é" would
  // split at the "&" into q="a b" and c="d/é", giving three parameters; the size check below
  // expects two, and the last check the whole value.
  request.query = {{"account", "12345678"}, {"q", "a b&c=d/é"}};
  request.json_body = R"({"x":1})";
  auto response = send(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(CloudClient::parse<json::RawJson>(*response).value().text, R"({"ok":true})");

  const auto got = sim.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "PUT");
  EXPECT_EQ(got[0].path, "/api/v1/thing");
  EXPECT_EQ(got[0].header("Authorization"), "Bridge " + kBridgeToken);
  EXPECT_EQ(got[0].header("User-Agent"), "Varnello-Desktop/0.1.0");
  // The request never sets this header itself; setting json_body is what brings it.
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].body, R"({"x":1})");
  ASSERT_EQ(got[0].query.size(), 2u);
  EXPECT_EQ(got[0].query.find("account")->second, "12345678");
  EXPECT_EQ(got[0].query.find("q")->second, "a b&c=d/é");
}

TEST_F(CloudClientTest, PostPublicSendsNoAuthorization) {
  // Takes an address instead of a CloudConfig, so no bridge token is handed to this call.
  auto response = runner.run(client.post_public(sim.base_url(), "/api/v1/auth/login", R"({"email":"a","password":"b"})"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  // Nothing is scripted and no account was added, so the simulated login itself refuses. The 401
  // still arrives as a response with a value; only parse or expect_ok would make it an error.
  EXPECT_EQ(response->status, 401);
  const auto got = sim.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_FALSE(got[0].header("Authorization"));
}

// One scripted answer and what get_json must make of it. In the expected text "{url}" stands for
// the full request address, and an ending of ": " means that only the beginning is compared, since
// a decoder or transport detail follows.
struct AnswerCase {
  std::string name;
  Fault fault;
  std::string expected;  // the error text, or the value's JSON text prefixed with "="
};

TEST_F(CloudClientTest, EveryAnswerBecomesAValueOrOneLineOfText) {
  // For a status outside 2xx the body's "error" text wins; without a readable one the standard
  // phrase is used, so a 502 with HTML reads "Bad Gateway", and 599, which has no phrase, reads
  // "error". A cut body matters only on a 2xx: the 500 cut after 5 bytes still reports its status.
  const AnswerCase cases[] = {
      {"json error body", Fault{.status = 404, .body = R"({"error":"Not found"})"}, "Cloud API error (404): Not found"},
      {"extra keys in the error body", Fault{.status = 422, .body = R"({"code":"x","error":"Bad limit"})"},
       "Cloud API error (422): Bad limit"},
      {"html error body", Fault{.status = 502, .body = "<html>bad</html>", .content_type = "text/html"},
       "Cloud API error (502): Bad Gateway"},
      {"error body without error", Fault{.status = 404, .body = R"({"message":"x"})"}, "Cloud API error (404): Not Found"},
      {"status without a phrase", Fault{.status = 599, .body = ""}, "Cloud API error (599): error"},
      {"redirect not followed",
       Fault{.status = 302, .body = "", .headers = {{"Location", "http://elsewhere.example/steal"}}},
       "Cloud API error (302): Found"},
      {"empty 200", Fault{.status = 200, .body = ""},
       "Unexpected cloud API response: error decoding response body from {url}: "},
      {"200 not json", Fault{.status = 200, .body = "<html>", .content_type = "text/html"},
       "Unexpected cloud API response: error decoding response body from {url}: "},
      {"200 cut mid-way", Fault{.status = 200, .body = R"({"templates":[1,2,3,4,5,6,7,8]})", .cut_after = 10},
       "Unexpected cloud API response: error reading response body from {url}: "},
      {"error body cut mid-way", Fault{.status = 500, .body = R"({"error":"this never arrives whole"})", .cut_after = 5},
       "Cloud API error (500): Internal Server Error"},
      {"201 json", Fault{.status = 201, .body = R"({"a":[1,2]})"}, R"(={"a":[1,2]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is the same for every case, so each scripted answer must be used up by its one
    // request before the next is set.
    sim.fault("GET", "/api/v1/case", c.fault);
    const auto result = get_json("/api/v1/case");
    std::string expected = c.expected;
    // The service's address is known only at run time, so it is filled in here; 5 is the length of
    // "{url}".
    if (const auto at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, sim.base_url() + "/api/v1/case");
    if (expected.starts_with("=")) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ("=" + result->text, expected);
    } else {
      ASSERT_FALSE(result.has_value());
      if (expected.ends_with(": "))
        EXPECT_TRUE(result.error().message.starts_with(expected)) << result.error().message;
      else
        EXPECT_EQ(result.error().message, expected);
    }
  }
  // The redirect's target was never asked.
  EXPECT_EQ(sim.requests().size(), std::size(cases));
}

// A service that repeats what it was sent gets none of the request's secrets into an error text:
// the token, the session, passwords and codes, as sent or JSON-escaped, in an error body or in a
// 2xx answer that does not decode.
TEST_F(CloudClientTest, AnEchoingServiceGetsNoSentSecretIntoAnErrorText) {
  // Part of all four secrets made below, so the single search at the end of the loop finds any of
  // them in an error text, whole or in a piece that holds the marker.
  const std::string marker(testing::kPlantedMarker);
  // The quote and the backslash make the two forms differ: the password ends in -pass"word\1, its
  // JSON text in -pass\"word\\1. A redaction that knew only one form could miss the other.
  const SecretText password(marker + "-pass\"word\\1");
  const SecretText code(marker + "-code-914");
  const SecretText renewed(marker + "-renewed-2");
  const SecretText session(marker + "-session-5e");
  // JSON text of `secret`, without its quotes.
  const auto escaped = [](const SecretText& secret) {
    std::string quoted = json::to_json(secret.reveal());
    // Drops the first and last character: a quoted text of n characters leaves the n-2 between the
    // quotes.
    return quoted.substr(1, quoted.size() - 2);
  };
  // Pastes the text in without escaping, so the password has to go through escaped() first. Its
  // bare quote would end the JSON string early, and the body would no longer parse as an error.
  const auto echo = [&](const std::string& text) { return R"({"error":"rejected )" + text + R"("})"; };
  const std::string address = sim.base_url();
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    Fault fault;
    // The client calls return different result types; wrapping each in status_of lets one table
    // hold them all.
    std::function<Status()> call;
    std::string expected;
  };
  // Drops the value and keeps the error, the only part these cases look at.
  const auto status_of = [](auto result) -> Status {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // The scheme word goes with the credential: "rejected Bridge" plus the token becomes "rejected
  // <redacted>". Each secret is replaced on its own, so a code and a password side by side leave
  // two marks with the space between them. The 2xx case matters because a decoding error quotes
  // the value it stumbled on.
  const Case cases[] = {
      {"the bridge token in a 401", "GET", "/api/v1/calendar", Fault{.status = 401, .body = echo("Bridge " + kBridgeToken)},
       [&] { return status_of(runner.run(client.calendar(config()))); }, "Cloud API error (401): rejected <redacted>"},
      {"the token in a 2xx that does not decode", "GET", "/api/v1/calendar",
       Fault{.status = 200, .body = R"({"events":")" + kBridgeToken + R"("})"},
       [&] { return status_of(runner.run(client.calendar(config()))); },
       "Unexpected cloud API response: error decoding response body from " + address +
           "/api/v1/calendar: invalid type: string \"<redacted>\", expected a sequence"},
      {"the password in a 401", "POST", "/api/v1/auth/login", Fault{.status = 401, .body = echo(escaped(password))},
       [&] { return status_of(runner.run(client.login(address, "a@example.com", password))); },
       "Cloud API error (401): rejected <redacted>"},
      {"the password in a 403", "POST", "/api/v1/auth/login", Fault{.status = 403, .body = echo(escaped(password))},
       [&] { return status_of(runner.run(client.login(address, "a@example.com", password))); },
       "Cloud API error (403): rejected <redacted>"},
      {"the password at registration", "POST", "/api/v1/auth/register", Fault{.status = 400, .body = echo(escaped(password))},
       [&] { return status_of(runner.run(client.register_account(address, "a@example.com", password, json::RawJson{"{}"}))); },
       "Cloud API error (400): rejected <redacted>"},
      {"the e-mail code", "POST", "/api/v1/auth/verify-email", Fault{.status = 400, .body = echo(code.reveal())},
       [&] { return status_of(runner.run(client.verify_email(address, "a@example.com", code))); },
       "Cloud API error (400): rejected <redacted>"},
      {"the code and the new password", "POST", "/api/v1/auth/password/reset",
       Fault{.status = 400, .body = echo(code.reveal() + " " + escaped(password))},
       [&] { return status_of(runner.run(client.reset_password(address, "a@example.com", code, password))); },
       "Cloud API error (400): rejected <redacted> <redacted>"},
      {"both passwords of a change", "POST", "/api/v1/auth/password",
       Fault{.status = 400, .body = echo(escaped(password) + "/" + renewed.reveal())},
       [&] { return status_of(runner.run(client.change_password(config(), password, renewed))); },
       "Cloud API error (400): rejected <redacted>/<redacted>"},
      {"the session bought with the password", "POST", "/api/v1/auth/bridge-token",
       Fault{.status = 401, .body = echo("Bearer " + session.reveal())},
       [&] { return status_of(runner.run(client.mint_bridge(address, "a@example.com", session))); },
       "Cloud API error (401): rejected <redacted>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.fault(c.method, c.path, c.fault);
    const Status result = c.call();
    ASSERT_FALSE(result.has_value());
    // The exact text also shows that the harmless part, "rejected", survives the redaction.
    EXPECT_EQ(result.error().message, c.expected);
    EXPECT_EQ(result.error().message.find(marker), std::string::npos);
  }
}

// For calls whose answer body is of no use: an empty 204 and a 200 with "not json" both pass,
// though parse reports an empty or non-JSON 200 as an unexpected response. A refusal still yields
// the service's own error text.
TEST_F(CloudClientTest, ExpectOkLooksOnlyAtTheStatus) {
  sim.fault("POST", "/api/v1/x", Fault{.status = 204, .body = ""});
  sim.fault("POST", "/api/v1/y", Fault{.status = 200, .body = "not json"});
  sim.fault("POST", "/api/v1/z", Fault{.status = 429, .body = R"({"error":"Slow down"})"});
  auto ok = send(client.authed(HttpMethod::post, config(), "/api/v1/x"));
  EXPECT_TRUE(CloudClient::expect_ok(ok.value()).has_value());
  auto not_json = send(client.authed(HttpMethod::post, config(), "/api/v1/y"));
  EXPECT_TRUE(CloudClient::expect_ok(not_json.value()).has_value());
  auto refused = send(client.authed(HttpMethod::post, config(), "/api/v1/z"));
  EXPECT_EQ(CloudClient::expect_ok(refused.value()).error().message, "Cloud API error (429): Slow down");
}

// A 204 has no body to decode, so the call gives the JSON text "null" and its caller still
// receives a valid value. Other successful answers come back as the service wrote them.
TEST_F(CloudClientTest, MentorRequestReadsNoBodyOn204) {
  sim.fault("DELETE", "/api/v1/mentor", Fault{.status = 204, .body = ""});
  auto none = runner.run(client.mentor_request(HttpMethod::delete_, config(), "/api/v1/mentor", {}, std::nullopt));
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_EQ(none->text, "null");

  sim.fault("POST", "/api/v1/mentor/followers", Fault{.status = 200, .body = R"({"followers":[],"total":0})"});
  auto list = runner.run(client.mentor_request(HttpMethod::post, config(), "/api/v1/mentor/followers",
                                               {{"status", "active"}}, json::RawJson{R"({"limit":5})"}));
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_EQ(list->text, R"({"followers":[],"total":0})");
  // The DELETE was recorded first, so the POST is the last entry.
  const auto got = sim.requests();
  EXPECT_EQ(got.back().body, R"({"limit":5})");
  EXPECT_EQ(got.back().query.find("status")->second, "active");
}

TEST_F(CloudClientTest, ARefusedPortCannotBeReached) {
  // A port that was free a moment ago, with nothing listening on it.
  asio::io_context io;
  // Port 0 lets the system pick a free port. It has to be read before the close, because a closed
  // acceptor has no local endpoint.
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  CloudConfig nowhere = config();
  nowhere.api_url = "http://127.0.0.1:" + std::to_string(port);
  auto response = send(client.authed(HttpMethod::get, nowhere, "/api/v1/calendar"));
  // Unlike a 401, a refused connection leaves no response at all, so the error comes from send
  // itself.
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().message.starts_with("Cannot reach cloud API: error sending request for url (" +
                                                   nowhere.api_url + "/api/v1/calendar): "))
      << response.error().message;
  // The failed request carried the token in its Authorization header; the error text may name the
  // address but not the token.
  EXPECT_EQ(response.error().message.find(kBridgeToken), std::string::npos);
}

TEST_F(CloudClientTest, BodiesAboveTheCapAreRefusedWithTheReason) {
  // The two quotes make the body a valid JSON string and put it 2 bytes over the cap: 8,388,608
  // characters plus 2 is 8,388,610 bytes.
  std::string big = "\"" + std::string(kMaxImageBody, 'x') + "\"";
  // Two answers, one for the capped read and one for the read with the default cap.
  sim.fault("GET", "/api/v1/big", Fault{.status = 200, .body = big, .times = 2});
  HttpRequest request = client.authed(HttpMethod::get, config(), "/api/v1/big");
  request.max_body = kMaxImageBody;
  auto capped = send(request);
  // An oversized body does not fail the send. The response arrives with its status, and the reason
  // shows only when the body is parsed.
  ASSERT_TRUE(capped.has_value()) << capped.error().message;
  EXPECT_EQ(CloudClient::parse<json::RawJson>(*capped).error().message,
            "Unexpected cloud API response: error reading response body from " + sim.base_url() +
                "/api/v1/big: the response body is larger than 8 MiB");
  // The JSON cap is larger: the same body reads.
  auto whole = get_json("/api/v1/big");
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  // Equal sizes mean that nothing was cut and that the raw JSON text keeps its quotes.
  EXPECT_EQ(whole->text.size(), big.size());
}

// Nothing is scripted here: the service's own handlers answer, and each step needs what the one
// before it returned, from password to session to bridge token to EA token.
TEST_F(CloudClientTest, TheSimulatedServiceSignsInAndHandsOutTokens) {
  sim.add_account({"trader@example.com", "correct horse", true});
  auto refused = runner.run(client.post_public(sim.base_url(), "/api/v1/auth/login",
                                               R"({"email":"trader@example.com","password":"wrong"})"));
  EXPECT_EQ(CloudClient::parse<SessionResponse>(refused.value()).error().message,
            "Cloud API error (401): Invalid email or password");

  auto login = runner.run(client.post_public(sim.base_url(), "/api/v1/auth/login",
                                             R"({"email":"trader@example.com","password":"correct horse"})"));
  auto session = CloudClient::parse<SessionResponse>(login.value());
  ASSERT_TRUE(session.has_value()) << session.error().message;

  // Built by hand because authed() sends the configuration's token under "Bridge", while this call
  // must present the session under "Bearer".
  HttpRequest mint;
  mint.method = HttpMethod::post;
  mint.url = sim.base_url() + "/api/v1/auth/bridge-token";
  mint.authorization = SecretText("Bearer " + session->token.reveal());
  // Sends a copy of the request, so the identical one can be sent again below to show that the
  // session is used up.
  auto minted = CloudClient::parse<BridgeTokenResponse>(send(mint).value());
  ASSERT_TRUE(minted.has_value()) << minted.error().message;
  // A session buys one bridge token.
  EXPECT_EQ(CloudClient::parse<BridgeTokenResponse>(send(mint).value()).error().message,
            "Cloud API error (401): Session expired");

  // The same address and e-mail as config(), but with the token just minted. The service accepts
  // this one and answers 401 to the fixture's token, which it never handed out.
  const CloudConfig signed_in{sim.base_url(), "trader@example.com", minted->bridge_token};
  auto created = CloudClient::parse<Created>(send(client.authed(HttpMethod::post, signed_in, "/api/v1/ea-tokens")).value());
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_FALSE(created->token.empty());
  EXPECT_EQ(CloudClient::parse<Created>(send(client.authed(HttpMethod::post, config(), "/api/v1/ea-tokens")).value())
                .error()
                .message,
            "Cloud API error (401): Sign in to Varnello Cloud first");
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
