#include "mt5_bridge_core/broadcast/broadcast.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <optional>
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

}  // namespace
}  // namespace mt5_bridge_core::broadcast
