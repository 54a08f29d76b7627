/*
 * Runs each path-filling strategy and checks which paths it pushes, in which order, and what it
 * logs. Two table tests cover the strategies, one on a working queue and one on an aborted queue.
 * Through a PathExecutor the order is StartFilling, Run, WaitForFilling, and only then are the
 * workers' fields, the queue's counters and the log read. Tests that call a strategy directly on a
 * ThreadSafeQueueBase see it without the executor, so no end marker is pushed and the walk's bool
 * answer becomes visible.
 */
#include "QueueFillers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "QueueTestSupport.h"

namespace QOR {
namespace {

using QORThreading::ThreadSafeQueueBase;
using Test::AsExecutors;
using Test::CollectingWorker;
using Test::CapturedEntry;
using Test::LogCapture;
using Test::MakeTreeWithLinkToRoot;
using Test::MakeWorkers;
using Test::PathExecutor;
using Test::TempFolder;

// One filler run through the executor with one worker: what the worker took, in order (paths
// relative to the folder), and what was logged.
struct FillCase {
  const char* name;
  // Starts the filler over the folder (a missing one when the case says so).
  std::function<QorError(PathExecutor&, const UTF8String&)> start;
  // When set, the filler gets a path inside the temporary folder that was never created.
  bool missingFolder;
  // Compared in order, so the table also fixes how entries are sorted: the link and the sub-folder
  // come before the files, and a recursive run gives "sub/c.txt" before "a.txt".
  std::vector<std::string> expected;
  size_t doneLines;
  size_t assertLines;
};

// Strips the root and its slash: with root "/t/root", "/t/root/sub/c.txt" becomes "sub/c.txt". A
// path outside the root, such as the list's "z", comes back unchanged. Including the slash in the
// comparison keeps "/t/root2/x" from matching.
std::string Relative(const std::string& inPath, const std::string& inRoot) {
  return inPath.compare(0, inRoot.size() + 1, inRoot + "/") == 0 ? inPath.substr(inRoot.size() + 1)
                                                                 : inPath;
}

TEST(QueueFillers, EachStrategyQueuesItsPathsThenOneEndMarker) {
  const std::vector<FillCase> cases = {
      {"list, in its own order",
       [](PathExecutor& e, const UTF8String&) {
         return e.StartFilling(PushFilesToQueue{{"z", "a", "m/n"}});
       },
       false, {"z", "a", "m/n"}, 1, 0},
      {"empty list",
       [](PathExecutor& e, const UTF8String&) { return e.StartFilling(PushFilesToQueue{}); },
       false, {}, 1, 0},
      {"plain listing",
       [](PathExecutor& e, const UTF8String& f) {
         return e.StartFilling(BrowseFolderAndPushToQueue{f});
       },
       false, {"up", "sub", "a.txt", "b.txt"}, 1, 0},
      {"recursive listing",
       [](PathExecutor& e, const UTF8String& f) {
         // Recursive runs queue files only: neither "sub" nor "up" appears, and "up" is not
         // entered although it leads back to the root.
         return e.StartFilling(BrowseFolderRecursivelyAndPushToQueue{f});
       },
       false, {"sub/c.txt", "a.txt", "b.txt"}, 1, 0},
      {"walk",
       [](PathExecutor& e, const UTF8String& f) {
         return e.StartFilling(IterateAndPushToQueue{f, false});
       },
       false, {"up", "sub", "a.txt", "b.txt"}, 1, 0},
      {"recursive walk",
       [](PathExecutor& e, const UTF8String& f) {
         return e.StartFilling(IterateAndPushToQueue{f, true});
       },
       false, {"sub/c.txt", "a.txt", "b.txt"}, 1, 0},
      {"plain listing of a missing folder",
       [](PathExecutor& e, const UTF8String& f) {
         return e.StartFilling(BrowseFolderAndPushToQueue{f});
       },
       true, {}, 0, 1},
      {"recursive listing of a missing folder",
       [](PathExecutor& e, const UTF8String& f) {
         return e.StartFilling(BrowseFolderRecursivelyAndPushToQueue{f});
       },
       true, {}, 0, 1},
      {"recursive walk of a missing folder",
       [](PathExecutor& e, const UTF8String& f) {
         // Unlike the two listings, the walk takes a missing folder as an empty one: no assertion
         // is logged and the run counts as done.
         return e.StartFilling(IterateAndPushToQueue{f, true});
       },
       true, {}, 1, 0},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const std::string root = MakeTreeWithLinkToRoot(temp);
    const std::string folder = c.missingFolder ? temp / "missing" : root;
    // Created anew for each case, so the exact line counts below hold for one run only.
    LogCapture log;
    auto workers = MakeWorkers(1);
    PathExecutor executor(AsExecutors(workers), true);
    ASSERT_EQ(c.start(executor, UTF8String(folder.c_str())), kQorError_NoError);
    EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
    // The filler has its own thread, so its log lines and pushes are final only after this
    // returns.
    executor.WaitForFilling();
    std::vector<std::string> taken;
    for (const std::string& path : workers[0]->mPaths) taken.push_back(Relative(path, root));
    EXPECT_EQ(taken, c.expected);
    EXPECT_TRUE(workers[0]->mSawEndMarker);
    // The extra item is the end marker of the single worker: three listed paths give 4 pushed
    // items, a missing folder gives 1.
    EXPECT_EQ(executor.GetQueue().GetPushedItems(), static_cast<SInt64>(c.expected.size() + 1));
    EXPECT_EQ(log.Count("Done with filling queue"), c.doneLines);
    EXPECT_EQ(log.Count("Aborted filling queue"), 0u);
    EXPECT_EQ(log.Count("ASSERT FAILED: filesAvailable"), c.assertLines);
  }
}

TEST(QueueFillers, AnEmptyListEndsEveryWorkerAtItsFirstTake) {
  LogCapture log;
  auto workers = MakeWorkers(3);
  PathExecutor executor(AsExecutors(workers), true);
  ASSERT_EQ(executor.StartFilling(PushFilesToQueue{}), kQorError_NoError);
  EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
  executor.WaitForFilling();
  for (const auto& worker : workers) {
    EXPECT_TRUE(worker->mSawEndMarker);
    EXPECT_EQ(worker->GetCount(), 0);
  }
  // One end marker per worker and no paths, while the "Done" line is still logged once per
  // filling, not per worker.
  EXPECT_EQ(executor.GetQueue().GetPushedItems(), 3);
  EXPECT_EQ(log.Count("Done with filling queue"), 1u);
}

TEST(QueueFillers, TheAssertionNamesItsSourceLocation) {
  TempFolder temp;
  LogCapture log;
  ThreadSafeQueueBase queue;
  // Called on the test's own thread without an executor, so nobody adds an end marker and the
  // pushed count below stays 0.
  BrowseFolderAndPushToQueue{UTF8String((temp / "missing").c_str())}(queue);
  ASSERT_EQ(log.Count("ASSERT FAILED: filesAvailable"), 1u);
  CapturedEntry entry{};
  for (const CapturedEntry& e : log.Entries()) {
    if (e.text.find("ASSERT FAILED") != std::string::npos) entry = e;
  }
  // The text stops after the comma, before the source line number, so edits that move the
  // assertion do not break the test.
  EXPECT_NE(entry.text.find("ASSERT FAILED: filesAvailable -> (QueueFillers.cpp, "), std::string::npos)
      << entry.text;
  EXPECT_EQ(entry.component, "QORCore");
  EXPECT_EQ(entry.severity, kLogSeverityError);
  EXPECT_EQ(queue.GetPushedItems(), 0);
}

// On an aborted queue no strategy pushes anything (the refused path is freed by the strategy);
// the list and listing strategies say so, the walk answers false and leaves the line to its
// caller.
TEST(QueueFillers, NothingIsQueuedOnceTheQueueIsAborted) {
  struct AbortCase {
    const char* name;
    // Only the walks report an outcome. The lambdas for the other strategies return a fixed false,
    // so for them the log and the pushed count carry the check.
    std::function<bool(ThreadSafeQueueBase&, const UTF8String&)> fill;
    size_t abortedLines;
  };
  const std::vector<AbortCase> cases = {
      {"list",
       [](ThreadSafeQueueBase& q, const UTF8String& f) {
         PushFilesToQueue{{f, f}}(q);
         return false;
       },
       1},
      {"plain listing",
       [](ThreadSafeQueueBase& q, const UTF8String& f) {
         BrowseFolderAndPushToQueue{f}(q);
         return false;
       },
       1},
      {"recursive listing",
       [](ThreadSafeQueueBase& q, const UTF8String& f) {
         BrowseFolderRecursivelyAndPushToQueue{f}(q);
         return false;
       },
       1},
      {"walk", [](ThreadSafeQueueBase& q, const UTF8String& f) {
         return IterateAndPushToQueue{f, false}(q);
       }, 0},
      {"recursive walk", [](ThreadSafeQueueBase& q, const UTF8String& f) {
         return IterateAndPushToQueue{f, true}(q);
       }, 0},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const std::string root = MakeTreeWithLinkToRoot(temp);
    LogCapture log;
    ThreadSafeQueueBase queue;
    // Aborting before the fill makes the very first push fail, which leaves no race over how many
    // paths got in.
    queue.DoAbort();
    EXPECT_FALSE(c.fill(queue, UTF8String(root.c_str())));
    EXPECT_EQ(queue.GetPushedItems(), 0);
    EXPECT_EQ(log.Count("Aborted filling queue"), c.abortedLines);
    EXPECT_EQ(log.Count("Done with filling queue"), 0u);
  }
}

// The executor logs the walk's outcome, which the walk itself does not.
TEST(QueueFillers, TheExecutorLogsAnAbortedWalk) {
  TempFolder temp;
  const std::string root = MakeTreeWithLinkToRoot(temp);
  LogCapture log;
  auto workers = MakeWorkers(1);
  PathExecutor executor(AsExecutors(workers), true);
  executor.GetQueue().DoAbort();
  ASSERT_EQ(executor.StartFilling(IterateAndPushToQueue{UTF8String(root.c_str()), true}),
            kQorError_NoError);
  // Run still answers no error: the refused take shows only in the worker's own result, read below
  // with GetResult.
  EXPECT_EQ(executor.Run(nullptr), kQorError_NoError);
  executor.WaitForFilling();
  EXPECT_TRUE(workers[0]->mTakeRefused);
  EXPECT_EQ(executor.GetResult(0), kQorError_Aborted);
  EXPECT_EQ(log.Count("Aborted filling queue"), 1u);
  // Neither a path nor the worker's end marker gets into an aborted queue.
  EXPECT_EQ(executor.GetQueue().GetPushedItems(), 0);
}

}  // namespace
}  // namespace QOR
