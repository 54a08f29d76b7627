// The strategies that fill a queue of paths for a RunQueuedExecutor: a given list, the plain
// listing of a folder, its recursive listing, or a walk of it with the file iterator.
//
// Each pushes a new QOR::UTF8String per path; the queue's taker owns it from then on. A path
// whose push the queue refuses (the queue was aborted) is deleted here, and nothing after it is
// pushed. Linked folders are never entered: a recursive listing or walk passes over them.
#pragma once

#include <vector>

#include "QORThreading.h"
#include "UTF8String.h"

namespace QOR {

// Information lines of the filler (component "QORCore", without location).
constexpr char kFillQueueDoneMessage[] = "Done with filling queue";
constexpr char kFillQueueAbortedMessage[] = "Aborted filling queue";

// Pushes the paths in list order.
struct PushFilesToQueue {
  std::vector<UTF8String> mPaths;

  void operator()(QORThreading::ThreadSafeQueueBase& inQueue) const { (*this)(inQueue, mPaths); }
  // Logs "Aborted filling queue" at the first refused push (the rest is not pushed), else
  // "Done with filling queue" after the last path.
  void operator()(QORThreading::ThreadSafeQueueBase& inQueue,
                  const std::vector<UTF8String>& inPaths) const;
};

// Pushes the folder's entries (files and folders, sorted) as PushFilesToQueue does. A folder that
// cannot be listed logs "ASSERT FAILED: filesAvailable" and pushes nothing.
struct BrowseFolderAndPushToQueue {
  UTF8String mFolder;

  void operator()(QORThreading::ThreadSafeQueueBase& inQueue) const;
};

// The same over the recursive listing: files only, depth first in sorted order, linked folders
// never entered.
struct BrowseFolderRecursivelyAndPushToQueue {
  UTF8String mFolder;

  void operator()(QORThreading::ThreadSafeQueueBase& inQueue) const;
};

// Walks the folder with QOR::FileIterator and pushes each entry's path. With mRecursive a folder
// is walked in its place (a linked folder is passed over, neither entered nor pushed); without
// it, folders are pushed like files. Logs nothing itself: false when a push was refused (the walk
// ends there), true after the last entry. A folder that cannot be read has no entries.
struct IterateAndPushToQueue {
  UTF8String mFolder;
  bool mRecursive = false;

  bool operator()(QORThreading::ThreadSafeQueueBase& inQueue) const {
    return (*this)(mFolder, inQueue);
  }
  bool operator()(const UTF8String& inFolder, QORThreading::ThreadSafeQueueBase& inQueue) const;
};

}  // namespace QOR
