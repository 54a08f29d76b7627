// Threads, sleeping, the monotonic clock and the recursive mutex on Linux.
#include <cstddef>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "CriticalSection.h"
#include "Platform.h"

extern "C" int __cxa_atexit(void (*handler)(void*), void* context, void* dso);
extern "C" void* __dso_handle;

namespace QOR {
namespace Platform {

// Passing this module's own __dso_handle ties the handler to it: the handler runs when the module
// is unloaded or, failing that, at process exit. True means it was registered.
bool RegisterUnloadHandler(void (*handler)(void*), void* context) {
  return ::__cxa_atexit(handler, context, &__dso_handle) == 0;
}

UInt64 CurrentThreadId() {
  // Narrowing to 32 bits first keeps the wider result from being sign-extended.
  return static_cast<UInt64>(static_cast<UInt32>(::syscall(SYS_gettid)));
}

void SleepMs(UInt32 ms) {
  if (ms == 0) {
    ::sched_yield();
    return;
  }
  struct timespec request;
  request.tv_sec = static_cast<time_t>(ms / 1000u);
  // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  request.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  // An interrupted nanosleep writes the time left back into request, so a signal resumes the wait
  // instead of restarting it. Any other error ends the sleep early.
  while (::nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

SInt64 MonotonicNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<SInt64>(now.tv_sec) * 1000000000LL + static_cast<SInt64>(now.tv_nsec);
}

static_assert(sizeof(pthread_mutex_t) <= kRecursiveMutexStorageSize, "mutex storage too small");
static_assert(alignof(pthread_mutex_t) <= alignof(std::max_align_t), "mutex storage misaligned");

bool InitRecursiveMutex(void* storage) {
  pthread_mutexattr_t attributes;
  if (::pthread_mutexattr_init(&attributes) != 0) return false;
  // The second call runs only if the type was set. On false the storage holds no mutex and must
  // not be locked, unlocked or destroyed.
  bool made = ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              ::pthread_mutex_init(static_cast<pthread_mutex_t*>(storage), &attributes) == 0;
  ::pthread_mutexattr_destroy(&attributes);
  return made;
}

void DestroyRecursiveMutex(void* storage) {
  ::pthread_mutex_destroy(static_cast<pthread_mutex_t*>(storage));
}

void LockMutex(void* storage) { ::pthread_mutex_lock(static_cast<pthread_mutex_t*>(storage)); }

void UnlockMutex(void* storage) { ::pthread_mutex_unlock(static_cast<pthread_mutex_t*>(storage)); }

}  // namespace Platform
}  // namespace QOR
