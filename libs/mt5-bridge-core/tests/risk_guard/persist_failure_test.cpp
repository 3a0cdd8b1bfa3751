// While the Risk Guard cannot write its runtime state, a lock must not be lost: new orders wait,
// open positions can still be managed, and a restart never comes up unlocked.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "risk_guard/guard_fixture.hpp"

namespace mt5_bridge_core::risk_guard {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::OrderSide;

constexpr std::string_view kCannotSave = "Risk Guard cannot save its state (";

class PersistFailureTest : public GuardTest {
 protected:
  PersistFailureTest() { refusing = false; }
  // Restarts on a connection that refuses every write of the runtime row while `refusing` is set.
  void restart_refusing_writes() {
    restart_with([](void*, int action, const char* table, const char*, const char*, const char*) -> int {
      const bool runtime_row = table && std::strcmp(table, "risk_runtime_state") == 0;
      return refusing && runtime_row && (action == SQLITE_INSERT || action == SQLITE_UPDATE) ? SQLITE_DENY : SQLITE_OK;
    });
  }
  // What the database itself holds, without the copy kept beside it.
  std::optional<bool> row_locked() {
    SQLite::Database db = raw();
    SQLite::Statement q(db, "SELECT is_locked FROM risk_runtime_state WHERE account_login = ?1");
    q.bind(1, std::int64_t{kLogin});
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getInt() != 0;
  }
  Status order() {
    return guard().validate_command(testing::order("EURUSD", OrderSide::buy, 1, 0), clock_->utc_now_secs());
  }
  void daily_limit_300() {
    RiskRules rules = no_limits();
    rules.daily_loss_limit_usd = 300;
    use_rules(rules);
  }

