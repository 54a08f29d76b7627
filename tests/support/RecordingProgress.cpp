/*
 * Fills a C-style progress table with static functions that find their recorder through the
 * table's context pointer, so the object must stay alive while the table is in use. Calls are
 * logged under one mutex, and the readers return copies or counts taken under it. Step also acts
 * on the configured call numbers.
 */
#include "RecordingProgress.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace QOR {
namespace Test {

RecordingProgress::RecordingProgress() {
  mSuite.context = this;
  mSuite.IsAborted = &RecordingProgress::IsAborted;
  mSuite.BeginStep = &RecordingProgress::BeginStep;
  mSuite.Step = &RecordingProgress::Step;
  mSuite.EndStep = &RecordingProgress::EndStep;
}

std::vector<std::string> RecordingProgress::Calls() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCalls;
}

std::vector<SInt64> RecordingProgress::StepCounts() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStepCounts;
}

int RecordingProgress::Count(const std::string& inCall) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<int>(std::count(mCalls.begin(), mCalls.end(), inCall));
}

void RecordingProgress::Record(const std::string& inCall) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCalls.push_back(inCall);
}

bool RecordingProgress::IsAborted(IProgressStatusSuite* inSuite) {
  static_cast<RecordingProgress*>(inSuite->context)->Record("IsAborted");
  return false;
}

void RecordingProgress::BeginStep(IProgressStatusSuite* inSuite, UInt64 inPart, SInt64 inTotal) {
  static_cast<RecordingProgress*>(inSuite->context)
      ->Record("BeginStep " + std::to_string(inPart) + " " + std::to_string(inTotal));
}

bool RecordingProgress::Step(IProgressStatusSuite* inSuite, SInt64 inCount) {
  RecordingProgress* self = static_cast<RecordingProgress*>(inSuite->context);
  int k;
  {
    std::lock_guard<std::mutex> lock(self->mMutex);
    self->mCalls.push_back("Step " + std::to_string(inCount));
    self->mStepCounts.push_back(inCount);
    // k is this call's own number, taken under the lock so that concurrent Steps get different
    // ones; it starts at 1, so a setting of 0 matches nothing.
    k = ++self->mSteps;
  }
  if (k == self->mKillAt) std::raise(SIGKILL);
  // The lock is released by now, so a blocked Step leaves Calls() and Count() usable from the
  // test's thread.
  if (k == self->mBlockAt) {
    self->mEntered.CountDown();
    self->mReleased.Wait();
  }
  if (k == self->mThrowAt) throw std::runtime_error("progress table failure");
  return k == self->mCancelAt;
}

void RecordingProgress::EndStep(IProgressStatusSuite* inSuite) {
  static_cast<RecordingProgress*>(inSuite->context)->Record("EndStep");
}

}  // namespace Test
}  // namespace QOR
