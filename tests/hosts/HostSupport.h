/* What the C hosts of libQOR.so share: checks that count failures, the library reached through
 * dlopen and dlsym, the test plug-in's configuration, a scratch folder, a progress table that can
 * cancel, and connections opened with it. A host is written as a host application would be: the
 * public headers and the twelve exports only. */
#ifndef QOR_TEST_HOST_SUPPORT_H
#define QOR_TEST_HOST_SUPPORT_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "QOR/QORConnector.h"
#include "QorCPropertyList.h"

/* ---- Checks ------------------------------------------------------------------------------------ */

/* The failed checks so far; a host exits 1 when any failed. */
extern int gFailures;


#define CHECK(cond)                                                             \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++gFailures;                                                              \
    }                                                                           \
  } while (0)
#define CHECK_EQ(expected, actual)                                                              \
  do {                                                                                          \
    long long e_ = (long long)(expected);                                                       \
    long long a_ = (long long)(actual);                                                         \
    if (e_ != a_) {                                                                             \
      fprintf(stderr, "%s:%d: %s == %s failed: %lld != %lld\n", __FILE__, __LINE__, #expected, \
              #actual, e_, a_);                                                                 \
      ++gFailures;                                                                              \
    }                                                                                           \
  } while (0)
#define CHECK_NEAR(expected, actual)                                                           \
  do {                                                                                         \
    double e_ = (double)(expected);                                                            \
    double a_ = (double)(actual);                                                              \
    if (!(fabs(e_ - a_) <= 1e-9)) {                                                            \
      fprintf(stderr, "%s:%d: %s ~ %s failed: %.12g != %.12g\n", __FILE__, __LINE__, #expected, \
              #actual, e_, a_);                                                                \
      ++gFailures;                                                                             \
    }                                                                                          \
  } while (0)
#define CHECK_STR(expected, actual)                                                         \
  do {                                                                                      \
    const char* e_ = (expected);                                                            \
    const char* a_ = (actual);                                                              \
    if (a_ == NULL || strcmp(e_, a_) != 0) {                                                \
      fprintf(stderr, "%s:%d: %s == %s failed: \"%s\" != \"%s\"\n", __FILE__, __LINE__,     \
              #expected, #actual, e_, a_ != NULL ? a_ : "(null)");                          \
      ++gFailures;                                                                          \
    }                                                                                       \
  } while (0)

/* A stored time: the file keeps seconds at the reader's resolution of 10^-7 s (a commit rewrites
 * each time as read back, truncated to that resolution), so it may lie a few units below. */
#define CHECK_TIME(expected, actual)                                                         \
  do {                                                                                       \
    double e_ = (double)(expected);                                                          \
    double a_ = (double)(actual);                                                            \
    if (!(a_ <= e_ + 1e-9 && a_ >= e_ - 5e-7)) {                                             \
      fprintf(stderr, "%s:%d: time %s ~ %s failed: %.12g != %.12g\n", __FILE__, __LINE__,   \
              #expected, #actual, e_, a_);                                                   \
      ++gFailures;                                                                           \
    }                                                                                        \
  } while (0)

/* A fraction equals num / denom exactly (the products stay far inside 64 bits here). */
static inline int FractionIs(int64_t num, int64_t denom, int64_t expectedNum, int64_t expectedDenom) {
  return denom > 0 && num * expectedDenom == expectedNum * denom;
}

/* ---- The library ------------------------------------------------------------------------------- */

/* The twelve exports. */
typedef struct Api {
  void* library;
  WConnector_Initialize_1_Function* Initialize;
  WConnector_Terminate_1_Function* Terminate;
  WConnector_Open_2_Function* Open;
  WConnector_Close_1_Function* Close;
  WConnector_CallFeatureAlgorithmSync_1_Function* Call;
  WConnector_GetFeatureAlgorithmDataFormat_1_Function* Schema;
  WConnector_Ingest_1_Function* Ingest;
  WConnector_CreateIngestTask_1_Function* CreateIngestTask;
  WConnector_DestroyIngestTask_1_Function* DestroyIngestTask;
  WConnector_DeleteTemporaryInfo_1_Function* DeleteTemporaryInfo;
  WConnector_GetErrorMessages_1_Function* GetErrorMessages;
  WConnector_ReportError_1_Function* ReportError;
} Api;

extern Api qor;

/* A symbol of a loaded library; exits 2 when it is missing. */
void* HostSymbol(void* library, const char* name);
/* Loads libQOR.so (QOR_LIBRARY_PATH) and finds the twelve exports; exits 2 on failure. */
void LoadLibrary(void);
/* The test plug-in in the plug-ins folder beside this program, where the library finds it. */
const char* DefaultPluginPath(void);
/* Loads the test plug-in of the plug-ins folder beside this program before the library does (the
 * same file gives the same library) and holds it until the process ends: frame windows (1, 1) for
 * the windowed analyzer and (0, 0) for the no-op, audio and still-image analyzers, and instance
 * serials of 0, so that every payload depends on its input alone. */
void ConfigurePlugin(void);

/* ---- Files ------------------------------------------------------------------------------------- */

/* The scratch folder: made inside $TMPDIR as <prefix>-XXXXXX, also HOME and XDG_DATA_HOME. */
extern char gScratch[1024];
void MakeScratch(const char* prefix);
void RemoveScratch(void);
/* A path inside the scratch folder (a rotating set of buffers). */
const char* Scratch(const char* relative);
int Exists(const char* path);
/* Copies a file; exits 2 when it cannot. */
void CopyFile(const char* from, const char* to);
/* The whole file, or null; free the answer. */
uint8_t* ReadWhole(const char* path, size_t* outSize);
/* The size of a file, or -1 when it is missing. */
long long FileSize(const char* path);
/* Whether a file holds exactly these bytes. */
int FileHolds(const char* path, const uint8_t* bytes, size_t size);
/* The entries of a folder whose names start with prefix (0 for a missing folder). */
int CountEntries(const char* folder, const char* prefix);

/* A full disk: from now on this process writes no file past size bytes (such a write fails, and
 * SIGXFSZ is ignored); a negative size lifts the limit again. */
void LimitFileSize(long long size);

/* ---- The host's tables ------------------------------------------------------------------------- */

/* A progress table that sums the steps reported and asks to stop once they reach cancelAt percent
 * (0: never). Steps of a nested step (an executor's progress inside a feature call) are also
 * counted against that step's total: nestedCancelAt percent of it asks to stop as well. */
typedef struct HostProgress {
  IProgressStatusSuite suite;
  int64_t percent;
  int64_t cancelAt;
  int64_t nestedCancelAt;
  int64_t nestedTotal;
  int64_t nestedDone;
  int depth;
  int cancelled;
  int begun;
  int ended;
} HostProgress;

/* An options list behind a PropertyListSuite; set-data replaces the content. */
typedef struct OptionsList {
  PropertyListSuite suite;
  QorPLBytes bytes;
  int setDataCalls;
} OptionsList;

/* An empty list with its table. */
void ListInit(OptionsList* list);
/* Puts the binary name holding the size bytes of a pointer's value (size: sizeof(void*) unless a
 * test wants another). */
void PutPointer(OptionsList* list, const char* name, const void* pointer, int32_t size);

/* The progress table every connection of the process is opened with. */
extern HostProgress gProgress;
void ProgressReset(int64_t cancelAt);

/* Opens a connection whose progress table is gProgress, with the host's media table (may be
 * null); exits 2 when it cannot. */
int32_t OpenConnection(HostMediaCallbacks* media);
/* Closes it, checking that it was the last open of its handle. */
void CloseConnection(int32_t handle);

/* ---- Scenarios --------------------------------------------------------------------------------- */

typedef struct Scenario {
  const char* name;
  void (*run)(void);
} Scenario;

/* The scenario of that name, or null. */
const Scenario* FindScenario(const Scenario* scenarios, size_t count, const char* name);
/* Removes the scratch folder (unless HOST_KEEP_SCRATCH is set), reports and gives the exit code. */
int FinishScenario(const Scenario* scenario);

#endif /* QOR_TEST_HOST_SUPPORT_H */
