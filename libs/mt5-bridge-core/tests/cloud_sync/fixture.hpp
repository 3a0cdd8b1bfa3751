#pragma once

// What the cloud tests share: an io thread of their own with a blocking pool beside it, the
// loopback web service, and the tokens planted in every test so the log check can look for them.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud_sim/cloud_sim.hpp"
#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace cloud_sim = varnello::cloud_sim;
}  // namespace mt5_bridge_core::cloud_sync

namespace mt5_bridge_core::cloud_sync::testing {

// Every token a test hands to the code under test contains this; the log check greps for it.
inline constexpr std::string_view kPlantedMarker = "PLANTED-SECRET";
inline const std::string kBridgeToken = std::string(kPlantedMarker) + "-bridge-4f1c";
inline const std::string kOtherToken = std::string(kPlantedMarker) + "-other-77e0";

// Runs one awaitable to its end on the test's io context and returns its value.
class AsyncRunner {
 public:
  template <class T>
  T run(asio::awaitable<T> work) {
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(io_, std::move(work), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) out.emplace(std::move(value));
    });
    io_.restart();
    io_.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }

  asio::any_io_executor pool() { return pool_.get_executor(); }

 private:
  asio::io_context io_;
  asio::thread_pool pool_{2};
};

}  // namespace mt5_bridge_core::cloud_sync::testing
