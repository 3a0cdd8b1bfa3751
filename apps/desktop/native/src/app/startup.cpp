/*
 * Installs logging, runs the io thread and the blocking pool, and builds the program core on top
 * of them. The level text accepted by log_filter is what install_logging loads before it makes its
 * loggers. Runtime owns the io context with its one thread and the pool; setup_core gives the
 * first to the engine and the second to the cloud client, so the Runtime must outlive the state it
 * returns. The bridge event task is spawned last, after the steps that can fail.
 */
#include "app/startup.hpp"

#include <glib.h>
#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "config/app_config.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "windows.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace varnello::desktop {

namespace cloud_sync = mt5_bridge_core::cloud_sync;
namespace mt5_server = mt5_bridge_core::mt5_server;
namespace risk_guard = mt5_bridge_core::risk_guard;
using mt5_bridge_core::fail;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

// ---- logging ---------------------------------------------------------------------------------

namespace {

// Only blanks and tabs go. A line break stays in the item, which then has no known level and turns
// the whole filter down.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// spdlog answers off for a name it does not know, so off counts only when the text itself says it:
// "Debug" is lowered and passes, "loud" comes back as off and fails.
bool is_level_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return spdlog::level::from_str(lower) != spdlog::level::off || lower == "off";
}

}  // namespace

// The list is taken whole or not at all. In "info, app=loud" the first item passes, but "loud" is
// no level, so the default is returned; a good list is returned exactly as written.
std::string log_filter(const char* env_value) {
  if (env_value == nullptr) return std::string(kDefaultLogFilter);
  std::string_view rest = env_value;
  bool any = false;
  while (!rest.empty() || !any) {
    const auto comma = rest.find(',');
    const std::string_view item = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (item.empty()) {
      // Empty items are skipped, so "info,,app=debug" passes. A text of nothing but commas and
      // blanks ends here with `any` still false and gives the default.
      if (rest.empty()) break;
      continue;
    }
    const auto eq = item.find('=');
    const std::string_view level = eq == std::string_view::npos ? item : trim(item.substr(eq + 1));
    // "=debug" has a level but names no logger.
    if (eq != std::string_view::npos && trim(item.substr(0, eq)).empty()) return std::string(kDefaultLogFilter);
    if (!is_level_name(level)) return std::string(kDefaultLogFilter);
    any = true;
  }
  return any ? std::string(env_value) : std::string(kDefaultLogFilter);
}

// spdlog throws when a logger's name is already registered, and the catch turns that into a failed
// Status. The loggers share one sink, whose mutex keeps lines from different threads apart.
Status install_logging(std::string_view filter, bool no_color) {
  try {
    spdlog::cfg::helpers::load_levels(std::string(filter));
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(no_color ? spdlog::color_mode::never
                                                                               : spdlog::color_mode::automatic);
    // The registry hands its formatter to every logger it initialises, ours and later ones.
    // Every message escaped: a value from outside never makes a line of its own.
    spdlog::set_formatter(
        mt5_bridge_core::log::line_formatter("%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc));
    std::shared_ptr<spdlog::logger> app;
    for (std::string_view name : {mt5_bridge_core::log::kCoreLogger, kAppLogTarget, kShellLogTarget}) {
      auto logger = std::make_shared<spdlog::logger>(std::string(name), sink);
      // Registers it and gives it the level loaded above for its name.
      spdlog::initialize_logger(logger);
      if (name == kAppLogTarget) app = logger;
    }
    spdlog::set_default_logger(app);
  } catch (const spdlog::spdlog_ex& e) {
    return fail(e.what());
  }
  return {};
}

// ---- run time --------------------------------------------------------------------------------

struct Runtime::Impl {
  // Members are built in this order and the thread starts running at once, so the context and its
  // work guard must stay above it. Without the guard, run() would return as soon as it had nothing
  // to do.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::thread_pool pool{4};
  std::thread thread{[this] { io.run(); }};
  std::once_flag stopped;
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() { stop(); }
asio::io_context& Runtime::io() { return impl_->io; }
asio::thread_pool& Runtime::pool() { return impl_->pool; }
// Runs once, though both the program and the destructor call it. Queued pool work is dropped, but
// join() waits for calls already running, so a blocked one delays the exit. Never call it from the
// io thread or a pool thread, which would then join itself.
void Runtime::stop() {
  std::call_once(impl_->stopped, [this] {
    impl_->work.reset();
    impl_->io.stop();
    impl_->thread.join();
    impl_->pool.stop();
    impl_->pool.join();
  });
}

// ---- program core ----------------------------------------------------------------------------

std::filesystem::path default_data_dir() { return std::filesystem::path(g_get_user_data_dir()) / kIdentifier; }

std::string bridge_bind_addr() {
#ifdef VARNELLO_TEST_BUILD
  // Parallel whole-program tests each give the program a port of their own.
  if (const char* addr = std::getenv("VARNELLO_TEST_BRIDGE_ADDR"); addr && *addr) return addr;
#endif
  return mt5_server::BridgeConfig{}.bind_addr;
}

WindowConfig startup_window(WindowConfig window, const char* api_url_env) {
  if (window.label != kMainWindowLabel || api_url_env == nullptr || *api_url_env == '\0') return window;
  // This starts the query string, so the configured URL must not have one already.
  window.url += "?cloud-api=" + encode_hash_value(api_url_env);
  return window;
}

Result<AppBridgeState> setup_core(Runtime& runtime, const std::filesystem::path& data_dir, EventSink emit,
                                  std::string bind_addr,
                                  std::shared_ptr<mt5_bridge_core::secret_store::SecretStore> bridge_token) {
  std::error_code ec;
  // A folder that already exists is no error, and missing parents are created too.
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(fmt::format("cannot create the data folder {}: {}", data_dir.string(), ec.message()));
  // Both connections have the 5-second busy time-out, so another process holding the database
  // briefly does not fail start-up.
  const auto database = data_dir / kRiskDatabaseFile;
  MT5_TRY_ASSIGN(auto store, mt5_bridge_core::state_store::RiskStateStore::open(database));
  const auto clock = mt5_bridge_core::clock::system_clock();
  mt5_server::BridgeEngine engine(runtime.io(), risk_guard::RiskGuard(std::move(store), clock), clock);
  if (!bridge_token) bridge_token = std::make_shared<mt5_bridge_core::secret_store::OsKeychain>();
  MT5_TRY_ASSIGN(auto cloud_store, cloud_sync::CloudStore::open(database, std::move(bridge_token)));
  // Built before `engine` is moved into the state below; the client's blocking calls go to the
  // pool, not the io thread.
  cloud_sync::CloudSync cloud(engine, std::move(cloud_store), cloud_sync::CloudClient(runtime.pool().get_executor()));
  AppBridgeState state{std::move(engine), std::move(cloud)};
  mt5_server::BridgeConfig config;
  config.bind_addr = std::move(bind_addr);
  // The io thread is already running, so the task may open the port and call `emit` there before
  // this function returns. A port that cannot be bound is only logged and never shows in the
  // result.
  spawn_bridge_event_task(runtime.io(), std::move(emit), std::move(config), state.engine, state.cloud);
  return state;
}

}  // namespace varnello::desktop
