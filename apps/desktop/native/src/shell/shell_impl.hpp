#pragma once
// What the shell's own files share: the state behind `Shell`, its windows, the outbox of events,
// and the helpers of the two schemes. Internal to the shell: included by shell/*.cpp only.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/json/reader.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"

namespace varnello::shell {

// ---- origins (ipc_scheme.cpp) ----

// The origins whose pages are the application's.
#ifdef VARNELLO_DEV_SERVER
inline constexpr std::array<std::string_view, 2> kLocalOrigins{desktop::kAppOrigin, desktop::kDevServerOrigin};
#else
inline constexpr std::array<std::string_view, 1> kLocalOrigins{desktop::kAppOrigin};
#endif

bool is_local_origin(std::string_view origin);
// "app://localhost/x" belongs to the origin "app://localhost"; "app://localhost.evil/" does not.
bool url_in_local_origin(std::string_view url);

// ---- scheme answers (app_scheme.cpp) ----

// Finishes a scheme request with `body`, taking over `headers`.
void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type, GBytes* body,
            SoupMessageHeaders* headers);
// Bytes that own the text they point at.
GBytes* bytes_of(std::string text);

// ---- events (outbox.cpp) ----

// A text as a JSON string.
std::string json_string(std::string_view text);

// Deliveries run above GTK's redraw (GDK_PRIORITY_REDRAW) so that a quote never waits for the
// windows to paint, below input, and level with the dispatches by which WebKit hands the GTK thread
// its web processes' messages (rendered frames among them), so that the two take turns: a
// delivery is ready at nearly every turn. At the default priority, above those, quotes reached the
// page a little sooner with sixteen chart windows open, but once stalled for half a second.
inline constexpr int kDeliveryPriority = G_PRIORITY_HIGH_IDLE;

struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> listeners;
  bool allow_foreign_load = false;
  // Events for a window the trader is not working in wait for the next delivery due (see
  // `WindowConfig::unfocused_delivery_gap`): without a GPU each delivery that changes the page costs
  // the GTK thread a copy of the rendered frame, and each delivery a message to the web process.
  gint64 unfocused_gap_us = 0;
  std::string held;  // the waiting elements, comma-separated, oldest first
  gint64 last_delivery_us = 0;  // 0: none yet
  guint held_source = 0;  // the timeout that delivers `held`, 0 when none is posted

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (held_source) g_source_remove(held_source);
  }

  bool waits() const { return unfocused_gap_us > 0 && !gtk_window_is_active(window); }
  void evaluate(const std::string& script);
  void deliver_held();
  // Adds one element to what waits and posts its delivery for when it is due.
  void hold(std::string_view element);
};

// An event on its way to the pages: its name, the window it is for (empty: every window) and
// its element of a delivery, `["name",payload]`, written by the thread that emits it.
struct QueuedEvent {
  std::string name;
  std::string target;
  std::string element;
};

// Events emitted since the GTK thread last delivered. Any thread adds to it; the first event of
// a burst posts the one delivery that takes them all, so a stream of quotes costs the GTK thread
// one wake-up per turn, not one per quote.
struct Outbox {
  std::mutex mutex;
  std::vector<QueuedEvent> events;
  guint source = 0;  // the posted delivery, 0 when none is
};

// ---- the shell's state ----

struct Shell::Impl {
  ShellOptions options;
  const desktop::AppContext* context = nullptr;
  CommandHandler* handler = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string page_script;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::uint64_t next_listener_id = 1;
  std::unique_ptr<Tray> tray;
  std::optional<int> exit_code;
  bool in_main_loop = false;
  // Quitting: the pages still to close before the loop ends, and the time-out that ends it anyway.
  std::optional<std::size_t> pages_closing;
  guint quit_timeout = 0;
  bool automation = false;
  mt5_bridge_core::json::Parser parser;
  Outbox outbox;

  ~Impl();

  Window* by_label(std::string_view label) const;
  Window* by_view(WebKitWebView* view) const;
  void quit(int code);
  void end_main_loop();
  static constexpr guint kUnloadWaitMs = 2000;

  // The interface's files (app_scheme.cpp).
  static void on_app_request(WebKitURISchemeRequest* request, gpointer data);

  // Calls from pages, after the check of who is asking (ipc_scheme.cpp).
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data);
  void handle_ipc(WebKitURISchemeRequest* request);

  // The shell's own "plugin:" commands (shell_commands.cpp).
  void run_shell_command(Window& window, const desktop::ipc::Invoke& ipc, desktop::ipc::Responder& reply);
  Result<std::string> shell_command(Window& window, std::string_view command, mt5_bridge_core::json::Value args);

  // Events (outbox.cpp). `enqueue` from any thread; an empty `target` is every window.
  void enqueue(std::string_view event, std::string target, std::string_view payload);
  // On the GTK thread: everything emitted since the last delivery, one script per window.
  void deliver();
  static void on_active_changed(GObject* window, GParamSpec*, gpointer data);

  // Windows and what they may load (shell_windows.cpp).
  Status open(const desktop::WindowConfig& config);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_view_close(WebKitWebView* view, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

  // WebKitWebDriver sessions (automation.cpp).
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
};

}  // namespace varnello::shell
