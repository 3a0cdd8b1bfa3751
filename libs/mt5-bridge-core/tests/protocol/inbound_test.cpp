/*
 * Checks how lines from the MT5 side are read into the Mt5InboundMessage variant and written back.
 * A line goes through read_inbound with a json::Parser that the caller owns, and write_inbound
 * turns the result into text again. Expected inputs are built by editing one fragment of a shared
 * sample line or record, so a table row shows just what differs from a valid message. The tables
 * separate input that is accepted and normalised, valid JSON that does not fit a message, and text
 * that is not one JSON object. The last test covers doubles that JSON cannot hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "protocol/samples.hpp"

namespace mt5_bridge_core::protocol {
namespace {

using samples::edit;

// Looks a sample up by its type, so tests do not depend on the order of the list. The result is a
// reference to the sample, not a copy.
const std::string& line_of(std::string_view tag) { return samples::line_of_type(samples::inbound_lines, tag); }

TEST(InboundMessages, EveryTypeRoundTripsByteForByte) {
  // One parser serves every line and both reads of each, so reading a message must not depend on
  // what the parser handled before.
  json::Parser parser;
  std::set<std::size_t> types;
  for (const auto& line : samples::inbound_lines) {
    auto first = read_inbound(parser, line);
    ASSERT_TRUE(first.has_value()) << line << "\n" << first.error().message;
    types.insert(first->index());
    const std::string written = write_inbound(*first);
    // The samples have to be in canonical form for this to hold. The second read then shows that
    // the written text also gives an equal value, not just equal bytes.
    EXPECT_EQ(written, line);
    auto second = read_inbound(parser, written);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(*second, *first) << line;
  }
  // Repeated types count once in the set, so a new alternative in the variant fails here until it
  // gets a sample line.
  EXPECT_EQ(types.size(), std::variant_size_v<Mt5InboundMessage>) << "a type has no sample line";
}

// Lines that read although they differ from the canonical form, and the form they are written in.
TEST(InboundMessages, LenientInputIsWrittenInCanonicalForm) {
  struct Case {
    std::string line;
    std::string written;
  };
  // A deal without these two fields is accepted and both read as 0.0, so writing it gives the same
  // text as a deal that held explicit zeros. The string below is that expected text.
  const std::string deal_without_metrics = edit(edit(samples::deal, R"("initialSl":1.079,)", ""),
                                                R"("balanceAfter":10049.0,)", "");
  const std::string deal_zero_metrics = edit(edit(samples::deal, R"("initialSl":1.079,)", R"("initialSl":0.0,)"),
                                             R"("balanceAfter":10049.0,)", R"("balanceAfter":0.0,)");
  // 1 << 20 is 1048576 characters, enough to show that a very long string value comes back
  // unshortened.
  const std::string long_symbol(1 << 20, 'x');
  const Case cases[] = {
      // "type" last, an unknown key holding nested containers
      {R"({"symbol":"EURUSD","bid":1.1,"ask":1.2,"x":{"a":[[1],{"b":[]}]},"spread":3,"ts":5,"type":"TICK"})",
       R"({"type":"TICK","symbol":"EURUSD","bid":1.1,"ask":1.2,"spread":3,"ts":5})"},
      // followed by white space; doubles given as integers
      {R"({"type":"TICK","symbol":"EURUSD","bid":1,"ask":2,"spread":-3,"ts":-5}  )" "\t\r\n",
       R"({"type":"TICK","symbol":"EURUSD","bid":1.0,"ask":2.0,"spread":-3,"ts":-5})"},
      {R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":0,"cloudToken":null,"future":[1]})",
       R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":0})"},
      {R"({"type":"HELLO","eaVersion":"","accountLogin":-1,"cloudToken":"tok"})",
       R"({"type":"HELLO","eaVersion":"","accountLogin":-1,"cloudToken":"tok"})"},
      {R"({"type":"SYMBOL_INFO","symbol":"X","digits":255,"point":1,"tickSize":1,"tickValue":1,"contractSize":1,)"
       R"("volumeMin":1,"volumeMax":1,"volumeStep":1})",
       R"({"type":"SYMBOL_INFO","symbol":"X","digits":255,"point":1.0,"tickSize":1.0,"tickValue":1.0,)"
       R"("contractSize":1.0,"volumeMin":1.0,"volumeMax":1.0,"volumeStep":1.0,"tradeMode":"FULL","sessionOpen":true})"},
      {R"({"type":"RATES","requestId":"r","symbol":"S","timeframe":"M1","bars":[],"before":null})",
       R"({"type":"RATES","requestId":"r","symbol":"S","timeframe":"M1","bars":[]})"},
      {R"({"type":"RATES","requestId":"r","symbol":"S","timeframe":"W1","bars":[],"before":0})",
       R"({"type":"RATES","requestId":"r","symbol":"S","timeframe":"W1","bars":[],"before":0})"},
      {R"({"type":"POSITIONS","items":[]})", R"({"type":"POSITIONS","items":[]})"},
      {R"({"type":"POSITIONS","items":[)" + edit(samples::position, R"("ticket":5001,)", R"("ticket":-5,"x":1,)") +
           "]}",
       R"({"type":"POSITIONS","items":[)" + edit(samples::position, R"("ticket":5001,)", R"("ticket":-5,)") + "]}"},
      {R"({"type":"HISTORY","requestId":"","items":[)" + deal_without_metrics + "]}",
       R"({"type":"HISTORY","requestId":"","items":[)" + deal_zero_metrics + "]}"},
      {R"({"type":"SYMBOLS","requestId":"s","items":[{"name":"EURUSD"}],"done":false})",
       R"({"type":"SYMBOLS","requestId":"s","items":[{"name":"EURUSD","description":"","path":"",)"
       R"("visible":false,"tradeMode":"FULL","sessionOpen":true}],"done":false})"},
      {R"({"type":"EXECUTION_ACK","requestId":"safety_net","success":false,"retcode":10027,"dealTicket":null})",
       R"({"type":"EXECUTION_ACK","requestId":"safety_net","success":false,"retcode":10027,"orderTicket":null,)"
       R"("dealTicket":null,"errorMessage":null})"},
      {R"({"type":"ALERTS","items":[{"id":"a","symbol":"S","kind":"PRICE","condition":"CROSS_UP"}]})",
       R"({"type":"ALERTS","accountLogin":0,"items":[{"id":"a","symbol":"S","kind":"PRICE","condition":"CROSS_UP",)"
       R"("level":0.0,"timeframe":"M15","length":14,"source":"close","repeat":"ONCE","onBarClose":false,)"
       R"("message":"","active":true,"notifyTelegram":false,"createdAt":0,"firedAt":0,"fireCount":0}]})"},
      // fields in reverse order, "type" among them, an extra key
      {R"({"time":1700000600,"repeat":"ONCE","notifyTelegram":false,"message":"hi","length":14,"timeframe":"M15",)"
       R"("value":1.10002,"price":1.10002,"type":"ALERT_FIRED","level":1.1,"direction":"UP","condition":"CROSS",)"
       R"("kind":"PRICE","symbol":"EURUSD","id":"a1","accountLogin":12345,"extra":true,"eventId":"e-1"})",
       R"({"type":"ALERT_FIRED",)" + samples::fired_fields + "}"},
      // escapes are decoded when read and only the minimal ones written back
      {R"({"type":"TICK","symbol":"\u00e9\/\"\n\u001f","bid":1,"ask":1,"spread":0,"ts":0})",
       "{\"type\":\"TICK\",\"symbol\":\"\xc3\xa9/\\\"\\n\\u001f\",\"bid\":1.0,\"ask\":1.0,\"spread\":0,\"ts\":0}"},
      {R"({"type":"TICK","symbol":")" + long_symbol + R"(","bid":1,"ask":1,"spread":0,"ts":0})",
       R"({"type":"TICK","symbol":")" + long_symbol + R"(","bid":1.0,"ask":1.0,"spread":0,"ts":0})"},
  };
  json::Parser parser;
  for (const auto& c : cases) {
    auto message = read_inbound(parser, c.line);
    // Only the first 300 characters are printed, because the long symbol row would otherwise put a
    // megabyte into the failure message.
    ASSERT_TRUE(message.has_value()) << c.line.substr(0, 300) << "\n" << message.error().message;
    EXPECT_EQ(write_inbound(*message), c.written) << c.line.substr(0, 300);
  }
}

TEST(InboundMessages, DefaultsAndNoneAreDistinctFromZero) {
  json::Parser parser;
  auto rates = read_inbound(parser, R"({"type":"RATES","requestId":"r","symbol":"S","timeframe":"M1","bars":[],"before":0})");
  ASSERT_TRUE(rates.has_value());
  // before is optional, so a 0 in the text has to give an optional that holds 0. Reading it as
  // "not set" would drop the key on writing.
  EXPECT_EQ(std::get<Rates>(*rates).before, std::optional<std::int64_t>(0));

  auto hello = read_inbound(parser, R"({"type":"HELLO","eaVersion":"1","accountLogin":1,"cloudToken":""})");
  ASSERT_TRUE(hello.has_value());
  // An empty token is still a token; only a missing or null one leaves the field without a value.
  EXPECT_EQ(std::get<Hello>(*hello).cloud_token, std::optional<std::string>(""));

  auto alerts = read_inbound(parser, R"({"type":"ALERTS","items":[],"error":"refused"})");
  ASSERT_TRUE(alerts.has_value());
  // accountLogin is a plain number that defaults to 0, so after reading, a message that left it
  // out looks the same as one that sent 0. error differs, as it is optional and keeps its text.
  EXPECT_EQ(std::get<Alerts>(*alerts).account_login, 0);
  EXPECT_EQ(std::get<Alerts>(*alerts).error, std::optional<std::string>("refused"));
  EXPECT_EQ(inbound_tag(*alerts), "ALERTS");
}

TEST(InboundMessages, ErrorsNameTheFirstFault) {
  // The error text lists the tags in this fixed order, so a new message type has to be added here
  // at the same place as in the reader's list.
  const std::string all_tags =
      "`HELLO`, `TICK`, `ACCOUNT_HEARTBEAT`, `POSITIONS`, `PENDING_ORDERS`, `SYMBOL_INFO`, `RATES`, `HISTORY`, "
      "`SYMBOLS`, `EXECUTION_ACK`, `ALERTS`, `ALERT_FIRED`";
  // spread is a 32-bit field and ts a 64-bit one. The row with 3000000000 is above the i32 maximum
  // of 2147483647, and 9223372036854775808 is one above the largest i64, so both are whole numbers
  // that fail on range alone.
  const std::string& tick = line_of("TICK");
  const std::string& hello = line_of("HELLO");
  // The exponent row shows that 1.7e9 counts as floating point although its value is whole, and
  // that the message prints it as 1700000000.0. Repeating login fails even though both values are
  // equal.
  const std::string& heartbeat = line_of("ACCOUNT_HEARTBEAT");
  // digits takes 0 to 255, so 256 and -1 both fall outside. tradeMode and sessionOpen may be left
  // out and then take their defaults, but an explicit null is refused.
  const std::string& symbol_info = line_of("SYMBOL_INFO");
  // retcode is required and has to be written as an integer, so 10009.0 fails. success takes true
  // or false, and 1 does not stand in for true.
  const std::string& ack = line_of("EXECUTION_ACK");
  const std::string& fired = line_of("ALERT_FIRED");
  // This and the prefixes below stop just after the opening bracket; a row adds its records and
  // then "]}". The other required envelope fields come before the list, so the fault can only lie
  // in a record.
  const std::string positions_with = R"({"type":"POSITIONS","items":[)";
  // initialSl may be absent from a deal, which reads as 0.0, but null is not taken in its place.
  const std::string history_with = R"({"type":"HISTORY","requestId":"h","items":[)";
  // A bar that lacks both time and close is reported for time alone, since one missing field is
  // named per message.
  const std::string rates_with = R"({"type":"RATES","requestId":"r","symbol":"S","timeframe":"M1","bars":[)";
  const std::string symbols_with = R"({"type":"SYMBOLS","requestId":"s","done":true,"items":[)";
  // accountLogin is left out because it has a default. Within an alert id, symbol, kind and
  // condition must be given; the other fields may be missing but not null.
  const std::string alerts_with = R"({"type":"ALERTS","items":[)";
  struct Case {
    std::string line;
    std::string error;
  };
  // The texts are compared in full, so any rewording in the reader shows up here. Fragments passed
  // to edit must match the sample text exactly, and changing a sample can therefore break rows.
  // One bad record refuses the whole message: with a good position followed by one whose ticket is
  // 5001.0, no list comes back, only the error for the second. A wrong element names the record
  // type it expected, for example struct PositionItem for a 5.
  const Case cases[] = {
      // envelope
      {"{}", "missing field `type`"},
      {R"({"type":"POSITIONS"})", "missing field `items`"},
      {edit(tick, R"("TICK")", R"("tick")"), "unknown variant `tick`, expected one of " + all_tags},
      {edit(tick, R"("TICK")", R"(" TICK")"), "unknown variant ` TICK`, expected one of " + all_tags},
      {R"({"type":"RELAY_ERROR","message":"x"})", "unknown variant `RELAY_ERROR`, expected one of " + all_tags},
      {R"({"type":"RISK_LIMITS"})", "unknown variant `RISK_LIMITS`, expected one of " + all_tags},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type":"TICK","type":"TICK","symbol":"S","bid":1,"ask":1,"spread":0,"ts":0})", "duplicate field `type`"},
      {R"("TICK")", "invalid type: string \"TICK\", expected internally tagged enum Mt5InboundMessage"},
      {"null", "invalid type: null, expected internally tagged enum Mt5InboundMessage"},
      {"42", "invalid type: integer `42`, expected internally tagged enum Mt5InboundMessage"},
      // the positional array form is not taken
      {R"(["TICK","EURUSD",1.1,1.2,3,5])", "invalid type: sequence, expected internally tagged enum Mt5InboundMessage"},
      {R"(["ALERT_FIRED","e-1",12345,"a1","EURUSD","PRICE","CROSS","UP",1.1,1.1,1.1,"M15",14,"hi",false,"ONCE",1])",
       "invalid type: sequence, expected internally tagged enum Mt5InboundMessage"},
      // fields of the messages
      {edit(hello, "12345", R"("12345")"), "invalid type: string \"12345\", expected i64"},
      {edit(hello, "12345", "12345.0"), "invalid type: floating point `12345.0`, expected i64"},
      {edit(heartbeat, "1700007200", "1.7e9"), "invalid type: floating point `1700000000.0`, expected i64"},
      {edit(heartbeat, R"(,"freeMargin":9890.25)", ""), "missing field `freeMargin`"},
      {edit(heartbeat, R"("login":12345,)", R"("login":1,"login":1,)"), "duplicate field `login`"},
      {edit(tick, R"("spread":3)", R"("spread":2.5)"), "invalid type: floating point `2.5`, expected i32"},
      {edit(tick, R"("spread":3)", R"("spread":3000000000)"), "invalid value: integer `3000000000`, expected i32"},
      {edit(tick, "1700000000123", "1700000000123.5"), "invalid type: floating point `1700000000123.5`, expected i64"},
      {edit(tick, "1700000000123", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {edit(tick, R"("bid":1.08512)", R"("bid":"1.08512")"), "invalid type: string \"1.08512\", expected f64"},
      {edit(tick, R"("symbol":"EURUSD")", R"("symbol":null)"), "invalid type: null, expected a string"},
      {edit(symbol_info, R"("digits":3)", R"("digits":256)"), "invalid value: integer `256`, expected u8"},
      {edit(symbol_info, R"("digits":3)", R"("digits":-1)"), "invalid value: integer `-1`, expected u8"},
      {edit(symbol_info, R"("tradeMode":"CLOSE_ONLY")", R"("tradeMode":null)"),
       "invalid type: null, expected variant identifier"},
      {edit(symbol_info, R"("tradeMode":"CLOSE_ONLY")", R"("tradeMode":"CLOSEONLY")"),
       "unknown variant `CLOSEONLY`, expected one of `FULL`, `LONG_ONLY`, `SHORT_ONLY`, `CLOSE_ONLY`, `DISABLED`"},
      {edit(symbol_info, R"("sessionOpen":false)", R"("sessionOpen":null)"), "invalid type: null, expected a boolean"},
      {R"({"type":"RATES","requestId":"r","symbol":"S","timeframe":"MN","bars":[]})",
       "unknown variant `MN`, expected one of `M1`, `M5`, `M15`, `M30`, `H1`, `H4`, `D1`, `W1`, `MN1`"},
      {R"({"type":"SYMBOLS","requestId":"s","items":[]})", "missing field `done`"},
      {R"({"type":"POSITIONS","items":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"POSITIONS","items":{}})", "invalid type: map, expected a sequence"},
      {edit(ack, R"("retcode":10009,)", ""), "missing field `retcode`"},
      {edit(ack, R"("retcode":10009)", R"("retcode":10009.0)"), "invalid type: floating point `10009.0`, expected i32"},
      {edit(ack, R"("success":true)", R"("success":1)"), "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"ALERTS","error":"refused"})", "missing field `items`"},
      {R"({"type":"ALERTS","accountLogin":null,"items":[]})", "invalid type: null, expected i64"},
      {edit(fired, R"(,"time":1700000600)", ""), "missing field `time`"},
      {edit(fired, R"("direction":"UP",)", ""), "missing field `direction`"},
      {edit(fired, R"("notifyTelegram":false)", R"("notifyTelegram":null)"), "invalid type: null, expected a boolean"},
      // records inside the lists fail the whole message
      {positions_with + edit(samples::position, R"(,"swap":-0.3)", "") + "]}", "missing field `swap`"},
      {positions_with + samples::position + "," + edit(samples::position, "5001", "5001.0") + "]}",
       "invalid type: floating point `5001.0`, expected i64"},
      {positions_with + edit(samples::position, R"("ticket":5001,)", R"("ticket":1,"ticket":1,)") + "]}",
       "duplicate field `ticket`"},
      {positions_with + edit(samples::position, R"("side":"BUY")", R"("side":"buy")") + "]}",
       "unknown variant `buy`, expected one of `BUY`, `SELL`"},
      {positions_with + edit(samples::position, R"("side":"BUY")", R"("side":1)") + "]}",
       "invalid type: integer `1`, expected variant identifier"},
      {positions_with + edit(samples::position, R"("sl":1.08)", R"("sl":null)") + "]}",
       "invalid type: null, expected f64"},
      {positions_with + "5]}", "invalid type: integer `5`, expected struct PositionItem"},
      {R"({"type":"PENDING_ORDERS","items":["x"]})", "invalid type: string \"x\", expected struct PendingOrderItem"},
      {history_with + edit(samples::deal, R"("initialSl":1.079)", R"("initialSl":null)") + "]}",
       "invalid type: null, expected f64"},
      {history_with + edit(edit(samples::deal, R"("symbol":"EURUSD",)", ""), R"(,"closeTime":1700003600)", "") + "]}",
       "missing field `symbol`"},
      {history_with + edit(samples::deal, "9001", "9223372036854775808") + "]}",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {history_with + "[1]]}", "invalid type: sequence, expected struct ClosedDealItem"},
      {rates_with + edit(samples::bar, R"("volume":412)", R"("volume":412.0)") + "]}",
       "invalid type: floating point `412.0`, expected i64"},
      {rates_with + edit(samples::bar, R"("low":1.0,)", "") + "]}", "missing field `low`"},
      {rates_with + edit(edit(samples::bar, R"("time":1700000040,)", ""), R"("close":1.15,)", "") + "]}",
       "missing field `time`"},
      {rates_with + "null]}", "invalid type: null, expected struct OhlcvBar"},
      {symbols_with + R"({"description":"d"}]})", "missing field `name`"},
      {symbols_with + R"({"name":"n","description":null}]})", "invalid type: null, expected a string"},
      {symbols_with + R"({"name":"n","visible":1}]})", "invalid type: integer `1`, expected a boolean"},
      {symbols_with + R"({"name":"n","visible":"true"}]})", "invalid type: string \"true\", expected a boolean"},
      {symbols_with + R"({"name":"n","tradeMode":"long_only"}]})",
       "unknown variant `long_only`, expected one of `FULL`, `LONG_ONLY`, `SHORT_ONLY`, `CLOSE_ONLY`, `DISABLED`"},
      {symbols_with + "true]}", "invalid type: boolean `true`, expected struct SymbolListItem"},
      {alerts_with + R"({"id":"a","symbol":"S","kind":"PRICE"}]})", "missing field `condition`"},
      {alerts_with + R"({"kind":"PRICE","condition":"CROSS"}]})", "missing field `id`"},
      {alerts_with + edit(samples::alert, R"("kind":"RSI")", R"("kind":"price")") + "]}",
       "unknown variant `price`, expected one of `PRICE`, `EMA`, `RSI`"},
      {alerts_with + edit(samples::alert, R"("condition":"CROSS_DOWN")", R"("condition":"Cross")") + "]}",
       "unknown variant `Cross`, expected one of `CROSS_UP`, `CROSS_DOWN`, `CROSS`"},
      {alerts_with + edit(samples::alert, R"("repeat":"EVERY")", R"("repeat":"ALWAYS")") + "]}",
       "unknown variant `ALWAYS`, expected one of `ONCE`, `EVERY`"},
      {alerts_with + edit(samples::alert, R"("length":21)", R"("length":-1)") + "]}",
       "invalid value: integer `-1`, expected u32"},
      {alerts_with + edit(samples::alert, R"("length":21)", R"("length":4294967296)") + "]}",
       "invalid value: integer `4294967296`, expected u32"},
      {alerts_with + edit(samples::alert, R"("length":21)", R"("length":14.0)") + "]}",
       "invalid type: floating point `14.0`, expected u32"},
      {alerts_with + edit(samples::alert, R"("level":30.0)", R"("level":null)") + "]}", "invalid type: null, expected f64"},
      {alerts_with + edit(samples::alert, R"("firedAt":1700000500)", R"("firedAt":null)") + "]}",
       "invalid type: null, expected i64"},
      {alerts_with + "[]]}", "invalid type: sequence, expected struct PriceAlert"},
  };
  json::Parser parser;
  for (const auto& c : cases) {
    auto message = read_inbound(parser, c.line);
    // ASSERT ends the test at the first line that is accepted, because the check after it needs an
    // error to look at.
    ASSERT_FALSE(message.has_value()) << c.line;
    EXPECT_EQ(message.error().message, c.error) << c.line;
  }
}

TEST(InboundMessages, TextThatIsNotOneJsonObjectFails) {
  const std::string& tick = line_of("TICK");
  std::string deep;
  // Builds 127 opening and 127 closing brackets, 254 characters in all. Set as a value inside the
  // tick object they reach 128 levels, since the object itself counts as one.
  for (int i = 0; i < 127; ++i) deep += "[";
  for (int i = 0; i < 127; ++i) deep += "]";
  // Each row breaks one rule of JSON or one limit of the parser, and the rest of the line stays a
  // valid tick. The duplicated tick shows that one call takes one message and does not stop
  // quietly after the first object. The empty string fails too, so a caller cannot pass a blank
  // line and expect to have it skipped.
  const std::string cases[] = {
      tick + tick,                                                 // two messages on one line
      tick + " x",                                                 // trailing characters
      edit(tick, "EURUSD", "EUR\xff" "USD"),                       // invalid UTF-8
      edit(tick, "EURUSD", "EUR\x01USD"),                          // raw control character
      edit(tick, R"("bid":1.08512)", R"("bid":NaN)"),              // no NaN in JSON
      edit(tick, R"("ts":1700000000123)", R"("ts":01700000000123)"),  // leading zero
      edit(tick, "}", ",}"),                                       // trailing comma
      edit(tick, "{", R"({"x":)" + deep + ","),                    // 128 levels with the outer object
      "",
  };
  // The same parser goes through all the failing lines and then reads the valid one at the end, so
  // a failed parse must leave nothing behind that spoils the next.
  json::Parser parser;
  for (const auto& line : cases) {
    auto message = read_inbound(parser, line);
    ASSERT_FALSE(message.has_value()) << line.substr(0, 200);
    // Only the presence of a message is checked, so the wording of syntax errors is free to
    // change, unlike the field errors above.
    EXPECT_FALSE(message.error().message.empty());
  }
  // 127 levels in all still read.
  std::string ok_deep = edit(tick, "{", R"({"x":)" + deep.substr(0, 126) + deep.substr(127, 126) + ",");
  // substr(0, 126) takes 126 opening brackets and substr(127, 126) skips the last of them and
  // takes 126 closing ones. With the outer object that makes 127 levels, one fewer than the row
  // that fails, so the two checks together pin the limit from both sides.
  EXPECT_TRUE(read_inbound(parser, ok_deep).has_value());
}

TEST(InboundMessages, NonFiniteDoublesAreWrittenAsNullWhichDoesNotReadBack) {
  // bid is NaN and ask is infinity, so one message covers both kinds of value that JSON numbers
  // cannot express.
  Tick tick{.symbol = "EURUSD", .bid = std::numeric_limits<double>::quiet_NaN(),
            .ask = std::numeric_limits<double>::infinity(), .spread = 1, .ts = 2};
  const std::string written = write_inbound(tick);
  // Both become null, so the text no longer tells them apart. Writing does not fail; the loss only
  // shows when the line is read.
  EXPECT_EQ(written, R"({"type":"TICK","symbol":"EURUSD","bid":null,"ask":null,"spread":1,"ts":2})");
  json::Parser parser;
  auto back = read_inbound(parser, written);
  ASSERT_FALSE(back.has_value());
  // A required double does not take null, so the line is refused rather than read with a made-up
  // price.
  EXPECT_EQ(back.error().message, "invalid type: null, expected f64");

  // Negative zero and extreme values survive a round trip.
  tick.bid = -0.0;
  // This is the largest finite double. Its 17 significant digits must all survive writing, or the
  // value read back would differ or overflow.
  tick.ask = 1.7976931348623157e308;
  auto again = read_inbound(parser, write_inbound(tick));
  ASSERT_TRUE(again.has_value());
  // -0.0 == 0.0 is true, so an ordinary comparison would pass even if the sign were lost; signbit
  // looks at the sign itself.
  EXPECT_TRUE(std::signbit(std::get<Tick>(*again).bid));
  // Exact equality is right here, because the written number has to read back as the very same
  // double.
  EXPECT_EQ(std::get<Tick>(*again).ask, tick.ask);
}

}  // namespace
}  // namespace mt5_bridge_core::protocol
