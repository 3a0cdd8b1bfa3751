#pragma once
// The commands' world for the cloud command tests: an engine on a temporary Risk Guard file, a
// cloud sync service on an in-memory keyring, the loopback web service (started by the test that
// needs it) and the dispatcher's context over them.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <string>

#include "ipc/app_state.hpp"
#include "cloud_sim/cloud_sim.hpp"
#include "cloud_sync/fixture.hpp"
#include "ipc/answers.hpp"
#include "ipc/dispatcher.hpp"
#include "mt5_server/bridge_fixture.hpp"

namespace varnello::desktop::testing {

class CloudCommands : public ::testing::Test {
 protected:
  CloudCommands() {
    context_.state = &state_;
    context_.io = &bridge_.io();
    context_.pool = &pool_;
  }
  ~CloudCommands() override {
    bridge_.stop();  // nothing on the io thread resumes into the pool or the service after this
    pool_.join();
  }

  // The one answer of `command` called with the JSON arguments `body`.
  ipc::Answer call(std::string command, std::string body = "{}") {
    return answers_.call(context_, std::move(command), std::move(body));
  }
  // The answer's text, with "error: " in front of a rejection.
  std::string text(std::string command, std::string body = "{}") {
    const ipc::Answer a = call(std::move(command), std::move(body));
    return (a.kind == ipc::Answer::Kind::error ? "error: " : "") + a.text;
  }

  // Stopped last: its server waits for the client's open connections, which close before it.
  varnello::cloud_sim::CloudSim sim_;
  mt5_bridge_core::mt5_server::testing::Bridge bridge_;
  mt5_bridge_core::cloud_sync::testing::CloudHarness harness_;
  asio::thread_pool pool_{2};
  AppBridgeState state_{bridge_.engine(), harness_.sync(bridge_.engine(), pool_.get_executor())};
  ipc::CommandContext context_;
  ipc::Answers answers_;
};

}  // namespace varnello::desktop::testing
