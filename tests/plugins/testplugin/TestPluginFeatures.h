/* TestPluginFeatures.h: the test plug-in's feature algorithms that exercise what a task hands a
 * feature call: its data cache table, its media, its host table and the result path.
 *
 *   "test.cache"  reports the data cache table's GetFilename as the string "CachePath" (absent
 *                 without a table); with the SInt32 "Write" = 1 adds one sample of track
 *                 TESTPLUGIN_CACHE_TRACK at "Time" seconds (default 0) and reports "Wrote" = 1 on
 *                 success; reports what the table reads of the track "Track" (default
 *                 TESTPLUGIN_CACHE_TRACK): "HasTrack" (SInt32 0 or 1) and, when it exists, "Count",
 *                 "First" and "Last" (doubles, seconds) and, for "Index" >= 0, the binary "Payload"
 *                 of that sample; reports and answers the SInt32 "Code" (default 0)
 *   "test.media"  information byte 3 (needs media); reports host word 4's answer as "MediaCode"
 *                 and, with a media table, its GetVideoFormat as "VideoCode", "Width", "Height"
 *   "test.host"   calls the host word numbered by the SInt32 "Call" (1 to 5) for the string
 *                 "Target", "Repeat" times (default 1): word 1 with the parameters {"Depth":
 *                 "NestedDepth"} when "NestedDepth" is given (else none), word 4 and 5 with a null
 *                 out pointer when "NullOut" = 1. Reports the codes as the binary "Codes" (SInt32
 *                 each), and of the last call: word 1 "Result", word 2 "ParamSchema" and
 *                 "ResultSchema", word 3 "Parameters" (the bytes given back, as binaries), words 4
 *                 and 5 "Pointer" (1 when the out pointer was set to non-null); answers 0
 *   "test.blob"   hands out a prebuilt list {"Blob": a binary of "ResultSize" bytes}; answers 0
 *   "test.code"   the result {"Answer": "code", "Code": Code} for the SInt32 "Code", followed by a
 *                 copy of the value of "ResultQorError" (of whatever type) named "QorError" when
 *                 the parameters hold it; answers Code
 */
#ifndef QOR_TESTPLUGIN_FEATURES_H
#define QOR_TESTPLUGIN_FEATURES_H

#include "QOR/QORPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TESTPLUGIN_UID_CACHE "test.cache"
#define TESTPLUGIN_UID_MEDIA "test.media"
#define TESTPLUGIN_UID_HOST "test.host"
#define TESTPLUGIN_UID_BLOB "test.blob"
/* A still-image analyzer. With "ImageDataPtr" (an address of sizeof(void*) bytes, else it answers
 * 2), "Width" and "Height" it answers "Checksum" (the FNV-1a hash of the pixels, bottom-up BGRA,
 * pitch width x 4, as SInt32), "Width", "Height", "MediaID" (as SInt32) and "Thread" (SInt32: a
 * number of the calling thread, 1 for the first thread that called, 2 for the next, ...); without
 * them it answers its parameters as the node "Echo". It answers its "Code" parameter (default 0).
 * Switches, looked at first: "NoOp" = 1 answers 0 at once with an empty result, nothing computed;
 * "SleepMs" > 0 sleeps that long in slices of 1 ms before the work, and with "PollAbort" = 1
 * answers 12 (empty result) as soon as the host's progress table (host word 5) says aborted. */
#define TESTPLUGIN_UID_STILL "test.still"

/* The track "test.cache" writes. */
#define TESTPLUGIN_CACHE_TRACK "test.cache.track"

#ifndef __cplusplus
/* The hooks testplugin.c calls; the tests need only the names above. */

/* Runs the feature call of uid when it is one of the above: answers 1 with the code in outCode,
 * else 0 (the caller runs it). The result bytes stay valid until the instance is called again. */
int TestPluginFeatureCall(void* handle, const char* uid, DataCacheSuite* cache,
                          const void* params, int32_t paramsSize, const void** outResult,
                          int32_t* outResultSize, PluginHostSuite* host, QorError* outCode);
/* Sets the information bytes of the UIDs above (outInfo may be null). */
void TestPluginFeatureInfo(const char* uid, PluginInfo* outInfo);
/* Frees what the calls of an instance left behind; for the instance's destruction. */
void TestPluginFeatureForget(void* handle);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QOR_TESTPLUGIN_FEATURES_H */
