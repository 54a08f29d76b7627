#include "ProgressStatus.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "Clock.h"
#include "LogCapture.h"

namespace QOR {
namespace {

constexpr SInt64 kTicksPerMs = 1000000;  // the counter runs in nanoseconds
const char kEmptyStackAssertion[] =
    "QORFoundation: ASSERT FAILED: !mProgressStack.empty() -> (ProgressStatus.cpp, ";

// The scripted clock; a base of ScriptedProgress so that it exists before the progress status
// reads it in its constructor.
struct ScriptedClock {
  static SInt64 Read(void* inContext) { return static_cast<ScriptedClock*>(inContext)->mTicks; }
  SInt64 mTicks = 5 * kTicksPerMs;
};

// A progress status on a scripted clock that records every report.
class ScriptedProgress : private ScriptedClock, public ProgressStatus {
 public:
  ScriptedProgress() : ProgressStatus(&ScriptedClock::Read, static_cast<ScriptedClock*>(this)) {}

  void Advance(SInt64 inMs) { mTicks += inMs * kTicksPerMs; }
  void AdvanceTicks(SInt64 inTicks) { mTicks += inTicks; }
  bool ReportProgress(Float64 inProgress) override {
    mReports.push_back(inProgress);
    return mStopOnReport || ProgressStatus::ReportProgress(inProgress);
  }

  std::vector<Float64> mReports;
  bool mStopOnReport = false;
};

class ProgressStatusTest : public ::testing::Test {
 protected:
  void ExpectReports(const std::vector<Float64>& inExpected) {
    ASSERT_EQ(mProgress.mReports.size(), inExpected.size());
    for (size_t i = 0; i < inExpected.size(); ++i) {
      EXPECT_NEAR(mProgress.mReports[i], inExpected[i], 1e-12) << "report " << i;
    }
  }

