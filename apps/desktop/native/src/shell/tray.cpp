/*
 * Puts a status icon with a two-item menu on the desktop and tracks whether a tray host is showing
 * it. Tray::create does the whole set-up in order: icon file, menu, indicator, signals. When a
 * step fails it returns an error, and the destructor of the half-built Impl handles whatever was
 * set so far. GTK later calls back through static functions whose data pointer is the Impl, so its
 * address must not change while the handlers are connected.
 */
#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "shell/shell_log.hpp"

namespace varnello::shell {

using mt5_bridge_core::fail;

struct Tray::Impl {
  TrayActions actions;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  bool connected = false;

  ~Impl() {
    if (indicator) {
      // Handlers go first: if something else still holds a reference, the indicator outlives the
      // unref below, and a late signal would reach a freed Impl.
      g_signal_handlers_disconnect_by_data(indicator, this);
      g_object_unref(indicator);
    }
    if (menu) gtk_widget_destroy(menu);
  }

  static void on_show(GtkMenuItem*, gpointer data) { static_cast<Impl*>(data)->actions.show(); }
  static void on_quit(GtkMenuItem*, gpointer data) { static_cast<Impl*>(data)->actions.quit(); }
  static void on_connection(AppIndicator*, gboolean connected, gpointer data) {
    static_cast<Impl*>(data)->connected = connected;
    shell_log()->info(connected ? "a tray host shows the icon" : "no tray host shows the icon");
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
Tray::~Tray() = default;

mt5_bridge_core::Result<std::unique_ptr<Tray>> Tray::create(TrayActions actions) {
  auto impl = std::make_unique<Impl>();
  impl->actions = std::move(actions);

  // The indicator takes icons by file: write the built-in icon once to the runtime folder.
  const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / desktop::kIdentifier;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return fail(fmt::format("cannot create the folder {}: {}", dir.string(), g_strerror(errno)));
  const auto& icon = desktop::default_icon_rgba();
  // The pixbuf borrows the pixels instead of copying them. A row is kIconSize * 4 bytes: one byte
  // each for red, green, blue and alpha.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, desktop::kIconSize,
                                               desktop::kIconSize, desktop::kIconSize * 4, nullptr, nullptr);
  const std::filesystem::path icon_path = dir / "tray-icon.png";
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = fmt::format("cannot write the tray icon: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return fail(std::move(message));
  }

  impl->menu = gtk_menu_new();
  g_object_ref_sink(impl->menu);
  GtkWidget* show = gtk_menu_item_new_with_label("Show Varnello");
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit (stops Risk Guard)");
  gtk_widget_set_name(show, "show");
  gtk_widget_set_name(quit, "quit");
  // Moving the unique_ptr into the Tray at the end keeps the same Impl object, so this raw pointer
  // stays valid.
  g_signal_connect(show, "activate", G_CALLBACK(&Impl::on_show), impl.get());
  g_signal_connect(quit, "activate", G_CALLBACK(&Impl::on_quit), impl.get());
  gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), quit);
  gtk_widget_show_all(impl->menu);

  impl->indicator = app_indicator_new("main", icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!impl->indicator) return fail("cannot create the tray icon");
  app_indicator_set_title(impl->indicator, "Varnello — Risk Guard active");
  app_indicator_set_icon_full(impl->indicator, icon_path.c_str(), "Varnello — Risk Guard active");
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Connected before the property is read, so a change between the two steps is not missed.
  g_signal_connect(impl->indicator, "connection-changed", G_CALLBACK(&Impl::on_connection), impl.get());
  gboolean connected = FALSE;
  g_object_get(impl->indicator, "connected", &connected, nullptr);
  impl->connected = connected;
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

bool Tray::connected() const { return impl_->connected; }

}  // namespace varnello::shell
