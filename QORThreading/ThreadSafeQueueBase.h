// A bounded queue of opaque items (void*) shared by producers and consumers on any threads.
//
// Push waits while the queue holds its maximum; Pop waits for an item up to a timeout. DoAbort
// wakes every waiter: from then on Push and Pop answer false, and an item whose push was refused
// stays with the caller. The queue never frees items; PopIgnoringAbort lets the owner drain what
// is still waiting after an abort, so an aborted pipeline can free every item.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "QORBasicTypes.h"

namespace QORThreading {

class ThreadSafeQueueBase {
 public:
  // Timeouts of Pop: wait without limit, or not at all.
  static constexpr QOR::SInt32 kWaitForever = -1;
  static constexpr QOR::SInt32 kNoWait = 0;

  ThreadSafeQueueBase() = default;
  // Items still waiting are not freed: their owner drains them first.
  virtual ~ThreadSafeQueueBase() = default;
  ThreadSafeQueueBase(const ThreadSafeQueueBase&) = delete;
  ThreadSafeQueueBase& operator=(const ThreadSafeQueueBase&) = delete;

  // The most items that may wait; 0 or less: no limit (the initial state).
  void SetMaxCount(QOR::SInt64 inMaxCount);
  QOR::SInt64 GetMaxCount() const;

  // Appends inItem (null is a valid item), waiting while the queue is full; false only when the
  // queue was aborted, before or while waiting (or, rarely, when memory ran out).
  bool Push(void* inItem);
  // Takes the oldest item, waiting up to inTimeoutMs (kWaitForever, or any negative value: no
  // limit; kNoWait: not at all); false when no item was taken (timeout, abort or null outItem).
  bool Pop(void** outItem, QOR::SInt32 inTimeoutMs);
  // Takes the oldest item without waiting, also after an abort; false when none waits.
  bool PopIgnoringAbort(void** outItem);

  QOR::SInt64 GetCount() const;
  QOR::SInt64 GetPushedItems() const;
  QOR::SInt64 GetPoppedItems() const;

  // Threads waiting in Pop or Push right now.
  QOR::SInt32 GetWaitingCount() const;

  void DoAbort();
  bool IsAborted() const;

 private:
  bool IsFull() const { return mMaxCount > 0 && static_cast<QOR::SInt64>(mItems.size()) >= mMaxCount; }
  void* TakeFront();

  mutable std::mutex mMutex;
  std::condition_variable mItemAvailable;
  std::condition_variable mRoomAvailable;
  std::deque<void*> mItems;
  QOR::SInt64 mMaxCount = 0;
  QOR::SInt64 mPushed = 0;
  QOR::SInt64 mPopped = 0;
  bool mAborted = false;
  // Threads waiting in Pop and in Push: nobody is woken when nobody waits.
  QOR::SInt32 mWaitingPoppers = 0;
  QOR::SInt32 mWaitingPushers = 0;
};

}  // namespace QORThreading
