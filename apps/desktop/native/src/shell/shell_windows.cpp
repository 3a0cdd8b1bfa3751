// The windows: each a GTK window around one web view on the shared context, made as the
// configuration declares it; the close button ("main" hides while a tray host can bring it back);
// and the policy of what a page may load (the app origin only, no new windows).
#include <fmt/format.h>

#include "shell/shell_impl.hpp"
#include "shell/shell_log.hpp"
#include "windows.hpp"

namespace varnello::shell {

using desktop::WindowConfig;
using mt5_bridge_core::fail;

namespace {

// Windows are built by Impl::open, which wires GTK and WebKit signals to the static handlers here
// and then files the window under its label in the shell's map. Closing by the button, by
// request_close or by the web view goes through on_delete, which either keeps the main window or
// lets GTK destroy the window; on_destroy then drops the map entry. Navigations pass
// on_decide_policy, and a newly committed document resets what the window kept for the old one.
// The public Shell methods look windows up by label and run on the GTK thread.
std::string_view base_origin() {
#ifdef VARNELLO_DEV_SERVER
  return desktop::kDevServerOrigin;
#else
  return desktop::kAppOrigin;
#endif
}

}  // namespace

// Returning FALSE lets GTK go on and destroy the window, which leads to on_destroy; TRUE stops
// that. The main window is therefore not destroyed here, even when closing it quits.
gboolean Shell::Impl::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "varnello-label"));
  if (!label || std::string_view(label) != desktop::kMainWindowLabel) return FALSE;
  // Hidden, the main window comes back only through the tray; with no tray host nothing could
  // bring it back, so closing it quits as the tray's Quit does.
  if (self->tray && self->tray->connected()) {
    gtk_widget_hide(widget);
  } else {
    shell_log()->info("no tray host shows the icon: closing the main window quits");
    self->quit(0);
  }
  return TRUE;
}

void Shell::Impl::on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "varnello-label"));
  if (!label) return;
  auto it = self->windows.find(std::string_view(label));
  if (it == self->windows.end()) return;
  // This must come before the erase, which frees the Window holding the view pointer. Without it,
  // a late signal from the view could still reach a handler for a window no longer in the map.
  g_signal_handlers_disconnect_by_data(it->second->view, self);
  self->windows.erase(it);
}

// Returning FALSE leaves the decision to WebKit's default handling; TRUE says it was made here.
// New windows are refused outright, response decisions are left to WebKit, and navigations must
// stay in a local origin.
gboolean Shell::Impl::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  Window* window = self->by_view(view);
  // The permission is used up by the first navigation that meets it, so the next one is checked
  // again.
  if (window && window->allow_foreign_load) {
    window->allow_foreign_load = false;
    return FALSE;
  }
  // A missing address counts as foreign and is denied.
  if (uri && url_in_local_origin(uri)) return FALSE;
  shell_log()->info("denied navigation to {}", uri ? uri : "?");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning null gives WebKit no view to open, so a page's request for a new window yields none.
GtkWidget* Shell::Impl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The web view asks to close (automation ending its session): treat it as the close button.
void Shell::Impl::on_view_close(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // While quitting, each close is only counted, not turned into a window close. With three windows
  // the count goes 3, 2, 1, 0 and the last one ends the main loop; the check for more than zero
  // keeps a further close from wrapping the unsigned count.
  if (self->pages_closing) {
    if (*self->pages_closing > 0 && --*self->pages_closing == 0) self->end_main_loop();
    return;
  }
  if (Window* w = self->by_view(view)) gtk_window_close(w->window);
}

void Shell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners yet; forget those of the one it replaced.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (Window* w = static_cast<Impl*>(data)->by_view(view)) {
    w->listeners.clear();
    // Held events were meant for the replaced document, so the new one must not receive them.
    w->held.clear();
  }
}

