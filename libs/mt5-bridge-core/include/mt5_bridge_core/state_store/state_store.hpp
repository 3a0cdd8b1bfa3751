#pragma once

// The Risk Guard's persistent memory in risk_guard.sqlite3: machine-wide and per-account rules,
// each account's runtime state (day, day-start and peak equity, locks), position plans, rule
// changes waiting for the next broker day, and the journal of trade actions. SQLite stays behind
// the implementation; every statement binds its values as parameters.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace SQLite {
class Database;
}

namespace mt5_bridge_core::json {
class Value;
}

namespace mt5_bridge_core::state_store {

// The risk settings enforced for an account. Limits of 0 or less are off. Members in wire order.
struct RiskRules {
  double daily_loss_limit_usd = 0;
  double max_loss_limit_usd = 0;
  double max_risk_per_trade_pct = 2;
  bool auto_flatten_on_breach = true;
  bool news_filter_enabled = false;
  std::int64_t news_buffer_minutes = 10;
  bool require_stop_loss = true;
  double max_open_risk_pct = 0;
  std::int64_t loss_streak_limit = 0;
  std::int64_t loss_streak_pause_minutes = 60;
  bool block_averaging_down = false;

  // Whether a rule set from the trader may be taken: every number finite and within a range far
  // beyond any real use (0 or less still turns a limit off): money limits of at most 10^12 either
  // way, percentages between -100 and 100, the news buffer within a day (-1440 to 1440 minutes),
  // the streak limit between -1000 and 1000 trades, the pause within a week (-10080 to 10080
  // minutes). Error: the first field out of range, named for the trader.
  Status validate() const;

  // An object (the first six keys required) or an array of the values in field order.
  static Result<RiskRules> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const RiskRules&, const RiskRules&) = default;
};

// Parses `text` and reads it as RiskRules.
Result<RiskRules> parse_risk_rules(std::string_view text);

// One row of risk_runtime_state. Members in the order of its JSON form (the file of unsaved states).
struct PersistedRiskState {
  std::int64_t account_login = 0;
  std::int64_t broker_day_key = 0;
  double day_start_equity = 0;
  double peak_equity = 0;
  bool is_locked = false;
  bool permanent_lock = false;
  std::optional<std::string> lock_reason;
  std::optional<std::int64_t> lock_day_key;

  // Equity that is not finite is written as null and reads back as not-a-number.
  static Result<PersistedRiskState> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const PersistedRiskState&, const PersistedRiskState&) = default;
};

// The broker clock's learned lead over this machine's clock for one account (risk_broker_clock),
// and when it last changed (UTC seconds; none since it was first learned).
struct BrokerOffsetRow {
  std::int64_t offset_secs = 0;
  std::optional<std::int64_t> changed_at;

  friend bool operator==(const BrokerOffsetRow&, const BrokerOffsetRow&) = default;
};

// The first stop-loss and take-profit seen for a position (0 while none was seen).
struct PositionPlan {
  std::int64_t ticket = 0;
  double initial_sl = 0;
  double initial_tp = 0;

  friend bool operator==(const PositionPlan&, const PositionPlan&) = default;
};

// A stored rule change waiting for the next broker day; the rules text is returned unread.
struct PendingRulesRow {
  std::string rules_json;
  std::int64_t requested_at = 0;
  std::optional<std::int64_t> requested_day;

  friend bool operator==(const PendingRulesRow&, const PendingRulesRow&) = default;
};

// One row of trade_journal.
struct JournalEntry {
  std::int64_t at = 0;
  std::int64_t account_login = 0;
  std::int64_t ticket = 0;
  std::string_view kind;  // "modify", "close" or "close_all"
  double sl = 0;
  double tp = 0;
  double volume = 0;
  std::optional<std::string_view> reason;
};

// The busy time-out of every connection to risk_guard.sqlite3.
inline constexpr int kBusyTimeoutMs = 5000;
// Beside the database file (its name plus this): the runtime states that the database could not
// take, so that a lock set while the disk was full holds after a restart.
inline constexpr std::string_view kUnsavedStatesSuffix = "-unsaved";
// Position plans older than this many seconds are pruned at start.
inline constexpr std::int64_t kPositionPlanMaxAgeSecs = 60 * 86'400;

// How both stores of risk_guard.sqlite3 report a failure of SQLite: "sqlite error: <its text>".
Error sqlite_error(const std::exception& e);

// Runs `body` and turns SQLite's exceptions into that error.
template <class F>
auto sqlite_guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(sqlite_error(e));
  }
}

// A connection to the database file (created if needed) with the busy time-out and the WAL
// journal: the one way each store's connection is opened.
Result<std::unique_ptr<SQLite::Database>> open_connection(const std::filesystem::path& file);

// Every failure is Error{"sqlite error: <SQLite's text>"}.
class RiskStateStore {
 public:
  // Opens (creating if needed) the database file with the busy time-out and WAL journal, then init.
  static Result<RiskStateStore> open(const std::filesystem::path& file);
  // Takes an open connection, creates and migrates the schema, and prepares the file of unsaved
  // states beside a database file (while there is room: it is never grown later).
  static Result<RiskStateStore> init(std::unique_ptr<SQLite::Database> connection);

  RiskStateStore(RiskStateStore&&) noexcept;
  RiskStateStore& operator=(RiskStateStore&&) noexcept;
  ~RiskStateStore();

  // Reading operations.
  Result<RiskRules> load_rules();
  Result<std::optional<PersistedRiskState>> load_state(std::int64_t account_login);
  Result<std::optional<RiskRules>> load_account_rules(std::int64_t account_login);
  Result<std::optional<PendingRulesRow>> load_pending_rules(std::int64_t account_login, std::string_view kind);
  // Prunes plans older than 60 days before `now_utc`, then returns every plan.
  Result<std::vector<PositionPlan>> load_position_plans(std::int64_t now_utc);
  Result<std::optional<std::string>> load_discipline_json();
  Result<std::optional<BrokerOffsetRow>> load_broker_offset(std::int64_t account_login);
  Result<std::optional<std::string>> load_account_discipline_json(std::int64_t account_login);

  // Writers of the Risk Guard and the discipline state.
  Status save_account_rules(std::int64_t account_login, const RiskRules& rules);
  Status save_machine_rules(const RiskRules& rules);
  // A state the database refuses is kept beside it (and still reported as the database's error);
  // load_state returns the kept one until a later save reaches the database.
  Status save_state(const PersistedRiskState& state);
  Status save_account_discipline_json(std::int64_t account_login, std::string_view rules_json);
  Status save_machine_discipline_json(std::string_view rules_json);
  // Inserts the plan with created_at = now_utc; an existing ticket keeps its created_at.
  Status save_position_plan(const PositionPlan& plan, std::int64_t now_utc);
  Status save_pending_rules(std::int64_t account_login, std::string_view kind, const PendingRulesRow& row);
  Status delete_pending_rules(std::int64_t account_login, std::string_view kind);
  Status insert_journal(const JournalEntry& entry);
  Status save_broker_offset(std::int64_t account_login, const BrokerOffsetRow& row);

 private:
  struct Impl;
  explicit RiskStateStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mt5_bridge_core::state_store
