#pragma once

// Where the product keeps its pictures: a "Varnello" folder below the user's picture folder, or
// below the download folder when the desktop names no picture folder.

#include <filesystem>
#include <optional>

#include "mt5_bridge_core/error/error.hpp"

namespace varnello::desktop {

// The user's folders as the desktop reports them; tests point them at a temporary folder.
class UserFolders {
 public:
  virtual ~UserFolders() = default;
  virtual std::optional<std::filesystem::path> pictures() const = 0;
  virtual std::optional<std::filesystem::path> downloads() const = 0;
};

// The XDG user directories through GLib (g_get_user_special_dir). Where user-dirs.dirs names no
// folder: ~/Pictures and ~/Downloads when they exist, and the home folder for downloads.
class XdgUserFolders final : public UserFolders {
 public:
  std::optional<std::filesystem::path> pictures() const override;
  std::optional<std::filesystem::path> downloads() const override;
};

inline constexpr std::string_view kNoUserFolder = "Could not find your Pictures or Downloads folder";

// pictures/"Varnello", else downloads/"Varnello"; neither known: kNoUserFolder. Creates nothing.
mt5_bridge_core::Result<std::filesystem::path> snapshot_dir(const UserFolders& folders);

// snapshot_dir/"Journal", the root of the journal screenshot tree. Creates nothing.
mt5_bridge_core::Result<std::filesystem::path> journal_shots_dir(const UserFolders& folders);

}  // namespace varnello::desktop
