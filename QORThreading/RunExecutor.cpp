/*
 * Starts a thread per worker and keeps their results and the started and finished counts under one
 * mutex. Run drives the whole sequence on the calling thread: it opens a progress step if the
 * table allows it, calls Start, alternates between polling the table and short waits, then calls
 * Join and closes the step. Each thread goes through RunWorker, which stores its result, raises
 * the finished count and wakes the waiting caller. Cancelling only asks the workers to stop, so
 * Join still waits until they return.
 */
#include "RunExecutor.h"

#include <chrono>
#include <exception>
#include <new>
#include <utility>

#include "CBoundaryGuard.h"
#include "Log.h"

namespace QORThreading {

using namespace QOR;

namespace {

constexpr const char kComponent[] = "QORThreading";

constexpr const char kWorkerFailure[] = "exception thrown in worker";

}  // namespace

RunExecutor::RunExecutor(Executors inExecutors, bool inDedicatedThreads)
    : mExecutors(std::move(inExecutors)),
      mDedicatedThreads(inDedicatedThreads),
      mResults(mExecutors.size(), kQorError_NoError) {}

// Inside a destructor this virtual call reaches this class's own Join, not an override in a
// derived executor.
RunExecutor::~RunExecutor() { Join(); }

SInt64 RunExecutor::GetProgressMax() { return static_cast<SInt64>(mExecutors.size()); }

SInt64 RunExecutor::GetProgress() { return GetFinishedCount(); }

SInt64 RunExecutor::GetTotalCountedItemsDone() {
  SInt64 total = 0;
  for (const std::shared_ptr<ExecutorBase>& executor : mExecutors) {
    if (executor) total += executor->GetCount();
  }
  return total;
}

QorError RunExecutor::Start() {
  bool failed = false;
  {
    // Held for the whole loop: a worker that ends early blocks in RunWorker until every thread has
    // been counted, so mFinished cannot catch up with a half-built mStarted.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRunning) return kQorError_Failure;
    mRunning = true;
    mStarted = 0;
    mFinished = 0;
    try {
      mThreads.reserve(mExecutors.size());
    } catch (...) {
      failed = true;
    }
    for (size_t i = 0; i < mExecutors.size(); ++i) {
      // Stands as the result of a worker whose thread never starts. If the second of three threads
      // fails, entries 1 and 2 keep this value, mStarted is 1 and only worker 0 has to be waited
      // for.
      mResults[i] = kQorError_Failure;
      if (failed) continue;
      if (!mExecutors[i]) {
        // Nothing to run: it counts as done at once.
        mResults[i] = kQorError_InvalidParameter;
        ++mStarted;
        ++mFinished;
        continue;
      }
      try {
        mThreads.emplace_back(&RunExecutor::RunWorker, this, i);
        ++mStarted;
      } catch (...) {
        failed = true;
      }
    }
  }
  if (!failed) return kQorError_NoError;
  QOR_LOG_ERROR(kComponent, "could not start a thread for every worker");
  AbortAll();
  return kQorError_Failure;
}

QorError RunExecutor::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The threads are joined without the lock, since RunWorker needs it to store its result;
    // holding it here would deadlock.
    threads.swap(mThreads);
  }
  for (std::thread& thread : threads) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // a worker that joins its own executor must not wait for itself
    } else {
      thread.join();
    }
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mRunning = false;
  return kQorError_NoError;
}

void RunExecutor::RunWorker(size_t inIndex) {
  const QorError result = static_cast<QorError>(
      GuardQorError(kComponent, kWorkerFailure, [&] { return mExecutors[inIndex]->Execute(); }));
  try {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Result and count change together under the lock, so whoever sees the new count also finds
      // the result in place.
      mResults[inIndex] = result;
      ++mFinished;
    }
    mFinishedChanged.notify_all();
  } catch (...) {
  }
}

bool RunExecutor::WaitForWorkers(SInt32 inMs) {
  std::unique_lock<std::mutex> lock(mMutex);
  return mFinishedChanged.wait_for(lock, std::chrono::milliseconds(inMs),
                                   [this] { return mFinished >= mStarted; });
}

bool RunExecutor::PollProgress(IProgressStatusSuite* inProgress, bool inStepping, SInt64 inMax,
                               SInt64* inOutReported) {
  if (inProgress == nullptr) return false;
  // Without an open step only IsAborted can cancel; with one, the answer of Step decides.
  if (!inStepping) return inProgress->IsAborted != nullptr && inProgress->IsAborted(inProgress);
  SInt64 current = GetProgress();
  if (current < 0) current = 0;
  if (current > inMax) current = inMax;
  // Only growth is reported. With a maximum of 4 and 3 reported, a progress of 5 is cut to 4 and
  // gives a step of 1; a later 2 gives a step of 0 and leaves the reported total at 4.
  const SInt64 delta = current > *inOutReported ? current - *inOutReported : 0;
  *inOutReported += delta;
  return inProgress->Step(inProgress, delta);
}

QorError RunExecutor::Run(IProgressStatusSuite* inProgress) {
  SInt64 max = 0;
  bool stepping = false;
  if (inProgress != nullptr) {
    try {
      // Asked before BeginStep, so a throw here can return without leaving a step open.
      max = GetProgressMax();
    } catch (...) {
      QOR_LOG_ERROR(kComponent, "exception thrown in GetProgressMax");
      return kQorError_Exception;
    }
    stepping = max > 0 && inProgress->BeginStep != nullptr && inProgress->Step != nullptr &&
               inProgress->EndStep != nullptr;
  }
  if (stepping) inProgress->BeginStep(inProgress, 1, max);

  QorError result = Start();
  bool cancelled = false;
  if (result == kQorError_NoError) {
    SInt64 reported = 0;
    try {
      for (;;) {
        // Read before the poll, so that after the last worker has returned the table still gets
        // one look at the final progress. A cancel given in that last look also counts.
        const bool done = WaitForWorkers(0);
        if (PollProgress(inProgress, stepping, max, &reported)) {
          cancelled = true;
          break;
        }
        if (done) break;
        WaitForWorkers(kPollIntervalMs);
      }
    } catch (...) {
      QOR_LOG_ERROR(kComponent, "exception thrown while driving the progress");
      result = kQorError_Exception;
      // The workers must be asked to stop here too, or the Join below would wait for their full
      // run.
      AbortAll();
    }
    if (cancelled) AbortAll();
  }
  Join();
  if (stepping) inProgress->EndStep(inProgress);
  return cancelled ? kQorError_Aborted : result;
}

void RunExecutor::AbortAll() {
  for (const std::shared_ptr<ExecutorBase>& executor : mExecutors) {
    if (!executor) continue;
    // Guarded one by one, so a throw from one worker does not keep the others from being asked.
    GuardCBoundaryVoid(kComponent, "exception thrown in DoAbort", [&] { executor->DoAbort(); });
  }
}

QorError RunExecutor::GetResult(size_t inIndex) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return inIndex < mResults.size() ? mResults[inIndex] : kQorError_InvalidParameter;
}

SInt32 RunExecutor::GetFinishedCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFinished;
}

}  // namespace QORThreading
