#include "QueueFillers.h"

#include <memory>

#include "FileIterator.h"
#include "LogMessage.h"
#include "Paths.h"

namespace QOR {
namespace {

constexpr char kComponent[] = "QORCore";

// Pushes a new copy of inPath; the copy is freed here when the queue refuses it.
bool PushCopy(QORThreading::ThreadSafeQueueBase& inQueue, const UTF8String& inPath) {
  auto copy = std::make_unique<UTF8String>(inPath);
  if (!inQueue.Push(copy.get())) return false;
  copy.release();  // the queue's taker owns it now
  return true;
}

void BrowseAndPush(QORThreading::ThreadSafeQueueBase& inQueue, const UTF8String& inFolder,
                   bool inRecursive) {
  std::vector<UTF8String> paths;
  const bool filesAvailable = ListFolder(inFolder.c_str(), paths, inRecursive);
  if (!filesAvailable) {
    QOR_ASSERT_FAILED(kComponent, "filesAvailable");
    return;
  }
  PushFilesToQueue()(inQueue, paths);
}

}  // namespace

void PushFilesToQueue::operator()(QORThreading::ThreadSafeQueueBase& inQueue,
                                  const std::vector<UTF8String>& inPaths) const {
  for (const UTF8String& path : inPaths) {
    if (!PushCopy(inQueue, path)) {
      QOR_LOG_INFO_PLAIN(kComponent, "%s", kFillQueueAbortedMessage);
      return;
    }
  }
  QOR_LOG_INFO_PLAIN(kComponent, "%s", kFillQueueDoneMessage);
}

void BrowseFolderAndPushToQueue::operator()(QORThreading::ThreadSafeQueueBase& inQueue) const {
  BrowseAndPush(inQueue, mFolder, false);
}

void BrowseFolderRecursivelyAndPushToQueue::operator()(
    QORThreading::ThreadSafeQueueBase& inQueue) const {
  BrowseAndPush(inQueue, mFolder, true);
}

bool IterateAndPushToQueue::operator()(const UTF8String& inFolder,
                                       QORThreading::ThreadSafeQueueBase& inQueue) const {
  for (FileIterator it(inFolder); it.IsValid(); ++it) {
    if (mRecursive && it.IsFolder()) {
      // IsFolder follows links; a linked folder could lead in circles or out of the tree.
      if (it.IsLink()) continue;
      if (!(*this)(it.GetPath(), inQueue)) return false;
      continue;
    }
    if (!PushCopy(inQueue, it.GetPath())) return false;
  }
  return true;
}

}  // namespace QOR
