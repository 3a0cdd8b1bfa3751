/*
 * Keeps risk rules, runtime states, position plans, pending rules, journal entries and broker
 * offsets in SQLite. A store comes from open, which connects and passes the connection to init;
 * init brings the tables up to date before any load or save can run. The load and save methods
 * each prepare a statement on that shared connection inside sqlite_guarded and return its outcome.
 * Runtime states have a second place: save_state puts one in UnsavedStates when the database write
 * fails, load_state looks there first, and the next successful save clears it.
 */
#include "mt5_bridge_core/state_store/state_store.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "mt5_bridge_core/log/log.hpp"
#include "state_store/unsaved_states.hpp"

namespace mt5_bridge_core::state_store {

namespace {

// These are the tables that init extends column by column, so they must exist before its
// has_column checks. IF NOT EXISTS leaves an existing table as it is: a column added to this text
// alone would never reach a database already in use, so it needs an ALTER step in init too. CHECK
// (id = 1) limits the rules cache to a single row.
constexpr std::string_view kCreateFirstTables = R"sql(
CREATE TABLE IF NOT EXISTS risk_runtime_state (
  account_login INTEGER PRIMARY KEY,
  broker_day_key INTEGER NOT NULL,
  day_start_equity REAL NOT NULL,
  peak_equity REAL NOT NULL,
  is_locked INTEGER NOT NULL,
  permanent_lock INTEGER NOT NULL,
  lock_reason TEXT
);
CREATE TABLE IF NOT EXISTS risk_rules_cache (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  daily_loss_limit_usd REAL NOT NULL,
  max_loss_limit_usd REAL NOT NULL,
  max_risk_per_trade_pct REAL NOT NULL,
  auto_flatten_on_breach INTEGER NOT NULL,
  news_filter_enabled INTEGER NOT NULL,
  news_buffer_minutes INTEGER NOT NULL
);
)sql";

// In account_rules_cache both JSON columns may be NULL, because two different methods fill them
// and either may create the row first. The key of pending_rules_cache is the pair of account and
// kind, so an account holds at most one pending row per kind. Nothing in init alters these tables
// after creation.
constexpr std::string_view kCreateLaterTables = R"sql(
CREATE TABLE IF NOT EXISTS discipline_rules_cache (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  rules_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS account_rules_cache (
  account_login INTEGER PRIMARY KEY,
  risk_rules_json TEXT,
  discipline_json TEXT
);
CREATE TABLE IF NOT EXISTS position_plans (
  ticket INTEGER PRIMARY KEY,
  initial_sl REAL NOT NULL,
  initial_tp REAL NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pending_rules_cache (
  account_login INTEGER NOT NULL,
  kind TEXT NOT NULL,
  rules_json TEXT NOT NULL,
  requested_at INTEGER NOT NULL,
  requested_day INTEGER,
  PRIMARY KEY (account_login, kind)
);
CREATE TABLE IF NOT EXISTS trade_journal (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at INTEGER NOT NULL,
  account_login INTEGER NOT NULL,
  ticket INTEGER NOT NULL,
  kind TEXT NOT NULL,
  sl REAL NOT NULL,
  tp REAL NOT NULL,
  volume REAL NOT NULL,
  reason TEXT
);
CREATE TABLE IF NOT EXISTS risk_broker_clock (
  account_login INTEGER PRIMARY KEY,
  offset_secs INTEGER NOT NULL,
  changed_at INTEGER
);
)sql";

// Columns added to risk_rules_cache after its first form, with their definitions.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLaterRuleColumns{{
    {"max_open_risk_pct", "REAL NOT NULL DEFAULT 0"},
    {"loss_streak_limit", "INTEGER NOT NULL DEFAULT 0"},
    {"loss_streak_pause_minutes", "INTEGER NOT NULL DEFAULT 60"},
    {"block_averaging_down", "INTEGER NOT NULL DEFAULT 0"},
}};


// The view need not end in a null character, so it is copied into a string first. That temporary
// is gone after this line, which is fine because SQLiteCpp's bind for strings takes its own copy.
void bind_text(SQLite::Statement& s, int index, std::string_view text) { s.bind(index, std::string(text)); }

