/*
 * Turns a printf-style log call into a LogEntry, keeps the latest errors for the host and passes
 * the entry on to the active sink. LogMessage has ComposeAndLog build the text and hands the entry
 * to the process-wide Logger, or straight to the sink when no logger could be allocated.
 * Logger::Log looks the sink up on each call, through the source in gSource or, without one, in
 * the default chain, which is built on first use. A table that drops entries stands in while that
 * chain is being built or when a source answers null.
 */
#include "Log.h"

#include <cxxabi.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "CBoundaryGuard.h"
#include "Clock.h"
#include "Platform.h"

namespace QOR {
namespace {

// Sentinel that asks LogEntry::Set to store the calling thread's id instead.
constexpr UInt64 kUnknownThread = ~static_cast<UInt64>(0);
constexpr const char kLocationSuffix[] = " -> (%s, %i)";
constexpr const char kComponentPrefix[] = "%s: ";

SInt32 DropEntry(LogProcessorSuite*, const LogEntry*) { return 0; }

LogProcessorSuite gDroppingSuite = {nullptr, &DropEntry};

std::atomic<LogProcessorSource> gSource{nullptr};

// Process-wide objects are made on first use and never destroyed, so no log call made late in
// the process ever reaches a destroyed lock or logger.
CriticalSection& LoggerCreationLock() {
  static CriticalSection* lock = new CriticalSection;
  return *lock;
}

std::atomic<Logger*> gLogger{nullptr};

enum ChainState : int { kChainNone = 0, kChainBuilding = 1, kChainBuilt = 2 };
std::atomic<int> gChainState{kChainNone};
LogProcessorSuite gDefaultChainSuite = {nullptr, &DropEntry};
std::shared_ptr<ILogProcessor>* gDefaultChain = nullptr;

}  // namespace

// The counter, flags, severity and thread id are written before the text is checked, so a false
// answer still leaves them changed. Text of 1022 bytes fits; 1023 is refused and the old message
// stays. A null text also keeps the old message, and leaves an unknown thread id unresolved.
bool LogEntry::Set(LogEntry* entry, const char* text, uint64_t flags, uint32_t severity,
                   uint64_t threadId) {
  if (entry == nullptr) return false;
  entry->counter = GetPerformanceCounter();
  entry->flags = flags;
  entry->severity = severity;
  entry->threadId = threadId;
  if (text == nullptr) return true;
  const size_t length = std::strlen(text);
  if (length >= static_cast<size_t>(kMaxLogMessageLength - 1)) return false;
  std::memcpy(entry->message, text, length + 1);
  if (threadId == kUnknownThread) entry->threadId = Platform::CurrentThreadId();
  return true;
}

// The out buffer must hold kMaxLogMessageLength bytes. A result that does not fit is left in it
// cut and terminated, yet the answer is false.
bool FormatLogMessage(char* out, const char* format, ...) {
  if (out == nullptr || format == nullptr) return false;
  if (std::strlen(format) >= static_cast<size_t>(kMaxLogMessageLength - kMaxFormatLogMessageLength)) {
    QOR_ASSERT_FAILED("QORFoundation",
                      "strlen(format) < LogEntry::kMaxLogMessageLength - kMaxFormatLogMessageLength");
    return false;
  }
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(out, static_cast<size_t>(kMaxLogMessageLength), format, args);
  va_end(args);
  return written >= 0 && written < kMaxLogMessageLength;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
namespace {

void ComposeAndLog(const char* sourceFile, int line, UInt64 flags, UInt32 severity,
                   const char* component, const char* format, va_list args) {
  if (format == nullptr) return;
  if (component == nullptr) component = "";
  // The composed format is "%s: " + format (+ location suffix); it must stay below 512 bytes.
  const size_t formatLength = std::strlen(format);
  // With a source file the prefix and suffix add 4 + 12 bytes, so a format of 495 bytes passes and
  // one of 496 drops the message; without one the longest is 507.
  const size_t composedLength = (sizeof(kComponentPrefix) - 1) + formatLength +
                                (sourceFile != nullptr ? sizeof(kLocationSuffix) - 1 : 0);
  if (composedLength >= static_cast<size_t>(kMaxFormatLogMessageLength)) return;

  char text[kMaxLogMessageLength];
  const int prefix = std::snprintf(text, sizeof(text), kComponentPrefix, component);
  if (prefix < 0 || prefix >= kMaxLogMessageLength - 1) return;
  int used = prefix;
  const int body = std::vsnprintf(text + used, sizeof(text) - static_cast<size_t>(used), format, args);
  // vsnprintf answers the length it needed, not what it stored, so an overlong body shows up here
  // and the message is dropped whole rather than cut.
  if (body < 0 || used + body > kMaxLogMessageLength - 2) return;  // at most 1022 bytes
  used += body;
  if (sourceFile != nullptr) {
    const int suffix = std::snprintf(text + used, sizeof(text) - static_cast<size_t>(used),
                                     kLocationSuffix, sourceFile, line);
    if (suffix < 0 || used + suffix > kMaxLogMessageLength - 2) return;
  }

  LogEntry entry;
  if (!LogEntry::Set(&entry, text, kLogFlagInformation, kLogSeverityInformation, kUnknownThread)) {
    return;
  }
  entry.flags = flags;
  entry.severity = severity;

  Logger* logger = Logger::GetInstance();
  if (logger != nullptr) {
    logger->Log(&entry);
    return;
  }
  // Without a logger the entry still reaches the sink, but no history is kept.
  LogProcessorSuite* sink = GetActiveLogProcessorSuite();
  if (sink->Log != nullptr) sink->Log(sink, &entry);
}

}  // namespace

QOR_GUARD_NO_NULL_CHECK void LogMessage(const char* sourceFile, int line, UInt64 flags,
                                        UInt32 severity, const char* component,
                                        const char* format, ...) {
  // Nothing a log call does may escape it: callers log from inside their own handlers.
  va_list args;
  va_start(args, format);
  try {
    ComposeAndLog(sourceFile, line, flags, severity, component, format, args);
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds the stack with this exception; swallowing it would abort the
    // process, so it must be rethrown.
    va_end(args);
    throw;
  } catch (...) {
  }
  va_end(args);
}
#pragma GCC diagnostic pop

// ---- Processors ------------------------------------------------------------------------------

LogProcessor::LogProcessor() {
  mSuite.context = this;
  mSuite.Log = &LogProcessor::LogCallback;
}

SInt32 LogProcessor::LogCallback(LogProcessorSuite* suite, const LogEntry* entry) {
  if (suite == nullptr || suite->context == nullptr) return kQorError_InvalidParameter;
  try {
    // The context was stored as a LogProcessor pointer, so it must be cast back to exactly that
    // type before it is converted to the interface.
    static_cast<ILogProcessor*>(static_cast<LogProcessor*>(suite->context))->Log(entry);
  } catch (...) {
    return kQorError_Exception;
  }
  return kQorError_NoError;
}

// ---- The active sink -------------------------------------------------------------------------

LogProcessorSource SetLogProcessorSource(LogProcessorSource source) {
  return gSource.exchange(source);
}

LogProcessorSuite* GetDroppingLogProcessorSuite() { return &gDroppingSuite; }

LogProcessorSuite* GetActiveLogProcessorSuite() {
  const LogProcessorSource source = gSource.load(std::memory_order_acquire);
  LogProcessorSuite* suite = source != nullptr ? source() : GetDefaultLogProcessorSuite();
  return suite != nullptr ? suite : &gDroppingSuite;
}

LogProcessorSuite* GetDefaultLogProcessorSuite() {
  int state = gChainState.load(std::memory_order_acquire);
  if (state == kChainBuilt) return &gDefaultChainSuite;
  if (state == kChainBuilding) return &gDroppingSuite;
  int expected = kChainNone;
  // One thread wins this exchange and builds the chain. For the others, expected now holds the
  // state really found, which tells whether the chain is ready or the entry is to be dropped;
  // nobody waits.
  if (!gChainState.compare_exchange_strong(expected, kChainBuilding, std::memory_order_acq_rel)) {
    return expected == kChainBuilt ? &gDefaultChainSuite : &gDroppingSuite;
  }
  {
    ScopedLock lock(LoggerCreationLock());
    std::shared_ptr<ILogProcessor> chain;
    try {
      chain = CreateDefaultLogChain();
    } catch (...) {
      chain.reset();
    }
    if (chain) {
      // This heap copy is never deleted, so the processor behind the copied table's context stays
      // alive. If the allocation fails the chain dies with this block, so the table must keep
      // dropping entries.
      gDefaultChain = new (std::nothrow) std::shared_ptr<ILogProcessor>(chain);
      if (gDefaultChain != nullptr) gDefaultChainSuite = *chain->GetSuite();
    }
  }
  // The release store publishes the finished table to the acquire load above. It also happens when
  // no chain came out, so a failed build is not tried again.
  gChainState.store(kChainBuilt, std::memory_order_release);
  return &gDefaultChainSuite;
}

// ---- The logger ------------------------------------------------------------------------------

Logger* Logger::GetInstance() {
  Logger* logger = gLogger.load(std::memory_order_acquire);
  if (logger != nullptr) return logger;
  ScopedLock lock(LoggerCreationLock());
  // Another thread may have made the logger while this one waited for the lock. A failed
  // allocation stores null, so a later call tries again.
  logger = gLogger.load(std::memory_order_acquire);
  if (logger == nullptr) {
    logger = new (std::nothrow) Logger;
    gLogger.store(logger, std::memory_order_release);
  }
  return logger;
}

Logger* GetLogger() {
  Logger* logger = Logger::GetInstance();
  if (logger == nullptr) QOR_ASSERT_FAILED("QORFoundation", "logger != NULL");
  return logger;
}

void Logger::Log(const LogEntry* entry) {
  struct BusyGuard {
    std::atomic<SInt32>& counter;
    ~BusyGuard() { counter.fetch_sub(1); }
  };
  // Counts the calls under way on all threads, nested ones from a sink included: the ninth is
  // served, the tenth is dropped, which also bounds recursion. The guard takes the count back on
  // every way out.
  const SInt32 underWay = mBusy.fetch_add(1) + 1;
  BusyGuard guard{mBusy};
  if (entry == nullptr || underWay > kMaxConcurrentCalls) return;

  LogProcessorSuite* sink = GetActiveLogProcessorSuite();

  if ((entry->flags & 3u) != 0 || entry->severity >= 3) {
    // The lock covers only the history and is released before the sink runs, so a slow sink does
    // not hold up readers.
    ScopedLock lock(mHistoryLock);
    try {
      if (static_cast<SInt32>(mMessages.size()) >= kMaxKeptMessages) mMessages.erase(mMessages.begin());
      char text[kMaxLogMessageLength];
      std::memcpy(text, entry->message, sizeof(text));
      text[kMaxLogMessageLength - 1] = '\0';
      mMessages.emplace_back(text);
      // Erasing and appending can move or free the kept strings, so the pointer table is rebuilt
      // from scratch.
      mPointers.Clear();
      for (const UTF8String& message : mMessages) {
        const char* pointer = message.c_str();
        mPointers.Append(&pointer, static_cast<SInt32>(sizeof(pointer)));
      }
    } catch (...) {
    }
  }

  if (sink->Log != nullptr) {
    try {
      sink->Log(sink, entry);
    } catch (...) {
    }
  }
}

SInt32 Logger::GetNumberOfMessages() {
  ScopedLock lock(mHistoryLock);
  return static_cast<SInt32>(mMessages.size());
}

const char** Logger::GetMessages() {
  ScopedLock lock(mHistoryLock);
  return reinterpret_cast<const char**>(mPointers.GetData());
}

void Logger::CopyMessages(std::vector<std::string>& outTexts) {
  ScopedLock lock(mHistoryLock);
  outTexts.clear();
  outTexts.reserve(mMessages.size());
  for (const UTF8String& message : mMessages) outTexts.emplace_back(message.c_str());
}

void Logger::ClearMessages() {
  ScopedLock lock(mHistoryLock);
  // Both lists go under one lock, since the pointers refer to the texts freed here.
  mMessages.clear();
  mPointers.Clear();
}

}  // namespace QOR
