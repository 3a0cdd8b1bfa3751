#include "ea_sim/market.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>

namespace ea_sim {
namespace {

namespace protocol = mt5_bridge_core::protocol;
using protocol::OhlcvBar;
using protocol::Timeframe;

std::int64_t at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  using namespace std::chrono;
  return sys_days{year(y) / month(m) / day(d)}.time_since_epoch().count() * 86'400 + hh * 3'600 + mm * 60 + ss;
}

// Six weeks with both summer-time starts (9 and 30 March) and a month's end inside a week
// (1 April is a Tuesday), on a server two hours ahead of UTC with the weekend closed.
const std::int64_t kHistory = at(2025, 1, 6);
const std::int64_t kFrom = at(2025, 2, 24);
const std::int64_t kNow = at(2025, 4, 9, 13, 37, 21);

MarketConfig closed_weekends(std::uint64_t seed = 7) { return {seed, kHistory, true}; }

// The test's own bucket rule: W1 from the Sunday before, MN1 from the first of the month.
std::int64_t bucket(Timeframe tf, std::int64_t t) {
  using namespace std::chrono;
  const sys_days day{days{t / 86'400}};
  switch (tf) {
    case Timeframe::w1:
      return (day - weekday{day}.iso_encoding() % 7 * days{1}).time_since_epoch().count() * 86'400;
    case Timeframe::mn1: {
      const year_month_day ymd{day};
      return sys_days{ymd.year() / ymd.month() / 1}.time_since_epoch().count() * 86'400;
    }
    default: {
      const std::map<Timeframe, std::int64_t> step{{Timeframe::m1, 60},     {Timeframe::m5, 300},   {Timeframe::m15, 900},
                                                   {Timeframe::m30, 1'800}, {Timeframe::h1, 3'600}, {Timeframe::h4, 14'400},
                                                   {Timeframe::d1, 86'400}};
      return t / step.at(tf) * step.at(tf);
    }
  }
}

const std::vector<Timeframe> kLonger{Timeframe::m5, Timeframe::m15, Timeframe::m30, Timeframe::h1,
                                     Timeframe::h4, Timeframe::d1,  Timeframe::w1,  Timeframe::mn1};

// Every minute from `from` up to now, paged back 20,000 at a time as the chart's loader does.
std::vector<OhlcvBar> minutes_since(Market& market, std::int64_t from) {
  std::vector<OhlcvBar> all;
  std::optional<std::int64_t> before;
  while (all.empty() || all.front().time > from) {
    auto page = market.bars(Timeframe::m1, 20'000, before, kNow);
    if (page.empty()) break;
    if (!all.empty()) {
      EXPECT_LT(page.back().time, all.front().time);
    }
    before = page.front().time;
    all.insert(all.begin(), page.begin(), page.end());
  }
  return all;
}

bool ascending_and_unique(const std::vector<OhlcvBar>& bars) {
  for (std::size_t i = 1; i < bars.size(); ++i)
    if (bars[i].time <= bars[i - 1].time) return false;
  return true;
}

TEST(Market, EveryLongerBarIsTheAggregateOfItsMinutes) {
  Market market("EURUSD", closed_weekends());
  const auto minutes = minutes_since(market, kFrom);
  ASSERT_FALSE(minutes.empty());
  ASSERT_LE(minutes.front().time, kFrom);
  EXPECT_TRUE(ascending_and_unique(minutes));
  EXPECT_EQ(minutes.back().time, kNow / 60 * 60);  // the forming minute is the newest
  for (const auto& m : minutes) {
    // Not from Friday 22:00 to Sunday 22:00 UTC: Saturday and Sunday on the server's clock.
    const int wd = static_cast<int>(std::chrono::weekday{std::chrono::sys_days{std::chrono::days{m.time / 86'400}}}.c_encoding());
    ASSERT_TRUE(wd != 0 && wd != 6) << m.time;
    ASSERT_LE(m.low, std::min(m.open, m.close));
    ASSERT_GE(m.high, std::max(m.open, m.close));
  }

  for (const Timeframe tf : kLonger) {
    std::map<std::int64_t, OhlcvBar> expected;
    for (const auto& m : minutes) {
      const std::int64_t b = bucket(tf, m.time);
      if (b < kFrom) continue;
      auto [it, fresh] = expected.try_emplace(b, OhlcvBar{b, m.open, m.high, m.low, m.close, m.volume});
      if (fresh) continue;
      it->second.high = std::max(it->second.high, m.high);
      it->second.low = std::min(it->second.low, m.low);
      it->second.close = m.close;
      it->second.volume += m.volume;
    }
    const auto bars = market.bars(tf, 50'000, std::nullopt, kNow);
    EXPECT_TRUE(ascending_and_unique(bars)) << static_cast<int>(tf);
    std::size_t compared = 0;
    for (const auto& bar : bars) {
      if (bar.time < kFrom) continue;
      ASSERT_TRUE(expected.contains(bar.time)) << "tf " << static_cast<int>(tf) << " bar at " << bar.time;
      EXPECT_EQ(bar, expected.at(bar.time)) << "tf " << static_cast<int>(tf) << " bar at " << bar.time;
      ++compared;
    }
    EXPECT_EQ(compared, expected.size()) << "tf " << static_cast<int>(tf);
  }
}

TEST(Market, CandlesRiseAndFallAndEachOpensAtTheLastClose) {
  Market market("XAUUSD", closed_weekends());
  for (const auto& [tf, step] : {std::pair{Timeframe::m1, 60}, {Timeframe::m5, 300}, {Timeframe::h1, 3'600}, {Timeframe::d1, 86'400}}) {
    const auto bars = market.bars(tf, 2'000, kNow - 86'400 * 7, kNow);
    ASSERT_GT(bars.size(), 60u);
    std::size_t up = 0, down = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      up += bars[i].close > bars[i].open;
      down += bars[i].close < bars[i].open;
      if (i == 0) continue;
      // A bar opens where the one before it closed, except across the closed weekend.
      const bool weekend = bars[i].time - bars[i - 1].time > 86'400;
      if (weekend) continue;
      EXPECT_EQ(bars[i].time - bars[i - 1].time, step) << "tf " << static_cast<int>(tf) << " at " << bars[i].time;
      EXPECT_EQ(bars[i].open, bars[i - 1].close) << "tf " << static_cast<int>(tf) << " at " << bars[i].time;
    }
    EXPECT_GT(up, bars.size() / 4) << static_cast<int>(tf);
    EXPECT_GT(down, bars.size() / 4) << static_cast<int>(tf);
  }
  // Quotes while closed: the Friday close, stamped with the last trading moment.
  const auto friday = market.bars(Timeframe::m1, 1, at(2025, 3, 8), kNow);
  ASSERT_EQ(friday.size(), 1u);
  EXPECT_EQ(friday[0].time, at(2025, 3, 7, 23, 59));
  const Market::Quote closed = market.quote_at(at(2025, 3, 9, 12) * 1000);
  EXPECT_FALSE(market.open_at(at(2025, 3, 9, 12)));
  EXPECT_EQ(closed.bid, friday[0].close);
  EXPECT_EQ(closed.broker_ms, at(2025, 3, 8) * 1000 - 1);
  EXPECT_GT(closed.ask, closed.bid);
  // While open, quotes stay inside their minute's bar.
  const auto minute = market.bars(Timeframe::m1, 1, at(2025, 3, 10, 15, 1), kNow);
  ASSERT_EQ(minute.size(), 1u);
  for (std::int64_t ms = 0; ms < 60'000; ms += 250) {
    const Market::Quote q = market.quote_at(at(2025, 3, 10, 15) * 1000 + ms);
    ASSERT_GE(q.bid, minute[0].low);
    ASSERT_LE(q.bid, minute[0].high);
  }
}

TEST(Market, PagesBackToTheHistoryStartAndThenAnswersEmpty) {
  Market market("GBPUSD", closed_weekends());
  std::vector<OhlcvBar> all;
  std::optional<std::int64_t> before;
  for (int page = 0; page < 100; ++page) {
    auto bars = market.bars(Timeframe::h1, 3'000, before, kNow);
    if (bars.empty()) break;
    ASSERT_TRUE(ascending_and_unique(bars));
    if (before) {
      ASSERT_LT(bars.back().time, *before);
    }
    before = bars.front().time;
    all.insert(all.begin(), bars.begin(), bars.end());
  }
  EXPECT_TRUE(ascending_and_unique(all));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().time, kHistory);
  EXPECT_EQ(all.back().time, kNow / 3'600 * 3'600);
  // 13 weeks and three days of 120 trading hours, and the hours of today up to now.
  EXPECT_EQ(all.size(), 13u * 120 + 2 * 24 + 14);
  EXPECT_TRUE(market.bars(Timeframe::h1, 3'000, kHistory, kNow).empty());
  EXPECT_TRUE(market.bars(Timeframe::mn1, 3'000, kHistory - 86'400 * 40, kNow).empty());
  EXPECT_TRUE(market.bars(Timeframe::h1, 0, std::nullopt, kNow).empty());
  // A `before` of 0 means the newest bars, as the Expert Advisor reads it.
  EXPECT_EQ(market.bars(Timeframe::h1, 10, 0, kNow), market.bars(Timeframe::h1, 10, std::nullopt, kNow));
}

TEST(Market, TheSameRequestGivesTheSameBarsWhateverWasQuotedBetween) {
  Market a("EURUSD", closed_weekends());
  const auto first = a.bars(Timeframe::m15, 3'000, std::nullopt, kNow);
  // Quotes at any rate touch nothing the bars are made of.
  for (std::int64_t ms = 0; ms < 5'000; ms += 7) (void)a.quote_at(kNow * 1000 - 60'000 + ms);
  (void)a.bars(Timeframe::m1, 50'000, at(2025, 2, 1), kNow);
  EXPECT_EQ(a.bars(Timeframe::m15, 3'000, std::nullopt, kNow), first);

  Market b("EURUSD", closed_weekends());
  EXPECT_EQ(b.bars(Timeframe::m15, 3'000, std::nullopt, kNow), first);
  Market other_seed("EURUSD", closed_weekends(8));
  EXPECT_NE(other_seed.bars(Timeframe::m15, 3'000, std::nullopt, kNow), first);
  Market other_symbol("GBPUSD", closed_weekends());
  EXPECT_NE(other_symbol.bars(Timeframe::m15, 3'000, std::nullopt, kNow), first);
}

TEST(Market, AHostileRequestIsBoundedByTheCapAndTheHistory) {
  Market market("USDJPY", closed_weekends());
  constexpr auto kAll = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(market.bars(Timeframe::m1, kAll, std::nullopt, kNow).size(), Market::kMaxBars);
  // January to April.
  EXPECT_EQ(market.bars(Timeframe::mn1, kAll, std::nullopt, kNow).size(), 4u);
  // A `before` far in the future asks for no more than up to now.
  EXPECT_EQ(market.bars(Timeframe::d1, kAll, std::numeric_limits<std::int64_t>::max(), kNow),
            market.bars(Timeframe::d1, kAll, std::nullopt, kNow));
  EXPECT_TRUE(market.bars(Timeframe::d1, kAll, std::numeric_limits<std::int64_t>::min(), kNow).empty());
}

}  // namespace
}  // namespace ea_sim
