#pragma once

// The economic calendar as the web service publishes it, the Risk Guard's news windows made from
// its high-impact releases, and the reader of the web service's event stream (server-sent events),
// which tells the desktop when the calendar changed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/raw_json.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/risk_guard/risk_guard.hpp"

namespace mt5_bridge_core::news_calendar {

// ---- the event stream ------------------------------------------------------------------------

struct SseEvent {
  std::string event;  // never empty: "message" when the event named none
  std::string data;   // the data lines joined by "\n"

  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// Bounds on what a server can make the parser hold: one line, and the data of one event. Past
// either the stream is broken off (and opened again) instead of growing without end.
inline constexpr std::size_t kMaxSseLine = 1u << 20;
inline constexpr std::size_t kMaxSseEventData = 4u << 20;

// One connection's reader. Only a line feed ends a line (carriage returns before it are dropped);
// "event" and "data" are the only fields; a blank line dispatches an event that has a name or
// data. The chunks form one byte stream: a UTF-8 character split between two chunks is decoded
// whole, and bytes that are not UTF-8 become U+FFFD. Dropped at the end of the stream: an
// unfinished line or event is discarded.
class SseParser {
 public:
  // Appends the events this chunk completes to `out`, in stream order. Fails once a line grows
  // past kMaxSseLine or an event's data past kMaxSseEventData; the events completed before that
  // point are in `out`, and the parser must not be used again.
  Status push(std::string_view bytes, std::vector<SseEvent>& out);
  // The same, returning the events.
  Result<std::vector<SseEvent>> push(std::string_view bytes);

 private:
  Status take_line(std::string_view line, std::vector<SseEvent>& out);
  Status take_text(std::string_view text, std::vector<SseEvent>& out);

  std::string buffer_;   // text that no line feed has ended yet
  std::string event_;
  std::string data_;     // the data lines joined so far
  bool has_data_ = false;
  std::string partial_;  // the first bytes of a UTF-8 character that the last chunk cut
  std::string scratch_;  // a chunk being repaired or joined to partial_
};

// ---- the calendar ----------------------------------------------------------------------------

// An instant in UTC: whole seconds since the epoch and the nanoseconds of the second.
struct UtcTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;

  // As a JSON text: read by parse_utc_time, written by format_utc_time.
  static Result<UtcTime> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

// An RFC 3339 date and time ("Z" or a numeric offset of hours and minutes, any fraction, digits
// past the ninth dropped), converted to UTC. The one reader of the web service's times.
Result<UtcTime> parse_utc_time(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": the fewest of 3, 6 or 9 digits that hold the
// fraction exactly, none for a whole second. A time outside the years 0 to 9999 is written as the
// Unix epoch.
std::string format_utc_time(UtcTime time);
inline std::string format_utc_time(std::int64_t secs) { return format_utc_time(UtcTime{secs, 0}); }

// One release, as the web service publishes it.
struct CalendarEvent {
  std::string id;
  std::string title;
  std::string currency;
  std::string impact;  // "HIGH", "MEDIUM", "LOW"; only exactly "HIGH" makes a news window
  UtcTime event_time;
  std::string forecast;
  std::string previous;
  std::string actual;
  std::optional<json::RawJson> ai;

  static Result<CalendarEvent> read(json::Value v);
  // The nine keys in this order; "eventTime" in UTC with 0, 3, 6 or 9 fraction digits and "Z";
  // "ai" null when none.
  void write(json::Writer& w) const;
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

// The answer of "/api/v1/calendar".
struct CalendarResponse {
  std::vector<CalendarEvent> events;

  static Result<CalendarResponse> read(json::Value v);
};

// How long after a release its window still counts.
inline constexpr std::int64_t kNewsLookbackSecs = 21'600;

// One window per "HIGH" release no more than six hours old (future ones all count), in list order.
std::vector<risk_guard::NewsWindow> news_windows(const std::vector<CalendarEvent>& events, std::int64_t now_utc_secs);

}  // namespace mt5_bridge_core::news_calendar
