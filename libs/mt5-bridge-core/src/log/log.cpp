#include "mt5_bridge_core/log/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <string>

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

}  // namespace mt5_bridge_core::log
