#pragma once
// A stand-in tray host for tests: owns the status-notifier watcher name on the session bus and
// accepts item registrations, as a desktop's tray does.
#include <gio/gio.h>

#include <functional>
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

  struct MenuItem {
    int id;
    std::string label;
  };
  // Reads the registered item's menu as a host does (async D-Bus calls: the item lives in this
  // process, so `spin` must turn the main loop until `done` holds).
  using Spin = std::function<bool(const std::function<bool()>& done)>;
  std::vector<MenuItem> menu(const Spin& spin);
  // Sends a click on a menu item, as a host does when the user picks it.
  bool click(int id, const Spin& spin);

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
  std::string item_sender_, item_path_, menu_path_;
  GVariant* call(const std::string& bus, const std::string& path, const char* interface, const char* method,
                 GVariant* args, const Spin& spin);
};

}  // namespace varnello::test
