/*
 * Turns nested, weighted steps into one overall fraction and decides when that fraction is worth
 * reporting. BeginStep maps a child's range onto the part of its parent that it uses up, Step
 * advances the innermost frame and throttles the reports, and EndStep completes the frame and pops
 * it, so the two ends must be paired. The frames and the time of the last report are changed under
 * the lock, while the progress value and the abort flag are atomic and readable without it. The C
 * table forwards to the owner's virtual methods, so overrides also see calls made through it.
 */
#include "ProgressStatus.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>

#include "CBoundaryGuard.h"
#include "Clock.h"
#include "CriticalSection.h"
#include "Log.h"

namespace QOR {
namespace {

constexpr const char kComponent[] = "QORFoundation";
constexpr const char kExceptionCaught[] = "Exception caught...";
constexpr const char kStackCheck[] = "!mProgressStack.empty()";

SInt64 DefaultClock(void*) { return GetPerformanceCounter(); }

// An addition overflows only when both operands have the same sign, so the sign of inB alone tells
// which limit to answer.
SInt64 SaturatingAdd(SInt64 inA, SInt64 inB) {
  SInt64 sum = 0;
  if (!__builtin_add_overflow(inA, inB, &sum)) return sum;
  return inB > 0 ? std::numeric_limits<SInt64>::max() : std::numeric_limits<SInt64>::min();
}

// Parts above the signed maximum are capped; a plain cast could make them negative and move the
// parent backwards.
SInt64 PartAsCount(UInt64 inPart) {
  constexpr UInt64 kMax = static_cast<UInt64>(std::numeric_limits<SInt64>::max());
  return static_cast<SInt64>(inPart > kMax ? kMax : inPart);
}

// The overall fraction reached by a step; a step of no sub-steps stands at its end.
Float64 FrameFraction(const ProgressFrame& inFrame) {
  if (inFrame.total <= 0) return inFrame.base + inFrame.scale;
  // With done 2 of 4, scale 0.25 and base 0.5 this gives 0.5 * 0.25 + 0.5 = 0.625.
  return static_cast<Float64>(inFrame.done) / static_cast<Float64>(inFrame.total) * inFrame.scale +
         inFrame.base;
}

// Works from both sides of 1.0, so 0.9999999999 becomes exactly 1.0 and the equality test in Step
// can recognise completion.
Float64 SnapToComplete(Float64 inProgress) {
  return std::fabs(inProgress - 1.0) <= ProgressStatus::kCompleteTolerance ? 1.0 : inProgress;
}

Float64 ClampFraction(Float64 inProgress) {
  if (!(inProgress >= 0.0)) return 0.0;  // also NaN
  return inProgress > 1.0 ? 1.0 : inProgress;
}

}  // namespace

class ProgressStatusImpl {
 public:
  // Members are initialised in declaration order, so mClock and mClockContext must stay declared
  // before mLastReport, whose initialiser already calls the clock.
  ProgressStatusImpl(ProgressStatus* inOwner, ProgressClock inClock, void* inClockContext)
      : mOwner(inOwner),
        mClock(inClock != nullptr ? inClock : &DefaultClock),
        mClockContext(inClock != nullptr ? inClockContext : nullptr),
        mLastReport(mClock(mClockContext)) {
    mSuite.context = inOwner;
    mSuite.IsAborted = &ProgressStatusImpl::SuiteIsAborted;
    mSuite.BeginStep = &ProgressStatusImpl::SuiteBeginStep;
    mSuite.Step = &ProgressStatusImpl::SuiteStep;
    mSuite.EndStep = &ProgressStatusImpl::SuiteEndStep;
  }

  SInt64 Now() const { return mClock(mClockContext); }

