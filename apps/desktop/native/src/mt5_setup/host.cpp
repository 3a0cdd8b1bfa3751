/*
 * Implements the pieces a Host is made of: the environment is copied out of this process, running
 * processes are read from /proc, programs are started through PosixSpawner, and waiting uses the
 * steady clock. system_host builds one Host from them and shares it with later callers. Each child
 * started with start_child is also waited for here, so none is left behind as a zombie.
 */
#include "mt5_setup/host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "mt5_setup/data_folder.hpp"
#include "services/opener.hpp"

namespace varnello::desktop::mt5_setup {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return fs::path(value);
}

class PosixControl final : public ProcessControl {
 public:
  mt5_bridge_core::Status run(std::span<const std::string> argv) override {
    MT5_TRY_ASSIGN(const pid_t pid, PosixSpawner::start_child(argv));
    int status = 0;
    // A signal can interrupt the wait before the child has ended. Without the retry the call would
    // return early and the child would never be reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {};
  }
  mt5_bridge_core::Status start(std::span<const std::string> argv) override {
    MT5_TRY(PosixSpawner::start_detached(argv));
    return {};
  }
  mt5_bridge_core::Result<bool> run_waiting(std::span<const std::string> argv, std::span<const std::string> environment,
                                            std::chrono::milliseconds timeout) override {
    MT5_TRY_ASSIGN(const pid_t pid, PosixSpawner::start_child(argv, environment));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      // An error other than EINTR means there is nothing left to wait for, so it counts as ended
      // and no later kill is sent to that pid.
      if (done == pid || (done < 0 && errno != EINTR)) return true;
      // Tested after the poll, so even a timeout of zero looks at the child once.
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    // A killed child still has to be collected. The wait is short because SIGKILL cannot be
    // caught.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
};

class SteadyWaiting final : public Waiting {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Environment Environment::of_process() {
  return Environment{variable("APPDATA"), variable("HOME"), variable("WINEPREFIX")};
}

std::vector<RunningProcess> ProcFsTable::list() const {
  std::vector<RunningProcess> out;
  std::error_code ec;
  fs::directory_iterator it(proc_, ec);
  // An error on opening or advancing ends the loop, and the entries gathered so far are returned.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::uint32_t pid = 0;
    const auto [last, parse] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are wholly a number are processes: "1234" passes, while "self" and "12ab"
    // are skipped.
    if (parse != std::errc() || last != name.data() + name.size()) continue;
    RunningProcess process;
    process.pid = pid;
    std::error_code link_ec;
    fs::path exe = fs::read_symlink(it->path() / "exe", link_ec);
    if (!link_ec) process.exe = std::move(exe);
    // The arguments, each ended by a NUL; a process that ended meanwhile reads as empty.
    const OwnedFd in(::open((it->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    const std::string cmdline = in.get() < 0 ? std::string() : read_at_most(in.get(), kCommandLineCap).value_or("");
    // "a\0b\0" gives "a" and "b". A last piece without its NUL, as when the cap cuts it, runs to
    // the end.
    for (std::size_t start = 0; start < cmdline.size();) {
      std::size_t stop = cmdline.find('\0', start);
      if (stop == std::string::npos) stop = cmdline.size();
      process.args.push_back(cmdline.substr(start, stop - start));
      start = stop + 1;
    }
    out.push_back(std::move(process));
  }
  return out;
}

std::shared_ptr<const Host> system_host() {
  // Built on the first call, so later changes to the environment variables are not seen.
  static const auto host = std::make_shared<const Host>(Host{Environment::of_process(), std::make_shared<ProcFsTable>(),
                                                             std::make_shared<PosixControl>(),
                                                             std::make_shared<SteadyWaiting>()});
  return host;
}

}  // namespace varnello::desktop::mt5_setup
