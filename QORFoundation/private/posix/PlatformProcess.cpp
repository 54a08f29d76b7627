// Threads, sleeping, the monotonic clock and the recursive mutex on Linux.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "Platform.h"

namespace QOR {
namespace Platform {

UInt64 CurrentThreadId() {
  return static_cast<UInt64>(static_cast<UInt32>(::syscall(SYS_gettid)));
}

void SleepMs(UInt32 ms) {
  if (ms == 0) {
    ::sched_yield();
    return;
  }
  struct timespec request;
  request.tv_sec = static_cast<time_t>(ms / 1000u);
  request.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  while (::nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

SInt64 MonotonicNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<SInt64>(now.tv_sec) * 1000000000LL + static_cast<SInt64>(now.tv_nsec);
}

struct RecursiveMutex {
  pthread_mutex_t mutex;
};

RecursiveMutex* CreateRecursiveMutex() {
  RecursiveMutex* result = new (std::nothrow) RecursiveMutex;
  if (result == nullptr) return nullptr;
  pthread_mutexattr_t attributes;
  ::pthread_mutexattr_init(&attributes);
  ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  ::pthread_mutex_init(&result->mutex, &attributes);
  ::pthread_mutexattr_destroy(&attributes);
  return result;
}

void DestroyRecursiveMutex(RecursiveMutex* mutex) {
  if (mutex == nullptr) return;
  ::pthread_mutex_destroy(&mutex->mutex);
  delete mutex;
}

void LockMutex(RecursiveMutex* mutex) { ::pthread_mutex_lock(&mutex->mutex); }

void UnlockMutex(RecursiveMutex* mutex) { ::pthread_mutex_unlock(&mutex->mutex); }

}  // namespace Platform
}  // namespace QOR
