/* The test plug-in: a real plug-in library, written as a plug-in author would, against
 * QOR/QORPlugin.h only. It links nothing of QOR and carries its own small property-list writer and
 * reader. What each UID does is described in TestPlugin.h. */
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QorCPropertyList.h"

#include "QOR/QORPlugin.h"
#include "TestPlugin.h"
#include "TestPluginFeatures.h"

/* The variants leave some exports out, and with them the only users of some functions. */
#define TESTPLUGIN_INTERNAL static __attribute__((unused))

/* ---- The call log and the counters ------------------------------------------------------------
 */

static atomic_flag gLogLock = ATOMIC_FLAG_INIT;
/* The log is a flat run of newline-ended lines with no terminator; gCallLogLength says how much of
   it is in use. Both are touched only under gLogLock. */
static char gCallLog[1 << 20];
static size_t gCallLogLength = 0;

/* Atomic so that entry points running on different threads can count without a lock.
   TestPluginGetCounts loads them one after another, so its numbers are a single consistent picture
   only while no call is running. */
static atomic_int gSetLogCallback;
static atomic_int gInitialize;
static atomic_int gTerminate;
static atomic_int gCreate;
static atomic_int gDestroy;
static atomic_int gGetSuite;
/* Raised by a successful create and lowered in FreeInstance, so it also falls when
   TestPluginFreeLiveInstances does the freeing, a path that leaves gDestroy alone. */
static atomic_int gLive;
/* Holds the last serial handed out. Creation adds 1 to the old value, so the first instance gets 1
   and the value 0 stays free for gZeroSerial. */
TESTPLUGIN_INTERNAL atomic_int gSerial;

/* A spin lock: it needs no set-up call, so logging works from the very first entry point. It is
   not recursive, so nothing that logs may run while it is held. */
static void LockLog(void) {
  while (atomic_flag_test_and_set_explicit(&gLogLock, memory_order_acquire)) {
  }
}
static void UnlockLog(void) { atomic_flag_clear_explicit(&gLogLock, memory_order_release); }

static void LogCall(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* The line is formatted on the stack before the lock is taken, which keeps the spin short. One
   entry is at most 511 bytes with its newline: a text of 600 characters is cut to 510 and the
   newline is put after them. */
static void LogCall(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof(line) - 1, format, args);
  va_end(args);
  if (length < 0) return;
  /* vsnprintf returns the length the whole text would have had, not what it wrote, so without this
     clamp the newline below could land outside the buffer. */
  if ((size_t)length > sizeof(line) - 2) length = (int)(sizeof(line) - 2);
  line[length++] = '\n';
  LockLog();
  /* A line that does not fit is dropped whole, never cut. The strict comparison leaves at least
     one byte unused, so a reader with a buffer as large as gCallLog gets everything plus the
     terminator. */
  if (gCallLogLength + (size_t)length < sizeof(gCallLog)) {
    memcpy(gCallLog + gCallLogLength, line, (size_t)length);
    gCallLogLength += (size_t)length;
  }
  UnlockLog();
}

/* The initializers go by position, so a field added to TestPluginConfig or moved in it changes
   what these numbers set. The two lines must stay alike: the first is what a null configuration
   restores, the second is the state at load. */
static const TestPluginConfig kDefaultConfig = {1, 1, 0, 0, 3, 3, 0, -1, 0u, 0};
static TestPluginConfig gConfig = {1, 1, 0, 0, 3, 3, 0, -1, 0u, 0};

QOR_PLUGIN_EXPORT TestPluginSetConfig_Function TestPluginSetConfig;
QOR_PLUGIN_EXPORT TestPluginGetCounts_Function TestPluginGetCounts;
QOR_PLUGIN_EXPORT TestPluginGetCallLog_Function TestPluginGetCallLog;
QOR_PLUGIN_EXPORT TestPluginResetCallLog_Function TestPluginResetCallLog;
QOR_PLUGIN_EXPORT TestPluginSetZeroSerial_Function TestPluginSetZeroSerial;

/* While this is 1, ProcessFrame and NoopProcessFrame write 0 instead of the instance's serial, so
   records of different instances no longer differ by who made them. */
static atomic_int gZeroSerial;

void TestPluginSetZeroSerial(int32_t on) { atomic_store(&gZeroSerial, on != 0 ? 1 : 0); }

/* A plain struct copy with no lock, and the callbacks read gConfig without one too. Call it while
   no other call into the plug-in is running. */
void TestPluginSetConfig(const TestPluginConfig* config) {
  gConfig = config != NULL ? *config : kDefaultConfig;
}

void TestPluginGetCounts(TestPluginCounts* out) {
  if (out == NULL) return;
  out->setLogCallback = atomic_load(&gSetLogCallback);
  out->initialize = atomic_load(&gInitialize);
  out->terminate = atomic_load(&gTerminate);
  out->create = atomic_load(&gCreate);
  out->destroy = atomic_load(&gDestroy);
  out->getSuite = atomic_load(&gGetSuite);
  out->liveInstances = atomic_load(&gLive);
}

/* The capacity counts the terminator, and the return value is the number of bytes copied, not the
   length of the log. With "GetUIDs" logged and a capacity of 5, the caller gets "GetU" and 4. */
size_t TestPluginGetCallLog(char* out, size_t capacity) {
  if (out == NULL || capacity == 0) return 0;
  LockLog();
  size_t length = gCallLogLength < capacity - 1 ? gCallLogLength : capacity - 1;
  memcpy(out, gCallLog, length);
  UnlockLog();
  out[length] = '\0';
  return length;
}

void TestPluginResetCallLog(void) {
  LockLog();
  /* Resetting the length is enough: the old bytes stay in the buffer, but readers stop at the
     length and new lines overwrite them. */
  gCallLogLength = 0;
  UnlockLog();
}

/* ---- Per-UID configuration and offered candidates -----------------------------------------------
 */

#define TESTPLUGIN_MAX_UID_ENTRIES 16

/* One slot of a fixed table, free while its uid is the empty string. A slot can exist merely
   because a candidate was recorded, which is why hasConfig tells whether config counts. The slot
   owns candidate. */
