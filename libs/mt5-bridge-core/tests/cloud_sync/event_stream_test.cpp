// The event-stream task against the loopback web service streaming server-sent events: the live
// notices and the calendar refresh they cause, the "down" notice and the reconnection when the
// server ends the stream, the back-off while the stream cannot be opened, and a stream that sends
// a line without end.

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "cloud_sync/tasks_fixture.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

using testing::CloudTasks;
using testing::eventually;
using varnello::cloud_sim::Fault;
using varnello::cloud_sim::Piece;
using namespace std::chrono_literals;

constexpr std::string_view kStreamPath = "/api/v1/events/stream";
constexpr std::string_view kCalendarPath = "/api/v1/calendar";

Fault stream(std::vector<Piece> pieces) {
  return Fault{.status = 200, .content_type = "text/event-stream", .pieces = std::move(pieces)};
}

class EventStream : public CloudTasks {
 protected:
  void run() { start(cloud.run_event_stream(quick_timings())); }
  std::optional<protocol::CloudLive> live(std::string_view event) {
    return bridge.next_event<protocol::CloudLive>([&](const auto& m) { return m.event == event; }, 10s);
  }
};

TEST_F(EventStream, ReadyBringsTheLiveNoticeAndOneRefreshAndTheEndOfTheStreamBringsDown) {
  sim.fault("GET", std::string(kCalendarPath), Fault{.status = 200, .body = R"({"events":[]})", .times = 0});
  // Events cut anywhere, a UTF-8 character among them; three calendar events in one piece.
  sim.fault("GET", std::string(kStreamPath),
            stream({{0ms, "event: rea"},
                    {0ms, "dy\r\n\r\nevent: mentor\ndata: {\"mentorId\":\"m-\xC3"},
                    {0ms, "\xA9\",\"x\":1}\n\n"},
                    {0ms, "event: following\n\nevent: mentor\ndata: not json\n\ndata: plain\n\n"}}));
  run();
  auto up = live("up");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->mentor_id, std::nullopt);
  auto mentor = live("mentor");
  ASSERT_TRUE(mentor);
  EXPECT_EQ(mentor->mentor_id, "m-\xC3\xA9");
  EXPECT_TRUE(live("following"));
  ASSERT_TRUE(live("down"));
  // Only "ready" asked for the calendar, once.
  ASSERT_TRUE(sim.wait_for_hits("GET", kCalendarPath, 1, 10s));
  EXPECT_EQ(sim.hits("GET", kCalendarPath), 1u);
  // The stream delivered events, so the next attempt comes after the first back-off.
  ASSERT_TRUE(sim.wait_for_hits("GET", kStreamPath, 2, 10s));
  EXPECT_EQ(waits->list().front(), 2'000ms);
  const auto request = sim.requests();
  const auto opened = std::find_if(request.begin(), request.end(), [](const auto& r) { return r.path == kStreamPath; });
  ASSERT_NE(opened, request.end());
  EXPECT_EQ(opened->header("Accept"), "text/event-stream");
  EXPECT_EQ(opened->header("Authorization"), "Bridge " + testing::kBridgeToken);
}

