// The bridge-message task on a running engine: heartbeats from an Expert Advisor client measure
// the broker clock, deal histories go up to the loopback web service in chunks, and a history
// goes up as the account that asked for it. The offset rounding and the broker-to-UTC times are
// tables of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cloud_sync/tasks_fixture.hpp"
#include "mt5_bridge_core/json/reader.hpp"

namespace mt5_bridge_core::cloud_sync {
namespace {

using mt5_server::testing::EaClient;
using mt5_server::testing::kNow;
using testing::CloudTasks;
using testing::eventually;
using varnello::cloud_sim::Fault;
using namespace std::chrono_literals;

constexpr std::string_view kSyncPath = "/api/v1/trades/sync";

protocol::ClosedDealItem deal(std::int64_t ticket, std::int64_t close_time) {
  protocol::ClosedDealItem d;
  d.deal_ticket = ticket;
  d.position_id = ticket + 1;
  d.symbol = "EURUSD";
  d.volume = 0.1;
  d.open_price = 1.1;
  d.close_price = 1.2;
  d.net_profit = 10;
  d.open_time = close_time - 600;
  d.close_time = close_time;
  return d;
}

// The trades of one upload body: (login, dealTicket, closeTime) each.
struct Uploaded {
  std::int64_t login;
  std::int64_t ticket;
  std::string close_time;
};
std::vector<Uploaded> trades_of(const std::string& body) {
  json::Parser parser;
  auto value = parser.parse(body);
  EXPECT_TRUE(value.has_value());
  std::vector<Uploaded> out;
  simdjson::dom::array trades = (*value).raw()["trades"].get_array().value();
  for (auto trade : trades) {
    out.push_back({trade["mt5AccountLogin"].get_int64().value(), trade["dealTicket"].get_int64().value(),
                   std::string(trade["closeTime"].get_string().value())});
  }
  return out;
}

TEST(BrokerOffset, RoundsToTheNearest900SecondsHalvesAwayFromZero) {
  const struct {
    std::int64_t lead;
    std::int64_t offset;
  } cases[] = {{7'199, 7'200}, {450, 900}, {-450, -900}, {449, 0}, {-449, 0}, {0, 0}, {10'800, 10'800}, {-18'000, -18'000}};
  for (const auto& c : cases) EXPECT_EQ(broker_offset(kNow + c.lead, kNow), c.offset) << c.lead;
}

TEST(ToCloudTrade, BrokerTimesBecomeUtcByTheClockModel) {
  using broker_clock::BrokerClock;
  using broker_clock::DstRule;
  const std::int64_t july = 1'719'835'200;    // 2024-07-01 12:00:00 read as UTC
  const std::int64_t january = 1'705'320'000;  // 2024-01-15 12:00:00
  const struct {
    BrokerClock clock;
    std::int64_t broker;
    std::string_view utc;
  } cases[] = {
      {{7'200, DstRule::Us}, july, "2024-07-01T09:00:00Z"},
      {{7'200, DstRule::Us}, january, "2024-01-15T10:00:00Z"},
      {{10'800, DstRule::None}, july, "2024-07-01T09:00:00Z"},
      {{10'800, DstRule::None}, january, "2024-01-15T09:00:00Z"},
      {{7'200, DstRule::Eu}, july, "2024-07-01T09:00:00Z"},
      {{0, DstRule::None}, 1'710'513'000, "2024-03-15T14:30:00Z"},
      // Outside the years a calendar date can show: the epoch.
      {{0, DstRule::None}, 400'000'000'000, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto d = deal(1, c.broker);
    d.balance_after = 5'000;
    const CloudTrade trade = to_cloud_trade(d, 42, c.clock);
    EXPECT_EQ(trade.close_time, c.utc) << broker_clock::to_string(c.clock) << " " << c.broker;
    EXPECT_EQ(trade.mt5_account_login, 42);
    EXPECT_EQ(trade.balance_after, 5'000);
  }
  EXPECT_EQ(json::to_json(to_cloud_trade(deal(7, 1'710'513'000), 42, {0, DstRule::None})),
            R"({"mt5AccountLogin":42,"dealTicket":7,"positionId":8,"symbol":"EURUSD","side":"BUY","volume":0.1,)"
            R"("openPrice":1.1,"closePrice":1.2,"sl":0.0,"initialSl":0.0,"tp":0.0,"commission":0.0,"swap":0.0,)"
            R"("netProfit":10.0,"balanceAfter":0.0,"openTime":"2024-03-15T14:20:00Z","closeTime":"2024-03-15T14:30:00Z"})");
}

class SyncTask : public CloudTasks {
 protected:
  SyncTask() {
    // The rules pulls of the poll and of each new account find rules, so only uploads set errors.
    sim.fault("GET", "/api/v1/risk-rules", Fault{.status = 200, .body = json::to_json(state_store::RiskRules{}), .times = 0});
    sim.fault("GET", "/api/v1/discipline-rules",
              Fault{.status = 200, .body = json::to_json(discipline::DisciplineRules{}), .times = 0});
    start_all(TaskTimings{});
    ea.hello("0.8.0", 42);
  }
  // A heartbeat of `login` with the broker two hours ahead, handled once the service holds it.
  void heartbeat(std::int64_t login) {
    ea.heartbeat(kNow + 7'200, 10'000, login);
    EXPECT_TRUE(eventually([&] {
      const auto c = cloud.account();
      return c.account_login == login && c.clock.has_value();
    }));
  }
  std::vector<varnello::cloud_sim::RecordedRequest> uploads() {
    std::vector<varnello::cloud_sim::RecordedRequest> out;
    for (auto& r : sim.requests())
      if (r.method == "POST" && r.path == kSyncPath) out.push_back(std::move(r));
    return out;
  }

  EaClient ea{bridge.port()};
};

TEST_F(SyncTask, AFailedChunkStopsTheUploadAndItsDealsWaitForALaterHistory) {
  heartbeat(42);
  sim.fault("POST", std::string(kSyncPath), Fault{.status = 200, .body = "{}"});
  sim.fault("POST", std::string(kSyncPath), Fault{.status = 500, .body = R"({"error":"upload refused"})"});
  std::vector<protocol::ClosedDealItem> deals;
  std::vector<std::int64_t> tickets;
  for (std::int64_t i = 0; i < 1'234; ++i) {
    deals.push_back(deal(1'000 + i, kNow + 7'200 - i * 60));
    tickets.push_back(1'000 + i);
  }
  ea.send(protocol::write_inbound(protocol::History{"ui_history", deals}));

  ASSERT_TRUE(eventually([&] { return cloud.status().last_error.has_value(); }));
  ASSERT_TRUE(eventually([&] { return harness.store().filter_unsynced(42, tickets).value().size() == 734; }));
  EXPECT_EQ(cloud.status().last_error, "Cloud API error (500): upload refused");
  EXPECT_EQ(cloud.status().synced_trades, 500u);
  EXPECT_EQ(cloud.status().last_sync_at, kNow);

  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  const auto first = trades_of(sent[0].body);
  ASSERT_EQ(first.size(), 500u);
  EXPECT_EQ(trades_of(sent[1].body).size(), 500u);
  EXPECT_EQ(first[0].login, 42);
  EXPECT_EQ(first[0].ticket, 1'000);
  EXPECT_EQ(first[0].close_time, "2023-11-14T22:13:20Z");  // broker time two hours ahead of UTC
  EXPECT_EQ(sent[0].header("Authorization"), "Bridge " + testing::kBridgeToken);

  auto unsynced = harness.store().filter_unsynced(42, tickets);
  ASSERT_TRUE(unsynced.has_value());
  EXPECT_EQ(unsynced->size(), 734u);
  for (std::size_t i = 0; i < tickets.size(); ++i) EXPECT_EQ(unsynced->contains(tickets[i]), i >= 500) << i;
  EXPECT_EQ(bridge.logged("cloud sync uploaded"), 0u);
  EXPECT_EQ(bridge.logged("cloud trade sync failed: Cloud API error (500): upload refused"), 1u);
}

TEST_F(SyncTask, AHistoryGoesUpAsTheAccountThatAskedForIt) {
  heartbeat(42);
  // A look-back of its own tells this request from the one the connection's status asks for.
  cloud.request_history(bridge.io().get_executor(), 3'600, 0ms);
  protocol::GetHistory request;
  json::Parser parser;
  while (request.from_timestamp != kNow + 7'200 - 3'600) {
    auto line = ea.read_until("cloud_sync_");
    ASSERT_TRUE(line);
    auto command = protocol::read_command(parser.parse(*line).value());
    ASSERT_TRUE(command.has_value());
    request = std::get<protocol::GetHistory>(*command);
  }

  // Another account's heartbeat comes before the answer.
  heartbeat(77);
  sim.fault("POST", std::string(kSyncPath), Fault{.status = 200, .body = "{}"});
  ea.send(protocol::write_inbound(protocol::History{request.request_id, {deal(5, kNow + 7'200)}}));
  ASSERT_TRUE(bridge.wait_logged("cloud sync uploaded 1 closed trades", 10s));
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(trades_of(sent[0].body)[0].login, 42);
  auto unsynced_for_a = harness.store().filter_unsynced(42, std::vector<std::int64_t>{5});
  EXPECT_TRUE(unsynced_for_a.has_value() && unsynced_for_a->empty());
}

// A slow upload does not hold the heartbeats up: they are handled while the request is out.
TEST_F(SyncTask, HeartbeatsAreHandledWhileAnUploadIsOutstanding) {
  heartbeat(42);
  bool followed_meanwhile = false;
  sim.fault("POST", std::string(kSyncPath), Fault{.status = 200, .body = "{}", .while_outstanding = [&] {
    ea.heartbeat(kNow + 7'200, 10'000, 77);
    followed_meanwhile = eventually([&] { return cloud.account().account_login == 77; }, 5s);
  }});
  ea.send(protocol::write_inbound(protocol::History{"ui_history", {deal(9, kNow + 7'200)}}));
  ASSERT_TRUE(bridge.wait_logged("cloud sync uploaded 1 closed trades", 10s));
  EXPECT_TRUE(followed_meanwhile);
}

// A broker offset is believed with hysteresis: one that flips at every heartbeat never is, a new
// one is once it has held for the settle time, and then not again within the spacing. Each
// believed change of the clock model forgets the uploaded deals and asks for the history once.
TEST_F(SyncTask, AChangedClockModelIsBelievedOnceItHeldAndResendsTheHistoryOnce) {
  heartbeat(42);
  sim.fault("POST", std::string(kSyncPath), Fault{.status = 200, .body = "{}", .times = 0});
  const std::vector<std::int64_t> uploaded{11, 12};
  ASSERT_TRUE(harness.store().mark_synced(42, uploaded));
  EXPECT_EQ(bridge.logged("broker clock model changed"), 0u);  // a first model re-sends nothing
  const auto lead = [&](std::int64_t secs) { ea.heartbeat(bridge.clock().utc_now_secs() + secs, 10'000, 42); };
  // A history after the heartbeats is handled after them: its upload says they all were.
  std::int64_t marker = 100;
  std::size_t uploads = 0;
  const auto handled = [&] {
    ea.send(protocol::write_inbound(protocol::History{"ui_marker", {deal(++marker, kNow)}}));
    return bridge.wait_logged("cloud sync uploaded 1 closed trades", 10s, ++uploads);
  };
  const auto unsynced = [&] { return harness.store().filter_unsynced(42, uploaded).value().size(); };
  // A reading, and the same one `secs` later; each handled before this computer's clock moves on.
  const auto held_for = [&](std::int64_t offset, std::int64_t secs) {
    lead(offset);
    if (!handled()) return false;
    bridge.clock().advance(secs);
    lead(offset);
    return handled();
  };

  for (int i = 0; i < 500; ++i) lead(i % 2 == 0 ? 10'800 : 7'200);
  ASSERT_TRUE(handled());
  EXPECT_EQ(bridge.logged("broker clock model changed"), 0u);
  EXPECT_EQ(unsynced(), 0u);
  EXPECT_EQ(cloud.account().broker_offset, 7'200);

  // The broker's clock now runs three hours ahead, and stays so for the settle time.
  ASSERT_TRUE(held_for(10'800, kOffsetSettleSecs - 1));
  EXPECT_EQ(bridge.logged("broker clock model changed"), 0u);
  bridge.clock().advance(1);
  lead(10'800);
  ASSERT_TRUE(bridge.wait_logged("broker clock model changed to BrokerClock { winter_offset_secs: 10800, dst: None }", 10s));
  EXPECT_TRUE(eventually([&] { return unsynced() == 2; }));
  const std::string from =
      fmt::format(R"("fromTimestamp":{})", bridge.clock().utc_now_secs() + 10'800 - kHistoryLookbackSecs);
  EXPECT_TRUE(ea.read_until(from, 5s));
  EXPECT_EQ(cloud.account().broker_offset, 10'800);

  // Back to two hours, held: not believed within the spacing, believed after it.
  ASSERT_TRUE(harness.store().mark_synced(42, uploaded));
  ASSERT_TRUE(held_for(7'200, kOffsetChangeSpacingSecs - 1));
  EXPECT_EQ(bridge.logged("broker clock model changed"), 1u);
  EXPECT_EQ(unsynced(), 0u);
  bridge.clock().advance(1);
  lead(7'200);
  ASSERT_TRUE(bridge.wait_logged("broker clock model changed", 10s, 2));
  EXPECT_EQ(cloud.account().broker_offset, 7'200);
}

// Signed out the offset is still followed, as quietly: a flickering clock logs nothing.
TEST_F(SyncTask, SignedOutAFlickeringClockLogsNothing) {
  heartbeat(42);
  sign_out();
  for (int i = 0; i < 200; ++i) ea.heartbeat(kNow + (i % 2 == 0 ? 10'800 : 7'200), 10'000, 42);
  // Messages are handled in order: another account's heartbeat comes after them all.
  heartbeat(77);
  EXPECT_EQ(bridge.logged("broker clock model changed"), 0u);
  EXPECT_EQ(harness.store().offset_observations(42).value().size(), 1u);
}

// After a restart the account's recorded offset is believed: a first reading that differs is a
// change like any other, believed only once it has held.
TEST_F(SyncTask, AfterARestartTheRecordedOffsetHoldsUntilANewOneHasHeld) {
  ASSERT_TRUE(harness.store().record_offset(42, kNow - 86'400, 7'200));
  ea.heartbeat(kNow + 10'800, 10'000, 42);
  ASSERT_TRUE(eventually([&] { return cloud.account().clock.has_value(); }));
  EXPECT_EQ(cloud.account().broker_offset, 7'200);
  EXPECT_EQ(cloud.account().clock, (broker_clock::BrokerClock{7'200, broker_clock::DstRule::Us}));
  bridge.clock().advance(kOffsetSettleSecs);
  ea.heartbeat(kNow + kOffsetSettleSecs + 10'800, 10'000, 42);
  ASSERT_TRUE(bridge.wait_logged("broker clock model changed", 10s));
  EXPECT_EQ(cloud.account().broker_offset, 10'800);
}

// What no broker clock can be is never believed: the offset stays, nothing is recorded.
TEST_F(SyncTask, AnOffsetBeyondFourteenHoursIsNotBelieved) {
  heartbeat(42);
  ea.heartbeat(kNow + kMaxBrokerOffsetSecs + 900, 10'000, 42);
  ea.heartbeat(kNow + kMaxBrokerOffsetSecs + 900, 10'000, 77);
  ASSERT_TRUE(eventually([&] { return cloud.account().account_login == 77; }));
  heartbeat(42);
  EXPECT_EQ(cloud.account().broker_offset, 7'200);
  EXPECT_EQ(harness.store().offset_observations(42).value().size(), 1u);
  EXPECT_TRUE(harness.store().offset_observations(77).value().empty());
}

TEST_F(SyncTask, TheFirstHistoryWithTradeMetricsResendsTheAccountsHistoryOnce) {
  heartbeat(42);
  sim.fault("POST", std::string(kSyncPath), Fault{.status = 200, .body = "{}", .times = 0});
  auto with_metrics = deal(21, kNow + 7'200);
  with_metrics.balance_after = 10'500;
  ea.send(protocol::write_inbound(protocol::History{"ui_1", {with_metrics}}));
  ASSERT_TRUE(bridge.wait_logged("cloud sync uploaded 1 closed trades", 10s));
  EXPECT_EQ(bridge.logged("cloud sync: EA sends trade metrics now; re-syncing history for 42"), 1u);
  auto again = deal(22, kNow + 7'200);
  again.balance_after = 10'600;
  ea.send(protocol::write_inbound(protocol::History{"ui_2", {again}}));
  ASSERT_TRUE(bridge.wait_logged("cloud sync uploaded 1 closed trades", 10s, 2));
  EXPECT_EQ(bridge.logged("EA sends trade metrics now"), 1u);
}

// The connection's status after HELLO names the account: 90 days of its deals are asked for.
TEST_F(SyncTask, AConnectedExpertAdvisorIsAskedForItsHistory) {
  auto line = ea.read_until("cloud_sync_", 10s);
  ASSERT_TRUE(line);
  json::Parser parser;
  auto command = protocol::read_command(parser.parse(*line).value());
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(std::get<protocol::GetHistory>(*command).to_timestamp, 0);
}

// The Expert Advisor's clock may be any 64-bit integer: the sync task measures it, asks for the
// history from it and uploads deals stamped with any time, without one overflow (the sanitizer
// build stops at the first).
TEST_F(SyncTask, AnyClockReadingPassesTheSyncTaskWithoutOverflow) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t k62 = std::int64_t{1} << 62;
  const std::int64_t readings[] = {kMin, kMin + 1, -k62, -(std::int64_t{1} << 53), -1, 0, 1,
                                   kNow - 50'400, kNow + 50'400, std::int64_t{1} << 53, k62, kMax - 1, kMax};
  EXPECT_EQ(broker_offset(kMin, kNow), kMin);
  EXPECT_EQ(broker_offset(kMax, -kNow), kMax);
  sim.fault("POST", std::string(kSyncPath), Fault{.status = 200, .body = "{}", .times = 0});
  std::int64_t login = 500;
  for (const std::int64_t t : readings) {
    // Each reading under an account of its own, so each is a first observation and is recorded.
    for (const std::int64_t account : {++login, std::int64_t{42}}) {
      ea.heartbeat(t, 10'000, account);
      ASSERT_TRUE(eventually([&] { return cloud.account().account_login == account; })) << t;
      cloud.request_history(bridge.io().get_executor(), kHistoryLookbackSecs, 0ms);
      EXPECT_TRUE(ea.read_until("cloud_sync_")) << t;
    }
  }
  heartbeat(42);
  std::vector<protocol::ClosedDealItem> deals;
  for (const std::int64_t t : readings) {
    auto d = deal(static_cast<std::int64_t>(deals.size()) + 1, kNow);
    d.open_time = t;
    d.close_time = t;
    deals.push_back(d);
  }
  ea.send(protocol::write_inbound(protocol::History{"ui_history", deals}));
  ASSERT_TRUE(bridge.wait_logged(fmt::format("cloud sync uploaded {} closed trades", deals.size()), 10s));
}

TEST_F(SyncTask, OnlyAlertsThatAskForTelegramAreForwarded) {
  sim.fault("POST", "/api/v1/alerts/notify", Fault{.status = 200, .body = "{}", .times = 0});
  protocol::AlertFiredEvent quiet;
  quiet.id = "quiet";
  protocol::AlertFiredEvent loud;
  loud.id = "loud";
  loud.notify_telegram = true;
  bridge.engine().emit(protocol::AlertFired{quiet});
  bridge.engine().emit(protocol::AlertFired{loud});
  ASSERT_TRUE(sim.wait_for_hits("POST", "/api/v1/alerts/notify", 1, 10s));
  std::vector<std::string> bodies;
  for (const auto& r : sim.requests())
    if (r.path == "/api/v1/alerts/notify") bodies.push_back(r.body);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], json::to_json(loud));
}

TEST_F(CloudTasks, ThePollPullsTheRulesEveryTickAndRefreshesTheCalendarEveryTenth) {
  sim.fault("GET", "/api/v1/risk-rules", Fault{.status = 200, .body = json::to_json(state_store::RiskRules{}), .times = 0});
  sim.fault("GET", "/api/v1/discipline-rules",
            Fault{.status = 200, .body = json::to_json(discipline::DisciplineRules{}), .times = 0});
  std::atomic<std::size_t> pulls_at_first_refresh{0};
  sim.fault("GET", "/api/v1/calendar", Fault{.status = 200, .body = R"({"events":[]})", .while_outstanding = [&] {
    pulls_at_first_refresh = sim.hits("GET", "/api/v1/risk-rules");
  }});
  sim.fault("GET", "/api/v1/calendar", Fault{.status = 200, .body = R"({"events":[]})", .times = 0});
  auto timings = quick_timings();
  timings.poll_interval = 5ms;
  start(cloud.run_poll(timings));
  ASSERT_TRUE(sim.wait_for_hits("GET", "/api/v1/calendar", 2, 20s));
  EXPECT_EQ(pulls_at_first_refresh.load(), 10u);
  EXPECT_GE(sim.hits("GET", "/api/v1/risk-rules"), 20u);
}

}  // namespace
}  // namespace mt5_bridge_core::cloud_sync
