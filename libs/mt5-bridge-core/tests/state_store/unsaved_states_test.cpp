/*
 * Checks the small file that keeps risk states beside the database. The file has two slots of 4096
 * bytes, and successive writes alternate between them, each storing the complete list under a
 * higher sequence number. The tests reopen the file to see what lasts, damage one slot and then
 * both, and read the raw bytes to fix the layout.
 */
#include "state_store/unsaved_states.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "support/temp_dir.hpp"

namespace mt5_bridge_core::state_store {
namespace {

class UnsavedStatesTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "risk_guard.sqlite3-unsaved"; }
  UnsavedStates open() {
    auto states = UnsavedStates::open(file());
    EXPECT_TRUE(states) << states.error().message;
    return std::move(*states);
  }
  // Flips one payload byte of the slot at `slot`.
  void damage(int slot) {
    std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
    // The payload starts 28 bytes into a slot, so offset 30 is its third byte, past the header.
    f.seekg(slot * 4096 + 30);
    char c = 0;
    f.get(c);
    // A file stream needs a seek between reading and writing, and the read has also moved the
    // position on by one.
    f.seekp(slot * 4096 + 30);
    f.put(static_cast<char>(c ^ 0x20));
  }

  testing::TempDir dir_;
  const PersistedRiskState locked_{1, 20'500, 10'000, 10'500.25, true, true, "Max drawdown breached: $800.00 / $800.00",
                                   20'500};
  // Not-a-number never equals itself, so this state cannot be compared whole; the test looks at
  // its fields one by one.
  const PersistedRiskState open_{2, 20'501, std::numeric_limits<double>::quiet_NaN(), 9'000, false, false,
                                 std::nullopt, std::nullopt};
};

TEST_F(UnsavedStatesTest, KeepsStatesAcrossReopeningUntilRemoved) {
  {
    UnsavedStates states = open();
    EXPECT_EQ(states.find(1), std::nullopt);
    ASSERT_TRUE(states.put(open_));
    ASSERT_TRUE(states.put(locked_));
    ASSERT_TRUE(states.put(locked_));  // replaces, no second entry
  }
  EXPECT_EQ(std::filesystem::file_size(file()), 8192u);  // allocated once, never grown
  {
    UnsavedStates states = open();
    EXPECT_EQ(states.find(1), locked_);
    const auto other = states.find(2);
    ASSERT_TRUE(other);
    EXPECT_TRUE(std::isnan(other->day_start_equity));  // written as null, read back as not-a-number
    EXPECT_EQ(other->peak_equity, 9'000);
    ASSERT_TRUE(states.remove(1));
    // Removing a login that is no longer there succeeds as well.
    ASSERT_TRUE(states.remove(1));
  }
  UnsavedStates states = open();
  EXPECT_EQ(states.find(1), std::nullopt);
  EXPECT_TRUE(states.find(2));
}

TEST_F(UnsavedStatesTest, ATornWriteLeavesThePreviousContentAndTwoStopTheStart) {
  {
    UnsavedStates states = open();
    ASSERT_TRUE(states.put(locked_));  // sequence 1, second slot
    ASSERT_TRUE(states.put(open_));    // sequence 2, first slot
  }
  // The first slot holds the newer list with both states, the second the older one with only
  // locked_. With the newer one broken, the older must be used, so login 2 is gone below.
  damage(0);
  {
    UnsavedStates states = open();
    EXPECT_EQ(states.find(1), locked_);
    EXPECT_EQ(states.find(2), std::nullopt);
  }
  damage(1);
  // With no good slot left, opening fails rather than starting with an empty list, which would
  // silently drop a lock.
  auto states = UnsavedStates::open(file());
  ASSERT_FALSE(states);
  EXPECT_EQ(states.error().message, file().string() + " is damaged");
}

TEST_F(UnsavedStatesTest, TheSlotHoldsTheStatesAsOneJsonList) {
  {
    UnsavedStates states = open();
    ASSERT_TRUE(states.put(open_));  // sequence 1: the second slot
    ASSERT_TRUE(states.put(locked_));  // sequence 2: the first slot
  }
  std::ifstream in(file(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 8192u);
  std::uint32_t length = 0;
  // The payload length is a 32-bit number at offset 16, in the machine's own byte order. Reading
  // from the start of the file finds sequence 2, the latest list.
  std::memcpy(&length, bytes.data() + 16, sizeof length);
  // Entries stand in the order they were put, not by login, and the not-a-number equity is written
  // as null.
  EXPECT_EQ(bytes.substr(28, length),
            R"([{"accountLogin":2,"brokerDayKey":20501,"dayStartEquity":null,"peakEquity":9000.0,"isLocked":false,)"
            R"("permanentLock":false,"lockReason":null,"lockDayKey":null},)"
            R"({"accountLogin":1,"brokerDayKey":20500,"dayStartEquity":10000.0,"peakEquity":10500.25,"isLocked":true,)"
            R"("permanentLock":true,"lockReason":"Max drawdown breached: $800.00 / $800.00","lockDayKey":20500}])");
}

}  // namespace
}  // namespace mt5_bridge_core::state_store
