/* qor-analyze: runs analyzer plug-ins over an asset and prints what they stored.
 *
 *   qor-analyze [--plugins DIR] [--cache FILE] [--threads N] ASSET UID...
 *
 * ASSET is a .wav or .mav file, an image (BMP, JPEG, PNG), a folder of images or a ".txt" file
 * listing image paths; each UID names a raw analyzer. The samples go into the data cache FILE
 * (default: the asset's path with ".bmf" for its extension). DIR is the folder that holds
 * "QOR/Plug-ins/" (default: this program's folder). With --threads, images are decoded on N
 * threads by the library's still-image ingest, into a fresh data cache, for one UID.
 *
 * Progress is drawn on stderr while it is a terminal; Ctrl-C cancels the ingest (a second one
 * ends the program at once). Then every track is printed as one line per sample: its time in
 * seconds, then the sample's properties as key=value. The samples come from the analyzer's own
 * feature algorithm (a feature call of its UID over the asset), or, after the still-image ingest,
 * from the library's fetch feature. The exit status is 0, or the library's code with its last
 * message on stderr.
 *
 * The program uses the installed headers and the twelve exports of libQOR.so only.
 */
#include <errno.h>
#include <inttypes.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PList.h"
#include "QOR/QORBuiltInFeatures.h"
#include "QOR/QORConnector.h"

static const char kUsage[] =
    "usage: qor-analyze [--plugins DIR] [--cache FILE] [--threads N] ASSET UID...\n";

/* ---- Cancelling and progress ------------------------------------------------------------------- */

static volatile sig_atomic_t gCancelled;

static void OnInterrupt(int signalNumber) {
  (void)signalNumber;
  gCancelled = 1;
}

/* The library reports nested steps: each BeginStep opens a step of `total` units that covers
 * `part` units of the step around it. The bar shows the fraction of the outermost step. */
#define PROGRESS_MAX_DEPTH 32

typedef struct ProgressLevel {
  double base;   /* where the step starts, as a fraction of the whole */
  double span;   /* the fraction of the whole it covers */
  int64_t total; /* its units */
  int64_t done;  /* units done so far */
} ProgressLevel;

typedef struct Progress {
  IProgressStatusSuite suite; /* first, so the table's address is the object's */
  ProgressLevel levels[PROGRESS_MAX_DEPTH];
  int depth;
  int terminal; /* stderr is a terminal: the bar is drawn */
  int shown;    /* the percentage on screen, -1 for none */
} Progress;

static void Draw(Progress* progress, double fraction) {
  if (!progress->terminal) return;
  if (fraction < 0.0) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  const int percent = (int)(fraction * 100.0);
  if (percent == progress->shown) return;
  progress->shown = percent;
  char bar[41];
  const int filled = percent * 40 / 100;
  for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
  bar[40] = 0;
  fprintf(stderr, "\r[%s] %3d%%", bar, percent);
  fflush(stderr);
}

static Progress gProgress;

static void ClearBar(Progress* progress) {
  if (progress->terminal && progress->shown >= 0) fprintf(stderr, "\r%50s\r", "");
  progress->shown = -1;
}

static bool ProgressIsAborted(IProgressStatusSuite* suite) {
  (void)suite;
  return gCancelled != 0;
}

static void ProgressBeginStep(IProgressStatusSuite* suite, uint64_t part, int64_t total) {
  Progress* progress = (Progress*)suite;
  ProgressLevel level = {0.0, 1.0, total > 0 ? total : 1, 0};
  if (progress->depth > 0) {
    const ProgressLevel* outer = &progress->levels[progress->depth - 1];
    double share = (double)part / (double)outer->total;
    const double doneShare = (double)outer->done / (double)outer->total;
    if (share > 1.0 - doneShare) share = 1.0 - doneShare;
    if (share < 0.0) share = 0.0;
    level.base = outer->base + outer->span * doneShare;
    level.span = outer->span * share;
  }
  if (progress->depth < PROGRESS_MAX_DEPTH) progress->levels[progress->depth] = level;
  ++progress->depth;
}

