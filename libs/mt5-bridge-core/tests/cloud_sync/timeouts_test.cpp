// The two clients' time-out rules against a loopback service that is slow or silent, with the
// time-outs made short: the request client has a total, the stream client only a silence limit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "cloud_sim/cloud_sim.hpp"
#include "cloud_sync/fixture.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

namespace cloud_sim = varnello::cloud_sim;
using cloud_sim::Fault;
using cloud_sim::Piece;
using namespace std::chrono_literals;
using testing::AsyncRunner;
using testing::kBridgeToken;

// All three limits are one second. A stream that runs for more than a second without error
// therefore shows that the request total is not applied to it, and the silence messages below can
// name exactly "1 s".
constexpr ClientTimeouts kShort{.request_total = 1000ms, .stream_connect = 1000ms, .stream_silence = 1000ms};

// Each test gets its own service, runner and client, so faults and an abort in one test do not
// reach the next. A failed assertion in SetUp makes gtest skip the test body, which would
// otherwise talk to a service that is not there.
class TimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.start()); }
  CloudConfig config() const { return CloudConfig{sim.base_url(), "trader@example.com", SecretText(kBridgeToken)}; }
  std::string url(std::string_view path) const { return sim.base_url() + std::string(path); }

  // The stream's pieces as they came, and its result.
  struct Streamed {
    std::vector<long> heads;
    std::string body;
    Result<HttpResponse> result;
  };
  // Runs one stream to its end and returns what the handlers saw together with the final result.
  // The handlers capture locals by reference, which holds because the runner hands back the result
  // before this function returns. With no `extra`, each chunk asks for more.
  Streamed stream(std::string path, std::function<bool(std::string_view)> extra = {}) {
    Streamed out;
    std::mutex mutex;
    HttpRequest request = client.authed(HttpMethod::get, config(), path);
    request.headers = {{"Accept", "text/event-stream"}};
    out.result = runner.run(client.stream(
        std::move(request),
        [&](long status) {
          std::lock_guard lock(mutex);
          out.heads.push_back(status);
        },
        [&](std::string_view chunk) {
          std::lock_guard lock(mutex);
          // The chunk is recorded before `extra` decides, so a chunk that makes the handler stop
          // still shows up in the body. `extra` runs with the mutex held and must not wait for
          // another handler call.
          out.body.append(chunk);
          return extra ? extra(chunk) : true;
        }));
    return out;
  }

  cloud_sim::CloudSim sim;
  AsyncRunner runner;
  // Declared after the runner because it is built on the runner's pool. Members are destroyed in
  // reverse order, so the client goes before the pool it uses.
  CloudClient client{runner.pool(), kShort};
};

TEST_F(TimeoutTest, TheRequestClientGivesUpAtItsTotal) {
  // No head in time: the service cannot be reached.
  sim.fault("GET", "/api/v1/silent", Fault{.hang = true});
  // Without a head there is no response to return, so the time-out is the error of the send
  // itself.
  auto silent = runner.run(client.send(client.authed(HttpMethod::get, config(), "/api/v1/silent")));
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(silent.error().message.starts_with("Cannot reach cloud API: error sending request for url (" +
                                                 url("/api/v1/silent") + "): Operation timed out"))
      << silent.error().message;

  // A 2xx body still coming at the total: an unexpected answer.
  sim.fault("GET", "/api/v1/slow-body",
            Fault{.status = 200, .pieces = {{0ms, R"({"a":)"}, {3000ms, "1}"}}});
  // The head and first piece come at once, but the second is due after 3000 ms, past the 1000 ms
  // total. The send still succeeds because a status was received; the broken body surfaces when it
  // is parsed.
  auto slow = runner.run(client.send(client.authed(HttpMethod::get, config(), "/api/v1/slow-body")));
  ASSERT_TRUE(slow.has_value()) << slow.error().message;
  EXPECT_TRUE(CloudClient::parse<json::RawJson>(*slow).error().message.starts_with(
      "Unexpected cloud API response: error reading response body from " + url("/api/v1/slow-body") +
      ": Operation timed out"))
      << CloudClient::parse<json::RawJson>(*slow).error().message;

  // An error body still coming at the total: the reason phrase.
  sim.fault("GET", "/api/v1/slow-error",
            Fault{.status = 503, .pieces = {{0ms, R"({"error":)"}, {3000ms, R"("later"})"}}});
  // The status is already known to be an error here, so the cut-off JSON body gives no message of
  // its own and the text falls back to the phrase for 503.
  auto slow_error = runner.run(client.send(client.authed(HttpMethod::get, config(), "/api/v1/slow-error")));
  ASSERT_TRUE(slow_error.has_value()) << slow_error.error().message;
  EXPECT_EQ(CloudClient::expect_ok(*slow_error).error().message, "Cloud API error (503): Service Unavailable");
}

