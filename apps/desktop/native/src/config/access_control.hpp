#pragma once
// Which of the shell's own commands ("plugin:<family>|<command>") a page may call, from which
// windows and from which kind of page. Resolved when the program is built; only looked up at run time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnello::desktop {

// Where the calling page comes from: the application's own pages are local, anything else remote.
struct PageOrigin {
  bool local = true;
  std::string url;  // the page's address when remote
};

struct AccessEntry {
  bool local = true;                  // the context: local pages, or remote pages matching url_pattern
  std::string_view url_pattern;       // remote entries only
  std::span<const std::string_view> windows;   // glob patterns of window labels
  std::span<const std::string_view> webviews;  // glob patterns of webview labels
  std::optional<std::string_view> scope;
};

// "*" stands for any run of characters, the empty run included.
bool glob_match(std::string_view pattern, std::string_view text);

// The full names of every allowed shell command, sorted.
std::span<const std::string_view> allowed_commands();

// The entries of the allowed-command table that admit this caller, or an empty list.
std::vector<const AccessEntry*> access_lookup(std::string_view command, std::string_view window_label,
                                              std::string_view webview_label, const PageOrigin& origin);

// The rejection text of a shell command that the lookup refused.
std::string not_allowed_message(std::string_view command);

}  // namespace varnello::desktop
