// The log call every unit uses, and the macros around it.
//
// LogMessage composes "<component>: <message>[ -> (file, line)]", packs it into a LogEntry and
// hands it to the logger (defined with the logger, QORFoundation/private/Log.cpp). The location
// comes before the format as explicit parameters, so the compiler checks every argument of every
// call against its format. A log call never throws.
#pragma once

#include "QORBasicTypes.h"

namespace QOR {

constexpr SInt32 kMaxLogMessageLength = LogEntry::kMaxLogMessageLength;
constexpr SInt32 kMaxFormatLogMessageLength = 512;
constexpr UInt64 kLogFlagError = QOR_LOG_FLAG_ERROR;
constexpr UInt64 kLogFlagInformation = QOR_LOG_FLAG_INFO;
constexpr UInt32 kLogSeverityError = QOR_LOG_SEVERITY_ERROR;
constexpr UInt32 kLogSeverityInformation = QOR_LOG_SEVERITY_INFO;

// The log call. With a source file (not null) the suffix " -> (<file>, <line>)" follows the
// message. Host or library text is passed through "%s".
void LogMessage(const char* sourceFile, int line, UInt64 flags, UInt32 severity,
                const char* component, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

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
#define QOR_LOG_ERROR(component, format, ...)                                               \
  ::QOR::LogMessage(QOR_SOURCE_FILE, __LINE__, ::QOR::kLogFlagError, ::QOR::kLogSeverityError, \
                    component, format, ##__VA_ARGS__)
// Information with location: flags 8, severity 1.
#define QOR_LOG_INFO(component, format, ...)                                     \
  ::QOR::LogMessage(QOR_SOURCE_FILE, __LINE__, ::QOR::kLogFlagInformation,       \
                    ::QOR::kLogSeverityInformation, component, format, ##__VA_ARGS__)
// Information without location.
#define QOR_LOG_INFO_PLAIN(component, format, ...)                                      \
  ::QOR::LogMessage(nullptr, 0, ::QOR::kLogFlagInformation, ::QOR::kLogSeverityInformation, \
                    component, format, ##__VA_ARGS__)
// A failed check: "ASSERT FAILED: <expression text>"; execution continues.
#define QOR_ASSERT_FAILED(component, expressionText) \
  QOR_LOG_ERROR(component, "ASSERT FAILED: %s", expressionText)
// Checks cond and logs "ASSERT FAILED: <cond>" when it does not hold.
#define QOR_ASSERT(component, cond)                   \
  do {                                                \
    if (!(cond)) QOR_ASSERT_FAILED(component, #cond); \
  } while (0)
