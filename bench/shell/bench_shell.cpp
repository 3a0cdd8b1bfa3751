// Start-up cost of the desktop shell under Xvfb: cold start to the first painted frame of the main
// window, and the proportional memory (PSS) of the shell with every process under it (UI, web and
// network processes) with the main window alone and with four chart windows beside it, opened as
// the program opens them. Without the program's core their pages get no quotes and their commands
// fail; the memory of the whole program with live windows is bench-latency's figure. Prints one
// line per figure.
//
// The program starts its own Xvfb, then runs itself again (in a D-Bus session of its own) as the
// measured child, so that the child's clock starts at its own exec.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../process_tree.hpp"
#include "commands/window_commands.hpp"
#include "config/app_config.hpp"
#include "shell/shell.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Milliseconds since this process was exec'd (its start time in /proc against the boot clock).
double ms_since_exec() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double start_ms = 1000.0 * static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 - start_ms;
}

// How long ago (ms) the page first painted, from the paint-timing entries; null until it has.
const char* kPaintedAgo = R"(
  const paint = performance.getEntriesByType('paint')[0];
  return paint ? performance.now() - paint.startTime : null;)";

// Returns the time since exec at which the window first painted.
std::optional<double> first_paint(varnello::shell::Shell& shell, const std::string& label) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::optional<std::string> ago;
    shell.run_script(label, kPaintedAgo, [&](auto r) { ago = r ? *r : "null"; });
    shell.iterate_until([&] { return ago.has_value(); }, 10s);
    const double now = ms_since_exec();
    if (ago && *ago != "null") return now - std::stod(*ago);
    shell.iterate_until([] { return false; }, 10ms);
  }
  return std::nullopt;
}

class ShellWindows final : public varnello::desktop::WindowHost {
 public:
  explicit ShellWindows(varnello::shell::Shell& s) : shell_(s) {}
  bool has_window(std::string_view label) const override { return shell_.has_window(label); }
  void focus_window(std::string_view label) override { shell_.focus_window(label); }
  mt5_bridge_core::Status open_window(const varnello::desktop::WindowConfig& config) override {
    return shell_.open_window(config);
  }

 private:
  varnello::shell::Shell& shell_;
};

int measure() {
  auto context = varnello::desktop::build_app_context(varnello_interface_files());
  if (!context) return std::fprintf(stderr, "context: %s\n", context.error().message.c_str()), 1;
  auto shell = varnello::shell::Shell::create(
      {.context = &*context, .handler = nullptr, .automation = false, .web_data_dir = std::nullopt});
  if (!shell) return std::fprintf(stderr, "shell: %s\n", shell.error().message.c_str()), 1;
  if (!(*shell)->open_window(context->windows.front())) return 1;
  const auto painted = first_paint(**shell, "main");
  if (!painted) return std::fprintf(stderr, "the main window never painted\n"), 1;
  std::printf("shell cold start to first painted frame: %.0f ms (target <= 1000 ms)\n", *painted);

  auto settle = [&] { (*shell)->iterate_until([] { return false; }, 1500ms); };
  settle();
  std::printf("shell PSS, one window: %.0f MiB\n", bench_proc::tree_pss_mib(getpid()));
  ShellWindows windows(**shell);
  for (int n = 1; n <= 4; ++n) {
    if (!varnello::desktop::open_chart_window(windows, "XAUUSD", "M15")) return 1;
    if (!first_paint(**shell, "chart-" + std::to_string(n))) return 1;
  }
  settle();
  std::printf("shell PSS, main window and four chart windows: %.0f MiB (target <= 600 MiB)\n", bench_proc::tree_pss_mib(getpid()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--measure") return measure();

  char scratch_template[] = "/tmp/bench-shell-XXXXXX";
  const fs::path scratch = mkdtemp(scratch_template);
  for (const char* dir : {"home", "data", "cache", "config", "runtime"}) fs::create_directories(scratch / dir);
  fs::permissions(scratch / "runtime", fs::perms::owner_all);
  setenv("HOME", (scratch / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

  int fds[2];
  if (pipe(fds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  const char* xvfb_argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr};
  pid_t xvfb = 0;
  if (posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(xvfb_argv), environ) != 0) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char display[32] = {};
  const ssize_t n = read(fds[0], display, sizeof display - 1);
  close(fds[0]);
  int status = 1;
  if (n > 0) {
    std::string name = ":" + std::string(display, static_cast<std::size_t>(n));
    name.erase(name.find_last_not_of("\n ") + 1);
    setenv("DISPLAY", name.c_str(), 1);
    // A session bus of its own: without one, the web process waits for D-Bus time-outs at start.
    const std::string self = fs::read_symlink("/proc/self/exe");
    const char* child_argv[] = {"dbus-run-session", "--", self.c_str(), "--measure", nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "dbus-run-session", nullptr, nullptr, const_cast<char**>(child_argv), environ) == 0)
      waitpid(child, &status, 0);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  fs::remove_all(scratch);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
