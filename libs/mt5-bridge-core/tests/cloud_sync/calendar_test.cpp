// The calendar kept by the cloud sync service: a refresh against the loopback web service fills
// it, hands the Risk Guard its news windows and tells the interface only of a change; an empty
// answer counts as fetched; a failed refresh keeps what was there; a refresh that a sign-out
// overtook leaves nothing behind.

#include <gtest/gtest.h>

#include <string>

#include "cloud_sync/tasks_fixture.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

using mt5_server::testing::kNow;
using testing::CloudTasks;
using varnello::cloud_sim::Fault;
using namespace std::chrono_literals;

constexpr std::string_view kCalendarPath = "/api/v1/calendar";

std::string one_event(std::string_view id, std::int64_t unix_secs) {
  return fmt::format(R"({{"events":[{{"id":"{}","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"{}"}}]}})",
                     id, news_calendar::format_utc_time(unix_secs));
}

class Calendar : public CloudTasks {
 protected:
  void answer(std::string body, std::function<void()> meanwhile = {}) {
    sim.fault("GET", std::string(kCalendarPath), Fault{.status = 200, .body = std::move(body),
                                                      .while_outstanding = std::move(meanwhile)});
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    return asio::co_spawn(bridge.io(), std::move(work), asio::use_future).get();
  }
  std::size_t updates() {
    std::size_t n = 0;
    for (const auto& m : bridge.events_queued()) n += std::holds_alternative<protocol::CalendarUpdated>(m);
    return n;
  }
  std::vector<risk_guard::NewsWindow> windows() { return bridge.engine().lock_risk_guard()->news_windows(); }
};

TEST_F(Calendar, AFetchedListIsKeptAndOnlyAChangeIsAnnounced) {
  answer(one_event("e1", kNow + 600));
  auto first = run(cloud.calendar_events());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(windows(), (std::vector<risk_guard::NewsWindow>{{"USD", "CPI", kNow + 600}}));
  EXPECT_EQ(updates(), 1u);

  // Kept: the web service is not asked again.
  EXPECT_EQ(run(cloud.calendar_events()), first);
  EXPECT_EQ(sim.hits("GET", kCalendarPath), 1u);

  // The same list again is no news for the interface.
  answer(one_event("e1", kNow + 600));
  ASSERT_TRUE(run(cloud.refresh_calendar()));
  EXPECT_EQ(updates(), 0u);
}

// The interface reads the calendar on every notice: an empty list that counted as never fetched
// would have it fetch and be told again without end.
TEST_F(Calendar, AnEmptyAnswerCountsAsFetched) {
  answer(R"({"events":[]})");
  auto events = run(cloud.calendar_events());
  ASSERT_TRUE(events) << events.error().message;
  EXPECT_TRUE(events->empty());
  EXPECT_EQ(updates(), 1u);
  EXPECT_TRUE(run(cloud.calendar_events()).has_value());
  EXPECT_TRUE(run(cloud.calendar_events()).has_value());
  EXPECT_EQ(sim.hits("GET", kCalendarPath), 1u);
  EXPECT_EQ(updates(), 0u);
}

TEST_F(Calendar, AFailedRefreshKeepsTheListAndTheWindows) {
  answer(one_event("e1", kNow + 600));
  ASSERT_TRUE(run(cloud.refresh_calendar()));
  (void)updates();
  answer(R"({"events":[{"id":"e2","title":"GDP","currency":"EUR","impact":"HIGH","eventTime":"2026-01-01T00:00:00Z","forecast":null}]})");
  auto failed = run(cloud.refresh_calendar());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Unexpected cloud API response: ")) << failed.error().message;
  EXPECT_EQ(run(cloud.calendar_events()).value().at(0).id, "e1");
  EXPECT_EQ(windows().size(), 1u);
  EXPECT_EQ(updates(), 0u);
}

TEST_F(Calendar, ARefreshOvertakenBySignOutLeavesNothingBehind) {
  answer(one_event("e1", kNow + 600), [&] { sign_out(); });
  ASSERT_TRUE(run(cloud.refresh_calendar()));
  EXPECT_TRUE(windows().empty());
  EXPECT_EQ(updates(), 0u);
  EXPECT_EQ(run(cloud.calendar_events()).error().message, kSignInForCalendar);

  // Another sign-in does not see a list fetched for an earlier one.
  sign_in(testing::kOtherToken);
  answer(one_event("e9", kNow + 900));
  EXPECT_EQ(run(cloud.calendar_events()).value().at(0).id, "e9");
}

TEST_F(Calendar, SignedOutNothingIsAsked) {
  sign_out();
  EXPECT_TRUE(run(cloud.refresh_calendar()));
  EXPECT_EQ(run(cloud.calendar_events()).error().message, kSignInForCalendar);
  EXPECT_EQ(sim.hits("GET", kCalendarPath), 0u);
  EXPECT_EQ(updates(), 0u);
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
