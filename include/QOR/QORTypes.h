/* QORTypes.h: the C types that cross QOR's library boundaries.
 *
 * Hosts, plug-ins and media-access modules compile against this header, in C or C++. Every record
 * and table here has a fixed layout: sizes and offsets are asserted below, so a change that would
 * break a binary built against an earlier header fails to compile instead.
 *
 * In C++ the types live in namespace QOR; in C they are plain global names.
 */
#ifndef QOR_QORTYPES_H
#define QOR_QORTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QOR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
namespace QOR {
#else
#define QOR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Result codes --------------------------------------------------------------------------- */

/* The result of every operation and export. Only the values below exist. */
typedef int32_t QorError;

enum {
  kQorError_NoError = 0,               /* success */
  kQorError_Failure = 1,               /* general failure */
  kQorError_InvalidParameter = 2,      /* bad argument or request */
  kQorError_FileNotFound = 3,          /* file or folder missing or not openable */
  kQorError_NoVideo = 4,               /* no video, or a time past the end */
  kQorError_InvalidData = 8,           /* data corrupt or not in the expected format */
  kQorError_AccessDenied = 9,          /* access denied while deleting a file */
  kQorError_NotFound = 10,             /* item not available */
  kQorError_Exception = 11,            /* an exception was caught in an exported function */
  kQorError_Aborted = 12,              /* operation aborted */
  kQorError_OutOfMemory = 13,          /* allocation failed, or a given buffer is too small */
  kQorError_PluginNotAvailable = 14,   /* UID resource unreadable, or no plug-in offers a UID */
  kQorError_NoAudio = 16,              /* no (more) audio */
  kQorError_EndOfFile = 17,            /* end of file reached */
  kQorError_PluginInstanceFailed = 18, /* creating a plug-in instance failed */
  kQorError_NoDecoder = 19,            /* no image decoder for the format */
  kQorError_PluginIncomplete = 20,     /* a plug-in library lacks a required export */
  kQorError_UnsupportedFormat = 21,    /* format not recognised or not supported */
  kQorError_InvalidConnection = 23     /* the connection handle names no open connection */
};

/* ---- Log entries ---------------------------------------------------------------------------- */

#define QOR_LOG_MESSAGE_LENGTH 1024
#define QOR_LOG_FLAG_ERROR 2u
#define QOR_LOG_FLAG_INFO 8u
#define QOR_LOG_SEVERITY_ERROR 4u
#define QOR_LOG_SEVERITY_INFO 1u

#pragma pack(push, 4)
/* One log record, handed by pointer to a log table. 1052 bytes, no gaps. */
typedef struct LogEntry {
  char message[QOR_LOG_MESSAGE_LENGTH]; /* NUL-terminated text, at most 1023 bytes before the NUL */
  uint64_t flags;                       /* 2 error, 8 information */
  uint32_t severity;                    /* 4 error, 1 information */
  uint64_t threadId;                    /* identifier of the thread that made the entry */
  int64_t counter;                      /* performance-counter value when the entry was filled */
#ifdef __cplusplus
  static constexpr int32_t kMaxLogMessageLength = QOR_LOG_MESSAGE_LENGTH;
  /* Fills entry; false when text has 1023 bytes or more. A null text keeps the message. */
  static bool Set(LogEntry* entry, const char* text, uint64_t flags, uint32_t severity,
                  uint64_t threadId);
#endif
} LogEntry;
#pragma pack(pop)

QOR_STATIC_ASSERT(sizeof(LogEntry) == 1052, "LogEntry is 1052 bytes");
QOR_STATIC_ASSERT(offsetof(LogEntry, message) == 0, "LogEntry.message at 0");
QOR_STATIC_ASSERT(offsetof(LogEntry, flags) == 1024, "LogEntry.flags at 1024");
QOR_STATIC_ASSERT(offsetof(LogEntry, severity) == 1032, "LogEntry.severity at 1032");
QOR_STATIC_ASSERT(offsetof(LogEntry, threadId) == 1036, "LogEntry.threadId at 1036");
QOR_STATIC_ASSERT(offsetof(LogEntry, counter) == 1044, "LogEntry.counter at 1044");

/* The log table shared by the host's log storage, plug-ins and media-access modules. */
typedef struct LogProcessorSuite {
  void* context;                                                      /* the sink behind the table */
  int32_t (*Log)(struct LogProcessorSuite* suite, const LogEntry* entry); /* hands over one entry */
} LogProcessorSuite;

QOR_STATIC_ASSERT(sizeof(LogProcessorSuite) == 2 * sizeof(void*), "LogProcessorSuite is two words");
QOR_STATIC_ASSERT(offsetof(LogProcessorSuite, Log) == sizeof(void*), "LogProcessorSuite.Log is word 1");

/* ---- Fractions, media times and progress tables ---------------------------------------------- */

/* A fraction of two signed 64-bit integers, numerator first: 16 bytes wherever a time, a duration
 * or a rate crosses a library boundary. The invalid value has every bit set (-1 over -1).
 * In C++ the classes QOR::SFrac64 and QOR::AvTime (QORFoundation, SFrac64.h) hold exactly this
 * record as their one member mValue, so the same bytes pass either way. */
typedef struct SFrac64Value {
  int64_t num;   /* numerator */
  int64_t denom; /* denominator, expected positive; -1 marks the invalid value */
} SFrac64Value;

QOR_STATIC_ASSERT(sizeof(SFrac64Value) == 16, "SFrac64Value is 16 bytes");
QOR_STATIC_ASSERT(offsetof(SFrac64Value, num) == 0, "SFrac64Value.num at 0");
QOR_STATIC_ASSERT(offsetof(SFrac64Value, denom) == 8, "SFrac64Value.denom at 8");

#ifndef __cplusplus
#include <stdbool.h>
/* The C view of a fraction and of a time in seconds. */
typedef struct SFrac64 {
  SFrac64Value mValue;
} SFrac64;
typedef SFrac64 AvTime;

QOR_STATIC_ASSERT(sizeof(SFrac64) == 16, "SFrac64 is 16 bytes");
QOR_STATIC_ASSERT(offsetof(SFrac64, mValue.num) == 0, "SFrac64 numerator at 0");
QOR_STATIC_ASSERT(offsetof(SFrac64, mValue.denom) == 8, "SFrac64 denominator at 8");
#endif

/* The progress table: nested steps, each report a fraction from 0.0 to 1.0 of the whole work.
 * Every function receives the table itself first. The host's progress table has this shape. */
typedef struct IProgressStatusSuite {
  void* context; /* the owner's word; the library never reads the host's */
  /* true when the work is to stop */
  bool (*IsAborted)(struct IProgressStatusSuite* suite);
  /* opens a nested step of total steps that together make part steps of the enclosing one */
  void (*BeginStep)(struct IProgressStatusSuite* suite, uint64_t part, int64_t total);
  /* advances the innermost step by n; true when the work is to stop */
  bool (*Step)(struct IProgressStatusSuite* suite, int64_t n);
  /* closes the innermost step */
  void (*EndStep)(struct IProgressStatusSuite* suite);
} IProgressStatusSuite;

QOR_STATIC_ASSERT(sizeof(IProgressStatusSuite) == 5 * sizeof(void*), "IProgressStatusSuite is five words");
QOR_STATIC_ASSERT(offsetof(IProgressStatusSuite, IsAborted) == 1 * sizeof(void*), "IsAborted is word 1");
QOR_STATIC_ASSERT(offsetof(IProgressStatusSuite, BeginStep) == 2 * sizeof(void*), "BeginStep is word 2");
QOR_STATIC_ASSERT(offsetof(IProgressStatusSuite, Step) == 3 * sizeof(void*), "Step is word 3");
QOR_STATIC_ASSERT(offsetof(IProgressStatusSuite, EndStep) == 4 * sizeof(void*), "EndStep is word 4");

/* ---- End of fractions, media times and progress tables ---------------------------------------- */

#ifdef __cplusplus
} /* namespace QOR */
#endif

#endif /* QOR_QORTYPES_H */
