#pragma once
// A set-up host of the test's own: the environment it is given, a process table it edits, a
// process control that records what it was asked to run, and time that passes only by sleeping,
// so a 20 s wait runs in no time.
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mt5_setup/carried_ea.hpp"
#include "mt5_setup/host.hpp"

namespace varnello::desktop::mt5_setup::testing {

class FakeProcesses final : public ProcessTable {
 public:
  std::vector<RunningProcess> list() const override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (throws_) throw std::runtime_error(*throws_);
    return processes_;
  }
  // Every later read throws this text, as a reader of /proc that hits the unexpected might.
  void throw_on_list(std::string what) {
    std::lock_guard lock(mutex_);
    throws_ = std::move(what);
  }
  void set(std::vector<RunningProcess> processes) {
    std::lock_guard lock(mutex_);
    processes_ = std::move(processes);
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  mutable int reads_ = 0;
  std::vector<RunningProcess> processes_;
  std::optional<std::string> throws_;
};

class FakeControl final : public ProcessControl {
 public:
  mt5_bridge_core::Status run(std::span<const std::string> argv) override {
    ran.emplace_back(argv.begin(), argv.end());
    if (run_failure) return mt5_bridge_core::fail(*run_failure);
    if (on_run) on_run(ran.back());
    return {};
  }
  mt5_bridge_core::Status start(std::span<const std::string> argv) override {
    started.emplace_back(argv.begin(), argv.end());
    if (start_failure) return mt5_bridge_core::fail(*start_failure);
    return {};
  }
  mt5_bridge_core::Result<bool> run_waiting(std::span<const std::string> argv, std::span<const std::string> environment,
                                            std::chrono::milliseconds) override {
    ran.emplace_back(argv.begin(), argv.end());
    environments.emplace_back(environment.begin(), environment.end());
    if (run_failure) return mt5_bridge_core::fail(*run_failure);
    if (on_run) on_run(ran.back());
    return true;
  }
  std::vector<std::vector<std::string>> ran, started, environments;
  std::optional<std::string> run_failure, start_failure;
  std::function<void(const std::vector<std::string>&)> on_run;
};

class FakeWaiting final : public Waiting {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    now_ += duration;
    slept.push_back(duration);
  }
  std::vector<std::chrono::milliseconds> slept;

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

struct FakeHost {
  std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
  std::shared_ptr<FakeControl> control = std::make_shared<FakeControl>();
  std::shared_ptr<FakeWaiting> waiting = std::make_shared<FakeWaiting>();

  std::shared_ptr<const Host> host(Environment env) const { return std::make_shared<const Host>(Host{std::move(env), processes, control, waiting}); }
};

// The carried Expert Advisor the set-up works with while it lives: by default (carried_test_set.cpp)
// a compiled file, as a build given one carries; a test of the source road stands in its own.
class CarriedStandIn {
 public:
  explicit CarriedStandIn(const CarriedEa& set) { set_carried_for_tests(&set); }
  ~CarriedStandIn() { set_carried_for_tests(&compiled_test_set()); }
  CarriedStandIn(const CarriedStandIn&) = delete;
  CarriedStandIn& operator=(const CarriedStandIn&) = delete;

  // 111,864 bytes beginning "EX5", and the carried sources.
  static const CarriedEa& compiled_test_set();
};

// A process as /proc shows it.
inline RunningProcess process(std::uint32_t pid, std::optional<std::filesystem::path> exe, std::vector<std::string> args = {}) {
  return RunningProcess{pid, std::move(exe), std::move(args)};
}

}  // namespace varnello::desktop::mt5_setup::testing
