// The cloud store on a temporary SQLite file, opened beside the Risk Guard's store as the program
// does, with in-memory keyrings that can refuse.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cloud_sync/fixture.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

using testing::CloudHarness;
using testing::kBridgeToken;
using testing::kOtherToken;

// The keyring item of the bridge token, refusing the operations a test names.
class RefusingKeyring final : public secret_store::SecretStore {
 public:
  explicit RefusingKeyring(std::shared_ptr<secret_store::SecretStore> inner) : inner_(std::move(inner)) {}
  Result<std::optional<std::string>> get() override { return inner_->get(); }
  Status set(std::string_view secret) override {
    if (refuse_set) return fail("OS keychain write failed: the keyring is locked");
    return inner_->set(secret);
  }
  Status remove() override {
    if (refuse_delete) return fail("OS keychain delete failed: the keyring is locked");
    return inner_->remove();
  }
  bool refuse_set = false;
  bool refuse_delete = false;

 private:
  std::shared_ptr<secret_store::SecretStore> inner_;
};

// Lines the core logger writes while it lives.
class CoreLog {
 public:
  CoreLog() { log::core()->sinks().push_back(sink_); }
  ~CoreLog() { std::erase(log::core()->sinks(), sink_); }
  std::size_t count(std::string_view text) const {
    const auto lines = sink_->last_formatted();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
};

class CloudStoreTest : public ::testing::Test {
 protected:
  CloudStoreTest() : keyring(std::make_shared<RefusingKeyring>(harness.bridge_token_item())) {}

  CloudStore open() {
    auto opened = CloudStore::open(harness.database(), keyring);
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    return std::move(*opened);
  }
  // A plain connection of the test's own, as another process would have.
  SQLite::Database raw() const { return SQLite::Database(harness.database(), SQLite::OPEN_READWRITE); }
  std::optional<std::string> stored_token() const { return harness.vault()->get("cloud-bridge-token"); }
  static CloudConfig config(std::string api_url, std::string email, const std::string& token) {
    return CloudConfig{std::move(api_url), std::move(email), SecretText(token)};
  }
  std::vector<std::int64_t> synced(std::int64_t account) const {
    auto db = raw();
    SQLite::Statement query(db, "SELECT deal_ticket FROM cloud_synced_deals WHERE account_login = ? ORDER BY deal_ticket");
    query.bind(1, account);
    std::vector<std::int64_t> out;
    while (query.executeStep()) out.push_back(query.getColumn(0).getInt64());
    return out;
  }

