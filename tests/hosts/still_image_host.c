/* A host of libQOR.so that ingests a folder of still images with "QORInternal.StillImageIngest"
 * and reads the records back with "QORInternal.FetchFromDatacache", through the exports only; the
 * target data cache is also read with the C reader BmfReader, which shares nothing with the
 * library.
 *
 * Usage: still_image_host <image folder> <scenario>. The folder and its manifest
 * (<folder>.manifest) are what make_still_images wrote: one line per file, in name order, with
 * the file's path, its media id, the decoded width, height and pixel checksum, and the decoder's
 * answer. Each scenario ingests into a scratch folder of its own made inside $TMPDIR and exits 0
 * when every check held. With HOST_KEEP_SCRATCH set, the scratch folder is left for inspection. */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BmfReader.h"
#include "HostSupport.h"
#include "QOR/QORBuiltInFeatures.h"
#include "TestPlugin.h"

/* ---- The manifest ------------------------------------------------------------------------------ */

#define MAX_FILES 16

typedef struct Expected {
  char path[2048];
  uint32_t mediaId;
  int32_t width;
  int32_t height;
  uint32_t checksum;
  int32_t decodeAnswer;
  int seen;
} Expected;

static const char* gFolder = NULL;
static Expected gExpected[MAX_FILES];
static int gExpectedCount = 0;
static int gDecoded = 0;

static void ReadManifest(void) {
  char path[2048];
  snprintf(path, sizeof(path), "%.2000s.manifest", gFolder);
  FILE* in = fopen(path, "r");
  if (in == NULL) {
    fprintf(stderr, "no manifest %s\n", path);
    exit(2);
  }
  Expected entry;
  memset(&entry, 0, sizeof(entry));
  unsigned long id = 0;
  unsigned long checksum = 0;
  while (gExpectedCount < MAX_FILES &&
         fscanf(in, "%2047s %lu %d %d %lu %d", entry.path, &id, &entry.width, &entry.height,
                &checksum, &entry.decodeAnswer) == 6) {
    entry.mediaId = (uint32_t)id;
    entry.checksum = (uint32_t)checksum;
    if (entry.decodeAnswer == 0) ++gDecoded;
    gExpected[gExpectedCount++] = entry;
  }
  fclose(in);
  if (gExpectedCount < 2 || gDecoded < 1 || gDecoded == gExpectedCount) {
    fprintf(stderr, "manifest %s holds no usable mix of files\n", path);
    exit(2);
  }
}

static Expected* ExpectedFor(const char* path) {
  for (int i = 0; i < gExpectedCount; ++i) {
    if (path != NULL && strcmp(gExpected[i].path, path) == 0) return &gExpected[i];
  }
  fprintf(stderr, "unexpected file %s\n", path != NULL ? path : "(null)");
  ++gFailures;
  return NULL;
}

static void ForgetSeen(void) {
  for (int i = 0; i < gExpectedCount; ++i) gExpected[i].seen = 0;
}

static void CheckAllSeen(void) {
  for (int i = 0; i < gExpectedCount; ++i) {
    if (gExpected[i].seen != 1) {
      fprintf(stderr, "%s seen %d times\n", gExpected[i].path, gExpected[i].seen);
      ++gFailures;
    }
  }
}

/* ---- The features ------------------------------------------------------------------------------ */

typedef struct Answer {
  QorError code;
  const uint8_t* data; /* the connection's result bytes, valid until its next call */
  int32_t size;
} Answer;

static Answer CallFeature(int32_t handle, const char* uid, const QorPLBytes* parameters) {
  Answer answer;
  memset(&answer, 0, sizeof(answer));
  const void* result = NULL;
  answer.code = qor.Call(handle, NULL, uid, parameters->data, parameters->size, &result,
                                &answer.size, NULL);
  answer.data = (const uint8_t*)result;
  return answer;
}

/* The ingest of the image folder into target: one "Ingest" command of the still-image analyzer,
 * with the given sleep (0: none) that polls the host's cancel; replace asks for "DeleteDataCache". */
