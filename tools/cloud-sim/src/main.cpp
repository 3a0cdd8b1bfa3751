// cloud-sim: the web service's stand-in on 127.0.0.1, for demos and manual runs.
//   cloud-sim [--port N] [--account EMAIL:PASSWORD]...
// Prints the address to use as the API address, then serves until interrupted.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud_sim/cloud_sim.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: cloud-sim [--port N] [--account EMAIL:PASSWORD]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  varnello::cloud_sim::CloudSim sim;
  unsigned long port = 0;
  bool any_account = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) return usage();
    } else if (arg == "--account" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      const auto colon = value.find(':');
      if (colon == std::string_view::npos || colon == 0) return usage();
      sim.add_account({std::string(value.substr(0, colon)), std::string(value.substr(colon + 1)), true});
      any_account = true;
    } else {
      return usage();
    }
  }
  // A fresh machine can sign in at once.
  if (!any_account) sim.add_account({"demo@varnello.test", "demo-password", true});
  // A mentor to follow, and a calendar around the day the demo runs.
  sim.add_account({"mentor@varnello.test", "mentor-password", true});
  sim.add_mentor("mentor@varnello.test", "TrendDesk", "Trend Desk", true);
  sim.set_calendar(varnello::cloud_sim::demo_calendar(std::chrono::system_clock::now()));

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the server thread starts, so only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const auto bound = sim.start(static_cast<std::uint16_t>(port));
  if (!bound) {
    std::fprintf(stderr, "cloud-sim: cannot listen on 127.0.0.1:%lu\n", port);
    return 1;
  }
  std::printf("cloud-sim listening on %s\n", sim.base_url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  sim.stop();
  return 0;
}
