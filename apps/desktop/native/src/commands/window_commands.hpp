#pragma once
// Opening panel and chart windows. The bodies only decide what to open; the window host builds
// the windows (the shell on the GTK thread, a recording fake in tests).
#include <cstddef>
#include <string_view>

#include "config/app_config.hpp"
#include "mt5_bridge_core/error/error.hpp"

namespace varnello::desktop {

// The windows the commands may open or bring forward. Called on the window toolkit's thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(std::string_view label) const = 0;
  virtual void focus_window(std::string_view label) = 0;
  // Builds a window; the error is the host's own text.
  virtual mt5_bridge_core::Status open_window(const WindowConfig& config) = 0;
};

inline constexpr std::size_t kMaxSymbolBytes = 64;

// At most 64 bytes, not empty nor only white space, no C0/C1 control character.
bool is_valid_chart_symbol(std::string_view symbol);

// IPC `open_panel_window` {panel}: one window per panel of the shared table (`panels::all`); an open one is brought forward.
mt5_bridge_core::Status open_panel_window(WindowHost& host, std::string_view panel);

// IPC `open_chart_window` {symbol, timeframe}: a new window in the lowest free of 16 slots.
mt5_bridge_core::Status open_chart_window(WindowHost& host, std::string_view symbol, std::string_view timeframe);

}  // namespace varnello::desktop
