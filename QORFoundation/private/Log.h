// The central log call, the log processors and the process-wide logger.
//
// Every message goes through LogMessage: it composes "<component>: <message>[ -> (file, line)]",
// packs it into a LogEntry and hands it to the logger, which keeps the last ten errors for the
// host and forwards the entry to the active log sink. The active sink is read through a
// replaceable source (an atomic function pointer, read without any lock).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ByteBuffer.h"
#include "CriticalSection.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

constexpr SInt32 kMaxLogMessageLength = LogEntry::kMaxLogMessageLength;
constexpr SInt32 kMaxFormatLogMessageLength = 512;
constexpr UInt64 kLogFlagError = QOR_LOG_FLAG_ERROR;
constexpr UInt64 kLogFlagInformation = QOR_LOG_FLAG_INFO;
constexpr UInt32 kLogSeverityError = QOR_LOG_SEVERITY_ERROR;
constexpr UInt32 kLogSeverityInformation = QOR_LOG_SEVERITY_INFO;

// The log call. The format's arguments follow component; with withLocation the source file
// (const char*) and line (int) follow them. Host or library text is passed through "%s".
void LogMessage(bool withLocation, UInt64 flags, UInt32 severity, const char* format,
                const char* component, ...) __attribute__((format(printf, 4, 6)));

// Formats printf-style into a 1024-byte message; false when the format has more than 511 bytes
// (after logging the assertion) or the expansion does not fit.
bool FormatLogMessage(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The base name of a source path, for the location suffix.
constexpr const char* SourceBaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

}  // namespace QOR

#define QOR_SOURCE_FILE (::QOR::SourceBaseName(__FILE__))

// An error with location: flags 2, severity 4.
#define QOR_LOG_ERROR(component, format, ...)                                            \
  ::QOR::LogMessage(true, ::QOR::kLogFlagError, ::QOR::kLogSeverityError, format, component, \
                    ##__VA_ARGS__, QOR_SOURCE_FILE, __LINE__)
// Information with location: flags 8, severity 1.
#define QOR_LOG_INFO(component, format, ...)                                      \
  ::QOR::LogMessage(true, ::QOR::kLogFlagInformation, ::QOR::kLogSeverityInformation, format, \
                    component, ##__VA_ARGS__, QOR_SOURCE_FILE, __LINE__)
// Information without location.
#define QOR_LOG_INFO_PLAIN(component, format, ...)                                 \
  ::QOR::LogMessage(false, ::QOR::kLogFlagInformation, ::QOR::kLogSeverityInformation, format, \
                    component, ##__VA_ARGS__)
// A failed check: "ASSERT FAILED: <expression text>"; execution continues.
#define QOR_ASSERT_FAILED(component, expressionText) \
  QOR_LOG_ERROR(component, "ASSERT FAILED: %s", expressionText)
// Checks cond and logs "ASSERT FAILED: <cond>" when it does not hold.
#define QOR_ASSERT(component, cond)                            \
  do {                                                         \
    if (!(cond)) QOR_ASSERT_FAILED(component, #cond);          \
  } while (0)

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
  // Only for callers that keep other threads from logging meanwhile; hosts use the snapshot.
  const char** GetMessages();
  // Copies the kept texts, under the history lock, into storage that stays valid until the next
  // snapshot call; answers the texts and their count.
  const char** GetMessagesSnapshot(SInt32* outCount);
  void ClearMessages();

 private:
  Logger() = default;

  std::atomic<SInt32> mBusy{0};
  std::vector<UTF8String> mMessages;
  ByteBuffer mPointers;
  CriticalSection mHistoryLock;
  std::vector<std::string> mSnapshotTexts;
  std::vector<const char*> mSnapshotPointers;
};

Logger* GetLogger();

}  // namespace QOR