typedef struct UidEntry {
  char uid[128];
  int hasConfig;
  TestPluginUidConfig config;
  uint8_t* candidate; /* the bytes last offered to an instance of uid */
  size_t candidateSize;
} UidEntry;

static atomic_flag gUidLock = ATOMIC_FLAG_INIT;
static UidEntry gUidEntries[TESTPLUGIN_MAX_UID_ENTRIES];

/* Guards gUidEntries and the candidate buffers hanging from it. Like the log lock it spins and is
   not recursive, so code that holds it must not call ConfigOf or RecordCandidate. */
static void LockUids(void) {
  while (atomic_flag_test_and_set_explicit(&gUidLock, memory_order_acquire)) {
  }
}
static void UnlockUids(void) { atomic_flag_clear_explicit(&gUidLock, memory_order_release); }

/* The entry of uid, made when create is set and there is room; call with the lock held. */
static UidEntry* FindUidEntry(const char* uid, int create) {
  UidEntry* freeEntry = NULL;
  for (int i = 0; i < TESTPLUGIN_MAX_UID_ENTRIES; ++i) {
    UidEntry* entry = &gUidEntries[i];
    /* The first free slot is only remembered, and the search goes on, because the uid may already
       sit in a later slot and must not get a second one. */
    if (entry->uid[0] == '\0') {
      if (freeEntry == NULL) freeEntry = entry;
    } else if (strcmp(entry->uid, uid) == 0) {
      return entry;
    }
  }
  /* A uid of 128 bytes or more is refused instead of cut, since a shortened copy would never match
     the full uid in a later search. Callers must therefore expect null even when create is set. */
  if (!create || freeEntry == NULL || strlen(uid) >= sizeof(freeEntry->uid)) return NULL;
  snprintf(freeEntry->uid, sizeof(freeEntry->uid), "%s", uid);
  return freeEntry;
}

/* Zeroing the whole slot marks it free and clears the pointer, so clearing a slot twice or
   clearing an unused one does no harm. */
static void ClearUidEntry(UidEntry* entry) {
  free(entry->candidate);
  memset(entry, 0, sizeof(*entry));
}

/* The recorded candidates go with the library. */
__attribute__((destructor)) static void FreeUidEntries(void) {
  for (int i = 0; i < TESTPLUGIN_MAX_UID_ENTRIES; ++i) ClearUidEntry(&gUidEntries[i]);
}

QOR_PLUGIN_EXPORT TestPluginSetUidConfig_Function TestPluginSetUidConfig;
QOR_PLUGIN_EXPORT TestPluginGetOfferedCandidate_Function TestPluginGetOfferedCandidate;

/* A null uid empties the whole table, recorded candidates included. A null config merely switches
   the uid's own configuration off: its candidate stays, and no slot is made for an unknown uid.
   When the table is full or the uid too long, the configuration is not stored and the caller is
   not told. */
void TestPluginSetUidConfig(const char* uid, const TestPluginUidConfig* config) {
  LockUids();
  if (uid == NULL) {
    for (int i = 0; i < TESTPLUGIN_MAX_UID_ENTRIES; ++i) ClearUidEntry(&gUidEntries[i]);
  } else {
    UidEntry* entry = FindUidEntry(uid, config != NULL);
    if (entry != NULL) {
      entry->hasConfig = config != NULL;
      if (config != NULL) entry->config = *config;
    }
  }
  UnlockUids();
}

/* Returns the full size of the recorded bytes even when fewer were copied, so a caller can ask
   with a null out first. With 200 bytes recorded and a capacity of 64, it copies 64 and returns
   200. An unknown uid gives 0. */
size_t TestPluginGetOfferedCandidate(const char* uid, void* out, size_t capacity) {
  size_t size = 0;
  if (uid == NULL) return 0;
  LockUids();
  UidEntry* entry = FindUidEntry(uid, 0);
  if (entry != NULL) {
    size = entry->candidateSize;
    if (out != NULL && entry->candidate != NULL) {
      memcpy(out, entry->candidate, size < capacity ? size : capacity);
    }
  }
  UnlockUids();
  return size;
}

/* The configuration of uid's analyzers: its own when set, else the library's. */
static TestPluginUidConfig ConfigOf(const char* uid) {
  TestPluginUidConfig config;
  /* Fields with no library-wide counterpart stay 0 in the fallback: failAtFrame 0 never triggers
     the failure in ProcessFrame, and extraProvided 0 adds no UIDs. */
  memset(&config, 0, sizeof(config));
  config.framesBehind = gConfig.framesBehind;
  config.framesAhead = gConfig.framesAhead;
  config.selectMediaFormatCode = gConfig.selectMediaFormatCode;
  config.initializeCode = gConfig.initializeCode;
  LockUids();
  UidEntry* entry = FindUidEntry(uid, 0);
  /* A configuration set for the uid replaces the fallback as a whole, not field by field, so a
     test that sets one must fill in the frame window and the codes too. The struct is copied out,
     so the result holds good after the lock is released. */
  if (entry != NULL && entry->hasConfig) config = entry->config;
  UnlockUids();
  return config;
}

/* Keeps a private copy, as the bytes belong to the suite that offered them. The previous copy goes
   first, so a null or empty offer, or a failed allocation, leaves a size of 0 and not the older
   candidate. The slot made here has hasConfig 0, so ConfigOf still falls back to the library's
   values. */
static void RecordCandidate(const char* uid, const void* data, int32_t size) {
  LockUids();
  UidEntry* entry = FindUidEntry(uid, 1);
  if (entry != NULL) {
    free(entry->candidate);
    entry->candidate = NULL;
    entry->candidateSize = 0;
    if (data != NULL && size > 0) {
      entry->candidate = (uint8_t*)malloc((size_t)size);
      if (entry->candidate != NULL) {
        memcpy(entry->candidate, data, (size_t)size);
        entry->candidateSize = (size_t)size;
      }
    }
  }
  UnlockUids();
}

/* ---- Property-list bytes ----------------------------------------------------------------------
 */

