#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fakes.hpp"
#include "services/user_folders.hpp"

namespace varnello::desktop {
namespace {

TEST(XdgUserFolders, ReadsTheDesktopsUserDirectories) {
  // A scratch home whose XDG user-dirs file names the picture folder and no download folder.
  testing::TempDir home;
  std::filesystem::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);

  XdgUserFolders folders;
  EXPECT_EQ(folders.pictures(), home.path() / "Bilder");
  EXPECT_EQ(folders.downloads(), std::nullopt);
  EXPECT_EQ(snapshot_dir(folders).value(), home.path() / "Bilder" / "Varnello");
  EXPECT_EQ(journal_shots_dir(folders).value(), home.path() / "Bilder" / "Varnello" / "Journal");
}

}  // namespace
}  // namespace varnello::desktop
