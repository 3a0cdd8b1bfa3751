// The calendar command through the dispatcher's table: signed out it asks for a sign-in; signed
// in it answers the events the loopback web service gave, in the interface's form.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include "cloud_sim/cloud_sim.hpp"
#include "cloud_sync/fixture.hpp"
#include "ipc/answers.hpp"
#include "ipc/dispatcher.hpp"
#include "mt5_server/bridge_fixture.hpp"

namespace varnello::desktop {
namespace {

using ipc::Answer;

class CloudCalendarCommand : public ::testing::Test {
 protected:
  CloudCalendarCommand() {
    context_.state = &state_;
    context_.io = &bridge_.io();
    context_.pool = &pool_;
    EXPECT_TRUE(sim_.start());
  }
  ~CloudCalendarCommand() override {
    bridge_.stop();  // nothing on the io thread resumes into the pool or the service after this
    pool_.join();
  }

  std::string text(std::string command) {
    const Answer a = answers_.call(context_, std::move(command), "{}");
    return (a.kind == Answer::Kind::error ? "error: " : "") + a.text;
  }

  varnello::cloud_sim::CloudSim sim_;
  mt5_bridge_core::mt5_server::testing::Bridge bridge_;
  mt5_bridge_core::cloud_sync::testing::CloudHarness harness_;
  asio::thread_pool pool_{2};
  AppBridgeState state_{bridge_.engine(), harness_.sync(bridge_.engine(), pool_.get_executor())};
  ipc::CommandContext context_;
  ipc::Answers answers_;
};

TEST_F(CloudCalendarCommand, SignedOutItAsksForASignInAndSignedInItAnswersTheEvents) {
  EXPECT_EQ(text("cloud_calendar"), "error: Sign in to Varnello Cloud to see the economic calendar");
  EXPECT_EQ(sim_.hits("GET", "/api/v1/calendar"), 0u);

  ASSERT_TRUE(harness_.store().save_config(
      {sim_.base_url(), "trader@example.com",
       mt5_bridge_core::cloud_sync::SecretText(mt5_bridge_core::cloud_sync::testing::kBridgeToken)}));
  sim_.fault("GET", "/api/v1/calendar",
             {.status = 200,
              .body = R"({"events":[{"id":"e1","title":"CPI","currency":"USD","impact":"HIGH",)"
                      R"("eventTime":"2026-03-05T14:30:00+01:00","extra":1}]})"});
  EXPECT_EQ(text("cloud_calendar"),
            R"([{"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2026-03-05T13:30:00Z",)"
            R"("forecast":"","previous":"","actual":"","ai":null}])");
}

}  // namespace
}  // namespace varnello::desktop
