/* The C hosts' shared part: see HostSupport.h. */
#define _GNU_SOURCE
#include "HostSupport.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestPlugin.h"

/* Gives the C hosts one process-wide setup: the loaded library, a scratch folder, a cancelling
   progress table, an options list and a failure count. LoadLibrary fills the function table that
   OpenConnection and CloseConnection call through, and ProgressReset must fill the progress table
   before a connection is opened with it. Setup that cannot go on exits with 2, while failed checks
   only add to the count, which FinishScenario turns into exit code 0 or 1. The state is global, so
   it carries over from one step of a scenario to the next. */
int gFailures = 0;
Api qor;

void* HostSymbol(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "missing export %s\n", name);
    exit(2);
  }
  return symbol;
}

/* Reads qor.library, so the library must be open before the first lookup. */
static void* Export(const char* name) { return HostSymbol(qor.library, name); }

void LoadLibrary(void) {
  /* RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
     keeps the library's symbols out of the lookups of libraries loaded afterwards. */
  qor.library = dlopen(QOR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (qor.library == NULL) {
    fprintf(stderr, "dlopen %s: %s\n", QOR_LIBRARY_PATH, dlerror());
    exit(2);
  }
  qor.Initialize = (WConnector_Initialize_1_Function*)Export(QOR_EXPORT_INITIALIZE);
  qor.Terminate = (WConnector_Terminate_1_Function*)Export(QOR_EXPORT_TERMINATE);
  qor.Open = (WConnector_Open_2_Function*)Export(QOR_EXPORT_OPEN);
  qor.Close = (WConnector_Close_1_Function*)Export(QOR_EXPORT_CLOSE);
  qor.Call = (WConnector_CallFeatureAlgorithmSync_1_Function*)Export(
      QOR_EXPORT_CALL_FEATURE_ALGORITHM_SYNC);
  qor.Schema = (WConnector_GetFeatureAlgorithmDataFormat_1_Function*)Export(
      QOR_EXPORT_GET_FEATURE_ALGORITHM_DATA_FORMAT);
  qor.Ingest = (WConnector_Ingest_1_Function*)Export(QOR_EXPORT_INGEST);
  qor.CreateIngestTask =
      (WConnector_CreateIngestTask_1_Function*)Export(QOR_EXPORT_CREATE_INGEST_TASK);
  qor.DestroyIngestTask =
      (WConnector_DestroyIngestTask_1_Function*)Export(QOR_EXPORT_DESTROY_INGEST_TASK);
  qor.DeleteTemporaryInfo =
      (WConnector_DeleteTemporaryInfo_1_Function*)Export(QOR_EXPORT_DELETE_TEMPORARY_INFO);
  qor.GetErrorMessages =
      (WConnector_GetErrorMessages_1_Function*)Export(QOR_EXPORT_GET_ERROR_MESSAGES);
  qor.ReportError = (WConnector_ReportError_1_Function*)Export(QOR_EXPORT_REPORT_ERROR);
}

const char* DefaultPluginPath(void) {
  static char path[PATH_MAX];
  char self[2048];
  /* readlink adds no terminator, so one byte is held back for the one written below. */
  ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) exit(2);
  self[length] = '\0';
  char* slash = strrchr(self, '/');
  /* Cuts the program's name off: /a/b/host becomes /a/b, giving /a/b/QOR/Plug-ins/testplugin.dll. */
  if (slash != NULL) *slash = '\0';
  snprintf(path, sizeof(path), "%s/QOR/Plug-ins/testplugin.dll", self);
  return path;
}

void ConfigurePlugin(void) {
  const char* path = DefaultPluginPath();
  /* The handle is never closed, which keeps the plug-in and the settings made below loaded. */
  void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (plugin == NULL) {
    fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    exit(2);
  }
  TestPluginSetUidConfig_Function* setUidConfig =
      (TestPluginSetUidConfig_Function*)HostSymbol(plugin, TESTPLUGIN_EXPORT_SET_UID_CONFIG);
  TestPluginSetZeroSerial_Function* setZeroSerial =
      (TestPluginSetZeroSerial_Function*)HostSymbol(plugin, TESTPLUGIN_EXPORT_SET_ZERO_SERIAL);
  TestPluginUidConfig window;
  memset(&window, 0, sizeof(window));
  window.framesBehind = 1;
  window.framesAhead = 1;
  setUidConfig(TESTPLUGIN_UID_ANALYZER, &window);
  window.framesBehind = 0;
  window.framesAhead = 0;
  setUidConfig(TESTPLUGIN_UID_NOOP, &window);
  setUidConfig(TESTPLUGIN_UID_AUDIO, &window);
  setUidConfig(TESTPLUGIN_UID_STILL, &window);
  setZeroSerial(1);
}

/* ---- Files --------------------------------------------------------------------------------------- */

