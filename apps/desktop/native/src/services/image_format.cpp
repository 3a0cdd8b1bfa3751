/*
 * Recognises PNG, JPEG and WebP from a picture's leading bytes, and looks the same three formats
 * up by file extension.
 */
#include "services/image_format.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace varnello::desktop {
namespace {

bool starts_with(Bytes bytes, std::size_t offset, std::string_view magic) {
  // Checked first because subspan must not reach past the end.
  if (bytes.size() < offset + magic.size()) return false;
  // Bytes such as 0x89 can be negative as char, hence the cast.
  return std::ranges::equal(bytes.subspan(offset, magic.size()), magic,
                            [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

}  // namespace

bool is_png(Bytes bytes) { return starts_with(bytes, 0, "\x89PNG\r\n\x1a\n"); }

std::optional<ImageFormat> sniff_image(Bytes bytes) {
  if (is_png(bytes)) return kPng;
  if (starts_with(bytes, 0, "\xff\xd8\xff")) return kJpeg;
  // Other formats begin with "RIFF" too, so the name at offset 8 decides.
  if (bytes.size() >= 13 && starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return kWebp;
  return std::nullopt;
}

std::optional<ImageFormat> format_of_extension(std::string_view extension) {
  for (const ImageFormat& f : {kPng, kJpeg, kWebp}) {
    if (f.extension == extension) return f;
  }
  return std::nullopt;
}

}  // namespace varnello::desktop
