#include "commands/window_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "mt5_bridge_core/protocol/timeframes.hpp"
#include "shared_constants.hpp"
#include "windows.hpp"

namespace varnello::desktop {

namespace {

using mt5_bridge_core::fail;

// Decodes one code point of valid UTF-8 (the JSON reader has checked the text) and advances.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  int extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  std::uint32_t cp = extra == 0 ? b0 : extra == 1 ? b0 & 0x1F : extra == 2 ? b0 & 0x0F : b0 & 0x07;
  ++i;
  for (; extra > 0 && i < text.size(); --extra, ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return cp;
}

// Unicode's White_Space property.
bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

bool is_valid_chart_symbol(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > kMaxSymbolBytes) return false;
  bool only_space = true;
  for (std::size_t i = 0; i < symbol.size();) {
    const std::uint32_t cp = next_code_point(symbol, i);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (!is_unicode_space(cp)) only_space = false;
  }
  return !only_space;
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
  const auto label = free_chart_window_label([&](std::string_view l) { return host.has_window(l); });
  if (!label) return fail(fmt::format("At most {} chart windows can be open", kMaxChartWindows));
  WindowConfig config;
  config.label = *label;
  config.url = fmt::format("index.html#chart={}&tf={}&id={}", encode_hash_value(symbol), timeframe, *label);
  config.title = fmt::format("Varnello — {} · {}", symbol, timeframe);
  config.width = 1200;
  config.height = 760;
  config.min_width = 640;
  config.min_height = 360;
  config.unfocused_delivery_gap = kUnfocusedChartDeliveryGap;
  if (auto opened = host.open_window(config); !opened)
    return fail(fmt::format("Could not open a chart window: {}", opened.error().message));
  return {};
}

}  // namespace varnello::desktop
