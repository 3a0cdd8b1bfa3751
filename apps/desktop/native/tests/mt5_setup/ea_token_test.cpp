// The Expert Advisor's web-relay token: kept in the keyring per e-mail, requested from the web
// service (the loopback stand-in) only when there is none for the signed-in account.
#include <gtest/gtest.h>

#include "cloud_sim/cloud_sim.hpp"
#include "cloud_sync/fixture.hpp"
#include "commands/mt5_setup.hpp"

namespace varnello::desktop {
namespace {

namespace cloud_sync = mt5_bridge_core::cloud_sync;
namespace secret_store = mt5_bridge_core::secret_store;
using cloud_sync::testing::kBridgeToken;
using cloud_sync::testing::kPlantedMarker;

// Runs ea_token against a loopback service and an in-memory keyring, then checks three things: the
// result, the requests the service counted and the entry left in the keyring. Each test sets the
// keyring entry or fault and the service's answer first, then calls token(), which runs the
// request on runner_ and hands back its result. The keyring state is shared through vault_, so a
// test sees in stored() what ea_token wrote.
constexpr std::string_view kPath = "/api/v1/ea-tokens";
const std::string kEaToken = std::string(kPlantedMarker) + "-ea-51d2";
const std::string kEmail = "trader@example.com";

// A keyring item that reads and fails to write.
class UnwritableItem final : public secret_store::SecretStore {
 public:
  // Reads as empty rather than failing, so ea_token goes on to request a token and the error first
  // appears at set().
  mt5_bridge_core::Result<std::optional<std::string>> get() override { return std::optional<std::string>(); }
  mt5_bridge_core::Status set(std::string_view) override { return mt5_bridge_core::fail("OS keychain write failed: locked"); }
  mt5_bridge_core::Status remove() override { return {}; }
};

class EaToken : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()); }

  cloud_sync::CloudConfig config(std::string api_url = {}) const {
    return {api_url.empty() ? sim_.base_url() : std::move(api_url), kEmail, cloud_sync::SecretText(kBridgeToken)};
  }
  // Each call makes a new store over the same vault_ and entry name, so a token written through
  // one is found by the next and by stored().
  std::shared_ptr<secret_store::SecretStore> item() const {
    return std::make_shared<secret_store::MemorySecretStore>(vault_, std::string(secret_store::kCloudEaTokenUser));
  }
  mt5_bridge_core::Result<std::optional<mt5_setup::CloudInputs>> token(std::optional<cloud_sync::CloudConfig> signed_in,
                                                                      std::shared_ptr<secret_store::SecretStore> keyring = {}) {
    return runner_.run(ea_token(std::move(signed_in), client_, keyring ? keyring : item()));
  }
  void answer(int status, std::string body, std::string content_type = "application/json") {
    sim_.fault("POST", std::string(kPath), {.status = status, .body = std::move(body), .content_type = std::move(content_type)});
  }
  // A failed ASSERT here leaves only this helper; the calling test carries on.
  void store(std::string entry) const { ASSERT_TRUE(item()->set(entry)); }
  std::optional<std::string> stored() const { return vault_->get(std::string(secret_store::kCloudEaTokenUser)); }

  // The client and its open connections go before the service, which would wait for them.
  cloud_sim::CloudSim sim_;
  cloud_sync::testing::AsyncRunner runner_;
  // Built from runner_'s pool, so it has to be declared after runner_.
  cloud_sync::CloudClient client_{runner_.pool()};
  std::shared_ptr<secret_store::MemorySecretVault> vault_ = std::make_shared<secret_store::MemorySecretVault>();
};

TEST_F(EaToken, SignedOutReadsNothingAndSendsNothing) {
  // With the vault failing, a keyring read would surface as an error, so the successful empty
  // result below shows that none was made.
  vault_->fail_with("OS keychain unavailable: no service");
  const auto got = token(std::nullopt);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_EQ(sim_.hits("POST", kPath), 0u);

  // An address without a host: no keyring access and no request either.
  const auto no_host = token(config("file:///api"));
  ASSERT_FALSE(no_host);
  // The vault still fails here, so getting this text and not the keychain's shows that the host is
  // checked before the keyring is read.
  EXPECT_EQ(no_host.error().message, kNoCloudHost);
  EXPECT_EQ(sim_.hits("POST", kPath), 0u);
}

TEST_F(EaToken, AStoredTokenOfTheSignedInAddressIsUsedWithoutARequest) {
  // An entry is the e-mail, one space, then the token.
  store(kEmail + " " + kEaToken);
  const auto got = token(config());
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->token, kEaToken);
  EXPECT_EQ((*got)->host, "127.0.0.1");
  EXPECT_EQ(sim_.hits("POST", kPath), 0u);
}

TEST_F(EaToken, ANewTokenIsRequestedAndKeptWhenTheStoredOneIsNotThisAccounts) {
  // Four entries that must not count: none at all, an e-mail differing only in the case of its
  // first letter, an empty token, and no space between e-mail and token. The empty case must stay
  // first, because each pass leaves a valid entry behind and that case stores nothing over it.
  for (const std::optional<std::string>& entry : std::initializer_list<std::optional<std::string>>{
           std::nullopt, "Trader@example.com " + kEaToken, kEmail + " ", kEmail + kEaToken}) {
    if (entry) store(*entry);
    answer(201, R"({"token":")" + kEaToken + R"(","label":"x"})");
    // The count runs on across the passes, so each one is compared with its own start.
    const std::size_t before = sim_.hits("POST", kPath);
    const auto got = token(config());
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->token, kEaToken);
    EXPECT_EQ(sim_.hits("POST", kPath), before + 1) << entry.value_or("none");
    EXPECT_EQ(stored(), kEmail + " " + kEaToken);
  }
  const auto requests = sim_.requests();
  ASSERT_FALSE(requests.empty());
  const auto& sent = requests.back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, kPath);
  EXPECT_EQ(sent.header("Authorization"), "Bridge " + kBridgeToken);
  // The j delimiter is needed because the body itself contains )", which would end a plain raw
  // string.
  EXPECT_EQ(sent.body, R"j({"label":"MetaTrader 5 (Varnello desktop)"})j");
}

TEST_F(EaToken, FailuresAreTheCloudAndKeyringTexts) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string error_start;
  };
  // The HTML body is not quoted in the error: the status's own phrase stands in. A 201 without a
  // token is a failure too.
  const Case cases[] = {
      {401, R"({"error":"Bridge token revoked"})", "application/json", "Cloud API error (401): Bridge token revoked"},
      {500, "<html>oops</html>", "text/html", "Cloud API error (500): Internal Server Error"},
      {201, R"({"label":"x"})", "application/json", "Unexpected cloud API response: "},
  };
  for (const Case& c : cases) {
    answer(c.status, c.body, c.content_type);
    const auto got = token(config());
    ASSERT_FALSE(got) << c.body;
    // Only the start is compared, since the third text goes on after its colon.
    EXPECT_EQ(got.error().message.rfind(c.error_start, 0), 0u) << got.error().message;
    EXPECT_EQ(stored(), std::nullopt);
  }

  // The token came, the keyring refused it: it is not used, so the next connect asks again.
  answer(201, R"({"token":")" + kEaToken + R"("})");
  const auto unwritable = token(config(), std::make_shared<UnwritableItem>());
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().message, "OS keychain write failed: locked");

  // A keyring that cannot be read is an error of its own, not the same as holding no token: its
  // text comes back and no new token is returned.
  vault_->fail_with("OS keychain read failed: locked");
  const auto unreadable = token(config());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "OS keychain read failed: locked");
}

}  // namespace
}  // namespace varnello::desktop