char gScratch[1024];

void MakeScratch(const char* prefix) {
  const char* base = getenv("TMPDIR");
  snprintf(gScratch, sizeof(gScratch), "%s/%s-XXXXXX", base != NULL ? base : ".", prefix);
  /* mkdtemp replaces the six X characters in place, so gScratch holds the real folder name from
     here on. */
  if (mkdtemp(gScratch) == NULL) {
    perror("mkdtemp");
    exit(2);
  }
  setenv("HOME", gScratch, 1);
  setenv("XDG_DATA_HOME", gScratch, 1);
}

/* Called by nftw for each entry; a nonzero answer, as from a failed remove, ends the walk. */
static int RemoveEntry(const char* path, const struct stat* info, int flag, struct FTW* ftw) {
  (void)info;
  (void)flag;
  (void)ftw;
  return remove(path);
}

/* FTW_DEPTH visits a folder's content before the folder itself, which remove needs because it only
   deletes empty folders. FTW_PHYS keeps the walk from following symbolic links out of the scratch
   folder. */
void RemoveScratch(void) { nftw(gScratch, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

const char* Scratch(const char* relative) {
  static char paths[8][2048];
  static int next = 0;
  /* A path stays valid for the next seven calls; the eighth one after it reuses its buffer. */
  char* path = paths[next++ % 8];
  /* The two precisions bound the result to 1023 + 1 + 1000 characters, which fits in 2048 with its
     terminator. */
  snprintf(path, 2048, "%.1023s/%.1000s", gScratch, relative);
  return path;
}

int Exists(const char* path) { return access(path, F_OK) == 0; }

void CopyFile(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  FILE* out = fopen(to, "wb");
  if (in == NULL || out == NULL) {
    fprintf(stderr, "copy %s -> %s failed\n", from, to);
    exit(2);
  }
  char block[65536];
  size_t count;
  while ((count = fread(block, 1, sizeof(block), in)) > 0) fwrite(block, 1, count, out);
  fclose(in);
  fclose(out);
}

uint8_t* ReadWhole(const char* path, size_t* outSize) {
  *outSize = 0;
  FILE* in = fopen(path, "rb");
  if (in == NULL) return NULL;
  size_t capacity = 1 << 16;
  uint8_t* bytes = (uint8_t*)malloc(capacity);
  size_t size = 0;
  while (bytes != NULL) {
    size += fread(bytes + size, 1, capacity - size, in);
    /* A short read means the end of the file. A file of exactly 65536 bytes fills the first block,
       so the buffer doubles and the next read, of 0 bytes, ends the loop. */
    if (size < capacity) break;
    capacity *= 2;
    uint8_t* grown = (uint8_t*)realloc(bytes, capacity);
    /* A failed realloc leaves the old block allocated, so it is freed here; the null then ends the
       loop and becomes the answer. */
    if (grown == NULL) free(bytes);
    bytes = grown;
  }
  fclose(in);
  *outSize = size;
  return bytes;
}

/* ---- The host's tables ------------------------------------------------------------------------- */

static bool ProgressIsAborted(IProgressStatusSuite* suite) {
  return ((HostProgress*)suite->context)->cancelled != 0;
}
static void ProgressBeginStep(IProgressStatusSuite* suite, uint64_t part, int64_t total) {
  (void)part;
  HostProgress* progress = (HostProgress*)suite->context;
  ++progress->begun;
  /* The first open step has depth 1; a step opened inside it has depth 2 and starts a fresh nested
     tally. */
  if (++progress->depth >= 2) {
    progress->nestedTotal = total;
    progress->nestedDone = 0;
  }
}
static bool ProgressStep(IProgressStatusSuite* suite, int64_t n) {
  HostProgress* progress = (HostProgress*)suite->context;
  progress->percent += n;
  /* The cancelled flag is sticky: later steps leave it set, and only ProgressReset clears it. */
  if (progress->cancelAt > 0 && progress->percent >= progress->cancelAt) progress->cancelled = 1;
  if (progress->depth >= 2) {
    progress->nestedDone += n;
    /* Multiplying instead of dividing avoids rounding: with a total of 8 and nestedCancelAt 50, 3
       units give 300 against 400 and go on, and 4 give 400 and cancel. A total of zero or less
       never cancels. */
    if (progress->nestedCancelAt > 0 && progress->nestedTotal > 0 &&
        progress->nestedDone * 100 >= progress->nestedTotal * progress->nestedCancelAt) {
      progress->cancelled = 1;
    }
  }
  return progress->cancelled != 0;
}
static void ProgressEndStep(IProgressStatusSuite* suite) {
  HostProgress* progress = (HostProgress*)suite->context;
  ++progress->ended;
  --progress->depth;
}

HostProgress gProgress;

/* Clears the whole table, nestedCancelAt included, so a nested limit has to be set after this
   call. The callbacks are null for a moment, so no run may be using the table meanwhile. */
void ProgressReset(int64_t cancelAt) {
  memset(&gProgress, 0, sizeof(gProgress));
  gProgress.suite.context = &gProgress;
  gProgress.suite.IsAborted = ProgressIsAborted;
  gProgress.suite.BeginStep = ProgressBeginStep;
  gProgress.suite.Step = ProgressStep;
  gProgress.suite.EndStep = ProgressEndStep;
  gProgress.cancelAt = cancelAt;
}

/* Hands out the list's own storage, not a copy. */
static const void* ListGetData(PropertyListSuite* suite) {
  return ((OptionsList*)suite->context)->bytes.data;
}
static int32_t ListGetSize(PropertyListSuite* suite) {
  return ((OptionsList*)suite->context)->bytes.size;
}
static QorError ListSetData(PropertyListSuite* suite, const void* data, int32_t size) {
  OptionsList* list = (OptionsList*)suite->context;
  /* Null data with size 0 is accepted and empties the list; refused calls change nothing and are
     not counted. */
  if (size < 0 || (data == NULL && size > 0)) return kQorError_InvalidParameter;
  ++list->setDataCalls;
  list->bytes.size = 0;
  return QorPL_Append(&list->bytes, data, size) ? kQorError_NoError : kQorError_OutOfMemory;
}

void ListInit(OptionsList* list) {
  memset(list, 0, sizeof(*list));
  list->suite.context = list;
  list->suite.GetData = ListGetData;
  list->suite.GetSize = ListGetSize;
  list->suite.SetData = ListSetData;
}

void PutPointer(OptionsList* list, const char* name, const void* pointer, int32_t size) {
  /* Passes the address of the parameter, so the bytes stored are the pointer itself and not what
     it points at. */
  QorPL_PutBinary(&list->bytes, name, &pointer, size);
}

int32_t OpenConnection(HostMediaCallbacks* media) {
  OptionsList options;
  ListInit(&options);
  PutPointer(&options, QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE, &gProgress.suite,
             (int32_t)sizeof(void*));
  int32_t handle = -1;
  const QorError opened = qor.Open(0, &handle, &options.suite, media);
  /* The list is only needed during the open; the progress suite it names is global and outlives
     it. */
  QorPL_Free(&options.bytes);
  if (opened != kQorError_NoError) {
    fprintf(stderr, "open failed: %d\n", (int)opened);
    exit(2);
  }
  return handle;
}

void CloseConnection(int32_t handle) {
  /* Starting at -1 makes the second check fail if the close never writes the count. */
  int32_t remaining = -1;
  CHECK_EQ(0, qor.Close(handle, &remaining));
  CHECK_EQ(0, remaining);
}

/* ---- Scenarios --------------------------------------------------------------------------------- */

const Scenario* FindScenario(const Scenario* scenarios, size_t count, const char* name) {
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(name, scenarios[i].name) == 0) return &scenarios[i];
  }
  fprintf(stderr, "unknown scenario %s\n", name);
  return NULL;
}