/* The plug-in writes and reads the records it needs itself (QOR/QORPropertyList.h gives the
 * format's constants). */
#define PL_MAGIC QOR_PROPERTY_LIST_MAGIC
enum {
  kPlNode = kPropertyCode_NodeBegin,
  kPlContainer = kPropertyCode_Container,
  kPlInt32 = kPropertyCode_SInt32,
  kPlUInt32 = kPropertyCode_UInt32,
  kPlString = kPropertyCode_String,
  kPlName = kPropertyCode_Name,
  kPlBinary = kPropertyCode_Binary,
  kPlDouble = kPropertyCode_Float64,
  kPlLevelEnd = kPropertyCode_LevelEnd,
  kPlBool = kPropertyCode_Bool,
  kPlInt64 = kPropertyCode_SInt64,
  kPlFixed8 = kPropertyCode_Fixed12
};

/* Finds the SInt32 named name at the top level of the list bytes; 1 when found. */
static int FindInt32(const void* listData, int32_t listSize, const char* name, int32_t* out) {
  /* Leaves *out alone unless it returns 1. Callers rely on that: they put the default there
     beforehand, as Recurse does with a depth of 0, or keep an earlier value, as SelectMediaFormat
     does. */
  int64_t offset = 0;
  int64_t length = 0;
  /* An SInt32 takes 8 bytes: a leading word whose low six bits are the type code, then the 4-byte
     value. Another length means another type, and the check also ensures both words can be read. */
  if (!QorPL_FindValue(listData, listSize, name, &offset, &length) || length != 8) return 0;
  const uint8_t* value = (const uint8_t*)listData + offset;
  if ((QorPL_ReadU32(value) & 63u) != kPlInt32) return 0;
  *out = (int32_t)QorPL_ReadU32(value + 4);
  return 1;
}

/* A property list of the plug-in's own, behind a PropertyListSuite (the system gives results back
 * through its SetData). */
typedef struct OwnList {
  /* The suite's context points back at the enclosing OwnList, so the struct must stay where
     OwnListInit ran; a copy would still work on the original. */
  PropertyListSuite suite;
  QorPLBytes bytes;
} OwnList;

/* Hands out the list's own buffer, not a copy, so the pointer is of no use after QorPL_Free. */
static const void* OwnGetData(PropertyListSuite* suite) {
  return ((OwnList*)suite->context)->bytes.data;
}
static int32_t OwnGetSize(PropertyListSuite* suite) {
  return ((OwnList*)suite->context)->bytes.size;
}
/* Replaces the contents instead of adding to them: the size is set to 0 before the append. Null
   data with a size of 0 is accepted and empties the list. */
static QorError OwnSetData(PropertyListSuite* suite, const void* data, int32_t size) {
  OwnList* list = (OwnList*)suite->context;
  if (size < 0 || (data == NULL && size > 0)) return kQorError_InvalidParameter;
  list->bytes.size = 0;
  return QorPL_Append(&list->bytes, data, size) ? kQorError_NoError : kQorError_OutOfMemory;
}

/* Allocates nothing itself. Whoever initializes the list must release its bytes with QorPL_Free,
   as Recurse does. */
static void OwnListInit(OwnList* list) {
  memset(list, 0, sizeof(*list));
  list->suite.context = list;
  list->suite.GetData = OwnGetData;
  list->suite.GetSize = OwnGetSize;
  list->suite.SetData = OwnSetData;
}

/* ---- Instances --------------------------------------------------------------------------------
 */

typedef enum Kind {
  /* The value 0, and what KindOf answers for a null uid or one it does not know. */
  kKindEcho,
  kKindRecurse,
  kKindCode,
  kKindAnalyzer,
  kKindSilent,
  kKindVideo2,
  kKindAudio,
  kKindStill,
  kKindMulti,
  kKindNoop,
  kKindAudioNoop
} Kind;

/* Two is the most creation sets itself, for the multi kind; the rest is room for the configured
   extras. Raising either number of UIDs elsewhere means raising this bound. */
#define TESTPLUGIN_MAX_PROVIDED (2 + TESTPLUGIN_MAX_EXTRA_PROVIDED)

/* What a handle points to. Results, frame records, schemas and UID arrays are given to the caller
   as pointers into this struct or its buffers, so they last until the next call that rewrites them
   or until destruction. The fields have no lock, so calls on one instance must not overlap. It
   also points into itself through provided, so it must not be copied or moved. */
typedef struct Instance {
  struct Instance* previous; /* the list of live instances */
  struct Instance* next;
  int32_t serial;
  Kind kind;
  char uid[128];
  const char* provided[TESTPLUGIN_MAX_PROVIDED];
  /* 160 bytes hold the longest uid of 127 characters plus the ".extra" suffix and its number. */
  char extraUids[TESTPLUGIN_MAX_EXTRA_PROVIDED][160];
  const char* required[1];
  int32_t providedCount;
  int32_t requiredCount;
  QorPLBytes result;
  /* Both stay 0 until SelectMediaFormat finds a size. While either is 0 or less, the frame
     callbacks do not read pixels, as the extent of a frame is then unknown. */
  int32_t width;
  int32_t height;
  TestPluginFrameOutput frame;
  TestPluginNoopOutput noop;
  /* Counted from the last InitializeForIngest and compared with failAtFrame. The no-op kinds do
     not count. */
  int32_t processCalls;
  int32_t writeNothing;
  QorPLBytes paramSchemaBytes;
  QorPLBytes resultSchemaBytes;
  PropertyListHead paramSchema;
  PropertyListHead resultSchema;
} Instance;

/* Live instances, so that a test can free those whose handle the system never destroys. */
static atomic_flag gLiveLock = ATOMIC_FLAG_INIT;
static Instance* gLiveInstances = NULL;

static void LockLive(void) {
  while (atomic_flag_test_and_set_explicit(&gLiveLock, memory_order_acquire)) {
  }
}
static void UnlockLive(void) { atomic_flag_clear_explicit(&gLiveLock, memory_order_release); }

