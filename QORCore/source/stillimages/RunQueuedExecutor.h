// A producer and consumer pipeline on the threading library's RunExecutor.
//
// A filler runs on an asynchronous executor of one thread and pushes heap objects (T*) into a
// bounded queue, then one end marker (null) per worker. The workers, all QueuedExecutorBase<T>,
// take from that queue until Pop answers false or they take an end marker; the worker that takes
// an object owns it and deletes it. Progress is the share of pushed items that were taken.
//
// Use: make the workers, make the executor over them (every worker is given the queue), start
// the filling once, Run once, then WaitForFilling once. WaitForFilling aborts the queue before it
// waits for the filler, so a filler that waits for room no worker will ever take wakes up; then
// it frees what is left in the queue. The destructor does the same when WaitForFilling was never
// called, and also stops workers still running, so nothing it owns is used after it is gone.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "CBoundaryGuard.h"
#include "LogMessage.h"
#include "QORThreading.h"
#include "QueueFillers.h"

namespace QOR {

template <typename T>
class RunQueuedExecutor;

// The base of every worker that takes its items from a RunQueuedExecutor's queue.
template <typename T>
class QueuedExecutorBase : public ExecutorBase {
 public:
  QueuedExecutorBase() = default;
  ~QueuedExecutorBase() override = default;

  // Stops the worker and aborts its queue: every Push and Pop waiting on it, now or later (the
  // filler's and every other worker's), answers false.
  void DoAbort() override {
    ExecutorBase::DoAbort();
    if (mQueue != nullptr) mQueue->DoAbort();
  }

  // The queue the executor gave this worker; null before.
  QORThreading::ThreadSafeQueueBase* GetQueue() const { return mQueue; }

 protected:
  // Set once by the executor's constructor, before any thread of the pipeline starts.
  QORThreading::ThreadSafeQueueBase* mQueue = nullptr;

 private:
  friend class RunQueuedExecutor<T>;
};

template <typename T>
class RunQueuedExecutor : public RunExecutor {
 public:
  // The most items that wait in the queue; the filler waits in Push while the queue holds them.
  static constexpr SInt64 kMaxQueuedItems = 1000;
  // The progress of a run goes from 0 to this.
  static constexpr SInt64 kProgressMax = 1000000;

  // Every worker must be a QueuedExecutorBase<T>; another one is reported and not given the queue
  // (its end marker is left to the final emptying).
  RunQueuedExecutor(Executors inExecutors, bool inDedicatedThreads)
      : RunExecutor(std::move(inExecutors), inDedicatedThreads),
        mAsyncExecutor(QORThreading::CreateAsyncThreadedExecutor(1, inDedicatedThreads)),
        mWorkerCount(static_cast<SInt32>(GetExecutors().size())) {
    mQueue.SetMaxCount(kMaxQueuedItems);
    for (const std::shared_ptr<ExecutorBase>& executor : GetExecutors()) {
      auto* worker = dynamic_cast<QueuedExecutorBase<T>*>(executor.get());
      if (worker == nullptr) {
        QOR_LOG_ERROR("QORCore", "a worker of the queued executor takes no items from its queue");
        continue;
      }
      worker->mQueue = &mQueue;
    }
  }

  // Stops what still runs, then frees what still waits: the queue is aborted (waking the filler
  // and every worker), the workers are joined, the asynchronous executor is released (the
  // filler ends), and the queue is emptied before it goes.
  ~RunQueuedExecutor() override {
    mQueue.DoAbort();
    Join();
    mAsyncExecutor.reset();
    DeleteWaitingItems();
  }

  // The filler over one strategy. The strategy's operation runs first; whatever it throws is
  // logged and dropped. A strategy whose operation answers a bool (the folder walk) logs nothing
  // itself: its outcome is logged here. The completion function (the end markers) always runs.
  template <typename Strategy>
  struct RunFillQueueCallable {
    Strategy mStrategy;
    std::function<void()> mCompletion;
    QORThreading::ThreadSafeQueueBase* mQueue;

    void operator()() {
      GuardCBoundaryVoid("QORCore", "exception thrown while filling queue", [this] {
        using Result = decltype(mStrategy(*mQueue));
        if constexpr (std::is_same_v<Result, bool>) {
          if (mStrategy(*mQueue)) {
            QOR_LOG_INFO_PLAIN("QORCore", "%s", kFillQueueDoneMessage);
          } else {
            QOR_LOG_INFO_PLAIN("QORCore", "%s", kFillQueueAbortedMessage);
          }
        } else {
          mStrategy(*mQueue);
        }
      });
      GuardCBoundaryVoid("QORCore", "exception thrown while ending the queue", [this] {
        if (mCompletion) mCompletion();
      });
    }
  };

  // Starts the filler over a copy of inStrategy on the asynchronous executor and returns at once.
  // When the filler cannot be started, the queue is aborted, so that no worker waits for items
  // that will never come, and the executor's answer is returned.
  template <typename Strategy>
  QorError StartFilling(Strategy inStrategy) {
    RunFillQueueCallable<Strategy> callable{std::move(inStrategy), [this] { PushEndMarkers(); },
                                            &mQueue};
    const QorError started = mAsyncExecutor->RunAsync(std::function<void()>(std::move(callable)), 0);
    if (started != kQorError_NoError) {
      QOR_LOG_ERROR("QORCore", "could not start filling queue (%d)", static_cast<int>(started));
      mQueue.DoAbort();
    }
    return started;
  }

  // Called once Run has returned: aborts the queue (a filler waiting for room wakes up and stops),
  // waits for the filler, then frees every item still waiting.
  void WaitForFilling() {
    mQueue.DoAbort();
    mAsyncExecutor->Wait();
    DeleteWaitingItems();
  }

  // One end marker per worker; refused pushes (an aborted queue) are not looked at.
  void PushEndMarkers() {
    for (SInt32 i = 0; i < mWorkerCount; ++i) mQueue.Push(nullptr);
  }

  SInt64 GetProgressMax() override { return kProgressMax; }

  // Taken items × kProgressMax / pushed items, in single precision, cut toward zero; 0 while
  // nothing has been pushed.
  SInt64 GetProgress() override {
    const SInt64 pushed = mQueue.GetPushedItems();
    if (pushed <= 0) return 0;
    const SInt64 popped = mQueue.GetPoppedItems();
    return static_cast<SInt64>(static_cast<float>(popped) * static_cast<float>(kProgressMax) /
                               static_cast<float>(pushed));
  }

  QORThreading::ThreadSafeQueueBase& GetQueue() { return mQueue; }
  SInt32 GetWorkerCount() const { return mWorkerCount; }

 private:
  void DeleteWaitingItems() {
    void* item = nullptr;
    while (mQueue.PopIgnoringAbort(&item)) delete static_cast<T*>(item);
  }

  std::shared_ptr<QORThreading::AsyncThreadedExecutor> mAsyncExecutor;
  QORThreading::ThreadSafeQueueBase mQueue;
  SInt32 mWorkerCount;
};

}  // namespace QOR
