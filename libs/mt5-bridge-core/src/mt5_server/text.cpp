#include <simdjson.h>

#include <array>
#include <cstdint>

#include "mt5_server/line_reader.hpp"

namespace mt5_bridge_core::mt5_server {
namespace {

// Code points with the Unicode White_Space property beyond ASCII.
constexpr std::array<char32_t, 19> kWideSpaces{0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                                               0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                               0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool is_wide_space(char32_t cp) {
  for (char32_t s : kWideSpaces)
    if (s == cp) return true;
  return false;
}

// Decodes the code point starting at `i` (the text is valid UTF-8); returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if (b < 0xE0) {
    cp = (static_cast<char32_t>(b & 0x1F) << 6) | cont(1);
    return 2;
  }
  if (b < 0xF0) {
    cp = (static_cast<char32_t>(b & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    return 3;
  }
  cp = (static_cast<char32_t>(b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  return 4;
}

}  // namespace

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

std::string_view trim_unicode(std::string_view line) {
  for (;;) {
    if (line.empty()) return line;
    if (is_ascii_space(static_cast<unsigned char>(line.front()))) {
      line.remove_prefix(1);
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_at(line, 0, cp);
    if (len > 1 && is_wide_space(cp)) {
      line.remove_prefix(len);
      continue;
    }
    break;
  }
  for (;;) {
    if (line.empty()) return line;
    if (is_ascii_space(static_cast<unsigned char>(line.back()))) {
      line.remove_suffix(1);
      continue;
    }
    // Step back to the start of the last code point.
    std::size_t start = line.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    decode_at(line, start, cp);
    if (line.size() - start > 1 && is_wide_space(cp)) {
      line.remove_suffix(line.size() - start);
      continue;
    }
    return line;
  }
}

}  // namespace mt5_bridge_core::mt5_server
