/*
 * Reads and writes calendar events as JSON and picks out those that become news windows for the
 * risk guard. Event times pass through UtcTime: parse_utc_time folds the text's offset into
 * seconds since 1970, and format_utc_time prints them back in UTC, so the offset itself does not
 * survive a round trip. The field tables drive the record readers and writers, and news_windows
 * works on events already read. Nothing here keeps state between calls.
 */
#include <simdjson.h>

#include <array>
#include <chrono>
#include <fmt/format.h>

#include "mt5_bridge_core/news_calendar/news_calendar.hpp"

#include "mt5_bridge_core/json/fields.hpp"

namespace mt5_bridge_core::news_calendar {

namespace {

constexpr std::int64_t kNanos = 1'000'000'000;

// Checks the bounds before reading, so callers may ask for digits past the end and get nullopt.
// Signs and spaces are refused too.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    out = out * 10 + (text[i] - '0');
  }
  return out;
}

// C++ division truncates toward zero; this rounds down, which times before 1970 need. For -1 and
// 86,400 it gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

Result<UtcTime> parse_utc_time(std::string_view text) {
  auto refuse = [&] { return fail(fmt::format("invalid RFC 3339 date and time \"{}\"", text)); };
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // The digit checks must come first: a value for `second` proves that the text has at least 19
  // characters, which makes the fixed indexes after it valid.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return refuse();
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    // The first fraction digit is worth 100,000,000 ns, so ".5" gives 500,000,000. After nine
    // digits the scale has reached 0 and further digits add nothing.
    std::int64_t scale = kNanos / 10;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += (text[at] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
      ++at;
    }
    if (at == start) return refuse();
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const auto oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    if (!oh || !om || at + 3 >= text.size() || text[at + 3] != ':' || *oh > 23 || *om > 59) return refuse();
    // The sign covers hours and minutes alike: "-05:30" gives -19,800. The offset is subtracted
    // below, because local time ahead of UTC means an earlier UTC instant.
    offset = (text[at] == '-' ? -1 : 1) * (std::int64_t{*oh} * 3600 + *om * 60);
    at += 6;
  } else {
    return refuse();
  }
  if (at != text.size()) return refuse();
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // The date check catches days such as 30 February. Second 60 is let through for leap seconds and
  // counts as the first second of the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return refuse();
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  const std::int64_t secs = days * 86'400 + *hour * 3600 + *minute * 60 + *second - offset;
  return UtcTime{secs, static_cast<std::uint32_t>(nanos)};
}

std::string format_utc_time(UtcTime time) {
  std::int64_t utc_secs = time.secs;
  std::uint32_t nanos = time.nanos;
  // Years 0 to 9999: what four year digits can hold.
  constexpr std::int64_t kFirst = -62'167'219'200, kPastLast = 253'402'300'800;
  // A time outside the printable range, or with a full second or more of nanoseconds, is printed
  // as 1970-01-01T00:00:00Z instead of failing.
  if (utc_secs < kFirst || utc_secs >= kPastLast || nanos >= kNanos) {
    utc_secs = 0;
    nanos = 0;
  }
  const std::int64_t days = floor_div(utc_secs, 86'400);
  const std::int64_t in_day = utc_secs - days * 86'400;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), in_day / 3600,
                                in_day / 60 % 60, in_day % 60);
  if (nanos != 0) {
    // The shortest of three, six or nine digits that loses nothing: 500,000,000 gives ".500" and
    // 1,500,000 gives ".001500".
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += 'Z';
  return out;
}

Result<UtcTime> UtcTime::read(json::Value v) {
  std::string text;
  MT5_TRY(json::read_value(v, text));
  return parse_utc_time(text);
}

void UtcTime::write(json::Writer& w) const { w.string(format_utc_time(*this)); }

namespace {

using namespace json::fields;

// Reading and writing share this table, so a changed key changes both directions.
constexpr auto calendar_event = record(
    "struct CalendarEvent",
    field<&CalendarEvent::id>("id"),
    field<&CalendarEvent::title>("title"),
    field<&CalendarEvent::currency>("currency"),
    field<&CalendarEvent::impact>("impact"),
    field<&CalendarEvent::event_time>("eventTime"),
    field<&CalendarEvent::forecast>("forecast", defaulted),
    field<&CalendarEvent::previous>("previous", defaulted),
    field<&CalendarEvent::actual>("actual", defaulted),
    field<&CalendarEvent::ai>("ai", optional));

constexpr auto calendar_response = record("struct CalendarResponse", field<&CalendarResponse::events>("events"));

}  // namespace

Result<CalendarEvent> CalendarEvent::read(json::Value v) { return read_record<calendar_event>(v); }
void CalendarEvent::write(json::Writer& w) const { write_record<calendar_event>(w, *this); }
Result<CalendarResponse> CalendarResponse::read(json::Value v) { return read_record<calendar_response>(v); }

std::vector<risk_guard::NewsWindow> news_windows(const std::vector<CalendarEvent>& events, std::int64_t now_utc_secs) {
  std::vector<risk_guard::NewsWindow> windows;
  for (const auto& e : events) {
    const std::int64_t at = e.event_time.secs;
    // The impact must match "HIGH" exactly. The lookback limit is inclusive and there is no upper
    // limit, so events far ahead are kept as well.
    if (e.impact == "HIGH" && at >= now_utc_secs - kNewsLookbackSecs) windows.push_back({e.currency, e.title, at});
  }
  return windows;
}

}  // namespace mt5_bridge_core::news_calendar