  // Subtracting as unsigned avoids signed overflow for readings far apart. A clock that ran
  // backwards counts by its distance, and 250,000,000 ns come out as 250.0.
  Float64 MillisecondsSinceLastReport(SInt64 inNow) const {
    const UInt64 ticks = inNow >= mLastReport
                             ? static_cast<UInt64>(inNow) - static_cast<UInt64>(mLastReport)
                             : static_cast<UInt64>(mLastReport) - static_cast<UInt64>(inNow);
    return static_cast<Float64>(CounterTicksToNanoseconds(ticks)) * 1e-6;
  }

  // Stores and reports a fraction; a stop request of the owner sets the abort flag.
  bool Report(Float64 inProgress) {
    // Stored before the owner is called, so a GetProgress made inside ReportProgress already sees
    // the new fraction.
    mProgress.store(inProgress);
    const bool stop = mOwner->ReportProgress(inProgress);
    // The flag is only set here, not cleared when the owner answers false; Reset is what lowers
    // it.
    if (stop) mAbort.store(1);
    return stop;
  }

  static ProgressStatus* Owner(IProgressStatusSuite* inSuite) {
    return inSuite != nullptr ? static_cast<ProgressStatus*>(inSuite->context) : nullptr;
  }

  // The table's callbacks: a throwing owner is logged once and answered as aborted (IsAborted),
  // not stopped (Step), or simply left (BeginStep, EndStep).
  static bool SuiteIsAborted(IProgressStatusSuite* inSuite) {
    return GuardCBoundary<bool>(kComponent, kExceptionCaught, true, true, [&] {
      ProgressStatus* owner = Owner(inSuite);
      // A missing table or context reads as aborted, whereas SuiteStep answers false for the same
      // case.
      return owner == nullptr || owner->IsAborted();
    });
  }

  static void SuiteBeginStep(IProgressStatusSuite* inSuite, uint64_t inPart, int64_t inTotal) {
    GuardCBoundaryVoid(kComponent, kExceptionCaught, [&] {
      ProgressStatus* owner = Owner(inSuite);
      if (owner != nullptr) owner->BeginStep(inPart, inTotal);
    });
  }

  static bool SuiteStep(IProgressStatusSuite* inSuite, int64_t inCount) {
    return GuardCBoundary<bool>(kComponent, kExceptionCaught, false, false, [&] {
      ProgressStatus* owner = Owner(inSuite);
      return owner != nullptr && owner->Step(inCount);
    });
  }

  static void SuiteEndStep(IProgressStatusSuite* inSuite) {
    GuardCBoundaryVoid(kComponent, kExceptionCaught, [&] {
      ProgressStatus* owner = Owner(inSuite);
      if (owner != nullptr) owner->EndStep();
    });
  }