Status Shell::Impl::open(const WindowConfig& config) {
  if (by_label(config.label)) return fail(fmt::format("a window labelled {} is already open", config.label));
  auto w = std::make_unique<Window>();
  w->label = config.label;
  // A gap of 250 ms is kept as 250000; a gap of zero means the window never holds events back.
  w->unfocused_gap_us = std::chrono::duration_cast<std::chrono::microseconds>(config.unfocused_delivery_gap).count();

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
#ifdef VARNELLO_TEST_BUILD
  // Page console output in test logs.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  // The context, content manager and automation flag can only be given at construction. The shared
  // content manager brings the page interface script into each window.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(window);
  // The window owns this copy of the label and frees it with itself; on_delete and on_destroy
  // identify the window by it.
  g_object_set_data_full(G_OBJECT(window), "varnello-label", g_strdup(config.label.c_str()), g_free);
  gtk_window_set_title(w->window, config.title.c_str());
  gtk_window_set_default_size(w->window, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  // Only the minimum size is taken from the geometry, as the hint mask names nothing else.
  gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w->window, config.resizable);
  gtk_window_set_decorated(w->window, config.decorations);
  gtk_window_set_deletable(w->window, config.closable);
  gtk_window_set_keep_above(w->window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(w->window, config.skip_taskbar);
  gtk_window_set_accept_focus(w->window, TRUE);
  gtk_window_set_focus_on_map(w->window, config.focus);
  const auto& icon = desktop::default_icon_rgba();
  // The pixbuf points at the icon's bytes without copying them and has no destroy function, so the
  // bytes must outlive it. Each row is four bytes per pixel, RGBA.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, desktop::kIconSize,
                                               desktop::kIconSize, desktop::kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(w->window, pixbuf);
  g_object_unref(pixbuf);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  // Handlers are connected before the load starts, so the first navigation is checked too. They
  // carry this shell as their data, by which the destructor disconnects them.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), this);

  const std::string url = fmt::format("{}/{}", base_origin(), config.url);
  webkit_web_view_load_uri(w->view, url.c_str());
  if (config.maximized) gtk_window_maximize(w->window);
  if (config.fullscreen) gtk_window_fullscreen(w->window);
  if (config.visible) gtk_widget_show_all(window);
  // Ownership moves to the map last, as w is empty afterwards.
  windows.emplace(config.label, std::move(w));
  return {};
}

Status Shell::open_window(const WindowConfig& config) { return impl_->open(config); }

bool Shell::has_window(std::string_view label) const { return impl_->by_label(label) != nullptr; }

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : impl_->windows) labels.push_back(label);
  return labels;
}

bool Shell::is_visible(std::string_view label) const {
  Window* w = impl_->by_label(label);
  return w && gtk_widget_get_visible(GTK_WIDGET(w->window));
}

std::string Shell::title(std::string_view label) const {
  Window* w = impl_->by_label(label);
  const char* t = w ? gtk_window_get_title(w->window) : nullptr;
  // A missing window and an unset title both give an empty string; building a std::string from
  // null is not allowed.
  return t ? t : "";
}

void Shell::focus_window(std::string_view label) {
  Window* w = impl_->by_label(label);
  if (!w) return;
  // Presenting comes last, once the window is neither minimised nor hidden, as the main window is
  // after on_delete hides it.
  gtk_window_deiconify(w->window);
  gtk_widget_show(GTK_WIDGET(w->window));
  gtk_window_present(w->window);
}

void Shell::request_close(std::string_view label) {
  if (Window* w = impl_->by_label(label)) gtk_window_close(w->window);
}

#ifdef VARNELLO_TEST_BUILD
void Shell::load_foreign_page_for_test(std::string_view label, std::string_view html, std::string_view base_uri) {
  Window* w = impl_->by_label(label);
  if (!w) return;
  // The flag must be set before the load, or on_decide_policy would deny the foreign address.
  w->allow_foreign_load = true;
  webkit_web_view_load_html(w->view, std::string(html).c_str(), std::string(base_uri).c_str());
}
#endif

}  // namespace varnello::shell
