// The pool initialiser that a process keeps while it uses the threading library.
//
// Our executors start a fresh thread per worker, so there is no pool to set up: the initialiser
// owns no threads and holds no process-wide state. It keeps the requested thread count
// (-1: as many as the machine offers) only so that it can be reported.
#pragma once

#include "QORBasicTypes.h"

namespace QORThreading {

class ThreadPoolManagementInitializer {
 public:
  explicit ThreadPoolManagementInitializer(QOR::SInt32 inThreadCount) : mThreadCount(inThreadCount) {}
  ~ThreadPoolManagementInitializer() = default;
  ThreadPoolManagementInitializer(const ThreadPoolManagementInitializer&) = delete;
  ThreadPoolManagementInitializer& operator=(const ThreadPoolManagementInitializer&) = delete;

  QOR::SInt32 GetThreadCount() const { return mThreadCount; }

 private:
  QOR::SInt32 mThreadCount;
};

}  // namespace QORThreading
