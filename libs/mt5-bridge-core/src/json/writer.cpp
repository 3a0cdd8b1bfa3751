#include "mt5_bridge_core/json/writer.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <charconv>
#include <algorithm>
#include <cmath>

namespace mt5_bridge_core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// True when the text is plain ASCII that JSON takes as it is: the common case of keys, symbols
// and ids, which then skips the UTF-8 check and the escaping loop.
bool is_plain_ascii(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

template <class Int>
void append_integer(std::string& out, Int v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

void append_escaped_ascii_and_utf8(std::string& out, std::string_view s) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + start, s.size() - start);
}

// Text from outside the JSON reader (file names, OS messages) may hold bytes that are not UTF-8;
// JSON must not, so each bad sequence becomes U+FFFD.
std::string repair_utf8(std::string_view s) {
  std::string fixed;
  fixed.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len && i + len <= s.size() && simdjson::validate_utf8(s.data() + i, len)) {
      fixed.append(s.data() + i, len);
      i += len;
    } else {
      fixed += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return fixed;
}

}  // namespace

void Writer::comma() {
  if (need_comma_) out_ += ',';
}

void Writer::begin_object() {
  comma();
  out_ += '{';
  need_comma_ = false;
}

void Writer::end_object() {
  out_ += '}';
  need_comma_ = true;
}

void Writer::begin_array() {
  comma();
  out_ += '[';
  need_comma_ = false;
}

void Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void Writer::key(std::string_view k) {
  comma();
  out_ += '"';
  if (is_plain_ascii(k)) {
    out_ += k;
  } else {
    append_escaped_ascii_and_utf8(out_, k);
  }
  out_ += "\":";
  need_comma_ = false;
}

void Writer::string(std::string_view s) {
  comma();
  out_ += '"';
  if (is_plain_ascii(s)) {
    out_ += s;
  } else if (simdjson::validate_utf8(s.data(), s.size())) {
    append_escaped_ascii_and_utf8(out_, s);
  } else {
    append_escaped_ascii_and_utf8(out_, repair_utf8(s));
  }
  out_ += '"';
  need_comma_ = true;
}

void Writer::int64(std::int64_t v) {
  comma();
  append_integer(out_, v);
  need_comma_ = true;
}

void Writer::uint64(std::uint64_t v) {
  comma();
  append_integer(out_, v);
  need_comma_ = true;
}

void Writer::number(double v) {
  comma();
  if (std::isfinite(v)) {
    // fmt's default presentation is the shortest text that reads back to the same double; the
    // longest such text ("-2.2250738585072014e-308") fits the buffer.
    char text[32];
    char* const end = fmt::format_to(text, FMT_COMPILE("{}"), v);
    out_.append(text, end);
    // A whole value keeps ".0" (500.0, -0.0): peers tell doubles from integers by it, and "-0"
    // would read back as the integer 0 and lose the sign.
    if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end) out_ += ".0";
  } else {
    out_ += "null";
  }
  need_comma_ = true;
}

void Writer::boolean(bool v) {
  comma();
  out_ += v ? "true" : "false";
  need_comma_ = true;
}

void Writer::null() {
  comma();
  out_ += "null";
  need_comma_ = true;
}

void Writer::raw(std::string_view json) {
  comma();
  out_ += json;
  need_comma_ = true;
}

}  // namespace mt5_bridge_core::json