static bool ProgressStep(IProgressStatusSuite* suite, int64_t n) {
  Progress* progress = (Progress*)suite;
  if (progress->depth > 0 && progress->depth <= PROGRESS_MAX_DEPTH) {
    ProgressLevel* level = &progress->levels[progress->depth - 1];
    level->done += n;
    if (level->done > level->total) level->done = level->total;
    Draw(progress, level->base + level->span * (double)level->done / (double)level->total);
  }
  return gCancelled != 0;
}

static void ProgressEndStep(IProgressStatusSuite* suite) {
  Progress* progress = (Progress*)suite;
  if (progress->depth > 0) --progress->depth;
}

/* ---- Option lists ------------------------------------------------------------------------------ */

/* A property list handed to the library through its C table; the library may write an answer
 * back through SetData. */
typedef struct HostList {
  PropertyListSuite suite; /* first, so the table's address is the object's */
  PListWriter bytes;
} HostList;

static const void* HostListGetData(PropertyListSuite* suite) {
  return ((HostList*)suite)->bytes.data;
}

static int32_t HostListGetSize(PropertyListSuite* suite) { return ((HostList*)suite)->bytes.size; }

static QorError HostListSetData(PropertyListSuite* suite, const void* data, int32_t size) {
  HostList* list = (HostList*)suite;
  if (data == NULL || size < 4) return kQorError_InvalidParameter;
  PList_Reset(&list->bytes);
  PList_PutRaw(&list->bytes, data, size);
  return list->bytes.failed ? kQorError_OutOfMemory : kQorError_NoError;
}

static void HostListInit(HostList* list) {
  list->suite.context = list;
  list->suite.GetData = HostListGetData;
  list->suite.GetSize = HostListGetSize;
  list->suite.SetData = HostListSetData;
  PList_Init(&list->bytes);
}

/* ---- Printing ---------------------------------------------------------------------------------- */

/* The properties of one level as key=value, a node's children under "node.". */
static void PrintLevel(PListCursor level, const char* prefix, const char* skip) {
  PListEntry entry;
  int index = 0;
  while (PList_Next(&level, &entry) == 1) {
    char key[256];
    if (entry.name != NULL) {
      snprintf(key, sizeof(key), "%s%s", prefix, entry.name);
    } else {
      snprintf(key, sizeof(key), "%s%d", prefix, index);
    }
    ++index;
    if (skip != NULL && strcmp(key, skip) == 0) continue;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    if (entry.size >= 4) {
      u32 = (uint32_t)entry.value[0] | (uint32_t)entry.value[1] << 8 |
            (uint32_t)entry.value[2] << 16 | (uint32_t)entry.value[3] << 24;
    }
    if (entry.size >= 8) {
      u64 = u32 | (uint64_t)((uint32_t)entry.value[4] | (uint32_t)entry.value[5] << 8 |
                             (uint32_t)entry.value[6] << 16 | (uint32_t)entry.value[7] << 24)
                      << 32;
    }
    double number;
    switch (entry.code) {
      case kPropertyCode_NodeBegin: {
        PListCursor inner;
        char innerPrefix[260];
        snprintf(innerPrefix, sizeof(innerPrefix), "%s.", key);
        PList_Enter(&level, &entry, &inner);
        PrintLevel(inner, innerPrefix, NULL);
        continue;
      }
      case kPropertyCode_SInt32:
        printf(" %s=%" PRId32, key, (int32_t)u32);
        break;
      case kPropertyCode_UInt32:
        printf(" %s=%" PRIu32, key, u32);
        break;
      case kPropertyCode_SInt64:
        printf(" %s=%" PRId64, key, (int64_t)u64);
        break;
      case kPropertyCode_Float64:
        PList_AsDouble(&entry, &number);
        printf(" %s=%.2f", key, number);
        break;
      case kPropertyCode_Bool:
        printf(" %s=%s", key, entry.value[0] ? "true" : "false");
        break;
      case kPropertyCode_String:
        printf(" %s=\"%s\"", key, PList_AsString(&entry) ? PList_AsString(&entry) : "");
        break;
      case kPropertyCode_Name:
        printf(" %s", key);
        break;
      default:
        printf(" %s=<%" PRIu32 " bytes>", key, entry.size);
        break;
    }
  }
}

