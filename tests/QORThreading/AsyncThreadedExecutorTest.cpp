/*
 * Drives an executor that queues functions and runs them on threads of its own. Where the order
 * matters, the tests hold those threads at a Gate, and they read plain, unlocked results after
 * Wait has returned. The later tests release the executor with work still queued, let functions
 * throw, and drop an owner from inside a function. The functions capture locals of the test by
 * reference, so those locals must outlive them.
 */
#include "AsyncThreadedExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LogCapture.h"

namespace QORThreading {
namespace {

// A gate that one side opens and the other waits for, with a limit so that no test hangs.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpen = true;
    mOpened.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate covers an Open that came before the wait and also spurious wake-ups; false
    // means that 20 seconds passed with the gate still shut.
    return mOpened.wait_for(lock, std::chrono::seconds(20), [this] { return mOpen; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mOpened;
  bool mOpen = false;
};

TEST(AsyncThreadedExecutor, RunsOnItsOwnThreadAndReturnsAtOnce) {
  std::shared_ptr<AsyncThreadedExecutor> executor = CreateAsyncThreadedExecutor(1, true);
  ASSERT_TRUE(executor);
  Gate gate;
  bool sawTheGateOpen = false;
  std::thread::id ranOn;
  // The function waits for a gate that is opened only after RunAsync has returned.
  ASSERT_EQ(executor->RunAsync(
                [&] {
                  ranOn = std::this_thread::get_id();
                  sawTheGateOpen = gate.Wait();
                },
                0),
            QOR::kQorError_NoError);
  gate.Open();
  executor->Wait();
  EXPECT_TRUE(sawTheGateOpen);
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(AsyncThreadedExecutor, WaitReturnsWhenEveryFunctionHasReturned) {
  std::shared_ptr<AsyncThreadedExecutor> executor = CreateAsyncThreadedExecutor(1, true);
  std::vector<int> order;  // one thread: the functions run one after the other, in order
  for (int i = 0; i < 5; ++i) {
    // i is captured by value because the loop may change it before the function runs.
    ASSERT_EQ(executor->RunAsync([&order, i] { order.push_back(i); }, 0), QOR::kQorError_NoError);
  }
  executor->Wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  executor->Wait();  // nothing pending: returns at once
  EXPECT_EQ(executor->RunAsync(std::function<void()>(), 0), QOR::kQorError_InvalidParameter);
}

TEST(AsyncThreadedExecutor, SeveralThreadsRunFunctionsSideBySide) {
  std::shared_ptr<AsyncThreadedExecutor> executor = CreateAsyncThreadedExecutor(3, true);
  EXPECT_EQ(executor->GetThreadCount(), 3);
  std::atomic<int> arrived{0};
  Gate allThere;
  std::atomic<int> passed{0};
  for (int i = 0; i < 3; ++i) {
    executor->RunAsync(
        [&] {
          // Each function holds its thread until the third arrives. With fewer threads the first
          // would time out after 20 seconds and passed would stay below 3.
          if (++arrived == 3) allThere.Open();
          if (allThere.Wait()) ++passed;
        },
        0);
  }
  executor->Wait();
  EXPECT_EQ(passed.load(), 3);
  // A request for 0 threads still gives one.
  EXPECT_EQ(CreateAsyncThreadedExecutor(0, false)->GetThreadCount(), 1);
}

TEST(AsyncThreadedExecutor, TheDestructorFinishesTheWorkWithoutAWait) {
  std::atomic<int> done{0};
  Gate started;
  Gate release;
  {
    std::shared_ptr<AsyncThreadedExecutor> executor = CreateAsyncThreadedExecutor(1, true);
    executor->RunAsync(
        [&] {
          started.Open();
          release.Wait();
          ++done;
        },
        0);
    executor->RunAsync([&] { ++done; }, 0);  // still queued when the executor goes
    // The first function now holds the only thread, so the second can't have started.
    ASSERT_TRUE(started.Wait());
    std::thread opener([&] { release.Open(); });
    executor.reset();  // joins: both functions have run when this returns
    opener.join();
    EXPECT_EQ(done.load(), 2);
  }
}

TEST(AsyncThreadedExecutor, AThrowingFunctionIsLoggedAndTheThreadGoesOn) {
  // Declared before the executor and so destroyed after it, which keeps the capture alive while
  // the thread can still log.
  QOR::Test::LogCapture log;
  std::shared_ptr<AsyncThreadedExecutor> executor = CreateAsyncThreadedExecutor(1, true);
  bool ranAfter = false;
  executor->RunAsync([] { throw std::runtime_error("filler failed"); }, 0);
  // An int is no std::exception, so the executor has to catch other types too; an exception that
  // leaves a thread's function ends the process.
  executor->RunAsync([] { throw 3; }, 0);
  executor->RunAsync([&] { ranAfter = true; }, 0);
  executor->Wait();
  EXPECT_TRUE(ranAfter);
  EXPECT_EQ(log.Count("QORThreading: exception thrown in asynchronous function -> ("), 2u);
  EXPECT_EQ(log.Texts().size(), 2u);
}

TEST(AsyncThreadedExecutor, MayBeReleasedFromOneOfItsOwnFunctions) {
  std::shared_ptr<AsyncThreadedExecutor> executor = CreateAsyncThreadedExecutor(1, true);
  std::promise<void> released;
  std::shared_ptr<AsyncThreadedExecutor> keeper = executor;
  executor->RunAsync(
      [&keeper, &released] {
        keeper.reset();  // the last owner lets go on the executor's own thread
        released.set_value();
      },
      0);
  executor.reset();
  // If the release on the executor's thread never returned, the promise would stay unset; the
  // bounded wait turns that into a failure.
  ASSERT_EQ(released.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace QORThreading
