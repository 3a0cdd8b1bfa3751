#pragma once
// The desktop shell: GTK windows hosting the embedded interface in WebKit web views, the page
// interface (`window.varnelloShell`), IPC from pages, events to pages, and the tray.
//
// This header includes no GTK or WebKit header; only the shell's own files (shell/*.cpp and its
// private shell_impl.hpp) do.
//
// Threads: every member function runs on the GTK main thread, except `emit`, `emit_to` and
// `post`, and the answers to calls (`ipc::Responder`), which may be given from any thread.
//
// Page interface (frozen `window.varnelloShell`, top frame of application pages only):
//   invoke(command, args?, headers?) -> Promise   JSON args, or a Uint8Array/ArrayBuffer body with the
//                                                 other arguments as "x-" headers; resolves with the
//                                                 JSON answer or a Uint8Array; rejects with
//                                                 Error(native error text)
//   listen(event, handler) -> Promise<unlisten>   events from emit/emit_to, in order
//   setTitle(text) -> Promise<void>               the calling window's title
//
// IPC: `invoke` becomes a POST to ipc://localhost/<command>. Before anything runs, the request must
// come from an application page (app origin, by its Origin header and the sending web view's
// address) in one of the shell's windows; anything else gets 403 and reaches no handler. Commands
// beginning "plugin:" are the shell's own: the access table is asked first ("Command {} not
// allowed by ACL"), then the shell runs plugin:event|listen, unlisten, emit, emit_to,
// plugin:window|set_title, plugin:app|name, version, identifier and plugin:resources|close; other
// allowed ones answer "Command {} not found". Every other command goes to the CommandHandler.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "ipc/call.hpp"
#include "mt5_bridge_core/error/error.hpp"

namespace varnello::shell {

using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

// The application's commands. Called on the GTK thread; may answer at once or later.
// The responder may answer from any thread; the request is finished on the GTK thread.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void handle(desktop::ipc::Invoke call, desktop::ipc::Responder responder) = 0;
};

struct ShellOptions {
  const desktop::AppContext* context = nullptr;  // required; outlives the shell
  CommandHandler* handler = nullptr;             // may be set later with set_handler
  // Let WebKitWebDriver drive the program (test builds only; ignored elsewhere).
  bool automation = false;
  // The folder for web storage; default: <user data dir>/app.varnello.desktop/webview.
  std::optional<std::filesystem::path> web_data_dir;
};

class Shell {
 public:
  // Initialises GTK (fails without a display), the one web context and the two URI schemes.
  static Result<std::unique_ptr<Shell>> create(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_handler(CommandHandler* handler);

  // Opens a window loading `config.url` (relative to the app origin, may carry a "#fragment").
  // Fails when a window with that label is open.
  Status open_window(const desktop::WindowConfig& config);
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  bool is_visible(std::string_view label) const;
  std::string title(std::string_view label) const;
  // Un-minimises, shows and focuses; a missing window is ignored.
  void focus_window(std::string_view label);
  // Asks the window to close as its close button does ("main" hides, others are destroyed).
  void request_close(std::string_view label);

  // Events to the pages' listeners, in order. What is emitted until the GTK thread next takes it
  // goes to each window in one script call; a burst costs the GTK thread one wake-up. A window
  // gets the events its page listens to when they are delivered. `payload_json` is a JSON value;
  // use `emit_text` to send a text (the bridge's "mt5:event" carries the message's JSON text as a
  // string).
  void emit(std::string_view event, std::string payload_json);
  void emit_to(std::string_view label, std::string_view event, std::string payload_json);
  void emit_text(std::string_view event, std::string_view text);

  // The tray icon with "Show Varnello" and "Quit (stops Risk Guard)".
  Status build_tray();
  // Whether a tray host shows the icon. Without one, closing "main" quits instead of hiding,
  // since nothing could bring the window back.
  bool tray_connected() const;

  // Runs the GTK main loop until `quit`; returns its exit code.
  int run();
  void quit(int exit_code);
  std::optional<int> exit_requested() const;

  // Runs `fn` on the GTK thread.
  static void post(std::function<void()> fn);

  // Runs an async function body in a window's page and reports its result as JSON text (for tests
  // and automation helpers; the page's CSP does not apply to it).
  void run_script(std::string_view label, std::string body, std::function<void(Result<std::string>)> done);
  // Turns the main loop until `done()` or the timeout; returns done().
  bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

#ifdef VARNELLO_TEST_BUILD
  // Loads a page of another origin into a window, past the navigation guard (tests of the guards
  // behind it).
  void load_foreign_page_for_test(std::string_view label, std::string_view html, std::string_view base_uri);
#endif

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnello::shell
