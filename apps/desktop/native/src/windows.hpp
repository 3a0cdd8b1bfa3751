#pragma once
// Window labels and window-address helpers shared by the window-opening commands.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shared_constants.hpp"

namespace varnello::desktop {

inline constexpr std::string_view kMainWindowLabel = window_labels::main;
inline constexpr int kMaxChartWindows = 16;
// A chart window the trader is not working in is brought up to date three times a second;
// the main window, and the chart window in front, as events come.
inline constexpr std::chrono::milliseconds kUnfocusedChartDeliveryGap{333};

// The panel prefix ("panel-") + the panel id with ASCII letters lower-cased and "_" turned into "-".
std::string panel_window_label(std::string_view panel_id);

// The lowest free slot's label, the chart prefix + 1 .. 16 ("chart-1" .. "chart-16"), or none when all are open.
std::optional<std::string> free_chart_window_label(const std::function<bool(std::string_view label)>& is_open);

// Percent-encodes a text for a window address's fragment: ASCII letters, digits and "-._~" stay,
// every other UTF-8 byte becomes %XX with upper-case hex digits.
std::string encode_hash_value(std::string_view text);

}  // namespace varnello::desktop
