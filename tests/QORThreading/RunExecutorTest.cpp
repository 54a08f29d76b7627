#include "RunExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AsyncThreadedExecutor.h"
#include "Latch.h"
#include "LogCapture.h"
#include "ProgressStatus.h"
#include "ThreadSafeQueueBase.h"

namespace QOR {
namespace {

using QORThreading::ThreadSafeQueueBase;
using Test::Latch;

class CountingWorker : public ExecutorBase {
 public:
  CountingWorker(int inItems, QorError inAnswer) : mItems(inItems), mAnswer(inAnswer) {}
  QorError Execute() override {
    for (int i = 0; i < mItems; ++i) IncrementCount();
    return mAnswer;
  }

 private:
  int mItems;
  QorError mAnswer;
};

class ThrowingWorker : public ExecutorBase {
 public:
  explicit ThrowingWorker(int inKind) : mKind(inKind) {}
  QorError Execute() override {
    if (mKind == 0) throw std::runtime_error("boom");
    if (mKind == 1) throw std::bad_alloc();
    throw 42;
  }

 private:
  int mKind;
};

// Meets every other worker before it returns: only workers that run at once can all pass.
class BarrierWorker : public ExecutorBase {
 public:
  explicit BarrierWorker(Latch* inLatch) : mLatch(inLatch) {}
  QorError Execute() override {
    mThread = std::this_thread::get_id();
    return mLatch->ArriveAndWait() ? kQorError_NoError : kQorError_Failure;
  }
  std::thread::id mThread;

 private:
  Latch* mLatch;
};

// Takes heap items from a shared queue until an end marker or a refused take; an abort also
// aborts the queue so that every waiter wakes.
class QueueWorker : public ExecutorBase {
 public:
  QueueWorker(ThreadSafeQueueBase* inQueue, Latch* inStarted) : mQueue(inQueue), mStarted(inStarted) {}
  QorError Execute() override {
    if (mStarted != nullptr) mStarted->CountDown();
    for (;;) {
      if (GetAbort()) return kQorError_Aborted;
      void* item = nullptr;
      if (!mQueue->Pop(&item, ThreadSafeQueueBase::kWaitForever)) return kQorError_Aborted;
      if (item == nullptr) return kQorError_NoError;
      delete static_cast<int*>(item);
      IncrementCount();
    }
  }
  void DoAbort() override {
    ExecutorBase::DoAbort();
    mQueue->DoAbort();
  }

 private:
  ThreadSafeQueueBase* mQueue;
  Latch* mStarted;
};

// A host's progress table that records what it is called with.
class RecordingTable {
 public:
  RecordingTable() {
    mSuite.context = this;
    mSuite.IsAborted = &RecordingTable::IsAborted;
    mSuite.BeginStep = &RecordingTable::BeginStep;
    mSuite.Step = &RecordingTable::Step;
    mSuite.EndStep = &RecordingTable::EndStep;
  }
  IProgressStatusSuite* Suite() { return &mSuite; }

  // Decides, at each call, whether the host cancels.
  std::function<bool()> mCancel = [] { return false; };
  std::vector<SInt64> mSteps;
  std::set<std::thread::id> mThreads;
  int mBegins = 0;
  int mEnds = 0;
  int mIsAbortedCalls = 0;
  UInt64 mPart = 0;
  SInt64 mTotal = 0;

 private:
  static RecordingTable* Self(IProgressStatusSuite* inSuite) {
    RecordingTable* self = static_cast<RecordingTable*>(inSuite->context);
    self->mThreads.insert(std::this_thread::get_id());
    return self;
  }
  static bool IsAborted(IProgressStatusSuite* inSuite) {
    RecordingTable* self = Self(inSuite);
    ++self->mIsAbortedCalls;
    return self->mCancel();
  }
  static void BeginStep(IProgressStatusSuite* inSuite, uint64_t inPart, int64_t inTotal) {
    RecordingTable* self = Self(inSuite);
    ++self->mBegins;
    self->mPart = inPart;
    self->mTotal = inTotal;
  }
  static bool Step(IProgressStatusSuite* inSuite, int64_t inCount) {
    RecordingTable* self = Self(inSuite);
    self->mSteps.push_back(inCount);
    return self->mCancel();
  }
  static void EndStep(IProgressStatusSuite* inSuite) { ++Self(inSuite)->mEnds; }