// An empty optional is stored as NULL, not as 0, so that optional_int can give back the same empty
// optional on load.
void bind_optional(SQLite::Statement& s, int index, const std::optional<std::int64_t>& v) {
  if (v) {
    s.bind(index, std::int64_t{*v});
  } else {
    // Binding with an index and no value sets the parameter to NULL.
    s.bind(index);
  }
}

// Keeps NULL apart from an empty string: NULL gives an empty optional, while a stored empty string
// comes back as a value.
std::optional<std::string> optional_text(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getString();
}

// SQLite converts NULL to 0 when asked for an integer, so without the null check a missing day or
// time would look like a real 0.
std::optional<std::int64_t> optional_int(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return c.getInt64();
}

bool has_column(SQLite::Database& db, std::string_view table, std::string_view column) {
  // The table name is one of ours, never outside input; the column is bound.
  SQLite::Statement q(db, fmt::format("SELECT 1 FROM pragma_table_info('{}') WHERE name = ?1", table));
  bind_text(q, 1, column);
  return q.executeStep();
}

}  // namespace

// Only load_state and save_state use the side file; the other methods work on db alone. When
// unsaved is empty, a runtime state has no place but the database.
struct RiskStateStore::Impl {
  std::unique_ptr<SQLite::Database> db;
  // Beside a database file: the runtime states it could not take (none for a database in memory).
  std::optional<UnsavedStates> unsaved;
};

// The constructor, moves and destructor are defined here, after Impl, because destroying a
// unique_ptr needs the complete type. A store that was moved from has a null impl_, and the
// methods dereference it unchecked, so do not call them on it.
RiskStateStore::RiskStateStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RiskStateStore::RiskStateStore(RiskStateStore&&) noexcept = default;
RiskStateStore& RiskStateStore::operator=(RiskStateStore&&) noexcept = default;
RiskStateStore::~RiskStateStore() = default;

// Carries on just the exception's text; callers get no SQLite result code to branch on.
Error sqlite_error(const std::exception& e) { return Error{fmt::format("sqlite error: {}", e.what())}; }

// Creates the database file when it is missing. The connection is declared outside the lambda
// because the lambda can return only a Status; if a step fails, the early return destroys the
// half-prepared connection.
Result<std::unique_ptr<SQLite::Database>> open_connection(const std::filesystem::path& file) {
  std::unique_ptr<SQLite::Database> db;
  auto opened = sqlite_guarded([&]() -> Status {
    // With the busy timeout, a statement that meets another connection's lock waits up to
    // kBusyTimeoutMs before it fails, instead of failing at once.
    db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    // WAL lets the two stores' connections read while the other writes, and keeps every
    // committed row through a crash of the process.
    db->exec("PRAGMA journal_mode=WAL");
    return {};
  });
  MT5_TRY(opened);
  return db;
}

Result<RiskStateStore> RiskStateStore::open(const std::filesystem::path& file) {
  MT5_TRY_ASSIGN(auto db, open_connection(file));
  return init(std::move(db));
}

