/*
 * Turns a byte stream, cut into chunks at arbitrary places, into server-sent events. Each push
 * joins the chunk to a character cut off earlier, repairs bad UTF-8, splits the text into lines
 * and feeds them to take_line, which gathers fields until an empty line completes the event.
 * Between calls the parser holds the cut character, the unfinished line and the event so far, so
 * chunks must arrive in stream order.
 */
#include <simdjson.h>

#include <cstring>
#include <fmt/format.h>

#include "mt5_bridge_core/news_calendar/news_calendar.hpp"

namespace mt5_bridge_core::news_calendar {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length a lead byte announces; 0 for a byte that cannot start a character.
std::size_t sequence_length(unsigned char c) {
  // Looks at the lead bits only; overlong forms and other bad sequences are left to the validator.
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 0;
}

// How many bytes at the end of `bytes` begin a character that the next chunk may complete.
std::size_t cut_character(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t len = sequence_length(c);
    // A chunk ending in E2 82 yields 2, since E2 announces three bytes. A complete character at
    // the end yields 0.
    return len > back ? back : 0;
  }
  // Reached for an empty chunk or three trailing continuation bytes: either a four-byte character
  // is complete or the bytes are invalid, so waiting would not help.
  return 0;
}

// Each byte that is not part of a valid UTF-8 character becomes U+FFFD.
void repair_into(std::string_view s, std::string& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t len = sequence_length(static_cast<unsigned char>(s[i]));
    if (len && i + len <= s.size() && simdjson::validate_utf8(s.data() + i, len)) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += kReplacement;
      // Steps over one byte only, so a valid character right after a bad byte is still found.
      ++i;
    }
  }
}

Status line_too_long() { return fail(fmt::format("event stream line longer than {} bytes", kMaxSseLine)); }

}  // namespace

// On failure, events completed earlier in the same chunk are lost with the local vector; the
// overload below leaves them in `out`.
Result<std::vector<SseEvent>> SseParser::push(std::string_view bytes) {
  std::vector<SseEvent> events;
  MT5_TRY(push(bytes, events));
  return events;
}

Status SseParser::push(std::string_view bytes, std::vector<SseEvent>& out) {
  // The common case, a valid chunk with no character cut before it, is read in place.
  std::string_view whole = bytes;
  if (!partial_.empty()) {
    scratch_.assign(partial_);
    scratch_.append(bytes);
    partial_.clear();
    whole = scratch_;
  }
  const std::size_t cut = cut_character(whole);
  std::string_view text = whole.substr(0, whole.size() - cut);
  // Copied, not viewed: `whole` may point into scratch_, which the repair below replaces.
  std::string held(whole.substr(whole.size() - cut));
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    std::string repaired;
    repaired.reserve(text.size() + 16);
    repair_into(text, repaired);
    scratch_ = std::move(repaired);
    text = scratch_;
  }
  partial_ = std::move(held);
  return take_text(text, out);
}

Status SseParser::take_text(std::string_view text, std::vector<SseEvent>& out) {
  const char* nl = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
  // An earlier chunk left a line open, so this text first has to finish it; later lines are read
  // in place without a copy.
  if (!buffer_.empty()) {
    if (!nl) {
      if (buffer_.size() + text.size() > kMaxSseLine) return line_too_long();
      buffer_.append(text);
      return {};
    }
    const std::size_t head = static_cast<std::size_t>(nl - text.data());
    if (buffer_.size() + head > kMaxSseLine) return line_too_long();
    buffer_.append(text.data(), head);
    MT5_TRY(take_line(buffer_, out));
    // Only after take_line, which was reading a view of this buffer.
    buffer_.clear();
    text.remove_prefix(head + 1);
    nl = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
  }
  while (nl) {
    const std::size_t len = static_cast<std::size_t>(nl - text.data());
    MT5_TRY(take_line(text.substr(0, len), out));
    text.remove_prefix(len + 1);
    nl = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
  }
  // Limits the unfinished line too, so a stream without newlines cannot grow the buffer forever.
  if (text.size() > kMaxSseLine) return line_too_long();
  buffer_.assign(text);
  return {};
}

Status SseParser::take_line(std::string_view line, std::vector<SseEvent>& out) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMaxSseLine) return line_too_long();
  if (line.empty()) {
    // An event name alone is enough to send an event, with empty data. Repeated empty lines send
    // nothing.
    if (has_data_ || !event_.empty()) {
      out.push_back(SseEvent{event_.empty() ? std::string("message") : std::move(event_), std::move(data_)});
      // A moved-from string has no specified content, so both are cleared explicitly.
      event_.clear();
      data_.clear();
      has_data_ = false;
    }
    return {};
  }
  if (line.front() == ':') return {};
  std::string_view name = line;
  std::string_view value;
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    name = line.substr(0, colon);
    value = line.substr(colon + 1);
    // Only one space is dropped: "data:  x" keeps the second. A line without a colon is a field
    // name with an empty value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (name == "data") {
    // Two lines "data: a" and "data: b" give "a\nb". The flag, not the length of data_, decides,
    // so an empty first data line still counts as a line.
    if (has_data_) data_ += '\n';
    if (data_.size() + value.size() > kMaxSseEventData)
      return fail(fmt::format("event stream event larger than {} bytes", kMaxSseEventData));
    data_.append(value);
    has_data_ = true;
  } else if (name == "event") {
    event_.assign(value);
  }
  // Other fields, such as "id" and "retry", are ignored.
  return {};
}

}  // namespace mt5_bridge_core::news_calendar
