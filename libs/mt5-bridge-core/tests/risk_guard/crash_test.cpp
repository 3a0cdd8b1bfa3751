#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "risk_guard/guard_fixture.hpp"

namespace mt5_bridge_core::risk_guard {
namespace {

// A process killed in the middle of a burst of journal writes leaves a database that opens and
// holds every row whose write had returned.
TEST_F(GuardTest, AKilledWriterLeavesEveryCommittedRow) {
  restart();  // creates the schema
  guard_.reset();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    auto store = RiskStateStore::open(dir_.db());
    if (!store) _exit(2);
    RiskGuard writer(std::move(*store), clock_);
    for (std::int64_t at = 1; at < 10'000'000; ++at) {
      writer.record_action(testing::close(at, 0.1, "burst"), at);
      // Reported only after the write returned, so every reported row was committed.
      if (write(fds[1], &at, sizeof at) != sizeof at) _exit(3);
    }
    _exit(0);
  }
  close(fds[1]);
  std::set<std::int64_t> reported;
  std::int64_t at = 0;
  while (reported.size() < 300 && read(fds[0], &at, sizeof at) == sizeof at) reported.insert(at);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended before it was killed, status " << status;
  while (read(fds[0], &at, sizeof at) == sizeof at) reported.insert(at);
  close(fds[0]);
  ASSERT_GE(reported.size(), 300u);

  SQLite::Database db = raw();
  SQLite::Statement check(db, "PRAGMA integrity_check");
  ASSERT_TRUE(check.executeStep());
  EXPECT_EQ(check.getColumn(0).getString(), "ok");
  std::set<std::int64_t> stored;
  SQLite::Statement rows(db, "SELECT at FROM trade_journal WHERE kind = 'close' AND reason = 'burst'");
  while (rows.executeStep()) stored.insert(rows.getColumn(0).getInt64());
  for (std::int64_t committed : reported) ASSERT_TRUE(stored.contains(committed)) << committed;
  // The store still works after the crash.
  restart();
  guard().record_action(testing::close_all("after"), 1);
}

}  // namespace
}  // namespace mt5_bridge_core::risk_guard
