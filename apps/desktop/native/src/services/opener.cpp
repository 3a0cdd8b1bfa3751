#include "services/opener.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace varnello::desktop {

using mt5_bridge_core::fail;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

Result<pid_t> PosixSpawner::start_child(std::span<const std::string> argv, std::span<const std::string> environment) {
  if (argv.empty()) return fail("no program to start");
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::ranges::any_of(environment, [&](const std::string& n) { return n.starts_with(name); });
    if (!replaced) env.push_back(*e);
  }
  env.push_back(nullptr);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The caller may be a thread with signals blocked or SIGPIPE ignored; the opener should not
  // inherit either.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::generic_category().message(rc));
  return pid;
}

Result<pid_t> PosixSpawner::start_detached(std::span<const std::string> argv) {
  MT5_TRY_ASSIGN(const pid_t pid, start_child(argv));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

Status PosixSpawner::spawn(std::span<const std::string> argv) {
  MT5_TRY(start_detached(argv));
  return {};
}

Status open_in_browser(Spawner& spawner, std::string_view address) {
  const std::string argv[] = {std::string(kOpener), std::string(address)};
  return spawner.spawn(argv);
}

Status open_folder(Spawner& spawner, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  const std::string argv[] = {std::string(kOpener), folder.string()};
  return spawner.spawn(argv);
}

bool is_telegram_link(std::string_view url) {
  if (!url.starts_with(kTelegramLinkPrefix)) return false;
  const std::string_view rest = url.substr(kTelegramLinkPrefix.size());
  if (rest.empty() || rest.size() > 200) return false;
  return std::ranges::all_of(rest, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-/=?_").find(c) != std::string_view::npos;
  });
}

bool is_web_address(std::string_view url) {
  if (url.size() > 2048) return false;
  std::string_view rest;
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")})
    if (url.starts_with(scheme)) rest = url.substr(scheme.size());
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
  return std::ranges::all_of(url, [](char c) { return c > 0x20 && c < 0x7F; });
}

Status open_web_address(Spawner& spawner, std::string_view url) {
  if (!is_web_address(url)) return fail("Not a web address");
  return open_in_browser(spawner, url);
}

Status open_telegram_link(Spawner& spawner, std::string_view url) {
  if (!is_telegram_link(url)) return fail("Not a Telegram link");
  return open_in_browser(spawner, url);
}

}  // namespace varnello::desktop
