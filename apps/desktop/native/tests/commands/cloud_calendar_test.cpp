// The calendar command through the dispatcher's table: signed out it asks for a sign-in; signed
// in it answers the events the loopback web service gave, in the interface's form.
#include <gtest/gtest.h>

#include "commands/cloud_fixture.hpp"

namespace varnello::desktop {
namespace {

class CloudCalendarCommand : public testing::CloudCommands {
 protected:
  CloudCalendarCommand() { EXPECT_TRUE(sim_.start()); }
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