TEST_F(TimeoutTest, TheStreamLastsAsLongAsDataKeepsComing) {
  // Longer in all than the request client's total, never silent for the stream's limit.
  std::vector<Piece> pieces;
  // Eight pieces with 200 ms before each make about 1600 ms in all, above the 1000 ms total, while
  // each gap is a fifth of the silence limit.
  for (int i = 0; i < 8; ++i) pieces.push_back({200ms, fmt::format("data: {}\n\n", i)});
  sim.fault("GET", "/api/v1/events/stream",
            Fault{.status = 200, .content_type = "text/event-stream", .pieces = pieces});
  const auto started = std::chrono::steady_clock::now();
  auto got = stream("/api/v1/events/stream");
  ASSERT_TRUE(got.result.has_value()) << got.result.error().message;
  // Guards the test itself: had the pieces arrived faster than the total, the checks after this
  // would prove nothing about long streams.
  EXPECT_GT(std::chrono::steady_clock::now() - started, kShort.request_total);
  EXPECT_EQ(got.result->body_error, std::nullopt);
  EXPECT_EQ(got.heads, std::vector<long>{200});
  EXPECT_EQ(got.body, "data: 0\n\ndata: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n\ndata: 5\n\ndata: 6\n\ndata: 7\n\n");
  EXPECT_EQ(sim.requests().back().header("Accept"), "text/event-stream");
}

TEST_F(TimeoutTest, TheStreamEndsWhenTheServiceFallsSilent) {
  // `hold_open` keeps the connection up after the last piece. Without it the stream would end
  // normally and the silence limit would not be reached.
  sim.fault("GET", "/api/v1/events/stream",
            Fault{.status = 200, .content_type = "text/event-stream", .pieces = {{0ms, "event: ready\n\n"}}, .hold_open = true});
  auto got = stream("/api/v1/events/stream");
  ASSERT_TRUE(got.result.has_value()) << got.result.error().message;
  EXPECT_EQ(got.body, "event: ready\n\n");
  // The head had arrived, so the result holds a response and the silence is noted in its
  // `body_error`, next to the data received before it.
  EXPECT_EQ(got.result->body_error,
            "error reading response body from " + url("/api/v1/events/stream") + ": no data from the server for 1 s");

  // Silent before the head: no connection to speak of.
  sim.fault("GET", "/api/v1/events/stream", Fault{.hang = true});
  auto never = stream("/api/v1/events/stream");
  ASSERT_FALSE(never.result.has_value());
  EXPECT_EQ(never.result.error().message, "Cannot reach cloud API: error sending request for url (" +
                                              url("/api/v1/events/stream") + "): no data from the server for 1 s");
  // The status handler runs when a head arrives, so a service that hangs from the start leaves
  // this list empty.
  EXPECT_TRUE(never.heads.empty());
}

TEST_F(TimeoutTest, AnErrorStatusKeepsItsBodyAndTheHandlerCanEndTheStream) {
  sim.fault("GET", "/api/v1/events/stream", Fault{.status = 401, .body = R"({"error":"Sign in again"})"});
  // The body of an error status goes into the response and not to the chunk handler. That is why
  // the collected text is empty while expect_ok can still read the message out of the result.
  auto refused = stream("/api/v1/events/stream");
  ASSERT_TRUE(refused.result.has_value());
  EXPECT_EQ(refused.result->status, 401);
  EXPECT_TRUE(refused.body.empty());
  EXPECT_EQ(CloudClient::expect_ok(*refused.result).error().message, "Cloud API error (401): Sign in again");

  sim.fault("GET", "/api/v1/events/stream",
            Fault{.status = 200, .pieces = {{0ms, "data: 1\n\n"}}, .hold_open = true});
  // Returning false is a normal way to finish: the held-open connection is dropped and no
  // `body_error` is set, unlike the silence and abort endings.
  auto ended = stream("/api/v1/events/stream", [](std::string_view) { return false; });
  ASSERT_TRUE(ended.result.has_value());
  EXPECT_EQ(ended.body, "data: 1\n\n");
  EXPECT_EQ(ended.result->body_error, std::nullopt);
}

TEST_F(TimeoutTest, AbortingEndsTransfersInFlightAndRefusesNewOnes) {
  sim.fault("GET", "/api/v1/events/stream", Fault{.status = 200, .pieces = {{0ms, "data: 1\n\n"}}, .hold_open = true});
  // Aborted as soon as the first data is in: the stream ends well before its silence limit.
  auto got = stream("/api/v1/events/stream", [&](std::string_view) {
    // The abort comes from inside the chunk handler, when the transfer is certain to be in flight.
    // The handler still returns true, so the ending can be put down to the abort and not to the
    // handler's answer.
    client.abort_transfers();
    return true;
  });
  ASSERT_TRUE(got.result.has_value());
  EXPECT_EQ(got.result->body_error,
            "error reading response body from " + url("/api/v1/events/stream") + ": the request was cancelled");
  // The abort outlasts the transfers it ended: a request started afterwards fails too, and the hit
  // count of zero shows that it did not reach the service.
  auto later = runner.run(client.send(client.authed(HttpMethod::get, config(), "/api/v1/calendar")));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().message, "Cannot reach cloud API: error sending request for url (" + url("/api/v1/calendar") +
                                       "): the request was cancelled");
  EXPECT_EQ(sim.hits("GET", "/api/v1/calendar"), 0u);
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
