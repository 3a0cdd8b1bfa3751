/*
 * Keeps the sign-in, the marks of uploaded deals, the observed broker offsets and the claimed
 * backfills in SQLite, while the bridge token itself lives in the secret store. A sign-in
 * therefore has two halves, a row and a token, and counts only when both are present. The methods
 * that change both halves touch the secret store first and the database second, so a failure
 * between them has a defined outcome. One mutex guards the connection and its prepared statements,
 * and it is released around secret store calls. `init` creates the tables and moves an old token
 * out of the database before a store is handed out.
 */
#include "mt5_bridge_core/cloud_sync/cloud_store.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <mutex>
#include <ostream>

#include "mt5_bridge_core/log/log.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace mt5_bridge_core::cloud_sync {

using state_store::sqlite_guarded;

// Prints `kRedacted` in place of the token, so a failed test or a dump of a config does not show
// it.
void PrintTo(const CloudConfig& config, std::ostream* out) {
  *out << "CloudConfig { api_url: " << config.api_url << ", email: " << config.email
       << ", bridge_token: " << kRedacted << " }";
}

namespace {

// The CHECK on `id` limits `cloud_config` to a single row, which is why the queries use id = 1 and
// `save_config` can upsert on it. The composite primary keys are what make the OR IGNORE and OR
// REPLACE inserts below recognise a repeat.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS cloud_config (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  api_url TEXT NOT NULL,
  email TEXT NOT NULL,
  bridge_token TEXT NOT NULL -- always '' since tokens moved to the OS keychain
);
CREATE TABLE IF NOT EXISTS cloud_synced_deals (
  account_login INTEGER NOT NULL,
  deal_ticket INTEGER NOT NULL,
  PRIMARY KEY (account_login, deal_ticket)
);
CREATE TABLE IF NOT EXISTS broker_offset_observations (
  account_login INTEGER NOT NULL,
  observed_utc INTEGER NOT NULL,
  offset_secs INTEGER NOT NULL,
  PRIMARY KEY (account_login, observed_utc)
);
CREATE TABLE IF NOT EXISTS cloud_backfills (
  account_login INTEGER NOT NULL,
  kind TEXT NOT NULL,
  PRIMARY KEY (account_login, kind)
);
)sql";

// A prepared statement kept for the life of the store, reset before each use and after it: a
// query left on a row keeps its read transaction open, and once the other connection has written,
// the old snapshot it pins makes this connection's next write fail at once ("database is
// locked"), without waiting out the busy time-out.
class Cached {
 public:
  // Holds the statement for one use and resets it when the scope ends, on an early return or an
  // exception too. It is handed out while the store's mutex is held and must not outlive that
  // lock, nor overlap another lease of the same statement.
  class Lease {
   public:
    explicit Lease(SQLite::Statement& statement) : statement_(statement) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // `tryReset` returns an error code instead of throwing, as a destructor that may run during
    // unwinding requires.
    ~Lease() { (void)statement_.tryReset(); }
    SQLite::Statement* operator->() const { return &statement_; }

   private:
    SQLite::Statement& statement_;
  };

  Cached(SQLite::Database& db, const char* sql) : sql_(sql), db_(db) {}
  Lease get() {
    // Prepared on first use and not in the constructor, so a statement that is never needed is
    // never compiled.
    if (!statement_) statement_.emplace(db_, sql_);
    statement_->reset();
    // A reset keeps the old bindings, so they are cleared separately; a parameter left unbound is
    // then NULL and not the value of the previous use.
    statement_->clearBindings();
    return Lease(*statement_);
  }

 private:
  const char* sql_;
  SQLite::Database& db_;
  std::optional<SQLite::Statement> statement_;
};

}  // namespace

struct CloudStore::Impl {
  // Must stay ahead of the `Cached` members: they take `*db` while the members are initialised in
  // order, and on destruction their statements have to be finalised before the connection closes.
  std::unique_ptr<SQLite::Database> db;
  std::shared_ptr<secret_store::SecretStore> secrets;
  // Guards the connection and the statements; never held across a keyring call.
  std::mutex mutex;
  Cached mark{*db, "INSERT OR IGNORE INTO cloud_synced_deals (account_login, deal_ticket) VALUES (?1, ?2)"};
  Cached is_synced{*db, "SELECT 1 FROM cloud_synced_deals WHERE account_login = ?1 AND deal_ticket = ?2"};
  Cached observations{*db,
                      "SELECT observed_utc, offset_secs FROM broker_offset_observations WHERE account_login = ?1 "
                      "ORDER BY observed_utc"};

  Impl(std::unique_ptr<SQLite::Database> connection, std::shared_ptr<secret_store::SecretStore> store)
      : db(std::move(connection)), secrets(std::move(store)) {}

