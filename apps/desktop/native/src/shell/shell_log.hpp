#pragma once
// The one logger of the shell layer (windows, IPC, tray). Internal to the shell.
#include <spdlog/spdlog.h>

#include <memory>

#include "config/app_config.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace varnello::shell {

inline std::shared_ptr<spdlog::logger> shell_log() { return mt5_bridge_core::log::logger(desktop::kShellLogTarget); }

}  // namespace varnello::shell
