// Tick latency from the simulated Expert Advisor's write to the quote's arrival in the page, at
// about 1,000 quotes/s: the whole program under automation, the time measured in the page against
// the quote's own timestamp (milliseconds of the same machine clock). Prints p50 and p99.
// Run by bench/tick_latency.sh under a display of its own.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "e2e/webdriver.hpp"
#include "ea_sim/ea_sim.hpp"

using namespace varnello::e2e;

namespace {

constexpr double kQuotesPerSecond = 1000;
constexpr auto kWarmUp = 3s;
constexpr auto kMeasure = 10s;

ea_sim::EaSimConfig sim_config(std::uint16_t port, double rate) {
  ea_sim::EaSimConfig c;
  c.port = port;
  c.quote_rate = rate;
  c.server_offset_secs = 0;  // quote times are then UTC milliseconds, as the page's clock
  c.reconnect_delay = 200ms;
  return c;
}

std::vector<double> numbers(const std::string& body) {
  std::vector<double> out;
  json::Parser parser;
  auto doc = parser.parse(body);
  simdjson::dom::array values;
  if (!doc || doc->raw()["value"].get_array().get(values) != simdjson::SUCCESS) return out;
  for (auto v : values) out.push_back(v.get_double().value_unsafe());
  return out;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main() {
  const std::uint16_t port = free_port();
  setenv("VARNELLO_TEST_BRIDGE_ADDR", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  setenv("SPDLOG_LEVEL", "warn", 1);
  Driver driver("/dev/null");
  if (!driver.started() || !driver.wait_ready()) {
    std::fprintf(stderr, "WebKitWebDriver did not start\n");
    return 1;
  }
  Session session(driver, VARNELLO_DESKTOP_PROGRAM);
  if (!session.ok() || !eventually([&] { return session.find("[data-testid=connection-badge]").has_value(); }, 30s)) {
    std::fprintf(stderr, "the program did not start: %s\n", session.error().c_str());
    return 1;
  }
  const Http listening = session.run_async(
      "const done = arguments[0]; window.__latency = [];"
      "window.varnelloShell.listen('mt5:event', (text) => {"
      "  const now = performance.timeOrigin + performance.now();"
      "  const m = JSON.parse(text);"
      "  if (m.type === 'TICK') window.__latency.push(now - m.ts);"
      "}).then(() => done('ok'), (e) => done(e.message));");
  if (value_of(listening.body) != "ok") {
    std::fprintf(stderr, "cannot listen in the page: %s\n", listening.body.c_str());
    return 1;
  }

  // The interface subscribes symbols of its own; learn how many stream, then pace the total.
  std::size_t streams = 1;
  {
    ea_sim::EaSim probe(sim_config(port, 10));
    probe.start();
    probe.wait_connected(10s);
    std::this_thread::sleep_for(kWarmUp);
    streams = std::max<std::size_t>(1, probe.subscriptions().size());
    probe.stop();
  }
  ea_sim::EaSim sim(sim_config(port, kQuotesPerSecond / static_cast<double>(streams)));
  sim.start();
  sim.wait_connected(10s);
  std::this_thread::sleep_for(kWarmUp);
  session.post("/execute/sync", R"({"script":"window.__latency = []; return 0;","args":[]})");
  std::this_thread::sleep_for(kMeasure);
  const std::vector<double> samples =
      numbers(session.post("/execute/sync", R"({"script":"return window.__latency.splice(0);","args":[]})").body);
  sim.stop();
  if (samples.empty()) {
    std::fprintf(stderr, "no quote reached the page\n");
    return 1;
  }
  const double seconds = std::chrono::duration<double>(kMeasure).count();
  std::printf("tick latency, Expert Advisor write to page: p50 %.2f ms, p99 %.2f ms, max %.2f ms "
              "(%zu quotes in %.0f s = %.0f quotes/s over %zu symbols; quote times are whole ms)\n",
              percentile(samples, 0.50), percentile(samples, 0.99), percentile(samples, 1.0), samples.size(), seconds,
              static_cast<double>(samples.size()) / seconds, streams);
  return 0;
}
