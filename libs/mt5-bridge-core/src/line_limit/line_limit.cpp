/*
 * Tracks the current line's length across chunks of input and reports when it passes a limit, with
 * an error category for that failure.
 */
#include "mt5_bridge_core/line_limit/line_limit.hpp"

#include <cstring>
#include <string>

namespace mt5_bridge_core::line_limit {
namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "line_limit"; }
  std::string message(int) const override { return "line too long"; }
};

}  // namespace

const std::error_category& line_limit_category() {
  static const Category category;
  return category;
}

bool LineCounter::feed(const char* data, std::size_t n, std::size_t limit) noexcept {
  const char* p = data;
  const char* end = data + n;
  while (p < end) {
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const std::size_t run = static_cast<std::size_t>((nl ? nl : end) - p);
    // Testing run first keeps the subtraction from wrapping. With limit 10 and 7 bytes counted, 3
    // more pass and 4 fail.
    if (run > limit || line_len_ > limit - run) {
      // Stays over the limit, so further data under the same limit fails too.
      line_len_ = limit + 1;
      return false;
    }
    if (nl) {
      line_len_ = 0;
      p = nl + 1;
    } else {
      line_len_ += run;
      p = end;
    }
  }
  return true;
}

}  // namespace mt5_bridge_core::line_limit
