// ea-sim: a simulated Expert Advisor for demos and scripted runs against the bridge.
//
//   ea-sim [--port N] [--host H] [--login N] [--symbols A,B] [--quote-rate R] [--script FILE]
//          [--seconds S] [--seed N] [--history-from YYYY-MM-DD] [--dst none|us|eu] [--open-weekends]
//
// Prices come from one market per symbol drawn from --seed (default 1), with history from
// --history-from (default 2025-01-06) and the weekend closed unless --open-weekends. The server's
// clock is --offset-hours (default 2) ahead of UTC, one hour more in the summer time of --dst.
//
// With --script the simulator sends nothing of its own: each line of FILE is sent as it is (a line
// "sleep MS" pauses), and every line the bridge sends is printed to standard output.

#include <chrono>
#include <csignal>
#include <cstdio>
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
               "[--script FILE] [--seconds S] [--seed N] [--history-from YYYY-MM-DD] [--offset-hours H] "
               "[--dst none|us|eu] [--open-weekends]\n";
  return 2;
}

// Broker seconds of 00:00 of a YYYY-MM-DD date from 2000 on.
std::int64_t day_start(const std::string& text) {
  unsigned y = 0, m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3) throw std::invalid_argument("--history-from needs YYYY-MM-DD");
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(y)), std::chrono::month(m), std::chrono::day(d)};
  if (!date.ok() || y < 2000) throw std::invalid_argument("--history-from needs a date from 2000 on");
  return std::chrono::sys_days{date}.time_since_epoch().count() * 86'400;
}

mt5_bridge_core::broker_clock::DstRule dst_rule(const std::string& text) {
  using mt5_bridge_core::broker_clock::DstRule;
  if (text == "none") return DstRule::None;
  if (text == "us") return DstRule::Us;
  if (text == "eu") return DstRule::Eu;
  throw std::invalid_argument("--dst is none, us or eu");
}

}  // namespace

int main(int argc, char** argv) {
  ea_sim::EaSimConfig config;
  config.market.weekend_closed = true;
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
      } else if (arg == "--seed") {
        config.market.seed = std::stoull(value());
      } else if (arg == "--history-from") {
        config.market.history_start = day_start(value());
      } else if (arg == "--offset-hours") {
        const int hours = std::stoi(value());
        if (hours < -12 || hours > 14) throw std::invalid_argument("--offset-hours is from -12 to 14");
        config.server_offset_secs = hours * 3'600;
      } else if (arg == "--dst") {
        config.dst = dst_rule(value());
      } else if (arg == "--open-weekends") {
        config.market.weekend_closed = false;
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
