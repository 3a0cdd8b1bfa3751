// The cloud feature commands' own costs, each beside a plain copy of the same bytes in the same run:
//  - the sign-in read every command makes (the SQLite row, then the token from the keyring store;
//    the mentor feed polls every 3 s), here over the in-memory keyring so the figure is the
//    store's own;
//  - writing a 1 MiB backtest session as compact JSON with sorted keys (parse, then write), as
//    every JSON value of these commands is held.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "mt5_bridge_core/cloud_sync/cloud_store.hpp"
#include "mt5_bridge_core/json/raw_json.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/secret_store/secret_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace cloud_sync = mt5_bridge_core::cloud_sync;
namespace json = mt5_bridge_core::json;

template <class Fn>
double best_secs(int rounds, Fn&& fn) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// A session as the interface writes it: settings, then trades whose keys come in the writer's
// order (not sorted), about 1 MiB in all.
std::string session_text() {
  std::string text = R"({"symbol":"EURUSD","timeframe":"M5","replayFrom":1700000000,"replayTo":1702000000,)"
                     R"("initialBalance":10000.0,"trades":[)";
  for (int i = 0; text.size() < (1u << 20) - 400; ++i) {
    if (i) text += ',';
    text += fmt::format(R"({{"id":"t{}","side":"{}","volume":0.{},"entry":{{"time":{},"price":1.{:05}}},)"
                        R"("exit":{{"time":{},"price":1.{:05}}},"net":{}.{:02},"r":{}.5,"note":"pullback to the mean"}})",
                        i, i % 2 ? "SELL" : "BUY", 1 + i % 9, 1700000000 + i * 300, 10000 + i % 5000,
                        1700000600 + i * 300, 10050 + i % 5000, (i % 7) - 3, i % 100, i % 3);
  }
  text += "]}";
  return text;
}

}  // namespace

int main() {
  // The sign-in read.
  char folder[] = "/tmp/bench-cloud-frame-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::filesystem::path db = std::filesystem::path(folder) / "risk_guard.sqlite3";
  auto vault = std::make_shared<mt5_bridge_core::secret_store::MemorySecretVault>();
  auto secrets = std::make_shared<mt5_bridge_core::secret_store::MemorySecretStore>(
      vault, std::string(mt5_bridge_core::secret_store::kCloudBridgeTokenUser));
  auto store = cloud_sync::CloudStore::open(db, secrets);
  if (!store) return 1;
  const cloud_sync::CloudConfig config{"https://api.example.test", "trader@example.com",
                                       cloud_sync::SecretText(std::string(64, 't'))};
  if (!store->save_config(config)) return 1;
  constexpr int kReads = 2000;
  std::size_t read_bytes = 0;
  const double read = best_secs(3, [&] {
    for (int i = 0; i < kReads; ++i) {
      auto loaded = store->load_config();
      if (!loaded || !*loaded) std::abort();
      read_bytes += (*loaded)->api_url.size();
    }
  });
  std::size_t copy_bytes = 0;
  const double copy = best_secs(3, [&] {
    for (int i = 0; i < kReads; ++i) {
      cloud_sync::CloudConfig copied = config;
      copy_bytes += copied.api_url.size() + copied.bridge_token.reveal().size();
    }
  });
  const double read_us = read / kReads * 1e6;
  const double copy_us = copy / kReads * 1e6;
  fmt::print("cloud frame: sign-in read {:.1f} us per call (SQLite row + keyring store); plain copy of the sign-in "
             "{:.3f} us; ratio {:.0f}x; {:.4f}% of the mentor feed's 3 s poll\n",
             read_us, copy_us, read_us / copy_us, read_us / 3e6 * 100.0);
  std::filesystem::remove_all(folder);

  // A 1 MiB session written with sorted keys.
  const std::string session = session_text();
  const double mib = static_cast<double>(session.size()) / (1u << 20);
  json::Parser parser;
  std::size_t out_bytes = 0;
  const double sorted = best_secs(10, [&] {
    auto value = parser.parse(session);
    if (!value) std::abort();
    out_bytes = json::RawJson::read(*value)->text.size();
  });
  std::string plain;
  const double plain_copy = best_secs(10, [&] {
    plain.assign(session);
    out_bytes += plain.size() & 1;
  });
  fmt::print("cloud frame: a {:.2f} MiB session as sorted-key compact JSON (parse + write) {:.2f} ms, {:.0f} MiB/s; "
             "plain copy of the same bytes {:.3f} ms; ratio {:.0f}x\n",
             mib, sorted * 1e3, mib / sorted, plain_copy * 1e3, sorted / plain_copy);
  return out_bytes == 0 ? 1 : 0;
}
