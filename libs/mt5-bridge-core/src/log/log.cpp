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
    auto created = spdlog::stdout_color_mt(key, no_color ? spdlog::color_mode::never : spdlog::color_mode::automatic);
    // spdlog's own look, one line per message.
    created->set_formatter(line_formatter("[%Y-%m-%d %H:%M:%S.%e] [%n] [%^%l%$] %v"));
    return created;
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it between the lookup and the creation.
    if (auto existing = spdlog::get(key)) return existing;
    throw;
  }
}

namespace {

// The message of a line, escaped: what "%v" would write.
class EscapedMessage final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    const std::string escaped = escape_controls(payload);
    dest.append(escaped.data(), escaped.data() + escaped.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<EscapedMessage>(); }
};

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    else out += static_cast<char>(c);
  }
  return out;
}

std::unique_ptr<spdlog::formatter> line_formatter(std::string_view pattern, spdlog::pattern_time_type time) {
  // The escaped message takes the place of spdlog's own.
  std::string own(pattern);
  for (std::size_t at = own.find("%v"); at != std::string::npos; at = own.find("%v", at + 2)) own[at + 1] = '*';
  auto formatter = std::make_unique<spdlog::pattern_formatter>(time);
  formatter->add_flag<EscapedMessage>('*').set_pattern(own);
  return formatter;
}

std::string quote(std::string_view text) {
  if (text.size() <= kQuoteLimit) return escape_controls(text);
  std::size_t cut = kQuoteLimit;
  // Step back over continuation bytes so the cut falls before a sequence's first byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", escape_controls(text.substr(0, cut)), text.size());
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
