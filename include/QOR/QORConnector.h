/* QORConnector.h: the twelve functions libQOR.so exports, and what a host hands them.
 *
 * A host loads libQOR.so (linked or with dlopen; the names to look up stand below), initialises it
 * once, opens connections and works on them through the handle that WConnector_Open_2 writes:
 *
 *   WConnector_Initialize_1(options)                     thread-pool set-up, options, plug-in scan
 *   WConnector_Open_2(parent, &handle, options, media)   a connection (options and media optional)
 *   WConnector_CallFeatureAlgorithmSync_1(...)           a plug-in's feature algorithm, synchronous
 *   WConnector_GetFeatureAlgorithmDataFormat_1(...)      a feature's parameter and result schemas
 *   WConnector_Ingest_1(...)                             raw analyzers over an asset into a .bmf
 *   WConnector_CreateIngestTask_1 / _DestroyIngestTask_1 the push model: frames the host supplies
 *   WConnector_DeleteTemporaryInfo_1(...)                a data cache and its companions, deleted
 *   WConnector_GetErrorMessages_1(...)                   the last ten error messages
 *   WConnector_ReportError_1(message)                    a message of the host's, logged as error
 *   WConnector_Close_1(handle, &remaining)               one close per open
 *   WConnector_Terminate_1()                             the plug-ins and the pool released
 *
 * Every function answers a QorError (QORTypes.h) and never lets an exception out: one caught
 * inside answers 13 when memory ran out, else 11. Handles are opaque; one that names no open
 * connection answers 23. Texts are NUL-terminated UTF-8. Byte blocks handed in must be valid
 * property lists (QORPropertyList.h): others answer 2, as do negative sizes, null bytes with a
 * size and null required out pointers.
 *
 * Bytes handed out (result lists, schemas, error messages) belong to the connection: they stay
 * valid until the next call on that connection that rewrites them, or its last close.
 *
 * Options are property lists handed in through a PropertyListSuite. Values that carry a pointer
 * ("InjectExternalLoggingStorage", "InjectProgressCallbackStorage") are binaries of exactly
 * sizeof(void*) bytes; any other size answers 2 and, at open, opens nothing.
 *
 * In C++ the types and functions live in namespace QOR; in C they are plain global names.
 */
#ifndef QOR_QORCONNECTOR_H
#define QOR_QORCONNECTOR_H

#include "QOR/QORMedia.h"
#include "QOR/QORPropertyList.h"
#include "QOR/QORTypes.h"

#if defined(__GNUC__)
#define QOR_CONNECTOR_API __attribute__((visibility("default")))
#else
#define QOR_CONNECTOR_API
#endif

