// QORThreading: the library's own threading services.
//
// What the core relies on: every worker runs on a fresh thread of its own, all at once; thread
// bodies catch every exception; progress and cancel are driven from the thread that called Run;
// an abort wakes every waiter; a queue can be drained after an abort; nothing is process-wide,
// so two pipelines run side by side without sharing anything.
//
// A pipeline of a filler (an AsyncThreadedExecutor) and workers (a RunExecutor) over one
// ThreadSafeQueueBase is torn down in this order: abort the queue, release (join) the
// asynchronous executor, drain what still waits with PopIgnoringAbort, release the queue.
#pragma once

#include "AsyncThreadedExecutor.h"
#include "ExecutorBase.h"
#include "RunExecutor.h"
#include "ThreadPoolManagementInitializer.h"
#include "ThreadSafeQueueBase.h"

namespace QORThreading {

// The name of the implementation, for the log.
const char* GetName();

}  // namespace QORThreading
