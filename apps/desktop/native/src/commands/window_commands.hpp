#pragma once
// Opening panel and chart windows. The bodies only decide what to open; the window host builds
// the windows (the shell on the GTK thread, a recording fake in tests).
#include <array>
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

struct PanelWindow {
  std::string_view id;
  std::string_view title;
  int width;
  int height;
};

inline constexpr std::array<PanelWindow, 11> kPanelWindows{{
    {"POSITIONS", "Open Positions", 960, 440},
    {"PENDING", "Pending Orders", 960, 440},
    {"HISTORY", "History", 960, 440},
    {"CALENDAR", "Calendar", 960, 440},
    {"ANALYTICS", "Analytics", 960, 440},
    {"JOURNAL", "Trade Journal", 1100, 640},
    {"ALERTS", "Alerts", 960, 440},
    {"RISK_RULES", "Risk Guard Rules", 960, 440},
    {"DISCIPLINE", "Discipline", 960, 440},
    {"COMMUNITY", "Community", 960, 440},
    {"TICKET", "Order Ticket", 340, 760},
}};

inline constexpr std::array<std::string_view, 9> kChartTimeframes{"M1", "M5", "M15", "M30", "H1",
                                                                  "H4", "D1", "W1",  "MN1"};
inline constexpr std::size_t kMaxSymbolBytes = 64;

// At most 64 bytes, not empty nor only white space, no C0/C1 control character.
bool is_valid_chart_symbol(std::string_view symbol);

// IPC `open_panel_window` {panel}: one window per panel kind; an open one is brought forward.
mt5_bridge_core::Status open_panel_window(WindowHost& host, std::string_view panel);

// IPC `open_chart_window` {symbol, timeframe}: a new window in the lowest free of 16 slots.
mt5_bridge_core::Status open_chart_window(WindowHost& host, std::string_view symbol, std::string_view timeframe);

}  // namespace varnello::desktop
