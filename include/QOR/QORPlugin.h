/* QORPlugin.h: the interface between QOR and its plug-in libraries.
 *
 * A plug-in is a shared library (file name ending ".dll", found in the plug-ins folder) that
 * carries the text resource "QORPLUGINUIDS" (one "Name:UID" line per feature or analyzer it serves)
 * and exports the eight functions typed below with C linkage. QOR loads a library the first time
 * one of its UIDs is asked for and drives it in this order:
 *
 *   WPluginSetGetLogProcessorSuiteCallback_1, WPluginInitialize_1,
 *   any number of WPluginFactoryCreate_1 / WPluginGetSuite_1 / ... / WPluginFactoryDestroy_1 and
 *   WPluginFactoryGetInfo_1 calls, and last WPluginTerminate_1.
 *
 * Every instance handle is the library's own; QOR calls each word of the instance's PluginSuite
 * with that handle first. Texts are UTF-8 and NUL-terminated. Property lists cross as
 * PropertyListSuite tables (QORPropertyList.h): read a list with GetData/GetSize, give one back
 * with SetData. No C++ exception may leave a plug-in function.
 *
 * Every table is a struct of pointer-sized words; sizes and offsets are asserted below. The media
 * table of host word 4 (MediaAccessSuite) is declared in QORMedia.h, included here.
 * In C++ the types live in namespace QOR; in C they are plain global names.
 */
#ifndef QOR_QORPLUGIN_H
#define QOR_QORPLUGIN_H

#include "QOR/QORDataCache.h"
#include "QOR/QORMedia.h"
#include "QOR/QORPropertyList.h"
#include "QOR/QORTypes.h"