  CloudHarness harness;
  std::shared_ptr<RefusingKeyring> keyring;
};

TEST_F(CloudStoreTest, OpensBesideTheRiskStoreAndCreatesItsTablesOnce) {
  auto risk = state_store::RiskStateStore::open(harness.database());
  ASSERT_TRUE(risk.has_value()) << risk.error().message;
  auto schema = [&] {
    auto db = raw();
    SQLite::Statement query(db, "SELECT name, sql FROM sqlite_master WHERE name LIKE 'cloud%' OR name LIKE 'broker%' ORDER BY name");
    std::vector<std::string> out;
    while (query.executeStep()) out.push_back(query.getColumn(0).getString() + ": " + query.getColumn(1).getString());
    return out;
  };
  {
    CloudStore store = open();
    ASSERT_TRUE(store.mark_synced(7, std::vector<std::int64_t>{1}).has_value());
  }
  const auto first = schema();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_NE(first[2].find("bridge_token TEXT NOT NULL -- always '' since tokens moved to the OS keychain"),
            std::string::npos)
      << first[2];
  CloudStore again = open();
  EXPECT_EQ(schema(), first);
  EXPECT_EQ(synced(7), std::vector<std::int64_t>{1});
  // The Risk Guard's store still works on its own connection.
  EXPECT_TRUE(risk->load_rules().has_value());
}

TEST_F(CloudStoreTest, MovesAPlaintextTokenIntoTheKeyringAndLeavesNoTraceInTheFile) {
  // Long enough that the rewritten row cannot happen to cover the old text.
  const std::string token = kBridgeToken + std::string(600, 'z');
  { CloudStore first = open(); }
  {
    auto db = raw();
    SQLite::Statement insert(db, "INSERT INTO cloud_config (id, api_url, email, bridge_token) VALUES (1, ?, ?, ?)");
    insert.bind(1, "https://api.example.com");
    insert.bind(2, "trader@example.com");
    insert.bind(3, token);
    insert.exec();
  }
  CoreLog log;
  {
    // A build of SQLite that keeps deleted bytes (Debian's clears them unless told otherwise).
    auto connection = state_store::open_connection(harness.database());
    ASSERT_TRUE(connection.has_value());
    (*connection)->exec("PRAGMA secure_delete=OFF");
    auto opened = CloudStore::init(std::move(*connection), keyring);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    CloudStore store = std::move(*opened);
    EXPECT_EQ(stored_token(), token);
    EXPECT_EQ(store.load_config().value(), config("https://api.example.com", "trader@example.com", token));
    auto db = raw();
    EXPECT_EQ(db.execAndGet("SELECT bridge_token FROM cloud_config").getString(), "");
    // While the program runs, neither the database file nor its write-ahead log keeps the old
    // text: not in the page's free space, not in the page's old copy.
    for (const auto& suffix : {"", "-wal"}) {
      std::ifstream file(harness.database().string() + suffix, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find(token), std::string::npos) << "found in " << harness.database() << suffix;
    }
  }
  EXPECT_EQ(log.count(kMigratedTokenLine), 1u);
  { CloudStore second = open(); }
  EXPECT_EQ(log.count(kMigratedTokenLine), 1u);

}

TEST_F(CloudStoreTest, AMigrationTheKeyringRefusesFailsInitAndKeepsTheRow) {
  { CloudStore first = open(); }
  raw().exec("INSERT INTO cloud_config VALUES (1, 'https://api.example.com', 'a@b.c', '" + kBridgeToken + "')");
  keyring->refuse_set = true;
  auto opened = CloudStore::open(harness.database(), keyring);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "OS keychain write failed: the keyring is locked");
  EXPECT_EQ(raw().execAndGet("SELECT bridge_token FROM cloud_config").getString(), kBridgeToken);
}

TEST_F(CloudStoreTest, ASignInNeedsTheRowAndTheToken) {
  CloudStore store = open();
  // No row: the keyring is not asked, so even a broken one gives none.
  harness.vault()->fail_with("OS keychain unavailable: no Secret Service");
  EXPECT_EQ(store.load_config().value(), std::nullopt);
  harness.vault()->fail_with(std::nullopt);

  ASSERT_TRUE(store.save_config(config("https://api.example.com", "trader@example.com", kBridgeToken)).has_value());
  EXPECT_EQ(store.load_config().value(), config("https://api.example.com", "trader@example.com", kBridgeToken));
  // A row without its token is no sign-in.
  ASSERT_TRUE(harness.bridge_token_item()->remove().has_value());
  EXPECT_EQ(store.load_config().value(), std::nullopt);
  // A keyring failure with a row is the keyring's error.
  harness.vault()->fail_with("OS keychain unavailable: no Secret Service");
  EXPECT_EQ(store.load_config().error().message, "OS keychain unavailable: no Secret Service");
}

TEST_F(CloudStoreTest, ANewSignInReplacesTheRowAndForgetsEveryUpload) {
  CloudStore store = open();
  ASSERT_TRUE(store.save_config(config("https://one.example.com", "one@example.com", kBridgeToken)).has_value());
  ASSERT_TRUE(store.mark_synced(7, std::vector<std::int64_t>{1, 2}).has_value());
  ASSERT_TRUE(store.mark_synced(8, std::vector<std::int64_t>{3}).has_value());
  ASSERT_TRUE(store.save_config(config("https://two.example.com", "two@example.com", kOtherToken)).has_value());
  EXPECT_EQ(raw().execAndGet("SELECT count(*) FROM cloud_config WHERE id = 1").getInt(), 1);
  EXPECT_EQ(store.load_config().value(), config("https://two.example.com", "two@example.com", kOtherToken));
  EXPECT_TRUE(synced(7).empty());
  EXPECT_TRUE(synced(8).empty());
}

