#include "mt5_bridge_core/log/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace mt5_bridge_core::log {

std::shared_ptr<spdlog::logger> logger(std::string_view name) {
  std::string key(name);
  if (auto existing = spdlog::get(key)) return existing;
  const bool no_color = std::getenv("NO_COLOR") != nullptr;
  try {
    // stdout_color_mt goes through the registry's initialize_logger, so the levels loaded from
    // SPDLOG_LEVEL apply to it.
    return spdlog::stdout_color_mt(key, no_color ? spdlog::color_mode::never : spdlog::color_mode::automatic);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it between the lookup and the creation.
    if (auto existing = spdlog::get(key)) return existing;
    throw;
  }
}

std::string quote(std::string_view text) {
  if (text.size() <= kQuoteLimit) return std::string(text);
  std::size_t cut = kQuoteLimit;
  // Step back over continuation bytes so the cut falls before a sequence's first byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", text.substr(0, cut), text.size());
}

RepeatLimiter::Verdict RepeatLimiter::next(std::int64_t now_secs) {
  if (logged_in_window_ == 0 || now_secs < window_start_ || now_secs - window_start_ >= window_secs_) {
    window_start_ = now_secs;
    logged_in_window_ = 0;
  }
  if (logged_in_window_ >= burst_) {
    ++held_back_;
    return {};
  }
  ++logged_in_window_;
  return {true, take_held_back()};
}

std::uint64_t RepeatLimiter::take_held_back() { return std::exchange(held_back_, 0); }

}  // namespace mt5_bridge_core::log
