// The shell itself: GTK and the one web context with its two schemes and the page interface, the
// state's lifetime, the tray, and the main loop. The schemes, the shell's own commands, the events,
// the windows and automation each have a file of their own beside this one.
#include "shell/shell.hpp"

#include <glib-unix.h>
#include <fmt/format.h>

#include <array>
#include <csignal>

#include "shell/page_interface.hpp"
#include "shell/shell_impl.hpp"
#include "shell/shell_log.hpp"
#include "windows.hpp"

namespace varnello::shell {

using mt5_bridge_core::fail;

namespace {

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

// ---- the shell's state --------------------------------------------------------------------------

Shell::Impl::~Impl() {
  {
    std::lock_guard lock(outbox.mutex);
    if (outbox.source) g_source_remove(outbox.source);
    outbox.source = 0;
  }
  for (auto& [label, w] : windows) {
    g_signal_handlers_disconnect_by_data(w->window, this);
    g_signal_handlers_disconnect_by_data(w->view, this);
    gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  windows.clear();
  tray.reset();
  if (content) g_object_unref(content);
  if (web_context) g_object_unref(web_context);
}

Window* Shell::Impl::by_label(std::string_view label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

Window* Shell::Impl::by_view(WebKitWebView* view) const {
  for (const auto& [label, w] : windows)
    if (w->view == view) return w.get();
  return nullptr;
}

// Each page first runs its unload handlers (a drawing whose write waits for its timer is written
// there); the loop ends once every page has closed, or after a short wait for one that hangs.
void Shell::Impl::quit(int code) {
  exit_code = code;
  if (!in_main_loop || pages_closing) return;
  pages_closing = windows.size();
  if (windows.empty()) return end_main_loop();
  for (auto& [label, w] : windows) webkit_web_view_try_close(w->view);
  quit_timeout = g_timeout_add(
      kUnloadWaitMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        self->quit_timeout = 0;
        self->end_main_loop();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Shell::Impl::end_main_loop() {
  if (quit_timeout) g_source_remove(quit_timeout);
  quit_timeout = 0;
  if (in_main_loop) gtk_main_quit();
}

// ---- Shell ------------------------------------------------------------------------------------

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

Result<std::unique_ptr<Shell>> Shell::create(ShellOptions options) {
  if (!options.context || !options.context->files) return fail("the shell needs the application context");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
  // Without a GPU render node, WebKit's DMA-BUF renderer draws through software GL in both the web
  // and the UI process: slower to first paint and about twice the memory per window of its
  // shared-memory path. A setting the user made wins.
  if (!has_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The interface is dark, but GTK draws the web view's own pop-ups (a select's list, context
  // menus) in the desktop's theme, white on most desktops, unless the dark variant is asked for.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->context = options.context;
  impl->handler = options.handler;
#ifdef VARNELLO_TEST_BUILD
  impl->automation = options.automation;
#endif

  std::filesystem::path data_dir, cache_dir;
  if (options.web_data_dir) {
    data_dir = *options.web_data_dir / "data";
    cache_dir = *options.web_data_dir / "cache";
  } else {
    data_dir = std::filesystem::path(g_get_user_data_dir()) / desktop::kIdentifier / "webview";
    cache_dir = std::filesystem::path(g_get_user_cache_dir()) / desktop::kIdentifier / "webview";
  }
  for (const auto& dir : {data_dir, cache_dir})
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
      return fail(fmt::format("cannot create the folder {}: {}", dir.string(), g_strerror(errno)));

  // One context for every window: local storage, its events and IndexedDB are shared between them.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  impl->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(impl->web_context, std::string(desktop::kAppScheme).c_str(),
                                         &Impl::on_app_request, impl.get(), nullptr);
  webkit_web_context_register_uri_scheme(impl->web_context, std::string(desktop::kIpcScheme).c_str(),
                                         &Impl::on_ipc_request, impl.get(), nullptr);
  // The app scheme behaves as a secure origin with its own storage; ipc stays a plain scheme
  // (registering it as local breaks every fetch to it).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(desktop::kAppScheme).c_str());
  if (impl->automation) {
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(&Impl::on_automation_started), impl.get());
  }

  impl->page_script = page_interface_script(kLocalOrigins);
  impl->content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(impl->page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl->content, script);
  webkit_user_script_unref(script);

  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

void Shell::set_handler(CommandHandler* handler) { impl_->handler = handler; }

Status Shell::build_tray() {
  if (impl_->tray) return {};
  Impl* impl = impl_.get();
  MT5_TRY_ASSIGN(impl->tray, Tray::create(TrayActions{
                                 .show = [this] { focus_window(desktop::kMainWindowLabel); },
                                 .quit = [impl] { impl->quit(0); },
                             }));
  return {};
}

bool Shell::tray_connected() const { return impl_->tray && impl_->tray->connected(); }

int Shell::run() {
  if (impl_->exit_code) return *impl_->exit_code;
  // A session's log-out (SIGTERM) and Ctrl+C (SIGINT) end the program as the tray's Quit does,
  // handled on the main loop. Once it has ended, a second signal ends the process at once.
  const auto on_signal = +[](gpointer data) -> gboolean {
    shell_log()->info("quit signal received: quitting");
    static_cast<Impl*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
  };
  const std::array<guint, 2> signal_sources{g_unix_signal_add(SIGTERM, on_signal, impl_.get()),
                                            g_unix_signal_add(SIGINT, on_signal, impl_.get())};
  impl_->in_main_loop = true;
  gtk_main();
  impl_->in_main_loop = false;
  for (const guint source : signal_sources) g_source_remove(source);
  return impl_->exit_code.value_or(0);
}

void Shell::quit(int exit_code) { impl_->quit(exit_code); }

std::optional<int> Shell::exit_requested() const { return impl_->exit_code; }

void Shell::post(std::function<void()> fn) {
  auto* held = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool Shell::iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  bool expired = false;
  const guint timer = g_timeout_add(static_cast<guint>(timeout.count()), [](gpointer p) -> gboolean {
    *static_cast<bool*>(p) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

}  // namespace varnello::shell
