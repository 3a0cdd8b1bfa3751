#pragma once

// Picture formats told apart by their first bytes.

#include <optional>
#include <string_view>

#include "services/request.hpp"

namespace varnello::desktop {

struct ImageFormat {
  std::string_view extension;  // "png", "jpg", "webp"
  std::string_view mime;       // "image/png", "image/jpeg", "image/webp"
};

inline constexpr ImageFormat kPng{"png", "image/png"};
inline constexpr ImageFormat kJpeg{"jpg", "image/jpeg"};
inline constexpr ImageFormat kWebp{"webp", "image/webp"};

// The 8-byte PNG signature at the start.
bool is_png(Bytes bytes);

// PNG (8-byte signature), JPEG (FF D8 FF) or WebP ("RIFF" at 0 and "WEBP" at 8, at least 13
// bytes), tried in that order; nothing when none matches.
std::optional<ImageFormat> sniff_image(Bytes bytes);

// The format of a file name's extension ("png", "jpg" or "webp", exactly).
std::optional<ImageFormat> format_of_extension(std::string_view extension);

}  // namespace varnello::desktop
