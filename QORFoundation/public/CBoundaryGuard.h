// The one guard around every function handed across a C boundary (exports, table functions,
// callbacks and thread entry points).
//
// GuardCBoundary runs the body and answers its result. Whatever the body throws is caught and
// logged once ("<component>: <text>"), and the boundary's failure answer is returned:
// outOfMemory for std::bad_alloc, onFailure for anything else. Only a forced unwind (thread
// cancellation) is passed on: it must leave the function, which is why guarded functions are
// never marked noexcept. The line logged names the guarded function's source file and line.
#pragma once

#include <cxxabi.h>

#include <new>
#include <type_traits>
#include <utility>

#include "LogMessage.h"
#include "QORBasicTypes.h"

namespace QOR {

namespace Detail {
inline void LogGuardFailure(const char* component, const char* text, const char* file, int line) {
  LogMessage(SourceBaseName(file), line, kLogFlagError, kLogSeverityError, component, "%s", text);
}
}  // namespace Detail

// The runtime's forced-unwind object has no storage of its own, so binding the handler's reference
// trips the null-reference check; nothing else in a guard binds a reference.
#define QOR_GUARD_NO_NULL_CHECK __attribute__((no_sanitize("null")))

template <typename Result, typename Body>
QOR_GUARD_NO_NULL_CHECK Result GuardCBoundary(const char* component, const char* text, Result onFailure, Result outOfMemory,
                      Body&& body, const char* file = __builtin_FILE(),
                      int line = __builtin_LINE()) {
  try {
    return std::forward<Body>(body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    Detail::LogGuardFailure(component, text, file, line);
    return outOfMemory;
  } catch (...) {
    Detail::LogGuardFailure(component, text, file, line);
    return onFailure;
  }
}

// The same guard for a boundary that answers nothing.
template <typename Body>
QOR_GUARD_NO_NULL_CHECK void GuardCBoundaryVoid(const char* component, const char* text, Body&& body,
                        const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  try {
    std::forward<Body>(body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    Detail::LogGuardFailure(component, text, file, line);
  }
}

// A boundary that answers a QorError: 13 when memory ran out, onFailure (11 unless told) else.
template <typename Body>
SInt32 GuardQorError(const char* component, const char* text, Body&& body,
                     SInt32 onFailure = kQorError_Exception, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE()) {
  return GuardCBoundary<SInt32>(
      component, text, onFailure, kQorError_OutOfMemory,
      [&]() -> SInt32 { return static_cast<SInt32>(body()); }, file, line);
}

}  // namespace QOR