  IProgressStatusSuite mSuite;
};

SInt64 Sum(const std::vector<SInt64>& inSteps) {
  SInt64 sum = 0;
  for (SInt64 step : inSteps) sum += step;
  return sum;
}

TEST(RunExecutor, CountsAddUpAndEveryAnswerIsKept) {
  RunExecutor executor({std::make_shared<CountingWorker>(3, kQorError_NoError),
                        std::make_shared<CountingWorker>(0, kQorError_NoVideo),
                        std::make_shared<CountingWorker>(7, kQorError_NoError),
                        std::make_shared<CountingWorker>(5, kQorError_InvalidParameter)},
                       true);
  EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
  EXPECT_EQ(executor.GetTotalCountedItemsDone(), 15);
  EXPECT_EQ(executor.GetFinishedCount(), 4);
  EXPECT_EQ(executor.GetExecutors()[2]->GetCount(), 7);
  EXPECT_EQ(executor.GetResult(0), kQorError_NoError);
  EXPECT_EQ(executor.GetResult(1), kQorError_NoVideo);
  EXPECT_EQ(executor.GetResult(3), kQorError_InvalidParameter);
  EXPECT_EQ(executor.GetResult(4), kQorError_InvalidParameter);  // no such worker
}

TEST(RunExecutor, WorkersRunAtOnceOnFreshThreads) {
  constexpr int kWorkers = 8;
  Latch latch(kWorkers);
  RunExecutor::Executors workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(std::make_shared<BarrierWorker>(&latch));
  RunExecutor executor(workers, true);
  EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
  std::set<std::thread::id> threads;
  for (int i = 0; i < kWorkers; ++i) {
    EXPECT_EQ(executor.GetResult(static_cast<size_t>(i)), kQorError_NoError) << "worker " << i;
    threads.insert(static_cast<BarrierWorker*>(workers[static_cast<size_t>(i)].get())->mThread);
  }
  EXPECT_EQ(threads.size(), static_cast<size_t>(kWorkers));
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(RunExecutor, AThrowingWorkerDoesNotStopTheOthers) {
  QOR::Test::LogCapture log;
  RunExecutor executor({std::make_shared<CountingWorker>(5, kQorError_NoError),
                        std::make_shared<ThrowingWorker>(0),
                        std::make_shared<CountingWorker>(2, kQorError_NoError),
                        std::make_shared<ThrowingWorker>(1),
                        std::make_shared<ThrowingWorker>(2), nullptr},
                       true);
  EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
  EXPECT_EQ(executor.GetTotalCountedItemsDone(), 7);
  EXPECT_EQ(executor.GetResult(0), kQorError_NoError);
  EXPECT_EQ(executor.GetResult(1), kQorError_Exception);
  EXPECT_EQ(executor.GetResult(2), kQorError_NoError);
  EXPECT_EQ(executor.GetResult(3), kQorError_OutOfMemory);
  EXPECT_EQ(executor.GetResult(4), kQorError_Exception);
  EXPECT_EQ(executor.GetResult(5), kQorError_InvalidParameter);  // a null worker
  EXPECT_EQ(executor.GetFinishedCount(), 6);
  // One line per throwing worker, nothing else.
  EXPECT_EQ(log.Count("QORThreading: exception thrown in worker -> (RunExecutor.cpp, "), 3u);
  EXPECT_EQ(log.Texts().size(), 3u);
}

TEST(RunExecutor, ProgressIsSteppedFromTheCallingThread) {
  RecordingTable table;
  RunExecutor executor({std::make_shared<CountingWorker>(1, kQorError_NoError),
                        std::make_shared<CountingWorker>(1, kQorError_NoError),
                        std::make_shared<CountingWorker>(1, kQorError_NoError)},
                       true);
  EXPECT_EQ(executor.Run(table.Suite()), kQorError_NoError);
  EXPECT_EQ(table.mBegins, 1);
  EXPECT_EQ(table.mPart, 1u);
  EXPECT_EQ(table.mTotal, 3);  // by default: one unit per worker
  EXPECT_EQ(table.mEnds, 1);
  EXPECT_EQ(Sum(table.mSteps), 3);
  for (SInt64 step : table.mSteps) EXPECT_GE(step, 0);
  EXPECT_EQ(table.mThreads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Offers a scripted progress over a maximum, and lets its one worker return once the script
// has been read a few times.
class ScriptedExecutor : public RunExecutor {
 public:
  ScriptedExecutor(SInt64 inMax, std::vector<SInt64> inScript, Latch* inRead)
      : RunExecutor({std::make_shared<WaitingWorker>(inRead)}, true),
        mMax(inMax),
        mScript(std::move(inScript)),
        mRead(inRead) {}
  SInt64 GetProgressMax() override { return mMax; }
  SInt64 GetProgress() override {
    mRead->CountDown();
    const size_t index = mCalls++;
    return index < mScript.size() ? mScript[index] : mScript.back();
  }

 private:
  class WaitingWorker : public ExecutorBase {
   public:
    explicit WaitingWorker(Latch* inRead) : mRead(inRead) {}
    QorError Execute() override { return mRead->Wait() ? kQorError_NoError : kQorError_Failure; }
    void DoAbort() override {
      ExecutorBase::DoAbort();
      mRead->Release();
    }

   private:
    Latch* mRead;
  };

  SInt64 mMax;
  std::vector<SInt64> mScript;
  Latch* mRead;
  size_t mCalls = 0;
};

TEST(RunExecutor, StepsNeverGoBackNorBeyondTheMaximum) {
  Latch read(5);
  ScriptedExecutor executor(100, {40, 150, 30, -5, 100, 60}, &read);
  RecordingTable table;
  EXPECT_EQ(executor.Run(table.Suite()), kQorError_NoError);
  EXPECT_EQ(executor.GetResult(0), kQorError_NoError);
  EXPECT_EQ(table.mTotal, 100);
  ASSERT_GE(table.mSteps.size(), 5u);
  EXPECT_EQ(table.mSteps[0], 40);
  EXPECT_EQ(table.mSteps[1], 60);  // 150 is clamped at the maximum
  for (SInt64 step : table.mSteps) EXPECT_GE(step, 0);
  EXPECT_EQ(Sum(table.mSteps), 100);
  EXPECT_EQ(table.mEnds, 1);
}

TEST(RunExecutor, NoStepAtAllWhenTheMaximumIsZeroOrLess) {
  for (SInt64 max : {SInt64{0}, SInt64{-3}}) {
    SCOPED_TRACE(max);
    Latch read(3);
    ScriptedExecutor executor(max, {0}, &read);
    RecordingTable table;
    // Nothing to step: Run only asks whether the host cancelled. The worker waits for three
    // reads of the progress, which Run never makes here: only the cancel ends it.
    int polls = 0;
    table.mCancel = [&polls] { return ++polls >= 3; };
    EXPECT_EQ(executor.Run(table.Suite()), kQorError_Aborted);
    EXPECT_EQ(table.mBegins, 0);
    EXPECT_TRUE(table.mSteps.empty());
    EXPECT_EQ(table.mEnds, 0);
    EXPECT_EQ(table.mIsAbortedCalls, 3);
    EXPECT_TRUE(executor.GetExecutors()[0]->GetAbort());
  }
}

TEST(RunExecutor, AHostCancelAbortsEveryWorkerAndAnswers12) {
  constexpr int kWorkers = 4;
  ThreadSafeQueueBase queue;  // stays empty: every worker blocks in its take
  Latch started(kWorkers);
  RunExecutor::Executors workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(std::make_shared<QueueWorker>(&queue, &started));
  RunExecutor executor(workers, true);
  // Our own progress status as the host's table, cancelled by the host once all workers run.
  ProgressStatus progress;
  std::thread host([&] {
    if (started.Wait()) progress.Abort();
  });
  EXPECT_EQ(executor.Run(progress.GetSuite()), kQorError_Aborted);
  host.join();
  for (int i = 0; i < kWorkers; ++i) {
    EXPECT_TRUE(workers[static_cast<size_t>(i)]->GetAbort());
    EXPECT_EQ(executor.GetResult(static_cast<size_t>(i)), kQorError_Aborted);
  }
  EXPECT_TRUE(queue.IsAborted());
  EXPECT_EQ(progress.GetStepDepth(), 0);  // the step Run opened is closed again
}

// Counts down, then pushes one item into a queue that is full and that nobody takes from: only an
// abort of the queue lets the push return. The item stays with the worker when it is refused.
class BlockedPusher : public ExecutorBase {
 public:
  BlockedPusher(ThreadSafeQueueBase* inQueue, Latch* inStarted) : mQueue(inQueue), mStarted(inStarted) {}
  QorError Execute() override {
    mStarted->CountDown();
    mPushAnswer = mQueue->Push(&mItem) ? 1 : 0;
    return mPushAnswer == 0 ? kQorError_Aborted : kQorError_NoError;
  }
  void DoAbort() override {
    ExecutorBase::DoAbort();
    mQueue->DoAbort();
  }
  std::atomic<int> mPushAnswer{-1};

 private:
  ThreadSafeQueueBase* mQueue;
  Latch* mStarted;
  int mItem = 0;
};

TEST(RunExecutor, ATableCancelReleasesBlockedPushesAndPopsAndClosesItsStep) {
  constexpr int kPushers = 2;
  constexpr int kPoppers = 3;
  ThreadSafeQueueBase full;
  full.SetMaxCount(1);
  int waiting = 0;
  ASSERT_TRUE(full.Push(&waiting));
  ThreadSafeQueueBase empty;
  Latch started(kPushers + kPoppers);
  RunExecutor::Executors workers;
  for (int i = 0; i < kPushers; ++i) workers.push_back(std::make_shared<BlockedPusher>(&full, &started));
  for (int i = 0; i < kPoppers; ++i) workers.push_back(std::make_shared<QueueWorker>(&empty, &started));
  RunExecutor executor(workers, true);
  RecordingTable table;
  // The host cancels once every worker is on its way into its blocking call.
  table.mCancel = [&started] { return started.Wait(); };
  EXPECT_EQ(executor.Run(table.Suite()), kQorError_Aborted);
  for (size_t i = 0; i < workers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(workers[i]->GetAbort());
    EXPECT_EQ(executor.GetResult(i), kQorError_Aborted);
  }
  for (int i = 0; i < kPushers; ++i) {
    EXPECT_EQ(static_cast<BlockedPusher*>(workers[static_cast<size_t>(i)].get())->mPushAnswer.load(), 0);
  }
  EXPECT_EQ(full.GetCount(), 1);  // the refused items were never queued
  EXPECT_EQ(table.mBegins, 1);
  EXPECT_EQ(table.mTotal, kPushers + kPoppers);
  EXPECT_EQ(table.mEnds, 1);
  for (SInt64 step : table.mSteps) EXPECT_GE(step, 0);
}

// Nothing is process-wide: two runs on two threads proceed side by side. Every worker of both
// meets every other one, which a library that ran one executor at a time could never let happen.
TEST(RunExecutor, TwoExecutorsRunAtTheSameTime) {
  constexpr int kWorkersEach = 3;
  Latch latch(2 * kWorkersEach);
  RunExecutor::Executors first;
  RunExecutor::Executors second;
  for (int i = 0; i < kWorkersEach; ++i) {
    first.push_back(std::make_shared<BarrierWorker>(&latch));
    second.push_back(std::make_shared<BarrierWorker>(&latch));
  }
  RunExecutor a(first, true);
  RunExecutor b(second, true);
  ProgressStatus progressA;
  ProgressStatus progressB;
  QorError answerB = kQorError_Failure;
  std::thread other([&] { answerB = b.Run(progressB.GetSuite()); });
  const QorError answerA = a.Run(progressA.GetSuite());
  other.join();
  EXPECT_EQ(answerA, kQorError_NoError);
  EXPECT_EQ(answerB, kQorError_NoError);
  for (size_t i = 0; i < static_cast<size_t>(kWorkersEach); ++i) {
    EXPECT_EQ(a.GetResult(i), kQorError_NoError);
    EXPECT_EQ(b.GetResult(i), kQorError_NoError);
  }
  EXPECT_EQ(progressA.GetProgress(), 1.0);
  EXPECT_EQ(progressB.GetProgress(), 1.0);
}

TEST(RunExecutor, AnAbortedPipelineFreesEveryItem) {
  constexpr int kWorkers = 3;
  auto queue = std::make_unique<ThreadSafeQueueBase>();
  queue->SetMaxCount(5);
  std::shared_ptr<QORThreading::AsyncThreadedExecutor> filler =
      QORThreading::CreateAsyncThreadedExecutor(1, true);
  ThreadSafeQueueBase* queuePointer = queue.get();
  std::atomic<int> made{0};
  // A filler that never runs out: it ends only when the queue refuses an item.
  ASSERT_EQ(filler->RunAsync(
                [queuePointer, &made] {
                  for (;;) {
                    int* item = new int(++made);
                    if (!queuePointer->Push(item)) {
                      delete item;
                      break;
                    }
                  }
                  for (int i = 0; i < kWorkers; ++i) queuePointer->Push(nullptr);
                },
                0),
            kQorError_NoError);

  RunExecutor::Executors workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(std::make_shared<QueueWorker>(queuePointer, nullptr));
  RunExecutor executor(workers, true);
  RecordingTable table;
  table.mCancel = [&executor] { return executor.GetTotalCountedItemsDone() >= 50; };
  EXPECT_EQ(executor.Run(table.Suite()), kQorError_Aborted);
  EXPECT_GE(executor.GetTotalCountedItemsDone(), 50);
  EXPECT_EQ(table.mBegins, 1);
  EXPECT_EQ(table.mEnds, 1);

  // Teardown: the queue is aborted (Run did that), the filler released (joined), then what still
  // waits is drained and the queue released. The leak check of the sanitize build sees the rest.
  filler.reset();
  void* item = nullptr;
  SInt64 drained = 0;
  while (queue->PopIgnoringAbort(&item)) {
    delete static_cast<int*>(item);
    ++drained;
  }
  EXPECT_EQ(queue->GetPushedItems(), queue->GetPoppedItems());
  EXPECT_EQ(executor.GetTotalCountedItemsDone() + drained, queue->GetPushedItems());
  EXPECT_EQ(queue->GetPushedItems() + 1, made.load());  // the refused item was freed by the filler
  queue.reset();
}

TEST(RunExecutor, StartAndJoinWithoutProgress) {
  Latch gate(2);
  RunExecutor executor({std::make_shared<BarrierWorker>(&gate)}, false);
  EXPECT_FALSE(executor.IsDedicatedThreads());
  EXPECT_EQ(executor.Start(), kQorError_NoError);
  EXPECT_EQ(executor.Start(), kQorError_Failure);  // already running
  gate.CountDown();
  EXPECT_EQ(executor.Join(), kQorError_NoError);
  EXPECT_EQ(executor.GetResult(0), kQorError_NoError);
  // It can run again once joined.
  EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
}

TEST(RunExecutor, AnEmptySetOfWorkersRunsAtOnce) {
  RecordingTable table;
  RunExecutor executor({}, true);
  EXPECT_EQ(executor.Run(table.Suite()), kQorError_NoError);
  EXPECT_EQ(table.mBegins, 0);  // no workers, no maximum
  EXPECT_EQ(executor.GetTotalCountedItemsDone(), 0);
}

}  // namespace
}  // namespace QOR
