/*
 * Answers whether a page may call a shell command, from a name table and a single access entry
 * that are both fixed at compile time. A lookup first searches the sorted names, then checks the
 * page's origin, then matches the window and webview labels against glob patterns. An empty result
 * means refusal, and the caller can word it with the message function. Nothing here changes at run
 * time, so lookups share no mutable state.
 */
#include "config/access_control.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "shared_constants.hpp"

namespace varnello::desktop {

namespace {

// Every window of the program.
constexpr const auto& kWindowPatterns = window_labels::patterns;

// The one capability, resolved: every command below has exactly this entry.
constexpr AccessEntry kLocalEntry{.local = true, .url_pattern = {}, .windows = kWindowPatterns, .webviews = {}, .scope = {}};

// The lambda runs during compilation, so the names can stay grouped by family in the source while
// the finished table is sorted for binary search.
constexpr auto kAllowed = [] {
  // The size must follow the list. A name too many does not compile; a size too large leaves empty
  // names at the end, which sort to the front of the table.
  std::array<std::string_view, 98> names{
      // app
      "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
      "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|supports_multiple_windows",
      "plugin:app|version",
      // event
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      // image
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size",
      // menu
      "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
      "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
      "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
      "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
      // path
      "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
      "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
      "plugin:path|resolve_external_bin",
      // resources
      "plugin:resources|close",
      // tray
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_templated", "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu", "plugin:tray|set_native_icon", "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_show_menu_on_right_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
      "plugin:tray|set_tooltip", "plugin:tray|set_visible", "plugin:tray|show_menu",
      // webview
      "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      // window: the default queries, plus set_title
      "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
      "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
      "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
      "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
      "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
      "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
      "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
      "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
      "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|set_title", "plugin:window|theme",
      "plugin:window|title",
  };
  std::sort(names.begin(), names.end());
  return names;
}();

// Sorting has put equal names side by side, so comparing neighbours finds every duplicate.
static_assert(std::adjacent_find(kAllowed.begin(), kAllowed.end()) == kAllowed.end(), "duplicate command");

// Local and remote never mix: a local entry admits local pages without looking at the address, and
// a remote entry admits only remote pages whose address matches its pattern.
bool context_matches(const AccessEntry& entry, const PageOrigin& origin) {
  if (entry.local != origin.local) return false;
  return entry.local || glob_match(entry.url_pattern, origin.url);
}

// An empty pattern list matches nothing, so an entry without webview patterns is decided by its
// window patterns alone.
bool any_match(std::span<const std::string_view> patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view p) { return glob_match(p, label); });
}

}  // namespace

// Matches the whole text, not a part of it, and "*" is the only special character. For "a*c"
// against "abcbc", the star first takes "b" and the "c" matches, but text is left over. The star
// then grows to "bcb" and the last "c" ends both strings, so the result is true.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison, so a "*" in the pattern is a wildcard even
    // where the text holds a "*" too. It starts out matching the empty run.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and the rest of the pattern is
      // tried again from there. Earlier stars need no second try, since the latest one can absorb
      // whatever they would have.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here. Trailing stars match the empty run, but any other pattern character
  // left over means no match.
  return p == pattern.size();
}

std::span<const std::string_view> allowed_commands() { return kAllowed; }

// The pointers refer to a constant with static lifetime, so callers may keep them and must not
// free them. As the one entry is local, a remote page gets an empty list for every command.
std::vector<const AccessEntry*> access_lookup(std::string_view command, std::string_view window_label,
                                              std::string_view webview_label, const PageOrigin& origin) {
  if (!std::binary_search(kAllowed.begin(), kAllowed.end(), command)) return {};
  std::vector<const AccessEntry*> kept;
  for (const AccessEntry* entry : {&kLocalEntry}) {
    if (!context_matches(*entry, origin)) continue;
    // Either label is enough, and the entry is added once even if both match.
    if (any_match(entry->webviews, webview_label) || any_match(entry->windows, window_label)) kept.push_back(entry);
  }
  return kept;
}

std::string not_allowed_message(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace varnello::desktop
