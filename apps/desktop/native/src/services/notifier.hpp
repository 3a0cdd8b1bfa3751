#pragma once

// Desktop notifications through the freedesktop notification service.

#include <string_view>

#include "mt5_bridge_core/error/error.hpp"

namespace varnello::desktop {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification with a title and a body; the error is the service's own text.
  virtual mt5_bridge_core::Status show(std::string_view title, std::string_view body) = 0;
};

// libnotify over the session bus. No icon, sound, actions or time-out of its own. Blocks until
// the notification service has answered (a short D-Bus call).
class LibnotifyNotifier final : public Notifier {
 public:
  mt5_bridge_core::Status show(std::string_view title, std::string_view body) override;
};

// IPC `notify_os` {title, body} (sync): shows the notification. Error: the service's error text.
mt5_bridge_core::Status notify_os(Notifier& notifier, std::string_view title, std::string_view body);

}  // namespace varnello::desktop