/* Puts the instance at the head of the list. Its own previous is not set here, so it must come in
   zeroed, as calloc leaves it. */
TESTPLUGIN_INTERNAL void LinkInstance(Instance* instance) {
  LockLive();
  instance->next = gLiveInstances;
  if (gLiveInstances != NULL) gLiveInstances->previous = instance;
  gLiveInstances = instance;
  UnlockLive();
}

/* Unlinks under the lock first, so that the list never leads to memory being released. The feature
   state is dropped while the handle is still valid, and the struct goes last because it holds the
   buffers freed before it. */
static void FreeInstance(Instance* instance) {
  LockLive();
  if (instance->previous != NULL) instance->previous->next = instance->next;
  if (instance->next != NULL) instance->next->previous = instance->previous;
  if (gLiveInstances == instance) gLiveInstances = instance->next;
  UnlockLive();
  TestPluginFeatureForget(instance);
  QorPL_Free(&instance->result);
  QorPL_Free(&instance->paramSchemaBytes);
  QorPL_Free(&instance->resultSchemaBytes);
  free(instance);
  atomic_fetch_sub(&gLive, 1);
}

QOR_PLUGIN_EXPORT TestPluginFreeLiveInstances_Function TestPluginFreeLiveInstances;

/* Reads the head anew in each round because FreeInstance changes the list, and lets go of the lock
   before the call because FreeInstance takes it itself. No other thread may destroy instances
   meanwhile: the one just read could be freed twice. Handles still held by the system are dangling
   afterwards. */
int32_t TestPluginFreeLiveInstances(void) {
  int32_t freed = 0;
  for (;;) {
    LockLive();
    Instance* instance = gLiveInstances;
    UnlockLive();
    if (instance == NULL) return freed;
    FreeInstance(instance);
    ++freed;
  }
}

/* The first match wins. The two no-op names are compared as prefixes, so such a name with a suffix
   is also a no-op analyzer; the other names must match exactly. */
static Kind KindOf(const char* uid) {
  if (uid == NULL) return kKindEcho;
  if (strcmp(uid, TESTPLUGIN_UID_RECURSE) == 0) return kKindRecurse;
  if (strcmp(uid, TESTPLUGIN_UID_CODE) == 0) return kKindCode;
  if (strcmp(uid, TESTPLUGIN_UID_ANALYZER) == 0) return kKindAnalyzer;
  if (strcmp(uid, TESTPLUGIN_UID_SILENT) == 0) return kKindSilent;
  if (strcmp(uid, TESTPLUGIN_UID_VIDEO2) == 0) return kKindVideo2;
  if (strcmp(uid, TESTPLUGIN_UID_AUDIO) == 0) return kKindAudio;
  if (strncmp(uid, TESTPLUGIN_UID_AUDIO_NOOP, strlen(TESTPLUGIN_UID_AUDIO_NOOP)) == 0) {
    return kKindAudioNoop;
  }
  if (strcmp(uid, TESTPLUGIN_UID_STILL) == 0 || strcmp(uid, TESTPLUGIN_UID_STILL_2) == 0) {
    return kKindStill;
  }
  if (strcmp(uid, TESTPLUGIN_UID_MULTI) == 0 || strcmp(uid, TESTPLUGIN_UID_MULTI_SECOND) == 0) {
    return kKindMulti;
  }
  if (strncmp(uid, TESTPLUGIN_UID_NOOP, strlen(TESTPLUGIN_UID_NOOP)) == 0) return kKindNoop;
  return kKindEcho;
}

/* Passing null for a %s conversion is undefined, so nullable text goes through here before it is
   logged. */
static const char* TextOr(const char* text, const char* fallback) {
  return text != NULL ? text : fallback;
}

/* Fills suite words 0 and 2, so a call through either of them leaves this line in the log. */
TESTPLUGIN_INTERNAL void UnusedWord(void) { LogCall("UNUSED WORD CALLED"); }

TESTPLUGIN_INTERNAL QorError GetUIDs(void* handle, const char*** outProvided,
                                     int32_t* outProvidedCount, const char*** outRequired,
                                     int32_t* outRequiredCount) {
  Instance* instance = (Instance*)handle;
  LogCall("GetUIDs");
  /* The silent kind reports success but writes none of the out parameters, so the caller sees
     whatever it put there itself. */
  if (instance->kind == kKindSilent) return kQorError_NoError;
  if (outProvided != NULL) *outProvided = instance->provided;
  if (outProvidedCount != NULL) *outProvidedCount = instance->providedCount;
  if (outRequired != NULL) *outRequired = instance->required;
  if (outRequiredCount != NULL) *outRequiredCount = instance->requiredCount;
  return kQorError_NoError;
}

TESTPLUGIN_INTERNAL QorError InitializeForIngest(void* handle, const char** uids, int32_t uidCount,
                                                 PropertyListSuite** params, int32_t paramCount) {
  Instance* instance = (Instance*)handle;
  /* Both are reset for each ingest, so an earlier run's switch does not carry over and failAtFrame
     counts from the new start. */
  instance->writeNothing = 0;
  instance->processCalls = 0;
  /* One list with the value exactly 1 silences the whole instance, whichever uid the list belongs
     to. The loop runs to uidCount, so params must have an entry for each uid, null where there is
     none; paramCount is just logged. */
  for (int32_t i = 0; i < uidCount && params != NULL; ++i) {
    int32_t writeNothing = 0;
    if (params[i] != NULL &&
        FindInt32(params[i]->GetData(params[i]), params[i]->GetSize(params[i]),
                  TESTPLUGIN_PARAM_WRITE_NOTHING, &writeNothing) &&
        writeNothing == 1) {
      instance->writeNothing = 1;
    }
  }
  char line[400];
  int length =
      snprintf(line, sizeof(line), "InitializeForIngest %d %d", (int)uidCount, (int)paramCount);
  /* snprintf returns the untruncated length, so once the text outgrows the buffer, length reaches
     400 or more and the loop stops before it would write past the end. Two uids, the first without
     parameters, give "InitializeForIngest 2 2 a=null b=24". */
  for (int32_t i = 0; i < uidCount && uids != NULL && length > 0 && (size_t)length < sizeof(line);
       ++i) {
    const char* uid = TextOr(uids[i], "(null)");
    if (params == NULL || params[i] == NULL) {
      length += snprintf(line + length, sizeof(line) - (size_t)length, " %s=null", uid);
    } else {
      length += snprintf(line + length, sizeof(line) - (size_t)length, " %s=%d", uid,
                         (int)params[i]->GetSize(params[i]));
    }
  }
  /* The text goes in as an argument and not as the format, because a uid in it may contain a
     percent sign. */
  LogCall("%s", line);
  return ConfigOf(instance->uid).initializeCode;
}

