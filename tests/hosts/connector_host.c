/* A host of libQOR.so written as a host application would be: it loads the library with dlopen,
 * reaches the twelve exports with dlsym and talks to them through the public headers only. It
 * also opens the test plug-in the library loads, to read its counters and call log.
 *
 * Usage: connector_host <scenario>. Each scenario runs in a process of its own, in a scratch
 * folder of its own made inside $TMPDIR (HOME and XDG_DATA_HOME point there too), and exits 0
 * when every check held. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HostSupport.h"
#include "BmfReader.h"
#include "QOR/QORBuiltInFeatures.h"
#include "TestPlugin.h"
#include "TestPluginFeatures.h"

/* ---- Files ------------------------------------------------------------------------------------- */

static void MakeFolders(const char* path) {
  /* A path longer than PATH_MAX - 1 is cut here, since the loop below needs a writable copy to put
     terminators into. */
  char buffer[PATH_MAX];
  snprintf(buffer, sizeof(buffer), "%s", path);
  /* Starts at the second character so the leading slash of an absolute path is not taken for a
     folder end. "/a/b/c" makes "/a", then "/a/b", and the call after the loop makes "/a/b/c"
     itself. */
  for (char* at = buffer + 1; *at != '\0'; ++at) {
    if (*at == '/') {
      *at = '\0';
      /* The result is ignored: a folder that exists already makes mkdir fail with EEXIST, which is
         the normal case for the upper folders. */
      mkdir(buffer, 0700);
      *at = '/';
    }
  }
  mkdir(buffer, 0700);
}

/* Creates or truncates the file. A file that cannot be opened ends the process with 2, so no
   scenario goes on without its input; an empty text gives an empty file. */
static void WriteText(const char* path, const char* text) {
  FILE* out = fopen(path, "wb");
  if (out == NULL) exit(2);
  fputs(text, out);
  fclose(out);
}

/* ---- The host's tables ------------------------------------------------------------------------- */

/* A log storage that keeps every text it receives. */
typedef struct HostSink {
  /* The table handed to the library. Its context points back at the enclosing HostSink, so a sink
     must not be copied or moved after SinkInit. */
  LogProcessorSuite suite;
  pthread_mutex_t lock;
  char* texts;
  /* Bytes of text in use, without the terminator; capacity counts the allocated bytes and stays at
     least size + 1 once a text is stored. */
  size_t size;
  size_t capacity;
  int entries;
} HostSink;

/* Called by the library, possibly from several threads at once, so the lock covers the growth, the
   copy and the counter together. Messages are joined with newlines into one string that
   SinkContains can search. */
static int32_t SinkLog(LogProcessorSuite* suite, const LogEntry* entry) {
  HostSink* sink = (HostSink*)suite->context;
  /* Bounded by the field's size, so a message that fills the field without a terminator is still
     read within it. */
  size_t length = strnlen(entry->message, sizeof(entry->message));
  pthread_mutex_lock(&sink->lock);
  /* The 2 extra bytes are the newline and the terminator. A first message of 10 bytes needs 0 + 10
     + 2 = 12, more than the capacity 0, so 4096 bytes are allocated. */
  if (sink->size + length + 2 > sink->capacity) {
    /* Doubling keeps the number of reallocations low; the loop after it covers one message that is
       larger than a single doubling. */
    size_t capacity = sink->capacity < 4096 ? 4096 : sink->capacity * 2;
    while (capacity < sink->size + length + 2) capacity *= 2;
    sink->texts = (char*)realloc(sink->texts, capacity);
    sink->capacity = capacity;
  }
  memcpy(sink->texts + sink->size, entry->message, length);
  sink->size += length;
  sink->texts[sink->size++] = '\n';
  /* The terminator is not counted in size, so the next message overwrites it and the text stays
     one unbroken string. */
  sink->texts[sink->size] = '\0';
  ++sink->entries;
  pthread_mutex_unlock(&sink->lock);
  return 0;
}

/* Must run before the suite is handed to the library: SinkLog finds both its lock and its buffer
   through the context set here. */
static void SinkInit(HostSink* sink) {
  memset(sink, 0, sizeof(*sink));
  pthread_mutex_init(&sink->lock, NULL);
  sink->suite.context = sink;
  sink->suite.Log = SinkLog;
}

/* The one log storage of the process: it outlives every scenario, since the library may log to
 * it until it is unloaded. */
static HostSink gSink;

/* Takes the same lock as SinkLog, because a realloc on another thread could move the text during
   the search. A sink that has received nothing has null texts and contains nothing. */
static int SinkContains(HostSink* sink, const char* needle) {
  pthread_mutex_lock(&sink->lock);
  int found = sink->texts != NULL && strstr(sink->texts, needle) != NULL;
  pthread_mutex_unlock(&sink->lock);
  return found;
}

/* A progress table that records its calls as text. */
typedef struct CallLogProgress {
  IProgressStatusSuite suite;
  /* The calls as one string, "Name arguments;" for each, so that a test can compare a whole
     sequence with a single strcmp. */
  char calls[4096];
} CallLogProgress;

