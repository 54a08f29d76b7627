// Which sanitizer a test program was built with, known at compile time, so a test that cannot run
// under one (a death test or a fork from a process that already runs threads, under
// ThreadSanitizer) is skipped there with its reason instead of being disabled everywhere.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define QOR_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QOR_UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifndef QOR_UNDER_THREAD_SANITIZER
#define QOR_UNDER_THREAD_SANITIZER 0
#endif

// Skips the rest of the current test when built with ThreadSanitizer; reason says why.
#define QOR_SKIP_UNDER_THREAD_SANITIZER(reason)                       \
  do {                                                                \
    if (QOR_UNDER_THREAD_SANITIZER) {                                 \
      GTEST_SKIP() << "not run under ThreadSanitizer: " << (reason);  \
    }                                                                 \
  } while (0)
