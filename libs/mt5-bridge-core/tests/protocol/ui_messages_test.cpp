/*
 * Checks the text form of the messages sent to the interface in both directions. Lines from the
 * golden files and hand-built values pass through `read_message` and `write_message`, and the
 * results are compared as exact text and as values. Text enters through `read_text`, which joins
 * the shared sample parser to the family's reader. The remaining tests pin how absent values are
 * written, how a fired alert is flattened beside its type, and the wording of read errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "protocol/samples.hpp"

namespace mt5_bridge_core::protocol {
namespace {

// Text that is not JSON makes `samples::parse` throw, so an error in the returned result comes
// from `read_message` itself.
Result<BridgeToFrontendMessage> read_text(std::string_view text) { return read_message(samples::parse(text)); }

// Every message the interface can receive: the engine's own and the repeated inbound ones.
std::vector<std::string> every_message_line() {
  std::vector<std::string> lines(std::begin(samples::engine_message_lines), std::end(samples::engine_message_lines));
  // Inbound lines are taken by default and two types are left out by name. A new inbound type that
  // the interface does not receive must be excluded here too, or the round-trip test stops at its
  // line.
  for (const auto& line : samples::inbound_lines) {
    if (line.find(R"("type":"HELLO")") == std::string::npos &&
        line.find(R"("type":"ACCOUNT_HEARTBEAT")") == std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

TEST(UiMessages, EveryTypeRoundTripsByteForByte) {
  // Holds the variant index of each message read. Duplicates collapse, so the final size equals
  // the variant's size only when each alternative had at least one golden line; a new alternative
  // without a sample fails there.
  std::set<std::size_t> types;
  for (const auto& line : every_message_line()) {
    auto first = read_text(line);
    // The streamed text is evaluated only when the assertion fails, so `error()` is not called on
    // a result that holds a message.
    ASSERT_TRUE(first.has_value()) << line << "\n" << first.error().message;
    types.insert(first->index());
    const std::string written = write_message(*first);
    // Stricter than comparing values: key order, explicit nulls and number format must match the
    // golden line as well.
    EXPECT_EQ(written, line);
    auto second = read_text(written);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(*second, *first) << line;
  }
  EXPECT_EQ(types.size(), std::variant_size_v<BridgeToFrontendMessage>) << "a type has no sample";
}

TEST(UiMessages, AbsentValuesFollowEachFieldsRule) {
  struct Case {
    BridgeToFrontendMessage message;
    std::string written;
    bool reads_back;  // a non-finite double is written as null, which no reader takes
  };
  ExecutionAck ack;
  ack.request_id = "ord_1";
  ack.success = true;
  ack.retcode = 10009;
  Rates rates;
  rates.request_id = "r";
  rates.symbol = "S";
  rates.timeframe = Timeframe::h4;
  Alerts alerts;
  alerts.account_login = 7;
  CloudLive live;
  live.event = "up";
  AccountState state;
  state.login = 1;
  state.server_time = 2;
  state.balance = 3;
  state.equity = 4;
  state.margin = 5;
  state.free_margin = 6;
  state.risk.daily_loss_limit = 500;
  state.risk.loss_streak = 2;
  // Copied before the notice is set, so the two account states differ in that alone. They show two
  // rules side by side: an absent `lockReason` is written as null, while an absent `notice` drops
  // its key.
  AccountState noticed = state;
  noticed.risk.notice = "n";
  Positions positions;
  positions.items.emplace_back();
  positions.items[0].ticket = 1;
  positions.items[0].symbol = "S";
  // a profit that the terminal reports as not a number
  positions.items[0].profit = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {BridgeStatus{}, R"({"type":"BRIDGE_STATUS","mt5Connected":false,"eaVersion":null,"accountLogin":null})",
       true},
      {ack,
       R"({"type":"EXECUTION_ACK","requestId":"ord_1","success":true,"retcode":10009,"orderTicket":null,)"
       R"("dealTicket":null,"errorMessage":null})", true},
      {rates, R"({"type":"RATES","requestId":"r","symbol":"S","timeframe":"H4","bars":[]})", true},
      {alerts, R"({"type":"ALERTS","accountLogin":7,"items":[]})", true},
      {live, R"({"type":"CLOUD_LIVE","event":"up"})", true},
      {CalendarUpdated{}, R"({"type":"CALENDAR_UPDATED"})", true},
      {state,
       R"({"type":"ACCOUNT_STATE","login":1,"serverTime":2,"balance":3.0,"equity":4.0,"margin":5.0,)"
       R"("freeMargin":6.0,"risk":{"dailyLossUsed":0.0,"dailyLossLimit":500.0,"maxLossUsed":0.0,)"
       R"("maxLossLimit":0.0,"isLocked":false,"permanentLock":false,"lockReason":null,"lossStreak":2}})", true},
      {noticed,
       R"({"type":"ACCOUNT_STATE","login":1,"serverTime":2,"balance":3.0,"equity":4.0,"margin":5.0,)"
       R"("freeMargin":6.0,"risk":{"dailyLossUsed":0.0,"dailyLossLimit":500.0,"maxLossUsed":0.0,)"
       R"("maxLossLimit":0.0,"isLocked":false,"permanentLock":false,"lockReason":null,"lossStreak":2,)"
       R"("notice":"n"}})", true},
      {PendingOrders{}, R"({"type":"PENDING_ORDERS","items":[]})", true},
      {positions,
       R"({"type":"POSITIONS","items":[{"ticket":1,"symbol":"S","side":"BUY","volume":0.0,"openPrice":0.0,)"
       R"("sl":0.0,"tp":0.0,"profit":null,"swap":0.0,"openTime":0}]})", false},
  };
  for (const auto& c : cases) {
    const std::string written = write_message(c.message);
    EXPECT_EQ(written, c.written);
    // The not-a-number profit stops here after its text is checked. Comparing values could not
    // work for it either, as NaN is unequal to itself.
    if (!c.reads_back) continue;
    auto back = read_text(written);
    ASSERT_TRUE(back.has_value()) << written << "\n" << back.error().message;
    EXPECT_EQ(*back, c.message) << written;
    EXPECT_EQ(message_tag(*back), message_tag(c.message));
  }
  // The overload taking a buffer appends: the "x" already there must survive in front of the
  // message.
  std::string buffer = "x";
  write_message(cases[0].message, buffer);
  EXPECT_EQ(buffer, "x" + cases[0].written);
}

TEST(UiMessages, AlertFiredKeepsTheEventsKeysBesideType) {
  // `fired_fields` has neither braces nor type, so both are put back to form a full message; the
  // same text in bare braces is what the event alone must serialize to.
  auto message = read_text(R"({"type":"ALERT_FIRED",)" + samples::fired_fields + "}");
  ASSERT_TRUE(message.has_value()) << message.error().message;
  const auto& event = std::get<AlertFired>(*message).event;
  EXPECT_EQ(event.event_id, "e-1");
  EXPECT_EQ(event.account_login, 12345);
  EXPECT_EQ(event.condition, AlertCondition::cross);
  EXPECT_EQ(event.length, 14u);
  // The event alone is the body of the web service's notification.
  EXPECT_EQ(json::to_json(event), "{" + samples::fired_fields + "}");
}

TEST(UiMessages, ReadingNamesTheFamilyAndFields) {
  // Compared literally inside the unknown-variant error, so adding, renaming or reordering a
  // message type means changing this list too.
  const std::string all_tags =
      "`TICK`, `ACCOUNT_STATE`, `POSITIONS`, `PENDING_ORDERS`, `SYMBOL_INFO`, `RATES`, `HISTORY`, `SYMBOLS`, "
      "`EXECUTION_ACK`, `BRIDGE_STATUS`, `CALENDAR_UPDATED`, `CLOUD_LIVE`, `ALERTS`, `ALERT_FIRED`";
  struct Case {
    std::string in;
    std::string error;
  };
  // HELLO is a valid inbound type yet unknown to this family. A `risk` that is present but null is
  // reported as a wrong type, not as a missing field.
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected internally tagged enum BridgeToFrontendMessage"},
      {R"({"type":"HELLO","eaVersion":"1","accountLogin":1})", "unknown variant `HELLO`, expected one of " + all_tags},
      {R"({"type":"BRIDGE_STATUS"})", "missing field `mt5Connected`"},
      {R"({"type":"CLOUD_LIVE","mentorId":"m"})", "missing field `event`"},
      {R"({"type":"ACCOUNT_STATE","login":1,"serverTime":2,"balance":3,"equity":4,"margin":5,"freeMargin":6,)"
       R"("risk":null})",
       "invalid type: null, expected struct RiskStatus"},
      {R"({"type":"ACCOUNT_STATE","login":1,"serverTime":2,"balance":3,"equity":4,"margin":5,"freeMargin":6,)"
       R"("risk":{"dailyLossUsed":0,"dailyLossLimit":0,"maxLossUsed":0,"maxLossLimit":0,"isLocked":false,)"
       R"("permanentLock":false}})",
       "missing field `lossStreak`"},
  };
  for (const auto& c : cases) {
    auto message = read_text(c.in);
    // Must stop the test on failure, because the next line calls `error()`, which needs a result
    // without a message.
    ASSERT_FALSE(message.has_value()) << c.in;
    EXPECT_EQ(message.error().message, c.error) << c.in;
  }
}

}  // namespace
}  // namespace mt5_bridge_core::protocol
