#pragma once
// A stand-in tray host for tests: owns the status-notifier watcher name on the session bus and
// accepts item registrations, as a desktop's tray does.
#include <gio/gio.h>

#include <string>
#include <vector>

namespace varnello::test {

class TrayHost {
 public:
  TrayHost();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool owns_name() const { return owned_; }
  const std::vector<std::string>& items() const { return items_; }

 private:
  static void on_bus(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer self);

  guint owner_ = 0;
  guint registration_ = 0;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  bool owned_ = false;
  std::vector<std::string> items_;
};

}  // namespace varnello::test
