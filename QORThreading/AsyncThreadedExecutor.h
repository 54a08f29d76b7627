// Runs functions on threads of its own while the caller goes on.
//
// RunAsync hands a function to the executor's threads and returns at once; Wait blocks until
// every function handed over so far has returned. The destructor runs what is still queued and
// joins its threads, so nothing it started outlives it: whoever tears a pipeline down first
// aborts the queue the functions may wait on, then releases the executor. A function that
// throws is logged; the thread goes on with the next one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QORBasicTypes.h"

namespace QORThreading {

class AsyncThreadedExecutor {
 public:
  // inThreadCount below 1 gives 1. inDedicatedThreads is accepted for callers written against
  // pooled implementations; the threads are always the executor's own, made at the first
  // RunAsync.
  AsyncThreadedExecutor(QOR::SInt32 inThreadCount, bool inDedicatedThreads);
  virtual ~AsyncThreadedExecutor();
  AsyncThreadedExecutor(const AsyncThreadedExecutor&) = delete;
  AsyncThreadedExecutor& operator=(const AsyncThreadedExecutor&) = delete;

  // Queues inFunction for the executor's threads and returns at once. inFlags is reserved (0).
  // 2 for an empty function; 1 when no thread could be started (the function is then dropped).
  virtual QOR::QorError RunAsync(std::function<void()> inFunction, QOR::SInt32 inFlags);
  // Waits until every function handed over so far has returned. Not to be called from one of
  // those functions.
  virtual void Wait();

  QOR::SInt32 GetThreadCount() const { return mThreadCount; }

 private:
  // Shared with the threads, so that a thread released from inside one of its own functions
  // can still finish safely after the executor is gone.
  struct State {
    std::mutex mMutex;
    std::condition_variable mWorkAvailable;
    std::condition_variable mIdle;
    std::deque<std::function<void()>> mQueue;
    QOR::SInt64 mPending = 0;  // handed over and not yet returned
    bool mStopping = false;
  };
  static void ThreadBody(std::shared_ptr<State> inState);

  QOR::SInt32 mThreadCount;
  std::shared_ptr<State> mState;
  std::vector<std::thread> mThreads;  // guarded by mState->mMutex
};

// The executor the core fills its queues from; never null.
std::shared_ptr<AsyncThreadedExecutor> CreateAsyncThreadedExecutor(QOR::SInt32 inThreadCount,
                                                                   bool inDedicatedThreads);

}  // namespace QORThreading