#ifdef __cplusplus
#define QOR_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define QOR_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
namespace QOR {
class SFrac64; /* QORFoundation's SFrac64.h: the C record SFrac64Value and nothing else */
#endif

/* The version QOR passes to WPluginGetSuite_1. */
#define QOR_PLUGIN_SUITE_VERSION 1
/* The type a schema pointer of GetFeatureAlgorithmDataFormat must carry to be read. */
#define QOR_PLUGIN_SCHEMA_PROPERTY_LIST 3
/* The name of the UID resource every plug-in library carries. */
#define QOR_PLUGIN_UID_RESOURCE "QORPLUGINUIDS"

/* ---- The information record ------------------------------------------------------------------ */

/* Filled by WPluginFactoryGetInfo_1 for one UID; QOR zeroes it before each call. Non-zero = yes. */
typedef struct PluginInfo {
  uint8_t audioOnly;   /* byte 0: the analyzer works on audio alone */
  uint8_t videoOnly;   /* byte 1: the analyzer works on video alone */
  uint8_t stillImages; /* byte 2: the analyzer works on still images */
  uint8_t needsMedia;  /* byte 3: the feature needs the asset's media opened before it is called */
} PluginInfo;

QOR_STATIC_ASSERT(sizeof(PluginInfo) == 4, "PluginInfo is 4 bytes");
QOR_STATIC_ASSERT(offsetof(PluginInfo, audioOnly) == 0, "PluginInfo.audioOnly is byte 0");
QOR_STATIC_ASSERT(offsetof(PluginInfo, videoOnly) == 1, "PluginInfo.videoOnly is byte 1");
QOR_STATIC_ASSERT(offsetof(PluginInfo, stillImages) == 2, "PluginInfo.stillImages is byte 2");
QOR_STATIC_ASSERT(offsetof(PluginInfo, needsMedia) == 3, "PluginInfo.needsMedia is byte 3");

/* ---- The host table -------------------------------------------------------------------------- */

/* Handed to CallFeatureAlgorithm (plug-in word 9) and valid only during that call. Words 1 to 5
 * take word 0 (not the table) first. Output lists are given back through the SetData word of the
 * table the plug-in passes, in every case (empty when nothing was produced); a null table
 * answers 2. */
typedef struct PluginHostSuite {
  void* host; /* word 0: the calling host; pass it as the first argument of words 1 to 5 */
  /* word 1: calls feature uid with params; result receives its result list; answers its code */
  QorError (*CallFeatureAlgorithm)(void* host, const char* uid, PropertyListSuite* params,
                                   PropertyListSuite* result);
  /* word 2: the parameter and result schemas of feature uid; answers the host's code */
  QorError (*GetFeatureAlgorithmDataFormat)(void* host, const char* uid,
                                            PropertyListSuite* outParamSchema,
                                            PropertyListSuite* outResultSchema);
  /* word 3: the parameters stored for analyzer uid in the task's data cache */
  QorError (*GetRawAnalyzerParameters)(void* host, const char* uid,
                                       PropertyListSuite* outParams);
  /* word 4: the task's media table: 0 with it, 10 and null when no media is open, 2 for null */
  QorError (*GetMediaAccessSuite)(void* host, MediaAccessSuite** outSuite);
  /* word 5: the host's progress table or null: 0, or 2 for null out */
  QorError (*GetProgressStatus)(void* host, IProgressStatusSuite** outSuite);
} PluginHostSuite;

QOR_STATIC_ASSERT(sizeof(PluginHostSuite) == 6 * sizeof(void*), "PluginHostSuite is six words");
QOR_STATIC_ASSERT(offsetof(PluginHostSuite, host) == 0, "PluginHostSuite.host is word 0");
QOR_STATIC_ASSERT(offsetof(PluginHostSuite, CallFeatureAlgorithm) == 1 * sizeof(void*), "host CallFeatureAlgorithm is word 1");
QOR_STATIC_ASSERT(offsetof(PluginHostSuite, GetFeatureAlgorithmDataFormat) == 2 * sizeof(void*), "host GetFeatureAlgorithmDataFormat is word 2");
QOR_STATIC_ASSERT(offsetof(PluginHostSuite, GetRawAnalyzerParameters) == 3 * sizeof(void*), "host GetRawAnalyzerParameters is word 3");
QOR_STATIC_ASSERT(offsetof(PluginHostSuite, GetMediaAccessSuite) == 4 * sizeof(void*), "host GetMediaAccessSuite is word 4");
QOR_STATIC_ASSERT(offsetof(PluginHostSuite, GetProgressStatus) == 5 * sizeof(void*), "host GetProgressStatus is word 5");

/* ---- The plug-in table ----------------------------------------------------------------------- */

/* A word QOR never calls. */
typedef void (*QorPluginUnusedWord)(void);

/* One instance's functions, filled by WPluginGetSuite_1. QOR calls each word with the instance
 * handle first and never calls a null word (a null word whose answer QOR needs answers 20). Outputs
 * are zeroed by QOR before each call; arrays and bytes handed out stay the plug-in's and must stay
 * valid until the instance is called again.
 *
 * CallFeatureAlgorithm answers 0 for success, 12 when the user cancelled (through the progress
 * table of host word 5) and any other code for a failure; QOR copies outResultSize bytes from
 * outResult as the result list in every case (null or a size of 0 or less is the empty list).
 *
 * Frames given to ProcessFrame are in the accepted media format, 32-bit BGRA: bytes B, G, R, A per
 * pixel, rows bottom-up (row 0 is the bottom row), pitch = width * 4 bytes, no padding. frames[0]
 * is the newest frame, each following one a frame older.
 *
 * The commands of the still-image ingest ("QORInternal.StillImageIngest", QORBuiltInFeatures.h)
 * are CallFeatureAlgorithm calls of its "UID", without data cache, made on several threads at
 * once (each thread through an instance of its own). The parameters of an "Ingest" command hold,
 * in this order: the response properties of the earlier "Ingest" commands for the same image; the
 * command's own parameters (the content of its "CommandChain" node); "ImageDataPtr", a binary of
 * exactly sizeof(void*) bytes holding the address of the image's pixels; "Width" and "Height"
 * (SInt32); "MediaID" (UInt32, the record's "AssetMediaID"). The pixels are 32-bit BGRA as above:
 * rows bottom-up, pitch = Width * 4 bytes, no padding; they are the library's, read-only, and
 * valid only during the call. An "Initialize" or "Finalize" command gets the response properties
 * of the earlier commands of its group, then its own parameters. The host table's progress (word
 * 5) is the worker's own: its IsAborted answers true once the host cancelled the ingest, and a
 * long command should then stop and answer 12. */
typedef struct PluginSuite {
  QorPluginUnusedWord reserved0; /* word 0: never read or called */
  /* word 1: the UIDs of the instance's outputs (in output order) and further UIDs it answers */
  QorError (*GetUIDs)(void* handle, const char*** outProvided, int32_t* outProvidedCount,
                      const char*** outRequired, int32_t* outRequiredCount);
  QorPluginUnusedWord reserved2; /* word 2: may be filled, never called */
  /* word 3: start an ingest of uids; params[i]: uid i's parameter list or null; 0 lets it go on */
  QorError (*InitializeForIngest)(void* handle, const char** uids, int32_t uidCount,
                                  PropertyListSuite** params, int32_t paramCount);
  /* word 4: the ingest has ended; the answer is ignored */
  QorError (*FinalizeIngest)(void* handle);
  /* word 5: 0 accepts the format of the candidates (then every frame comes in it), else refuses */
  QorError (*SelectMediaFormat)(void* handle, PropertyListSuite** candidates,
                                int32_t candidateCount);
  /* word 6: how many earlier and later frames the instance wants around each frame */
  QorError (*GetFrameWindow)(void* handle, int32_t* outFramesBehind, int32_t* outFramesAhead);
  /* word 7: one step of the ingest; set outData[i]/outSizes[i] for each output i that has data */
  QorError (*ProcessFrame)(void* handle, const SFrac64* frameTime, int32_t frameCount,
                           void** frames, const SFrac64* audioTime, const void* audioData,
                           int32_t audioBytes, const void** outData, int32_t* outSizes);
  /* word 8: schemas of uid; a schema of type 3 points at a PropertyListHead (QORPropertyList.h) */
  QorError (*GetFeatureAlgorithmDataFormat)(void* handle, const char* uid, int32_t* outParamType,
                                            void** outParamSchema, int32_t* outResultType,
                                            void** outResultSchema);
  /* word 9: run feature uid (cache may be null); result bytes are read whatever the code */
  QorError (*CallFeatureAlgorithm)(void* handle, const char* uid, DataCacheSuite* cache,
                                   const void* params, int32_t paramsSize, const void** outResult,
                                   int32_t* outResultSize, PluginHostSuite* host);
  /* word 10: drop the instance's temporary data for that data cache (the asset may be null) */
  QorError (*DeleteTemporaryInfo)(void* handle, const char* assetReference,
                                  const char* cacheFilePath);
} PluginSuite;

QOR_STATIC_ASSERT(sizeof(PluginSuite) == 11 * sizeof(void*), "PluginSuite is eleven words");
QOR_STATIC_ASSERT(offsetof(PluginSuite, reserved0) == 0, "reserved0 is word 0");
QOR_STATIC_ASSERT(offsetof(PluginSuite, GetUIDs) == 1 * sizeof(void*), "GetUIDs is word 1");
QOR_STATIC_ASSERT(offsetof(PluginSuite, reserved2) == 2 * sizeof(void*), "reserved2 is word 2");
QOR_STATIC_ASSERT(offsetof(PluginSuite, InitializeForIngest) == 3 * sizeof(void*), "InitializeForIngest is word 3");
QOR_STATIC_ASSERT(offsetof(PluginSuite, FinalizeIngest) == 4 * sizeof(void*), "FinalizeIngest is word 4");
QOR_STATIC_ASSERT(offsetof(PluginSuite, SelectMediaFormat) == 5 * sizeof(void*), "SelectMediaFormat is word 5");
QOR_STATIC_ASSERT(offsetof(PluginSuite, GetFrameWindow) == 6 * sizeof(void*), "GetFrameWindow is word 6");
QOR_STATIC_ASSERT(offsetof(PluginSuite, ProcessFrame) == 7 * sizeof(void*), "ProcessFrame is word 7");
QOR_STATIC_ASSERT(offsetof(PluginSuite, GetFeatureAlgorithmDataFormat) == 8 * sizeof(void*), "GetFeatureAlgorithmDataFormat is word 8");
QOR_STATIC_ASSERT(offsetof(PluginSuite, CallFeatureAlgorithm) == 9 * sizeof(void*), "CallFeatureAlgorithm is word 9");
QOR_STATIC_ASSERT(offsetof(PluginSuite, DeleteTemporaryInfo) == 10 * sizeof(void*), "DeleteTemporaryInfo is word 10");

/* ---- The exports ----------------------------------------------------------------------------- */

/* The function QOR hands to WPluginSetGetLogProcessorSuiteCallback_1: each call answers the log
 * table that is active at that moment (never null); keep the function, not its answer. */
typedef LogProcessorSuite* (*QorGetLogProcessorSuiteCallback)(void);

/* Function types of the exports. A plug-in declares each export with its type, for instance
 *   QOR_PLUGIN_EXPORT WPluginInitialize_1_Function WPluginInitialize_1;
 * and QOR resolves them by these names. All eight must be exported. */

/* Once, right after the log callback: the library's own path. The answer is ignored. */
typedef QorError WPluginInitialize_1_Function(const char* modulePath);
/* Once, last, before the library is released. The answer is ignored. */
typedef QorError WPluginTerminate_1_Function(void);
/* Once, right after loading: the log callback. The answer is ignored. */
typedef QorError WPluginSetGetLogProcessorSuiteCallback_1_Function(
    QorGetLogProcessorSuiteCallback callback);
/* Never called; must be exported. Answers the interface version the plug-in was built for. */
typedef int32_t WPluginSDKVersion_1_Function(void);
/* A new instance of uid: 0 with its handle in *outHandle (null on entry), or an error. */
typedef QorError WPluginFactoryCreate_1_Function(const char* uid, void** outHandle);
/* Once per handle made by WPluginFactoryCreate_1, on any thread. The answer is ignored. */
typedef QorError WPluginFactoryDestroy_1_Function(void* handle);
/* The information record of uid, on any thread; QOR zeroes *outInfo first. Answer ignored. */
typedef QorError WPluginFactoryGetInfo_1_Function(const char* uid, PluginInfo* outInfo);
/* Once per instance: fill the zeroed *outSuite for handle (version is 1). The answer is ignored. */
typedef QorError WPluginGetSuite_1_Function(int32_t version, void* handle, PluginSuite* outSuite);

/* The export names, as QOR looks them up. */
#define QOR_PLUGIN_EXPORT_INITIALIZE "WPluginInitialize_1"
#define QOR_PLUGIN_EXPORT_TERMINATE "WPluginTerminate_1"
#define QOR_PLUGIN_EXPORT_SET_LOG_CALLBACK "WPluginSetGetLogProcessorSuiteCallback_1"
#define QOR_PLUGIN_EXPORT_SDK_VERSION "WPluginSDKVersion_1"
#define QOR_PLUGIN_EXPORT_FACTORY_CREATE "WPluginFactoryCreate_1"
#define QOR_PLUGIN_EXPORT_FACTORY_DESTROY "WPluginFactoryDestroy_1"
#define QOR_PLUGIN_EXPORT_FACTORY_GET_INFO "WPluginFactoryGetInfo_1"
#define QOR_PLUGIN_EXPORT_GET_SUITE "WPluginGetSuite_1"

#ifdef __cplusplus
} /* namespace QOR */
#endif

#endif /* QOR_QORPLUGIN_H */
