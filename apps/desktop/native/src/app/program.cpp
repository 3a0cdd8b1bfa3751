// The program: the shell around the program core, its command handler and the event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>


#include "app/startup.hpp"
#include "config/app_config.hpp"
#include "config/embedded_files.hpp"
#include "ipc/dispatcher.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "shell/shell.hpp"

namespace varnello::desktop {

using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

// ---- the program -----------------------------------------------------------------------------

namespace {

class ShellWindows final : public WindowHost {
 public:
  explicit ShellWindows(shell::Shell& s) : shell_(s) {}
  bool has_window(std::string_view label) const override { return shell_.has_window(label); }
  void focus_window(std::string_view label) override { shell_.focus_window(label); }
  Status open_window(const WindowConfig& config) override { return shell_.open_window(config); }

 private:
  shell::Shell& shell_;
};

class Handler final : public shell::CommandHandler {
 public:
  explicit Handler(const ipc::CommandContext& context) : context_(context) {}

  void handle(ipc::Invoke invoke, ipc::Responder responder) override {
    const std::string command = invoke.command;
    if (!ipc::dispatch_ipc_command(context_, std::move(invoke), responder))
      responder.error(ipc::command_not_found(command));
  }

 private:
  const ipc::CommandContext& context_;
};

// The configuration is built on a thread of its own with an 8 MiB stack, whatever the main
// thread has.
Result<AppContext> build_context_on_large_stack() {
  struct Job {
    std::optional<Result<AppContext>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result = build_app_context(varnello_interface_files());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::fprintf(stderr, "cannot start the configuration thread with an 8 MiB stack\n");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

int fatal(std::string_view error) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kFatalMessage.size()), kFatalMessage.data(),
               static_cast<int>(error.size()), error.data());
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  if (auto logging = install_logging(log_filter(std::getenv("SPDLOG_LEVEL")), std::getenv("NO_COLOR") != nullptr);
      !logging) {
    std::fprintf(stderr, "%s\n", logging.error().message.c_str());
    return 1;
  }
  const auto log = mt5_bridge_core::log::logger(kAppLogTarget);

  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") {
#ifdef VARNELLO_TEST_BUILD
      automation = true;
#else
      log->warn("--automation is only honoured by test builds");
#endif
    }
  }

  auto context = build_context_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "cannot build the application configuration: %s\n", context.error().message.c_str());
    return kContextExitCode;
  }

  auto created = shell::Shell::create({.context = &*context, .handler = nullptr, .automation = automation, .web_data_dir = std::nullopt});
  if (!created) return fatal(created.error().message);
  shell::Shell& app = **created;
  // Declared after the shell, so calls still queued at exit are rejected while it exists.
  Runtime runtime;
  for (const auto& window : context->windows)
    if (auto opened = app.open_window(startup_window(window, std::getenv("VARNELLO_CLOUD_API_URL"))); !opened)
      return fatal(opened.error().message);

  // The set-up hook: tray, program core, the managed state and the command handler, all before
  // the event loop serves a page.
  if (auto tray = app.build_tray(); !tray) return fatal(tray.error().message);
  auto state = setup_core(runtime, default_data_dir(),
                          [&app](std::string_view text) { app.emit_text(kBridgeEventName, text); },
                          bridge_bind_addr());
  if (!state) return fatal(state.error().message);

  ShellWindows windows(app);
  ipc::CommandContext commands{.state = &*state,
                               .services = DesktopServices::system(),
                               .windows = &windows,
                               .post_ui = [](std::function<void()> fn) { shell::Shell::post(std::move(fn)); },
                               .io = &runtime.io(),
                               .pool = &runtime.pool(),
                               .clock = mt5_bridge_core::clock::system_clock()};
  Handler handler(commands);
  app.set_handler(&handler);

  const int code = app.run();
  // Nothing may reach the shell's objects once they are gone.
  app.set_handler(nullptr);
  // A transfer waiting on a silent web service would hold the pool's threads, and the exit with them.
  state->cloud.client().abort_transfers();
  runtime.stop();
  return code;
}

}  // namespace varnello::desktop
