/*
 * Checks SseParser, which turns a byte stream into named events. A table of small streams fixes
 * the line and field rules; the tests after it cover input cut between pushes and the two size
 * limits. push comes in two forms: one returns the events it completed, the other appends them to
 * a vector and returns a Status. A parser keeps unfinished input between calls, so each
 * independent stream needs a new one.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/news_calendar/news_calendar.hpp"

namespace mt5_bridge_core::news_calendar {
namespace {

// EXPECT is used because gtest's ASSERT macros return void and cannot stand in a function with a
// result. After an error the caller gets an empty list.
std::vector<SseEvent> parse_all(std::string_view stream) {
  SseParser parser;
  auto events = parser.push(stream);
  EXPECT_TRUE(events.has_value()) << events.error().message;
  return events.value_or(std::vector<SseEvent>{});
}

struct Case {
  std::string_view name;
  std::string_view stream;
  std::vector<SseEvent> events;
};

TEST(SseParser, LinesFieldsAndDispatch) {
  // A blank line yields an event only after an event or data line, and either one alone is enough.
  // The byte-order mark row splits its literal so that the "da" of "data" is not read as more
  // digits of the hex escape.
  const std::vector<Case> cases = {
      {"two data lines", "data: a\ndata: b\n\n", {{"message", "a\nb"}}},
      {"named, no data", "event: calendar\n\n", {{"calendar", ""}}},
      {"blank line alone", "\n", {}},
      {"comment then blank", ": keep-alive\n\n", {}},
      {"no space after colon", "data:x\n\n", {{"message", "x"}}},
      {"two spaces keep one", "data:  x\n\n", {{"message", " x"}}},
      {"bare data word", "data\n\n", {{"message", ""}}},
      {"empty event name", "event:\ndata: d\n\n", {{"message", "d"}}},
      {"CR LF ends", "event: ready\r\ndata: 1\r\n\r\n", {{"ready", "1"}}},
      {"CR run before LF", "data: 1\r\r\r\n\n", {{"message", "1"}}},
      {"CR inside a line stays", "data: a\rb\n\n", {{"message", "a\rb"}}},
      {"id and retry ignored", "id: 7\nretry: 10\ndata: z\n\n", {{"message", "z"}}},
      {"field names are exact", "Data: no\n DATA: no\ndata : no\n\n", {}},
      {"last event line wins", "event: a\nevent: b\n\n", {{"b", ""}}},
      {"several events", "event: ready\n\nevent: mentor\ndata: {}\n\n",
       {{"ready", ""}, {"mentor", "{}"}}},
      {"CR alone ends no line", "data: a\r\r", {}},
      {"byte-order mark is text", "\xEF\xBB\xBF" "data: x\n\n", {}},
      {"bad bytes become U+FFFD", "data: \xFF\xC3(\n\n", {{"message", "\xEF\xBF\xBD\xEF\xBF\xBD("}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_all(c.stream), c.events) << c.name;
}

// Any cut of the byte stream gives the same events: every split point of a stream that holds a
// CR LF pair, a two-byte and a four-byte character, a comment and two events.
TEST(SseParser, EventsDoNotDependOnWhereChunksAreCut) {
  const std::string stream = "event: calendar\r\ndata: caf\xC3\xA9 \xF0\x9F\x93\x88\r\n: c\n\nevent: ready\ndata: x\n\n";
  const auto whole = parse_all(stream);
  ASSERT_EQ(whole.size(), 2u);
  // Compared with a literal, since the loop below only shows that cut streams agree with the whole
  // one.
  EXPECT_EQ(whole[0], (SseEvent{"calendar", "caf\xC3\xA9 \xF0\x9F\x93\x88"}));
  for (std::size_t a = 0; a <= stream.size(); ++a) {
    // With b equal to a the middle chunk is empty, which leaves a two-way cut at every position; b
    // then moves on in steps of 3.
    for (std::size_t b = a; b <= stream.size(); b += 3) {
      SseParser parser;
      std::vector<SseEvent> got;
      ASSERT_TRUE(parser.push(std::string_view(stream).substr(0, a), got));
      ASSERT_TRUE(parser.push(std::string_view(stream).substr(a, b - a), got));
      ASSERT_TRUE(parser.push(std::string_view(stream).substr(b), got));
      ASSERT_EQ(got, whole) << "cut at " << a << " and " << b;
    }
  }
}

TEST(SseParser, UnfinishedLineWaitsForTheNextChunk) {
  SseParser parser;
  EXPECT_EQ(parser.push("data: hal").value(), std::vector<SseEvent>{});
  EXPECT_EQ(parser.push("f\n").value(), std::vector<SseEvent>{});
  // The first byte of "é" ends this chunk; the character is whole once its second byte comes.
  EXPECT_EQ(parser.push("data: \xC3").value(), std::vector<SseEvent>{});
  EXPECT_EQ(parser.push("\xA9\n\n").value(), (std::vector<SseEvent>{{"message", "half\n\xC3\xA9"}}));
}

TEST(SseParser, ALineWithoutLineFeedPastTheCapEndsTheStream) {
  SseParser parser;
  const std::string piece(64 * 1024, 'x');
  ASSERT_TRUE(parser.push("data: "));
  std::vector<SseEvent> got;
  Status last;
  // Starts at 6 for the bytes of "data: " already sent. The loop's bound ends it soon after the
  // cap even if push never refuses.
  std::size_t pushed = 6;
  while (last && pushed <= kMaxSseLine + piece.size()) {
    last = parser.push(piece, got);
    pushed += piece.size();
  }
  ASSERT_FALSE(last);
  EXPECT_NE(last.error().message.find("line longer than"), std::string::npos) << last.error().message;
  // Exactly at the cap still reads.
  SseParser at_cap;
  // Five bytes of "data:" plus kMaxSseLine - 5 make a line of exactly kMaxSseLine, its line feed
  // not counted.
  const std::string line = "data:" + std::string(kMaxSseLine - 5, 'y') + "\n\n";
  auto events = at_cap.push(line);
  ASSERT_TRUE(events) << events.error().message;
  EXPECT_EQ(events->size(), 1u);
}

TEST(SseParser, OneEventsDataPastTheCapEndsTheStreamAfterTheEventsBeforeIt) {
  SseParser parser;
  std::vector<SseEvent> got;
  ASSERT_TRUE(parser.push("event: ready\n\n", got));
  // Each line is exactly at the line cap and passes that check, so only the data piling up in one
  // event, which no blank line closes, can be refused.
  const std::string line = "data: " + std::string(kMaxSseLine - 6, 'd') + "\n";
  Status last;
  for (int i = 0; i < 5 && last; ++i) last = parser.push(line, got);
  ASSERT_FALSE(last);
  EXPECT_NE(last.error().message.find("event larger than"), std::string::npos) << last.error().message;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, "ready");
}

}  // namespace
}  // namespace mt5_bridge_core::news_calendar
