#pragma once
// Start-up: logging, the run time (io thread and blocking pool), the program core (data folder,
// Risk Guard store, Risk Guard, bridge engine, bridge event task) and, in `run`, the shell around it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "ipc/app_state.hpp"
#include "app/bridge_event_task.hpp"
#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/secret_store/secret_store.hpp"

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace varnello::desktop {

inline constexpr std::string_view kDefaultLogFilter = "info,mt5_bridge_core=debug";
inline constexpr std::string_view kRiskDatabaseFile = "risk_guard.sqlite3";
inline constexpr std::string_view kFatalMessage = "error while running Varnello desktop application";

// The filter to install: `env_value` when it is a list of `level` and `logger=level` items with
// known level names, the default otherwise (unset included).
std::string log_filter(const char* env_value);

// Installs the line logger on standard output for the program's loggers with `filter`'s levels.
// Colour is off when `no_color`. Fails when the loggers are already installed.
mt5_bridge_core::Status install_logging(std::string_view filter, bool no_color);

// One io thread running the engine and the async commands, and the blocking pool beside it.
class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io();
  asio::thread_pool& pool();
  // Ends both; pending work is dropped. Called once the event loop has ended.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The application data folder: <user data folder>/app.varnello.desktop.
std::filesystem::path default_data_dir();

// The bridge address: "127.0.0.1:9002", or in test builds VARNELLO_TEST_BRIDGE_ADDR when set.
std::string bridge_bind_addr();

// A start-up window as it opens: the main window's page is told the web service address set for
// this run (`api_url_env`, VARNELLO_CLOUD_API_URL's value or null) as "?cloud-api=", so its sign-in
// forms reach that service; the page itself takes only an address on this computer.
WindowConfig startup_window(WindowConfig window, const char* api_url_env);

// Creates the data folder, opens risk_guard.sqlite3 (5 s busy time-out), builds the Risk Guard and
// the engine, then the cloud store on a second connection to the same file with `bridge_token`
// (none: the desktop keyring's "cloud-bridge-token" item) and the cloud sync service, and starts
// the bridge event task with `emit`. The first failing step ends it with its error; nothing is
// started then.
mt5_bridge_core::Result<AppBridgeState> setup_core(
    Runtime& runtime, const std::filesystem::path& data_dir, EventSink emit, std::string bind_addr,
    std::shared_ptr<mt5_bridge_core::secret_store::SecretStore> bridge_token = nullptr);

// The whole program; returns the process's exit code.
int run(int argc, char** argv);

}  // namespace varnello::desktop