static void ProgressRecord(CallLogProgress* progress, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
static void ProgressRecord(CallLogProgress* progress, const char* format, ...) {
  /* The log is appended at its terminator. The string is at most 4095 characters long, so at least
     one byte is left for vsnprintf, which cuts a record that does not fit instead of running over
     the end. */
  size_t used = strlen(progress->calls);
  va_list args;
  va_start(args, format);
  vsnprintf(progress->calls + used, sizeof(progress->calls) - used, format, args);
  va_end(args);
}
/* Answers that the user has not cancelled, and is not recorded, so the library may poll it as
   often as it likes without changing the expected text. */
static bool ProgressIsAborted(IProgressStatusSuite* suite) {
  (void)suite;
  return false;
}
static void ProgressBeginStep(IProgressStatusSuite* suite, uint64_t part, int64_t total) {
  ProgressRecord((CallLogProgress*)suite->context, "BeginStep %llu %lld;", (unsigned long long)part,
                 (long long)total);
}
/* Records the amount and answers false, the same answer as ProgressIsAborted gives. */
static bool ProgressStep(IProgressStatusSuite* suite, int64_t n) {
  ProgressRecord((CallLogProgress*)suite->context, "Step %lld;", (long long)n);
  return false;
}
static void ProgressEndStep(IProgressStatusSuite* suite) {
  ProgressRecord((CallLogProgress*)suite->context, "EndStep;");
}
/* The context points back at the table, as in SinkInit, so the table must stay where it is while a
   connection holds it. */
static void ProgressInit(CallLogProgress* progress) {
  memset(progress, 0, sizeof(*progress));
  progress->suite.context = progress;
  progress->suite.IsAborted = ProgressIsAborted;
  progress->suite.BeginStep = ProgressBeginStep;
  progress->suite.Step = ProgressStep;
  progress->suite.EndStep = ProgressEndStep;
}

/* ---- The test plug-in as the library loaded it ------------------------------------------------- */

/* A reference to the plug-in when it is loaded (null otherwise); release with dlclose. */
static void* PluginIfLoaded(const char* path) {
  /* RTLD_NOLOAD loads nothing but does count a reference when the plug-in is present. While that
     reference is held the image stays mapped, even if the library drops its own, so counters can
     still be read after an unload. */
  return dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

/* Returns a snapshot, so two calls around a step show what that step changed. The counts are all
   zero when the plug-in does not export the getter. */
static TestPluginCounts PluginCounts(void* plugin) {
  TestPluginCounts counts;
  memset(&counts, 0, sizeof(counts));
  TestPluginGetCounts_Function* get =
      (TestPluginGetCounts_Function*)dlsym(plugin, TESTPLUGIN_EXPORT_GET_COUNTS);
  if (get != NULL) get(&counts);
  return counts;
}

static int PluginLogContains(void* plugin, const char* needle) {
  /* Static because 64 KB is large for a stack. Each call overwrites it, so this helper is for one
     thread at a time. */
  static char log[1 << 16];
  TestPluginGetCallLog_Function* get =
      (TestPluginGetCallLog_Function*)dlsym(plugin, TESTPLUGIN_EXPORT_GET_CALL_LOG);
  if (get == NULL) return 0;
  get(log, sizeof(log));
  return strstr(log, needle) != NULL;
}

/* ---- Helpers over the exports ------------------------------------------------------------------ */

static int32_t OpenPlain(void) {
  /* Starts at -1 so that a failed open returns a value no successful open in these scenarios
     gives. Parent 0 with null options asks for a plain new connection. */
  int32_t handle = -1;
  CHECK_EQ(0, qor.Open(0, &handle, NULL, NULL));
  return handle;
}

/* The library may write into the list during the open, as InstantiationTest relies on, so options
   is not const. With a parent handle that is still open the library answers that same handle. */
static int32_t OpenWith(OptionsList* options, int32_t parent) {
  int32_t handle = -1;
  CHECK_EQ(0, qor.Open(parent, &handle, &options->suite, NULL));
  return handle;
}

/* remaining is the number of opens still held on this one handle, not the number of open
   connections: Handles closes its second connection while the first is open and still expects 0. */
static void CloseExpecting(int32_t handle, int32_t remaining) {
  int32_t left = -1;
  CHECK_EQ(0, qor.Close(handle, &left));
  CHECK_EQ(remaining, left);
}

/* The answer of one feature call. data points at bytes kept by the library for the connection,
   which is why nothing here frees them and why they are to be read before the handle is closed. */
typedef struct Result {
  QorError code;
  const void* data;
  int32_t size;
} Result;

/* Null parameters become a null pointer with size 0, the form the library accepts for a call
   without parameters. The answer is zeroed first, so data and size are defined even when the call
   is refused. */
static Result Call(int32_t handle, const char* uid, const QorPLBytes* parameters,
                   const char* cachePath) {
  Result result;
  memset(&result, 0, sizeof(result));
  result.code = qor.Call(handle, NULL, uid, parameters != NULL ? parameters->data : NULL,
                         parameters != NULL ? parameters->size : 0, &result.data, &result.size,
                         cachePath);
  return result;
}

/* ---- Scenarios --------------------------------------------------------------------------------- */

static void InitLogSink(void) {
  /* The parent folder option below is "app/", and the library looks for plug-ins in "QOR/Plug-ins"
     under it. The two copies at different depths show that the scan goes into subfolders. */
  MakeFolders(Scratch("app/QOR/Plug-ins/sub"));
  CopyFile(QOR_HOST_PLUGIN_PATH, Scratch("app/QOR/Plug-ins/direct.dll"));
  CopyFile(QOR_OTHER_PLUGIN_PATH, Scratch("app/QOR/Plug-ins/sub/nested.dll"));
  OptionsList options;
  ListInit(&options);
  PutPointer(&options, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, &gSink.suite, sizeof(void*));
  QorPL_PutString(&options.bytes, QOR_OPTION_PARENT_FOLDER, Scratch("app/"));
  /* Makes the scan log what it found, which the three checks on the dump text read. */
  QorPL_PutBool(&options.bytes, QOR_OPTION_DUMP_PLUGINS, 1);
  CHECK_EQ(0, qor.Initialize(&options.suite));
  /* The thread-pool line comes before the options are applied. */
  CHECK(!SinkContains(&gSink, "Threadpool imlementation used"));
  CHECK(SinkContains(&gSink, "PluginManager::DumpPlugins: Found items"));
  CHECK(SinkContains(&gSink, "QOR/Plug-ins/direct.dll"));
  CHECK(SinkContains(&gSink, "QOR/Plug-ins/sub/nested.dll"));
  /* The sink stays registered from the first call, so this time the thread-pool line reaches it
     too. */
  CHECK_EQ(0, qor.Initialize(&options.suite));
  /* The needle is matched byte for byte, so its spelling has to stay equal to the text the library
     logs. */
  CHECK(SinkContains(&gSink, "Threadpool imlementation used"));

  /* The folder's plug-ins answer: "test.other" lives only in the subfolder. */
  int32_t handle = OpenPlain();
  CHECK_EQ(0, Call(handle, "test.other", NULL, NULL).code);
  CloseExpecting(handle, 0);
  QorPL_Free(&options.bytes);
}

static void InitBadStorage(void) {
  OptionsList options;
  ListInit(&options);
  /* The size given is 4 where a pointer takes sizeof(void*), so the library must refuse the option
     with 2 rather than read a cut pointer. */
  PutPointer(&options, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, &gSink.suite, 4);
  QorPL_PutBool(&options.bytes, QOR_OPTION_DUMP_PLUGINS, 1);
  CHECK_EQ(2, qor.Initialize(&options.suite));
  /* No entry at all may have arrived, although the dump option was set: the refused storage was
     not registered. */
  CHECK_EQ(0, gSink.entries);
  /* The scan ran all the same: the default folder's plug-in answers. */
  int32_t handle = OpenPlain();
  Result echo = Call(handle, "test.echo", NULL, NULL);
  CHECK_EQ(0, echo.code);
  CloseExpecting(handle, 0);
  QorPL_Free(&options.bytes);
}

static void Handles(void) {
  int32_t first = OpenPlain();
  int32_t second = OpenPlain();
  /* The first connection of a process has handle 2 and the numbers only go up from there. Closing
     3 does not free its number: the next open gives 4, so an old handle cannot come to mean a
     newer connection. */
  CHECK_EQ(2, first);
  CHECK_EQ(3, second);
  CloseExpecting(second, 0);
  int32_t third = OpenPlain();
  CHECK_EQ(4, third);
  CloseExpecting(third, 0);
  CloseExpecting(first, 0);
}

/* Carries the options into the thread and its handle back. The main thread reads handle after the
   join, so it needs no lock. */
typedef struct ThreadOpen {
  OptionsList* options;
  int32_t handle;
} ThreadOpen;

static void* OpenOnThread(void* argument) {
  ThreadOpen* open = (ThreadOpen*)argument;
  open->handle = -1;
  /* The answer is not checked here; a failed open leaves handle at -1, which the check after the
     join in Nesting catches. */
  qor.Open(0, &open->handle, &open->options->suite, NULL);
  return NULL;
}

static void Nesting(void) {
  OptionsList options;
  ListInit(&options);
  /* With nesting allowed, a second open on the same thread with parent 0 answers the connection
     that thread already has, instead of making a new one. */
  QorPL_PutBool(&options.bytes, QOR_OPTION_ALLOW_CONNECTOR_NESTING, 1);
  int32_t first = OpenWith(&options, 0);
  int32_t again = OpenWith(&options, 0);
  CHECK_EQ(first, again);
  /* A parent handle is reused too, without nesting. */
  int32_t child = OpenPlain();
  int32_t reused = -1;
  CHECK_EQ(0, qor.Open(child, &reused, NULL, NULL));
  CHECK_EQ(child, reused);
  /* Another thread gets a connection of its own. */
  ThreadOpen other = {&options, -1};
  pthread_t thread;
  pthread_create(&thread, NULL, OpenOnThread, &other);
  pthread_join(thread, NULL);
  CHECK(other.handle != first && other.handle > 0);
  /* A handle opened on one thread may be closed on another. It has one open, so nothing remains. */
  CloseExpecting(other.handle, 0);
  /* Two opens gave the same handle, so it takes two closes: 1 remains after the first, and only
     the second one ends the connection. The child's pair below works the same way. */
  CloseExpecting(first, 1);
  CloseExpecting(first, 0);
  CloseExpecting(child, 1);
  CloseExpecting(child, 0);
  QorPL_Free(&options.bytes);
}

/* Runs through the exports that take a handle and expects 23 from each. The handle must be one
   that is not open, either 0 or one already closed. */
static void CheckRefusesHandle(int32_t handle) {
  int32_t remaining = -7;
  CHECK_EQ(23, qor.Close(handle, &remaining));
  /* A refused close leaves its output as it was, hence the unlikely starting value -7. */
  CHECK_EQ(-7, remaining);
  const void* bytes = NULL;
  int32_t size = 0;
  CHECK_EQ(23, qor.Call(handle, NULL, "test.echo", NULL, 0, &bytes, &size, NULL));
  const void* other = NULL;
  int32_t otherSize = 0;
  CHECK_EQ(23, qor.Schema(handle, "test.echo", &bytes, &size, &other, &otherSize));
  const char* uid = "test.noop";
  CHECK_EQ(23, qor.Ingest(handle, NULL, &uid, 1, Scratch("x.bmf"), NULL, 0));
  PushIngestHandle block;
  memset(&block, 0, sizeof(block));
  CHECK_EQ(23, qor.CreateIngestTask(handle, &block));
  CHECK(block.task == NULL);
  /* The block is empty here, and an empty block on an open handle answers 2, so 23 shows that the
     handle is checked before the block. */
  CHECK_EQ(23, qor.DestroyIngestTask(handle, &block));
  CHECK_EQ(23, qor.DeleteTemporaryInfo(handle, NULL, Scratch("x.bmf")));
  int32_t count = 5;
  CHECK_EQ(23, qor.GetErrorMessages(handle, NULL, &count));
  /* Unlike the output of the close, this count is written on refusal: 5 becomes 0, so a host that
     ignores the code loops over nothing. */
  CHECK_EQ(0, count);
}

/* Covers both kinds of handle that are not open: 0, which the library gives to no connection, and
   one whose only open has been closed. */
static void BadHandle(void) {
  CheckRefusesHandle(0);
  int32_t handle = OpenPlain();
  CloseExpecting(handle, 0);
  CheckRefusesHandle(handle);
  /* As the parent of an open, a closed handle only means a new connection. */
  int32_t fresh = -1;
  CHECK_EQ(0, qor.Open(handle, &fresh, NULL, NULL));
  CHECK(fresh != handle && fresh > 0);
  CloseExpecting(fresh, 0);
}

static void OpenRefused(void) {
  CallLogProgress progress;
  ProgressInit(&progress);
  OptionsList options;
  ListInit(&options);
  /* A pointer option with a size of 2 is malformed, so the whole open must fail. */
  PutPointer(&options, QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE, &progress.suite, 2);
  int32_t handle = -77;
  CHECK_EQ(2, qor.Open(0, &handle, &options.suite, NULL));
  /* The handle output is untouched by the refusal, and -77 would show any write to it. */
  CHECK_EQ(-77, handle);
  /* Nothing was registered: the next connection is still the first. */
  CHECK_EQ(2, OpenPlain());
  CloseExpecting(2, 0);
  QorPL_Free(&options.bytes);
}

static void BadHostBytes(void) {
  int32_t handle = OpenPlain();
  static const uint8_t kGarbage[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const void* bytes = NULL;
  int32_t size = 0;
  /* Twelve bytes that do not form a property list are refused before the feature sees them. */
  CHECK_EQ(2, qor.Call(handle, NULL, "test.echo", kGarbage, sizeof(kGarbage), &bytes, &size, NULL));
  /* A size of 8 with no data, and in the next call a size of -1 with data, must both be refused
     without reading the pointer. */
  CHECK_EQ(2, qor.Call(handle, NULL, "test.echo", NULL, 8, &bytes, &size, NULL));
  CHECK_EQ(2, qor.Call(handle, NULL, "test.echo", kGarbage, -1, &bytes, &size, NULL));
  /* A missing uid, and in the next call a missing place for the result bytes, answer 2 like the
     malformed parameters. */
  CHECK_EQ(2, qor.Call(handle, NULL, NULL, NULL, 0, &bytes, &size, NULL));
  CHECK_EQ(2, qor.Call(handle, NULL, "test.echo", NULL, 0, NULL, &size, NULL));
  CHECK_EQ(2, qor.ReportError(NULL));
  OptionsList options;
  ListInit(&options);
  /* The same garbage sent through the options list: the open fails as a whole and leaves refused
     at -1. */
  QorPL_Append(&options.bytes, kGarbage, sizeof(kGarbage));
  int32_t refused = -1;
  CHECK_EQ(2, qor.Open(0, &refused, &options.suite, NULL));
  CHECK_EQ(-1, refused);
  CHECK_EQ(2, qor.Open(0, NULL, NULL, NULL));
  /* The refused calls did not harm the connection or its count: one open was made, so none
     remains. */
  CloseExpecting(handle, 0);
  QorPL_Free(&options.bytes);
}

static void FeatureCalls(void) {
  int32_t handle = OpenPlain();
  QorPLBytes parameters;
  memset(&parameters, 0, sizeof(parameters));
  /* test.echo answers with the parameters it was given, so a string and a number are enough to
     compare a whole list byte for byte. */
  QorPL_PutString(&parameters, "Hello", "world");
  QorPL_PutInt32(&parameters, "Seven", 7);
  Result echo = Call(handle, "test.echo", &parameters, NULL);
  CHECK_EQ(0, echo.code);
  CHECK_EQ(parameters.size, echo.size);
  /* The size is tested again before memcmp, because a failed CHECK_EQ does not stop the scenario
     and the comparison must not run past the shorter list. */
  CHECK(echo.size == parameters.size && memcmp(echo.data, parameters.data, (size_t)echo.size) == 0);

  /* The result bytes stay through an ingest on the connection. */
  uint8_t kept[256];
  memcpy(kept, echo.data, (size_t)echo.size);
  const char* uid = "test.noop";
  /* The answer of the ingest does not matter here, only that echo.data still points at the same
     bytes afterwards. */
  qor.Ingest(handle, NULL, &uid, 1, Scratch("media.bmf"), NULL, 0);
  CHECK(memcmp(echo.data, kept, (size_t)echo.size) == 0);

  QorPLBytes code;
  memset(&code, 0, sizeof(code));
  /* test.code answers with the code it is asked for. The 7 must come back three ways: as the
     return value, as "QorError" in the result list and as the echoed "Code". */
  QorPL_PutInt32(&code, "Code", 7);
  Result coded = Call(handle, "test.code", &code, NULL);
  CHECK_EQ(7, coded.code);
  CHECK_EQ(7, QorPL_Int32Of(coded.data, coded.size, "QorError", -1));
  CHECK_EQ(7, QorPL_Int32Of(coded.data, coded.size, "Code", -1));
  CloseExpecting(handle, 0);
  QorPL_Free(&parameters);
  QorPL_Free(&code);
}

static void Schemas(void) {
  int32_t handle = OpenPlain();
  /* A feature call makes the library load its plug-ins. Without it PluginIfLoaded would find
     nothing and the configuration could not be set. */
  CHECK_EQ(0, Call(handle, "test.echo", NULL, NULL).code);
  void* plugin = PluginIfLoaded(DefaultPluginPath());
  CHECK(plugin != NULL);
  if (plugin == NULL) return;
  TestPluginSetConfig_Function* setConfig =
      (TestPluginSetConfig_Function*)dlsym(plugin, TESTPLUGIN_EXPORT_SET_CONFIG);
  TestPluginConfig config;
  memset(&config, 0, sizeof(config));
  config.framesBehind = 1;
  config.framesAhead = 1;
  config.paramSchemaType = 3;
  config.resultSchemaType = 3;
  config.schemaUsedSize = -1;
  /* The configuration is set on the image the library itself uses, since dlopen gave a reference
     to the same loaded object and not a second copy. */
  setConfig(&config);
  const void* params = NULL;
  /* Starts at -1 so that a size the library did not write fails the check for a positive one. */
  int32_t paramsSize = -1;
  const void* results = NULL;
  int32_t resultsSize = -1;
  CHECK_EQ(0, qor.Schema(handle, "test.echo", &params, &paramsSize, &results, &resultsSize));
  CHECK(paramsSize > 0);
  CHECK(resultsSize > 0);
  /* A result schema of type 0: the second list is empty. */
  config.resultSchemaType = 0;
  setConfig(&config);
  CHECK_EQ(0, qor.Schema(handle, "test.echo", &params, &paramsSize, &results, &resultsSize));
  CHECK(paramsSize > 0);
  /* An absent result schema is not an error: the request still answers 0, and the size must be
     written as 0 over the positive one left by the first request. */
  CHECK_EQ(0, resultsSize);
  setConfig(NULL);
  /* Drops the reference taken above before the close, so that it does not keep the plug-in mapped
     after the library lets go of it. */
  dlclose(plugin);
  CloseExpecting(handle, 0);
}

static void Progress(void) {
  /* Both tables live in this function's frame, so both opens must be closed before it returns. */
  CallLogProgress progress;
  ProgressInit(&progress);
  CallLogProgress ignored;
  ProgressInit(&ignored);
  OptionsList options;
  ListInit(&options);
  PutPointer(&options, QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE, &progress.suite, sizeof(void*));
  int32_t handle = OpenWith(&options, 0);
  CHECK_EQ(0, Call(handle, "test.echo", NULL, NULL).code);
  /* The exact text matters: one step is begun, advanced and ended by a single feature call, in
     that order and with nothing between. */
  CHECK(strcmp(progress.calls, "BeginStep 1 1;Step 100;EndStep;") == 0);
  if (strcmp(progress.calls, "BeginStep 1 1;Step 100;EndStep;") != 0) {
    fprintf(stderr, "progress: %s\n", progress.calls);
  }
  /* A reused open keeps the first table. */
  OptionsList other;
  ListInit(&other);
  PutPointer(&other, QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE, &ignored.suite, sizeof(void*));
  /* Passing the open handle as parent gives back the same connection, and the new progress option
     is ignored: after another call the second log is still empty. */
  int32_t reused = OpenWith(&other, handle);
  CHECK_EQ(handle, reused);
  CHECK_EQ(0, Call(reused, "test.echo", NULL, NULL).code);
  CHECK_EQ(0, (long long)strlen(ignored.calls));
  CloseExpecting(handle, 1);
  CloseExpecting(handle, 0);
  QorPL_Free(&options.bytes);
  QorPL_Free(&other.bytes);
}

static void InstantiationTest(void) {
  CallLogProgress progress;
  ProgressInit(&progress);
  OptionsList options;
  ListInit(&options);
  /* Asks the open to try out the plug-ins and to write the uids that worked back into the host's
     options list. */
  QorPL_PutBool(&options.bytes, QOR_OPTION_TEST_PLUGIN_INSTANTIATION, 1);
  PutPointer(&options, QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE, &progress.suite, sizeof(void*));
  int32_t handle = OpenWith(&options, 0);
  /* The result comes back in a single write to the list, which replaces its bytes. */
  CHECK_EQ(1, options.setDataCalls);
  /* One unnamed node holding "available_analyzer_uids". */
  const uint8_t* data = options.bytes.data;
  CHECK(options.bytes.size > 16);
  const void* outer = data + 8;
  /* The outer list has 8 bytes before its content and 8 after it. A list of 116 bytes, for
     example, leaves 100 bytes from offset 8. */
  int32_t outerSize = options.bytes.size - 16;
  const void* uids = NULL;
  int32_t uidsSize = 0;
  CHECK(QorPL_NodeOf(outer, outerSize, QOR_RESULT_AVAILABLE_ANALYZER_UIDS, &uids, &uidsSize));
  CHECK_EQ(4, QorPL_CountEntries(uids, uidsSize, QOR_PROPERTY_LIST_MAGIC));
  int foundEcho = 0;
  /* The four uids are searched instead of compared by position, so the order in which the library
     reports them is free. */
  for (int32_t i = 0; i < 4; ++i) {
    const char* uid = QorPL_StringAt(uids, uidsSize, QOR_PROPERTY_LIST_MAGIC, i);
    if (uid != NULL && strcmp(uid, "test.echo") == 0) foundEcho = 1;
  }
  CHECK(foundEcho);
  /* The progress table was read from the options as they were handed in. */
  CHECK_EQ(0, Call(handle, "test.echo", NULL, NULL).code);
  CHECK(strstr(progress.calls, "BeginStep 1 1;") != NULL);
  CloseExpecting(handle, 0);
  QorPL_Free(&options.bytes);
}

/* ---- The push model ---------------------------------------------------------------------------- */

enum { kWidth = 64, kHeight = 48, kFrameBytes = kWidth * kHeight * 4 };

/* Writes the numerator in the first 8 bytes and the denominator in the next 8, with memcpy, so the
   target needs no particular type or alignment. The target must have 16 bytes. */
static void WriteFraction(uint8_t* at, int64_t num, int64_t denom) {
  memcpy(at, &num, 8);
  memcpy(at + 8, &denom, 8);
}

/* A video-only format of 64x48 frames at num/denom frames per second; 0xAA in the reserved bytes. */
static PushMediaFormat VideoFormat(int64_t rateNum, int64_t rateDenom, int32_t maxVideoBytes) {
  PushMediaFormat format;
  memset(&format, 0, sizeof(format));
  memset(format.reserved1, 0xAA, sizeof(format.reserved1));
  memset(format.reserved38, 0xAA, sizeof(format.reserved38));
  /* The audio members stay zero from the memset, which makes this a format without audio; a push
     that then brings audio bytes is refused, as PushRefusals shows. */
  format.hasVideo = 1;
  WriteFraction((uint8_t*)&format.videoDuration, 10, 1);
  WriteFraction((uint8_t*)&format.audioDuration, 0, 1);
  format.videoWidth = kWidth;
  format.videoHeight = kHeight;
  WriteFraction((uint8_t*)&format.frameRate, rateNum, rateDenom);
  /* The upper limit for the video size of one push. Exactly this many bytes are accepted, one more
     answers 2. */
  format.maxVideoBytes = maxVideoBytes;
  return format;
}

/* Pushes frames 0 to frames - 1 at 25 per second and stops at the first refusal, returning its
   code. Frame 3 has time 3/25 and starts with the bytes of the number 3, so CheckNoopSamples can
   tell which picture reached which sample. */
static QorError PushFrames(PushIngestHandle* block, int frames) {
  static uint8_t pixels[kFrameBytes];
  for (int i = 0; i < frames; ++i) {
    memset(pixels, 0, sizeof(pixels));
    uint32_t index = (uint32_t)i;
    memcpy(pixels, &index, sizeof(index));
    SFrac64 time;
    time.mValue.num = i;
    time.mValue.denom = 25;
    /* Set anew for each frame because the sizes are passed by address. The audio size stays 0 and
       its data null, as the format has no audio. */
    int32_t videoSize = kFrameBytes;
    int32_t audioSize = 0;
    QorError code = block->PushFrame(block, &time, pixels, &videoSize, &time, NULL, &audioSize);
    if (code != kQorError_NoError) return code;
  }
  return kQorError_NoError;
}

/* Loads the test plug-in (a feature call) and gives test.noop a frame window of 0 and 0, so that
 * every pushed frame is analysed at once. */
static void NoopWithoutWindow(int32_t handle) {
  CHECK_EQ(0, Call(handle, "test.echo", NULL, NULL).code);
  void* plugin = PluginIfLoaded(DefaultPluginPath());
  CHECK(plugin != NULL);
  if (plugin == NULL) return;
  TestPluginSetUidConfig_Function* set =
      (TestPluginSetUidConfig_Function*)dlsym(plugin, TESTPLUGIN_EXPORT_SET_UID_CONFIG);
  TestPluginUidConfig config;
  /* All zero gives the window of 0 frames behind and 0 ahead. */
  memset(&config, 0, sizeof(config));
  set("test.noop", &config);
  /* The setting outlives this reference, because the library still holds the plug-in loaded. */
  dlclose(plugin);
}

/* Pushes frames of test.noop into cachePath through a new block; parameters may be null. */
static void PushRun(int32_t handle, const char* cachePath, int frames, const QorPLBytes* parameters) {
  NoopWithoutWindow(handle);
  PushIngestHandle block;
  /* Filling the block with 0x55 shows that the create call writes the reserved members itself, and
     that the destroy clears the whole block and not just the members it uses. */
  memset(&block, 0x55, sizeof(block));
  CHECK_EQ(0, qor.CreateIngestTask(handle, &block));
  CHECK(block.task != NULL && block.Initialize != NULL && block.PushFrame != NULL);
  CHECK(block.reserved2 == NULL && block.reserved3 == NULL && block.reserved5 == NULL &&
        block.reserved6 == NULL && block.reserved7 == NULL);
  const char* uid = "test.noop";
  PushMediaFormat format = VideoFormat(25, 1, kFrameBytes);
  /* The functions are reached through the block and take it as their first argument; initialise
     must come before the first push. */
  CHECK_EQ(0, block.Initialize(&block, &uid, 1, cachePath, &format,
                               parameters != NULL ? parameters->data : NULL,
                               parameters != NULL ? parameters->size : 0));
  CHECK_EQ(0, PushFrames(&block, frames));
  /* The destroy also commits what was analysed, so the cache file is complete from here on and can
     be read by CacheReport. */
  CHECK_EQ(0, qor.DestroyIngestTask(handle, &block));
  PushIngestHandle zero;
  memset(&zero, 0, sizeof(zero));
  /* After a destroy every byte is zero, including the function pointers, so a host that keeps the
     block cannot call into a finished task by accident. */
  CHECK(memcmp(&block, &zero, sizeof(block)) == 0);
}

/* test.cache's report of a track of cachePath. */
static Result CacheReport(int32_t handle, const char* cachePath, const char* track, int32_t index) {
  /* The track name and sample index select what test.cache reports. An index of -1 is used where
     only the track or its count matters. */
  QorPLBytes parameters;
  memset(&parameters, 0, sizeof(parameters));
  QorPL_PutString(&parameters, "Track", track);
  QorPL_PutInt32(&parameters, "Index", index);
  Result result = Call(handle, "test.cache", &parameters, cachePath);
  /* The result does not point into the parameters, so they can be freed before the caller reads
     it. */
  QorPL_Free(&parameters);
  return result;
}

/* Expects exactly frames samples, where sample i holds picture i and time numerator i. That
   catches lost, repeated and swapped frames, not just a wrong count. */
static void CheckNoopSamples(int32_t handle, const char* cachePath, int frames) {
  Result report = CacheReport(handle, cachePath, "test.noop", 0);
  CHECK_EQ(0, report.code);
  CHECK_EQ(1, QorPL_Int32Of(report.data, report.size, "HasTrack", -1));
  CHECK_EQ(frames, QorPL_Int32Of(report.data, report.size, "Count", -1));
  for (int i = 0; i < frames; ++i) {
    report = CacheReport(handle, cachePath, "test.noop", i);
    const void* payload = NULL;
    int32_t size = 0;
    CHECK(QorPL_BinaryOf(report.data, report.size, "Payload", &payload, &size));
    /* The payload is copied only when its size matches, so a wrong size is reported by the else
       branch instead of being read as a record. */
    if (size == (int32_t)sizeof(TestPluginNoopOutput)) {
      TestPluginNoopOutput output;
      memcpy(&output, payload, sizeof(output));
      CHECK_EQ(i, (long long)output.firstPixel);
      CHECK_EQ(i, output.timeNum);
    } else {
      CHECK_EQ((long long)sizeof(TestPluginNoopOutput), size);
    }
  }
  /* The push also stores this track, although the host asked for test.noop alone. */
  report = CacheReport(handle, cachePath, "keldo.tarnwick.qor.ral.basic_media_info", -1);
  CHECK_EQ(1, QorPL_Int32Of(report.data, report.size, "HasTrack", -1));
}

static void PushModel(void) {
  int32_t handle = OpenPlain();
  const char* cachePath = Scratch("pushed.bmf");
  PushRun(handle, cachePath, 10, NULL);
  CheckNoopSamples(handle, cachePath, 10);
  CloseExpecting(handle, 0);
}

static void PushParameters(void) {
  int32_t handle = OpenPlain();
  const char* cachePath = Scratch("pushed.bmf");
  QorPLBytes parameters;
  memset(&parameters, 0, sizeof(parameters));
  /* Parameters for an analyser sit in a node named by its uid, so that one list can serve several
     of them. */
  QorPL_BeginNode(&parameters, "test.noop");
  QorPL_PutInt32(&parameters, "Level", 1);
  QorPL_EndNode(&parameters);
  PushRun(handle, cachePath, 10, &parameters);
  /* The second run into the same cache with equal parameters replaces the first: 4 samples are
     expected afterwards, not 10 or 14. */
  PushRun(handle, cachePath, 4, &parameters);
  CheckNoopSamples(handle, cachePath, 4);
  CloseExpecting(handle, 0);
  QorPL_Free(&parameters);
}

static void PushAfterOpen(void) {
  /* No WConnector_Initialize_1: creating the block scans the plug-ins first. */
  int32_t handle = OpenPlain();
  PushIngestHandle block;
  memset(&block, 0, sizeof(block));
  CHECK_EQ(0, qor.CreateIngestTask(handle, &block));
  const char* uid = "test.noop";
  PushMediaFormat format = VideoFormat(25, 1, kFrameBytes);
  /* Finding test.noop here needs the plug-ins to be known, though no feature was called on this
     connection. No frame is pushed, and the destroy of such a block still answers 0. */
  CHECK_EQ(0, block.Initialize(&block, &uid, 1, Scratch("early.bmf"), &format, NULL, 0));
  CHECK_EQ(0, qor.DestroyIngestTask(handle, &block));
  CloseExpecting(handle, 0);
}

/* One row of PushRefusals: the rate and sizes to try and the two answers expected. what is printed
   when a row fails, as the checks themselves do not name it. */
typedef struct Refusal {
  const char* what;
  int64_t rateNum;
  int64_t rateDenom;
  int32_t videoSize;
  int32_t audioSize;
  QorError initialize;
  QorError push;
} Refusal;

static void PushRefusals(void) {
  int32_t handle = OpenPlain();
  /* A bad rate fails the initialise with 2, and the push after it answers 1 because the block was
     not initialised. The other rows initialise well and differ in the push: 64 * 48 * 4 = 12288
     bytes are accepted, 12289 and -1 are not, and audio is refused for a video-only format. */
  static const Refusal kCases[] = {
      {"rate 0/1", 0, 1, kFrameBytes, 0, 2, 1},
      {"rate 1/0", 1, 0, kFrameBytes, 0, 2, 1},
      {"negative size", 25, 1, -1, 0, 0, 2},
      {"the maximum", 25, 1, kFrameBytes, 0, 0, 0},
      {"one byte more", 25, 1, kFrameBytes + 1, 0, 0, 2},
      {"audio without audio", 25, 1, kFrameBytes, 16, 0, 2},
  };
  /* One byte longer than a frame, so the row that claims 12289 bytes has a buffer that really
     holds them. */
  static uint8_t pixels[kFrameBytes + 1];
  static uint8_t audio[16];
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    const Refusal* c = &kCases[i];
    PushIngestHandle block;
    memset(&block, 0, sizeof(block));
    CHECK_EQ(0, qor.CreateIngestTask(handle, &block));
    const char* uid = "test.noop";
    char name[64];
    /* Each row writes to its own file, refusal0.bmf and on, so that no row finds a cache left by
       an earlier one. */
    snprintf(name, sizeof(name), "refusal%zu.bmf", i);
    PushMediaFormat format = VideoFormat(c->rateNum, c->rateDenom, kFrameBytes);
    QorError initialized = block.Initialize(&block, &uid, 1, Scratch(name), &format, NULL, 0);
    if (initialized != c->initialize) fprintf(stderr, "case %s\n", c->what);
    CHECK_EQ(c->initialize, initialized);
    SFrac64 time;
    time.mValue.num = 0;
    time.mValue.denom = 25;
    int32_t videoSize = c->videoSize;
    int32_t audioSize = c->audioSize;
    QorError pushed = block.PushFrame(&block, &time, pixels, &videoSize, &time, audio, &audioSize);
    if (pushed != c->push) fprintf(stderr, "case %s\n", c->what);
    CHECK_EQ(c->push, pushed);
    /* A block whose initialise was refused must still be destroyed, and that answers 0. */
    CHECK_EQ(0, qor.DestroyIngestTask(handle, &block));
  }

  /* Push before initialise; a second initialise; a null block; a second destroy; handle 0. */
  PushIngestHandle block;
  memset(&block, 0, sizeof(block));
  CHECK_EQ(0, qor.CreateIngestTask(handle, &block));
  SFrac64 time;
  time.mValue.num = 0;
  time.mValue.denom = 25;
  int32_t videoSize = kFrameBytes;
  int32_t audioSize = 0;
  CHECK_EQ(1, block.PushFrame(&block, &time, pixels, &videoSize, &time, NULL, &audioSize));
  const char* uid = "test.noop";
  PushMediaFormat format = VideoFormat(25, 1, kFrameBytes);
  CHECK_EQ(0, block.Initialize(&block, &uid, 1, Scratch("twice.bmf"), &format, NULL, 0));
  /* The second initialise is refused and leaves the first in force: the block is still accepted by
     the destroy further down. */
  CHECK_EQ(2, block.Initialize(&block, &uid, 1, Scratch("twice.bmf"), &format, NULL, 0));
  CHECK_EQ(2, block.PushFrame(NULL, &time, pixels, &videoSize, &time, NULL, &audioSize));
  /* A null size pointer is refused, like the null block above it; a size of 0 has to be passed as
     a variable holding 0. */
  CHECK_EQ(2, block.PushFrame(&block, &time, pixels, NULL, &time, NULL, &audioSize));
  CHECK_EQ(2, block.Initialize(NULL, &uid, 1, Scratch("twice.bmf"), &format, NULL, 0));
  CHECK_EQ(2, qor.CreateIngestTask(handle, NULL));
  CHECK_EQ(2, qor.DestroyIngestTask(handle, NULL));
  /* Refused for its handle, so the block is not touched and the next line can still destroy it
     properly. */
  CHECK_EQ(23, qor.DestroyIngestTask(0, &block));
  CHECK_EQ(0, qor.DestroyIngestTask(handle, &block));
  /* The first destroy zeroed the block, so this one finds no task in it and answers 2. */
  CHECK_EQ(2, qor.DestroyIngestTask(handle, &block));
  CloseExpecting(handle, 0);
}

static void IngestUntouched(void) {
  int32_t handle = OpenPlain();
  QorPLBytes parameters;
  memset(&parameters, 0, sizeof(parameters));
  QorPL_PutInt32(&parameters, "Kept", 1);
  Result echo = Call(handle, "test.echo", &parameters, NULL);
  const void* params = NULL;
  int32_t paramsSize = 0;
  const void* results = NULL;
  int32_t resultsSize = 0;
  CHECK_EQ(0, qor.Schema(handle, "test.echo", &params, &paramsSize, &results, &resultsSize));
  /* Asked again after the schema request, so the bytes kept below belong to the latest feature
     call while the schema lists are held beside them. */
  echo = Call(handle, "test.echo", &parameters, NULL);
  uint8_t first[256];
  /* The copies need room for the whole lists: 256 bytes for the small echo and 4096 for the result
     schema. */
  uint8_t second[4096];
  memcpy(first, echo.data, (size_t)echo.size);
  memcpy(second, results, (size_t)resultsSize);
  const char* uid = "test.noop";
  /* Ingests that find no media (none named: 10; a missing container: 3) leave the result bytes
   * of the feature call and of the schema request as they were. */
  CHECK_EQ(10, qor.Ingest(handle, NULL, &uid, 1, Scratch("asset.bmf"), parameters.data,
                          parameters.size));
  CHECK_EQ(3, qor.Ingest(handle, Scratch("asset.mav"), &uid, 1, NULL, parameters.data, 0));
  CHECK(memcmp(first, echo.data, (size_t)echo.size) == 0);
  CHECK(memcmp(second, results, (size_t)resultsSize) == 0);
  CloseExpecting(handle, 0);
  QorPL_Free(&parameters);
}

/* Pushes come in time order: a time that is invalid, or not after the last accepted push's,
 * answers 2 and changes nothing, so "ProcessNext" never moves backwards. */
static void PushTimeOrder(void) {
  int32_t handle = OpenPlain();
  /* Without a frame window each accepted push gives its sample at once, so the samples stored show
     directly which pushes were accepted. */
  NoopWithoutWindow(handle);
  const char* cachePath = Scratch("ordered.bmf");
  PushIngestHandle block;
  CHECK_EQ(0, qor.CreateIngestTask(handle, &block));
  const char* uid = "test.noop";
  PushMediaFormat format = VideoFormat(25, 1, kFrameBytes);
  CHECK_EQ(0, block.Initialize(&block, &uid, 1, cachePath, &format, NULL, 0));
  static uint8_t pixels[kFrameBytes];
  /* 0/25 and 2/25 are accepted, then 2/25 is refused as equal and 1/25 as earlier. 5/0 has no
     value, and -1/-1 is refused for its negative denominator although its quotient would be later.
     3/25 follows the last accepted 2/25, so the refusals did not move the mark. */
  const int64_t times[][3] = {
      /* numerator, denominator, answer */
      {0, 25, 0}, {2, 25, 0}, {2, 25, 2}, {1, 25, 2}, {-1, 25, 2}, {5, 0, 2}, {-1, -1, 2},
      {3, 25, 0},
  };
  for (size_t i = 0; i < sizeof(times) / sizeof(times[0]); ++i) {
    SFrac64 time;
    time.mValue.num = times[i][0];
    time.mValue.denom = times[i][1];
    int32_t videoSize = kFrameBytes;
    int32_t audioSize = 0;
    CHECK_EQ(times[i][2], block.PushFrame(&block, &time, pixels, &videoSize, &time, NULL,
                                          &audioSize));
  }
  CHECK_EQ(0, qor.DestroyIngestTask(handle, &block));
  Result report = CacheReport(handle, cachePath, "test.noop", -1);
  /* Three of the eight pushes were accepted, and they are checked in order below by their
     numerators 0, 2 and 3. */
  CHECK_EQ(3, QorPL_Int32Of(report.data, report.size, "Count", -1));
  const int64_t stored[] = {0, 2, 3};
  for (int32_t i = 0; i < 3; ++i) {
    report = CacheReport(handle, cachePath, "test.noop", i);
    const void* payload = NULL;
    int32_t size = 0;
    CHECK(QorPL_BinaryOf(report.data, report.size, "Payload", &payload, &size));
    TestPluginNoopOutput output;
    /* Zeroed so that a payload of the wrong size is compared as time 0, which fails for the second
       and third sample, and no unset bytes are read. */
    memset(&output, 0, sizeof(output));
    if (size == (int32_t)sizeof(output)) memcpy(&output, payload, sizeof(output));
    CHECK_EQ(stored[i], output.timeNum);
  }
  CloseExpecting(handle, 0);
}

/* test.cache's answer when it writes one sample at time seconds into cachePath. */
static QorError WriteSampleAt(int32_t handle, const char* cachePath, int32_t time) {
  /* Each call is one feature call with its own commit, so the answer tells whether this one sample
     reached the file. */
  QorPLBytes write;
  memset(&write, 0, sizeof(write));
  QorPL_PutInt32(&write, "Write", 1);
  QorPL_PutInt32(&write, "Time", time);
  const QorError answer = Call(handle, "test.cache", &write, cachePath).code;
  QorPL_Free(&write);
  return answer;
}

/* A feature call leaves no file it did not need: a cache file it made and never changed is
 * removed at its end, also when the call fails; one it wrote stays. */
static void NoLeftoverFiles(void) {
  int32_t handle = OpenPlain();
  const char* path = Scratch("unused.bmf");
  /* The version feature is given a cache path it has no use for, so the file must not be there
     afterwards. */
  CHECK_EQ(0, Call(handle, QOR_FEATURE_VERSION, NULL, path).code);
  CHECK(!Exists(path));
  QorPLBytes fetch;
  memset(&fetch, 0, sizeof(fetch));
  QorPL_PutString(&fetch, QOR_FETCH_KEY_DATA_CACHE_PATH, path);
  QorPL_PutString(&fetch, QOR_FETCH_KEY_UID, "test.cache");
  /* Fetching from a cache that holds nothing answers 3, and the failing call must clean up just as
     the successful one did. */
  CHECK_EQ(3, Call(handle, QOR_FEATURE_FETCH_FROM_DATACACHE, &fetch, path).code);
  CHECK(!Exists(path));
  CHECK_EQ(0, Call(handle, "test.cache", NULL, path).code);
  CHECK(!Exists(path));
  QorPL_Free(&fetch);
  CHECK_EQ(0, WriteSampleAt(handle, path, 0));
  CHECK(Exists(path));
  CloseExpecting(handle, 0);
  /* Closing the connection does not take away a file that was written, and the two companions must
     be gone by then. */
  CHECK(Exists(path));
  CHECK(!Exists(Scratch("unused_temp.bmf")));
  CHECK(!Exists(Scratch("unused_new.bmf")));
}

/* ---- Two writers of one cache ------------------------------------------------------------------ */

/* The samples each writer writes, one feature call each. */
#define kWriterSamples 60

/* The calls a writer makes for one sample while the other holds the file (yielding after each)
 * before it gives that sample up. */
#define kWriterAttempts 100000

/* One of two connections writing one cache through test.cache: its times are first + 2 i, so
 * the two never share one. A call refused because the other writer holds the file is made again,
 * as a host would; answers[i] is the last answer for time first + 2 i. */
typedef struct CacheWriter {
  const char* path;
  int32_t first;
  int ready;  /* the write end of the start barrier: one byte once the connection is open */
  int go;     /* its read end: one byte lets the writer start */
  QorError answers[kWriterSamples];
  /* Counts refused attempts, not samples given up: one sample may be refused many times and still
     be written in the end. */
  int32_t refusals;
} CacheWriter;

static void RunCacheWriter(CacheWriter* writer) {
  int32_t handle = OpenPlain();
  char byte = 'r';
  /* Reports that the connection is open, then waits in the read until the starter lets it go.
     Pipes serve both kinds of writer, because a forked child inherits the ends. */
  CHECK_EQ(1, write(writer->ready, &byte, 1));
  CHECK_EQ(1, read(writer->go, &byte, 1));
  for (int i = 0; i < kWriterSamples; ++i) {
    for (int attempt = 0; attempt < kWriterAttempts; ++attempt) {
      writer->answers[i] = WriteSampleAt(handle, writer->path, writer->first + 2 * i);
      /* Leaves the loop on success and on any error other than 3. If the attempts run out, the
         answer stays 3 and the sample counts as given up. */
      if (writer->answers[i] != 3) break;
      ++writer->refusals;
      sched_yield();
    }
  }
  CloseExpecting(handle, 0);
}

static void* CacheWriterThread(void* argument) {
  RunCacheWriter((CacheWriter*)argument);
  return NULL;
}

/* Two connections write many samples into one cache at the same time, on two threads of this
 * process or in two processes started together. Each call either wrote its sample (0) or was
 * refused because the other held the file (3, "<path> is being written by another task"): the
 * file then holds exactly the samples whose calls answered 0, it loads, and no companion or lock
 * file is left once both connections are closed. */
static void CheckTwoWriters(int inProcesses) {
  static char path[1024];
  snprintf(path, sizeof(path), "%s", Scratch(inProcesses ? "processes.bmf" : "threads.bmf"));
  int ready[2];
  int go[2];
  CHECK_EQ(0, pipe(ready));
  CHECK_EQ(0, pipe(go));
  CacheWriter writers[2];
  for (int w = 0; w < 2; ++w) {
    memset(&writers[w], 0, sizeof(writers[w]));
    writers[w].path = path;
    writers[w].first = w;
    writers[w].ready = ready[1];
    writers[w].go = go[0];
  }
  pthread_t threads[2];
  pid_t children[2];
  int answers[2][2];
  for (int w = 0; w < 2; ++w) {
    if (!inProcesses) {
      CHECK_EQ(0, pthread_create(&threads[w], NULL, CacheWriterThread, &writers[w]));
      continue;
    }
    /* A child's results live in its own memory, so each child gets a pipe to send its CacheWriter
       back. */
    CHECK_EQ(0, pipe(answers[w]));
    children[w] = fork();
    if (children[w] == 0) {
      RunCacheWriter(&writers[w]);
      const ssize_t size = (ssize_t)sizeof(writers[w]);
      /* The struct is a few hundred bytes, below the size a pipe takes in one piece, so one write
         here and one read in the parent move it whole. */
      const int sent = write(answers[w][1], &writers[w], (size_t)size) == size;
      /* _exit skips the exit handlers the child inherited from the parent. The status carries the
         child's failed checks, which the parent's counter cannot see. */
      _exit(sent && gFailures == 0 ? 0 : 1);
    }
    CHECK(children[w] > 0);
    /* The parent must give up its copy of the write end; otherwise its read would wait forever for
       a child that died without sending. */
    close(answers[w][1]);
  }
  char bytes[2];
  /* Two blocking reads of one byte, so both connections are open before either writer starts.
     Without this the first could finish before the second begins. */
  CHECK_EQ(2, read(ready[0], bytes, 1) + read(ready[0], bytes + 1, 1));
  /* One byte for each writer, as both read from the same pipe and a byte taken by one is gone for
     the other. */
  CHECK_EQ(2, write(go[1], "gg", 2));
  for (int w = 0; w < 2; ++w) {
    if (!inProcesses) {
      pthread_join(threads[w], NULL);
      continue;
    }
    const ssize_t size = (ssize_t)sizeof(writers[w]);
    /* This overwrites the parent's struct, path pointer included. The pointer stays valid because
       path is static and has the same address in the child. */
    CHECK_EQ(size, read(answers[w][0], &writers[w], (size_t)size));
    close(answers[w][0]);
    int status = -1;
    CHECK_EQ(children[w], waitpid(children[w], &status, 0));
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int end = 0; end < 2; ++end) {
    close(ready[end]);
    close(go[end]);
  }

  /* What the calls answered: which times must be in the file. */
  int wanted[2 * kWriterSamples];
  int written = 0;
  int refused = 0;
  for (int w = 0; w < 2; ++w) {
    fprintf(stderr, "writer %d: %d refusals\n", w, writers[w].refusals);
    for (int i = 0; i < kWriterSamples; ++i) {
      const QorError answer = writers[w].answers[i];
      if (answer != 0 && answer != 3) {
        fprintf(stderr, "writer %d, time %d: answer %d\n", w, writers[w].first + 2 * i, answer);
      }
      CHECK(answer == 0 || answer == 3);
      wanted[writers[w].first + 2 * i] = answer == 0;
      written += answer == 0;
      refused += answer == 3;
    }
  }
  fprintf(stderr, "%s: %d samples written, %d given up\n", path, written, refused);
  /* This process's log storage saw the refusals of its own threads. */
  if (!inProcesses && writers[0].refusals + writers[1].refusals > 0) {
    char line[1200];
    snprintf(line, sizeof(line), "%s is being written by another task", path);
    CHECK(SinkContains(&gSink, line));
  }

  BmfFile file;
  /* Read with the test's own reader first, so that the library is not the only judge of the file
     it wrote. */
  const int opened = BmfOpen(path, &file);
  if (opened != kBmfOk) fprintf(stderr, "%s: %s\n", path, file.error);
  CHECK_EQ(kBmfOk, opened);
  const BmfTrack* track = opened == kBmfOk ? BmfFindTrack(&file, TESTPLUGIN_CACHE_TRACK) : NULL;
  /* A missing track is right only when no call succeeded. */
  CHECK(track != NULL || written == 0);
  if (track != NULL) {
    CHECK_EQ(written, track->count);
    for (int32_t s = 0; s < track->count; ++s) {
      const double seconds = track->samples[s].seconds;
      const int time = (int)seconds;
      /* The time must be a whole number in range with mark 1. A sample stored twice finds the mark
         2 on its second visit and fails, as does one whose call was refused. */
      CHECK(time == seconds && time >= 0 && time < 2 * kWriterSamples && wanted[time] == 1);
      if (time >= 0 && time < 2 * kWriterSamples) wanted[time] = 2;
    }
    /* A mark still at 1 is a sample that was answered with 0 but is not in the file. */
    for (int time = 0; time < 2 * kWriterSamples; ++time) CHECK(wanted[time] != 1);
  }
  BmfClose(&file);

  /* The library loads it too, and reads every sample. */
  int32_t handle = OpenPlain();
  Result report = Call(handle, "test.cache", NULL, path);
  CHECK_EQ(0, report.code);
  /* Both readers must agree on the number of samples. */
  CHECK_EQ(written, QorPL_Int32Of(report.data, report.size, "Count", -1));
  CloseExpecting(handle, 0);

  char companion[1100];
  const char* kSuffixes[] = {"_temp.bmf", "_new.bmf", ".bmf.lock"};
  for (int s = 0; s < 3; ++s) {
    /* Cuts the 4 characters ".bmf" and adds the suffix: "threads.bmf" gives "threads_temp.bmf",
       "threads_new.bmf" and "threads.bmf.lock". */
    snprintf(companion, sizeof(companion), "%.*s%s", (int)(strlen(path) - 4), path, kSuffixes[s]);
    if (Exists(companion)) fprintf(stderr, "left behind: %s\n", companion);
    CHECK(!Exists(companion));
  }
}

static void TwoWriters(void) {
  static const struct {
    const char* what;
    int processes;
  } kRows[] = {{"two threads of one process", 0}, {"two processes", 1}};
  OptionsList options;
  ListInit(&options);
  PutPointer(&options, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, &gSink.suite, sizeof(void*));
  /* Registers the log storage before any writer runs, as the refusal messages are looked for in it
     afterwards. */
  CHECK_EQ(0, qor.Initialize(&options.suite));
  QorPL_Free(&options.bytes);
  /* The rows run one after another, and the threads of the first are joined before the second
     forks, so no writer thread is running at the fork. */
  for (size_t row = 0; row < sizeof(kRows) / sizeof(kRows[0]); ++row) {
    fprintf(stderr, "-- %s\n", kRows[row].what);
    CheckTwoWriters(kRows[row].processes);
  }
}

/* ---- A full disk ------------------------------------------------------------------------------- */

/* A feature call whose commit cannot be written, and a push block whose destroy cannot commit,
 * answer 1: the file keeps its old bytes, and no partial "_new" companion is left. */
static void FullDisk(void) {
  int32_t handle = OpenPlain();
  const char* called = Scratch("called.bmf");
  CHECK_EQ(0, WriteSampleAt(handle, called, 1));
  size_t size = 0;
  uint8_t* before = ReadWhole(called, &size);
  /* Limits files to the size the cache has now, so the next version, which holds one sample more,
     cannot be written in full. */
  LimitFileSize((long long)size);
  CHECK_EQ(1, WriteSampleAt(handle, called, 2));
  /* The limit is lifted at once, so that it does not disturb the checks or the calls that follow. */
  LimitFileSize(-1);
  CHECK(FileHolds(called, before, size));
  CHECK(!Exists(Scratch("called_new.bmf")));
  free(before);

  const char* pushed = Scratch("pushed.bmf");
  PushRun(handle, pushed, 10, NULL);
  before = ReadWhole(pushed, &size);
  PushIngestHandle block;
  CHECK_EQ(0, qor.CreateIngestTask(handle, &block));
  const char* uid = "test.noop";
  PushMediaFormat format = VideoFormat(25, 1, kFrameBytes);
  CHECK_EQ(0, block.Initialize(&block, &uid, 1, pushed, &format, NULL, 0));
  /* Set after the initialise, so that it is the commit that fails. The file of 10 samples fits
     this limit; the one with 20 does not. */
  LimitFileSize((long long)size);
  /* The samples wait in memory; the commit at the destroy cannot write them. */
  CHECK_EQ(0, PushFrames(&block, 20));
  CHECK_EQ(1, qor.DestroyIngestTask(handle, &block));
  LimitFileSize(-1);
  PushIngestHandle zero;
  memset(&zero, 0, sizeof(zero));
  /* A destroy that answers 1 has still ended the task and cleared the block, so the host must not
     try it again; the next line shows that this answers 2. */
  CHECK(memcmp(&block, &zero, sizeof(block)) == 0);
  CHECK_EQ(2, qor.DestroyIngestTask(handle, &block));
  CHECK(FileHolds(pushed, before, size));
  CHECK(!Exists(Scratch("pushed_new.bmf")));
  free(before);
  CloseExpecting(handle, 0);
}

/* ---- Deletion ---------------------------------------------------------------------------------- */

static void DeleteFiles(void) {
  int32_t handle = OpenPlain();
  WriteText(Scratch("clip.bmf"), "main");
  WriteText(Scratch("clip_temp.bmf"), "temp");
  WriteText(Scratch("clip_new.bmf"), "new");
  /* A media path together with a cache path is refused with 2, and nothing is deleted. */
  CHECK_EQ(2, qor.DeleteTemporaryInfo(handle, Scratch("clip.mov"), Scratch("clip.bmf")));
  CHECK(Exists(Scratch("clip.bmf")));
  /* A cache path without an extension answers 1. */
  CHECK_EQ(1, qor.DeleteTemporaryInfo(handle, NULL, Scratch("noextension")));
  /* Naming the cache alone removes it along with its "_temp" and "_new" companions. */
  CHECK_EQ(0, qor.DeleteTemporaryInfo(handle, NULL, Scratch("clip.bmf")));
  CHECK(!Exists(Scratch("clip.bmf")));
  CHECK(!Exists(Scratch("clip_temp.bmf")));
  CHECK(!Exists(Scratch("clip_new.bmf")));

  /* With the keep-temporary-files marker nothing is deleted. */
  MakeFolders(Scratch("Keldo/QOR"));
  /* The scratch folder is this process's data home, so the library finds the marker there. An
     empty file is enough. */
  WriteText(Scratch("Keldo/QOR/qor-keep-temp-files.txt"), "");
  WriteText(Scratch("kept.bmf"), "main");
  /* The request answers 0 as if it had deleted, so a host cannot tell from the code that the
     marker is present. */
  CHECK_EQ(0, qor.DeleteTemporaryInfo(handle, NULL, Scratch("kept.bmf")));
  CHECK(Exists(Scratch("kept.bmf")));
  CloseExpecting(handle, 0);
}

static void DeletePluginLoaded(void) {
  int32_t handle = OpenPlain();
  CHECK_EQ(0, qor.DeleteTemporaryInfo(handle, NULL, Scratch("a.bmf")));
  void* plugin = PluginIfLoaded(DefaultPluginPath());
  /* A deletion does not load the plug-ins just to tell them about it. */
  CHECK(plugin == NULL);
  if (plugin != NULL) dlclose(plugin);
  CHECK_EQ(0, Call(handle, "test.echo", NULL, NULL).code);
  plugin = PluginIfLoaded(DefaultPluginPath());
  CHECK(plugin != NULL);
  CHECK_EQ(0, qor.DeleteTemporaryInfo(handle, NULL, Scratch("b.bmf")));
  if (plugin != NULL) {
    /* Only the deletion made while the plug-in was loaded reached it: "b.bmf" is in its log with a
       null media path, "a.bmf" is not. */
    CHECK(!PluginLogContains(plugin, "a.bmf"));
    CHECK(PluginLogContains(plugin, "DeleteTemporaryInfo (null)"));
    CHECK(PluginLogContains(plugin, "b.bmf"));
    dlclose(plugin);
  }
  CloseExpecting(handle, 0);
}

static void DeleteThenClose(void) {
  int32_t handle = OpenPlain();
  const char* path = Scratch("p.bmf");
  QorPLBytes parameters;
  memset(&parameters, 0, sizeof(parameters));
  QorPL_PutInt32(&parameters, "Write", 1);
  /* The call writes a sample and then fails with 5. The file is therefore in use by the connection
     when the deletion comes. */
  QorPL_PutInt32(&parameters, "Code", 5);
  Result result = Call(handle, "test.cache", &parameters, path);
  CHECK_EQ(5, result.code);
  CHECK_EQ(1, QorPL_Int32Of(result.data, result.size, "Wrote", -1));
  CHECK_EQ(0, qor.DeleteTemporaryInfo(handle, NULL, path));
  CloseExpecting(handle, 0);
  /* Checked after the close, because a connection that still held unsaved data could write the
     file again at that point. */
  CHECK(!Exists(path));
  CHECK(!Exists(Scratch("p_temp.bmf")));
  CHECK(!Exists(Scratch("p_new.bmf")));
  QorPL_Free(&parameters);
}

/* ---- Messages ---------------------------------------------------------------------------------- */

static void Messages(void) {
  int32_t handle = OpenPlain();
  /* The text holds printf directives on purpose: it must come out unchanged and must not be used
     as a format. */
  CHECK_EQ(0, qor.ReportError("%s%n"));
  int32_t count = -1;
  /* A null list asks for the count alone and takes nothing away, so the next request still finds
     the one message. */
  CHECK_EQ(0, qor.GetErrorMessages(handle, NULL, &count));
  CHECK_EQ(1, count);
  const char** messages = NULL;
  CHECK_EQ(0, qor.GetErrorMessages(handle, &messages, &count));
  CHECK_EQ(1, count);
  CHECK(messages != NULL && strstr(messages[0], "QOR: %s%n") != NULL);
  CHECK_EQ(2, qor.GetErrorMessages(handle, &messages, NULL));
  CloseExpecting(handle, 0);
}

static void* ReportFifty(void* argument) {
  (void)argument;
  /* Adds new messages while the main thread reads the ones it fetched earlier. */
  for (int i = 0; i < 50; ++i) qor.ReportError("reported from another thread");
  return NULL;
}

static void MessagesConcurrent(void) {
  int32_t handle = OpenPlain();
  for (int i = 0; i < 10; ++i) qor.ReportError("first batch");
  const char** messages = NULL;
  int32_t count = 0;
  CHECK_EQ(0, qor.GetErrorMessages(handle, &messages, &count));
  CHECK_EQ(10, count);
  pthread_t thread;
  pthread_create(&thread, NULL, ReportFifty, NULL);
  /* The connection's copy stays readable while the logger keeps new messages. */
  size_t total = 0;
  /* Goes over the ten texts 200 times, so that reading and reporting have time to overlap. A list
     shared with the logger could be moved or freed meanwhile. */
  for (int round = 0; round < 200; ++round) {
    for (int32_t i = 0; i < count; ++i) total += strlen(messages[i]);
  }
  pthread_join(thread, NULL);
  CHECK(total > 0);
  /* After fifty further reports the fetched texts are still those of the first batch. */
  for (int32_t i = 0; i < count; ++i) CHECK(strstr(messages[i], "first batch") != NULL);
  CloseExpecting(handle, 0);
}

/* ---- End of life ------------------------------------------------------------------------------- */

static void UnloadTrue(void) {
  int32_t handle = OpenPlain();
  CHECK_EQ(0, Call(handle, "test.echo", NULL, NULL).code);
  /* This reference keeps the plug-in mapped through the close, so its counter can be read after
     the library has let it go. */
  void* plugin = PluginIfLoaded(DefaultPluginPath());
  CHECK(plugin != NULL);
  if (plugin == NULL) return;
  CHECK_EQ(0, PluginCounts(plugin).terminate);
  CloseExpecting(handle, 0);
  /* Closing the last connection terminates the plug-in exactly once, since unloading is on unless
     the options say otherwise. */
  CHECK_EQ(1, PluginCounts(plugin).terminate);
  dlclose(plugin);
}

static void UnloadFalse(void) {
  OptionsList options;
  ListInit(&options);
  /* Turns unloading off for this connection, so the close must leave the plug-in running and its
     terminate count at 0. */
  QorPL_PutBool(&options.bytes, QOR_OPTION_UNLOAD_PLUGINS, 0);
  PutPointer(&options, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, &gSink.suite, sizeof(void*));
  int32_t handle = OpenWith(&options, 0);
  CHECK_EQ(0, Call(handle, "test.echo", NULL, NULL).code);
  qor.ReportError("before the close");
  CHECK(SinkContains(&gSink, "before the close"));
  void* plugin = PluginIfLoaded(DefaultPluginPath());
  CHECK(plugin != NULL);
  CloseExpecting(handle, 0);
  if (plugin != NULL) {
    CHECK_EQ(0, PluginCounts(plugin).terminate);
    dlclose(plugin);
  }
  /* The messages are empty and the sink is forgotten. */
  int32_t next = OpenPlain();
  int32_t count = -1;
  CHECK_EQ(0, qor.GetErrorMessages(next, NULL, &count));
  CHECK_EQ(0, count);
  qor.ReportError("after the close");
  CHECK(!SinkContains(&gSink, "after the close"));
  CloseExpecting(next, 0);
  QorPL_Free(&options.bytes);
}

static void AfterTerminate(void) {
  /* Null options are accepted and mean the defaults. */
  CHECK_EQ(0, qor.Initialize(NULL));
  int32_t handle = OpenPlain();
  CHECK_EQ(0, Call(handle, "test.echo", NULL, NULL).code);
  CHECK_EQ(0, qor.Terminate());
  /* Terminate does not cut off a connection that is still open: the same handle goes on working
     and closes with nothing left. */
  CHECK_EQ(0, Call(handle, "test.echo", NULL, NULL).code);
  CloseExpecting(handle, 0);
}

static void DlcloseWithoutClose(void) {
  OptionsList options;
  ListInit(&options);
  PutPointer(&options, QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE, &gSink.suite, sizeof(void*));
  int32_t handle = OpenWith(&options, 0);
  CHECK_EQ(0, Call(handle, "test.echo", NULL, NULL).code);
  /* Makes sure the text is new when it is found after the dlclose, and not left from the loading
     of the plug-in. */
  CHECK(!SinkContains(&gSink, TESTPLUGIN_TERMINATE_LOG_TEXT));
  /* The handle is left open, so the library's own teardown has to terminate the plug-ins and log
     to the sink. No export may be called after this line. */
  dlclose(qor.library);
  CHECK(SinkContains(&gSink, TESTPLUGIN_TERMINATE_LOG_TEXT));
  /* RTLD_NOLOAD answers null when the library is really gone; something still holding it would
     give a handle here. */
  void* again = dlopen(QOR_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  CHECK(again == NULL);
  if (again != NULL) dlclose(again);
  void* plugin = PluginIfLoaded(DefaultPluginPath());
  CHECK(plugin == NULL);
  if (plugin != NULL) dlclose(plugin);
  QorPL_Free(&options.bytes);
}

/* Shared with the thread: failures is written there and read by the main thread only after the
   join. */
typedef struct Cycles {
  const char* parent;
  int failures;
} Cycles;

/* Opens and closes with a parent folder option while LockOrder loads plug-ins on the main thread.
   The two take the library's locks from different sides, and a conflicting order would show as a
   hang rather than a failed check. */
static void* OpenCloseCycles(void* argument) {
  Cycles* cycles = (Cycles*)argument;
  OptionsList options;
  ListInit(&options);
  QorPL_PutString(&options.bytes, QOR_OPTION_PARENT_FOLDER, cycles->parent);
  for (int i = 0; i < 200; ++i) {
    int32_t handle = -1;
    int32_t remaining = -1;
    /* Counted instead of checked, as this is not the main thread. A failed open leaves -1, so its
       close fails too and the round counts twice. */
    if (qor.Open(0, &handle, &options.suite, NULL) != 0) ++cycles->failures;
    if (qor.Close(handle, &remaining) != 0) ++cycles->failures;
  }
  QorPL_Free(&options.bytes);
  return NULL;
}

static void LockOrder(void) {
  MakeFolders(Scratch("app/QOR/Plug-ins"));
  CopyFile(QOR_HOST_PLUGIN_PATH, Scratch("app/QOR/Plug-ins/testplugin.dll"));
  Cycles cycles = {Scratch("app/"), 0};
  pthread_t thread;
  pthread_create(&thread, NULL, OpenCloseCycles, &cycles);
  for (int i = 0; i < 200; ++i) {
    int32_t handle = OpenPlain();
    /* The answer is ignored, since the other thread may change the plug-in folder at any moment;
       what counts is that the call returns. */
    Call(handle, "test.echo", NULL, NULL);
    int32_t remaining = -1;
    qor.Close(handle, &remaining);
  }
  pthread_join(thread, NULL);
  CHECK_EQ(0, cycles.failures);
}

/* ---- Main -------------------------------------------------------------------------------------- */

static const Scenario kScenarios[] = {
    {"init_log_sink", InitLogSink},
    {"init_bad_storage", InitBadStorage},
    {"handles", Handles},
    {"nesting", Nesting},
    {"bad_handle", BadHandle},
    {"open_refused", OpenRefused},
    {"bad_host_bytes", BadHostBytes},
    {"feature_calls", FeatureCalls},
    {"schemas", Schemas},
    {"progress", Progress},
    {"instantiation_test", InstantiationTest},
    {"push_model", PushModel},
    {"push_parameters", PushParameters},
    {"push_after_open", PushAfterOpen},
    {"push_refusals", PushRefusals},
    {"push_time_order", PushTimeOrder},
    {"full_disk", FullDisk},
    {"no_leftover_files", NoLeftoverFiles},
    {"two_writers", TwoWriters},
    {"ingest_untouched", IngestUntouched},
    {"delete_files", DeleteFiles},
    {"delete_plugin_loaded", DeletePluginLoaded},
    {"delete_then_close", DeleteThenClose},
    {"messages", Messages},
    {"messages_concurrent", MessagesConcurrent},
    {"unload_true", UnloadTrue},
    {"unload_false", UnloadFalse},
    {"after_terminate", AfterTerminate},
    {"dlclose_without_close", DlcloseWithoutClose},
    {"lock_order", LockOrder},
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: connector_host <scenario>\n");
    return 2;
  }
  const Scenario* scenario =
      FindScenario(kScenarios, sizeof(kScenarios) / sizeof(kScenarios[0]), argv[1]);
  /* An unknown name ends with 2, like a wrong argument count, before any folder is made or the
     library is loaded. */
  if (scenario == NULL) return 2;
  /* Comes before the load, so that the library finds the scratch folder as its home from the start
     and leaves the user's own files alone. */
  MakeScratch("host");
  SinkInit(&gSink);
  LoadLibrary();
  scenario->run();
  /* The library stays loaded: its teardown runs at exit, and the log storage it may still write
   * to is a global that lives until then. */
  return FinishScenario(scenario);
}
