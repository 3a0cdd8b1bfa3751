/*
 * Checks how frontend commands are read from JSON text and written back. Text goes through
 * read_text into a FrontendToBridgeCommand variant and through write_command back to text, so the
 * main tests compare strings at either end. Sample lines give the canonical form of the command
 * types, and tables of variants show which departures are accepted and which error the others
 * give. The remaining tests cover request ids, non-finite numbers, enumeration names and generated
 * ids.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "protocol/samples.hpp"

namespace mt5_bridge_core::protocol {
namespace {

using samples::edit;

// Parses and reads in one step, so a syntax error and a wrong field reach the tests through the
// same Result. The parser is static and thread-local, so calls on one thread share it.
Result<FrontendToBridgeCommand> read_text(std::string_view text) {
  static thread_local json::Parser parser;
  MT5_TRY_ASSIGN(auto value, parser.parse(text));
  return read_command(value);
}

TEST(Commands, EveryTypeRoundTripsByteForByte) {
  // Holds variant indexes. A set drops repeats, so its size reaches the variant's size only when
  // every alternative has at least one sample.
  std::set<std::size_t> types;
  for (const auto& line : samples::command_lines) {
    auto first = read_text(line);
    ASSERT_TRUE(first.has_value()) << line << "\n" << first.error().message;
    types.insert(first->index());
    const std::string written = write_command(*first);
    // Equality holds only for samples in canonical form: key order, number format and omitted
    // fields must be what write_command produces.
    EXPECT_EQ(written, line);
    auto second = read_text(written);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(*second, *first) << line;
    EXPECT_NE(line.find(std::string("\"type\":\"") + std::string(command_tag(*first)) + "\""), std::string::npos);
  }
  EXPECT_EQ(types.size(), std::variant_size_v<FrontendToBridgeCommand>) << "a type has no sample";
}

TEST(Commands, LenientInputIsWrittenInCanonicalForm) {
  struct Case {
    std::string in;
    std::string written;
  };
  // Keys may come in any order, but type is written first. Unknown keys are dropped, and so is a
  // requestId on a type without one, while an empty requestId is kept where the type has the
  // field. A null before or reason is left out, whereas a missing comment in ORDER_SEND is written
  // as null. Integers given for double fields gain a ".0", and the SET_ALERT row shows the
  // defaults of its omitted fields.
  const Case cases[] = {
      {R"({"requestId":"s1","type":"GET_SYMBOLS"})", R"({"type":"GET_SYMBOLS","requestId":"s1"})"},
      {R"({"requestId":"x","type":"GET_ALERTS","foo":[1,{"a":null}]})", R"({"type":"GET_ALERTS"})"},
      {R"({"type":"SUBSCRIBE_SYMBOL","requestId":"ignored","symbol":"EURUSD"})",
       R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})"},
      {R"({"type":"CANCEL_ORDER","requestId":"","ticket":42})", R"({"type":"CANCEL_ORDER","requestId":"","ticket":42})"},
      {R"({"type":"GET_RATES","requestId":"r","symbol":"S","timeframe":"M1","count":0,"before":null})",
       R"({"type":"GET_RATES","requestId":"r","symbol":"S","timeframe":"M1","count":0})"},
      {R"({"type":"GET_RATES","requestId":"r","symbol":"S","timeframe":"D1","count":4294967295})",
       R"({"type":"GET_RATES","requestId":"r","symbol":"S","timeframe":"D1","count":4294967295})"},
      {R"({"type":"ORDER_SEND","requestId":"o","symbol":"S","action":"MARKET","side":"BUY","volume":1,"price":0,)"
       R"("sl":0,"tp":0})",
       R"({"type":"ORDER_SEND","requestId":"o","symbol":"S","action":"MARKET","side":"BUY","volume":1.0,"price":0.0,)"
       R"("sl":0.0,"tp":0.0,"comment":null})"},
      {R"({"type":"CLOSE_ALL","requestId":"f","reason":null})", R"({"type":"CLOSE_ALL","requestId":"f"})"},
      {R"({"type":"CLOSE_POSITION","requestId":"c","ticket":1,"volume":0})",
       R"({"type":"CLOSE_POSITION","requestId":"c","ticket":1,"volume":0.0})"},
      {R"({"type":"SET_ALERT","id":"a","symbol":"S","kind":"EMA","condition":"CROSS","requestId":"no","x":1})",
       R"({"type":"SET_ALERT","id":"a","symbol":"S","kind":"EMA","condition":"CROSS","level":0.0,"timeframe":"M15",)"
       R"("length":14,"source":"close","repeat":"ONCE","onBarClose":false,"message":"","active":true,)"
       R"("notifyTelegram":false,"createdAt":0,"firedAt":0,"fireCount":0})"},
  };
  for (const auto& c : cases) {
    auto command = read_text(c.in);
    ASSERT_TRUE(command.has_value()) << c.in << "\n" << command.error().message;
    EXPECT_EQ(write_command(*command), c.written) << c.in;
  }
  // An integer volume is read as the double of the same value.
  auto order = read_text(cases[6].in);
  // Index 6 is the ORDER_SEND row. A row inserted above it shifts the index, and std::get throws
  // when the variant holds another type.
  EXPECT_EQ(std::get<OrderSend>(*order).volume, 1.0);
}

TEST(Commands, ErrorsNameTheFirstFault) {
  const std::string all_tags =
      "`SUBSCRIBE_SYMBOL`, `GET_RATES`, `ORDER_SEND`, `MODIFY_POSITION`, `CLOSE_POSITION`, `CLOSE_ALL`, "
      "`MODIFY_ORDER`, `CANCEL_ORDER`, `GET_HISTORY`, `GET_SYMBOLS`, `SET_ALERT`, `DELETE_ALERT`, `GET_ALERTS`";
  // A valid command that rows below damage in one place, so the edited field is the only possible
  // fault.
  const std::string rates = R"({"type":"GET_RATES","requestId":"r","symbol":"S","timeframe":"M1","count":5})";
  struct Case {
    std::string in;
    std::string error;
  };
  // "invalid type" marks the wrong kind of JSON value and "invalid value" an integer outside the
  // field's range: for count, 1.5 gives the first and 4294967296, one above the u32 maximum, the
  // second. A ticket of 42.0 is refused, although integers pass for doubles. When several fields
  // are missing one is named: GET_HISTORY without both timestamps reports fromTimestamp. Tags and
  // enumeration names are case-sensitive.
  const Case cases[] = {
      {"null", "invalid type: null, expected internally tagged enum FrontendToBridgeCommand"},
      {R"("GET_ALERTS")", "invalid type: string \"GET_ALERTS\", expected internally tagged enum FrontendToBridgeCommand"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum FrontendToBridgeCommand"},
      {R"(["GET_SYMBOLS","s"])", "invalid type: sequence, expected internally tagged enum FrontendToBridgeCommand"},
      {R"({"requestId":"x"})", "missing field `type`"},
      {R"({"type":"get_alerts"})", "unknown variant `get_alerts`, expected one of " + all_tags},
      {R"({"type":"RISK_LIMITS"})", "unknown variant `RISK_LIMITS`, expected one of " + all_tags},
      {R"({"type":["GET_ALERTS"]})", "invalid type: sequence, expected variant identifier"},
      {R"({"type":"GET_ALERTS","type":"GET_ALERTS"})", "duplicate field `type`"},
      {R"({"type":"SUBSCRIBE_SYMBOL","symbol":"A","symbol":"A"})", "duplicate field `symbol`"},
      {R"({"type":"CANCEL_ORDER","requestId":"c","ticket":42.0})", "invalid type: floating point `42.0`, expected i64"},
      {R"({"type":"CANCEL_ORDER","requestId":"c","ticket":"42"})", "invalid type: string \"42\", expected i64"},
      {edit(rates, R"("count":5)", R"("count":-1)"), "invalid value: integer `-1`, expected u32"},
      {edit(rates, R"("count":5)", R"("count":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {edit(rates, R"("count":5)", R"("count":1.5)"), "invalid type: floating point `1.5`, expected u32"},
      {edit(rates, R"("timeframe":"M1")", R"("timeframe":"15m")"),
       "unknown variant `15m`, expected one of `M1`, `M5`, `M15`, `M30`, `H1`, `H4`, `D1`, `W1`, `MN1`"},
      {edit(rates, R"(,"count":5)", R"(,"before":1.0,"count":5)"), "invalid type: floating point `1.0`, expected i64"},
      {edit(rates, R"("requestId":"r",)", ""), "missing field `requestId`"},
      {R"({"type":"GET_HISTORY","requestId":"h","fromTimestamp":0})", "missing field `toTimestamp`"},
      {R"({"type":"GET_HISTORY","requestId":"h"})", "missing field `fromTimestamp`"},
      {R"({"type":"ORDER_SEND","requestId":"o","symbol":"S","action":"MARKET","side":"Buy","volume":1,"price":0,)"
       R"("sl":0,"tp":0})",
       "unknown variant `Buy`, expected one of `BUY`, `SELL`"},
      {R"({"type":"ORDER_SEND","requestId":"o","symbol":"S","action":"market","side":"BUY","volume":1,"price":0,)"
       R"("sl":0,"tp":0})",
       "unknown variant `market`, expected one of `MARKET`, `LIMIT`, `STOP`"},
      {R"({"type":"ORDER_SEND","requestId":"o","symbol":"S","action":"MARKET","side":"BUY","price":0,"sl":0,"tp":0})",
       "missing field `volume`"},
      {R"({"type":"ORDER_SEND","requestId":"o","symbol":"S","action":"MARKET","side":"BUY","volume":1,"price":0,)"
       R"("sl":0,"tp":0,"comment":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"MODIFY_POSITION","requestId":"m","ticket":1,"sl":null,"tp":0})", "invalid type: null, expected f64"},
      {R"({"type":"SET_ALERT","id":"a","symbol":"S","kind":"PRICE"})", "missing field `condition`"},
      {R"({"type":"SET_ALERT","id":"a","symbol":"S","kind":"PRICE","condition":"CROSS","active":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"DELETE_ALERT"})", "missing field `id`"},
  };
  for (const auto& c : cases) {
    auto command = read_text(c.in);
    ASSERT_FALSE(command.has_value()) << c.in;
    EXPECT_EQ(command.error().message, c.error) << c.in;
  }
}

TEST(Commands, RequestIdIsCarriedByTheNineThatHaveOne) {
  for (const auto& line : samples::command_lines) {
    auto command = read_text(line);
    ASSERT_TRUE(command.has_value());
    const auto id = extract_request_id(*command);
    const auto key_at = line.find(R"("requestId":")");
    if (key_at == std::string::npos) {
      EXPECT_FALSE(id.has_value()) << line;
    } else {
      // 13 is the length of the key with its colon and three quotes, so start is the first
      // character of the id and the next quote ends it. Sample ids must therefore hold no escaped
      // quote.
      const auto start = key_at + 13;
      ASSERT_TRUE(id.has_value()) << line;
      EXPECT_EQ(*id, line.substr(start, line.find('"', start) - start));
    }
  }
  // Which types carry one is fixed per type, not by what the object happened to hold.
  auto subscribe = read_text(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"S","requestId":"r"})");
  EXPECT_FALSE(extract_request_id(*subscribe).has_value());
  const FrontendToBridgeCommand empty_id = GetRates{};
  // A default-constructed GetRates has an empty id, which still counts as having one; only a type
  // without the field gives no value.
  EXPECT_EQ(extract_request_id(empty_id), std::optional<std::string_view>(""));
}

TEST(Commands, NonFiniteDoublesAreWrittenAsNull) {
  const FrontendToBridgeCommand command =
      ModifyOrder{.request_id = "m", .ticket = 3, .price = std::numeric_limits<double>::quiet_NaN(), .sl = 0, .tp = 1};
  // NaN has no JSON form and becomes null, while the finite values beside it are written with a
  // ".0".
  EXPECT_EQ(write_command(command), R"({"type":"MODIFY_ORDER","requestId":"m","ticket":3,"price":null,"sl":0.0,"tp":1.0})");
  // The two-argument form appends to the buffer and keeps what was there, hence the prefix.
  std::string buffer = "prefix";
  write_command(command, buffer);
  EXPECT_EQ(buffer, "prefix" + write_command(command));
}

TEST(Commands, EnumerationsWriteTheirNamesAndReadBack) {
  // The sample argument only carries the enumeration type. Values are made by casting 0 to count -
  // 1, so the enumerators must be numbered from 0 without gaps, and count has to be raised by hand
  // when one is added.
  auto check = [](auto sample, std::size_t count) {
    using E = decltype(sample);
    for (std::size_t i = 0; i < count; ++i) {
      const E e = static_cast<E>(i);
      const std::string text = json::to_json(e);
      EXPECT_EQ(text, "\"" + std::string(json::enum_name(e)) + "\"");
      E back{};
      // A failed ASSERT returns from the lambda alone, so the remaining enumerations are still
      // checked.
      ASSERT_TRUE(json::read_value(samples::parse(text), back).has_value()) << text;
      EXPECT_EQ(back, e);
    }
  };
  check(OrderSide{}, 2);
  check(OrderAction{}, 3);
  check(Timeframe{}, 9);
  check(SymbolTradeMode{}, 5);
  check(AlertKind{}, 3);
  check(AlertCondition{}, 3);
  check(AlertRepeat{}, 2);
  // The loop compares to_json with enum_name, and the two would agree on a misspelt name too;
  // these literals tie the spelling down.
  EXPECT_EQ(json::to_json(SymbolTradeMode::long_only), R"("LONG_ONLY")");
  EXPECT_EQ(json::to_json(Timeframe::mn1), R"("MN1")");
}

TEST(Commands, NewRequestIdsArePrefixedRandomVersion4Uuids) {
  const std::string a = new_request_id("risk_guard_");
  const std::string b = new_request_id("risk_guard_");
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 11u + 36u);
  EXPECT_EQ(a.substr(0, 11), "risk_guard_");
  const std::string uuid = a.substr(11);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens split the 32 hex digits into groups of 8, 4, 4, 4 and 12, which puts them at 8, 13,
    // 18 and 23. Letters must be lower case.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(uuid[i], '-') << uuid;
    } else {
      EXPECT_TRUE((uuid[i] >= '0' && uuid[i] <= '9') || (uuid[i] >= 'a' && uuid[i] <= 'f')) << uuid;
    }
  }
  EXPECT_EQ(uuid[14], '4') << uuid;                                   // version 4
  // Position 19 opens the fourth group. The variant sets its top two bits to 10 in binary, which
  // leaves 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;  // RFC 4122 variant
}

}  // namespace
}  // namespace mt5_bridge_core::protocol