/* The answer of an analyzer's feature: "Samples", one node per sample, each led by its "Time". */
static int PrintSamples(const char* uid, const void* answer, int32_t size) {
  PListCursor top;
  PListCursor samples;
  PListEntry entry;
  PList_Open(&top, answer, size);
  if (!PList_Find(top, "Samples", &entry) || entry.code != kPropertyCode_NodeBegin) return 0;
  PList_Enter(&top, &entry, &samples);
  ClearBar(&gProgress);
  printf("# %s\n", uid);
  while (PList_Next(&samples, &entry) == 1) {
    PListCursor sample;
    PListEntry time;
    double seconds = 0.0;
    PList_Enter(&samples, &entry, &sample);
    if (PList_Find(sample, "Time", &time)) PList_AsDouble(&time, &seconds);
    printf("%.3f", seconds);
    PrintLevel(sample, "", "Time");
    printf("\n");
  }
  return 1;
}

/* The answer of the fetch feature: the "FileMap", one node per image record. The still-image
 * ingest stamps its records at 0, 1, 2 ... seconds, in record order. */
static int PrintFileMap(const char* uid, const void* answer, int32_t size) {
  PListCursor top;
  PListCursor map;
  PListEntry entry;
  int32_t first = 0;
  PList_Open(&top, answer, size);
  if (PList_Find(top, QOR_FETCH_KEY_FETCH_START, &entry)) PList_AsInt32(&entry, &first);
  if (!PList_Find(top, QOR_FETCH_KEY_FILE_MAP, &entry) || entry.code != kPropertyCode_NodeBegin) {
    return 0;
  }
  PList_Enter(&top, &entry, &map);
  ClearBar(&gProgress);
  printf("# %s\n", uid);
  int32_t index = first;
  while (PList_Next(&map, &entry) == 1) {
    if (entry.code != kPropertyCode_NodeBegin || entry.name != NULL) continue;
    PListCursor record;
    PList_Enter(&map, &entry, &record);
    printf("%.3f", (double)index++);
    PrintLevel(record, "", NULL);
    printf("\n");
  }
  return 1;
}

/* ---- The run ----------------------------------------------------------------------------------- */

typedef struct Run {
  const char* pluginFolder;
  const char* cachePath;
  int threads; /* 0: one frame at a time through the ingest */
  const char* asset;
  const char** uids;
  int uidCount;
  int32_t handle;
  int open;
} Run;

/* The library's code for a failed step, reported with its last message. */
static int Fail(const Run* run, const char* what, QorError code) {
  ClearBar(&gProgress);
  const char* message = NULL;
  const char** messages = NULL;
  int32_t count = 0;
  if (run->open && WConnector_GetErrorMessages_1(run->handle, &messages, &count) == 0 &&
      count > 0 && messages != NULL) {
    message = messages[count - 1];
  }
  if (code == kQorError_Aborted) {
    fprintf(stderr, "qor-analyze: %s was cancelled (12)\n", what);
  } else if (message != NULL) {
    fprintf(stderr, "qor-analyze: %s failed (%d): %s\n", what, (int)code, message);
  } else {
    fprintf(stderr, "qor-analyze: %s failed (%d)\n", what, (int)code);
  }
  return code != 0 ? (int)code : 1;
}

