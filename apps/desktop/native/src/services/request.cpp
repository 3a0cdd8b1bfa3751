/*
 * Looks up one header of an upload request and hands out its value only when it is plain text.
 */
#include "services/request.hpp"

#include <algorithm>

namespace varnello::desktop {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string header_str(const RequestHeaders& headers, std::string_view name) {
  auto it = std::ranges::find_if(headers, [&](const RequestHeader& h) { return same_name(h.name, name); });
  if (it == headers.end()) return {};
  const bool text = std::ranges::all_of(it->value, [](char c) {
    // Where char is signed, bytes from 0x80 up are negative; the cast makes the range test compare
    // 128 to 255.
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
  return text ? it->value : std::string();
}

}  // namespace varnello::desktop