static Answer IngestFolderInto(int32_t handle, const char* target, int32_t maxThreads,
                               int32_t sleepMs, int replace) {
  QorPLBytes parameters;
  memset(&parameters, 0, sizeof(parameters));
  QorPL_PutString(&parameters, QOR_INGEST_KEY_FOLDER_PATH, gFolder);
  QorPL_PutString(&parameters, QOR_INGEST_KEY_DATA_CACHE_PATH, target);
  if (replace) QorPL_PutBool(&parameters, QOR_INGEST_KEY_DELETE_DATA_CACHE, 1);
  QorPL_PutString(&parameters, QOR_INGEST_KEY_UID, TESTPLUGIN_UID_STILL);
  QorPL_PutInt32(&parameters, QOR_INGEST_KEY_MAX_THREADS, maxThreads);
  QorPL_BeginNode(&parameters, QOR_INGEST_KEY_COMMAND_CHAIN);
  QorPL_BeginNode(&parameters, "Ingest");
  QorPL_PutInt32(&parameters, "Code", 0);
  if (sleepMs > 0) {
    QorPL_PutInt32(&parameters, "SleepMs", sleepMs);
    QorPL_PutInt32(&parameters, "PollAbort", 1);
  }
  QorPL_EndNode(&parameters);
  QorPL_EndNode(&parameters);
  const Answer answer = CallFeature(handle, QOR_FEATURE_STILL_IMAGE_INGEST, &parameters);
  QorPL_Free(&parameters);
  return answer;
}

static Answer IngestFolder(int32_t handle, const char* target, int32_t maxThreads, int32_t sleepMs) {
  return IngestFolderInto(handle, target, maxThreads, sleepMs, 0);
}

/* The fetch of target's records; with a media id (not 0) only that one. */
static Answer Fetch(int32_t handle, const char* target, uint32_t mediaId) {
  QorPLBytes parameters;
  memset(&parameters, 0, sizeof(parameters));
  QorPL_PutString(&parameters, QOR_FETCH_KEY_DATA_CACHE_PATH, target);
  QorPL_PutString(&parameters, QOR_FETCH_KEY_UID, TESTPLUGIN_UID_STILL);
  if (mediaId != 0) {
    QorPL_PutName(&parameters, QOR_FETCH_KEY_ASSET_MEDIA_ID);
    QorPL_PutU32(&parameters, QOR_PROPERTY_LIST_MAGIC + kPropertyCode_UInt32);
    QorPL_PutU32(&parameters, mediaId);
  }
  const Answer answer = CallFeature(handle, QOR_FEATURE_FETCH_FROM_DATACACHE, &parameters);
  QorPL_Free(&parameters);
  return answer;
}

/* ---- Checks of the target ---------------------------------------------------------------------- */

/* The ingest's result keys. */
static void CheckIngestResult(const Answer* answer) {
  CHECK_EQ(0, answer->code);
  CHECK_EQ(gExpectedCount - gDecoded,
           QorPL_Int32Of(answer->data, answer->size, QOR_INGEST_KEY_INGEST_ERROR_COUNT, -1));
  CHECK_EQ(gExpectedCount,
           QorPL_Int32Of(answer->data, answer->size, QOR_INGEST_KEY_DATACACHE_SAMPLES, -1));
}

/* The file as a reader sees it: one record per file at 0, 1, 2, ... seconds, each file once, and
 * "ProcessNext" at the number of files. */
static void CheckTargetFile(const char* target) {
  BmfFile file;
  const int opened = BmfOpen(target, &file);
  if (opened != kBmfOk) fprintf(stderr, "%s: %s\n", target, file.error);
  CHECK_EQ(kBmfOk, opened);
  const BmfTrack* track = opened == kBmfOk ? BmfFindTrack(&file, TESTPLUGIN_UID_STILL) : NULL;
  CHECK(track != NULL);
  if (track != NULL) {
    CHECK_EQ(gExpectedCount, track->count);
    ForgetSeen();
    for (int32_t k = 0; k < track->count; ++k) {
      const BmfSample* sample = &track->samples[k];
      CHECK_TIME((double)k, sample->seconds);
      const int32_t size = (int32_t)sample->size;
      Expected* expected =
          ExpectedFor(QorPL_StringOf(sample->payload, size, QOR_RECORD_KEY_ASSET_FILE_NAME));
      if (expected == NULL) continue;
      ++expected->seen;
      CHECK_EQ(expected->mediaId,
               QorPL_UInt32Of(sample->payload, size, QOR_RECORD_KEY_ASSET_MEDIA_ID, 0));
      const int32_t width = expected->decodeAnswer == 0 ? expected->width : -1;
      const int32_t height = expected->decodeAnswer == 0 ? expected->height : -1;
      CHECK_EQ(width, QorPL_Int32Of(sample->payload, size, QOR_RECORD_KEY_ASSET_FRAME_WIDTH, 0));
      CHECK_EQ(height, QorPL_Int32Of(sample->payload, size, QOR_RECORD_KEY_ASSET_FRAME_HEIGHT, 0));
      const void* raw = NULL;
      int32_t rawSize = 0;
      CHECK(QorPL_NodeOf(sample->payload, size, QOR_RECORD_KEY_RAW_DATA, &raw, &rawSize));
      const void* bytes = NULL;
      int32_t bytesSize = 0;
      CHECK(QorPL_BinaryOf(raw, rawSize, QOR_RECORD_KEY_DA_BYTES, &bytes, &bytesSize));
    }
    CheckAllSeen();
    int64_t num = 0;
    int64_t denom = 0;
    CHECK(BmfProcessNext(&file, TESTPLUGIN_UID_STILL, &num, &denom));
    CHECK(FractionIs(num, denom, gExpectedCount, 1));
  }
  BmfClose(&file);
}

