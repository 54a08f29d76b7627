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
 *   "test.video2"   a second video analyzer, as "test.analyzer"
 *   "test.audio"    an analyzer of audio alone (information byte 0), output as "test.analyzer"
 *   "test.still"    an analyzer of still images (information byte 2), output as "test.analyzer";
 *                   "test.still.2" is a second one
 *   "test.multi"    one instance providing "test.multi" and "test.multi.second" (outputs 0 and 1,
 *                   both written) and requiring "test.multi.required"; "test.multi.second" makes
 *                   the same instance
 *   "test.noop"     the cheapest analyzer: one TESTPLUGIN_NOOP_OUTPUT_SIZE-byte output per frame,
 *                   none when its parameters hold the SInt32 "WriteNothing" = 1; "test.noop.2" to
 *                   "test.noop.4" are further instances of the same kind
 *   "test.audio.noop" the no-op analyzer of audio alone (information byte 0); "test.audio.noop.2"
 *                   to "test.audio.noop.4" are further instances of the same kind
 * Analyzers take their frame window, media-format and ingest answers from the configuration of
 * their UID (TestPluginSetUidConfig) when one is set, else from the library's configuration; the
 * UID configuration also adds provided UIDs, changes what the outputs hold and makes one frame
 * fail. The candidate each UID was last offered can be read back.
 * Every entry point appends a line to a call log ("<entry> [details]"), so tests can assert the
 * order of calls (CallFeatureAlgorithm writes the data cache table as "%p", or "null"); counters
 * count the library's life-cycle calls.
 *
 * The variant testplugin_media declares the analyzers (and "test.echo"); testplugin declares
 * "test.echo" to "test.silent". Variants built from the same source: TESTPLUGIN_NO_SDK_VERSION (no WPluginSDKVersion_1),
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
#define TESTPLUGIN_UID_VIDEO2 "test.video2"
#define TESTPLUGIN_UID_AUDIO "test.audio"
#define TESTPLUGIN_UID_STILL "test.still"
#define TESTPLUGIN_UID_STILL_2 "test.still.2"
#define TESTPLUGIN_UID_MULTI "test.multi"
#define TESTPLUGIN_UID_MULTI_SECOND "test.multi.second"
#define TESTPLUGIN_UID_MULTI_REQUIRED "test.multi.required"
#define TESTPLUGIN_UID_NOOP "test.noop"
#define TESTPLUGIN_UID_NOOP_2 "test.noop.2"
#define TESTPLUGIN_UID_NOOP_3 "test.noop.3"
#define TESTPLUGIN_UID_NOOP_4 "test.noop.4"
#define TESTPLUGIN_UID_AUDIO_NOOP "test.audio.noop"
#define TESTPLUGIN_UID_AUDIO_NOOP_2 "test.audio.noop.2"
#define TESTPLUGIN_UID_AUDIO_NOOP_3 "test.audio.noop.3"
#define TESTPLUGIN_UID_AUDIO_NOOP_4 "test.audio.noop.4"

/* The no-op analyzer's output per frame, and the parameter that silences it. */
#define TESTPLUGIN_NOOP_OUTPUT_SIZE 32
#define TESTPLUGIN_PARAM_WRITE_NOTHING "WriteNothing"
/* The most further provided UIDs a UID configuration may add ("<uid>.extra1" and on). */
#define TESTPLUGIN_MAX_EXTRA_PROVIDED 4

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

/* What the outputs of an analyzer hold (TestPluginUidConfig.outputMode). */
enum {
  TESTPLUGIN_OUTPUT_NORMAL = 0,    /* the frame record, its size */
  TESTPLUGIN_OUTPUT_SIZE_ZERO = 1, /* the frame record, size 0 */
  TESTPLUGIN_OUTPUT_NEGATIVE = 2,  /* the frame record, size -5 */
  TESTPLUGIN_OUTPUT_NULL_DATA = 3  /* a null pointer with the record's size */
};

/* Run-time configuration of the analyzers created for one UID. */
typedef struct TestPluginUidConfig {
  int32_t framesBehind;          /* GetFrameWindow's answer */
  int32_t framesAhead;           /* GetFrameWindow's answer */
  int32_t selectMediaFormatCode; /* SelectMediaFormat's answer */
  int32_t initializeCode;        /* InitializeForIngest's answer */
  int32_t extraProvided;         /* further provided UIDs "<uid>.extra1" ... (at most 4) */
  int32_t outputMode;            /* TESTPLUGIN_OUTPUT_* for every output */
  int32_t failAtFrame;           /* the n-th ProcessFrame of an instance (from 1) answers failCode
                                    and sets no output; 0: never */
  int32_t failCode;
} TestPluginUidConfig;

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
  int64_t audioTimeNum;   /* the audio time handed to ProcessFrame */
  int64_t audioTimeDenom;
  uint8_t firstAudio[8]; /* the first audio bytes (0 beyond the bytes handed over) */
} TestPluginFrameOutput;

/* What the no-op analyzer writes (TESTPLUGIN_NOOP_OUTPUT_SIZE bytes). */
typedef struct TestPluginNoopOutput {
  int64_t timeNum;
  int64_t timeDenom;
  int32_t frameCount;
  uint32_t firstPixel; /* the first 4 bytes of frames[0] (0 without a frame size) */
  int32_t instance;
  int32_t reserved;
} TestPluginNoopOutput;

/* The exports tests reach through the loaded library (dlsym). */
typedef void TestPluginSetConfig_Function(const TestPluginConfig* config);
typedef void TestPluginGetCounts_Function(TestPluginCounts* out);
/* Copies the call log (lines separated by '\n') into out, NUL-terminated; answers its length. */
typedef size_t TestPluginGetCallLog_Function(char* out, size_t capacity);
typedef void TestPluginResetCallLog_Function(void);
/* Sets the configuration of uid's analyzers (a null config removes it; a null uid removes all). */
typedef void TestPluginSetUidConfig_Function(const char* uid, const TestPluginUidConfig* config);
/* Copies the bytes of the candidate last offered to an instance of uid into out (at most
 * capacity); answers their full size, 0 when none was offered. */
typedef size_t TestPluginGetOfferedCandidate_Function(const char* uid, void* out, size_t capacity);
/* Non-zero: the analyzers' outputs hold 0 as the instance serial, so that they depend on their
 * input alone (two ingests of the same media then write the same bytes). */
typedef void TestPluginSetZeroSerial_Function(int32_t on);
/* Frees every instance whose handle was never destroyed; answers how many. */
typedef int32_t TestPluginFreeLiveInstances_Function(void);

#define TESTPLUGIN_EXPORT_SET_CONFIG "TestPluginSetConfig"
#define TESTPLUGIN_EXPORT_GET_COUNTS "TestPluginGetCounts"
#define TESTPLUGIN_EXPORT_GET_CALL_LOG "TestPluginGetCallLog"
#define TESTPLUGIN_EXPORT_RESET_CALL_LOG "TestPluginResetCallLog"
#define TESTPLUGIN_EXPORT_FREE_LIVE_INSTANCES "TestPluginFreeLiveInstances"
#define TESTPLUGIN_EXPORT_SET_UID_CONFIG "TestPluginSetUidConfig"
#define TESTPLUGIN_EXPORT_SET_ZERO_SERIAL "TestPluginSetZeroSerial"
#define TESTPLUGIN_EXPORT_GET_OFFERED_CANDIDATE "TestPluginGetOfferedCandidate"

#ifdef __cplusplus
}
#endif

#endif /* QOR_TESTPLUGIN_H */
