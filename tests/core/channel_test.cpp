// The event queue: unbounded, many senders, a receiver that tells "empty" from "all senders gone",
// and sends that fail once the receiver is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "channel.hpp"

namespace ztx {
namespace {

// Items sent before the last sender went away are still delivered in order; Disconnected is
// reported after the queue has run empty.
TEST(Channel, EmptyThenItemsInOrderThenDisconnected) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  {
    auto tx2 = tx;  // a clone keeps the channel open
    // Takes over the sender held by tx. With tx2 and this one gone at the end of the block, no
    // sender is left, although tx itself is still in scope.
    auto moved = std::move(tx);
    (void)moved;
  }
  EXPECT_EQ(*rx.try_recv(), 1);
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto pair = make_channel<std::string>();
  auto tx = pair.first;
  EXPECT_TRUE(tx.send("a"));
  { auto rx = std::move(pair.second); }
  EXPECT_FALSE(tx.send("b"));
  EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, ManyProducersDeliverEverythingAndWakeABlockedReceiver) {
  auto [tx, rx] = make_channel<int>();
  // Atomic because four producer threads send at the same time.
  std::atomic<int> notified = 0;
  rx.set_on_send([&] { ++notified; });
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // Each thread gets its own copy of the sender, and its numbers start at p * 1000, so together
    // they send 0 to 3999 once each.
    producers.emplace_back([sender = tx, p] {
      for (int i = 0; i < 1000; ++i) sender.send(p * 1000 + i);
    });
  }
  { auto drop = std::move(tx); }
  long long sum = 0;
  int count = 0;
  // Ends when recv reports an error, which needs the main thread's sender and the producers'
  // copies all gone; a sender kept alive here would leave the loop waiting.
  while (true) {
    auto item = rx.recv();
    if (!item) break;
    sum += *item;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 4000);
  // Count and sum together catch a lost item as well as one delivered in place of another.
  EXPECT_EQ(sum, 3999LL * 4000 / 2);
  EXPECT_EQ(notified.load(), 4000);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)).error(), RecvError::Disconnected);
}

TEST(Channel, RecvForTimesOutWhileSendersLive) {
  auto [tx, rx] = make_channel<int>();
  // The live sender makes this a timeout, not a disconnect.
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)).error(), RecvError::TimedOut);
  tx.send(9);
  EXPECT_EQ(*rx.recv_for(std::chrono::milliseconds(5)), 9);
}

}  // namespace
}  // namespace ztx
