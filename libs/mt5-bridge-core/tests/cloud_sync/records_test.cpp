// The web service's records through the strict reader and the writer.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mt5_bridge_core/cloud_sync/records.hpp"
#include "mt5_bridge_core/json/reader.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

// Parses the text and hands the value to the record's own reader. A syntax error and a record
// error come back through the same Result, so a test can look at either message the same way. The
// parser is gone once this returns, so a record must not keep references into it.
template <class T>
Result<T> read(std::string_view text) {
  json::Parser parser;
  auto value = parser.parse(text);
  if (!value) return std::unexpected(value.error());
  return T::read(*value);
}

TEST(CloudRecords, DrawingTemplatesReadAndWriteBack) {
  struct Case {
    std::string_view in;
    std::string_view out;  // "" when reading fails with `error`
    std::string_view error;
  };
  // The rows that succeed fix what a round trip changes: a missing name is written as "", a null
  // updatedAt is left out like an absent one, and an unknown key such as extra is dropped. The
  // style is carried through as any JSON value, so an explicit null is kept while a missing style
  // is an error. A null name is refused although a missing one is accepted.
  const Case cases[] = {
      {R"({"tool":"TRENDLINE","kind":"default","style":{"color":"#fff","width":2}})",
       R"({"tool":"TRENDLINE","kind":"default","name":"","style":{"color":"#fff","width":2}})", ""},
      {R"({"tool":"FIBONACCI","kind":"template","name":"Gold","style":null,"updatedAt":"2026-01-02T03:04:05Z","extra":1})",
       R"({"tool":"FIBONACCI","kind":"template","name":"Gold","style":null,"updatedAt":"2026-01-02T03:04:05Z"})", ""},
      {R"({"tool":"T","kind":"default","style":[1,"a",{"b":true}],"updatedAt":null})",
       R"({"tool":"T","kind":"default","name":"","style":[1,"a",{"b":true}]})", ""},
      {R"({"tool":"T","kind":"default"})", "", "missing field `style`"},
      {R"({"tool":"T","kind":"default","name":null,"style":1})", "", "invalid type"},
      {R"({"tool":"T","tool":"U","kind":"default","style":1})", "", "duplicate field `tool`"},
      {R"(["T","default","",1])", "", "struct DrawingTemplate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = read<DrawingTemplate>(c.in);
    if (c.out.empty()) {
      ASSERT_FALSE(got.has_value());
      // Looks for a fragment only, so the message may carry more text around it. The message is
      // also printed on failure, to show what the reader said instead.
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(json::to_json(*got), c.out);
    }
  }
}

TEST(CloudRecords, DrawingsAndTheirSyncRequest) {
  auto list = read<CloudDrawingsResponse>(
      R"({"drawings":[{"id":"d1","symbol":"XAUUSD","data":{"points":[1,2]},"updatedAt":null},)"
      R"({"id":"d2","symbol":"EURUSD","data":0,"updatedAt":"t"}],"next":null})");
  ASSERT_TRUE(list.has_value()) << list.error().message;
  // Stops the test here on a wrong count, because the next check indexes the list.
  ASSERT_EQ(list->drawings.size(), 2u);
  EXPECT_EQ(json::to_json(list->drawings[0]), R"({"id":"d1","symbol":"XAUUSD","data":{"points":[1,2]}})");
  // The drawings go back out in the order they were read, and d2 keeps the updatedAt that d1 loses
  // for being null.
  DrawingSyncRequest sync{list->drawings, {"gone-1"}};
  EXPECT_EQ(json::to_json(sync),
            R"({"upserts":[{"id":"d1","symbol":"XAUUSD","data":{"points":[1,2]}},)"
            R"({"id":"d2","symbol":"EURUSD","data":0,"updatedAt":"t"}],"deletes":["gone-1"]})");
  EXPECT_NE(read<CloudDrawingsResponse>("{}").error().message.find("missing field `drawings`"), std::string::npos);
  EXPECT_NE(read<DrawingTemplatesResponse>(R"({"templates":{}})").error().message.find("a sequence"), std::string::npos);
}

TEST(CloudRecords, SignInAnswers) {
  // An empty token is still a present field: the reader refuses a missing key, not an empty value.
  EXPECT_EQ(read<BridgeTokenResponse>(R"({"bridgeToken":""})").value().bridge_token.reveal(), "");
  EXPECT_NE(read<BridgeTokenResponse>("{}").error().message.find("missing field `bridgeToken`"), std::string::npos);
  EXPECT_EQ(read<SessionResponse>(R"({"token":"s","user":{}})").value().token.reveal(), "s");
  EXPECT_EQ(read<Created>(R"({"token":"e","id":5})").value().token.reveal(), "e");

  // An empty object is a valid answer here: the absent flag reads as false, and the absent token
  // and email as no value.
  const auto empty = read<RegisterResponse>("{}").value();
  EXPECT_EQ(empty.token, std::nullopt);
  EXPECT_EQ(empty.email, std::nullopt);
  EXPECT_FALSE(empty.verification_required);
  const auto pending = read<RegisterResponse>(R"({"email":"a@b.c","verificationRequired":true,"token":null})").value();
  EXPECT_EQ(pending.token, std::nullopt);
  EXPECT_EQ(pending.email, "a@b.c");
  EXPECT_TRUE(pending.verification_required);

  const auto refusal = read<AuthErrorResponse>(R"({"error":"Confirm first","code":"email_not_verified"})").value();
  EXPECT_EQ(refusal.error, "Confirm first");
  EXPECT_EQ(refusal.code, "email_not_verified");
  EXPECT_EQ(refusal.email, std::nullopt);
  // The code alone is not enough, since error is the required field and code and email may be
  // absent.
  EXPECT_NE(read<AuthErrorResponse>(R"({"code":"email_not_verified"})").error().message.find("missing field `error`"),
            std::string::npos);
  EXPECT_EQ(read<ErrorResponse>(R"({"error":"Nope","status":418})").value().error, "Nope");
}

TEST(CloudRecords, SecretTextNeverPrintsItsValue) {
  const SecretText token("PLANTED-SECRET-print-check");
  EXPECT_EQ(fmt::format("{}", token), "<redacted>");
  // GoogleTest prints both operands when a comparison fails, so its printer must redact as well as
  // fmt's.
  EXPECT_EQ(::testing::PrintToString(token), "<redacted>");
  // Into JSON it goes as it is: that is the request body that carries it.
  std::string out;
  json::Writer w(out);
  token.write(w);
  EXPECT_EQ(out, R"("PLANTED-SECRET-print-check")");
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
