#pragma once

// What the upload commands receive from an IPC request besides named arguments: the raw body
// and the request headers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::desktop {

using Bytes = std::span<const std::uint8_t>;

// The request body of an upload command: the raw bytes, or nothing when the call carried a JSON
// argument object instead.
using RawBody = std::optional<Bytes>;

struct RequestHeader {
  std::string name;
  std::string value;
};
using RequestHeaders = std::vector<RequestHeader>;

// No image command accepts a body above this; the dispatcher may stop reading a body there.
inline constexpr std::size_t kMaxImageBodyBytes = 32u * 1024 * 1024;
inline constexpr std::string_view kImageBodyTooLarge = "The image is larger than 32 MiB";

// The value of the header `name` (matched without regard to ASCII case, first one wins) when
// every byte of it is visible ASCII (0x20 to 0x7E) or a tab; otherwise, and when the header is
// absent, the empty text.
std::string header_str(const RequestHeaders& headers, std::string_view name);

}  // namespace varnello::desktop
