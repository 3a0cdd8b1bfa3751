#pragma once

// The desktop's services that the command bodies need, in one place for the dispatcher: the
// keyring, notifications, the opener and the user's folders. Tests build one from fakes.

#include <memory>

#include "services/ai_keys.hpp"
#include "services/notifier.hpp"
#include "services/opener.hpp"
#include "services/user_folders.hpp"

namespace varnello::desktop {

struct DesktopServices {
  SecretStoreFactory secrets;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<Spawner> spawner;
  std::shared_ptr<const UserFolders> folders;

  // The real ones: OsKeychain, libnotify, posix_spawnp, the XDG user directories.
  static DesktopServices system();
};

}  // namespace varnello::desktop