TESTPLUGIN_INTERNAL QorError FinalizeIngest(void* handle) {
  Instance* instance = (Instance*)handle;
  /* The echo and analyzer kinds log the bare name. Their format has no conversion, and C ignores
     the surplus uid argument. */
  LogCall(instance->kind == kKindEcho || instance->kind == kKindAnalyzer ? "FinalizeIngest"
                                                                        : "FinalizeIngest %s",
          instance->uid);
  return kQorError_NoError;
}

TESTPLUGIN_INTERNAL QorError SelectMediaFormat(void* handle, PropertyListSuite** candidates,
                                               int32_t candidateCount) {
  Instance* instance = (Instance*)handle;
  /* Just the first candidate is looked at and recorded. If it lacks "width" or "height", the
     instance keeps the value it had. */
  if (candidates != NULL && candidateCount > 0 && candidates[0] != NULL) {
    const void* data = candidates[0]->GetData(candidates[0]);
    int32_t size = candidates[0]->GetSize(candidates[0]);
    FindInt32(data, size, "width", &instance->width);
    FindInt32(data, size, "height", &instance->height);
    RecordCandidate(instance->uid, data, size);
  }
  LogCall("SelectMediaFormat %d %dx%d", (int)candidateCount, (int)instance->width,
          (int)instance->height);
  return ConfigOf(instance->uid).selectMediaFormatCode;
}

TESTPLUGIN_INTERNAL QorError GetFrameWindow(void* handle, int32_t* outFramesBehind,
                                            int32_t* outFramesAhead) {
  Instance* instance = (Instance*)handle;
  TestPluginUidConfig config = ConfigOf(instance->uid);
  LogCall("GetFrameWindow");
  if (outFramesBehind != NULL) *outFramesBehind = config.framesBehind;
  if (outFramesAhead != NULL) *outFramesAhead = config.framesAhead;
  return kQorError_NoError;
}

/* The no-op analyzer: no log line, no copy of a frame; one small record per frame. */
static QorError NoopProcessFrame(Instance* instance, const SFrac64* frameTime, int32_t frameCount,
                                 void** frames, const void** outData, int32_t* outSizes) {
  /* Success with the outputs untouched is how "nothing written" looks to the caller. Otherwise
     entry 0 alone is filled, with a record inside the instance that the next frame overwrites. */
  if (instance->writeNothing || outData == NULL || outSizes == NULL) return kQorError_NoError;
  instance->noop.timeNum = frameTime != NULL ? frameTime->mValue.num : 0;
  instance->noop.timeDenom = frameTime != NULL ? frameTime->mValue.denom : 0;
  instance->noop.frameCount = frameCount;
  instance->noop.firstPixel = 0;
  if (instance->width > 0 && instance->height > 0 && frames != NULL && frames[0] != NULL) {
    memcpy(&instance->noop.firstPixel, frames[0], 4);
    /* The last pixel of the frame it was told of is read too, so that a sanitizer sees a frame
     * buffer smaller than that frame. */
    volatile uint32_t lastPixel;
    /* The product is formed in size_t, so large frames do not overflow 32 bits. For 1920x1080 the
       read starts at 8294400 - 4 = 8294396. The volatile target keeps the compiler from dropping a
       copy whose result is unused. */
    memcpy((void*)&lastPixel,
           (const uint8_t*)frames[0] + (size_t)instance->width * (size_t)instance->height * 4 - 4, 4);
    (void)lastPixel;
  }
  instance->noop.instance = atomic_load(&gZeroSerial) ? 0 : instance->serial;
  outData[0] = &instance->noop;
  outSizes[0] = TESTPLUGIN_NOOP_OUTPUT_SIZE;
  return kQorError_NoError;
}

