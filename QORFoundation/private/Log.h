// The log processors and the process-wide logger behind the log call (LogMessage.h).
//
// The logger keeps the last ten errors for the host and forwards every entry to the active log
// sink. The active sink is read through a
// replaceable source (an atomic function pointer, read without any lock).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ByteBuffer.h"
#include "CriticalSection.h"
#include "LogMessage.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

// ---- Log processors ------------------------------------------------------------------------

class ILogProcessor {
 public:
  virtual ~ILogProcessor() = default;
  virtual void Log(const LogEntry* entry) = 0;
  virtual LogProcessorSuite* GetSuite() = 0;
};

// Base of every concrete processor: carries the C table whose context is the processor.
class LogProcessor : public ILogProcessor {
 public:
  LogProcessor();
  LogProcessor(const LogProcessor&) = delete;
  LogProcessor& operator=(const LogProcessor&) = delete;
  LogProcessorSuite* GetSuite() override { return &mSuite; }
  static SInt32 LogCallback(LogProcessorSuite* suite, const LogEntry* entry);

 private:
  LogProcessorSuite mSuite;
};

// Forwards a formatted copy of each entry to its target; Format is a policy with
// static bool Format(const UInt64* start, LogEntry* out, const LogEntry* in).
template <typename FormatT>
class LogProcessorFormatter : public LogProcessor {
 public:
  LogProcessorFormatter(std::shared_ptr<ILogProcessor> target, const UInt64* start)
      : mStart(start != nullptr ? *start : 0), mTarget(std::move(target)) {}
  void Log(const LogEntry* entry) override {
    if (!mTarget || entry == nullptr) return;
    LogEntry formatted;
    if (FormatT::Format(&mStart, &formatted, entry)) {
      mTarget->Log(&formatted);
    } else {
      mTarget->Log(entry);
    }
  }

 private:
  UInt64 mStart;
  std::shared_ptr<ILogProcessor> mTarget;
};

// ---- The active sink -------------------------------------------------------------------------

using LogProcessorSource = LogProcessorSuite* (*)();

// Replaces the source of the active sink (null restores the default); answers the previous one.
LogProcessorSource SetLogProcessorSource(LogProcessorSource source);
// The active sink: never null.
LogProcessorSuite* GetActiveLogProcessorSuite();
// The default chain's table, created on first call. While the chain is being built, log calls go
// to a table that drops them, so exactly one chain is ever built and no call re-enters the build.
LogProcessorSuite* GetDefaultLogProcessorSuite();
// A table that drops every entry.
LogProcessorSuite* GetDroppingLogProcessorSuite();
// Builds the default chain (defined with the log file); may answer null for "no chain".
std::shared_ptr<ILogProcessor> CreateDefaultLogChain();

// ---- The logger ------------------------------------------------------------------------------

class Logger {
 public:
  static constexpr SInt32 kMaxKeptMessages = 10;
  static constexpr SInt32 kMaxConcurrentCalls = 9;

  static Logger* GetInstance();
  void Log(const LogEntry* entry);
  SInt32 GetNumberOfMessages();
  // The kept texts, oldest first; valid until the next message is kept or the list is cleared.
  // Only for callers that keep other threads from logging meanwhile; others copy the texts.
  const char** GetMessages();
  // Copies the kept texts, oldest first, under the history lock into storage the caller owns.
  void CopyMessages(std::vector<std::string>& outTexts);
  void ClearMessages();

 private:
  Logger() = default;

  std::atomic<SInt32> mBusy{0};
  std::vector<UTF8String> mMessages;
  ByteBuffer mPointers;
  CriticalSection mHistoryLock;
};

Logger* GetLogger();

}  // namespace QOR