int FinishScenario(const Scenario* scenario) {
  /* The variable counts as set even when its value is empty. */
  if (getenv("HOST_KEEP_SCRATCH") == NULL) RemoveScratch();
  printf("%s: %s\n", scenario->name, gFailures == 0 ? "passed" : "FAILED");
  return gFailures == 0 ? 0 : 1;
}

long long FileSize(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? (long long)info.st_size : -1;
}

int FileHolds(const char* path, const uint8_t* bytes, size_t size) {
  size_t actual = 0;
  uint8_t* content = ReadWhole(path, &actual);
  /* An empty file read with size 0 matches, since ReadWhole answers a non-null buffer for it; a
     missing file does not. */
  const int same = content != NULL && actual == size && memcmp(content, bytes, size) == 0;
  free(content);
  return same;
}

int CountEntries(const char* folder, const char* prefix) {
  DIR* dir = opendir(folder);
  if (dir == NULL) return 0;
  int count = 0;
  const size_t length = strlen(prefix);
  for (struct dirent* entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
    /* Without this, an empty prefix, which matches every name, would count two entries too many. */
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (strncmp(entry->d_name, prefix, length) == 0) ++count;
  }
  closedir(dir);
  return count;
}

void LimitFileSize(long long size) {
  /* The default action of SIGXFSZ ends the process; ignored, it lets the write return an error the
     library has to handle. */
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
    fprintf(stderr, "getrlimit failed\n");
    exit(2);
  }
  /* Only the soft limit moves. The hard limit stays as it was, so a later call with a negative
     size can raise the soft one back up to it. */
  limit.rlim_cur = size < 0 ? limit.rlim_max : (rlim_t)size;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    fprintf(stderr, "setrlimit failed\n");
    exit(2);
  }
}