TESTPLUGIN_INTERNAL QorError ProcessFrame(void* handle, const SFrac64* frameTime,
                                          int32_t frameCount, void** frames,
                                          const SFrac64* audioTime, const void* audioData,
                                          int32_t audioBytes, const void** outData,
                                          int32_t* outSizes) {
  Instance* instance = (Instance*)handle;
  /* Branches off before the log line and the call counter, so failAtFrame and outputMode have no
     effect on the no-op kinds. */
  if (instance->kind == kKindNoop || instance->kind == kKindAudioNoop) {
    return NoopProcessFrame(instance, frameTime, frameCount, frames, outData, outSizes);
  }
  if (instance->kind == kKindAnalyzer) {
    LogCall("ProcessFrame %d", (int)frameCount);
  } else {
    LogCall("ProcessFrame %s %d", instance->uid, (int)frameCount);
  }
  TestPluginUidConfig config = ConfigOf(instance->uid);
  ++instance->processCalls;
  /* Counts from 1 and hits a single call: with failAtFrame 3, the third call returns failCode
     without touching the outputs, and the fourth runs normally again. */
  if (config.failAtFrame > 0 && instance->processCalls == config.failAtFrame) {
    return config.failCode;
  }
  /* The record is reused from frame to frame. Clearing it keeps old pixels and audio from showing
     through when this call has fewer frames, a null frame or no sound. */
  memset(&instance->frame, 0, sizeof(instance->frame));
  if (frameTime != NULL) {
    instance->frame.timeNum = frameTime->mValue.num;
    instance->frame.timeDenom = frameTime->mValue.denom;
  }
  if (audioTime != NULL) {
    instance->frame.audioTimeNum = audioTime->mValue.num;
    instance->frame.audioTimeDenom = audioTime->mValue.denom;
  }
  /* Copies the first 8 bytes at most; with 3 bytes of audio the other 5 stay 0 from the clearing
     above. */
  if (audioData != NULL && audioBytes > 0) {
    memcpy(instance->frame.firstAudio, audioData,
           (size_t)(audioBytes < 8 ? audioBytes : 8));
  }
  instance->frame.frameCount = frameCount;
  instance->frame.audioBytes = audioBytes;
  instance->frame.instance = atomic_load(&gZeroSerial) ? 0 : instance->serial;
  int hasPixel = instance->width > 0 && instance->height > 0;
  /* Records the first pixel of up to 8 frames, while frameCount in the record still tells the real
     number. A null frame leaves its pixel 0. */
  for (int32_t i = 0; i < frameCount && i < 8 && frames != NULL && hasPixel; ++i) {
    if (frames[i] != NULL) memcpy(&instance->frame.firstPixel[i], frames[i], 4);
  }
  if (instance->writeNothing || outData == NULL || outSizes == NULL) return kQorError_NoError;
  /* All provided UIDs get the same record. The output modes spoil either the size or the pointer
     and still return success, which shows how the caller copes with a result that contradicts its
     code. */
  for (int32_t i = 0; i < instance->providedCount; ++i) {
    switch (config.outputMode) {
      case TESTPLUGIN_OUTPUT_SIZE_ZERO:
        outData[i] = &instance->frame;
        outSizes[i] = 0;
        break;
      case TESTPLUGIN_OUTPUT_NEGATIVE:
        outData[i] = &instance->frame;
        outSizes[i] = -5;
        break;
      case TESTPLUGIN_OUTPUT_NULL_DATA:
        outData[i] = NULL;
        outSizes[i] = (int32_t)sizeof(instance->frame);
        break;
      default:
        outData[i] = &instance->frame;
        outSizes[i] = (int32_t)sizeof(instance->frame);
        break;
    }
  }
  return kQorError_NoError;
}

/* Builds a list with one string and a head that borrows its bytes (ownsData 0), so the byte buffer
   must live as long as the head is used. The data pointer is taken after the string is written,
   because writing may move the buffer. */
static void FillSchema(PropertyListHead* object, QorPLBytes* bytes, const char* name, const char* uid) {
  bytes->size = 0;
  QorPL_PutString(bytes, name, uid);
  memset(object, 0, sizeof(*object));
  object->magic = PL_MAGIC;
  object->data = bytes->data;
  object->ownsData = 0;
  object->capacity = bytes->capacity;
  /* A schemaUsedSize of -1 means the true size; another value is reported as it stands, even if it
     does not fit the bytes. */
  object->dataUsed = gConfig.schemaUsedSize != -1 ? gConfig.schemaUsedSize : bytes->size;
}

TESTPLUGIN_INTERNAL QorError GetFeatureAlgorithmDataFormat(void* handle, const char* uid,
                                                           int32_t* outParamType,
                                                           void** outParamSchema,
                                                           int32_t* outResultType,
                                                           void** outResultSchema) {
  Instance* instance = (Instance*)handle;
  LogCall("GetFeatureAlgorithmDataFormat %s", TextOr(uid, "(null)"));
  /* Both heads are rebuilt on every call, also when null pointers are to be reported, so schemas
     from an earlier call on this instance must not be kept. */
  FillSchema(&instance->paramSchema, &instance->paramSchemaBytes, "ParameterOf", TextOr(uid, ""));
  FillSchema(&instance->resultSchema, &instance->resultSchemaBytes, "ResultOf", TextOr(uid, ""));
  int nullPointers = gConfig.nullSchemaPointers != 0;
  if (outParamType != NULL) *outParamType = gConfig.paramSchemaType;
  if (outParamSchema != NULL) *outParamSchema = nullPointers ? NULL : &instance->paramSchema;
  if (outResultType != NULL) *outResultType = gConfig.resultSchemaType;
  if (outResultSchema != NULL) *outResultSchema = nullPointers ? NULL : &instance->resultSchema;
  return kQorError_NoError;
}

/* Calls itself through the host with a depth one lower until 0 is reached. Depth 2 yields its own
   Depth, Instance and Host, then NestedCode, then the records of depth 1, which end with those of
   depth 0. Without a "Depth" parameter it acts as depth 0. */
static QorError Recurse(Instance* instance, const void* params, int32_t paramsSize,
                        PluginHostSuite* host) {
  int32_t depth = 0;
  FindInt32(params, paramsSize, "Depth", &depth);
  void* hostWord = host != NULL ? host->host : NULL;
  QorPL_PutInt32(&instance->result, "Depth", depth);
  QorPL_PutInt32(&instance->result, "Instance", instance->serial);
  QorPL_PutBinary(&instance->result, "Host", &hostWord, (int32_t)sizeof(hostWord));
  if (depth <= 0) return kQorError_NoError;
  /* Checked after the first three records are written, so a caller without a usable host still
     gets them along with the error code. */
  if (host == NULL || host->CallFeatureAlgorithm == NULL) return kQorError_InvalidParameter;

  OwnList nestedParams;
  OwnList nestedResult;
  OwnListInit(&nestedParams);
  OwnListInit(&nestedResult);
  QorPL_PutInt32(&nestedParams.bytes, "Depth", depth - 1);
  QorError code = host->CallFeatureAlgorithm(hostWord, TESTPLUGIN_UID_RECURSE, &nestedParams.suite,
                                             &nestedResult.suite);
  /* The nested code is recorded and also returned, so a failure deep down travels up through all
     levels, and each level's list shows it. */
  QorPL_PutInt32(&instance->result, "NestedCode", code);
  QorPL_Append(&instance->result, nestedResult.bytes.data, nestedResult.bytes.size);
  QorPL_Free(&nestedParams.bytes);
  QorPL_Free(&nestedResult.bytes);
  return code;
}

