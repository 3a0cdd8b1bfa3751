/*
 * Drives the risk state store against real SQLite files and checks the JSON form of its rules.
 * Each store case works in its own temporary folder: it opens the store on the database there and
 * often opens a second, raw connection to the same file to look at the schema, alter rows or hold
 * a read open. What must survive a restart is written in an inner block, whose end closes the
 * store, and is read back by a store opened afterwards. The JSON cases touch no file.
 */
#include "mt5_bridge_core/state_store/state_store.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <string>

#include "mt5_bridge_core/json/writer.hpp"
#include "support/temp_dir.hpp"

namespace mt5_bridge_core::state_store {
namespace {

using testing::TempDir;

// None of the five later keys is here, so whatever a parsed record holds for them comes from
// defaults. The round-trip test below cuts off the first character to splice in another key, so
// the text must go on starting with the brace.
constexpr std::string_view kSixKeys =
    R"({"dailyLossLimitUsd":300,"maxLossLimitUsd":800.5,"maxRiskPerTradePct":1,"autoFlattenOnBreach":false,)"
    R"("newsFilterEnabled":true,"newsBufferMinutes":15})";

TEST(RiskRulesJson, ReadsRequiredKeysAndFallsBackForTheLaterFive) {
  auto r = parse_risk_rules(kSixKeys);
  ASSERT_TRUE(r) << r.error().message;
  // The last five values are not in the text: requireStopLoss true, maxOpenRiskPct 0,
  // lossStreakLimit 0, lossStreakPauseMinutes 60 and blockAveragingDown false are the defaults.
  EXPECT_EQ(*r, (RiskRules{300, 800.5, 1.0, false, true, 15, true, 0, 0, 60, false}));

  // A list is read by position, in the order in which the keys are written. Six elements are
  // enough, and the missing tail takes the same defaults as missing keys do.
  auto array = parse_risk_rules("[300, 800.5, 1, false, true, 15]");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(*array, *r);
  auto full = parse_risk_rules("[1, 2, 3, true, false, 4, false, 5, 6, 7, true]");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(*full, (RiskRules{1, 2, 3, true, false, 4, false, 5, 6, 7, true}));
}

TEST(RiskRulesJson, RejectsWhatTheRecordDoesNotAllow) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Several inputs have more than one gap, which pins down what is reported first. The second
  // lacks four required keys and the error names the earliest in record order; the duplicate is
  // reported although five other keys are missing too. The list of five is one short of the
  // shortest list accepted above.
  const Case cases[] = {
      {"{}", "missing field `dailyLossLimitUsd`"},
      {R"({"dailyLossLimitUsd":1,"maxRiskPerTradePct":1})", "missing field `maxLossLimitUsd`"},
      {R"({"dailyLossLimitUsd":300,"maxLossLimitUsd":0,"maxRiskPerTradePct":1,"autoFlattenOnBreach":false,)"
       R"("newsFilterEnabled":true,"newsBufferMinutes":10.5})",
       "invalid type: floating point `10.5`, expected i64"},
      {R"({"dailyLossLimitUsd":null,"maxLossLimitUsd":0,"maxRiskPerTradePct":1,"autoFlattenOnBreach":false,)"
       R"("newsFilterEnabled":true,"newsBufferMinutes":10})",
       "invalid type: null, expected f64"},
      {R"({"dailyLossLimitUsd":1,"dailyLossLimitUsd":2})", "duplicate field `dailyLossLimitUsd`"},
      {"[1, 2, 3, true, false]", "invalid length 5, expected struct RiskRules with 11 elements"},
  };
  for (const auto& c : cases) {
    auto r = parse_risk_rules(c.text);
    ASSERT_FALSE(r) << c.text;
    // The whole message is compared, so a change of wording alone fails here.
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(RiskRulesJson, WritesElevenKeysInOrderAndRoundTrips) {
  // Floating-point fields keep a `.0` even when whole (2.0), while integer fields do not (10), so
  // the expected text also fixes the type of each number.
  EXPECT_EQ(json::to_json(RiskRules{}),
            R"({"dailyLossLimitUsd":0.0,"maxLossLimitUsd":0.0,"maxRiskPerTradePct":2.0,"autoFlattenOnBreach":true,)"
            R"("newsFilterEnabled":false,"newsBufferMinutes":10,"requireStopLoss":true,"maxOpenRiskPct":0.0,)"
            R"("lossStreakLimit":0,"lossStreakPauseMinutes":60,"blockAveragingDown":false})");
  // An unknown key is ignored and gone when written again.
  auto with_extra = parse_risk_rules(R"({"extra":1,)" + std::string(kSixKeys.substr(1)));
  ASSERT_TRUE(with_extra);
  EXPECT_EQ(json::to_json(*with_extra).find("extra"), std::string::npos);
  // The sum 0.1 + 0.2 is 0.30000000000000004 as a double, so equality holds only if the writer
  // gives enough digits to restore the exact value. The negative numbers show that the reader
  // checks types and not ranges.
  const RiskRules odd{-1.25, 1e-9, 0.1 + 0.2, false, true, -5, false, 123.456, 3, -7, true};
  auto back = parse_risk_rules(json::to_json(odd));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, odd);
}

// GoogleTest builds a new fixture for each test, so no test sees another's database. Stores and
// connections are locals of the test body and are therefore closed before the folder is removed.
class StoreTest : public ::testing::Test {
 protected:
  RiskStateStore open() {
    auto store = RiskStateStore::open(dir_.db());
    EXPECT_TRUE(store) << store.error().message;
    return std::move(*store);
  }
  // Without OPEN_CREATE this throws when the file does not exist, so a test must open the store
  // first. The timeout lets the connection wait for a lock instead of failing at once.
  SQLite::Database raw() { return SQLite::Database(dir_.db(), SQLite::OPEN_READWRITE, kBusyTimeoutMs); }

