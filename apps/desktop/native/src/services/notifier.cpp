#include "services/notifier.hpp"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

namespace varnello::desktop {

mt5_bridge_core::Status LibnotifyNotifier::show(std::string_view title, std::string_view body) {
  // libnotify keeps process-wide state; initialise it once, whichever thread comes first.
  static std::once_flag once;
  std::call_once(once, [] { notify_init("Varnello MT5 Terminal"); });

  const std::string title_text(title);
  const std::string body_text(body);
  NotifyNotification* n = notify_notification_new(title_text.c_str(), body_text.c_str(), nullptr);
  GError* err = nullptr;
  const gboolean shown = notify_notification_show(n, &err);
  g_object_unref(n);
  if (!shown || err != nullptr) {
    std::string text = err != nullptr ? err->message : "the notification service did not show it";
    if (err != nullptr) g_error_free(err);
    return mt5_bridge_core::fail(std::move(text));
  }
  return {};
}

mt5_bridge_core::Status notify_os(Notifier& notifier, std::string_view title, std::string_view body) {
  return notifier.show(title, body);
}

}  // namespace varnello::desktop