  QOR::Test::LogCapture mLog;
  ScriptedProgress mProgress;
};

TEST_F(ProgressStatusTest, NestedStepsReportFractionsOfTheWhole) {
  mProgress.BeginStep(1, 100);
  EXPECT_FALSE(mProgress.Step(50));
  mProgress.BeginStep(10, 4);  // base 0.5, scale 0.1; the outer step stands at 60 now
  EXPECT_FALSE(mProgress.Step(2));
  mProgress.EndStep();
  EXPECT_FALSE(mProgress.Step(0));  // 0.6 again, within 250 ms: not reported
  ExpectReports({0.5, 0.55, 0.6});
  mProgress.Advance(251);
  EXPECT_FALSE(mProgress.Step(0));
  ExpectReports({0.5, 0.55, 0.6, 0.6});
  EXPECT_NEAR(mProgress.GetProgress(), 0.6, 1e-12);
  EXPECT_EQ(mProgress.GetStepDepth(), 1);
  EXPECT_TRUE(mLog.Texts().empty());
}

TEST_F(ProgressStatusTest, StepZeroStaysSilentUntil250MsHavePassed) {
  mProgress.BeginStep(1, 10);
  EXPECT_FALSE(mProgress.Step(0));
  mProgress.Advance(250);
  EXPECT_FALSE(mProgress.Step(0));  // exactly 250 ms is not more than 250
  ExpectReports({});
  mProgress.AdvanceTicks(1);
  EXPECT_FALSE(mProgress.Step(0));
  ExpectReports({0.0});
  // The interval counts from the last report.
  mProgress.Advance(200);
  EXPECT_FALSE(mProgress.Step(0));
  ExpectReports({0.0});
}

TEST_F(ProgressStatusTest, CompletionIsReportedOnceAndOvershootStopsAtTheTotal) {
  mProgress.BeginStep(1, 1000);
  mProgress.Step(995);
  mProgress.Step(5);    // 0.005 from the last report, but it completes the work
  mProgress.Step(0);
  mProgress.Step(40);   // beyond the total: stays at 1.0, not reported again
  ExpectReports({0.995, 1.0});
  EXPECT_EQ(mProgress.mReports.back(), 1.0);
  mProgress.Advance(300);
  mProgress.Step(7);
  ExpectReports({0.995, 1.0, 1.0});
  mProgress.EndStep();  // already at its total: nothing more
  ExpectReports({0.995, 1.0, 1.0});
  EXPECT_EQ(mProgress.GetProgress(), 1.0);
  EXPECT_FALSE(mLog.Contains("ASSERT FAILED"));
}

TEST_F(ProgressStatusTest, EndStepCompletesTheStepAndReportsAtOnce) {
  mProgress.BeginStep(1, 4);
  mProgress.Step(1);
  mProgress.EndStep();
  ExpectReports({0.25, 1.0});
  EXPECT_EQ(mProgress.GetStepDepth(), 0);
}

TEST_F(ProgressStatusTest, ManyNestedUnitStepsEndAtExactlyOne) {
  // 93 shares of 1/93 add up to 1.0000000000000002 in Float64.
  Float64 sum = 0.0;
  for (int i = 0; i < 93; ++i) sum = 1.0 * (1.0 / 93.0) * 1.0 + static_cast<Float64>(i) * (1.0 / 93.0);
  ASSERT_GT(sum, 1.0);

  mProgress.BeginStep(1, 93);
  for (int i = 0; i < 93; ++i) {
    mProgress.BeginStep(1, 1);
    mProgress.Step(1);
    mProgress.EndStep();
  }
  mProgress.EndStep();
  ASSERT_FALSE(mProgress.mReports.empty());
  EXPECT_EQ(mProgress.mReports.back(), 1.0);
  EXPECT_EQ(mProgress.GetProgress(), 1.0);
  size_t completions = 0;
  for (Float64 report : mProgress.mReports) {
    EXPECT_LE(report, 1.0);
    if (report == 1.0) ++completions;
  }
  EXPECT_EQ(completions, 1u);
  EXPECT_FALSE(mLog.Contains("ASSERT FAILED"));
}

TEST_F(ProgressStatusTest, AFractionAboveOneIsLoggedAndReportedClamped) {
  mProgress.BeginStep(1, 2);
  mProgress.BeginStep(3, 1);  // more than the enclosing step holds: base 0, scale 1.5
  mProgress.Step(1);
  EXPECT_EQ(mLog.Count("QORFoundation: ASSERT FAILED: progress <= 1.0 -> (ProgressStatus.cpp, "), 1u);
  ExpectReports({1.0});
  mProgress.EndStep();
  mProgress.BeginStep(5, 1);  // the outer step is past its total now
  mProgress.EndStep();        // its end (far above 1.0) is stored clamped
  EXPECT_EQ(mProgress.GetProgress(), 1.0);
  for (Float64 report : mProgress.mReports) EXPECT_LE(report, 1.0);
}

TEST_F(ProgressStatusTest, StepsOfNoTotalCountAsComplete) {
  mProgress.BeginStep(1, 4);
  mProgress.Step(1);
  mProgress.BeginStep(2, 0);  // covers 0.25 .. 0.75 and is complete from the start
  mProgress.Step(0);
  mProgress.EndStep();
  mProgress.BeginStep(1, -3);
  mProgress.Step(5);
  mProgress.EndStep();
  ExpectReports({0.25, 0.75, 1.0});
  // A complete step leaves no room for nested ones: they sit at its end.
  mProgress.Reset();
  mProgress.BeginStep(1, 2);
  mProgress.BeginStep(1, 0);   // 0 .. 0.5, complete
  mProgress.BeginStep(1, 10);  // at 0.5, covering nothing
  mProgress.Step(3);
  mProgress.EndStep();         // reports its end, 0.5, again
  mProgress.EndStep();
  mProgress.EndStep();
  ExpectReports({0.25, 0.75, 1.0, 0.5, 0.5, 1.0});
  EXPECT_FALSE(mLog.Contains("ASSERT FAILED"));
}

TEST_F(ProgressStatusTest, NegativeStepsMoveBackButNeverBelowZero) {
  mProgress.BeginStep(1, 10);
  mProgress.Step(5);
  mProgress.Step(-10);
  ExpectReports({0.5, 0.0});
  EXPECT_EQ(mProgress.GetProgress(), 0.0);
}

TEST_F(ProgressStatusTest, AnEmptyStackLogsTheAssertion) {
  EXPECT_FALSE(mProgress.Step(1));
  mProgress.EndStep();
  const std::vector<QOR::Test::CapturedEntry> entries = mLog.Entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const QOR::Test::CapturedEntry& entry : entries) {
    EXPECT_EQ(entry.text.rfind(kEmptyStackAssertion, 0), 0u) << entry.text;
    EXPECT_EQ(entry.severity, kLogSeverityError);
  }
  ExpectReports({});
}

TEST_F(ProgressStatusTest, AbortFromAnotherThreadStopsTheNextStep) {
  IProgressStatusSuite* suite = mProgress.GetSuite();
  EXPECT_FALSE(suite->IsAborted(suite));
  std::thread aborter([this] { mProgress.Abort(); });
  aborter.join();
  EXPECT_TRUE(mProgress.IsAborted());
  EXPECT_TRUE(suite->IsAborted(suite));
  // Answered before the stack is looked at: no assertion for the empty stack.
  EXPECT_TRUE(mProgress.Step(1));
  EXPECT_TRUE(suite->Step(suite, 1));
  EXPECT_TRUE(mLog.Texts().empty());
  ExpectReports({});
}

TEST_F(ProgressStatusTest, AStopAnswerOfTheReportSetsTheAbortFlag) {
  mProgress.mStopOnReport = true;
  mProgress.BeginStep(1, 10);
  EXPECT_TRUE(mProgress.Step(5));
  EXPECT_TRUE(mProgress.IsAborted());
  mProgress.Reset();
  EXPECT_FALSE(mProgress.IsAborted());
  EXPECT_EQ(mProgress.GetProgress(), 0.0);
  EXPECT_EQ(mProgress.GetStepDepth(), 0);
  mProgress.mStopOnReport = false;
  mProgress.BeginStep(1, 2);
  EXPECT_FALSE(mProgress.Step(1));
  ExpectReports({0.5, 0.5});
}

TEST_F(ProgressStatusTest, TheTableReachesTheObject) {
  IProgressStatusSuite* suite = mProgress.GetSuite();
  EXPECT_EQ(suite->context, &mProgress);
  suite->BeginStep(suite, 1, 4);
  EXPECT_FALSE(suite->Step(suite, 2));
  suite->EndStep(suite);
  ExpectReports({0.5, 1.0});
  EXPECT_EQ(mProgress.GetStepDepth(), 0);
}

class ThrowingProgress : public ProgressStatus {
 public:
  bool IsAborted() const override { throw std::runtime_error("is-aborted"); }
  void BeginStep(UInt64, SInt64) override { throw std::runtime_error("begin"); }
  bool Step(SInt64) override { throw 7; }
  void EndStep() override { throw std::bad_alloc(); }
};

TEST(ProgressStatusSuite, ExceptionsNeverLeaveTheTable) {
  QOR::Test::LogCapture log;
  ThrowingProgress progress;
  IProgressStatusSuite* suite = progress.GetSuite();
  EXPECT_TRUE(suite->IsAborted(suite));
  suite->BeginStep(suite, 1, 1);
  EXPECT_FALSE(suite->Step(suite, 1));
  suite->EndStep(suite);
  EXPECT_EQ(log.Count("QORFoundation: Exception caught... -> (ProgressStatus.cpp, "), 4u);
}

TEST(ProgressStatusClock, TheDefaultClockThrottlesInRealTime) {
  QOR::Test::LogCapture log;
  ProgressStatus progress;
  progress.BeginStep(1, 1000000);
  // Far below the report delta: only a report forced by the 250 ms interval could store it.
  EXPECT_FALSE(progress.Step(1));
  EXPECT_LE(progress.GetProgress(), 1e-6);
  progress.EndStep();
  EXPECT_EQ(progress.GetProgress(), 1.0);
}

}  // namespace
}  // namespace QOR
