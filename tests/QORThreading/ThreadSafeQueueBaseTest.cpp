/*
 * Tests a thread-safe queue of untyped pointers: order and counters, the count limit, pop
 * timeouts, abort, and a run with many threads. The queue hands back the same pointer it was
 * given, so the tests keep ownership of what it points to, or pass it on to the consumer. Where a
 * thread is meant to block, it counts down a latch just before the blocking call. Plain variables
 * written by a thread are read only after its join.
 */
#include "ThreadSafeQueueBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Latch.h"

namespace QORThreading {
namespace {

using QOR::SInt64;
using Clock = std::chrono::steady_clock;
using QOR::Test::Latch;

TEST(ThreadSafeQueueBase, KeepsOrderAndCountsNullItemsToo) {
  ThreadSafeQueueBase queue;
  int a = 1;
  int b = 2;
  EXPECT_TRUE(queue.Push(&a));
  EXPECT_TRUE(queue.Push(nullptr));  // end markers are items
  EXPECT_TRUE(queue.Push(&b));
  EXPECT_EQ(queue.GetCount(), 3);
  EXPECT_EQ(queue.GetPushedItems(), 3);
  // Starts as an address that is neither null nor a or b, so the first pop has to overwrite it.
  void* item = &item;
  ASSERT_TRUE(queue.Pop(&item, ThreadSafeQueueBase::kNoWait));
  EXPECT_EQ(item, &a);
  ASSERT_TRUE(queue.Pop(&item, ThreadSafeQueueBase::kWaitForever));
  EXPECT_EQ(item, nullptr);
  ASSERT_TRUE(queue.Pop(&item, 30));
  EXPECT_EQ(item, &b);
  EXPECT_FALSE(queue.Pop(&item, ThreadSafeQueueBase::kNoWait));
  EXPECT_FALSE(queue.Pop(nullptr, ThreadSafeQueueBase::kNoWait));
  EXPECT_EQ(queue.GetCount(), 0);
  // Failed pops leave the counters alone: 3 pushed minus 3 popped matches the count of 0.
  EXPECT_EQ(queue.GetPoppedItems(), 3);
  EXPECT_EQ(queue.GetPushedItems(), 3);
}

TEST(ThreadSafeQueueBase, HasNoLimitUntilOneIsSet) {
  ThreadSafeQueueBase queue;
  EXPECT_EQ(queue.GetMaxCount(), 0);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(queue.Push(nullptr));
  EXPECT_EQ(queue.GetCount(), 5000);
  // The limit may be set below the present count: 5000 items are waiting when it becomes 1000.
  queue.SetMaxCount(1000);
  EXPECT_EQ(queue.GetMaxCount(), 1000);
}

TEST(ThreadSafeQueueBase, PushAtTheLimitWaitsForAPop) {
  ThreadSafeQueueBase queue;
  queue.SetMaxCount(2);
  int items[3] = {};
  ASSERT_TRUE(queue.Push(&items[0]));
  ASSERT_TRUE(queue.Push(&items[1]));
  Latch aboutToPush(1);
  bool pushed = false;
  SInt64 poppedWhenPushed = -1;
  SInt64 countWhenPushed = -1;
  std::thread pusher([&] {
    // Signalled before the push, which blocks at the limit; signalling after it would leave the
    // main thread waiting.
    aboutToPush.CountDown();
    pushed = queue.Push(&items[2]);
    // Read as soon as the push returns. The main thread pops once before the join, so the value is
    // exactly 1 if the push waited.
    poppedWhenPushed = queue.GetPoppedItems();
    countWhenPushed = queue.GetCount();
  });
  ASSERT_TRUE(aboutToPush.Wait());
  void* item = nullptr;
  ASSERT_TRUE(queue.Pop(&item, ThreadSafeQueueBase::kWaitForever));
  EXPECT_EQ(item, &items[0]);
  pusher.join();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(poppedWhenPushed, 1);  // the push could only complete after the pop
  EXPECT_LE(countWhenPushed, 2);
  EXPECT_EQ(queue.GetCount(), 2);
  ASSERT_TRUE(queue.Pop(&item, 0));
  EXPECT_EQ(item, &items[1]);
  ASSERT_TRUE(queue.Pop(&item, 0));
  EXPECT_EQ(item, &items[2]);
}

TEST(ThreadSafeQueueBase, PopTimeouts) {
  ThreadSafeQueueBase queue;
  void* item = nullptr;
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(queue.Pop(&item, 0));
  // A generous bound: it catches a pop that really waits, not a slow machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  start = Clock::now();
  EXPECT_FALSE(queue.Pop(&item, 30));
  const Clock::duration waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(30));
  EXPECT_LT(waited, std::chrono::seconds(10));

