#include "services/user_folders.hpp"

#include <glib.h>

namespace varnello::desktop {
namespace {

// The folder user-dirs.dirs names; without one (the file is missing or leaves it out), the
// folder of the usual name in the home folder when it exists, and else, as XDG falls back for a
// folder it is not told, the home folder itself where `home_fallback` says so.
std::optional<std::filesystem::path> special_dir(GUserDirectory which, const char* usual_name, bool home_fallback) {
  if (const gchar* dir = g_get_user_special_dir(which); dir != nullptr && *dir != '\0') return std::filesystem::path(dir);
  const gchar* home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return std::nullopt;
  std::error_code ec;
  std::filesystem::path usual = std::filesystem::path(home) / usual_name;
  if (std::filesystem::is_directory(usual, ec)) return usual;
  if (home_fallback) return std::filesystem::path(home);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> XdgUserFolders::pictures() const {
  return special_dir(G_USER_DIRECTORY_PICTURES, "Pictures", false);
}

std::optional<std::filesystem::path> XdgUserFolders::downloads() const {
  return special_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads", true);
}

mt5_bridge_core::Result<std::filesystem::path> snapshot_dir(const UserFolders& folders) {
  if (auto pictures = folders.pictures()) return *pictures / "Varnello";
  if (auto downloads = folders.downloads()) return *downloads / "Varnello";
  return mt5_bridge_core::fail(std::string(kNoUserFolder));
}

mt5_bridge_core::Result<std::filesystem::path> journal_shots_dir(const UserFolders& folders) {
  MT5_TRY_ASSIGN(auto dir, snapshot_dir(folders));
  return dir / "Journal";
}

}  // namespace varnello::desktop