  TempDir dir_;
};

TEST_F(StoreTest, NewFileHasSevenTablesAndYieldsDefaultsAndNothing) {
  RiskStateStore store = open();
  {
    SQLite::Database db = raw();
    SQLite::Statement q(db,
                        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ("
                        "'risk_runtime_state','risk_rules_cache','discipline_rules_cache','account_rules_cache',"
                        "'position_plans','pending_rules_cache','trade_journal')");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 7);
    // WAL mode is recorded in the database file itself, so this second connection sees what the
    // store set.
    SQLite::Statement mode(db, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.executeStep());
    EXPECT_EQ(mode.getColumn(0).getString(), "wal");
  }
  // Missing machine rules read as the defaults, whereas every other missing row reads as an empty
  // optional or an empty list.
  EXPECT_EQ(store.load_rules().value(), RiskRules{});
  EXPECT_EQ(store.load_state(1).value(), std::nullopt);
  EXPECT_EQ(store.load_account_rules(1).value(), std::nullopt);
  EXPECT_EQ(store.load_pending_rules(1, "risk").value(), std::nullopt);
  EXPECT_EQ(store.load_discipline_json().value(), std::nullopt);
  EXPECT_EQ(store.load_account_discipline_json(1).value(), std::nullopt);
  EXPECT_TRUE(store.load_position_plans(1'000'000'000).value().empty());
}

TEST_F(StoreTest, MigratesAnEarlierSchemaAndInitTwiceChangesNothing) {
  {
    // The older tables must be in place before the store first opens the file, so this connection
    // creates it and is closed at the end of the block.
    SQLite::Database db(dir_.db(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(R"(
      CREATE TABLE risk_runtime_state (account_login INTEGER PRIMARY KEY, broker_day_key INTEGER NOT NULL,
        day_start_equity REAL NOT NULL, peak_equity REAL NOT NULL, is_locked INTEGER NOT NULL,
        permanent_lock INTEGER NOT NULL, lock_reason TEXT);
      CREATE TABLE risk_rules_cache (id INTEGER PRIMARY KEY CHECK (id = 1), daily_loss_limit_usd REAL NOT NULL,
        max_loss_limit_usd REAL NOT NULL, max_risk_per_trade_pct REAL NOT NULL,
        auto_flatten_on_breach INTEGER NOT NULL, news_filter_enabled INTEGER NOT NULL,
        news_buffer_minutes INTEGER NOT NULL);
      INSERT INTO risk_rules_cache VALUES (1, 250, 900, 1.5, 0, 1, 20);
      INSERT INTO risk_runtime_state VALUES (7, 20000, 10000, 10500, 1, 1, 'locked');
    )");
  }
  // The first six values come from the old row; the other five had no column there and must read
  // as the defaults. In the state below, the lock day was likewise absent and reads as none.
  const RiskRules expected{250, 900, 1.5, false, true, 20, true, 0, 0, 60, false};
  const PersistedRiskState state{7, 20000, 10000, 10500, true, true, "locked", std::nullopt};
  // The second round opens a file that is already migrated. SQLite refuses to add a column that
  // exists, so the migration has to notice that its work is done.
  for (int round = 0; round < 2; ++round) {
    RiskStateStore store = open();
    EXPECT_EQ(store.load_rules().value(), expected);
    EXPECT_EQ(store.load_state(7).value(), state);
  }
  SQLite::Database db = raw();
  SQLite::Statement cols(db, "SELECT count(*) FROM pragma_table_info('risk_rules_cache')");
  ASSERT_TRUE(cols.executeStep());
  // Twelve is the id plus eleven rules: the old table had seven columns and gained five, once.
  EXPECT_EQ(cols.getColumn(0).getInt(), 12);
}

TEST_F(StoreTest, RowsSurviveReopeningTheFile) {
  // The lock day 20099 differs from the broker day 20100, so a mix-up of the two columns would
  // show.
  const PersistedRiskState locked{42,   20100, 10000, 10500, true, true, "Max drawdown breached: $800.00 / $800.00",
                                  20099};
  const RiskRules rules{300, 800, 1, true, false, 10, true, 5, 3, 30, true};
  {
    RiskStateStore store = open();
    ASSERT_TRUE(store.save_state(locked));
    ASSERT_TRUE(store.save_machine_rules(rules));
    ASSERT_TRUE(store.save_pending_rules(42, "risk", PendingRulesRow{"{}", 1000, std::nullopt}));
    // Same account and kind as the line before, so this replaces that row, including its empty
    // last field.
    ASSERT_TRUE(store.save_pending_rules(42, "risk", PendingRulesRow{R"({"a":1})", 2000, 20100}));
    ASSERT_TRUE(store.save_pending_rules(42, "discipline", PendingRulesRow{"{}", 3, 4}));
    // The delete must take only this kind; the "risk" row of the same account is expected below.
    ASSERT_TRUE(store.delete_pending_rules(42, "discipline"));
  }
  RiskStateStore store = open();
  EXPECT_EQ(store.load_state(42).value(), locked);
  EXPECT_EQ(store.load_rules().value(), rules);
  EXPECT_EQ(store.load_pending_rules(42, "risk").value(), (PendingRulesRow{R"({"a":1})", 2000, 20100}));
  EXPECT_EQ(store.load_pending_rules(42, "discipline").value(), std::nullopt);
}

TEST_F(StoreTest, AccountRulesAndDisciplineTextKeepEachOther) {
  RiskStateStore store = open();
  // The discipline text goes in before the account has any rules, so the store must tell "no rules
  // yet" from an account it already knows.
  ASSERT_TRUE(store.save_account_discipline_json(5, R"({"maxTradesPerDay":3})"));
  EXPECT_EQ(store.load_account_rules(5).value(), std::nullopt);
  EXPECT_EQ(store.load_account_discipline_json(5).value(), R"({"maxTradesPerDay":3})");

  const RiskRules rules{100, 0, 2, true, false, 10, true, 0, 0, 60, false};
  ASSERT_TRUE(store.save_account_rules(5, rules));
  EXPECT_EQ(store.load_account_rules(5).value(), rules);
  EXPECT_EQ(store.load_account_discipline_json(5).value(), R"({"maxTradesPerDay":3})");

  // Unreadable per-account rules are "none", not an error.
  SQLite::Database db = raw();
  // The text is valid JSON but lacks the required keys, so it is the rules reader that turns it
  // down.
  db.exec("UPDATE account_rules_cache SET risk_rules_json = '{}' WHERE account_login = 5");
  auto unreadable = store.load_account_rules(5);
  ASSERT_TRUE(unreadable) << unreadable.error().message;
  EXPECT_EQ(*unreadable, std::nullopt);
}

TEST_F(StoreTest, PositionPlansArePrunedSixtyDaysAfterTheirFirstWrite) {
  constexpr std::int64_t t = 1'800'000'000;
  {
    RiskStateStore store = open();
    // Plan 1 is one second past the age limit and goes; plan 2 is exactly at the limit and stays.
    // The time is passed in by the caller, so the edge can be tested to the second.
    ASSERT_TRUE(store.save_position_plan({1, 1.1, 0}, t - kPositionPlanMaxAgeSecs - 1));
    ASSERT_TRUE(store.save_position_plan({2, 1.2, 0}, t - kPositionPlanMaxAgeSecs));
    // Rewritten later: keeps its first created_at, so it goes with the first.
    ASSERT_TRUE(store.save_position_plan({3, 1.3, 0}, t - kPositionPlanMaxAgeSecs - 1));
    ASSERT_TRUE(store.save_position_plan({3, 1.3, 1.4}, t));
  }
  RiskStateStore store = open();
  auto plans = store.load_position_plans(t);
  ASSERT_TRUE(plans) << plans.error().message;
  // Plan 3 is gone together with its later value 1.4: the rewrite at t did not make it younger.
  EXPECT_EQ(*plans, (std::vector<PositionPlan>{{2, 1.2, 0}}));
}

TEST_F(StoreTest, ASecondConnectionWritesBesideTheStore) {
  RiskStateStore store = open();
  SQLite::Database other = raw();
  other.exec("CREATE TABLE IF NOT EXISTS other_store (k TEXT PRIMARY KEY, v TEXT)");
  // The other connection holds an open read transaction while the store writes and reads.
  {
    SQLite::Transaction reading(other);
    SQLite::Statement q(other, "SELECT count(*) FROM risk_runtime_state");
    // SQLite's plain BEGIN takes no lock, so the read transaction only really starts with this
    // first step. Without it the store would be writing beside an idle connection.
    ASSERT_TRUE(q.executeStep());
    ASSERT_TRUE(store.save_state({1, 2, 3, 4, false, false, std::nullopt, std::nullopt}));
    // The value is itself an optional, so this checks that the row was found.
    EXPECT_TRUE(store.load_state(1).value());
    // An unfinished SELECT keeps its read snapshot even past a commit. It is reset first so that
    // the INSERT below starts from the current state of the file, which the store has changed
    // meanwhile.
    q.reset();
    reading.commit();
  }
  other.exec("INSERT INTO other_store VALUES ('a', 'b')");
  ASSERT_TRUE(store.insert_journal({100, 1, 2, "close", 0, 0, 0.5, "done"}));
}

TEST_F(StoreTest, FailuresAreSqliteErrors) {
  RiskStateStore store = open();
  SQLite::Database db = raw();
  // Dropping the table behind the store's back makes its next insert fail inside SQLite itself.
  db.exec("DROP TABLE trade_journal");
  auto failed = store.insert_journal({1, 1, 1, "close", 0, 0, 0, std::nullopt});
  ASSERT_FALSE(failed);
  // A search from the end limited to position 0 can match only at the very start, so this is a
  // prefix check. The next line checks that SQLite's own text, which names the table, is kept
  // after the prefix.
  EXPECT_EQ(failed.error().message.rfind("sqlite error: ", 0), 0u) << failed.error().message;
  EXPECT_NE(failed.error().message.find("trade_journal"), std::string::npos);
}

}  // namespace
}  // namespace mt5_bridge_core::state_store
