// The calendar records as the web service sends them and the interface receives them, the times
// they carry, and the news windows made from them.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/news_calendar/news_calendar.hpp"

namespace mt5_bridge_core::news_calendar {
namespace {

// Parses the text, then builds the response from the parsed value. Bad JSON and a bad record both
// come back as the error of the one Result, so a test checks a single message for either. The
// parser ends with this call, so the response must own its strings.
Result<CalendarResponse> read(std::string_view text) {
  json::Parser parser;
  auto value = parser.parse(text);
  if (!value) return std::unexpected(value.error());
  return CalendarResponse::read(*value);
}

// The extra text is spliced in right after the closing quote of eventTime, so it must be empty or
// start with a comma, as in `,"forecast":"0.3%"`.
std::string event_json(std::string_view extra, std::string_view time = "2026-03-05T14:30:00Z") {
  // Doubled braces are fmt's escape for literal ones; the arguments follow the placeholders, time
  // before extra.
  return fmt::format(R"({{"events":[{{"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"{}"{}}}]}})",
                     time, extra);
}

// Absent texts are written as empty strings and an absent ai as null, while the unknown key x is
// dropped. Times come out in UTC: 14:30 at +02:00 becomes 12:30Z, and 14:30 at -00:30 becomes
// 15:00Z. A fraction is padded to three, six or nine digits, so .25 is written .250.
TEST(CalendarEvent, ReadAndWrittenBackForTheInterface) {
  const struct {
    std::string_view name;
    std::string body;
    std::string written;  // the event as the interface gets it
  } cases[] = {
      {"no ai, defaults", event_json(""),
       R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2026-03-05T14:30:00Z","forecast":"","previous":"","actual":"","ai":null})"},
      {"offset +02:00 held in UTC", event_json(R"(,"forecast":"0.3%","x":[1])", "2026-03-05T14:30:00+02:00"),
       R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2026-03-05T12:30:00Z","forecast":"0.3%","previous":"","actual":"","ai":null})"},
      {"quarter second", event_json(R"(,"ai":{"phase":"pre"})", "2026-03-05T14:30:00.25Z"),
       R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2026-03-05T14:30:00.250Z","forecast":"","previous":"","actual":"","ai":{"phase":"pre"}})"},
      {"micro and nano", event_json("", "2026-03-05T14:30:00.000001Z"),
       R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2026-03-05T14:30:00.000001Z","forecast":"","previous":"","actual":"","ai":null})"},
      {"nanoseconds", event_json("", "2026-03-05T14:30:00.123456789-00:30"),
       R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2026-03-05T15:00:00.123456789Z","forecast":"","previous":"","actual":"","ai":null})"},
  };
  for (const auto& c : cases) {
    auto response = read(c.body);
    // Must stop the test on failure, because the lines below dereference the response.
    ASSERT_TRUE(response) << c.name << ": " << response.error().message;
    ASSERT_EQ(response->events.size(), 1u);
    EXPECT_EQ(json::to_json(response->events[0]), c.written) << c.name;
  }
}

// A text field may be left out but not be null, a repeated key is refused, and a time needs an
// offset.
TEST(CalendarEvent, OneUnreadableEventRejectsTheAnswer) {
  const struct {
    std::string_view name;
    std::string body;
    // Only a fragment that the message must contain, not its whole wording.
    std::string_view error;
  } cases[] = {
      {"forecast null", event_json(R"(,"forecast":null)"), "null, expected a string"},
      {"no events", R"({"list":[]})", "events"},
      {"no id", R"({"events":[{"title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2026-03-05T14:30:00Z"}]})", "id"},
      {"id twice", event_json(R"(,"id":"e2")"), "id"},
      {"not a time", event_json("", "tomorrow"), "tomorrow"},
      {"no offset", event_json("", "2026-03-05T14:30:00"), "2026-03-05T14:30:00"},
      {"month 13", event_json("", "2026-13-05T14:30:00Z"), "2026-13-05"},
  };
  for (const auto& c : cases) {
    auto response = read(c.body);
    ASSERT_FALSE(response) << c.name;
    EXPECT_NE(response.error().message.find(c.error), std::string::npos) << c.name << ": " << response.error().message;
  }
}

// The lookback bound is inclusive: an event exactly at it stays, one a second older goes. Impact
// matches case-sensitively, so "high" yields no window.
TEST(NewsWindows, HighImpactReleasesOfTheLastSixHoursAndTheFuture) {
  const std::int64_t now = 1'772'719'200;
  auto at = [](std::string id, std::string impact, std::int64_t secs, std::uint32_t nanos = 0) {
    CalendarEvent e;
    e.id = id;
    e.title = "T" + id;
    e.currency = "EUR";
    e.impact = std::move(impact);
    // Windows hold whole seconds, so the quarter second given to "far" must vanish from its
    // expected time.
    e.event_time = {secs, nanos};
    return e;
  };
  const std::vector<CalendarEvent> events{
      at("edge", "HIGH", now - kNewsLookbackSecs),
      at("old", "HIGH", now - kNewsLookbackSecs - 1),
      at("lower", "high", now),
      at("medium", "MEDIUM", now),
      at("far", "HIGH", now + 86'400 * 300, 250'000'000),
      at("twin", "HIGH", now + 60),
      at("twin2", "HIGH", now + 60),
  };
  const auto windows = news_windows(events, now);
  // Windows keep the order of the events, and two releases at the same second stay separate.
  const std::vector<risk_guard::NewsWindow> expected{
      {"EUR", "Tedge", now - kNewsLookbackSecs},
      {"EUR", "Tfar", now + 86'400 * 300},
      {"EUR", "Ttwin", now + 60},
      {"EUR", "Ttwin2", now + 60},
  };
  EXPECT_EQ(windows, expected);
}

}  // namespace
}  // namespace mt5_bridge_core::news_calendar
