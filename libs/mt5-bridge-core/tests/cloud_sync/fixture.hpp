#pragma once

// What the cloud tests share, here and in the desktop program's tests: an io context run to the
// end of one awaitable with a blocking pool beside it, a cloud sync service whose store sits on a
// temporary SQLite file with the bridge token in an in-memory keyring, and the tokens planted in
// the tests so the log check can look for them.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/secret_store/secret_store.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"
#include "support/temp_dir.hpp"

namespace mt5_bridge_core::cloud_sync::testing {

// Every token a test hands to the code under test contains this; the log check greps for it.
inline constexpr std::string_view kPlantedMarker = "PLANTED-SECRET";
inline const std::string kBridgeToken = std::string(kPlantedMarker) + "-bridge-4f1c";
inline const std::string kOtherToken = std::string(kPlantedMarker) + "-other-77e0";

// Runs one awaitable to its end on an io context of its own and returns its value.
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

// The pieces of a cloud sync service as start-up builds them, on test doubles: the store opens
// `database()` with the in-memory keyring item "cloud-bridge-token" of `vault()`.
class CloudHarness {
 public:
  std::shared_ptr<secret_store::MemorySecretVault> vault() const { return vault_; }
  std::shared_ptr<secret_store::SecretStore> bridge_token_item() const {
    return std::make_shared<secret_store::MemorySecretStore>(vault_, std::string(secret_store::kCloudBridgeTokenUser));
  }
  std::filesystem::path database() const { return dir_.db(); }

  CloudStore store() const {
    auto opened = CloudStore::open(database(), bridge_token_item());
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    return std::move(*opened);
  }

  // A service over a fresh store on the same file; `timeouts` shorten the client's.
  CloudSync sync(const mt5_server::BridgeEngine& engine, asio::any_io_executor pool, ClientTimeouts timeouts = {}) const {
    return CloudSync(engine, store(), CloudClient(std::move(pool), timeouts));
  }

 private:
  mt5_bridge_core::testing::TempDir dir_;
  std::shared_ptr<secret_store::MemorySecretVault> vault_ = std::make_shared<secret_store::MemorySecretVault>();
};

}  // namespace mt5_bridge_core::cloud_sync::testing