/* A FileMap entry against the manifest: the analyzer's answer for a decoded file, the decoder's
 * for another. (The analyzer's own "MediaID" comes after the entry's, which it names alike.) */
static void CheckRecord(const void* record, int32_t size) {
  Expected* expected = ExpectedFor(QorPL_StringOf(record, size, QOR_FILE_MAP_KEY_FILE_NAME));
  if (expected == NULL) return;
  ++expected->seen;
  CHECK_EQ(expected->mediaId, QorPL_UInt32Of(record, size, QOR_FILE_MAP_KEY_MEDIA_ID, 0));
  if (expected->decodeAnswer != 0) {
    CHECK_EQ(expected->decodeAnswer, QorPL_Int32Of(record, size, QOR_RECORD_KEY_IMAGE_ERROR, 0));
    return;
  }
  CHECK_EQ(-1, QorPL_Int32Of(record, size, QOR_RECORD_KEY_IMAGE_ERROR, -1));
  CHECK_EQ(expected->width, QorPL_Int32Of(record, size, "Width", 0));
  CHECK_EQ(expected->height, QorPL_Int32Of(record, size, "Height", 0));
  CHECK_EQ((int32_t)expected->checksum, QorPL_Int32Of(record, size, "Checksum", 0));
}

/* Every record of target fetched: as many as files, each file once. */
static void CheckFetchAll(int32_t handle, const char* target) {
  const Answer fetched = Fetch(handle, target, 0);
  CHECK_EQ(0, fetched.code);
  CHECK_EQ(gExpectedCount,
           QorPL_Int32Of(fetched.data, fetched.size, QOR_FETCH_KEY_DATACACHE_SAMPLES, -1));
  CHECK_EQ(gExpectedCount,
           QorPL_Int32Of(fetched.data, fetched.size, QOR_FETCH_KEY_FILE_MAP_ITEMS, -1));
  const void* map = NULL;
  int32_t mapSize = 0;
  CHECK(QorPL_NodeOf(fetched.data, fetched.size, QOR_FETCH_KEY_FILE_MAP, &map, &mapSize));
  CHECK_EQ(gExpectedCount, QorPL_CountEntries(map, mapSize, QOR_PROPERTY_LIST_MAGIC));
  ForgetSeen();
  for (int32_t i = 0; i < gExpectedCount; ++i) {
    const void* record = NULL;
    int32_t recordSize = 0;
    CHECK(QorPL_NodeAt(map, mapSize, QOR_PROPERTY_LIST_MAGIC, i, &record, &recordSize));
    if (record != NULL) CheckRecord(record, recordSize);
  }
  CheckAllSeen();
}

/* ---- Scenarios --------------------------------------------------------------------------------- */

/* Two workers ingest the folder; the file and a fetch hold one record per file. */
static void IngestAndFetch(void) {
  const char* target = Scratch("stills.bmf");
  ProgressReset(0);
  const int32_t handle = OpenConnection(NULL);
  const Answer ingested = IngestFolder(handle, target, 2, 0);
  CheckIngestResult(&ingested);
  CheckTargetFile(target);
  CheckFetchAll(handle, target);
  CloseConnection(handle);
}