static int IsFolder(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

static int EndsWith(const char* text, const char* end) {
  const size_t length = strlen(text);
  const size_t endLength = strlen(end);
  return length >= endLength && strcmp(text + length - endLength, end) == 0;
}

/* The asset's path with ".bmf" in place of its last extension (a folder's name gets it added). */
static char* DefaultCachePath(const char* asset) {
  size_t length = strlen(asset);
  while (length > 1 && asset[length - 1] == '/') --length;
  char* path = (char*)malloc(length + 5);
  if (path == NULL) return NULL;
  memcpy(path, asset, length);
  path[length] = 0;
  char* slash = strrchr(path, '/');
  char* dot = strrchr(path, '.');
  if (dot != NULL && (slash == NULL || dot > slash) && !IsFolder(path)) *dot = 0;
  strcat(path, ".bmf");
  return path;
}

/* The paths of a list file, one per line, into the node "IngestFilePathes". */
static QorError PutListedPaths(PListWriter* params, const char* listPath) {
  FILE* file = fopen(listPath, "r");
  if (file == NULL) {
    fprintf(stderr, "qor-analyze: cannot read %s: %s\n", listPath, strerror(errno));
    return kQorError_FileNotFound;
  }
  PList_BeginNode(params, QOR_INGEST_KEY_FILE_PATHES);
  char line[4096];
  while (fgets(line, sizeof(line), file) != NULL) {
    line[strcspn(line, "\r\n")] = 0;
    if (line[0] != 0) PList_PutString(params, NULL, line);
  }
  PList_EndNode(params);
  fclose(file);
  return kQorError_NoError;
}

/* Images on N threads: the still-image ingest runs the UID's "Ingest" command on every image and
 * stores one record per image in a fresh data cache; the fetch feature reads them back. */
static int AnalyzeImagesOnThreads(Run* run, const char* cachePath) {
  PListWriter params;
  PList_Init(&params);
  if (IsFolder(run->asset)) {
    PList_PutString(&params, QOR_INGEST_KEY_FOLDER_PATH, run->asset);
  } else if (EndsWith(run->asset, ".txt") || EndsWith(run->asset, ".TXT")) {
    const QorError listed = PutListedPaths(&params, run->asset);
    if (listed != 0) {
      PList_Free(&params);
      return listed;
    }
  } else {
    PList_BeginNode(&params, QOR_INGEST_KEY_FILE_PATHES);
    PList_PutString(&params, NULL, run->asset);
    PList_EndNode(&params);
  }
  PList_PutString(&params, QOR_INGEST_KEY_DATA_CACHE_PATH, cachePath);
  PList_PutBool(&params, QOR_INGEST_KEY_DELETE_DATA_CACHE, 1);
  PList_PutString(&params, QOR_INGEST_KEY_UID, run->uids[0]);
  PList_PutInt32(&params, QOR_INGEST_KEY_MAX_THREADS, run->threads);
  PList_BeginNode(&params, QOR_INGEST_KEY_COMMAND_CHAIN);
  PList_BeginNode(&params, "Ingest");
  PList_EndNode(&params);
  PList_EndNode(&params);
  if (params.failed) {
    PList_Free(&params);
    return Fail(run, "the ingest", kQorError_OutOfMemory);
  }
  const void* answer = NULL;
  int32_t answerSize = 0;
  QorError code = WConnector_CallFeatureAlgorithmSync_1(
      run->handle, NULL, QOR_FEATURE_STILL_IMAGE_INGEST, params.data, params.size, &answer,
      &answerSize, NULL);
  if (code != 0) {
    PList_Free(&params);
    return Fail(run, "the ingest", code);
  }
  PListCursor top;
  PListEntry entry;
  int32_t errors = 0;
  PList_Open(&top, answer, answerSize);
  if (PList_Find(top, QOR_INGEST_KEY_INGEST_ERROR_COUNT, &entry)) PList_AsInt32(&entry, &errors);
  if (errors > 0) fprintf(stderr, "qor-analyze: %d image(s) could not be read\n", (int)errors);

  PList_Reset(&params);
  PList_PutString(&params, QOR_FETCH_KEY_DATA_CACHE_PATH, cachePath);
  PList_PutString(&params, QOR_FETCH_KEY_UID, run->uids[0]);
  code = WConnector_CallFeatureAlgorithmSync_1(run->handle, NULL, QOR_FEATURE_FETCH_FROM_DATACACHE,
                                               params.data, params.size, &answer, &answerSize,
                                               NULL);
  PList_Free(&params);
  if (code != 0) return Fail(run, "reading the records", code);
  if (!PrintFileMap(run->uids[0], answer, answerSize)) {
    return Fail(run, "reading the records", kQorError_InvalidData);
  }
  return 0;
}

/* The ingest of the asset, then each analyzer's samples through its own feature algorithm. */
static int AnalyzeMedia(Run* run) {
  QorError code = WConnector_Ingest_1(run->handle, run->asset, run->uids, run->uidCount,
                                      run->cachePath, NULL, 0);
  if (code != 0) return Fail(run, "the ingest", code);
  for (int i = 0; i < run->uidCount; ++i) {
    const void* answer = NULL;
    int32_t answerSize = 0;
    code = WConnector_CallFeatureAlgorithmSync_1(run->handle, run->asset, run->uids[i], NULL, 0,
                                                 &answer, &answerSize, run->cachePath);
    if (code != 0) return Fail(run, "reading the samples", code);
    if (!PrintSamples(run->uids[i], answer, answerSize)) {
      return Fail(run, "reading the samples", kQorError_InvalidData);
    }
  }
  return 0;
}

static int ParseArguments(int argc, char** argv, Run* run) {
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    const char* option = argv[i];
    if (strcmp(option, "--") == 0) {
      ++i;
      break;
    }
    if (i + 1 >= argc) return 0;
    const char* value = argv[++i];
    if (strcmp(option, "--plugins") == 0) {
      run->pluginFolder = value;
    } else if (strcmp(option, "--cache") == 0) {
      run->cachePath = value;
    } else if (strcmp(option, "--threads") == 0) {
      char* end = NULL;
      const long threads = strtol(value, &end, 10);
      if (end == value || *end != 0 || threads < 1 || threads > 1024) return 0;
      run->threads = (int)threads;
    } else {
      return 0;
    }
  }
  if (argc - i < 2) return 0;
  run->asset = argv[i];
  run->uids = (const char**)(argv + i + 1);
  run->uidCount = argc - i - 1;
  return run->threads == 0 || run->uidCount == 1;
}

