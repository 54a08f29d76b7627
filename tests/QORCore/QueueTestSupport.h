// Shared by the queued executor's and the queue fillers' tests: a worker that records the paths
// it takes, a way to wait for a condition without hanging, and a folder with files, a sub-folder
// and a link back to itself.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RunQueuedExecutor.h"
#include "TempFolder.h"
#include "UTF8String.h"

namespace QOR {
namespace Test {

using PathWorker = QueuedExecutorBase<UTF8String>;
using PathExecutor = RunQueuedExecutor<UTF8String>;

// Takes paths until an end marker or a refused take. The recorded state is read by the test only
// after the run has joined the worker.
class CollectingWorker : public PathWorker {
 public:
  // Ends, without taking more, once it has taken this many paths (-1: no limit).
  int mTakeLimit = -1;
  // Runs after each path it takes, on the worker's thread.
  std::function<void(CollectingWorker&)> mOnItem;

  std::vector<std::string> mPaths;
  bool mSawEndMarker = false;
  bool mTakeRefused = false;

  QorError Execute() override {
    if (mQueue == nullptr) return kQorError_InvalidParameter;
    for (;;) {
      if (mTakeLimit >= 0 && static_cast<int>(mPaths.size()) >= mTakeLimit) {
        return kQorError_NoError;
      }
      void* item = nullptr;
      if (!mQueue->Pop(&item, QORThreading::ThreadSafeQueueBase::kWaitForever)) {
        mTakeRefused = true;
        return kQorError_Aborted;
      }
      if (item == nullptr) {
        mSawEndMarker = true;
        return kQorError_NoError;
      }
      std::unique_ptr<UTF8String> path(static_cast<UTF8String*>(item));
      mPaths.emplace_back(path->c_str());
      IncrementCount();
      if (mOnItem) mOnItem(*this);
    }
  }
};

inline std::vector<std::shared_ptr<CollectingWorker>> MakeWorkers(int inCount) {
  std::vector<std::shared_ptr<CollectingWorker>> workers;
  for (int i = 0; i < inCount; ++i) workers.push_back(std::make_shared<CollectingWorker>());
  return workers;
}

inline RunExecutor::Executors AsExecutors(
    const std::vector<std::shared_ptr<CollectingWorker>>& inWorkers) {
  return RunExecutor::Executors(inWorkers.begin(), inWorkers.end());
}

// Polls inCondition for up to 20 seconds; false when it never held.
inline bool WaitUntil(const std::function<bool()>& inCondition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!inCondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// inCount paths "/p/<i>", in order.
inline std::vector<UTF8String> NumberedPaths(int inCount) {
  std::vector<UTF8String> paths;
  for (int i = 0; i < inCount; ++i) paths.emplace_back("/p/" + std::to_string(i));
  return paths;
}

// <temp>/root holding "a.txt", "b.txt", "sub/c.txt" and "up", a link to root itself, which a
// walk that entered linked folders would never leave.
inline std::string MakeTreeWithLinkToRoot(const TempFolder& inTemp) {
  inTemp.WriteFile("root/a.txt", "a");
  inTemp.WriteFile("root/b.txt", "b");
  inTemp.WriteFile("root/sub/c.txt", "c");
  std::filesystem::create_directory_symlink(inTemp / "root", inTemp / "root/up");
  return inTemp / "root";
}

}  // namespace Test
}  // namespace QOR
