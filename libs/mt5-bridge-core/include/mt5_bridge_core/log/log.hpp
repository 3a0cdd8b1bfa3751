#pragma once

// The core library's named logger. The application's start-up normally registers
// "mt5_bridge_core" with its own sinks and levels first; when it has not (tests, tools), the
// logger is created here on first use, to standard output, honouring NO_COLOR and SPDLOG_LEVEL.

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace mt5_bridge_core::log {

inline constexpr std::string_view kCoreLogger = "mt5_bridge_core";

// The logger registered under `name`, created when absent. Never null.
std::shared_ptr<spdlog::logger> logger(std::string_view name);

// The "mt5_bridge_core" logger.
inline std::shared_ptr<spdlog::logger> core() { return logger(kCoreLogger); }

}  // namespace mt5_bridge_core::log
