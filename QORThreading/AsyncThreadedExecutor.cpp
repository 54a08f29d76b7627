/*
 * Feeds one locked queue of functions to threads that are started as work arrives, up to a fixed
 * limit. RunAsync queues a function and raises the pending count; ThreadBody takes the oldest,
 * runs it without the lock and then lowers the count, which Wait watches. The threads hold the
 * shared state, not the executor, and end once stopping is set and the queue is empty.
 */
#include "AsyncThreadedExecutor.h"

#include <exception>
#include <utility>

#include "CBoundaryGuard.h"
#include "Log.h"

namespace QORThreading {
namespace {

constexpr const char kComponent[] = "QORThreading";

constexpr const char kFunctionFailure[] = "exception thrown in asynchronous function";

}  // namespace

AsyncThreadedExecutor::AsyncThreadedExecutor(QOR::SInt32 inThreadCount, bool)
    : mThreadCount(inThreadCount < 1 ? 1 : inThreadCount), mState(std::make_shared<State>()) {}

AsyncThreadedExecutor::~AsyncThreadedExecutor() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mState->mMutex);
    mState->mStopping = true;
    // Taken out under the lock but joined outside it, because the threads need this mutex to
    // finish the queue.
    threads.swap(mThreads);
  }
  mState->mWorkAvailable.notify_all();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      // Released from one of its own functions: the thread finishes the queue on the shared
      // state and ends; it must not wait for itself.
      thread.detach();
    } else {
      thread.join();
    }
  }
}

QOR::QorError AsyncThreadedExecutor::RunAsync(std::function<void()> inFunction, QOR::SInt32) {
  if (!inFunction) return QOR::kQorError_InvalidParameter;
  {
    std::lock_guard<std::mutex> lock(mState->mMutex);
    if (mState->mStopping) return QOR::kQorError_Failure;
    try {
      // A call adds a thread while there are fewer than the limit, even if others are idle: with a
      // limit of 4, three calls give three threads.
      if (static_cast<QOR::SInt32>(mThreads.size()) < mThreadCount) {
        mThreads.emplace_back(&AsyncThreadedExecutor::ThreadBody, mState);
      }
    } catch (...) {
      // One thread is enough to empty the queue, so a failed start is an error only when there is
      // none.
      if (mThreads.empty()) {
        QOR_LOG_ERROR(kComponent, "could not start a thread for an asynchronous function");
        return QOR::kQorError_Failure;
      }
    }
    try {
      mState->mQueue.push_back(std::move(inFunction));
    } catch (...) {
      return QOR::kQorError_OutOfMemory;
    }
    // Raised under the same lock as the push, so no thread can lower the count for this function
    // first.
    ++mState->mPending;
  }
  mState->mWorkAvailable.notify_one();
  return QOR::kQorError_NoError;
}

void AsyncThreadedExecutor::Wait() {
  std::unique_lock<std::mutex> lock(mState->mMutex);
  mState->mIdle.wait(lock, [this] { return mState->mPending == 0; });
}

void AsyncThreadedExecutor::ThreadBody(std::shared_ptr<State> inState) {
  QOR::GuardCBoundaryVoid(kComponent, "exception thrown in an asynchronous thread", [&] {
    for (;;) {
      std::function<void()> function;
      {
        std::unique_lock<std::mutex> lock(inState->mMutex);
        inState->mWorkAvailable.wait(
            lock, [&inState] { return inState->mStopping || !inState->mQueue.empty(); });
        if (inState->mQueue.empty()) return;  // stopping, and everything handed over has run
        function = std::move(inState->mQueue.front());
        inState->mQueue.pop_front();
      }
      QOR::GuardCBoundaryVoid(kComponent, kFunctionFailure, function);
      function = nullptr;  // what the function captured goes before anyone hears it has run
      {
        // Changed under the lock so that Wait cannot miss it between testing the count and going
        // to sleep.
        std::lock_guard<std::mutex> lock(inState->mMutex);
        --inState->mPending;
      }
      inState->mIdle.notify_all();
    }
  });
}

std::shared_ptr<AsyncThreadedExecutor> CreateAsyncThreadedExecutor(QOR::SInt32 inThreadCount,
                                                                   bool inDedicatedThreads) {
  return std::make_shared<AsyncThreadedExecutor>(inThreadCount, inDedicatedThreads);
}

}  // namespace QORThreading
