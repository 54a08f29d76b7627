// QOR::RunProgressLoop: the loop every task runs its work in, reporting to the host's progress table.
//
// The loop opens one step of the table (one unit of the parent, inTotal units of its own), calls
// the work's step with the current progress until the progress reaches 1.0, an error or a cancel,
// commits the task's data cache unless a step failed and closes the step again. Without a table the
// percentage is logged ("%d%% complete") whenever it grows.
//
// The progress a step hands back is clamped to [0, 1] before the percentage is made, and a value
// that is not finite ends the loop as finished; the percentage never goes back. So the table's
// Step always receives a count of 0 or more and the counts of one run add up to at most 100.
// EndStep follows BeginStep exactly once: after a finished run, a step error, a cancel and an
// exception alike (the exception is passed on afterwards).
//
// The loop runs on the caller's thread; the state's lock guards the running flag and the last
// progress, which another thread may read.
#pragma once

#include <functional>

#include "CriticalSection.h"
#include "QORBasicTypes.h"

namespace QOR {

// The running flag and the last progress of one task.
struct ProgressLoopState {
  CriticalSection mLock;
  bool mRunning = false;
  Float64 mLastProgress = 0.0;

  bool IsRunning() {
    ScopedLock lock(mLock);
    return mRunning;
  }
  Float64 GetLastProgress() {
    ScopedLock lock(mLock);
    return mLastProgress;
  }
};

struct ProgressLoopWork {
  // The step: the current progress in, the new progress out; a non-zero outError ends the loop.
  std::function<Float64(Float64 inProgress, QorError& outError)> mStep;
  // Commits the data cache; called after a finished or cancelled run, never after a step error.
  std::function<void()> mCommit;
  // Called once when the run ends by a cancel or a step error, before the commit.
  std::function<void()> mStop;
};

// Opens one step of a progress table (one unit of the parent, inTotal of its own) and closes it
// once when it goes out of scope, whichever way that happens. A null table is never called.
class ProgressStepScope {
 public:
  ProgressStepScope(IProgressStatusSuite* inTable, SInt64 inTotal) : mTable(inTable) {
    if (mTable != nullptr && mTable->BeginStep != nullptr) mTable->BeginStep(mTable, 1, inTotal);
  }
  // An exception of the host's EndStep is dropped here: thrown while another one unwinds, it would
  // end the process.
  ~ProgressStepScope() {
    try {
      Close();
    } catch (...) {
    }
  }
  // Closes the step now; later closes, the destructor's included, do nothing.
  void Close() {
    IProgressStatusSuite* table = mTable;
    mTable = nullptr;
    if (table != nullptr && table->EndStep != nullptr) table->EndStep(table);
  }
  ProgressStepScope(const ProgressStepScope&) = delete;
  ProgressStepScope& operator=(const ProgressStepScope&) = delete;

 private:
  IProgressStatusSuite* mTable;
};

// The total of steps a task declares: 1 for a feature call, 100 for the others.
constexpr SInt64 kFeatureCallStepTotal = 1;
constexpr SInt64 kTaskStepTotal = 100;

// Sets the running flag and runs the loop: 0 when the progress reached 1.0, 12 when the table's Step answered that the host
// cancelled, else the step's error. inTable may be null.
QorError RunProgressLoop(const ProgressLoopWork& inWork, SInt64 inTotal,
                         IProgressStatusSuite* inTable, ProgressLoopState& inOutState);

}  // namespace QOR