// The service's own stream: "ready" when it opens, then what the service pushes for the account.
// Only the calendar and mentor events mean something here; a rules change is not announced on the
// stream but pulled by the minute's poll, so a "rules" event pulls nothing and tells the interface
// nothing. A server restart ends the stream: "down", and the next stream brings "up" again.
TEST_F(EventStream, TheServicesStreamBringsItsEventsAndARestartBringsDownAndUpAgain) {
  const std::string email = "trader@example.com";
  sim.add_account({email, "a-password"});
  sign_in(sim.grant_bridge_token(email));
  run();
  ASSERT_TRUE(live("up"));
  ASSERT_TRUE(sim.wait_for_hits("GET", kCalendarPath, 1, 10s));
  sim.push_event(email, "rules", "{}");
  sim.push_event(email, "mentor", R"({"mentorId":"m-7"})");
  sim.push_event(email, "following", "{}");
  // The first notice after "up" is the mentor's: "rules" brought none.
  auto mentor = bridge.next_event<protocol::CloudLive>([](const auto&) { return true; }, 10s);
  ASSERT_TRUE(mentor);
  EXPECT_EQ(mentor->event, "mentor");
  EXPECT_EQ(mentor->mentor_id, "m-7");
  ASSERT_TRUE(live("following"));
  EXPECT_EQ(sim.hits("GET", "/api/v1/risk-rules"), 0u);
  EXPECT_EQ(sim.hits("GET", "/api/v1/discipline-rules"), 0u);
  EXPECT_EQ(sim.hits("GET", kCalendarPath), 1u);

  sim.close_event_streams();
  ASSERT_TRUE(live("down"));
  ASSERT_TRUE(live("up"));
  EXPECT_EQ(sim.hits("GET", kStreamPath), 2u);
  // Each "ready" asks for the calendar.
  EXPECT_TRUE(sim.wait_for_hits("GET", kCalendarPath, 2, 10s));
}

TEST_F(EventStream, SeveralCalendarEventsInOnePieceRefreshOnce) {
  sim.fault("GET", std::string(kCalendarPath), Fault{.status = 200, .body = R"({"events":[]})", .times = 0});
  sim.fault("GET", std::string(kStreamPath),
            stream({{0ms, "event: calendar\n\nevent: impact\n\nevent: calendar\n\n"}, {0ms, "event: following\n\n"}}));
  run();
  ASSERT_TRUE(live("following"));
  ASSERT_TRUE(sim.wait_for_hits("GET", kCalendarPath, 1, 10s));
  EXPECT_EQ(sim.hits("GET", kCalendarPath), 1u);
}