  IProgressStatusSuite mSuite;
  ProgressStatus* mOwner;
  ProgressClock mClock;
  void* mClockContext;
  SInt64 mLastReport;
  // Mutable because the const GetStepDepth has to take it too.
  mutable CriticalSection mLock;
  std::deque<ProgressFrame> mProgressStack;
  std::atomic<Float64> mProgress{0.0};
  std::atomic<SInt32> mAbort{0};
};

ProgressStatus::ProgressStatus() : mImpl(new ProgressStatusImpl(this, nullptr, nullptr)) {}

ProgressStatus::ProgressStatus(ProgressClock inClock, void* inClockContext)
    : mImpl(new ProgressStatusImpl(this, inClock, inClockContext)) {}

ProgressStatus::~ProgressStatus() { delete mImpl; }

Float64 ProgressStatus::GetProgress() const { return mImpl->mProgress.load(); }

bool ProgressStatus::IsAborted() const { return mImpl->mAbort.load() != 0; }

void ProgressStatus::Abort() { mImpl->mAbort.store(1); }

bool ProgressStatus::ReportProgress(Float64) { return IsAborted(); }

void ProgressStatus::BeginStep(UInt64 inPart, SInt64 inTotal) {
  ScopedLock lock(mImpl->mLock);
  // An outermost step covers the whole range from 0.0 to 1.0; its inPart has no effect.
  ProgressFrame frame{inTotal, 0, 0.0, 1.0};
  if (!mImpl->mProgressStack.empty()) {
    ProgressFrame& parent = mImpl->mProgressStack.back();
    if (parent.total <= 0) {
      // A complete parent leaves no room: the child sits at its end.
      frame.base = parent.base + parent.scale;
      frame.scale = 0.0;
    } else {
      const Float64 inverse = 1.0 / static_cast<Float64>(parent.total);
      // For a parent with total 10, done 2, base 0.0 and scale 1.0, a child of part 3 gets base
      // 0.2 and scale 0.3.
      frame.base = static_cast<Float64>(parent.done) * inverse * parent.scale + parent.base;
      frame.scale = static_cast<Float64>(inPart) * inverse * parent.scale;
    }
    // The parent is charged for the whole part at once, which must follow the base computed from
    // its old count. In the example above done goes from 2 to 5, where the next child starts.
    parent.done = SaturatingAdd(parent.done, PartAsCount(inPart));
  }
  mImpl->mProgressStack.push_back(frame);
  // Opening a step makes no report but restarts the 250 ms interval.
  mImpl->mLastReport = mImpl->Now();
}

bool ProgressStatus::Step(SInt64 inCount) {
  // Checked before the lock is taken, so aborted work returns at once and does not advance its
  // frame.
  if (IsAborted()) return true;
  ScopedLock lock(mImpl->mLock);
  if (mImpl->mProgressStack.empty()) {
    QOR_ASSERT_FAILED(kComponent, kStackCheck);
    return false;
  }
  ProgressFrame& frame = mImpl->mProgressStack.back();
  frame.done = std::min(SaturatingAdd(frame.done, inCount), frame.total);
  const Float64 progress = SnapToComplete(FrameFraction(frame));
  if (progress > 1.0) QOR_ASSERT_FAILED(kComponent, "progress <= 1.0");

  const SInt64 now = mImpl->Now();
  const Float64 elapsedMs = mImpl->MillisecondsSinceLastReport(now);
  const Float64 reported = mImpl->mProgress.load();
  // After a report of 0.5, a move to 0.505 waits for the timer while 0.52 goes out. The second
  // test lets a last move such as 0.995 to 1.0 through, although it is below the delta.
  const bool report = std::fabs(progress - reported) > kReportDelta ||
                      (progress == 1.0 && reported != 1.0) || elapsedMs > kReportIntervalMs;
  if (!report) return false;
  // Taken before the owner runs, so time spent in ReportProgress counts towards the next interval.
  mImpl->mLastReport = now;
  return mImpl->Report(ClampFraction(progress));
}

void ProgressStatus::EndStep() {
  ScopedLock lock(mImpl->mLock);
  if (mImpl->mProgressStack.empty()) {
    QOR_ASSERT_FAILED(kComponent, kStackCheck);
    return;
  }
  ProgressFrame& frame = mImpl->mProgressStack.back();
  // This report bypasses the throttle. A frame already at its total, or one with a total of 0 or
  // less, is popped without a report. The answer of Report is dropped here, but a stop request
  // stays in the abort flag for the next Step.
  if (frame.done < frame.total) {
    frame.done = frame.total;
    mImpl->Report(ClampFraction(SnapToComplete(FrameFraction(frame))));
  }
  mImpl->mProgressStack.pop_back();
}

// Open steps are discarded without a report, so an EndStep still to come for one of them would
// meet an empty stack.
void ProgressStatus::Reset() {
  ScopedLock lock(mImpl->mLock);
  mImpl->mProgress.store(0.0);
  mImpl->mAbort.store(0);
  mImpl->mProgressStack.clear();
}

IProgressStatusSuite* ProgressStatus::GetSuite() { return &mImpl->mSuite; }

SInt32 ProgressStatus::GetStepDepth() const {
  ScopedLock lock(mImpl->mLock);
  return static_cast<SInt32>(mImpl->mProgressStack.size());
}

}  // namespace QOR
