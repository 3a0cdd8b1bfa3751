/*
 * Assembles the real keyring, notifier, program starter and user folders into one DesktopServices
 * value.
 */
#include "services/desktop_services.hpp"

namespace varnello::desktop {

DesktopServices DesktopServices::system() {
  return DesktopServices{os_keychain_factory(), std::make_shared<LibnotifyNotifier>(),
                         std::make_shared<PosixSpawner>(), std::make_shared<XdgUserFolders>()};
}

}  // namespace varnello::desktop