TEST_F(CloudStoreTest, AKeyringThatRefusesLeavesTheDatabaseAsItWas) {
  CloudStore store = open();
  ASSERT_TRUE(store.save_config(config("https://one.example.com", "one@example.com", kBridgeToken)).has_value());
  ASSERT_TRUE(store.mark_synced(7, std::vector<std::int64_t>{1}).has_value());

  keyring->refuse_set = true;
  EXPECT_EQ(store.save_config(config("https://two.example.com", "two@example.com", kOtherToken)).error().message,
            "OS keychain write failed: the keyring is locked");
  EXPECT_EQ(store.load_config().value(), config("https://one.example.com", "one@example.com", kBridgeToken));
  EXPECT_EQ(synced(7), std::vector<std::int64_t>{1});

  keyring->refuse_delete = true;
  EXPECT_EQ(store.clear_config().error().message, "OS keychain delete failed: the keyring is locked");
  EXPECT_EQ(store.load_config().value(), config("https://one.example.com", "one@example.com", kBridgeToken));
  EXPECT_EQ(synced(7), std::vector<std::int64_t>{1});
}

TEST_F(CloudStoreTest, ASaveTheDatabaseRefusesGivesTheOldAccountItsTokenBack) {
  CloudStore store = open();
  ASSERT_TRUE(store.save_config(config("https://one.example.com", "one@example.com", kBridgeToken)).has_value());
  ASSERT_TRUE(store.mark_synced(7, std::vector<std::int64_t>{1}).has_value());
  raw().exec("CREATE TRIGGER refuse BEFORE UPDATE ON cloud_config BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  EXPECT_EQ(store.save_config(config("https://two.example.com", "two@example.com", kOtherToken)).error().message,
            "sqlite error: disk says no");
  // The whole transaction went back, and the keyring with it.
  EXPECT_EQ(store.load_config().value(), config("https://one.example.com", "one@example.com", kBridgeToken));
  EXPECT_EQ(synced(7), std::vector<std::int64_t>{1});

  // Without an earlier sign-in the new token is taken out again.
  raw().exec("DROP TRIGGER refuse");
  ASSERT_TRUE(store.clear_config().has_value());
  raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON cloud_config BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  EXPECT_FALSE(store.save_config(config("https://two.example.com", "two@example.com", kOtherToken)).has_value());
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(CloudStoreTest, SignOutKeepsOffsetsAndBackfills) {
  CloudStore store = open();
  ASSERT_TRUE(store.save_config(config("https://one.example.com", "one@example.com", kBridgeToken)).has_value());
  ASSERT_TRUE(store.mark_synced(7, std::vector<std::int64_t>{1}).has_value());
  ASSERT_TRUE(store.record_offset(7, 100, 7200).value());
  EXPECT_TRUE(store.claim_backfill(7, "trade_metrics_v1").value());
  ASSERT_TRUE(store.clear_config().has_value());
  EXPECT_EQ(store.load_config().value(), std::nullopt);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_TRUE(synced(7).empty());
  EXPECT_EQ(store.offset_observations(7).value(), (std::vector<OffsetObservation>{{100, 7200}}));
  EXPECT_FALSE(store.claim_backfill(7, "trade_metrics_v1").value());
  EXPECT_TRUE(store.claim_backfill(8, "trade_metrics_v1").value());
  EXPECT_TRUE(store.claim_backfill(7, "other_kind").value());
  // Signing out twice is no error.
  EXPECT_TRUE(store.clear_config().has_value());
}

TEST_F(CloudStoreTest, UploadedDealsAreMarkedOncePerAccount) {
  CloudStore store = open();
  ASSERT_TRUE(store.mark_synced(7, {}).has_value());
  EXPECT_TRUE(synced(7).empty());
  ASSERT_TRUE(store.mark_synced(7, std::vector<std::int64_t>{1, 1, 5}).has_value());
  ASSERT_TRUE(store.mark_synced(7, std::vector<std::int64_t>{1}).has_value());
  EXPECT_EQ(synced(7), (std::vector<std::int64_t>{1, 5}));
  EXPECT_TRUE(store.filter_unsynced(7, {}).value().empty());
  EXPECT_EQ(store.filter_unsynced(7, std::vector<std::int64_t>{1, 2, 2}).value(), (std::unordered_set<std::int64_t>{2}));
  // Another account's marks are its own.
  EXPECT_EQ(store.filter_unsynced(8, std::vector<std::int64_t>{1}).value(), (std::unordered_set<std::int64_t>{1}));
  ASSERT_TRUE(store.clear_synced(7).has_value());
  EXPECT_EQ(store.filter_unsynced(7, std::vector<std::int64_t>{1, 5}).value(), (std::unordered_set<std::int64_t>{1, 5}));
}

TEST_F(CloudStoreTest, OffsetsAreKeptOnlyWhenTheyChange) {
  CloudStore store = open();
  EXPECT_TRUE(store.offset_observations(7).value().empty());
  EXPECT_TRUE(store.record_offset(7, 100, 7200).value());
  EXPECT_FALSE(store.record_offset(7, 200, 7200).value());
  EXPECT_TRUE(store.record_offset(7, 300, 10800).value());
  EXPECT_TRUE(store.record_offset(8, 50, 0).value());
  // An observation at a time already held replaces that row.
  EXPECT_TRUE(store.record_offset(7, 300, 7200).value());
  EXPECT_EQ(store.offset_observations(7).value(), (std::vector<OffsetObservation>{{100, 7200}, {300, 7200}}));
  EXPECT_EQ(store.offset_observations(8).value(), (std::vector<OffsetObservation>{{50, 0}}));
}

// Whether a store call succeeded, its value dropped.
template <class T>
Status outcome(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// The Risk Guard's connection writes between the store's calls and holds the lock for a while:
// every store call waits for the lock and none fails with "database is locked". A read the store
// left open would pin an old snapshot, from which no later write of the store could start.
TEST_F(CloudStoreTest, TheOtherConnectionsWritesAndLocksAreWaitedFor) {
  CloudStore store = open();
  auto other = raw();
  other.exec("CREATE TABLE IF NOT EXISTS other_side (n INTEGER)");
  ASSERT_TRUE(store.mark_synced(7, std::vector<std::int64_t>{1, 2}).has_value());
  using Step = std::function<Status()>;
  const Step steps[] = {
      [&] { return outcome(store.filter_unsynced(7, std::vector<std::int64_t>{1})); },
      [&] { return outcome(store.record_offset(7, 100, 7'200)); },
      [&] { return outcome(store.offset_observations(7)); },
      [&] { return outcome(store.claim_backfill(7, "kind")); },
      [&] { return store.mark_synced(7, std::vector<std::int64_t>{3}); },
      [&] { return outcome(store.filter_unsynced(7, std::vector<std::int64_t>{2, 3})); },
      [&] { return store.clear_synced(7); },
      [&] { return outcome(store.record_offset(7, 200, 10'800)); },
  };
  int n = 0;
  for (const Step& step : steps) {
    other.exec(fmt::format("INSERT INTO other_side VALUES ({})", ++n));
    const Status done = step();
    EXPECT_TRUE(done.has_value()) << n << ": " << done.error().message;
  }
  // A write lock held elsewhere for a moment is waited for.
  other.exec("BEGIN IMMEDIATE");
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.exec("COMMIT");
  });
  const Status waited = outcome(store.record_offset(7, 300, 7'200));
  holder.join();
  EXPECT_TRUE(waited.has_value()) << waited.error().message;
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
