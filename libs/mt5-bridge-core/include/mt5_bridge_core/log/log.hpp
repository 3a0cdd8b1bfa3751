#pragma once

// The core library's named logger. The application's start-up normally registers
// "mt5_bridge_core" with its own sinks and levels first; when it has not (tests, tools), the
// logger is created here on first use, to standard output, honouring NO_COLOR and SPDLOG_LEVEL.

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mt5_bridge_core::log {

inline constexpr std::string_view kCoreLogger = "mt5_bridge_core";

// The logger registered under `name`, created when absent. Never null.
std::shared_ptr<spdlog::logger> logger(std::string_view name);

// The "mt5_bridge_core" logger.
inline std::shared_ptr<spdlog::logger> core() { return logger(kCoreLogger); }

// `text` with every control character (C0, DEL and, as UTF-8, C1) written as an escape: "\n",
// "\r", "\t", else "\x1b" or "\u009b". A value from outside then cannot start a forged line of
// its own or reach a terminal as a command. Everything else, backslashes too, stays as it is.
std::string escape_controls(std::string_view text);

// The formatter for a log sink: `pattern` as spdlog reads it, its message ("%v") escaped as by
// escape_controls, so that every line stays one line whatever a call formats into it.
std::unique_ptr<spdlog::formatter> line_formatter(std::string_view pattern,
                                                  spdlog::pattern_time_type time = spdlog::pattern_time_type::local);

// The most bytes of outside text (a peer's value, an error quoting it) that one log line carries.
inline constexpr std::size_t kQuoteLimit = 200;

// `text` as it may go into a log line: up to kQuoteLimit bytes, cut between two UTF-8 sequences,
// followed by its full size when it was cut; control characters escaped.
std::string quote(std::string_view text);

// Keeps one source (a connection) from flooding the log with one warning: of the repeats within a
// window of `window_secs`, counted from the first of them, the first `burst` are logged and the
// rest only counted; the count is reported before the next logged repeat or at the end.
class RepeatLimiter {
 public:
  RepeatLimiter(std::size_t burst, std::int64_t window_secs) : burst_(burst), window_secs_(window_secs) {}

  struct Verdict {
    bool log = false;                  // log this repeat
    std::uint64_t held_back = 0;       // repeats not logged since the last report; report them first
  };
  // One more repeat at `now_secs`.
  Verdict next(std::int64_t now_secs);
  // The repeats held back and not yet reported; the count starts again.
  std::uint64_t take_held_back();

 private:
  std::size_t burst_;
  std::int64_t window_secs_;
  std::int64_t window_start_ = 0;
  std::size_t logged_in_window_ = 0;
  std::uint64_t held_back_ = 0;
};

}  // namespace mt5_bridge_core::log