  // Runs `body` inside one transaction under the lock; any failure rolls it back.
  template <class F>
  Status in_transaction(F&& body) {
    // The mutex is not recursive, so `body` must use the connection directly and not call a
    // locking method of the store.
    std::lock_guard lock(mutex);
    return sqlite_guarded([&]() -> Status {
      SQLite::Transaction transaction(*db);
      // The result of `body` is ignored, so it can report failure only by throwing. That skips the
      // commit, and the transaction's destructor rolls back.
      body();
      transaction.commit();
      return {};
    });
  }
};

CloudStore::CloudStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CloudStore::CloudStore(CloudStore&&) noexcept = default;
CloudStore& CloudStore::operator=(CloudStore&&) noexcept = default;
CloudStore::~CloudStore() = default;

Result<CloudStore> CloudStore::init(std::unique_ptr<SQLite::Database> connection,
                                    std::shared_ptr<secret_store::SecretStore> secrets) {
  MT5_TRY(sqlite_guarded([&]() -> Status {
    connection->exec(std::string(kSchema));
    return {};
  }));
  auto impl = std::make_unique<Impl>(std::move(connection), std::move(secrets));
  Impl& s = *impl;

  // An older version kept the bridge token in the database: move it into the keyring.
  std::optional<std::string> plaintext;
  {
    // The inner scope ends the lock and the SELECT before the secret store is called below.
    std::lock_guard lock(s.mutex);
    MT5_TRY(sqlite_guarded([&]() -> Status {
      SQLite::Statement query(*s.db, "SELECT bridge_token FROM cloud_config WHERE id = 1 AND bridge_token <> ''");
      if (query.executeStep()) plaintext = query.getColumn(0).getString();
      return {};
    }));
  }
  if (plaintext) {
    // The token is stored in its new place before the old copy is blanked. If this fails, `init`
    // fails with the row untouched, and the next start finds the token and tries again.
    MT5_TRY(s.secrets->set(*plaintext));
    std::lock_guard lock(s.mutex);
    MT5_TRY(sqlite_guarded([&]() -> Status {
      // The old text would otherwise stay readable in the file: in the freed part of its page, and
      // in the page's old copy until the write-ahead log is folded back into the file.
      s.db->exec("PRAGMA secure_delete=ON");
      s.db->exec("UPDATE cloud_config SET bridge_token = '' WHERE id = 1");
      s.db->exec("PRAGMA secure_delete=OFF");
      s.db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
      return {};
    }));
    log::core()->info("{}", kMigratedTokenLine);
  }
  return CloudStore(std::move(impl));
}

Result<CloudStore> CloudStore::open(const std::filesystem::path& file,
                                    std::shared_ptr<secret_store::SecretStore> secrets) {
  MT5_TRY_ASSIGN(auto connection, state_store::open_connection(file));
  return init(std::move(connection), std::move(secrets));
}

// An empty optional means signed out, which covers a missing row and a row without a token; an
// error means that one of the two could not be read. Without a row the secret store is not asked
// at all.
Result<std::optional<CloudConfig>> CloudStore::load_config() {
  std::optional<CloudConfig> config;
  {
    std::lock_guard lock(impl_->mutex);
    MT5_TRY(sqlite_guarded([&]() -> Status {
      SQLite::Statement query(*impl_->db, "SELECT api_url, email FROM cloud_config WHERE id = 1");
      if (query.executeStep())
        config = CloudConfig{query.getColumn(0).getString(), query.getColumn(1).getString(), {}};
      return {};
    }));
  }
  if (!config) return std::optional<CloudConfig>{};
  MT5_TRY_ASSIGN(auto token, impl_->secrets->get());
  if (!token) return std::optional<CloudConfig>{};
  config->bridge_token = SecretText(std::move(*token));
  return config;
}

// The previous token is read first, because the secret store is outside the transaction and a
// rollback cannot bring it back. If the database step fails, the old row and the old marks survive
// and the old token is put back beside them.
Status CloudStore::save_config(const CloudConfig& config) {
  MT5_TRY_ASSIGN(auto previous, impl_->secrets->get());
  MT5_TRY(impl_->secrets->set(config.bridge_token.reveal()));
  auto saved = impl_->in_transaction([&] {
    // The marks say what the previous sign-in uploaded. Kept, they would make `filter_unsynced`
    // withhold those deals from the new one.
    impl_->db->exec("DELETE FROM cloud_synced_deals");
    SQLite::Statement upsert(*impl_->db,
                             "INSERT INTO cloud_config (id, api_url, email, bridge_token) VALUES (1, ?1, ?2, '') "
                             "ON CONFLICT(id) DO UPDATE SET api_url = excluded.api_url, email = excluded.email, "
                             "bridge_token = ''");
    upsert.bind(1, config.api_url);
    upsert.bind(2, config.email);
    upsert.exec();
  });
  if (!saved) {
    // The row still names the previous account: give it its own token back.
    const Status restored = previous ? impl_->secrets->set(*previous) : impl_->secrets->remove();
    if (!restored)
      log::core()->warn("the keyring kept the new cloud bridge token after the sign-in could not be saved: {}",
                        restored.error().message);
  }
  return saved;
}

