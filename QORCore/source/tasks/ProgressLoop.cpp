/*
 * Calls a task's step repeatedly, feeding each answer back in as the next progress, and tells the
 * host how many whole percent were gained. The host can cancel through the answer of its table's
 * Step. How the loop ended decides which of the stop and commit callbacks run; either may be
 * empty.
 */
#include "ProgressLoop.h"

#include <cmath>

#include "LogMessage.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";

// The progress as the loop uses it: within [0, 1]; anything not finite counts as finished.
Float64 ClampProgress(Float64 inProgress) {
  if (!std::isfinite(inProgress)) return 1.0;
  if (inProgress < 0.0) return 0.0;
  if (inProgress > 1.0) return 1.0;
  return inProgress;
}

}  // namespace

QorError RunProgressLoop(const ProgressLoopWork& inWork, SInt64 inTotal,
                         IProgressStatusSuite* inTable, ProgressLoopState& inOutState) {
  SInt32 lastPercent = 0;
  Float64 progress = 0.0;
  {
    ScopedLock lock(inOutState.mLock);
    inOutState.mRunning = true;
    inOutState.mLastProgress = 0.0;
  }
  ProgressStepScope step(inTable, inTotal);

  QorError result = kQorError_NoError;
  bool stepFailed = false;
  for (;;) {
    QorError error = kQorError_NoError;
    progress = ClampProgress(inWork.mStep ? inWork.mStep(progress, error) : 1.0);
    if (error != kQorError_NoError) {
      result = error;
      stepFailed = true;
      break;
    }
    // Progress 0.256 and then 0.4 make 25 and 40 percent, so the table receives 25 and then 15.
    SInt32 percent = static_cast<SInt32>(progress * 100.0);
    if (percent < lastPercent) percent = lastPercent;
    if (inTable == nullptr) {
      if (percent > lastPercent) QOR_LOG_INFO_PLAIN(kComponent, "%d%% complete", percent);
    } else if (inTable->Step != nullptr &&
               inTable->Step(inTable, static_cast<SInt64>(percent - lastPercent))) {
      result = kQorError_Aborted;
      break;
    }
    bool running;
    {
      ScopedLock lock(inOutState.mLock);
      if (progress >= 1.0) inOutState.mRunning = false;
      inOutState.mLastProgress = progress;
      // Read back under the lock, so clearing the flag from outside also ends the loop, with
      // result 0 and a commit.
      running = inOutState.mRunning;
    }
    if (!running) break;
    lastPercent = percent;
  }
  if (result != kQorError_NoError && inWork.mStop) inWork.mStop();
  if (!stepFailed && inWork.mCommit) inWork.mCommit();
  return result;
}

}  // namespace QOR