TESTPLUGIN_INTERNAL QorError CallFeatureAlgorithm(void* handle, const char* uid,
                                                  DataCacheSuite* cache, const void* params,
                                                  int32_t paramsSize, const void** outResult,
                                                  int32_t* outResultSize, PluginHostSuite* host) {
  Instance* instance = (Instance*)handle;
  char cacheText[32] = "null";
  if (cache != NULL) snprintf(cacheText, sizeof(cacheText), "%p", (void*)cache);
  LogCall("CallFeatureAlgorithm %s cache=%s params=%d", TextOr(uid, "(null)"), cacheText,
          (int)paramsSize);
  QorError code = kQorError_NoError;
  /* The feature algorithms of TestPluginFeatures get the first try and set the result themselves.
     What follows, the resultNullWithSize switch included, applies just to UIDs they do not take. */
  if (TestPluginFeatureCall(handle, uid, cache, params, paramsSize, outResult, outResultSize, host,
                            &code)) {
    return code;
  }
  instance->result.size = 0;
  /* Goes by the uid of this call, not by the kind the instance was created as. Everything but
     recursion echoes the parameter bytes back unchanged. */
  switch (KindOf(uid)) {
    case kKindRecurse:
      code = Recurse(instance, params, paramsSize, host);
      break;
    default:
      if (params != NULL && paramsSize > 0) QorPL_Append(&instance->result, params, paramsSize);
      break;
  }
  /* Reports 8 bytes behind a null pointer, with the code the call really had. */
  if (gConfig.resultNullWithSize != 0) {
    if (outResult != NULL) *outResult = NULL;
    if (outResultSize != NULL) *outResultSize = 8;
    return code;
  }
  /* The caller gets the instance's own buffer. It is reused by the next feature call, so the bytes
     must be copied before then. */
  if (outResult != NULL) *outResult = instance->result.data;
  if (outResultSize != NULL) *outResultSize = instance->result.size;
  return code;
}

TESTPLUGIN_INTERNAL QorError DeleteTemporaryInfo(void* handle, const char* assetReference,
                                                 const char* cacheFilePath) {
  (void)handle;
  LogCall("DeleteTemporaryInfo %s %s", TextOr(assetReference, "(null)"),
          TextOr(cacheFilePath, "(null)"));
  return kQorError_NoError;
}

/* ---- The exports ------------------------------------------------------------------------------
 */

static QorGetLogProcessorSuiteCallback gGetLogProcessorSuite = NULL;

QOR_PLUGIN_EXPORT WPluginInitialize_1_Function WPluginInitialize_1;
QOR_PLUGIN_EXPORT WPluginTerminate_1_Function WPluginTerminate_1;
QOR_PLUGIN_EXPORT WPluginSetGetLogProcessorSuiteCallback_1_Function
    WPluginSetGetLogProcessorSuiteCallback_1;
QOR_PLUGIN_EXPORT WPluginFactoryCreate_1_Function WPluginFactoryCreate_1;
QOR_PLUGIN_EXPORT WPluginFactoryDestroy_1_Function WPluginFactoryDestroy_1;
QOR_PLUGIN_EXPORT WPluginFactoryGetInfo_1_Function WPluginFactoryGetInfo_1;

QorError WPluginSetGetLogProcessorSuiteCallback_1(QorGetLogProcessorSuiteCallback callback) {
  LogCall("WPluginSetGetLogProcessorSuiteCallback_1");
  atomic_fetch_add(&gSetLogCallback, 1);
  /* Just the callback is kept, never the table it returns. It has to be set before
     WPluginInitialize_1 for the initialization text to reach the host. */
  gGetLogProcessorSuite = callback;
  return kQorError_NoError;
}

/* Sends one information entry to the log table that is active now. */
static void LogThroughCallback(const char* text) {
  if (gGetLogProcessorSuite == NULL) return;
  /* Asked for again with each message, as the active table may change between two of them. A
     missing callback, table or Log word drops the message silently. */
  LogProcessorSuite* sink = gGetLogProcessorSuite();
  if (sink == NULL || sink->Log == NULL) return;
  LogEntry entry;
  memset(&entry, 0, sizeof(entry));
  /* Longer text is cut to the message field. The entry lives on this stack frame, so it is valid
     only while Log runs. */
  snprintf(entry.message, sizeof(entry.message), "%s", text);
  entry.flags = QOR_LOG_FLAG_INFO;
  entry.severity = QOR_LOG_SEVERITY_INFO;
  sink->Log(sink, &entry);
}

static void* LogFromOwnThread(void* unused) {
  (void)unused;
  LogThroughCallback(TESTPLUGIN_TERMINATE_LOG_TEXT);
  return NULL;
}

QorError WPluginInitialize_1(const char* modulePath) {
  LogCall("WPluginInitialize_1");
  atomic_fetch_add(&gInitialize, 1);
  (void)modulePath;
  LogThroughCallback(TESTPLUGIN_INIT_LOG_TEXT);
  return kQorError_NoError;
}

QorError WPluginTerminate_1(void) {
  LogCall("WPluginTerminate_1");
  atomic_fetch_add(&gTerminate, 1);
  /* Plug-ins may log from threads of their own while they shut down and wait for them: whatever
   * the terminating thread holds, the callback must not wait for it. */
  pthread_t thread;
  /* The join holds termination back until the message has gone through the callback, so the thread
     does not run on in a library being unloaded. If no thread can be started, the text is not
     logged and termination still succeeds. */
  if (pthread_create(&thread, NULL, LogFromOwnThread, NULL) == 0) pthread_join(thread, NULL);
  return kQorError_NoError;
}

#ifndef TESTPLUGIN_NO_SDK_VERSION
QOR_PLUGIN_EXPORT WPluginSDKVersion_1_Function WPluginSDKVersion_1;
/* The system never calls it; the call log would show it if it did. */
int32_t WPluginSDKVersion_1(void) {
  LogCall("WPluginSDKVersion_1");
  return QOR_PLUGIN_SUITE_VERSION;
}
#endif

