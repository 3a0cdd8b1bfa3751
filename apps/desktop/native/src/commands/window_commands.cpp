/*
 * Decides which desktop window to open and how it is sized and addressed, leaving the building to
 * the host. Both commands turn down unknown input before they touch the host, then fill in a
 * window configuration and pass a failure back as readable text. A panel reuses its window, while
 * a chart takes a free label on each call. What a page should show travels in the fragment of its
 * address.
 */
#include "commands/window_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

#include "mt5_bridge_core/protocol/timeframes.hpp"
#include "mt5_bridge_core/text/text.hpp"
#include "shared_constants.hpp"
#include "windows.hpp"

namespace varnello::desktop {

namespace {

using mt5_bridge_core::fail;

// C0 and C1 control characters; a C1 control is the two bytes C2 80..C2 9F in UTF-8.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // The mask keeps the top three bits, so 80..9F match. C2 85 is refused, while C2 A0, the
    // no-break space, is not a control character and passes here.
    if (b == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) return true;
  }
  return false;
}

}  // namespace

bool is_valid_chart_symbol(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > kMaxSymbolBytes || has_control_character(symbol)) return false;
  // The trimmed text serves only this test; callers go on with the symbol as it was given.
  return !mt5_bridge_core::text::trim_unicode(symbol).empty();
}

mt5_bridge_core::Status open_panel_window(WindowHost& host, std::string_view panel) {
  const auto row = std::ranges::find(panels::all, panel, &panels::Panel::id);
  if (row == panels::all.end()) return fail(fmt::format("Unknown panel: {}", panel));
  const std::string label = panel_window_label(row->id);
  if (host.has_window(label)) {
    host.focus_window(label);
    return {};
  }
  WindowConfig config;
  config.label = label;
  config.url = fmt::format("index.html#panel={}", row->id);
  config.title = fmt::format("Varnello — {}", row->title);
  config.width = row->width;
  config.height = row->height;
  // The minimum never exceeds the opening width: a 400 wide panel gets 400, a 900 wide one gets
  // 520.
  config.min_width = std::min(row->width, 520);
  config.min_height = 240;
  if (auto opened = host.open_window(config); !opened)
    return fail(fmt::format("Could not open the {} window: {}", row->title, opened.error().message));
  return {};
}

mt5_bridge_core::Status open_chart_window(WindowHost& host, std::string_view symbol, std::string_view timeframe) {
  if (!is_valid_chart_symbol(symbol)) return fail(fmt::format("Invalid symbol: {}", symbol));
  namespace timeframes = mt5_bridge_core::protocol::timeframes;
  if (std::ranges::find(timeframes::names, timeframe) == timeframes::names.end())
    return fail(fmt::format("Unknown timeframe: {}", timeframe));
  // The host's open windows are the only record of used slots, so closing a chart frees its label.
  const auto label = free_chart_window_label([&](std::string_view l) { return host.has_window(l); });
  if (!label) return fail(fmt::format("At most {} chart windows can be open", kMaxChartWindows));
  WindowConfig config;
  config.label = *label;
  // The symbol is free text and could hold "&" or "#", which would break up the fragment, so it is
  // encoded. The timeframe has already matched a fixed table.
  config.url = fmt::format("index.html#chart={}&tf={}&id={}", encode_hash_value(symbol), timeframe, *label);
  config.title = fmt::format("Varnello — {} · {}", symbol, timeframe);
  config.width = 1200;
  config.height = 760;
  config.min_width = 640;
  config.min_height = 360;
  // Panel windows keep the zero default.
  config.unfocused_delivery_gap = kUnfocusedChartDeliveryGap;
  if (auto opened = host.open_window(config); !opened)
    return fail(fmt::format("Could not open a chart window: {}", opened.error().message));
  return {};
}

}  // namespace varnello::desktop
