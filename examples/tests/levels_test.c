/* levels_test <bin folder> <tone.wav> <scratch folder>: the levels plug-in through the exports,
 * where qor-analyze does not reach: its schemas, its "FloordBFS" parameter, and its feature
 * algorithm without a data cache or without its track. Exits 1 when a check fails. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "../plugins/levels/Levels.h"
#include "PList.h"
#include "QOR/QORConnector.h"

/* Opens one connector handle on the bin folder, runs the schema, floor and read-back checks
   through it, then closes it and terminates. A failed CHECK is counted in gFailures and the run
   goes on, so one run can report several; main turns the count into the exit code. Results arrive
   as property-list bytes, which the checks walk with cursors: open a level, find or step to an
   entry, enter its node. CheckFloor has to ingest into a cache file before it can read levels back
   from it. */
static int gFailures;

static void Check(int ok, const char* what, int line) {
  if (ok) return;
  fprintf(stderr, "levels_test.c:%d: check failed: %s\n", line, what);
  ++gFailures;
}
/* A macro so that the message shows the text of the condition and the caller's line. The condition
   is evaluated once, so calls that do work can stand inside it. */
#define CHECK(cond) Check((cond) ? 1 : 0, #cond, __LINE__)

/* suite must stay the first member: the callbacks receive a pointer to it and cast that to Options
   to reach bytes. */
typedef struct Options {
  PropertyListSuite suite;
  PListWriter bytes;
} Options;

static const void* OptionsData(PropertyListSuite* suite) { return ((Options*)suite)->bytes.data; }
static int32_t OptionsSize(PropertyListSuite* suite) { return ((Options*)suite)->bytes.size; }
/* Drops the data yet reports success, so the options stay as main wrote them. */
static QorError OptionsSet(PropertyListSuite* suite, const void* data, int32_t size) {
  (void)suite;
  (void)data;
  (void)size;
  return kQorError_NoError;
}

/* The value named name in a level, or NaN. */
static double DoubleIn(PListCursor level, const char* name) {
  PListEntry entry;
  /* NaN equals nothing and fails every < test, so a missing value fails the check that uses it. */
  double value = NAN;
  if (PList_Find(level, name, &entry)) PList_AsDouble(&entry, &value);
  return value;
}

static void CheckSchemas(int32_t handle) {
  const void* params = NULL;
  const void* result = NULL;
  int32_t paramsSize = -1;
  int32_t resultSize = -1;
  CHECK(WConnector_GetFeatureAlgorithmDataFormat_1(handle, LEVELS_UID_AUDIO, &params, &paramsSize,
                                                   &result, &resultSize) == 0);
  PListCursor level;
  PListEntry entry;
  PList_Open(&level, params, paramsSize);
  CHECK(PList_Find(level, LEVELS_PARAM_FLOOR, &entry) && entry.code == kPropertyCode_NodeBegin);
  if (entry.code == kPropertyCode_NodeBegin) {
    PListCursor floorNode;
    PList_Enter(&level, &entry, &floorNode);
    /* The default sits one level down, inside the node that describes the parameter. */
    CHECK(DoubleIn(floorNode, "Default") == LEVELS_DEFAULT_FLOOR_DBFS);
  }
  PList_Open(&level, result, resultSize);
  CHECK(PList_Find(level, LEVELS_KEY_CHANNELS, &entry));

  /* The image analyzer has no parameters: no parameter schema, a result schema. */
  CHECK(WConnector_GetFeatureAlgorithmDataFormat_1(handle, LEVELS_UID_IMAGE, &params, &paramsSize,
                                                   &result, &resultSize) == 0);
  CHECK(paramsSize == 0);
  PList_Open(&level, result, resultSize);
  CHECK(PList_Find(level, LEVELS_KEY_LUMA, &entry));
}

