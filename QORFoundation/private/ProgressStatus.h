// Nested progress steps with an abort flag, and their C table.
//
// A piece of work opens a step of a number of sub-steps that together make a part of the
// enclosing step, then advances it; every report is one fraction of the whole, from 0.0 to 1.0.
// Reports are throttled: one is made when the fraction moved by more than 0.01, when the work
// completes, or when 250 ms passed since the last one. The C view (GetSuite) lets plug-ins, the
// threading library and other libraries report without knowing this class; its functions never
// let an exception out.
//
// Any thread may call: the steps are serialised by the object's lock, the progress value and the
// abort flag are atomic, so an Abort from another thread is seen by the next Step.
#pragma once

#include "QORBasicTypes.h"

namespace QOR {

// One open step.
struct ProgressFrame {
  SInt64 total;   // sub-steps; 0 or less is a step that is already complete
  SInt64 done;    // sub-steps made
  Float64 base;   // the overall fraction at which the step starts
  Float64 scale;  // the share of the whole that the step covers
};

class ProgressStatusImpl;

// A source of performance-counter ticks. The default reads GetPerformanceCounter; tests inject
// their own to script the throttle.
using ProgressClock = SInt64 (*)(void* inContext);

class ProgressStatus {
 public:
  static constexpr Float64 kReportDelta = 0.01;
  static constexpr Float64 kReportIntervalMs = 250.0;
  // Fractions within this distance of 1.0 count as complete: nested steps whose shares add up
  // to 1.0 in Float64 may overshoot it by a few units in the last place.
  static constexpr Float64 kCompleteTolerance = 1e-9;

  ProgressStatus();
  ProgressStatus(ProgressClock inClock, void* inClockContext);
  virtual ~ProgressStatus();
  ProgressStatus(const ProgressStatus&) = delete;
  ProgressStatus& operator=(const ProgressStatus&) = delete;

  // The last reported fraction.
  virtual Float64 GetProgress() const;
  virtual bool IsAborted() const;
  virtual void Abort();
  // Called, under the lock, for every report; true asks the work to stop (and sets the abort
  // flag). The base answers IsAborted.
  virtual bool ReportProgress(Float64 inProgress);
  virtual void BeginStep(UInt64 inPart, SInt64 inTotal);
  // Advances the innermost step by inCount (clamped at its total); true when the work is to stop.
  virtual bool Step(SInt64 inCount);
  // Completes and closes the innermost step, reporting its end when it was not reached yet.
  virtual void EndStep();
  // Back to the state after construction (the time of the last report aside).
  virtual void Reset();

  // The C view; valid as long as the object.
  IProgressStatusSuite* GetSuite();
  // The number of open steps.
  SInt32 GetStepDepth() const;

 private:
  ProgressStatusImpl* mImpl;
};

}  // namespace QOR
