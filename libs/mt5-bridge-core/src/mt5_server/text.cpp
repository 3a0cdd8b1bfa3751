#include <simdjson.h>

#include <array>
#include <string_view>

#include "mt5_server/line_reader.hpp"

namespace mt5_bridge_core::mt5_server {
namespace {

// The UTF-8 encodings of the code points with the Unicode White_Space property beyond ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces{
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The length of the white space that `line` starts (or ends) with, 0 for none.
std::size_t space_at_front(std::string_view line) {
  const auto c = static_cast<unsigned char>(line.front());
  if (is_ascii_space(c)) return 1;
  if (c < 0x80) return 0;
  for (const auto space : kWideSpaces)
    if (line.starts_with(space)) return space.size();
  return 0;
}

std::size_t space_at_back(std::string_view line) {
  const auto c = static_cast<unsigned char>(line.back());
  if (is_ascii_space(c)) return 1;
  if (c < 0x80) return 0;
  for (const auto space : kWideSpaces)
    if (line.ends_with(space)) return space.size();
  return 0;
}

}  // namespace

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

std::string_view trim_unicode(std::string_view line) {
  while (!line.empty()) {
    const std::size_t n = space_at_front(line);
    if (n == 0) break;
    line.remove_prefix(n);
  }
  while (!line.empty()) {
    const std::size_t n = space_at_back(line);
    if (n == 0) break;
    line.remove_suffix(n);
  }
  return line;
}

}  // namespace mt5_bridge_core::mt5_server