int main(int argc, char** argv) {
  Run run;
  memset(&run, 0, sizeof(run));
  if (!ParseArguments(argc, argv, &run)) {
    fputs(kUsage, stderr);
    if (run.threads > 0 && run.uidCount > 1) fputs("--threads takes one UID\n", stderr);
    return kQorError_InvalidParameter;
  }

  Progress* progress = &gProgress;
  progress->suite.context = progress;
  progress->suite.IsAborted = ProgressIsAborted;
  progress->suite.BeginStep = ProgressBeginStep;
  progress->suite.Step = ProgressStep;
  progress->suite.EndStep = ProgressEndStep;
  progress->terminal = isatty(STDERR_FILENO);
  progress->shown = -1;

  /* The first Ctrl-C cancels through the progress table; the handler then falls back to the
   * default, so a second one ends the program. */
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL);

  HostList options;
  HostListInit(&options);
  char* folder = NULL;
  if (run.pluginFolder != NULL) {
    const size_t length = strlen(run.pluginFolder);
    folder = (char*)malloc(length + 2);
    if (folder == NULL) return kQorError_OutOfMemory;
    memcpy(folder, run.pluginFolder, length + 1);
    if (length == 0 || folder[length - 1] != '/') strcat(folder, "/");
    PList_PutString(&options.bytes, QOR_OPTION_PARENT_FOLDER, folder);
  }
  IProgressStatusSuite* table = &progress->suite;
  PList_PutBinary(&options.bytes, QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE, &table,
                  (int32_t)sizeof(table));

  int status = 0;
  QorError code = WConnector_Open_2(0, &run.handle, &options.suite, NULL);
  if (code != 0) {
    status = Fail(&run, "opening the library", code);
  } else {
    run.open = 1;
    if (run.threads > 0) {
      char* cachePath = run.cachePath != NULL ? strdup(run.cachePath) : DefaultCachePath(run.asset);
      status = cachePath != NULL ? AnalyzeImagesOnThreads(&run, cachePath)
                                 : Fail(&run, "the ingest", kQorError_OutOfMemory);
      free(cachePath);
    } else {
      status = AnalyzeMedia(&run);
    }
    ClearBar(progress);
    int32_t remaining = 0;
    WConnector_Close_1(run.handle, &remaining);
  }
  WConnector_Terminate_1();
  PList_Free(&options.bytes);
  free(folder);
  return status;
}