/* The floor clamps every level below it; a floor of 0 dBFS or more is refused by the plug-in. */
static void CheckFloor(int32_t handle, const char* tone, const char* scratch) {
  /* The tone peaks at half of full scale, 20 log10(0.5) = -6.02 dBFS, and a sine's RMS lies 3.01
     dB lower, at -9.03. A floor of -7.5 falls between them and lifts only the RMS; -3 lifts both. */
  static const struct {
    double floorDBFS;
    QorError answer;
    double peak; /* the first sample's "PeakdBFS" when the ingest succeeds */
    double rms;
  } kCases[] = {
      {-120.0, 0, -6.02, -9.03},
      {-7.5, 0, -6.02, -7.5},
      {-3.0, 0, -3.0, -3.0},
      {0.0, kQorError_InvalidParameter, 0.0, 0.0},
  };
  const char* uid = LEVELS_UID_AUDIO;
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    char cache[4096];
    snprintf(cache, sizeof(cache), "%s/floor%d.bmf", scratch, (int)i);
    /* A cache left by an earlier run must not supply the levels for this case. */
    remove(cache);
    PListWriter params;
    PList_Init(&params);
    PList_BeginNode(&params, uid);
    PList_PutDouble(&params, LEVELS_PARAM_FLOOR, kCases[i].floorDBFS);
    PList_EndNode(&params);
    const QorError answer =
        WConnector_Ingest_1(handle, tone, &uid, 1, cache, params.data, params.size);
    PList_Free(&params);
    CHECK(answer == kCases[i].answer);
    /* A failed ingest leaves nothing to read back, expected or not. */
    if (answer != 0 || kCases[i].answer != 0) continue;

    const void* result = NULL;
    int32_t resultSize = 0;
    /* No parameters are passed here, so the floor can show only through what the ingest stored. */
    CHECK(WConnector_CallFeatureAlgorithmSync_1(handle, tone, uid, NULL, 0, &result, &resultSize,
                                                cache) == 0);
    PListCursor level;
    PListCursor samples;
    PListCursor sample;
    PListCursor channel;
    PListEntry entry;
    PList_Open(&level, result, resultSize);
    if (!PList_Find(level, LEVELS_KEY_SAMPLES, &entry)) {
      /* A string literal is never null, so this condition is always false and its text appears in
         the message. */
      CHECK(!"no samples");
      continue;
    }
    PList_Enter(&level, &entry, &samples);
    CHECK(PList_Next(&samples, &entry) == 1);
    PList_Enter(&samples, &entry, &sample);
    CHECK(PList_Find(sample, "Channel0", &entry));
    PList_Enter(&sample, &entry, &channel);
    /* The tolerance covers the table's two decimals: the exact peak is -6.0206. */
    CHECK(fabs(DoubleIn(channel, LEVELS_KEY_PEAK) - kCases[i].peak) < 0.01);
    CHECK(fabs(DoubleIn(channel, LEVELS_KEY_RMS) - kCases[i].rms) < 0.01);
  }
}

/* The read-back needs a data cache that holds the track. */
static void CheckReadBackErrors(int32_t handle, const char* scratch) {
  const void* result = NULL;
  int32_t resultSize = 0;
  CHECK(WConnector_CallFeatureAlgorithmSync_1(handle, NULL, LEVELS_UID_IMAGE, NULL, 0, &result,
                                              &resultSize, NULL) == kQorError_InvalidParameter);
  char cache[4096];
  snprintf(cache, sizeof(cache), "%s/empty.bmf", scratch);
  remove(cache);
  /* A path with no file behind it must answer differently from the NULL path above. */
  CHECK(WConnector_CallFeatureAlgorithmSync_1(handle, NULL, LEVELS_UID_IMAGE, NULL, 0, &result,
                                              &resultSize, cache) == kQorError_NotFound);
  remove(cache);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: levels_test <bin folder> <tone.wav> <scratch folder>\n");
    return 2;
  }
  char folder[4096];
  snprintf(folder, sizeof(folder), "%s/", argv[1]);
  Options options = {{NULL, OptionsData, OptionsSize, OptionsSet}, {0}};
  options.suite.context = &options;
  PList_Init(&options.bytes);
  PList_PutString(&options.bytes, QOR_OPTION_PARENT_FOLDER, folder);

  int32_t handle = 0;
  CHECK(WConnector_Open_2(0, &handle, &options.suite, NULL) == 0);
  CheckSchemas(handle);
  CheckFloor(handle, argv[2], argv[3]);
  CheckReadBackErrors(handle, argv[3]);
  /* Starts at -1 so that the check for 0 passes only if the close writes the count. */
  int32_t remaining = -1;
  CHECK(WConnector_Close_1(handle, &remaining) == 0 && remaining == 0);
  WConnector_Terminate_1();
  /* The suite hands out a pointer to these bytes, not a copy, so they are freed only after the
     connector has terminated. */
  PList_Free(&options.bytes);
  return gFailures == 0 ? 0 : 1;
}
