// ea-sim: a simulated Expert Advisor for demos and scripted runs against the bridge.
//
//   ea-sim [--port N] [--host H] [--login N] [--symbols A,B] [--quote-rate R] [--script FILE]
//          [--seconds S]
//
// With --script the simulator sends nothing of its own: each line of FILE is sent as it is (a line
// "sleep MS" pauses), and every line the bridge sends is printed to standard output.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "ea_sim/ea_sim.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int usage() {
  std::cerr << "usage: ea-sim [--port N] [--host H] [--login N] [--symbols A,B] [--quote-rate R] "
               "[--script FILE] [--seconds S]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ea_sim::EaSimConfig config;
  std::string script;
  double seconds = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--port") {
        config.port = static_cast<std::uint16_t>(std::stoul(value()));
      } else if (arg == "--host") {
        config.host = value();
      } else if (arg == "--login") {
        config.login = std::stoll(value());
      } else if (arg == "--symbols") {
        config.symbols.clear();
        std::string list = value();
        for (std::size_t start = 0; start <= list.size();) {
          const auto comma = list.find(',', start);
          const auto name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
          if (!name.empty()) config.symbols.push_back(name);
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      } else if (arg == "--quote-rate") {
        config.quote_rate = std::stod(value());
      } else if (arg == "--script") {
        script = value();
      } else if (arg == "--seconds") {
        seconds = std::stod(value());
      } else {
        return usage();
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "ea-sim: " << e.what() << "\n";
    return usage();
  }

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  if (!script.empty()) {
    config.scripted = true;
    config.reconnect = false;
  }
  ea_sim::EaSim sim(config);
  sim.on_line([](const std::string& line) { std::cout << line << std::endl; });
  sim.start();
  if (!sim.wait_connected(std::chrono::seconds(30))) {
    std::cerr << "ea-sim: could not connect to " << config.host << ":" << config.port << "\n";
    return 1;
  }
  std::cerr << "ea-sim: connected to " << config.host << ":" << config.port << " as login " << config.login << "\n";

  if (!script.empty()) {
    std::ifstream in(script);
    if (!in) {
      std::cerr << "ea-sim: cannot read " << script << "\n";
      return 1;
    }
    std::string line;
    while (std::getline(in, line) && !g_stop) {
      if (line.rfind("sleep ", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(line.substr(6))));
      } else {
        sim.send_line(line);
      }
    }
  }
  const auto started = std::chrono::steady_clock::now();
  while (!g_stop && (config.reconnect || sim.connected())) {
    if (seconds > 0 && std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(seconds)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sim.stop();
  return 0;
}
