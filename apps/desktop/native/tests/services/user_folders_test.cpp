#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <fstream>

#include "fakes.hpp"
#include "services/user_folders.hpp"

namespace varnello::desktop {
namespace {

// One scratch home for the whole test: GLib reads the home folder once per process. The folders
// and user-dirs.dirs come and go between the steps.
TEST(XdgUserFolders, FollowsUserDirsAndFallsBackToTheUsualFoldersThenHome) {
  testing::TempDir scratch;
  const std::filesystem::path home = scratch.path();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  XdgUserFolders folders;

  // No user-dirs.dirs and no usual folders: the download folder is the home folder.
  EXPECT_EQ(folders.pictures(), std::nullopt);
  EXPECT_EQ(folders.downloads(), home);
  EXPECT_EQ(snapshot_dir(folders).value(), home / "Varnello");

  // No user-dirs.dirs, as on a desktop that never ran xdg-user-dirs: ~/Downloads, then ~/Pictures.
  std::filesystem::create_directories(home / "Downloads");
  EXPECT_EQ(folders.downloads(), home / "Downloads");
  EXPECT_EQ(snapshot_dir(folders).value(), home / "Downloads" / "Varnello");
  std::filesystem::create_directories(home / "Pictures");
  EXPECT_EQ(folders.pictures(), home / "Pictures");
  EXPECT_EQ(snapshot_dir(folders).value(), home / "Pictures" / "Varnello");
  EXPECT_EQ(journal_shots_dir(folders).value(), home / "Pictures" / "Varnello" / "Journal");

  // A user-dirs file that names the picture folder wins over the usual one.
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(folders.pictures(), home / "Bilder");
  EXPECT_EQ(folders.downloads(), home / "Downloads");
  EXPECT_EQ(snapshot_dir(folders).value(), home / "Bilder" / "Varnello");
  EXPECT_EQ(journal_shots_dir(folders).value(), home / "Bilder" / "Varnello" / "Journal");
}

}  // namespace
}  // namespace varnello::desktop
