/*
 * Checks the guards that keep C++ exceptions from crossing a C boundary. Each guard runs a body
 * that may throw, turns the exception into an answer where it has one to give, and logs one line.
 * The last test cancels a thread inside a guard, where the unwind must pass through without a log
 * line.
 */
#include "CBoundaryGuard.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "LogCapture.h"

namespace QOR {
namespace {

enum class Throw { kNothing, kBadAlloc, kRuntimeError, kInteger };

void Raise(Throw kind) {
  switch (kind) {
    case Throw::kNothing: return;
    case Throw::kBadAlloc: throw std::bad_alloc();
    case Throw::kRuntimeError: throw std::runtime_error("broken");
    // An int is not derived from std::exception, so it tests that the guards catch foreign types
    // too.
    case Throw::kInteger: throw 7;
  }
}

// One kind of throw with the answer expected from each guard and the number of log lines.
struct GuardCase {
  Throw kind;
  SInt32 qorAnswer;   // through GuardQorError
  int tableAnswer;    // through GuardCBoundary with the table's own values (-1 failure, -2 memory)
  size_t lines;
};

TEST(CBoundaryGuard, AnswersAndLogsOnceWhateverTheBodyThrows) {
  const GuardCase cases[] = {
      {Throw::kNothing, 5, 42, 0},
      {Throw::kBadAlloc, kQorError_OutOfMemory, -2, 1},
      {Throw::kRuntimeError, kQorError_Exception, -1, 1},
      {Throw::kInteger, kQorError_Exception, -1, 1},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    {
      QOR::Test::LogCapture log;
      EXPECT_EQ(GuardQorError("Comp", "exception thrown in Export", [&] {
                  Raise(c.kind);
                  return 5;
                }),
                c.qorAnswer);
      ASSERT_EQ(log.Texts().size(), c.lines);
      if (c.lines == 1) {
        // The guarded function's own file and line, not the guard's.
        EXPECT_EQ(log.Texts()[0].rfind("Comp: exception thrown in Export -> (CBoundaryGuardTest.cpp, ", 0), 0u)
            << log.Texts()[0];
      }
    }
    {
      QOR::Test::LogCapture log;
      EXPECT_EQ(GuardCBoundary<int>("Comp", "table", -1, -2, [&] {
                  Raise(c.kind);
                  return 42;
                }),
                c.tableAnswer);
      EXPECT_EQ(log.Texts().size(), c.lines);
    }
    {
      QOR::Test::LogCapture log;
      bool ran = false;
      // The void guard has no answer to compare, so the flag shows whether the body ran to its
      // end.
      GuardCBoundaryVoid("Comp", "callback", [&] {
        Raise(c.kind);
        ran = true;
      });
      EXPECT_EQ(ran, c.kind == Throw::kNothing);
      EXPECT_EQ(log.Texts().size(), c.lines);
    }
  }
}

// The fourth argument replaces the general exception answer, but memory exhaustion keeps its own
// code.
TEST(CBoundaryGuard, AnExplicitFailureAnswerIsUsedForOtherExceptionsOnly) {
  QOR::Test::LogCapture log;
  EXPECT_EQ(GuardQorError("C", "t", []() -> SInt32 { throw 1; }, kQorError_Failure), kQorError_Failure);
  EXPECT_EQ(GuardQorError("C", "t", []() -> SInt32 { throw std::bad_alloc(); }, kQorError_Failure),
            kQorError_OutOfMemory);
}

// Cancelling a thread unwinds it with a forced unwind, which a guard must pass on: swallowing it
// aborts the process.
std::atomic<bool> gCancelReached{false};

void* CancelledBody(void*) {
  GuardCBoundaryVoid("Comp", "thread", [] {
    gCancelReached = true;
    // The loop has no exit of its own; pthread_testcancel is the point where the cancellation
    // takes effect.
    for (;;) pthread_testcancel();
  });
  return reinterpret_cast<void*>(1);  // never reached
}

TEST(CBoundaryGuard, PassesAForcedUnwindOn) {
  QOR::Test::LogCapture log;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, &CancelledBody, nullptr), 0);
  while (!gCancelReached) sched_yield();
  // The wait above ensures that the cancellation arrives while the thread is inside the guard.
  ASSERT_EQ(pthread_cancel(thread), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_TRUE(log.Texts().empty());
}

}  // namespace
}  // namespace QOR
