/* QORMediaAccess.h: the interface between QOR and its media-access modules.
 *
 * A media-access module is a shared library whose file name ends ".mediaaccess", placed in the
 * folder "QOR/MediaAccess/" under the parent folder of the plug-ins folder (not in a subfolder of
 * it). It reads media that QOR's own readers (.mav containers, .wav files) do not: video frames
 * and audio by time. It exports the nine functions typed below with C linkage; all but
 * WExtMediaAccess_SetLogProcessor_1 are required.
 *
 * Finding a module loads it: QOR loads every candidate file of the folder for execution, calls
 * its WExtMediaAccess_GetModuleUID_1 and nothing else, and unloads it again; so a module's load
 * (its constructors) must be cheap and free of side effects. The module whose UID is asked for
 * (QOR asks for QOR_MEDIAACCESS_GENERIC_UID) is then loaded and bound; while it is bound it
 * serves every reader of the process, and it is unloaded when the last reader that holds it goes.
 *
 * Every reader gets an object of its own (WExtMediaAccess_GetNewMediaAccessObject_1); every
 * reading function receives that object first. The reading functions of one object are called on
 * one thread at a time, without any lock of QOR: objects of several readers may be read at once
 * on different threads. Texts are UTF-8 and NUL-terminated. No C++ exception may leave a module
 * function (QOR turns one into 11 and logs it, or 13 for an allocation failure).
 *
 * Rules QOR relies on:
 *   - answers: 0 success; 4 no video, or a time at or past the end of the video; 16 no (more)
 *     audio; 12 reading was stopped; anything else is a failure and is passed on unchanged;
 *   - pixel format 0: 32-bit BGRA, 4 bytes per pixel, rows bottom-up (the first row in the
 *     buffer is the bottom row of the picture);
 *   - a video frame is written within the buffer's bufferBytes; a buffer too small for the frame
 *     answers 13 and is left alone;
 *   - a frame duration is greater than 0 s until the end, and every frame duration of one object
 *     has one denominator, so that the times QOR sums stay exact;
 *   - audio is written within the capacity *inOutBufferBytes holds on entry, and the bytes
 *     delivered are written back through it.
 *
 * Times, durations and rates are seconds (or frames per second) as fractions: the 16-byte
 * SFrac64 record of QORTypes.h (AvTime in C is the same record). In C++ the types live in
 * namespace QOR; in C they are plain global names.
 */
#ifndef QOR_QORMEDIAACCESS_H
#define QOR_QORMEDIAACCESS_H

#include "QOR/QORTypes.h"