// A service that floods events faster than they are handled: what waits never passes the cap,
// the stream is dropped when it would, and a new one is opened after the back-off. The calendar
// events of the flood make one refresh at a time, not one each.
TEST_F(EventStream, AFloodingStreamIsDroppedAtTheCapAndOpenedAgain) {
  sim.fault("GET", std::string(kCalendarPath),
            Fault{.status = 200, .body = R"({"events":[]})", .delay = 100ms, .times = 0});
  std::string burst;
  while (burst.size() < 16'384) burst += "event: mentor\ndata: {\"mentorId\":\"m-1\"}\n\nevent: calendar\n\n";
  std::vector<Piece> flood(256, Piece{0ms, burst});
  Fault flooding = stream(std::move(flood));
  flooding.hold_open = true;
  sim.fault("GET", std::string(kStreamPath), std::move(flooding));
  sim.fault("GET", std::string(kStreamPath), stream({{0ms, "event: following\n\n"}}));

  constexpr std::size_t kCap = 64 * 1024;
  std::atomic<std::size_t> most{0};
  std::atomic<bool> started{false};
  std::atomic<bool> dropped{false};
  auto timings = quick_timings();
  timings.stream_waiting_cap = kCap;
  timings.on_stream_waiting = [&](std::size_t waiting, bool drop) {
    std::size_t seen = most.load();
    while (waiting > seen && !most.compare_exchange_weak(seen, waiting)) {
    }
    started = true;
    if (drop) dropped = true;
  };
  start(cloud.run_event_stream(timings));
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  // The io thread stops handling while the service goes on sending.
  asio::post(bridge.io(), [&] { (void)eventually([&] { return dropped.load(); }); });
  ASSERT_TRUE(eventually([&] { return dropped.load(); }));
  EXPECT_LE(most.load(), kCap);
  EXPECT_TRUE(bridge.wait_logged("cloud event stream dropped: more than 65536 bytes of events waited to be handled", 10s));
  ASSERT_TRUE(live("following"));
  EXPECT_EQ(sim.hits("GET", kStreamPath), 2u);
  EXPECT_EQ(waits->list().front(), 2'000ms);
  EXPECT_LE(sim.hits("GET", kCalendarPath), 2u);
  EXPECT_EQ(bridge.logged("cloud event stream dropped"), 1u);
}

// Calendar events that keep coming while the answer stays the same: one refresh at a time, and
// after an unchanged answer the next one only after the spacing.
TEST_F(EventStream, CalendarEventsThatChangeNothingAreNotFetchedOverAndOver) {
  sim.fault("GET", std::string(kCalendarPath),
            Fault{.status = 200, .body = R"({"events":[]})", .delay = 20ms, .times = 0});
  std::vector<Piece> pieces(200, Piece{5ms, "event: calendar\n\n"});
  pieces.push_back({0ms, "event: following\n\n"});
  sim.fault("GET", std::string(kStreamPath), stream(std::move(pieces)));
  run();
  ASSERT_TRUE(live("following"));
  // The first answer is new, the second the same: the rest wait out the spacing.
  ASSERT_TRUE(sim.wait_for_hits("GET", kCalendarPath, 2, 10s));
  EXPECT_EQ(sim.hits("GET", kCalendarPath), 2u);
}

TEST_F(EventStream, AStreamThatCannotBeOpenedIsRetriedWithADoublingBackOff) {
  sim.fault("GET", std::string(kStreamPath), Fault{.status = 401, .body = R"({"error":"nope"})", .times = 0});
  run();
  ASSERT_TRUE(eventually([&] { return waits->list().size() >= 8; }));
  const auto seen = waits->list();
  const std::vector<std::chrono::milliseconds> expected{2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 8), expected);
  EXPECT_GE(bridge.logged("cloud event stream unavailable: Cloud API error (401) opening event stream"), 8u);
}

// A server that opens the stream and drops it at once is not retried ever faster: only a stream
// that delivered an event (or stayed open long) resets the back-off.
TEST_F(EventStream, AStreamThatEndsAtOnceDoesNotResetTheBackOff) {
  sim.fault("GET", std::string(kStreamPath), stream({{0ms, ": hello\n"}}));
  sim.fault("GET", std::string(kStreamPath), stream({{0ms, ": hello\n"}}));
  sim.fault("GET", std::string(kStreamPath), Fault{.status = 503, .times = 0});
  run();
  ASSERT_TRUE(eventually([&] { return waits->list().size() >= 3; }));
  const auto seen = waits->list();
  EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 3), (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
}

TEST_F(EventStream, ALineWithoutEndPastItsBoundBreaksTheStreamOff) {
  // Keep-alive comments follow, as a live server sends them: the stream ends at the next piece.
  std::vector<Piece> pieces{{0ms, "event: ready\n\n"}, {0ms, "data: " + std::string(news_calendar::kMaxSseLine, 'x')}};
  for (int i = 0; i < 100; ++i) pieces.push_back({20ms, ": keep-alive\n"});
  sim.fault("GET", std::string(kStreamPath), stream(std::move(pieces)));
  sim.fault("GET", std::string(kCalendarPath), Fault{.status = 200, .body = R"({"events":[]})", .times = 0});
  run();
  ASSERT_TRUE(live("up"));
  ASSERT_TRUE(live("down"));
  EXPECT_TRUE(bridge.wait_logged("cloud event stream interrupted: event stream line longer than 1048576 bytes", 10s));
  EXPECT_TRUE(sim.wait_for_hits("GET", kStreamPath, 2, 10s));
}

TEST_F(EventStream, SignedOutNoStreamIsOpenedUntilASignIn) {
  sign_out();
  run();
  ASSERT_TRUE(eventually([&] { return waits->list().size() >= 2; }));
  EXPECT_EQ(waits->list().front(), 10s);
  EXPECT_EQ(sim.hits("GET", kStreamPath), 0u);
  sim.fault("GET", std::string(kStreamPath), stream({{0ms, "event: following\n\n"}}));
  sign_in(testing::kBridgeToken);
  EXPECT_TRUE(live("following"));
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