// Takes over any open connection, including one in memory, and is the only way to a usable store.
// Each migration step first checks whether it is needed, so running init on a current database
// changes nothing, and a run cut short halfway is completed by the next one. The steps do not
// share a transaction.
Result<RiskStateStore> RiskStateStore::init(std::unique_ptr<SQLite::Database> connection) {
  auto migrated = sqlite_guarded([&]() -> Status {
    SQLite::Database& db = *connection;
    db.exec(std::string(kCreateFirstTables));
    // Rows written before this column existed get 1 from the default, so an old rules cache loads
    // with a stop loss required.
    if (!has_column(db, "risk_rules_cache", "require_stop_loss"))
      db.exec("ALTER TABLE risk_rules_cache ADD COLUMN require_stop_loss INTEGER NOT NULL DEFAULT 1;");
    // This column has no default: older rows hold NULL, which load_state reports as an empty
    // lock_day_key and not as day 0.
    if (!has_column(db, "risk_runtime_state", "lock_day_key"))
      db.exec("ALTER TABLE risk_runtime_state ADD COLUMN lock_day_key INTEGER;");
    // SQLite refuses to add a NOT NULL column without a default, so an entry in the list must
    // bring one. An old row then loads with, for example, loss_streak_limit 0 and
    // loss_streak_pause_minutes 60.
    for (const auto& [column, definition] : kLaterRuleColumns) {
      if (!has_column(db, "risk_rules_cache", column))
        db.exec(fmt::format("ALTER TABLE risk_rules_cache ADD COLUMN {} {};", column, definition));
    }
    db.exec(std::string(kCreateLaterTables));
    return {};
  });
  MT5_TRY(migrated);
  std::optional<UnsavedStates> unsaved;
  // SQLite's own name of the file: empty for a database in memory or a temporary one.
  const char* name = sqlite3_db_filename(connection->getHandle(), "main");
  // The name may be null, and a null pointer must not reach std::string. The string is a copy, so
  // it does not depend on the connection, which is moved away below.
  if (const std::string file = name ? name : ""; !file.empty()) {
    // A side file that cannot be opened, or is damaged, makes init fail as a whole, even though
    // the database itself is ready. Otherwise a state kept there would be silently passed over.
    MT5_TRY_ASSIGN(unsaved, UnsavedStates::open(file + std::string(kUnsavedStatesSuffix)));
  }
  return RiskStateStore(std::make_unique<Impl>(Impl{std::move(connection), std::move(unsaved)}));
}

// Reads the one machine-wide row. Column numbers start at 0 and follow the order of the SELECT
// list, so a new column belongs at its end, with a matching change in save_machine_rules.
Result<RiskRules> RiskStateStore::load_rules() {
  return sqlite_guarded([&]() -> Result<RiskRules> {
    SQLite::Statement q(*impl_->db,
                        "SELECT daily_loss_limit_usd, max_loss_limit_usd, max_risk_per_trade_pct, "
                        "auto_flatten_on_breach, news_filter_enabled, news_buffer_minutes, require_stop_loss, "
                        "max_open_risk_pct, loss_streak_limit, loss_streak_pause_minutes, block_averaging_down "
                        "FROM risk_rules_cache WHERE id = 1");
    // Before the first save there is no row, and the caller gets default-constructed rules as a
    // success, with no sign that nothing was stored.
    if (!q.executeStep()) return RiskRules{};
    RiskRules r;
    r.daily_loss_limit_usd = q.getColumn(0).getDouble();
    r.max_loss_limit_usd = q.getColumn(1).getDouble();
    r.max_risk_per_trade_pct = q.getColumn(2).getDouble();
    // Flags are stored as integers; any value other than 0 counts as true.
    r.auto_flatten_on_breach = q.getColumn(3).getInt64() != 0;
    r.news_filter_enabled = q.getColumn(4).getInt64() != 0;
    r.news_buffer_minutes = q.getColumn(5).getInt64();
    r.require_stop_loss = q.getColumn(6).getInt64() != 0;
    r.max_open_risk_pct = q.getColumn(7).getDouble();
    r.loss_streak_limit = q.getColumn(8).getInt64();
    r.loss_streak_pause_minutes = q.getColumn(9).getInt64();
    r.block_averaging_down = q.getColumn(10).getInt64() != 0;
    return r;
  });
}

// An account without a state gives an empty optional, which is a success; an error means that the
// database could not be read.
Result<std::optional<PersistedRiskState>> RiskStateStore::load_state(std::int64_t account_login) {
  // A state kept beside the database is newer than the database's row.
  if (impl_->unsaved) {
    // The kept copy is returned without comparing it with the row. This works because save_state
    // drops the copy after each successful database write, so a copy that is present stems from a
    // later, failed one.
    if (auto kept = impl_->unsaved->find(account_login)) return kept;
  }
  return sqlite_guarded([&]() -> Result<std::optional<PersistedRiskState>> {
    SQLite::Statement q(*impl_->db,
                        "SELECT account_login, broker_day_key, day_start_equity, peak_equity, is_locked, "
                        "permanent_lock, lock_reason, lock_day_key FROM risk_runtime_state WHERE account_login = ?1");
    q.bind(1, std::int64_t{account_login});
    if (!q.executeStep()) return std::optional<PersistedRiskState>{};
    PersistedRiskState s;
    s.account_login = q.getColumn(0).getInt64();
    s.broker_day_key = q.getColumn(1).getInt64();
    s.day_start_equity = q.getColumn(2).getDouble();
    s.peak_equity = q.getColumn(3).getDouble();
    s.is_locked = q.getColumn(4).getInt64() != 0;
    s.permanent_lock = q.getColumn(5).getInt64() != 0;
    s.lock_reason = optional_text(q.getColumn(6));
    s.lock_day_key = optional_int(q.getColumn(7));
    return std::optional<PersistedRiskState>(std::move(s));
  });
}