QorError WPluginFactoryCreate_1(const char* uid, void** outHandle) {
  LogCall("WPluginFactoryCreate_1 %s", TextOr(uid, "(null)"));
  if (uid == NULL || outHandle == NULL) return kQorError_InvalidParameter;
#ifdef TESTPLUGIN_FAILING_CREATE
  /* This variant refuses creation after logging it. The rest of the function is compiled out,
     leaving gSerial and LinkInstance without a user, hence their TESTPLUGIN_INTERNAL mark. */
  return TESTPLUGIN_CREATE_FAILURE;
#else
  /* The zeroes matter: they are the null list links, the unknown frame size, the empty byte
     buffers and the count of no required UIDs. */
  Instance* instance = (Instance*)calloc(1, sizeof(Instance));
  if (instance == NULL) return kQorError_OutOfMemory;
  instance->serial = atomic_fetch_add(&gSerial, 1) + 1;
  instance->kind = KindOf(uid);
  snprintf(instance->uid, sizeof(instance->uid), "%s", uid);
  instance->provided[0] = instance->uid;
  instance->providedCount = 1;
  /* Compares the uid itself, because the echo kind also covers unknown names, and those require
     nothing. */
  if (strcmp(uid, TESTPLUGIN_UID_ECHO) == 0) {
    instance->required[0] = TESTPLUGIN_UID_ECHO_ALIAS;
    instance->requiredCount = 1;
  }
  /* Either of the two names creates an instance that provides both, always in this order, so
     provided[0] may differ from the uid asked for. */
  if (instance->kind == kKindMulti) {
    instance->provided[0] = TESTPLUGIN_UID_MULTI;
    instance->provided[1] = TESTPLUGIN_UID_MULTI_SECOND;
    instance->providedCount = 2;
    instance->required[0] = TESTPLUGIN_UID_MULTI_REQUIRED;
    instance->requiredCount = 1;
  }
  int32_t extra = ConfigOf(uid).extraProvided;
  /* Keeps provided and extraUids within their bounds. A negative number needs no check, as the
     loop then does not run. */
  if (extra > TESTPLUGIN_MAX_EXTRA_PROVIDED) extra = TESTPLUGIN_MAX_EXTRA_PROVIDED;
  for (int32_t i = 0; i < extra; ++i) {
    /* Numbered from 1: with two extras, "a.b" also provides "a.b.extra1" and "a.b.extra2". */
    snprintf(instance->extraUids[i], sizeof(instance->extraUids[i]), "%s.extra%d", instance->uid,
             (int)(i + 1));
    instance->provided[instance->providedCount++] = instance->extraUids[i];
  }
  atomic_fetch_add(&gCreate, 1);
  atomic_fetch_add(&gLive, 1);
  /* Linked once everything is filled in, because from here on TestPluginFreeLiveInstances can
     reach the instance. */
  LinkInstance(instance);
  *outHandle = instance;
  return kQorError_NoError;
#endif
}

QorError WPluginFactoryDestroy_1(void* handle) {
  LogCall("WPluginFactoryDestroy_1");
  Instance* instance = (Instance*)handle;
  if (instance == NULL) return kQorError_InvalidParameter;
  atomic_fetch_add(&gDestroy, 1);
  FreeInstance(instance);
  return kQorError_NoError;
}

QorError WPluginFactoryGetInfo_1(const char* uid, PluginInfo* outInfo) {
  /* Runs before the null check because it accepts a null outInfo. */
  TestPluginFeatureInfo(uid, outInfo);
  LogCall("WPluginFactoryGetInfo_1 %s", TextOr(uid, "(null)"));
  if (outInfo == NULL) return kQorError_InvalidParameter;
  /* Sets single flags to 1 and clears none, so the caller must hand in a zeroed struct to read the
     others as 0. */
  switch (KindOf(uid)) {
    case kKindAnalyzer:
    case kKindVideo2:
    case kKindNoop:
      outInfo->videoOnly = 1;
      break;
    case kKindAudio:
    case kKindAudioNoop:
      outInfo->audioOnly = 1;
      break;
    case kKindStill:
      outInfo->stillImages = 1;
      break;
    default:
      break;
  }
  return kQorError_NoError;
}

#ifndef TESTPLUGIN_NO_GET_SUITE
QOR_PLUGIN_EXPORT WPluginGetSuite_1_Function WPluginGetSuite_1;

QorError WPluginGetSuite_1(int32_t version, void* handle, PluginSuite* outSuite) {
  LogCall("WPluginGetSuite_1 %d", (int)version);
  /* Counted before the arguments are checked, so refused calls show up in the count as well. */
  atomic_fetch_add(&gGetSuite, 1);
  if (handle == NULL || outSuite == NULL) return kQorError_InvalidParameter;
  /* Bit n leaves word n of the suite out: 520 (512 + 8) skips word 9, CallFeatureAlgorithm, and
     word 3, InitializeForIngest. A skipped word is not written at all, so it is null just when the
     caller zeroed the suite before. */
  uint32_t null = gConfig.nullWords;
#define TESTPLUGIN_FILL(word, field, function) \
  if ((null & (1u << (word))) == 0) outSuite->field = function
  TESTPLUGIN_FILL(0, reserved0, UnusedWord);
  TESTPLUGIN_FILL(1, GetUIDs, GetUIDs);
  TESTPLUGIN_FILL(2, reserved2, UnusedWord);
  TESTPLUGIN_FILL(3, InitializeForIngest, InitializeForIngest);
  TESTPLUGIN_FILL(4, FinalizeIngest, FinalizeIngest);
  TESTPLUGIN_FILL(5, SelectMediaFormat, SelectMediaFormat);
  TESTPLUGIN_FILL(6, GetFrameWindow, GetFrameWindow);
  TESTPLUGIN_FILL(7, ProcessFrame, ProcessFrame);
  TESTPLUGIN_FILL(8, GetFeatureAlgorithmDataFormat, GetFeatureAlgorithmDataFormat);
  TESTPLUGIN_FILL(9, CallFeatureAlgorithm, CallFeatureAlgorithm);
  TESTPLUGIN_FILL(10, DeleteTemporaryInfo, DeleteTemporaryInfo);
#undef TESTPLUGIN_FILL
  return kQorError_NoError;
}
#endif
