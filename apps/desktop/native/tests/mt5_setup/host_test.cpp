// The real host: this machine's process table from /proc and programs started by argument vector.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "mt5_setup/host.hpp"

namespace varnello::desktop::mt5_setup {
namespace {

TEST(SystemHost, ListsThisProcessWithItsExecutableAndArguments) {
  const auto processes = system_host()->processes->list();
  const auto self = std::ranges::find(processes, static_cast<std::uint32_t>(::getpid()), &RunningProcess::pid);
  ASSERT_NE(self, processes.end());
  ASSERT_TRUE(self->exe.has_value());
  EXPECT_EQ(*self->exe, std::filesystem::read_symlink("/proc/self/exe"));
  ASSERT_FALSE(self->args.empty());
  EXPECT_NE(self->args[0].find("desktop_mt5_setup_tests"), std::string::npos) << self->args[0];
}

// A process's command line is the peer's to make as long as it likes: only its start is read.
TEST(SystemHost, ACommandLineIsReadUpToItsCap) {
  const std::filesystem::path proc = ::testing::TempDir() + "mt5-host-proc-" + std::to_string(::getpid());
  std::filesystem::create_directories(proc / "77");
  {
    std::ofstream cmdline(proc / "77" / "cmdline", std::ios::binary);
    cmdline << "wine64" << '\0' << std::string(std::size_t{8} << 20, 'a') << '\0';
  }
  const auto processes = ProcFsTable(proc).list();
  std::filesystem::remove_all(proc);
  ASSERT_EQ(processes.size(), 1u);
  ASSERT_EQ(processes[0].args.size(), 2u);
  EXPECT_EQ(processes[0].args[0], "wine64");
  EXPECT_EQ(processes[0].args[1].size(), kCommandLineCap - 7);
}

TEST(SystemHost, RunsAProgramToItsEndAndSaysWhenItCannotStart) {
  ProcessControl& control = *system_host()->control;
  const std::string marker = ::testing::TempDir() + "mt5-host-run-" + std::to_string(::getpid());
  const std::string touch[] = {"touch", marker};
  ASSERT_TRUE(control.run(touch));
  // Waited for: the file is there as soon as run returns.
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);

  const std::string missing[] = {"taskkill", "/PID", "1"};
  const auto ran = control.run(missing);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "No such file or directory");
  EXPECT_FALSE(control.start(missing));
}

// How the set-up runs MetaEditor: with its environment added, waited for, and ended when it
// outlives its time.
TEST(SystemHost, RunsAProgramWithItsEnvironmentAndEndsItAtItsDeadline) {
  ProcessControl& control = *system_host()->control;
  const std::string base = ::testing::TempDir() + "mt5-host-wait-" + std::to_string(::getpid());
  const std::string write_var[] = {"/bin/sh", "-c", "printf %s \"$MT5_HOST_TEST\" > \"$1\"", "sh", base + ".env"};
  const std::string env[] = {"MT5_HOST_TEST=prefix"};
  const auto ended = control.run_waiting(write_var, env, std::chrono::seconds(30));
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_TRUE(*ended);
  std::ifstream in(base + ".env");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "prefix");
  std::filesystem::remove(base + ".env");

  const std::string hang[] = {"/bin/sh", "-c", "echo $$ > \"$1\"; exec sleep 60", "sh", base + ".pid"};
  const auto timed_out = control.run_waiting(hang, {}, std::chrono::seconds(1));
  ASSERT_TRUE(timed_out) << timed_out.error().message;
  EXPECT_FALSE(*timed_out);
  std::ifstream pid_file(base + ".pid");
  pid_t pid = 0;
  pid_file >> pid;
  ASSERT_GT(pid, 0);
  // Ended and reaped: no such process any more.
  EXPECT_NE(::kill(pid, 0), 0);
  std::filesystem::remove(base + ".pid");
}

}  // namespace
}  // namespace varnello::desktop::mt5_setup
