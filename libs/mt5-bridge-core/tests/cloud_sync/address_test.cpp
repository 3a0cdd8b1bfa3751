// The checks of what the user types and what the system derives from it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

// One address as typed and what becomes of it. `message` is compared only when `normalized` is
// empty, so the accepted cases leave it blank.
struct UrlCase {
  std::string typed;
  std::optional<std::string> normalized;  // none: refused with `message`
  std::string message;
};

const std::string kNotValid = "API URL is not a valid URL";
const std::string kHttpsOnly = "API URL must use https:// (http:// only for this computer)";
const std::string kPlain = "API URL must be a plain server address, like https://varnello.app";

TEST(NormalizeApiUrl, AcceptsAndRefusesAsTheUserWouldExpect) {
  const UrlCase cases[] = {
      {"  https://api.example.com///  ", "https://api.example.com", ""},
      {"\u00A0https://api.example.com/\u3000", "https://api.example.com", ""},
      {"http://localhost:8080/", "http://localhost:8080", ""},
      {"http://LOCALHOST:8080", "http://LOCALHOST:8080", ""},
      {"http://127.0.0.2:9000", "http://127.0.0.2:9000", ""},
      {"http://[::1]:8787/", "http://[::1]:8787", ""},
      {"https://Api.Example.COM/Base/", "https://Api.Example.COM/Base", ""},
      {"https://api.example.com:8443", "https://api.example.com:8443", ""},
      {"http://192.168.1.5", std::nullopt, kHttpsOnly},
      {"http://10.0.0.1:8080", std::nullopt, kHttpsOnly},
      {"http://localhost.example.com", std::nullopt, kHttpsOnly},
      {"ftp://api.example.com", std::nullopt, "API URL must start with https://"},
      {"api.example.com", std::nullopt, kNotValid},
      {"", std::nullopt, kNotValid},
      {"https://user@api.example.com", std::nullopt, kPlain},
      {"https://user:pw@api.example.com", std::nullopt, kPlain},
      {"https://api.example.com?", std::nullopt, kPlain},
      {"https://api.example.com/?a=1", std::nullopt, kPlain},
      {"https://api.example.com#", std::nullopt, kPlain},
      {"https://api.example.com/#top", std::nullopt, kPlain},
      // White space or control characters inside the address are a typing slip, not a path.
      {"https://api.exa mple.com", std::nullopt, kNotValid},
      {"https://api.example.com/a\tb", std::nullopt, kNotValid},
      {"https://api.example.com/\x7f", std::nullopt, kNotValid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto result = normalize_api_url(c.typed);
    if (c.normalized) {
      // Stops before the dereference below, which would be invalid on an error result, and prints
      // the unexpected message.
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, *c.normalized);
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

// In this mode plain http needs both a loopback host and a match with the environment variable.
// https is accepted without the variable.
TEST(NormalizeApiUrl, OutsideTestBuildsPlainHttpOnlyToTheAddressSetForTheRun) {
  const std::string needs_setting =
      "API URL must use https:// (http:// to this computer only with VARNELLO_CLOUD_API_URL set to it)";
  // Removes a value inherited from the shell, so that the first check really runs without one.
  unsetenv("VARNELLO_CLOUD_API_URL");
  EXPECT_EQ(normalize_api_url("http://127.0.0.1:8787", PlainHttp::only_the_set_address).error().message, needs_setting);
  EXPECT_EQ(normalize_api_url("https://api.example.com/", PlainHttp::only_the_set_address).value(),
            "https://api.example.com");
  // The spaces and the slash show that the variable is cleaned like a typed address before the two
  // are compared. The port is part of the match: 8787 passes and 8788 does not.
  setenv("VARNELLO_CLOUD_API_URL", " http://127.0.0.1:8787/ ", 1);
  EXPECT_EQ(normalize_api_url("http://127.0.0.1:8787/", PlainHttp::only_the_set_address).value(), "http://127.0.0.1:8787");
  EXPECT_EQ(normalize_api_url("http://127.0.0.1:8788", PlainHttp::only_the_set_address).error().message, needs_setting);
  // A host that is not this computer gets the general https message, since setting the variable
  // would not help there.
  EXPECT_EQ(normalize_api_url("http://192.168.1.5:8787", PlainHttp::only_the_set_address).error().message, kHttpsOnly);
  // The environment belongs to the whole process, so a value left behind would reach the tests
  // that run later.
  unsetenv("VARNELLO_CLOUD_API_URL");
}

TEST(NormalizedEmail, TrimsAndLowersAsciiOnly) {
  EXPECT_EQ(normalized_email("  Trader@Example.COM \n"), "trader@example.com");
  // The no-break space is trimmed, but the two bytes of the capital É stay as they are while LODIE
  // is lowered. Lowering other letters too would change which address the text stands for.
  EXPECT_EQ(normalized_email("\u00A0\xC3\x89LODIE@example.com"), "\xC3\x89lodie@example.com");
  EXPECT_EQ(normalized_email(""), "");
}

// Expects 36 characters in groups of 8-4-4-4-12 hexadecimal digits, in either case. Braces, a
// missing dash, a trailing newline or one extra digit are refused.
TEST(ValidJournalImageId, OnlyTheCanonicalUuidText) {
  const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  EXPECT_TRUE(valid_journal_image_id(uuid));
  EXPECT_TRUE(valid_journal_image_id("123E4567-E89B-12D3-A456-426614174ABC"));
  EXPECT_TRUE(valid_journal_image_id("123E4567-e89b-12D3-a456-426614174aBc"));
  EXPECT_FALSE(valid_journal_image_id("123e4567e89b12d3a456426614174000"));
  EXPECT_FALSE(valid_journal_image_id("{" + uuid + "}"));
  EXPECT_FALSE(valid_journal_image_id(uuid + "\n"));
  EXPECT_FALSE(valid_journal_image_id(uuid + "0"));
  EXPECT_FALSE(valid_journal_image_id("123e4567-e89b-12d3-a456-42661417400g"));
  EXPECT_FALSE(valid_journal_image_id("123e4567-e89b-12d3-a456_426614174000"));
  // Exactly 36 characters long, so a check of the length alone would let this path through.
  EXPECT_FALSE(valid_journal_image_id("../../../etc/passwd-aaaa-bbbb-cccccc"));
}

TEST(EaHost, MapsTheServiceDomainToItsRelay) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://varnello.app", "ea.varnello.app"},
      {"https://www.varnello.app:443/api", "ea.varnello.app"},
      {"https://VARNELLO.APP", "VARNELLO.APP"},
      {"https://api.example.com:8443/x", "api.example.com"},
      {"http://[::1]:8787", "::1"},
      {"http://[::1", "::1"},
      {"localhost:9000", "localhost"},
      {"https://", std::nullopt},
      {"https://:443", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, host] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(ea_host(address), host);
  }
}

// A negative account number is written with its sign, and without an account the path gets no
// query at all.
TEST(RulesPath, AddsTheAccountOnlyWhenGiven) {
  EXPECT_EQ(CloudClient::rules_path("/api/v1/risk-rules", 12345678), "/api/v1/risk-rules?account=12345678");
  EXPECT_EQ(CloudClient::rules_path("/api/v1/risk-rules", -42), "/api/v1/risk-rules?account=-42");
  EXPECT_EQ(CloudClient::rules_path("/api/v1/risk-rules", std::nullopt), "/api/v1/risk-rules");
}

// The literal text null counts as a missing body, just like no body, while an empty object is
// accepted.
TEST(MentorChecks, RefuseBeforeAnyRequest) {
  EXPECT_EQ(mentor_body(std::nullopt).error().message, "Missing request body");
  EXPECT_EQ(mentor_body(json::RawJson{"null"}).error().message, "Missing request body");
  EXPECT_EQ(mentor_body(json::RawJson{"{}"}).value().text, "{}");
  EXPECT_EQ(mentor_trader_id(std::nullopt).error().message, "Unknown trader");
  EXPECT_EQ(mentor_trader_id("../admin").error().message, "Unknown trader");
  EXPECT_EQ(mentor_trader_id("123e4567-e89b-12d3-a456-426614174000").value(), "123e4567-e89b-12d3-a456-426614174000");
  // The limit itself is still allowed.
  const std::string at_limit = "\"" + std::string(kMaxMentorBody - 2, 'x') + "\"";
  // The two quotes and kMaxMentorBody - 2 letters add up to exactly the limit. The size is that of
  // the raw text, so one trailing space, meaningless as JSON, is enough to exceed it.
  EXPECT_TRUE(check_mentor_body_size(json::RawJson{at_limit}).has_value());
  EXPECT_EQ(check_mentor_body_size(json::RawJson{at_limit + " "}).error().message, "Request too large");
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
