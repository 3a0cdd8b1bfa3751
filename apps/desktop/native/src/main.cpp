// The desktop program: builds the application context, opens the start-up windows and the tray,
// and runs the main loop. The bridge and the command dispatcher join here later.
#include <pthread.h>

#include <cstring>
#include <optional>
#include <string_view>

#include <spdlog/spdlog.h>

#include "config/app_config.hpp"
#include "shell/shell.hpp"

namespace {

using varnello::desktop::AppContext;

// The context is built on a thread of its own with an 8 MiB stack, whatever the main thread has.
std::optional<mt5_bridge_core::Result<AppContext>> build_context_on_large_stack() {
  struct Job {
    std::optional<mt5_bridge_core::Result<AppContext>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result = varnello::desktop::build_app_context(varnello_interface_files());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
#ifdef VARNELLO_TEST_BUILD
      automation = true;
#else
      spdlog::warn("--automation is only honoured by test builds");
#endif
    }
  }

  auto context = build_context_on_large_stack();
  if (!context || !*context) {
    spdlog::error("cannot build the application context: {}",
                  context ? (*context).error().message : std::string("cannot start its thread"));
    return varnello::desktop::kContextExitCode;
  }

  auto shell = varnello::shell::Shell::create({.context = &**context, .handler = nullptr, .automation = automation, .web_data_dir = std::nullopt});
  if (!shell) {
    spdlog::error("cannot start the shell: {}", shell.error().message);
    return 1;
  }
  if (auto tray = (*shell)->build_tray(); !tray) {
    spdlog::error("cannot build the tray: {}", tray.error().message);
    return 1;
  }
  for (const auto& window : (**context).windows) {
    if (auto opened = (*shell)->open_window(window); !opened) {
      spdlog::error("cannot open the window {}: {}", window.label, opened.error().message);
      return 1;
    }
  }
  return (*shell)->run();
}