/* A fetch by media id hands back that record only. */
static void FetchOne(void) {
  const char* target = Scratch("stills.bmf");
  ProgressReset(0);
  const int32_t handle = OpenConnection(NULL);
  CHECK_EQ(0, IngestFolder(handle, target, 1, 0).code);
  const Expected* wanted = NULL;
  for (int i = 0; i < gExpectedCount && wanted == NULL; ++i) {
    if (gExpected[i].decodeAnswer == 0) wanted = &gExpected[i];
  }
  const Answer fetched = Fetch(handle, target, wanted->mediaId);
  CHECK_EQ(0, fetched.code);
  CHECK_EQ(1, QorPL_Int32Of(fetched.data, fetched.size, QOR_FETCH_KEY_FILE_MAP_ITEMS, -1));
  const void* map = NULL;
  int32_t mapSize = 0;
  CHECK(QorPL_NodeOf(fetched.data, fetched.size, QOR_FETCH_KEY_FILE_MAP, &map, &mapSize));
  const void* record = NULL;
  int32_t recordSize = 0;
  CHECK(QorPL_NodeAt(map, mapSize, QOR_PROPERTY_LIST_MAGIC, 0, &record, &recordSize));
  if (record != NULL) {
    CHECK_STR(wanted->path, QorPL_StringOf(record, recordSize, QOR_FILE_MAP_KEY_FILE_NAME));
    CHECK_EQ(wanted->checksum, (uint32_t)QorPL_Int32Of(record, recordSize, "Checksum", 0));
  }
  CloseConnection(handle);
}

/* A cancel half-way through answers 12 and leaves no target; the next ingest answers 0 with every
 * record. */
static void CancelThenIngest(void) {
  const char* target = Scratch("stills.bmf");
  ProgressReset(0);
  gProgress.nestedCancelAt = 50;
  int32_t handle = OpenConnection(NULL);
  const Answer cancelled = IngestFolder(handle, target, 1, 200);
  CHECK_EQ(12, cancelled.code);
  CHECK(gProgress.cancelled);
  CHECK_EQ(-1, QorPL_Int32Of(cancelled.data, cancelled.size, QOR_INGEST_KEY_DATACACHE_SAMPLES, -1));
  CHECK(!Exists(target));
  CloseConnection(handle);

  ProgressReset(0);
  handle = OpenConnection(NULL);
  const Answer ingested = IngestFolder(handle, target, 1, 0);
  CheckIngestResult(&ingested);
  CheckTargetFile(target);
  CheckFetchAll(handle, target);
  CloseConnection(handle);
}

/* A full disk: the workers cannot store their records, the call answers non-zero, the old target
 * keeps its bytes and no work file of this process is left; without the limit the same call
 * replaces the target. */
static void FullDisk(void) {
  const char* target = Scratch("stills.bmf");
  static const char kOld[] = "the old target";
  FILE* out = fopen(target, "wb");
  CHECK(out != NULL);
  if (out == NULL) return;
  fwrite(kOld, 1, sizeof(kOld), out);
  fclose(out);
  char mine[64];
  snprintf(mine, sizeof(mine), "StillImageIngest_%d_", (int)getpid());
  char privateTemp[2048];
  snprintf(privateTemp, sizeof(privateTemp), "%s/qor-%d", getenv("TMPDIR"), (int)getuid());
  ProgressReset(0);
  const int32_t handle = OpenConnection(NULL);
  LimitFileSize(1024);
  const Answer failed = IngestFolderInto(handle, target, 2, 0, 1);
  LimitFileSize(-1);
  CHECK(failed.code != 0);
  CHECK(FileHolds(target, (const uint8_t*)kOld, sizeof(kOld)));
  CHECK_EQ(0, CountEntries(gScratch, mine));
  CHECK_EQ(0, CountEntries(privateTemp, mine));
  CHECK_EQ(0, CountEntries(gScratch, "stills_"));

  const Answer ingested = IngestFolderInto(handle, target, 2, 0, 1);
  CheckIngestResult(&ingested);
  CheckTargetFile(target);
  CloseConnection(handle);
}

static const Scenario kScenarios[] = {
    {"ingest_fetch", IngestAndFetch},
    {"fetch_one", FetchOne},
    {"cancel", CancelThenIngest},
    {"full_disk", FullDisk},
};

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: still_image_host <image folder> <scenario>\n");
    return 2;
  }
  const Scenario* scenario =
      FindScenario(kScenarios, sizeof(kScenarios) / sizeof(kScenarios[0]), argv[2]);
  if (scenario == NULL) return 2;
  gFolder = argv[1];
  ReadManifest();
  MakeScratch("still");
  ConfigurePlugin();
  LoadLibrary();
  scenario->run();
  /* The library stays loaded: its teardown runs at exit. */
  return FinishScenario(scenario);
}
