#pragma once

// The cloud sync service's background tasks running on a real engine's io thread, with the
// loopback web service, a signed-in store and an Expert Advisor client on the engine's socket.
// Teardown ends the tasks, every transfer and the engine's io thread before the pool goes, so no
// task resumes into a pool that is gone.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud_sim/cloud_sim.hpp"
#include "cloud_sync/fixture.hpp"
#include "mt5_server/bridge_fixture.hpp"

namespace mt5_bridge_core::cloud_sync::testing {

using namespace std::chrono_literals;

// Polls `done` until it holds or `timeout` passes: the condition a test waits for.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The waits the event-stream task asked for, taken at once.
struct Waits {
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> seen;

  std::vector<std::chrono::milliseconds> list() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

inline asio::awaitable<void> note_wait(std::shared_ptr<Waits> waits, std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(waits->mutex);
    waits->seen.push_back(wait);
  }
  // A real turn of the loop, short, so the task does not spin.
  asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
  co_await timer.async_wait(asio::use_awaitable);
}

class CloudTasks : public ::testing::Test {
 protected:
  CloudTasks() {
    EXPECT_TRUE(sim.start());
    sign_in(kBridgeToken);
  }
  ~CloudTasks() override {
    for (auto& abort : aborts) abort();
    cloud.client().abort_transfers();
    bridge.stop();
    pool.join();
  }

  void sign_in(const std::string& token) {
    EXPECT_TRUE(harness.store().save_config({sim.base_url(), "trader@example.com", SecretText(token)}));
  }
  void sign_out() { EXPECT_TRUE(harness.store().clear_config()); }

  // Timings whose waits are noted in `waits` and last a few milliseconds.
  TaskTimings quick_timings() {
    TaskTimings timings;
    timings.stream_settled = std::chrono::hours(1);
    timings.sleep = [waits = waits](std::chrono::milliseconds wait) { return note_wait(waits, wait); };
    return timings;
  }

  void start_all(TaskTimings timings) {
    auto handles = cloud.spawn(bridge.io().get_executor(), std::move(timings));
    aborts.assign(handles.begin(), handles.end());
  }
  template <class Task>
  void start(Task task) {
    asio::co_spawn(bridge.io(), std::move(task), asio::detached);
  }

  varnello::cloud_sim::CloudSim sim;
  mt5_server::testing::Bridge bridge;
  CloudHarness harness;
  asio::thread_pool pool{4};
  CloudSync cloud = harness.sync(bridge.engine(), pool.get_executor());
  std::shared_ptr<Waits> waits = std::make_shared<Waits>();
  std::vector<CloudSync::AbortHandle> aborts;
};

}  // namespace mt5_bridge_core::cloud_sync::testing