  static inline bool refusing = false;
};

TEST_F(PersistFailureTest, ALockThatCannotBeSavedHoldsAndSurvivesARestart) {
  daily_limit_300();
  heartbeat(10'000, at(kDay, 9));
  restart_refusing_writes();
  refusing = true;

  // Unlocked but not saved: new orders wait; open positions can still be closed and managed.
  const auto unsaved = heartbeat(9'900, at(kDay, 9, 30));
  EXPECT_FALSE(unsaved.status.is_locked);
  ASSERT_TRUE(unsaved.status.notice);
  EXPECT_THAT(*unsaved.status.notice, StartsWith(kCannotSave));
  EXPECT_THAT(*unsaved.status.notice, HasSubstr("new orders are blocked until it can"));
  EXPECT_EQ(text(order()), *unsaved.status.notice);
  guard().update_positions({testing::position(7, "EURUSD", OrderSide::buy, 1, 1.1, 1.09)});
  EXPECT_TRUE(guard().validate_command(testing::modify(7, 1.095), clock_->utc_now_secs()));
  EXPECT_TRUE(guard().validate_command(testing::close(7, 1), clock_->utc_now_secs()));
  EXPECT_TRUE(guard().validate_command(testing::close_all(), clock_->utc_now_secs()));

  // A breach still locks and flattens; the database keeps its old row, the lock is kept beside it.
  const auto breach = heartbeat(9'600, at(kDay, 10));
  const std::string reason = "Daily loss limit breached: $400.00 / $300.00";
  EXPECT_TRUE(breach.status.is_locked);
  EXPECT_TRUE(breach.flatten_now);
  EXPECT_EQ(breach.status.lock_reason, reason);
  EXPECT_THAT(breach.status.notice.value_or(""), StartsWith(kCannotSave));
  EXPECT_EQ(text(order()), reason);
  EXPECT_EQ(row_locked(), false);

  // Killed and started again while writes still fail: locked from the first update on.
  restart_refusing_writes();
  EXPECT_EQ(text(order()), "Risk Guard is waiting for the first account update from MT5");
  const auto still_full = heartbeat(9'650, at(kDay, 10, 30));
  EXPECT_TRUE(still_full.status.is_locked);
  EXPECT_FALSE(still_full.flatten_now);
  EXPECT_EQ(text(order()), reason);

  // Writes work again: the row takes the lock, the notice goes, the lock holds through restarts.
  refusing = false;
  const auto saved = heartbeat(9'650, at(kDay, 10, 31));
  EXPECT_TRUE(saved.status.is_locked);
  EXPECT_EQ(saved.status.notice, std::nullopt);
  EXPECT_EQ(row_locked(), true);
  restart();
  EXPECT_TRUE(heartbeat(9'700, at(kDay, 11)).status.is_locked);

  // The real midnight lifts it, and nothing kept beside the database brings it back.
  EXPECT_FALSE(heartbeat(9'700, at(kDay + 1, 0)).status.is_locked);
  restart();
  guard().select_account(kLogin);
  const auto next_day = heartbeat(9'700, at(kDay + 1, 1));
  EXPECT_FALSE(next_day.status.is_locked);
  EXPECT_TRUE(order());
}

TEST_F(PersistFailureTest, AFailedResetKeepsNewOrdersWaiting) {
  lock_max_drawdown();
  heartbeat(9'100, at(kDay + 1, 9));
  restart_refusing_writes();
  heartbeat(9'100, at(kDay + 1, 9, 1));
  refusing = true;
  const Status reset = guard().reset_max_drawdown_lock();
  EXPECT_THAT(text(reset), StartsWith("Failed to persist the reset: sqlite error: "));
  EXPECT_THAT(text(order()), StartsWith(kCannotSave));
  refusing = false;
  heartbeat(9'100, at(kDay + 1, 9, 2));
  EXPECT_TRUE(order());
}

// A real full disk: a small tmpfs filled to its last byte under the database.
class FullDiskTest : public PersistFailureTest {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=512k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the injected failure covers this";
    mounted_ = true;
  }
  void TearDown() override {
    guard_.reset();
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  // Writes a filler file until not one more byte fits.
  void fill_disk() {
    const int fd = ::open((dir_.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> chunk(64 * 1024, 'x');
    for (std::size_t size = chunk.size(); size > 0; size /= 2) {
      while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    EXPECT_EQ(::write(fd, chunk.data(), 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  void free_disk() { std::filesystem::remove(dir_.path() / "filler"); }

  bool mounted_ = false;
};

TEST_F(FullDiskTest, ALockSetOnAFullDiskHoldsAfterARestart) {
  daily_limit_300();
  heartbeat(10'000, at(kDay, 9));
  fill_disk();

  const auto breach = heartbeat(9'600, at(kDay, 10));
  const std::string reason = "Daily loss limit breached: $400.00 / $300.00";
  EXPECT_TRUE(breach.status.is_locked);
  EXPECT_TRUE(breach.flatten_now);
  EXPECT_THAT(breach.status.notice.value_or(""), HasSubstr("database or disk is full"));
  EXPECT_EQ(text(order()), reason);
  // Every update tries again, and keeps failing while the disk is full.
  EXPECT_THAT(heartbeat(9'600, at(kDay, 10, 0, 1)).status.notice.value_or(""), StartsWith(kCannotSave));

  // Killed, then started on the full disk: either the store cannot open (the program stops) or
  // the account comes up locked.
  guard_.reset();
  if (auto store = RiskStateStore::open(dir_.db()); store) {
    guard_.emplace(std::move(*store), clock_);
    guard().select_account(kLogin);
    EXPECT_TRUE(heartbeat(9'600, at(kDay, 10, 5)).status.is_locked);
    EXPECT_EQ(text(order()), reason);
    guard_.reset();
  }

  // Started again once there is room: locked, and the row now holds it.
  free_disk();
  restart();
  guard().select_account(kLogin);
  const auto after = heartbeat(9'650, at(kDay, 10, 10));
  EXPECT_TRUE(after.status.is_locked);
  EXPECT_EQ(after.status.lock_reason, reason);
  EXPECT_EQ(after.status.notice, std::nullopt);
  EXPECT_EQ(row_locked(), true);
}

}  // namespace
}  // namespace mt5_bridge_core::risk_guard
