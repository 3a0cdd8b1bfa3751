#include "mt5_bridge_core/broadcast/broadcast.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace mt5_bridge_core::broadcast {
namespace {

TEST(broadcast, WithoutReceiversMessagesAreDropped) {
  Sender<int> tx;
  tx.send(1);
  auto rx = tx.subscribe();
  EXPECT_FALSE(rx.try_recv().has_value());
  tx.send(2);
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, RecvKind::message);
  EXPECT_EQ(*got->message, 2);
}

TEST(broadcast, ALaggingReceiverIsToldWhatItMissedAndOthersAreNot) {
  Sender<int> tx(4);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 0; i < 10; ++i) {
    tx.send(i);
    auto got = fast.try_recv();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->kind, RecvKind::message);
    EXPECT_EQ(*got->message, i);
  }
  auto lag = slow.try_recv();
  ASSERT_TRUE(lag);
  EXPECT_EQ(lag->kind, RecvKind::lagged);
  EXPECT_EQ(lag->missed, 6u);
  for (int i = 6; i < 10; ++i) {
    auto got = slow.try_recv();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->kind, RecvKind::message);
    EXPECT_EQ(*got->message, i);
  }
  EXPECT_FALSE(slow.try_recv());
}

TEST(broadcast, ClosedOnlyAfterTheLastSenderAndTheHeldMessages) {
  std::optional<Sender<int>> tx(std::in_place);
  auto rx = tx->subscribe();
  {
    auto copy = *tx;
    copy.send(7);
  }
  ASSERT_FALSE(rx.try_recv()->kind != RecvKind::message);
  EXPECT_FALSE(rx.try_recv());  // the copy's end did not close it
  tx->send(8);
  tx.reset();
  auto last = rx.try_recv();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last->message, 8);
  EXPECT_EQ(rx.try_recv()->kind, RecvKind::closed);
}

// A waiting receiver is woken by sends from another thread, in order.
TEST(broadcast, AsyncReceiveWakesOnSendsFromAnyThread) {
  asio::io_context io;
  Sender<int> tx(2000);
  std::vector<int> got;
  auto rx = tx.subscribe();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (got.size() < 1000) {
          auto item = co_await rx.recv();
          if (item.kind != RecvKind::message) break;
          got.push_back(*item.message);
        }
      },
      asio::detached);
  std::thread sender([&] {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  io.run();
  sender.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
}

// Slots are refilled in place, but never one a receiver still holds: a message taken and kept
// stays as it was while the ring comes round again and again.
TEST(broadcast, AMessageAReceiverHoldsIsNeverRefilled) {
  Sender<std::string> tx(4);
  auto rx = tx.subscribe();
  tx.send("first");
  const auto held = rx.try_recv();
  ASSERT_TRUE(held);
  ASSERT_EQ(held->kind, RecvKind::message);
  const std::string* address = held->message.get();
  for (int i = 0; i < 20; ++i) {
    tx.send(std::string(40, static_cast<char>('a' + i)));
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->kind, RecvKind::message);
    EXPECT_EQ(*got->message, std::string(40, static_cast<char>('a' + i)));
    EXPECT_NE(got->message.get(), address);
  }
  EXPECT_EQ(*held->message, "first");
}

// A burst sent while the receiver waits reaches it in one resumption, with the lag first.
TEST(broadcast, OneResumptionTakesEverythingReadyLagFirst) {
  asio::io_context io;
  Sender<int> tx(8);
  auto rx = tx.subscribe();
  std::vector<std::vector<Received<int>>> resumptions;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::vector<Received<int>> ready;
        for (;;) {
          co_await rx.recv_ready(ready);
          resumptions.push_back(ready);
          if (ready.back().kind == RecvKind::closed) co_return;
          if (resumptions.size() == 1) {
            // Ten in one batch into a ring of eight: two are lost; then the last sender goes.
            std::vector<int> burst{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
            tx.send_all(std::span(burst), [](int&& from, int& to) { to = from; });
            std::optional<Sender<int>> gone(std::move(tx));
          }
        }
      },
      asio::detached);
  asio::post(io, [&] { tx.send(-1); });
  io.run();
  ASSERT_EQ(resumptions.size(), 2u);
  ASSERT_EQ(resumptions[0].size(), 1u);
  EXPECT_EQ(*resumptions[0][0].message, -1);
  const auto& burst = resumptions[1];
  ASSERT_EQ(burst.size(), 10u);  // the lag, eight messages, closed
  EXPECT_EQ(burst[0].kind, RecvKind::lagged);
  EXPECT_EQ(burst[0].missed, 2u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(*burst[static_cast<std::size_t>(i) + 1].message, i + 2);
  EXPECT_EQ(burst[9].kind, RecvKind::closed);
}

// A receiver that keeps lagging is reported once per interval, with every message missed since
// the last report.
TEST(broadcast, LagsAreReportedOncePerBurstWithAllTheyMissed) {
  using namespace std::chrono_literals;
  const LagReport::Clock::time_point t0{};
  LagReport report(10s);
  const struct {
    LagReport::Clock::duration at;
    std::uint64_t missed;
    std::optional<std::uint64_t> reported;
  } cases[] = {
      {0s, 5, 5}, {1s, 7, std::nullopt}, {9s, 1, std::nullopt}, {10s, 2, 10}, {30s, 4, 4}, {31s, 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(report.lagged(c.missed, t0 + c.at), c.reported) << c.at.count();
  // A flood of lags within one interval: one line.
  LagReport flood(10s);
  int lines = 0;
  for (int i = 0; i < 4'150; ++i) lines += flood.lagged(512, t0 + std::chrono::milliseconds(i)) ? 1 : 0;
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace mt5_bridge_core::broadcast
