/*
 * String helpers that name panel and chart windows and make text fit for a window address's
 * fragment.
 */
#include "windows.hpp"

#include <fmt/format.h>

namespace varnello::desktop {

// "Risk_Guard" gives "panel-risk-guard"; ids that differ only in case, or in "_" against "-",
// share one label.
std::string panel_window_label(std::string_view panel_id) {
  std::string label(window_labels::panel_prefix);
  for (char c : panel_id) {
    if (c >= 'A' && c <= 'Z')
      label += static_cast<char>(c - 'A' + 'a');
    else
      label += c == '_' ? '-' : c;
  }
  return label;
}

// With chart-1 and chart-3 open this returns chart-2, so the slot of a closed window is reused.
std::optional<std::string> free_chart_window_label(const std::function<bool(std::string_view label)>& is_open) {
  for (int n = 1; n <= kMaxChartWindows; ++n) {
    std::string label = fmt::format("{}{}", window_labels::chart_prefix, n);
    if (!is_open(label)) return label;
  }
  return std::nullopt;
}

std::string encode_hash_value(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, because a negative char would index outside the hex table; "é" is the bytes C3 A9
    // and becomes %C3%A9.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

}  // namespace varnello::desktop