// Returns an empty optional in three cases: no row, a row whose risk_rules_json is NULL, and text
// that does not parse. Only a database failure is an error, so a caller cannot tell unreadable
// rules from absent ones except through the log.
Result<std::optional<RiskRules>> RiskStateStore::load_account_rules(std::int64_t account_login) {
  MT5_TRY_ASSIGN(auto text, sqlite_guarded([&]() -> Result<std::optional<std::string>> {
                   SQLite::Statement q(*impl_->db,
                                       "SELECT risk_rules_json FROM account_rules_cache WHERE account_login = ?1");
                   q.bind(1, std::int64_t{account_login});
                   if (!q.executeStep()) return std::optional<std::string>{};
                   // The column is NULL when save_account_discipline_json created the row and no
                   // risk rules were saved for the account.
                   return optional_text(q.getColumn(0));
                 }));
  if (!text) return std::optional<RiskRules>{};
  auto rules = parse_risk_rules(*text);
  // Unreadable text is logged and treated as absent rather than failing the load. The row stays in
  // the database until save_account_rules overwrites it.
  if (!rules) {
    log::core()->warn("cached risk rules of account {} unreadable: {}", account_login, rules.error().message);
    return std::optional<RiskRules>{};
  }
  return std::optional<RiskRules>(*rules);
}

// The kind must match the saved text exactly, as it is half of the key. The JSON is returned
// unparsed.
Result<std::optional<PendingRulesRow>> RiskStateStore::load_pending_rules(std::int64_t account_login,
                                                                          std::string_view kind) {
  return sqlite_guarded([&]() -> Result<std::optional<PendingRulesRow>> {
    SQLite::Statement q(*impl_->db,
                        "SELECT rules_json, requested_at, requested_day FROM pending_rules_cache "
                        "WHERE account_login = ?1 AND kind = ?2");
    q.bind(1, std::int64_t{account_login});
    bind_text(q, 2, kind);
    if (!q.executeStep()) return std::optional<PendingRulesRow>{};
    PendingRulesRow row;
    row.rules_json = q.getColumn(0).getString();
    row.requested_at = q.getColumn(1).getInt64();
    row.requested_day = optional_int(q.getColumn(2));
    return std::optional<PendingRulesRow>(std::move(row));
  });
}

// Loading also deletes: plans older than kPositionPlanMaxAgeSecs are removed from the table first,
// so what is returned is what remains. The deletion stands even if the following read fails.
Result<std::vector<PositionPlan>> RiskStateStore::load_position_plans(std::int64_t now_utc) {
  return sqlite_guarded([&]() -> Result<std::vector<PositionPlan>> {
    {
      // The inner block finalizes the DELETE statement before the SELECT is prepared.
      SQLite::Statement prune(*impl_->db, "DELETE FROM position_plans WHERE created_at < ?1");
      // Starting from the smallest value guards the subtraction: for a now_utc so low that it
      // would overflow, oldest stays at the minimum and no row is below it. Otherwise, with a
      // maximum age of 100 and now_utc 1000, oldest is 900: a plan created at 899 goes and one
      // created at 900 stays.
      std::int64_t oldest = std::numeric_limits<std::int64_t>::min();
      if (now_utc >= oldest + kPositionPlanMaxAgeSecs) oldest = now_utc - kPositionPlanMaxAgeSecs;
      prune.bind(1, std::int64_t{oldest});
      prune.exec();
    }
    // Without ORDER BY the order of the plans is not defined, so callers should look them up by
    // ticket.
    SQLite::Statement q(*impl_->db, "SELECT ticket, initial_sl, initial_tp FROM position_plans");
    std::vector<PositionPlan> plans;
    while (q.executeStep()) {
      plans.push_back(PositionPlan{q.getColumn(0).getInt64(), q.getColumn(1).getDouble(), q.getColumn(2).getDouble()});
    }
    return plans;
  });
}

