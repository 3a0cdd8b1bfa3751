#pragma once

// The cloud client's memory in risk_guard.sqlite3, on a connection of its own: the sign-in (the
// web service's address and the e-mail), the closed deals already uploaded per trading account,
// the broker clock offsets seen per account and the one-time back-fills claimed. The bridge token
// is never kept in SQLite: it lives in the keyring behind a `SecretStore`, and the store reads,
// writes and deletes it together with the sign-in row, so callers see one `CloudConfig`.
//
// Every operation blocks (SQLite, D-Bus): from async code call it on the blocking pool. One lock
// guards the connection for the SQL of one operation; keyring calls are made without it.
// Errors: "sqlite error: {}" with SQLite's text, or the keyring's message unchanged.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mt5_bridge_core/cloud_sync/records.hpp"
#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/secret_store/secret_store.hpp"

namespace SQLite {
class Database;
}

namespace mt5_bridge_core::cloud_sync {

// The saved sign-in. Printed, the token shows as "<redacted>".
struct CloudConfig {
  std::string api_url;  // normalised, no trailing "/"
  std::string email;
  SecretText bridge_token;

  friend bool operator==(const CloudConfig&, const CloudConfig&) = default;
  friend void PrintTo(const CloudConfig& config, std::ostream* out);
};

inline constexpr std::string_view kMigratedTokenLine = "moved cloud bridge token from SQLite into the OS keychain";

// (observed UTC seconds, broker minus UTC seconds), oldest first.
using OffsetObservation = std::pair<std::int64_t, std::int64_t>;

class CloudStore {
 public:
  // Takes an open connection and the keyring item of the bridge token; creates the four tables
  // and moves a bridge token still kept in the database into the keyring.
  static Result<CloudStore> init(std::unique_ptr<SQLite::Database> connection,
                                 std::shared_ptr<secret_store::SecretStore> secrets);
  // A connection of its own to the database file (busy time-out, WAL), then init.
  static Result<CloudStore> open(const std::filesystem::path& file, std::shared_ptr<secret_store::SecretStore> secrets);

  CloudStore(CloudStore&&) noexcept;
  CloudStore& operator=(CloudStore&&) noexcept;
  ~CloudStore();

  // None without a row, or with a row but no token in the keyring (the keyring is asked only
  // when there is a row).
  Result<std::optional<CloudConfig>> load_config();
  // The token goes to the keyring first; then one transaction forgets every uploaded deal and
  // writes the single row. When the SQL fails the keyring gets its previous token back, so a new
  // account's token is never paired with the old address.
  Status save_config(const CloudConfig& config);
  // Deletes the token first, then the row and every uploaded deal. Offsets and back-fills stay.
  Status clear_config();

  // Marks the tickets uploaded, in one transaction; tickets already marked are ignored.
  Status mark_synced(std::int64_t account_login, std::span<const std::int64_t> deal_tickets);
  Status clear_synced(std::int64_t account_login);
  // The tickets of the list not marked yet (a ticket listed twice comes back once).
  Result<std::unordered_set<std::int64_t>> filter_unsynced(std::int64_t account_login,
                                                           std::span<const std::int64_t> deal_tickets);

  // Stores an observation unless it repeats the account's latest offset; true when stored.
  Result<bool> record_offset(std::int64_t account_login, std::int64_t observed_utc, std::int64_t offset_secs);
  Result<std::vector<OffsetObservation>> offset_observations(std::int64_t account_login);
  // True the first time `kind` is claimed for the account, false ever after.
  Result<bool> claim_backfill(std::int64_t account_login, std::string_view kind);

  struct Impl;

 private:
  explicit CloudStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mt5_bridge_core::cloud_sync