#ifdef __cplusplus
namespace QOR {
extern "C" {
#endif

/* ---- Option keys ----------------------------------------------------------------------------- */

/* binary of sizeof(void*) bytes: a LogProcessorSuite* that receives every log entry (process-wide) */
#define QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE "InjectExternalLoggingStorage"
/* boolean, default true: the last close releases the plug-ins */
#define QOR_OPTION_UNLOAD_PLUGINS "UnloadPlugins"
/* string ending with "/": the folder that holds "QOR/Plug-ins/" (default: the executable's) */
#define QOR_OPTION_PARENT_FOLDER "FullPathToParentFolderOfQOR"
/* any value: the plug-in list is logged */
#define QOR_OPTION_DUMP_PLUGINS "DumpPlugins"
/* any value: every plug-in is instantiated once; the UIDs that could be come back (open only) */
#define QOR_OPTION_TEST_PLUGIN_INSTANTIATION "TestPluginInstanciation"
/* boolean, default false, open only: a second open on a thread reuses its connection */
#define QOR_OPTION_ALLOW_CONNECTOR_NESTING "AllowConnectorNesting"
/* binary of sizeof(void*) bytes: an IProgressStatusSuite*, taken by a connection's first open */
#define QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE "InjectProgressCallbackStorage"
/* the result node written back through an open's options table: unnamed strings, one UID each */
#define QOR_RESULT_AVAILABLE_ANALYZER_UIDS "available_analyzer_uids"

/* ---- The push-model block -------------------------------------------------------------------- */

struct PushIngestHandle;

/* Word 1: starts the ingest of uidCount analyzers into the data cache at dataCachePath, for media
 * described by format; parameters (may be null) holds one named node per analyzer UID. */
typedef QorError (*PushIngestInitializeFunction)(struct PushIngestHandle* block, const char** uids,
                                                 int32_t uidCount, const char* dataCachePath,
                                                 const PushMediaFormat* format,
                                                 const void* parameters, int32_t parametersSize);
/* Word 4: one frame: the video at *videoTime (*videoSize bytes, BGRA) and the audio from
 * *audioTime (*audioSize bytes); sizes are read, never written. Video times rise: one that is
 * invalid, before 0 s or not after the last accepted push's answers 2 and changes nothing; a
 * sample the data cache refuses answers 1. */
typedef QorError (*PushIngestPushFrameFunction)(struct PushIngestHandle* block,
                                                const SFrac64* videoTime, const void* videoData,
                                                int32_t* videoSize, const SFrac64* audioTime,
                                                const void* audioData, int32_t* audioSize);

/* Eight words owned by the host, filled by WConnector_CreateIngestTask_1 and zeroed again by
 * WConnector_DestroyIngestTask_1. Both entries take the block itself first. */
typedef struct PushIngestHandle {
  void* task;                              /* word 0: the ingest object; opaque */
  PushIngestInitializeFunction Initialize; /* word 1 */
  void* reserved2;                         /* word 2: 0 */
  void* reserved3;                         /* word 3: 0 */
  PushIngestPushFrameFunction PushFrame;   /* word 4 */
  void* reserved5;                         /* words 5 to 7: 0 */
  void* reserved6;
  void* reserved7;
} PushIngestHandle;

#define QOR_PUSH_INGEST_HANDLE_WORDS 8

QOR_STATIC_ASSERT(sizeof(PushIngestHandle) == QOR_PUSH_INGEST_HANDLE_WORDS * sizeof(void*),
                  "PushIngestHandle is eight words");
QOR_STATIC_ASSERT(offsetof(PushIngestHandle, task) == 0, "task is word 0");
QOR_STATIC_ASSERT(offsetof(PushIngestHandle, Initialize) == 1 * sizeof(void*), "Initialize is word 1");
QOR_STATIC_ASSERT(offsetof(PushIngestHandle, reserved2) == 2 * sizeof(void*), "word 2");
QOR_STATIC_ASSERT(offsetof(PushIngestHandle, reserved3) == 3 * sizeof(void*), "word 3");
QOR_STATIC_ASSERT(offsetof(PushIngestHandle, PushFrame) == 4 * sizeof(void*), "PushFrame is word 4");
QOR_STATIC_ASSERT(offsetof(PushIngestHandle, reserved7) == 7 * sizeof(void*), "word 7");

/* ---- The exports ----------------------------------------------------------------------------- */

/* Logs the thread-pool implementation, makes the pool initialiser, applies the options (null: none)
 * and scans the plug-ins folder. Answers the options' result. */
QOR_CONNECTOR_API QorError WConnector_Initialize_1(PropertyListSuite* options);
/* Releases the plug-ins and the pool initialiser; connections stay open. 0. */
QOR_CONNECTOR_API QorError WConnector_Terminate_1(void);
/* Opens (or, with nesting or an open parent, reuses) a connection and writes its handle. Options
 * and the host's media table may be null; an options failure opens nothing and writes no handle. */
QOR_CONNECTOR_API QorError WConnector_Open_2(int32_t parent, int32_t* outHandle,
                                             PropertyListSuite* options,
                                             HostMediaCallbacks* hostMedia);
/* One close; the remaining open count is written. */
QOR_CONNECTOR_API QorError WConnector_Close_1(int32_t handle, int32_t* outRemaining);
/* Runs featureUID over the asset (may be null) and its data cache (may be null: the asset's); the
 * result list's bytes are handed out in any case. */
QOR_CONNECTOR_API QorError WConnector_CallFeatureAlgorithmSync_1(
    int32_t handle, const char* assetReference, const char* featureUID, const void* parameters,
    int32_t parametersSize, const void** outResult, int32_t* outResultSize,
    const char* dataCachePath);
/* The parameter and result schemas of featureUID; a schema the plug-in has none of has size 0. */
QOR_CONNECTOR_API QorError WConnector_GetFeatureAlgorithmDataFormat_1(
    int32_t handle, const char* featureUID, const void** outParamSchema,
    int32_t* outParamSchemaSize, const void** outResultSchema, int32_t* outResultSchemaSize);
/* Ingests the asset with the uidCount raw analyzers; parameters may be null (size 0). */
QOR_CONNECTOR_API QorError WConnector_Ingest_1(int32_t handle, const char* assetReference,
                                               const char** rawAnalyzerUIDs, int32_t uidCount,
                                               const char* dataCachePath, const void* parameters,
                                               int32_t parametersSize);
/* Fills the block (words 0, 1 and 4). */
QOR_CONNECTOR_API QorError WConnector_CreateIngestTask_1(int32_t handle, PushIngestHandle* block);
/* Ends the block's ingest, commits its data cache and zeroes the block: 1 when the commit fails
 * (what it held is recovered by the next writer of that cache). The block is freed in every case;
 * a zeroed block answers 2. */
QOR_CONNECTOR_API QorError WConnector_DestroyIngestTask_1(int32_t handle, PushIngestHandle* block);
/* Deletes the data cache with its "_temp" and "_new" companions (the asset must be null), unless
 * the keep-temporary-files marker exists; loaded plug-ins drop their data for it. */
QOR_CONNECTOR_API QorError WConnector_DeleteTemporaryInfo_1(int32_t handle,
                                                            const char* assetReference,
                                                            const char* dataCachePath);
/* The count of kept error messages and (outMessages may be null) the connection's copy of them,
 * oldest first. */
QOR_CONNECTOR_API QorError WConnector_GetErrorMessages_1(int32_t handle, const char*** outMessages,
                                                         int32_t* outCount);
/* Logs the message, as text, as an error. */
QOR_CONNECTOR_API QorError WConnector_ReportError_1(const char* message);

/* The functions' types, for dlsym. */
typedef QorError WConnector_Initialize_1_Function(PropertyListSuite* options);
typedef QorError WConnector_Terminate_1_Function(void);
typedef QorError WConnector_Open_2_Function(int32_t parent, int32_t* outHandle,
                                            PropertyListSuite* options,
                                            HostMediaCallbacks* hostMedia);
typedef QorError WConnector_Close_1_Function(int32_t handle, int32_t* outRemaining);
typedef QorError WConnector_CallFeatureAlgorithmSync_1_Function(
    int32_t handle, const char* assetReference, const char* featureUID, const void* parameters,
    int32_t parametersSize, const void** outResult, int32_t* outResultSize,
    const char* dataCachePath);
typedef QorError WConnector_GetFeatureAlgorithmDataFormat_1_Function(
    int32_t handle, const char* featureUID, const void** outParamSchema,
    int32_t* outParamSchemaSize, const void** outResultSchema, int32_t* outResultSchemaSize);
typedef QorError WConnector_Ingest_1_Function(int32_t handle, const char* assetReference,
                                              const char** rawAnalyzerUIDs, int32_t uidCount,
                                              const char* dataCachePath, const void* parameters,
                                              int32_t parametersSize);
typedef QorError WConnector_CreateIngestTask_1_Function(int32_t handle, PushIngestHandle* block);
typedef QorError WConnector_DestroyIngestTask_1_Function(int32_t handle, PushIngestHandle* block);
typedef QorError WConnector_DeleteTemporaryInfo_1_Function(int32_t handle,
                                                           const char* assetReference,
                                                           const char* dataCachePath);
typedef QorError WConnector_GetErrorMessages_1_Function(int32_t handle, const char*** outMessages,
                                                        int32_t* outCount);
typedef QorError WConnector_ReportError_1_Function(const char* message);

/* The names to look up. */
#define QOR_EXPORT_INITIALIZE "WConnector_Initialize_1"
#define QOR_EXPORT_TERMINATE "WConnector_Terminate_1"
#define QOR_EXPORT_OPEN "WConnector_Open_2"
#define QOR_EXPORT_CLOSE "WConnector_Close_1"
#define QOR_EXPORT_CALL_FEATURE_ALGORITHM_SYNC "WConnector_CallFeatureAlgorithmSync_1"
#define QOR_EXPORT_GET_FEATURE_ALGORITHM_DATA_FORMAT "WConnector_GetFeatureAlgorithmDataFormat_1"
#define QOR_EXPORT_INGEST "WConnector_Ingest_1"
#define QOR_EXPORT_CREATE_INGEST_TASK "WConnector_CreateIngestTask_1"
#define QOR_EXPORT_DESTROY_INGEST_TASK "WConnector_DestroyIngestTask_1"
#define QOR_EXPORT_DELETE_TEMPORARY_INFO "WConnector_DeleteTemporaryInfo_1"
#define QOR_EXPORT_GET_ERROR_MESSAGES "WConnector_GetErrorMessages_1"
#define QOR_EXPORT_REPORT_ERROR "WConnector_ReportError_1"
#define QOR_EXPORT_COUNT 12

#ifdef __cplusplus
} /* extern "C" */
} /* namespace QOR */
#endif

#endif /* QOR_QORCONNECTOR_H */