// Returns the stored text unparsed; an empty optional means that no machine-wide discipline rules
// were saved.
Result<std::optional<std::string>> RiskStateStore::load_discipline_json() {
  return sqlite_guarded([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement q(*impl_->db, "SELECT rules_json FROM discipline_rules_cache WHERE id = 1");
    if (!q.executeStep()) return std::optional<std::string>{};
    return optional_text(q.getColumn(0));
  });
}

// Empty both when the account has no row and when its row was created by save_account_rules, which
// leaves discipline_json NULL.
Result<std::optional<std::string>> RiskStateStore::load_account_discipline_json(std::int64_t account_login) {
  return sqlite_guarded([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement q(*impl_->db, "SELECT discipline_json FROM account_rules_cache WHERE account_login = ?1");
    q.bind(1, std::int64_t{account_login});
    if (!q.executeStep()) return std::optional<std::string>{};
    return optional_text(q.getColumn(0));
  });
}

// The row is shared with save_account_discipline_json, so the upsert names only its own column.
// Replacing the whole row would wipe the account's discipline_json.
Status RiskStateStore::save_account_rules(std::int64_t account_login, const RiskRules& rules) {
  const std::string text = json::to_json(rules);
  return sqlite_guarded([&]() -> Status {
    SQLite::Statement q(*impl_->db,
                        "INSERT INTO account_rules_cache (account_login, risk_rules_json) VALUES (?1, ?2) "
                        "ON CONFLICT(account_login) DO UPDATE SET risk_rules_json = excluded.risk_rules_json");
    q.bind(1, std::int64_t{account_login});
    bind_text(q, 2, text);
    q.exec();
    return {};
  });
}

// Writes to the fixed id 1, so each save overwrites the previous rules. A new rule has to appear
// in the column list, the VALUES, the UPDATE list and the binds; if it is left out of the UPDATE
// list, it is stored the first time and then never changes.
Status RiskStateStore::save_machine_rules(const RiskRules& r) {
  return sqlite_guarded([&]() -> Status {
    SQLite::Statement q(
        *impl_->db,
        "INSERT INTO risk_rules_cache (id, daily_loss_limit_usd, max_loss_limit_usd, max_risk_per_trade_pct, "
        "auto_flatten_on_breach, news_filter_enabled, news_buffer_minutes, require_stop_loss, max_open_risk_pct, "
        "loss_streak_limit, loss_streak_pause_minutes, block_averaging_down) "
        "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
        "ON CONFLICT(id) DO UPDATE SET daily_loss_limit_usd = excluded.daily_loss_limit_usd, "
        "max_loss_limit_usd = excluded.max_loss_limit_usd, max_risk_per_trade_pct = excluded.max_risk_per_trade_pct, "
        "auto_flatten_on_breach = excluded.auto_flatten_on_breach, news_filter_enabled = excluded.news_filter_enabled, "
        "news_buffer_minutes = excluded.news_buffer_minutes, require_stop_loss = excluded.require_stop_loss, "
        "max_open_risk_pct = excluded.max_open_risk_pct, loss_streak_limit = excluded.loss_streak_limit, "
        "loss_streak_pause_minutes = excluded.loss_streak_pause_minutes, "
        "block_averaging_down = excluded.block_averaging_down");
    // Parameter numbers start at 1, unlike the column numbers in load_rules: daily_loss_limit_usd
    // is parameter 1 here and column 0 there.
    q.bind(1, r.daily_loss_limit_usd);
    q.bind(2, r.max_loss_limit_usd);
    q.bind(3, r.max_risk_per_trade_pct);
    q.bind(4, r.auto_flatten_on_breach ? 1 : 0);
    q.bind(5, r.news_filter_enabled ? 1 : 0);
    q.bind(6, std::int64_t{r.news_buffer_minutes});
    q.bind(7, r.require_stop_loss ? 1 : 0);
    q.bind(8, r.max_open_risk_pct);
    q.bind(9, std::int64_t{r.loss_streak_limit});
    q.bind(10, std::int64_t{r.loss_streak_pause_minutes});
    q.bind(11, r.block_averaging_down ? 1 : 0);
    q.exec();
    return {};
  });
}

