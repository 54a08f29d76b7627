#include "RunQueuedExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "QueueTestSupport.h"
#include "RecordingProgress.h"

namespace QOR {
namespace {

using QORThreading::ThreadSafeQueueBase;
using Test::AsExecutors;
using Test::CollectingWorker;
using Test::LogCapture;
using Test::MakeWorkers;
using Test::NumberedPaths;
using Test::PathExecutor;
using Test::RecordingProgress;
using Test::WaitUntil;

// A worker that is not a queued one: the executor cannot give it the queue.
class PlainWorker : public ExecutorBase {
 public:
  QorError Execute() override { return kQorError_NoError; }
};

// Waits, on the filler's thread, until the queue is aborted; pushes nothing.
struct WaitForAbortStrategy {
  bool operator()(ThreadSafeQueueBase& inQueue) const {
    WaitUntil([&] { return inQueue.IsAborted(); });
    return false;
  }
};

// Pushes one path, then throws.
struct ThrowingStrategy {
  void operator()(ThreadSafeQueueBase& inQueue) const {
    auto path = std::make_unique<UTF8String>("/first");
    if (inQueue.Push(path.get())) path.release();
    throw std::runtime_error("listing failed");
  }
};

bool FillerWaitsForRoom(PathExecutor& inExecutor) {
  return WaitUntil([&] {
    return inExecutor.GetQueue().GetCount() == PathExecutor::kMaxQueuedItems &&
           inExecutor.GetQueue().GetWaitingCount() == 1;
  });
}

TEST(RunQueuedExecutor, GivesEveryQueuedWorkerItsQueue) {
  LogCapture log;
  auto queued = std::make_shared<CollectingWorker>();
  EXPECT_EQ(queued->GetQueue(), nullptr);
  PathExecutor executor({queued, std::make_shared<PlainWorker>()}, true);
  EXPECT_EQ(queued->GetQueue(), &executor.GetQueue());
  EXPECT_EQ(executor.GetWorkerCount(), 2);
  EXPECT_EQ(executor.GetQueue().GetMaxCount(), 1000);
  EXPECT_EQ(executor.GetProgressMax(), 1000000);
  EXPECT_EQ(log.Count("a worker of the queued executor takes no items from its queue"), 1u);
}

TEST(RunQueuedExecutor, ProgressIsTheShareOfPushedItemsTaken) {
  PathExecutor executor({std::make_shared<CollectingWorker>()}, true);
  EXPECT_EQ(executor.GetProgress(), 0);  // nothing pushed yet
  ThreadSafeQueueBase& queue = executor.GetQueue();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue.Push(nullptr));
  EXPECT_EQ(executor.GetProgress(), 0);
  void* item = nullptr;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.Pop(&item, ThreadSafeQueueBase::kNoWait));
  EXPECT_EQ(executor.GetProgress(), 500000);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.Pop(&item, ThreadSafeQueueBase::kNoWait));
  EXPECT_EQ(executor.GetProgress(), 1000000);
}

TEST(RunQueuedExecutor, RunReportsProgressUpToItsMaximum) {
  auto workers = MakeWorkers(2);
  PathExecutor executor(AsExecutors(workers), true);
  RecordingProgress progress;
  ASSERT_EQ(executor.StartFilling(PushFilesToQueue{NumberedPaths(10)}), kQorError_NoError);
  EXPECT_EQ(executor.Run(progress.Suite()), kQorError_NoError);
  executor.WaitForFilling();
  const std::vector<std::string> calls = progress.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "BeginStep 1 1000000");
  EXPECT_EQ(calls.back(), "EndStep");
  const std::vector<SInt64> steps = progress.StepCounts();
  EXPECT_EQ(std::accumulate(steps.begin(), steps.end(), SInt64{0}), 1000000);
  EXPECT_EQ(executor.GetTotalCountedItemsDone(), 10);
}

