// A count-down latch for ordering threads in tests. Every wait has a 20-second limit and answers
// false when the count was not reached, so a broken ordering fails its test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace QOR {
namespace Test {

class Latch {
 public:
  explicit Latch(int inCount) : mCount(inCount) {}
  void CountDown() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCount > 0 && --mCount == 0) mReached.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mReached.wait_for(lock, std::chrono::seconds(20), [this] { return mCount == 0; });
  }
  bool ArriveAndWait() {
    CountDown();
    return Wait();
  }
  // Opens the latch whatever its count.
  void Release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCount = 0;
    mReached.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mReached;
  int mCount;
};

}  // namespace Test
}  // namespace QOR
