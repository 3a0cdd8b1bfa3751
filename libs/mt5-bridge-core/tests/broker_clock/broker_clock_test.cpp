/*
 * Pins down how a broker's server time is turned into UTC. The first test drives the two
 * summer-time predicates around the second at which they switch. The next two feed offset samples
 * to the inference, which settles on a winter offset together with a rule. The conversion test
 * then uses such clocks in both directions, and the last test fixes the printed forms, which the
 * inference test also uses in its failure text. The tests share the four noon timestamps below and
 * no mutable state.
 */
#include "mt5_bridge_core/broker_clock/broker_clock.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace mt5_bridge_core::broker_clock {
namespace {

constexpr std::int64_t kJan15 = 1'736'942'400;  // 2025-01-15 12:00 UTC
constexpr std::int64_t kFeb15 = 1'739'620'800;  // 2025-02-15 12:00 UTC
constexpr std::int64_t kMar20 = 1'742'472'000;  // 2025-03-20 12:00 UTC
constexpr std::int64_t kJul15 = 1'752'580'800;  // 2025-07-15 12:00 UTC

struct SwitchCase {
  const char* name;
  bool (*rule)(std::int64_t);
  std::int64_t at;
  bool active;
};

// The pairs one second apart show that the start instant already counts as summer and the end
// instant already as winter. In 2025 the EU rule starts on 30 March at 01:00 UTC and the US rule
// on 9 March at 07:00 UTC, so 20 March separates them.
TEST(broker_clock, SummerTimeSwitchesAtTheirInstants) {
  const SwitchCase cases[] = {
      {"eu 2025 start - 1", eu_dst_active, 1'743'296'399, false},
      {"eu 2025 start", eu_dst_active, 1'743'296'400, true},
      {"eu 2025 end - 1", eu_dst_active, 1'761'440'399, true},
      {"eu 2025 end", eu_dst_active, 1'761'440'400, false},
      {"eu 2026 end (four October Sundays) - 1", eu_dst_active, 1'792'889'999, true},
      {"eu 2026 end", eu_dst_active, 1'792'890'000, false},
      {"us 2025 start - 1", us_dst_active, 1'741'503'599, false},
      {"us 2025 start", us_dst_active, 1'741'503'600, true},
      {"us 2025 end - 1", us_dst_active, 1'762'063'199, true},
      {"us 2025 end", us_dst_active, 1'762'063'200, false},
      // The weeks in which the two rules disagree.
      {"eu off in mid March", eu_dst_active, kMar20, false},
      {"us on in mid March", us_dst_active, kMar20, true},
      {"eu off late October", eu_dst_active, 1'761'500'000, false},
      {"us on late October", us_dst_active, 1'761'500'000, true},
      {"eu off in January", eu_dst_active, kJan15, false},
      {"us on in July", us_dst_active, kJul15, true},
      // Before 1970 and far outside any calendar: no crash, judged as a date.
      {"us 1960 summer", us_dst_active, -299'000'000, true},
      {"no date -> 1970 rules", eu_dst_active, INT64_MAX, false},
      {"no date -> 1970 rules, min", us_dst_active, INT64_MIN, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.at), c.active) << c.name;
}

struct InferCase {
  const char* name;
  std::vector<OffsetSample> samples;
  BrokerClock expected;
};

// A US clock of 7200 explains 10800 in July as 7200 + 3600. Winter samples alone fit a clock
// without summer time too, yet Us is expected, so the order of trying matters. With 3600 on 20
// March, Us would need 7200 there and drops out, leaving Eu.
TEST(broker_clock, InferPicksTheFirstRuleThatFitsEverySample) {
  const InferCase cases[] = {
      {"two hours, us summer", {{kJan15, 7200}, {kJul15, 10800}}, {7200, DstRule::Us}},
      {"winter samples only at two hours", {{kJan15, 7200}, {kFeb15, 7200}}, {7200, DstRule::Us}},
      {"utc all year", {{kJan15, 0}, {kJul15, 0}}, {0, DstRule::None}},
      {"both rules fit, us first", {{kJul15, 7200}, {kJan15, 3600}}, {3600, DstRule::Us}},
      {"mid-March sample tells eu", {{kJan15, 3600}, {kJul15, 7200}, {kMar20, 3600}}, {3600, DstRule::Eu}},
      {"no rule fits: latest offset", {{kJan15, 7200}, {kFeb15, 10800}}, {10800, DstRule::None}},
  };
  for (const auto& c : cases) {
    const auto clock = BrokerClock::infer(c.samples);
    ASSERT_TRUE(clock.has_value()) << c.name;
    EXPECT_EQ(*clock, c.expected) << c.name << ": " << to_string(*clock);
  }
  EXPECT_EQ(BrokerClock::infer({}), std::nullopt);
}

TEST(broker_clock, InferTakesTheLastListedOfEqualLatestTimes) {
  const std::vector<OffsetSample> samples{{kJan15, 3600}, {kJan15, 0}};
  // Neither offset explains both samples, so the latest one, the last listed, is used.
  EXPECT_EQ(BrokerClock::infer(samples), (BrokerClock{0, DstRule::None}));
}

// The winter offset comes off first and the rule is judged at that result: 1'752'591'600 - 7200 =
// 1'752'584'400 is in summer, so another 3600 comes off and gives kJul15.
TEST(broker_clock, ToUtcJudgesTheRuleAtTheWinterReading) {
  const BrokerClock us{7200, DstRule::Us};
  EXPECT_EQ(us.to_utc(1'752'591'600), kJul15);
  EXPECT_EQ(us.to_utc(1'736'949'600), kJan15);
  EXPECT_EQ((BrokerClock{7200, DstRule::None}).to_utc(1'752'591'600), 1'752'584'400);
  const BrokerClock eu{7200, DstRule::Eu};
  EXPECT_EQ(eu.offset_at(kJul15), 10800);
  EXPECT_EQ(eu.offset_at(kMar20), 7200);
  // 03:30 server time on 2025-10-26 happens twice (00:30 and 01:30 UTC); the later one is taken.
  const std::int64_t repeated = 1'761'440'400 + 7200 + 1800;
  EXPECT_EQ(eu.to_utc(repeated), 1'761'440'400 + 1800);
}

TEST(broker_clock, TextForms) {
  EXPECT_EQ(to_string(BrokerClock{7200, DstRule::Us}), "BrokerClock { winter_offset_secs: 7200, dst: Us }");
  EXPECT_EQ(to_string(std::optional<BrokerClock>{}), "None");
  EXPECT_EQ(to_string(DstRule::Eu), "Eu");
}

}  // namespace
}  // namespace mt5_bridge_core::broker_clock