  // An item that arrives while the pop waits is taken.
  int value = 5;
  std::thread pusher([&] { queue.Push(&value); });
  // 20 seconds is far longer than a thread needs to start, so the pop ends through the item, not
  // the timeout.
  EXPECT_TRUE(queue.Pop(&item, 20000));
  EXPECT_EQ(item, &value);
  pusher.join();
}

TEST(ThreadSafeQueueBase, AbortWakesEveryWaiterAndRefusesLaterCalls) {
  ThreadSafeQueueBase empty;
  ThreadSafeQueueBase full;
  full.SetMaxCount(1);
  int waiting = 1;
  int refused = 2;
  ASSERT_TRUE(full.Push(&waiting));

  constexpr int kPoppers = 4;
  constexpr int kPushers = 2;
  Latch started(kPoppers + kPushers);
  // Atomic because six threads may increment it.
  std::atomic<int> answeredTrue{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPoppers; ++i) {
    threads.emplace_back([&] {
      // Shows only that the thread runs, not that it is inside the queue yet; the polling loop
      // below covers that gap.
      started.CountDown();
      void* item = nullptr;
      if (empty.Pop(&item, ThreadSafeQueueBase::kWaitForever)) ++answeredTrue;
    });
  }
  for (int i = 0; i < kPushers; ++i) {
    threads.emplace_back([&] {
      started.CountDown();
      if (full.Push(&refused)) ++answeredTrue;
    });
  }
  ASSERT_TRUE(started.Wait());
  // Abort only once every thread really waits inside the queue.
  while (empty.GetWaitingCount() < kPoppers || full.GetWaitingCount() < kPushers) {
    std::this_thread::yield();
  }
  empty.DoAbort();
  full.DoAbort();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answeredTrue.load(), 0);
  EXPECT_TRUE(full.IsAborted());

  // Later calls are refused at once, also with an item waiting...
  void* item = nullptr;
  EXPECT_FALSE(full.Pop(&item, ThreadSafeQueueBase::kWaitForever));
  EXPECT_FALSE(full.Push(&refused));
  // The refused pop took nothing and the refused push added nothing.
  EXPECT_EQ(full.GetCount(), 1);
  // ...but the owner can still drain what waits.
  ASSERT_TRUE(full.PopIgnoringAbort(&item));
  EXPECT_EQ(item, &waiting);
  EXPECT_FALSE(full.PopIgnoringAbort(&item));
  EXPECT_FALSE(full.PopIgnoringAbort(nullptr));
  EXPECT_EQ(full.GetPushedItems(), 1);
  EXPECT_EQ(full.GetPoppedItems(), 1);
}

TEST(ThreadSafeQueueBase, OneProducerAndEightConsumersLoseNothing) {
  constexpr int kConsumers = 8;
  constexpr int kItems = 20000;
  ThreadSafeQueueBase queue;
  queue.SetMaxCount(1000);
  std::atomic<long long> sum{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i) {
    consumers.emplace_back([&] {
      void* item = nullptr;
      // A consumer stops at the first null it takes, or when a pop fails.
      while (queue.Pop(&item, ThreadSafeQueueBase::kWaitForever) && item != nullptr) {
        int* value = static_cast<int*>(item);
        sum += *value;
        ++taken;
        delete value;
      }
    });
  }
  std::thread producer([&] {
    // Values start at 1, so a lost item changes the sum as well as the number taken.
    for (int i = 1; i <= kItems; ++i) queue.Push(new int(i));
    // One end marker per consumer. They are queued behind the numbers, so the numbers come out
    // first.
    for (int i = 0; i < kConsumers; ++i) queue.Push(nullptr);
  });
  producer.join();
  for (std::thread& consumer : consumers) consumer.join();
  EXPECT_EQ(taken.load(), kItems);
  // 20000 * 20001 / 2 = 200010000.
  EXPECT_EQ(sum.load(), static_cast<long long>(kItems) * (kItems + 1) / 2);
  EXPECT_EQ(queue.GetPushedItems(), kItems + kConsumers);
  EXPECT_EQ(queue.GetPoppedItems(), kItems + kConsumers);
  EXPECT_EQ(queue.GetCount(), 0);
}

}  // namespace
}  // namespace QORThreading
