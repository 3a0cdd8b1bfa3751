#pragma once
// What the MetaTrader 5 set-up reads of the machine and does to it: the environment, the process
// table, starting programs, and the passing of time while a terminal closes. The set-up's
// functions take these as parameters; `system_host` gives the real ones, tests their own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"

namespace varnello::desktop::mt5_setup {

// The environment variables the set-up looks at.
struct Environment {
  std::optional<std::filesystem::path> appdata = std::nullopt;
  std::optional<std::filesystem::path> home = std::nullopt;
  std::optional<std::filesystem::path> wineprefix = std::nullopt;

  // "APPDATA", "HOME" and "WINEPREFIX" of this process (set means present, even when empty).
  static Environment of_process();
};

// One running process.
struct RunningProcess {
  std::uint32_t pid = 0;
  std::optional<std::filesystem::path> exe;  // none when the system does not say
  std::vector<std::string> args;              // the command line's arguments as bytes
};

// A snapshot of the running processes.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // An unreadable table gives an empty list.
  virtual std::vector<RunningProcess> list() const = 0;
};

// Starting programs by argument vector, never through a shell.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Runs argv[0] (looked up in PATH) and waits for it to end; its exit status is not looked at.
  // Error: the system's text of why it could not be started.
  virtual mt5_bridge_core::Status run(std::span<const std::string> argv) = 0;
  // Starts argv[0] and does not wait for it. Error: the system's text of why it could not start.
  virtual mt5_bridge_core::Status start(std::span<const std::string> argv) = 0;
  // Runs argv[0] with `environment` ("NAME=value") added to this process's and waits for it at
  // most `timeout`; one still running then is killed. Gives whether it ended in time. Error: the
  // system's text of why it could not be started.
  virtual mt5_bridge_core::Result<bool> run_waiting(std::span<const std::string> argv,
                                                    std::span<const std::string> environment,
                                                    std::chrono::milliseconds timeout) = 0;
};

// Monotonic time for waiting on a terminal to close.
class Waiting {
 public:
  virtual ~Waiting() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

struct Host {
  Environment env;
  std::shared_ptr<const ProcessTable> processes;
  std::shared_ptr<ProcessControl> control;
  std::shared_ptr<Waiting> waiting;
};

// This process's environment, /proc, posix_spawn and the steady clock.
std::shared_ptr<const Host> system_host();

// A command line is looked at for the terminal's program path, which comes first: what a process
// passes beyond this many bytes is not read.
inline constexpr std::size_t kCommandLineCap = 64 * 1024;

// The process table read from /proc: each process's executable link and command line.
class ProcFsTable final : public ProcessTable {
 public:
  explicit ProcFsTable(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
  std::vector<RunningProcess> list() const override;

 private:
  std::filesystem::path proc_;
};

}  // namespace varnello::desktop::mt5_setup