Status CloudStore::clear_config() {
  // The token goes first: should the deletes then fail, the leftover row has no token and
  // `load_config` already reads it as signed out. If removing the token fails, the sign-in stays
  // whole.
  MT5_TRY(impl_->secrets->remove());
  std::lock_guard lock(impl_->mutex);
  return sqlite_guarded([&]() -> Status {
    impl_->db->exec("DELETE FROM cloud_config; DELETE FROM cloud_synced_deals;");
    return {};
  });
}

// All tickets are marked or none. A ticket that is already marked is ignored, so marking the same
// chunk twice is harmless.
Status CloudStore::mark_synced(std::int64_t account_login, std::span<const std::int64_t> deal_tickets) {
  return impl_->in_transaction([&] {
    for (const std::int64_t ticket : deal_tickets) {
      auto insert = impl_->mark.get();
      insert->bind(1, account_login);
      insert->bind(2, ticket);
      insert->exec();
    }
  });
}

Status CloudStore::clear_synced(std::int64_t account_login) {
  std::lock_guard lock(impl_->mutex);
  return sqlite_guarded([&]() -> Status {
    SQLite::Statement remove(*impl_->db, "DELETE FROM cloud_synced_deals WHERE account_login = ?1");
    remove.bind(1, account_login);
    remove.exec();
    return {};
  });
}

// With tickets 1, 2 and 3 given and 2 marked for this login, the result is {1, 3}. It is a set, so
// a ticket given twice appears once and the order of the input is lost.
Result<std::unordered_set<std::int64_t>> CloudStore::filter_unsynced(std::int64_t account_login,
                                                                     std::span<const std::int64_t> deal_tickets) {
  std::lock_guard lock(impl_->mutex);
  return sqlite_guarded([&]() -> Result<std::unordered_set<std::int64_t>> {
    std::unordered_set<std::int64_t> unsynced;
    for (const std::int64_t ticket : deal_tickets) {
      auto query = impl_->is_synced.get();
      query->bind(1, account_login);
      query->bind(2, ticket);
      if (!query->executeStep()) unsynced.insert(ticket);
    }
    return unsynced;
  });
}

// Stores an offset only when it differs from the latest one of the account, and tells whether it
// did. After 7200, another 7200 returns false and writes nothing, while 10800 adds a row and
// returns true. The latest is the one with the highest `observed_utc`, not the one inserted last.
Result<bool> CloudStore::record_offset(std::int64_t account_login, std::int64_t observed_utc,
                                       std::int64_t offset_secs) {
  std::lock_guard lock(impl_->mutex);
  return sqlite_guarded([&]() -> Result<bool> {
    {
      // Done with before the write: a read still open would make the write a lock upgrade, which
      // SQLite refuses at once instead of waiting for the other connection.
      SQLite::Statement latest(*impl_->db,
                               "SELECT offset_secs FROM broker_offset_observations WHERE account_login = ?1 "
                               "ORDER BY observed_utc DESC LIMIT 1");
      latest.bind(1, account_login);
      if (latest.executeStep() && latest.getColumn(0).getInt64() == offset_secs) return false;
    }
    SQLite::Statement insert(*impl_->db,
                             "INSERT OR REPLACE INTO broker_offset_observations (account_login, observed_utc, "
                             "offset_secs) VALUES (?1, ?2, ?3)");
    insert.bind(1, account_login);
    insert.bind(2, observed_utc);
    insert.bind(3, offset_secs);
    insert.exec();
    return true;
  });
}

// Returns the observations oldest first, as the prepared query orders them; an account without any
// gives an empty list.
Result<std::vector<OffsetObservation>> CloudStore::offset_observations(std::int64_t account_login) {
  std::lock_guard lock(impl_->mutex);
  return sqlite_guarded([&]() -> Result<std::vector<OffsetObservation>> {
    std::vector<OffsetObservation> out;
    auto query = impl_->observations.get();
    query->bind(1, account_login);
    while (query->executeStep()) out.emplace_back(query->getColumn(0).getInt64(), query->getColumn(1).getInt64());
    return out;
  });
}

// True for the first claim of a login and kind, false for every later one: the ignored duplicate
// changes no row, so `exec` returns 0. Insert and check are one statement, so two callers cannot
// both win.
Result<bool> CloudStore::claim_backfill(std::int64_t account_login, std::string_view kind) {
  std::lock_guard lock(impl_->mutex);
  return sqlite_guarded([&]() -> Result<bool> {
    SQLite::Statement insert(*impl_->db, "INSERT OR IGNORE INTO cloud_backfills (account_login, kind) VALUES (?1, ?2)");
    insert.bind(1, account_login);
    insert.bind(2, std::string(kind));
    return insert.exec() == 1;
  });
}

}  // namespace mt5_bridge_core::cloud_sync
