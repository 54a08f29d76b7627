/* TestPlugin.h: what the test plug-in offers the tests beyond the plug-in interface.
 *
 * The test plug-in (testplugin.c) is a real plug-in library built with qor_add_plugin. Its
 * behaviour is chosen by the UID an instance was created for:
 *   "test.echo"     feature: the result is a copy of the parameter bytes (unknown UIDs act alike);
 *                   its instances also answer the required UID "test.echo.alias"
 *   "test.recurse"  feature: records "Depth", "Instance" and "Host" for its own depth, then calls
 *                   "test.recurse" through host word 1 with "Depth" - 1 until the depth is 0 and
 *                   appends the nested result; answers the nested call's code
 *   "test.code"     feature: answers the SInt32 parameter "Code" with the result
 *                   {"Answer": "code", "Code": Code}
 *   "test.analyzer" raw analyzer: frame window and media-format answer from the configuration, one
 *                   output per frame (TestPluginFrameOutput); information record "video only"
 *   "test.silent"   GetUIDs writes nothing
 * Every entry point appends a line to a call log ("<entry> [details]"), so tests can assert the
 * order of calls (CallFeatureAlgorithm writes the data cache table as "%p", or "null"); counters
 * count the library's life-cycle calls.
 *
 * Variants built from the same source: TESTPLUGIN_NO_SDK_VERSION (no WPluginSDKVersion_1),
 * TESTPLUGIN_NO_GET_SUITE (no WPluginGetSuite_1), TESTPLUGIN_FAILING_CREATE
 * (WPluginFactoryCreate_1 answers TESTPLUGIN_CREATE_FAILURE).
 */
#ifndef QOR_TESTPLUGIN_H
#define QOR_TESTPLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESTPLUGIN_UID_ECHO "test.echo"
#define TESTPLUGIN_UID_ECHO_ALIAS "test.echo.alias"
#define TESTPLUGIN_UID_RECURSE "test.recurse"
#define TESTPLUGIN_UID_CODE "test.code"
#define TESTPLUGIN_UID_ANALYZER "test.analyzer"
#define TESTPLUGIN_UID_SILENT "test.silent"

/* The code WPluginFactoryCreate_1 answers in the failing-create variant. */
#define TESTPLUGIN_CREATE_FAILURE 1

/* The texts the library logs through the log callback: in WPluginInitialize_1, and from a thread
 * of its own that WPluginTerminate_1 starts and waits for. */
#define TESTPLUGIN_INIT_LOG_TEXT "testplugin: initialised"
#define TESTPLUGIN_TERMINATE_LOG_TEXT "testplugin: terminating, logged from its own thread"

/* Run-time configuration of one library; TestPluginSetConfig(NULL) restores the defaults. */
typedef struct TestPluginConfig {
  int32_t framesBehind;          /* GetFrameWindow's answer (default 1) */
  int32_t framesAhead;           /* GetFrameWindow's answer (default 1) */
  int32_t selectMediaFormatCode; /* SelectMediaFormat's answer (default 0) */
  int32_t initializeCode;        /* InitializeForIngest's answer (default 0) */
  int32_t paramSchemaType;       /* type handed out for the parameter schema (default 3) */
  int32_t resultSchemaType;      /* type handed out for the result schema (default 3) */
  int32_t nullSchemaPointers;    /* non-zero: both schema pointers are null (default 0) */
  int32_t schemaUsedSize;        /* replaces the used size in both schema objects; -1 keeps it */
  uint32_t nullWords;            /* bit i set: WPluginGetSuite_1 leaves suite word i null */
  int32_t resultNullWithSize;    /* non-zero: CallFeatureAlgorithm hands out null bytes, size 8 */
} TestPluginConfig;

/* Life-cycle counters of one library. */
typedef struct TestPluginCounts {
  int32_t setLogCallback;
  int32_t initialize;
  int32_t terminate;
  int32_t create;
  int32_t destroy;
  int32_t getSuite;
  int32_t liveInstances;
} TestPluginCounts;

/* What the analyzer writes as its one output per frame. */
typedef struct TestPluginFrameOutput {
  int64_t timeNum; /* the frame time handed to ProcessFrame */
  int64_t timeDenom;
  int32_t frameCount;     /* frames handed over */
  int32_t audioBytes;     /* audio bytes handed over */
  int32_t instance;       /* the serial number of the instance */
  uint32_t firstPixel[8]; /* the first 4 bytes of frames[0..7] (0 when absent or too small) */
} TestPluginFrameOutput;

/* The exports tests reach through the loaded library (dlsym). */
typedef void TestPluginSetConfig_Function(const TestPluginConfig* config);
typedef void TestPluginGetCounts_Function(TestPluginCounts* out);
/* Copies the call log (lines separated by '\n') into out, NUL-terminated; answers its length. */
typedef size_t TestPluginGetCallLog_Function(char* out, size_t capacity);
typedef void TestPluginResetCallLog_Function(void);
/* Frees every instance whose handle was never destroyed; answers how many. */
typedef int32_t TestPluginFreeLiveInstances_Function(void);

#define TESTPLUGIN_EXPORT_SET_CONFIG "TestPluginSetConfig"
#define TESTPLUGIN_EXPORT_GET_COUNTS "TestPluginGetCounts"
#define TESTPLUGIN_EXPORT_GET_CALL_LOG "TestPluginGetCallLog"
#define TESTPLUGIN_EXPORT_RESET_CALL_LOG "TestPluginResetCallLog"
#define TESTPLUGIN_EXPORT_FREE_LIVE_INSTANCES "TestPluginFreeLiveInstances"

#ifdef __cplusplus
}
#endif

#endif /* QOR_TESTPLUGIN_H */