// Tries the database first and falls back to the side file. Success means that the row is written
// and no older kept copy remains. A failure does not mean that the state is lost: it may be held
// in the side file, where load_state finds it.
Status RiskStateStore::save_state(const PersistedRiskState& s) {
  Status saved = sqlite_guarded([&]() -> Status {
    SQLite::Statement q(*impl_->db,
                        "INSERT INTO risk_runtime_state (account_login, broker_day_key, day_start_equity, peak_equity, "
                        "is_locked, permanent_lock, lock_reason, lock_day_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                        "ON CONFLICT(account_login) DO UPDATE SET broker_day_key = excluded.broker_day_key, "
                        "day_start_equity = excluded.day_start_equity, peak_equity = excluded.peak_equity, "
                        "is_locked = excluded.is_locked, permanent_lock = excluded.permanent_lock, "
                        "lock_reason = excluded.lock_reason, lock_day_key = excluded.lock_day_key");
    q.bind(1, std::int64_t{s.account_login});
    q.bind(2, std::int64_t{s.broker_day_key});
    q.bind(3, s.day_start_equity);
    q.bind(4, s.peak_equity);
    q.bind(5, s.is_locked ? 1 : 0);
    q.bind(6, s.permanent_lock ? 1 : 0);
    // A missing reason is stored as NULL, and the upsert then also clears the reason of an earlier
    // lock.
    if (s.lock_reason) {
      bind_text(q, 7, *s.lock_reason);
    } else {
      q.bind(7);
    }
    bind_optional(q, 8, s.lock_day_key);
    q.exec();
    return {};
  });
  // Without a side file the database's answer is the whole result.
  if (!impl_->unsaved) return saved;
  if (!saved) {
    // When both places fail, the two messages are joined so that neither cause is hidden.
    if (auto kept = impl_->unsaved->put(s); !kept)
      return fail(fmt::format("{}; {}", saved.error().message, kept.error().message));
    // The database error is returned even though the state is now kept, so the caller still learns
    // that the database is not taking writes.
    return saved;
  }
  // Until the kept copy is gone it would win over this row at the next start.
  return impl_->unsaved->remove(s.account_login);
}

// Counterpart of save_account_rules on the same row: only discipline_json changes and
// risk_rules_json keeps its value. The text is stored without being parsed.
Status RiskStateStore::save_account_discipline_json(std::int64_t account_login, std::string_view rules_json) {
  return sqlite_guarded([&]() -> Status {
    SQLite::Statement q(*impl_->db,
                        "INSERT INTO account_rules_cache (account_login, discipline_json) VALUES (?1, ?2) "
                        "ON CONFLICT(account_login) DO UPDATE SET discipline_json = excluded.discipline_json");
    q.bind(1, std::int64_t{account_login});
    bind_text(q, 2, rules_json);
    q.exec();
    return {};
  });
}

// Overwrites the single row with id 1; the text is not checked here.
Status RiskStateStore::save_machine_discipline_json(std::string_view rules_json) {
  return sqlite_guarded([&]() -> Status {
    SQLite::Statement q(*impl_->db,
                        "INSERT INTO discipline_rules_cache (id, rules_json) VALUES (1, ?1) "
                        "ON CONFLICT(id) DO UPDATE SET rules_json = excluded.rules_json");
    bind_text(q, 1, rules_json);
    q.exec();
    return {};
  });
}

// Saving a ticket again changes its two levels but not created_at, so a plan's age counts from its
// first save. A ticket saved at 1000 and again at 1500 keeps 1000, and load_position_plans prunes
// it by that time.
Status RiskStateStore::save_position_plan(const PositionPlan& plan, std::int64_t now_utc) {
  return sqlite_guarded([&]() -> Status {
    SQLite::Statement q(
        *impl_->db,
        "INSERT INTO position_plans (ticket, initial_sl, initial_tp, created_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(ticket) DO UPDATE SET initial_sl = excluded.initial_sl, "
        "initial_tp = excluded.initial_tp");
    q.bind(1, std::int64_t{plan.ticket});
    q.bind(2, plan.initial_sl);
    q.bind(3, plan.initial_tp);
    q.bind(4, std::int64_t{now_utc});
    q.exec();
    return {};
  });
}

