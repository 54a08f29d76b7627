// A host progress table for tests: records every call in order and can be told to answer a cancel
// at the k-th Step, to throw from a Step, to block in one until released or to kill its process
// there (SIGKILL, for crash tests that run the ingest in a child).
//
// The table's functions are C entry points, as a host's are; the throwing mode exists to show how
// the library's loop behaves when a table misbehaves, so it throws through them on purpose.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Latch.h"
#include "QORBasicTypes.h"

namespace QOR {
namespace Test {

class RecordingProgress {
 public:
  RecordingProgress();
  RecordingProgress(const RecordingProgress&) = delete;
  RecordingProgress& operator=(const RecordingProgress&) = delete;

  IProgressStatusSuite* Suite() { return &mSuite; }

  // "BeginStep <part> <total>", "Step <n>", "EndStep", "IsAborted", in call order.
  std::vector<std::string> Calls() const;
  // The counts handed to Step, in order.
  std::vector<SInt64> StepCounts() const;
  int Count(const std::string& inCall) const;

  // Step answers true (cancel) at its k-th call (from 1); 0: never.
  void CancelAtStep(int inK) { mCancelAt = inK; }
  // Step throws std::runtime_error at its k-th call; 0: never.
  void ThrowAtStep(int inK) { mThrowAt = inK; }
  // The process dies by SIGKILL in its k-th Step; 0: never.
  void KillAtStep(int inK) { mKillAt = inK; }
  // The k-th Step announces itself through Entered() and waits for Release() (at most 20 s).
  void BlockAtStep(int inK) { mBlockAt = inK; }
  Latch& Entered() { return mEntered; }
  void Release() { mReleased.Release(); }

 private:
  static bool IsAborted(IProgressStatusSuite* inSuite);
  static void BeginStep(IProgressStatusSuite* inSuite, UInt64 inPart, SInt64 inTotal);
  static bool Step(IProgressStatusSuite* inSuite, SInt64 inCount);
  static void EndStep(IProgressStatusSuite* inSuite);
  void Record(const std::string& inCall);

  IProgressStatusSuite mSuite;
  mutable std::mutex mMutex;
  std::vector<std::string> mCalls;
  std::vector<SInt64> mStepCounts;
  int mSteps = 0;
  int mCancelAt = 0;
  int mThrowAt = 0;
  int mBlockAt = 0;
  int mKillAt = 0;
  Latch mEntered{1};
  Latch mReleased{1};
};

}  // namespace Test
}  // namespace QOR