// The filler waits while 1000 paths wait; once the workers run, every path is taken exactly
// once, in list order on each worker, and every worker ends at its own end marker.
TEST(RunQueuedExecutor, AFullQueueHoldsTheFillerUntilTheWorkersTake) {
  LogCapture log;
  auto workers = MakeWorkers(3);
  PathExecutor executor(AsExecutors(workers), true);
  ASSERT_EQ(executor.StartFilling(PushFilesToQueue{NumberedPaths(1500)}), kQorError_NoError);
  ASSERT_TRUE(FillerWaitsForRoom(executor));
  EXPECT_EQ(executor.GetQueue().GetPushedItems(), 1000);

  EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
  executor.WaitForFilling();
  std::vector<int> all;
  for (const auto& worker : workers) {
    EXPECT_TRUE(worker->mSawEndMarker);
    std::vector<int> numbers;
    for (const std::string& path : worker->mPaths) numbers.push_back(std::stoi(path.substr(3)));
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    all.insert(all.end(), numbers.begin(), numbers.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<int> expected(1500);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(executor.GetTotalCountedItemsDone(), 1500);
  EXPECT_EQ(executor.GetQueue().GetPushedItems(), 1503);
  EXPECT_EQ(executor.GetQueue().GetCount(), 0);
  EXPECT_EQ(log.Count("Done with filling queue"), 1u);
  EXPECT_EQ(log.Count("Aborted filling queue"), 0u);
}

// A worker that ends before taking anything leaves its end marker behind; the paths still all
// reach the other worker, and the marker is removed afterwards.
TEST(RunQueuedExecutor, WaitForFillingRemovesTheMarkerOfAWorkerThatEndedEarly) {
  auto workers = MakeWorkers(2);
  workers[0]->mTakeLimit = 0;
  PathExecutor executor(AsExecutors(workers), true);
  ASSERT_EQ(executor.StartFilling(PushFilesToQueue{NumberedPaths(5)}), kQorError_NoError);
  EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
  executor.WaitForFilling();
  EXPECT_TRUE(workers[0]->mPaths.empty());
  EXPECT_EQ(workers[1]->mPaths.size(), 5u);
  EXPECT_TRUE(workers[1]->mSawEndMarker);
  // The second end marker may come before or after the wait aborts the queue: pushed or refused,
  // nothing is left waiting.
  const SInt64 pushed = executor.GetQueue().GetPushedItems();
  EXPECT_TRUE(pushed == 6 || pushed == 7) << pushed;
  EXPECT_EQ(executor.GetQueue().GetPoppedItems(), pushed);
  EXPECT_EQ(executor.GetQueue().GetCount(), 0);
}

// Workers that all end early leave the filler waiting for room nobody makes: the wait for the
// filler must still return, and the paths left in the queue are freed (the leak check of the
// sanitizer build sees any that are not).
TEST(RunQueuedExecutor, WorkersThatAllEndEarlyDoNotLeaveTheFillerStuck) {
  LogCapture log;
  auto workers = MakeWorkers(4);
  for (const auto& worker : workers) worker->mTakeLimit = 0;
  PathExecutor executor(AsExecutors(workers), true);
  ASSERT_EQ(executor.StartFilling(PushFilesToQueue{NumberedPaths(1500)}), kQorError_NoError);
  ASSERT_TRUE(FillerWaitsForRoom(executor));
  EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
  executor.WaitForFilling();
  EXPECT_EQ(executor.GetQueue().GetPushedItems(), 1000);
  EXPECT_EQ(executor.GetQueue().GetCount(), 0);
  EXPECT_EQ(log.Count("Aborted filling queue"), 1u);
  EXPECT_EQ(log.Count("Done with filling queue"), 0u);
}

// A cancel through the progress table aborts the queue: workers busy with an item, workers
// waiting in Pop and the filler waiting in Push all wake; nothing is pushed afterwards and what
// waits is freed.
TEST(RunQueuedExecutor, ACancelWakesEveryWorkerAndTheFiller) {
  LogCapture log;
  auto workers = MakeWorkers(4);
  for (const auto& worker : workers) {
    // Hold the item until the run is cancelled.
    worker->mOnItem = [](CollectingWorker& inWorker) {
      WaitUntil([&] { return inWorker.GetAbort(); });
    };
  }
  PathExecutor executor(AsExecutors(workers), true);
  ASSERT_EQ(executor.StartFilling(PushFilesToQueue{NumberedPaths(1500)}), kQorError_NoError);
  ASSERT_TRUE(FillerWaitsForRoom(executor));
  RecordingProgress progress;
  progress.CancelAtStep(3);
  EXPECT_EQ(executor.Run(progress.Suite()), kQorError_Aborted);
  const SInt64 pushedAtCancel = executor.GetQueue().GetPushedItems();
  executor.WaitForFilling();
  for (const auto& worker : workers) {
    EXPECT_TRUE(worker->GetAbort());
    EXPECT_TRUE(worker->mTakeRefused);
    EXPECT_FALSE(worker->mSawEndMarker);
  }
  EXPECT_LT(pushedAtCancel, 1500);
  EXPECT_EQ(executor.GetQueue().GetPushedItems(), pushedAtCancel);
  EXPECT_EQ(executor.GetQueue().GetCount(), 0);
  EXPECT_EQ(log.Count("Aborted filling queue"), 1u);
}

TEST(RunQueuedExecutor, ACancelWakesWorkersWaitingForItems) {
  auto workers = MakeWorkers(3);
  PathExecutor executor(AsExecutors(workers), true);
  ASSERT_EQ(executor.StartFilling(WaitForAbortStrategy{}), kQorError_NoError);
  RecordingProgress progress;
  progress.CancelAtStep(2);
  EXPECT_EQ(executor.Run(progress.Suite()), kQorError_Aborted);
  executor.WaitForFilling();
  for (const auto& worker : workers) EXPECT_TRUE(worker->mTakeRefused);
  EXPECT_EQ(executor.GetQueue().GetPushedItems(), 0);
}

TEST(RunQueuedExecutor, AWorkersAbortAbortsItsQueue) {
  auto worker = std::make_shared<CollectingWorker>();
  PathExecutor executor({worker}, true);
  worker->DoAbort();
  EXPECT_TRUE(worker->GetAbort());
  EXPECT_TRUE(executor.GetQueue().IsAborted());
  EXPECT_FALSE(executor.GetQueue().Push(nullptr));
  // A worker that never got a queue still stops.
  CollectingWorker alone;
  alone.DoAbort();
  EXPECT_TRUE(alone.GetAbort());
}

// Whatever the strategy throws is logged and dropped; the end markers still come.
TEST(RunQueuedExecutor, AThrowingStrategyStillEndsEveryWorker) {
  LogCapture log;
  auto workers = MakeWorkers(2);
  PathExecutor executor(AsExecutors(workers), true);
  ASSERT_EQ(executor.StartFilling(ThrowingStrategy{}), kQorError_NoError);
  EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
  executor.WaitForFilling();
  size_t taken = 0;
  for (const auto& worker : workers) {
    EXPECT_TRUE(worker->mSawEndMarker);
    taken += worker->mPaths.size();
  }
  EXPECT_EQ(taken, 1u);
  EXPECT_EQ(log.Count("exception thrown while filling queue"), 1u);
  EXPECT_EQ(log.Count("Done with filling queue"), 0u);
}

// Destroying the executor while its filler waits for room must not hang, and frees every path.
TEST(RunQueuedExecutor, DestructionReleasesABlockedFiller) {
  LogCapture log;
  {
    PathExecutor executor(AsExecutors(MakeWorkers(2)), true);
    ASSERT_EQ(executor.StartFilling(PushFilesToQueue{NumberedPaths(1500)}), kQorError_NoError);
    ASSERT_TRUE(FillerWaitsForRoom(executor));
  }
  EXPECT_EQ(log.Count("Aborted filling queue"), 1u);
}

// Leftovers of a run are freed by the destructor also when nobody waited for the filler.
TEST(RunQueuedExecutor, DestructionFreesWhatARunLeftBehind) {
  auto workers = MakeWorkers(2);
  for (const auto& worker : workers) worker->mTakeLimit = 1;
  {
    PathExecutor executor(AsExecutors(workers), true);
    ASSERT_EQ(executor.StartFilling(PushFilesToQueue{NumberedPaths(20)}), kQorError_NoError);
    EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
  }
  EXPECT_EQ(workers[0]->mPaths.size() + workers[1]->mPaths.size(), 2u);
}

}  // namespace
}  // namespace QOR
