/*
 * Passes pointers from pushers to poppers in first-in, first-out order, with one mutex over the
 * items, the limit, the abort flag and the counters. Push sleeps on one condition and Pop on the
 * other, and each wakes the opposite side after a change. Aborting ends both kinds of wait but
 * leaves the items in place for PopIgnoringAbort.
 */
#include "ThreadSafeQueueBase.h"

#include <chrono>

namespace QORThreading {

using QOR::SInt32;
using QOR::SInt64;

void ThreadSafeQueueBase::SetMaxCount(SInt64 inMaxCount) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mMaxCount = inMaxCount;
  }
  // Wakes all pushers, as a higher limit may make room for several. A lower limit removes nothing:
  // with 5 items and a new limit of 3, pushers wait until 2 are left.
  mRoomAvailable.notify_all();
}

SInt64 ThreadSafeQueueBase::GetMaxCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mMaxCount;
}

bool ThreadSafeQueueBase::Push(void* inItem) {
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mAborted && IsFull()) {
      ++mWaitingPushers;
      mRoomAvailable.wait(lock, [this] { return mAborted || !IsFull(); });
      --mWaitingPushers;
    }
    if (mAborted) return false;
    try {
      mItems.push_back(inItem);
    } catch (...) {
      return false;  // no room for the item: it stays with the caller
    }
    // Counted only after a successful append, so pushed minus popped equals the number of items
    // held.
    ++mPushed;
    wake = mWaitingPoppers > 0;
  }
  if (wake) mItemAvailable.notify_one();
  return true;
}

// The caller must hold the mutex and have checked that the queue is not empty.
void* ThreadSafeQueueBase::TakeFront() {
  void* item = mItems.front();
  mItems.pop_front();
  ++mPopped;
  return item;
}

bool ThreadSafeQueueBase::Pop(void** outItem, SInt32 inTimeoutMs) {
  if (outItem == nullptr) return false;
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(mMutex);
    auto ready = [this] { return mAborted || !mItems.empty(); };
    if (!ready() && inTimeoutMs != kNoWait) {
      ++mWaitingPoppers;
      if (inTimeoutMs < 0) {
        mItemAvailable.wait(lock, ready);
      } else {
        // A fixed deadline keeps wake-ups that find no item from extending the total wait.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(inTimeoutMs);
        mItemAvailable.wait_until(lock, deadline, ready);
      }
      --mWaitingPoppers;
    }
    // Abort wins over waiting items: Pop refuses them even when the queue is not empty.
    if (mAborted || mItems.empty()) return false;
    *outItem = TakeFront();
    wake = mWaitingPushers > 0;
  }
  if (wake) mRoomAvailable.notify_one();
  return true;
}

bool ThreadSafeQueueBase::PopIgnoringAbort(void** outItem) {
  if (outItem == nullptr) return false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mItems.empty()) return false;
    *outItem = TakeFront();
    wake = mWaitingPushers > 0;
  }
  if (wake) mRoomAvailable.notify_one();
  return true;
}

SInt64 ThreadSafeQueueBase::GetCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<SInt64>(mItems.size());
}

SInt64 ThreadSafeQueueBase::GetPushedItems() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPushed;
}

SInt64 ThreadSafeQueueBase::GetPoppedItems() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPopped;
}

void ThreadSafeQueueBase::DoAbort() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Set under the mutex so that a thread about to sleep cannot miss it; nothing sets it back.
    mAborted = true;
  }
  mItemAvailable.notify_all();
  mRoomAvailable.notify_all();
}

bool ThreadSafeQueueBase::IsAborted() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mAborted;
}

QOR::SInt32 ThreadSafeQueueBase::GetWaitingCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWaitingPoppers + mWaitingPushers;
}

}  // namespace QORThreading
