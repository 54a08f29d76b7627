// Runs a set of workers, each on a fresh thread of its own, all at once.
//
// Run starts every worker, then, on the calling thread, reports progress to an optional progress
// table and watches it for a cancel until every worker has returned. A cancel (a Step that
// answers true, or IsAborted when there is nothing to step) asks every worker to stop (DoAbort),
// waits for all of them and answers 12.
//
// Progress is offered by GetProgressMax and GetProgress (by default: the workers, and the
// workers that have returned). With a maximum above 0, Run opens one step of that total (part 1)
// on the table, steps it by the growth of GetProgress (never by a negative count) and closes it
// on every path; with a maximum of 0 or less it opens no step and only polls IsAborted.
// A worker that throws is logged and answers 11 (13 for a failed allocation); the others go on.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ExecutorBase.h"
#include "QORBasicTypes.h"

namespace QORThreading {

using QOR::IProgressStatusSuite;

class RunExecutor {
 public:
  using Executors = std::vector<std::shared_ptr<ExecutorBase>>;

  // How often Run looks at the progress and at the table while the workers run.
  static constexpr SInt32 kPollIntervalMs = 10;

  // inDedicatedThreads is accepted for callers written against pooled implementations; this one
  // always gives every worker a fresh thread.
  RunExecutor(Executors inExecutors, bool inDedicatedThreads);
  // Waits for workers still running (after a Start without Join). A derived executor whose
  // workers rely on its own members must Join (or Run) before it goes.
  virtual ~RunExecutor();
  RunExecutor(const RunExecutor&) = delete;
  RunExecutor& operator=(const RunExecutor&) = delete;

  virtual SInt64 GetProgressMax();
  // The sum of the workers' counts.
  virtual SInt64 GetTotalCountedItemsDone();
  // Starts one thread per worker; 1 when the executor is running already or a thread cannot be
  // started (every worker is then asked to stop; Join still waits for those that started).
  virtual QorError Start();
  // Waits until every started worker has returned.
  virtual QorError Join();
  virtual SInt64 GetProgress();

  // 0 when every worker ran to its end, 12 when the run was cancelled through the table, 11 when
  // the progress source threw, 1 when the run could not start. inProgress may be null.
  QorError Run(IProgressStatusSuite* inProgress);

  // Asks every worker to stop.
  void AbortAll();
  const Executors& GetExecutors() const { return mExecutors; }
  // The answer of worker inIndex's Execute, once it has returned (2 for a null worker).
  QorError GetResult(size_t inIndex) const;
  // The number of workers whose Execute has returned.
  SInt32 GetFinishedCount() const;
  bool IsDedicatedThreads() const { return mDedicatedThreads; }

 private:
  void RunWorker(size_t inIndex);
  // Waits up to inMs for every worker to return; true when all have.
  bool WaitForWorkers(SInt32 inMs);
  // One look at the progress and the table; true when the table asks to stop.
  bool PollProgress(IProgressStatusSuite* inProgress, bool inStepping, SInt64 inMax,
                    SInt64* inOutReported);

  Executors mExecutors;
  bool mDedicatedThreads;
  mutable std::mutex mMutex;
  std::condition_variable mFinishedChanged;
  std::vector<std::thread> mThreads;
  std::vector<QorError> mResults;
  SInt32 mStarted = 0;
  SInt32 mFinished = 0;
  bool mRunning = false;
};

}  // namespace QORThreading

// The core derives its workers and executors under these names.
namespace QOR {
using QORThreading::RunExecutor;
}  // namespace QOR