// A second request for the same account and kind replaces the first completely, including its time
// and day; requests of different kinds stand side by side. An empty requested_day overwrites an
// earlier day with NULL.
Status RiskStateStore::save_pending_rules(std::int64_t account_login, std::string_view kind,
                                          const PendingRulesRow& row) {
  return sqlite_guarded([&]() -> Status {
    SQLite::Statement q(
        *impl_->db,
        "INSERT INTO pending_rules_cache (account_login, kind, rules_json, requested_at, requested_day) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(account_login, kind) DO UPDATE SET "
        "rules_json = excluded.rules_json, requested_at = excluded.requested_at, "
        "requested_day = excluded.requested_day");
    q.bind(1, std::int64_t{account_login});
    bind_text(q, 2, kind);
    bind_text(q, 3, row.rules_json);
    q.bind(4, std::int64_t{row.requested_at});
    bind_optional(q, 5, row.requested_day);
    q.exec();
    return {};
  });
}

// Deleting a row that does not exist is a success, so callers need not check first.
Status RiskStateStore::delete_pending_rules(std::int64_t account_login, std::string_view kind) {
  return sqlite_guarded([&]() -> Status {
    SQLite::Statement q(*impl_->db, "DELETE FROM pending_rules_cache WHERE account_login = ?1 AND kind = ?2");
    q.bind(1, std::int64_t{account_login});
    bind_text(q, 2, kind);
    q.exec();
    return {};
  });
}

// Only adds rows: there is no conflict clause, so passing the same entry twice records it twice.
// AUTOINCREMENT keeps ids rising and never reuses one.
Status RiskStateStore::insert_journal(const JournalEntry& e) {
  return sqlite_guarded([&]() -> Status {
    SQLite::Statement q(*impl_->db,
                        "INSERT INTO trade_journal (at, account_login, ticket, kind, sl, tp, volume, reason) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    q.bind(1, std::int64_t{e.at});
    q.bind(2, std::int64_t{e.account_login});
    q.bind(3, std::int64_t{e.ticket});
    bind_text(q, 4, e.kind);
    q.bind(5, e.sl);
    q.bind(6, e.tp);
    q.bind(7, e.volume);
    // A missing reason becomes NULL, which stays distinct from an empty text.
    if (e.reason) {
      bind_text(q, 8, *e.reason);
    } else {
      q.bind(8);
    }
    q.exec();
    return {};
  });
}

// An empty optional means that no offset was ever stored for the account, which differs from a
// stored offset of 0. Likewise, changed_at is empty when the column is NULL.
Result<std::optional<BrokerOffsetRow>> RiskStateStore::load_broker_offset(std::int64_t account_login) {
  return sqlite_guarded([&]() -> Result<std::optional<BrokerOffsetRow>> {
    SQLite::Statement q(*impl_->db, "SELECT offset_secs, changed_at FROM risk_broker_clock WHERE account_login = ?1");
    q.bind(1, std::int64_t{account_login});
    if (!q.executeStep()) return std::optional<BrokerOffsetRow>{};
    return std::optional<BrokerOffsetRow>(BrokerOffsetRow{q.getColumn(0).getInt64(), optional_int(q.getColumn(1))});
  });
}

// Replaces both values together: saving with an empty changed_at erases the time stored before.
Status RiskStateStore::save_broker_offset(std::int64_t account_login, const BrokerOffsetRow& row) {
  return sqlite_guarded([&]() -> Status {
    SQLite::Statement q(*impl_->db,
                        "INSERT INTO risk_broker_clock (account_login, offset_secs, changed_at) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT(account_login) DO UPDATE SET offset_secs = excluded.offset_secs, "
                        "changed_at = excluded.changed_at");
    q.bind(1, std::int64_t{account_login});
    q.bind(2, std::int64_t{row.offset_secs});
    bind_optional(q, 3, row.changed_at);
    q.exec();
    return {};
  });
}

}  // namespace mt5_bridge_core::state_store
