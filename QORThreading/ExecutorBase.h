// The base of every worker that a RunExecutor runs.
//
// Execute runs once, on a thread of its own. A worker counts the items it has done with
// IncrementCount and checks GetAbort between items; DoAbort is how the executor asks it to stop
// (derived workers extend it to wake whatever they wait on). Counts and the abort flag are
// atomic, so any thread may read them while the worker runs.
#pragma once

#include <atomic>

#include "QORBasicTypes.h"

namespace QORThreading {

using QOR::QorError;
using QOR::SInt32;
using QOR::SInt64;

class ExecutorBase {
 public:
  ExecutorBase() = default;
  virtual ~ExecutorBase() = default;
  ExecutorBase(const ExecutorBase&) = delete;
  ExecutorBase& operator=(const ExecutorBase&) = delete;

  // The work function.
  virtual QorError Execute() = 0;
  // Asks the worker to stop; afterwards GetAbort answers true.
  virtual void DoAbort() { mAbort.store(true); }

  void IncrementCount() { mCount.fetch_add(1); }
  SInt64 GetCount() const { return mCount.load(); }
  bool GetAbort() const { return mAbort.load(); }

 private:
  std::atomic<SInt64> mCount{0};
  std::atomic<bool> mAbort{false};
};

}  // namespace QORThreading

// The core derives its workers and executors under these names.
namespace QOR {
using QORThreading::ExecutorBase;
}  // namespace QOR
