/*
 * Drives RunProgressLoop with scripted steps and checks what it reports, logs and returns.
 * ScriptedWork supplies the step, commit and stop hooks and counts their calls, while
 * RecordingProgress stands for the host's progress table. Fractions returned by the step hook
 * become whole percentage increments in the table, or log lines when there is no table. The tests
 * then cover the ways a loop can end: completion, cancel, step error and exception.
 */
#include "ProgressLoop.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "LogCapture.h"
#include "RecordingProgress.h"

namespace QOR {
namespace {

using Test::LogCapture;
using Test::RecordingProgress;

// A scripted work: its steps hand back the given progresses in turn (the last one repeated), and
// step inFailAt (from 1, 0 never) sets inFailCode.
struct ScriptedWork {
  std::vector<Float64> progresses;
  int failAt = 0;
  QorError failCode = 0;
  int steps = 0;
  int commits = 0;
  int stops = 0;

  ProgressLoopWork Work() {
    // The hooks capture this, so the ScriptedWork must outlive the returned work and must not be
    // moved while it is in use.
    ProgressLoopWork work;
    work.mStep = [this](Float64, QorError& outError) {
      // Counting comes before the comparison, so failAt 1 means the first call and 0 never
      // matches.
      ++steps;
      if (steps == failAt) {
        outError = failCode;
        return 0.25;
      }
      // With three progresses, call 3 reads index 2 and call 4 falls back to the last entry, so
      // the list must not be empty.
      size_t index = static_cast<size_t>(steps - 1);
      return index < progresses.size() ? progresses[index] : progresses.back();
    };
    work.mCommit = [this] { ++commits; };
    work.mStop = [this] { ++stops; };
    return work;
  }
};

struct LoopCase {
  const char* name;
  std::vector<Float64> progresses;
  std::vector<SInt64> stepCounts;
  std::vector<std::string> logged;  // "%d%% complete" lines without a table
};

class ProgressLoopCases : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ProgressLoopCases, StepCountsAndLoggedPercentages) {
  const LoopCase& c = GetParam();
  {
    ScriptedWork script{c.progresses};
    RecordingProgress table;
    ProgressLoopState state;
    EXPECT_EQ(0, RunProgressLoop(script.Work(), kTaskStepTotal, table.Suite(), state));
    EXPECT_EQ(c.stepCounts, table.StepCounts());
    EXPECT_EQ("BeginStep 1 100", table.Calls().front());
    EXPECT_EQ("EndStep", table.Calls().back());
    EXPECT_EQ(1, table.Count("EndStep"));
    EXPECT_EQ(1, script.commits);
    EXPECT_EQ(0, script.stops);
    EXPECT_FALSE(state.IsRunning());
  }
  {
    LogCapture log;
    // A second script is needed because the first one's step counter has already run through the
    // list.
    ScriptedWork script{c.progresses};
    ProgressLoopState state;
    EXPECT_EQ(0, RunProgressLoop(script.Work(), kTaskStepTotal, nullptr, state));
    std::vector<std::string> logged;
    for (const std::string& text : log.Texts()) {
      if (text.find("complete") != std::string::npos) logged.push_back(text);
    }
    EXPECT_EQ(c.logged, logged);
  }
}

const Float64 kInfinity = std::numeric_limits<Float64>::infinity();
const Float64 kNaN = std::numeric_limits<Float64>::quiet_NaN();

// The counts are increments between clamped percentages. GoesBack reaches 60, reports 0 for the
// drop to 30, then 40 to arrive at 100. A negative start counts as 0, and 1.7 or infinity as 100.
// NaN ends the loop as complete, so 50 is followed by the remaining 50. Increments of 0 produce no
// log line.
INSTANTIATE_TEST_SUITE_P(
    Progresses, ProgressLoopCases,
    ::testing::Values(
        LoopCase{"Thirds", {0.004, 0.5, 1.0}, {0, 50, 50},
                 {"QORCore: 50% complete", "QORCore: 100% complete"}},
        LoopCase{"Overshoot", {1.7}, {100}, {"QORCore: 100% complete"}},
        LoopCase{"NegativeFirst", {-1.0, 0.5, 1.0}, {0, 50, 50},
                 {"QORCore: 50% complete", "QORCore: 100% complete"}},
        LoopCase{"GoesBack", {0.6, 0.3, 1.0}, {60, 0, 40},
                 {"QORCore: 60% complete", "QORCore: 100% complete"}},
        LoopCase{"Infinity", {kInfinity}, {100}, {"QORCore: 100% complete"}},
        LoopCase{"NaN", {0.5, kNaN}, {50, 50},
                 {"QORCore: 50% complete", "QORCore: 100% complete"}}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

TEST(ProgressLoop, AFeatureCallOpensOneUnitOfOneAndStepsInPercent) {
  ScriptedWork script{{1.0}};
  RecordingProgress table;
  ProgressLoopState state;
  EXPECT_EQ(0, RunProgressLoop(script.Work(), kFeatureCallStepTotal, table.Suite(), state));
  // The step is opened with a total of 1, yet the increment is still in percent, hence 100.
  EXPECT_EQ((std::vector<std::string>{"BeginStep 1 1", "Step 100", "EndStep"}), table.Calls());
  EXPECT_EQ(1.0, state.GetLastProgress());
}

TEST(ProgressLoop, ACancelAnswers12CommitsAndClosesTheStepOnce) {
  ScriptedWork script{{0.1, 0.2, 1.0}};
  RecordingProgress table;
  table.CancelAtStep(1);
  ProgressLoopState state;
  EXPECT_EQ(kQorError_Aborted, RunProgressLoop(script.Work(), kTaskStepTotal, table.Suite(), state));
  EXPECT_EQ(1, script.steps);
  // A cancel still commits the work done so far, unlike a step error, which skips the commit.
  EXPECT_EQ(1, script.commits);
  EXPECT_EQ(1, script.stops);
  EXPECT_EQ((std::vector<std::string>{"BeginStep 1 100", "Step 10", "EndStep"}), table.Calls());
}

TEST(ProgressLoop, AStepErrorEndsWithoutCommitAndCallsTheStopHookOnce) {
  ScriptedWork script{{0.1, 0.2, 1.0}};
  script.failAt = 2;
  script.failCode = 8;
  RecordingProgress table;
  ProgressLoopState state;
  EXPECT_EQ(8, RunProgressLoop(script.Work(), kTaskStepTotal, table.Suite(), state));
  EXPECT_EQ(2, script.steps);
  EXPECT_EQ(0, script.commits);
  EXPECT_EQ(1, script.stops);
  // The failing second step also returns 0.25, but that value is not reported; otherwise a further
  // Step 15 would follow.
  EXPECT_EQ((std::vector<std::string>{"BeginStep 1 100", "Step 10", "EndStep"}), table.Calls());
}

TEST(ProgressLoop, AnExceptionClosesTheStepOnceAndIsPassedOn) {
  for (int source = 0; source < 2; ++source) {
    SCOPED_TRACE(source == 0 ? "thrown by the table" : "thrown by the step");
    ScriptedWork script{{0.5, 1.0}};
    RecordingProgress table;
    ProgressLoopWork work = script.Work();
    if (source == 0) {
      // The table throws on the second report, after one normal step, while the other source
      // throws on the very first step.
      table.ThrowAtStep(2);
    } else {
      work.mStep = [](Float64, QorError&) -> Float64 { throw std::runtime_error("step"); };
    }
    ProgressLoopState state;
    EXPECT_THROW(RunProgressLoop(work, kTaskStepTotal, table.Suite(), state), std::runtime_error);
    EXPECT_EQ(1, table.Count("EndStep"));
    EXPECT_EQ("EndStep", table.Calls().back());
    EXPECT_EQ(0, script.commits);
  }
}

TEST(ProgressLoop, RunsUntilTheProgressReachesOne) {
  std::vector<Float64> progresses;
  // Each step adds 0.4 percent, so at least 150 of the 250 whole-number increments must be 0.
  // Their sum must still be exactly 100, which shows that rounding loses nothing.
  for (int i = 1; i <= 250; ++i) progresses.push_back(i / 250.0);
  ScriptedWork script{progresses};
  RecordingProgress table;
  ProgressLoopState state;
  EXPECT_EQ(0, RunProgressLoop(script.Work(), kTaskStepTotal, table.Suite(), state));
  EXPECT_EQ(250, script.steps);
  SInt64 sum = 0;
  for (SInt64 n : table.StepCounts()) {
    EXPECT_GE(n, 0);
    sum += n;
  }
  EXPECT_EQ(100, sum);
}

}  // namespace
}  // namespace QOR
