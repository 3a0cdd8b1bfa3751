#include "services/user_folders.hpp"

#include <glib.h>

namespace varnello::desktop {
namespace {

std::optional<std::filesystem::path> special_dir(GUserDirectory which) {
  const gchar* dir = g_get_user_special_dir(which);
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace

std::optional<std::filesystem::path> XdgUserFolders::pictures() const {
  return special_dir(G_USER_DIRECTORY_PICTURES);
}

std::optional<std::filesystem::path> XdgUserFolders::downloads() const {
  return special_dir(G_USER_DIRECTORY_DOWNLOAD);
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