#ifdef __cplusplus
#define QOR_MEDIAACCESS_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define QOR_MEDIAACCESS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
namespace QOR {
class SFrac64; /* QORFoundation's SFrac64.h: the C record SFrac64Value and nothing else */
#endif

/* The UID of the module QOR binds for every asset that its own readers do not take. */
#define QOR_MEDIAACCESS_GENERIC_UID "com.keldo.qor.mediaaccess.generic"
/* The file extension of a module, without the dot, and its folder under the parent folder. */
#define QOR_MEDIAACCESS_EXTENSION "mediaaccess"
#define QOR_MEDIAACCESS_FOLDER "QOR/MediaAccess/"

/* Function types of the exports. A module declares each export with its type, for instance
 *   QOR_MEDIAACCESS_EXPORT WExtMediaAccess_OpenFilePath_1_Function WExtMediaAccess_OpenFilePath_1;
 * and QOR resolves them by the names below. */

/* The module's UID (a text that stays valid while the library is loaded). Called while the
 * folder is scanned, with nothing else of the module. */
typedef const char* WExtMediaAccess_GetModuleUID_1_Function(void);
/* A new object: 0 with its handle in *outObject, or an error (the object is then not released). */
typedef QorError WExtMediaAccess_GetNewMediaAccessObject_1_Function(void** outObject);
/* Once per object made; the answer is ignored. */
typedef QorError WExtMediaAccess_ReleaseMediaAccessObject_1_Function(void* object);
/* Opens the media file at path for the object: 0 opened; anything else: not opened. */
typedef QorError WExtMediaAccess_OpenFilePath_1_Function(void* object, const char* path);
/* Frame size, pixel format (0), video duration, frame rate and the largest frame in bytes; 4 for
 * media without video. */
typedef QorError WExtMediaAccess_GetVideoFormat_1_Function(void* object, int32_t* outWidth,
                                                           int32_t* outHeight,
                                                           int32_t* outPixelFormat,
                                                           SFrac64* outDuration,
                                                           SFrac64* outFrameRate,
                                                           int32_t* outMaxVideoBytes);
/* Channels, sample rate, sample size (bytes of one sample of one channel), sample format, audio
 * duration and the largest audio block in bytes; 16 for media without audio. */
typedef QorError WExtMediaAccess_GetAudioFormat_1_Function(void* object, int32_t* outChannels,
                                                           int32_t* outSampleRate,
                                                           int32_t* outSampleSize,
                                                           int32_t* outSampleFormat,
                                                           SFrac64* outDuration,
                                                           int32_t* outMaxAudioBytes);
/* The frame shown at time into buffer (bufferBytes large) and its duration; 4 at or past the end
 * (duration 0 s), 13 when the buffer is too small. */
typedef QorError WExtMediaAccess_GetVideoFrame_1_Function(void* object, const SFrac64* time,
                                                          void* buffer, int32_t bufferBytes,
                                                          SFrac64* outFrameDuration);
/* Audio from time: at most *inOutBufferBytes bytes into buffer, the bytes delivered written back,
 * with the chunk's start and duration; 16 when there is no more audio. */
typedef QorError WExtMediaAccess_GetAudioFrame_1_Function(void* object, const SFrac64* time,
                                                          int32_t* inOutBufferBytes, void* buffer,
                                                          SFrac64* outChunkStart,
                                                          SFrac64* outChunkDuration);
/* Optional. Once per reader QOR makes: the log table to hand LogEntry records to. The table is
 * QOR's own and stays valid for the life of the process; it forwards each entry to the log sink
 * that is current when the entry arrives. The answer is ignored. */
typedef QorError WExtMediaAccess_SetLogProcessor_1_Function(LogProcessorSuite* suite);

/* The export names, as QOR looks them up. */
#define QOR_MEDIAACCESS_EXPORT_GET_MODULE_UID "WExtMediaAccess_GetModuleUID_1"
#define QOR_MEDIAACCESS_EXPORT_GET_NEW_OBJECT "WExtMediaAccess_GetNewMediaAccessObject_1"
#define QOR_MEDIAACCESS_EXPORT_RELEASE_OBJECT "WExtMediaAccess_ReleaseMediaAccessObject_1"
#define QOR_MEDIAACCESS_EXPORT_OPEN_FILE_PATH "WExtMediaAccess_OpenFilePath_1"
#define QOR_MEDIAACCESS_EXPORT_GET_VIDEO_FORMAT "WExtMediaAccess_GetVideoFormat_1"
#define QOR_MEDIAACCESS_EXPORT_GET_AUDIO_FORMAT "WExtMediaAccess_GetAudioFormat_1"
#define QOR_MEDIAACCESS_EXPORT_GET_VIDEO_FRAME "WExtMediaAccess_GetVideoFrame_1"
#define QOR_MEDIAACCESS_EXPORT_GET_AUDIO_FRAME "WExtMediaAccess_GetAudioFrame_1"
#define QOR_MEDIAACCESS_EXPORT_SET_LOG_PROCESSOR "WExtMediaAccess_SetLogProcessor_1"

#ifdef __cplusplus
} /* namespace QOR */
#endif

#endif /* QOR_QORMEDIAACCESS_H */
