/* QORMedia.h: the media tables and records that cross QOR's library boundaries.
 *
 *   MediaAccessSuite    the running task's media, as plug-ins reach it (plug-in host word 4) and as
 *                       the ingest reads it; QOR fills it.
 *   HostMediaCallbacks  the host's own media source, handed to WConnector_Open_2; QOR calls it.
 *   PushMediaFormat     the host's description of the media it pushes to an ingest task: a packed
 *                       86-byte record, read byte by byte at the offsets asserted below.
 *
 * Times, durations and rates are seconds (or frames per second) as fractions: SFrac64 in C++
 * (QORFoundation's SFrac64.h), the C record SFrac64 of QORTypes.h in C; the same 16 bytes either
 * way. Every table is a struct of pointer-sized words whose functions take the table itself first.
 *
 * In C++ the types live in namespace QOR; in C they are plain global names.
 */
#ifndef QOR_QORMEDIA_H
#define QOR_QORMEDIA_H

#include "QOR/QORTypes.h"

#ifdef __cplusplus
namespace QOR {
class SFrac64; /* QORFoundation's SFrac64.h: the C record SFrac64Value and nothing else */
#endif

/* ---- The media-access table ------------------------------------------------------------------ */

/* The media of the running task, as a plug-in reaches it through PluginHostSuite word 4 (and as the
 * ingest reads it). Every function takes the table itself first; times are seconds as fractions.
 * Codes: 4 no video or a time at or past the end, 16 no (more) audio, 12 aborted, 13 buffer too
 * small, 10 no media behind the table. */
typedef struct MediaAccessSuite {
  void* context; /* word 0: the media provider behind the table; not for plug-ins */
  /* word 1: frame size, pixel format, media duration, frame rate and the largest frame in bytes */
  QorError (*GetVideoFormat)(struct MediaAccessSuite* suite, int32_t* outWidth, int32_t* outHeight,
                             int32_t* outPixelFormat, SFrac64* outDuration, SFrac64* outFrameRate,
                             int32_t* outMaxVideoBytes);
  /* word 2: channels, rate, sample size and format, audio duration and the largest block */
  QorError (*GetAudioFormat)(struct MediaAccessSuite* suite, int32_t* outChannels,
                             int32_t* outSampleRate, int32_t* outSampleSize,
                             int32_t* outSampleFormat, SFrac64* outDuration,
                             int32_t* outMaxAudioBytes);
  /* word 3: the frame shown at time into buffer (bufferBytes large) and its duration */
  QorError (*GetVideoFrame)(struct MediaAccessSuite* suite, const SFrac64* time, void* buffer,
                            int32_t bufferBytes, SFrac64* outFrameDuration);
  /* word 4: audio from time; inOutBufferBytes: capacity on entry, bytes delivered on return */
  QorError (*GetAudioFrame)(struct MediaAccessSuite* suite, const SFrac64* time,
                            int32_t* inOutBufferBytes, void* buffer, SFrac64* outChunkStart,
                            SFrac64* outChunkDuration);
} MediaAccessSuite;

QOR_STATIC_ASSERT(sizeof(MediaAccessSuite) == 5 * sizeof(void*), "MediaAccessSuite is five words");
QOR_STATIC_ASSERT(offsetof(MediaAccessSuite, context) == 0, "MediaAccessSuite.context is word 0");
QOR_STATIC_ASSERT(offsetof(MediaAccessSuite, GetVideoFormat) == 1 * sizeof(void*), "GetVideoFormat is word 1");
QOR_STATIC_ASSERT(offsetof(MediaAccessSuite, GetAudioFormat) == 2 * sizeof(void*), "GetAudioFormat is word 2");
QOR_STATIC_ASSERT(offsetof(MediaAccessSuite, GetVideoFrame) == 3 * sizeof(void*), "GetVideoFrame is word 3");
QOR_STATIC_ASSERT(offsetof(MediaAccessSuite, GetAudioFrame) == 4 * sizeof(void*), "GetAudioFrame is word 4");

/* ---- The host's media callbacks -------------------------------------------------------------- */

/* The host's media source, given with WConnector_Open_2 and used instead of any reader of QOR.
 * Word 0 is the host's and never read. Words 1 to 4 are called with this table itself first,
 * followed by exactly the arguments of the MediaAccessSuite word of the same number; their answer
 * is passed on unchanged. Answer 4 for no video and 16 for no audio. */
typedef struct HostMediaCallbacks {
  void* context; /* word 0: the host's own; QOR never reads it */
  /* word 1: as MediaAccessSuite word 1 */
  QorError (*GetVideoFormat)(struct HostMediaCallbacks* host, int32_t* outWidth,
                             int32_t* outHeight, int32_t* outPixelFormat, SFrac64* outDuration,
                             SFrac64* outFrameRate, int32_t* outMaxVideoBytes);
  /* word 2: as MediaAccessSuite word 2 */
  QorError (*GetAudioFormat)(struct HostMediaCallbacks* host, int32_t* outChannels,
                             int32_t* outSampleRate, int32_t* outSampleSize,
                             int32_t* outSampleFormat, SFrac64* outDuration,
                             int32_t* outMaxAudioBytes);
  /* word 3: as MediaAccessSuite word 3 */
  QorError (*GetVideoFrame)(struct HostMediaCallbacks* host, const SFrac64* time, void* buffer,
                            int32_t bufferBytes, SFrac64* outFrameDuration);
  /* word 4: as MediaAccessSuite word 4 */
  QorError (*GetAudioFrame)(struct HostMediaCallbacks* host, const SFrac64* time,
                            int32_t* inOutBufferBytes, void* buffer, SFrac64* outChunkStart,
                            SFrac64* outChunkDuration);
} HostMediaCallbacks;

QOR_STATIC_ASSERT(sizeof(HostMediaCallbacks) == 5 * sizeof(void*), "HostMediaCallbacks is five words");
QOR_STATIC_ASSERT(offsetof(HostMediaCallbacks, context) == 0, "HostMediaCallbacks.context is word 0");
QOR_STATIC_ASSERT(offsetof(HostMediaCallbacks, GetVideoFormat) == 1 * sizeof(void*), "host GetVideoFormat is word 1");
QOR_STATIC_ASSERT(offsetof(HostMediaCallbacks, GetAudioFormat) == 2 * sizeof(void*), "host GetAudioFormat is word 2");
QOR_STATIC_ASSERT(offsetof(HostMediaCallbacks, GetVideoFrame) == 3 * sizeof(void*), "host GetVideoFrame is word 3");
QOR_STATIC_ASSERT(offsetof(HostMediaCallbacks, GetAudioFrame) == 4 * sizeof(void*), "host GetAudioFrame is word 4");

/* ---- The pushed media's format --------------------------------------------------------------- */

/* The host's description of the media it pushes: packed (no alignment), little-endian, 86 bytes.
 * The two reserved words are never read. QOR reads the record byte by byte at these offsets, so a
 * host may hand it at any address. */
#pragma pack(push, 1)
typedef struct PushMediaFormat {
  uint8_t hasAudio;            /*  0: 0 = no audio */
  uint8_t reserved1[4];        /*  1: not read */
  SFrac64Value audioDuration;  /*  5: seconds */
  int32_t audioChannels;       /* 21 */
  int32_t audioSampleRate;     /* 25: samples per second */
  int32_t audioSampleSize;     /* 29: bytes of one sample of one channel */
  int32_t maxAudioBytes;       /* 33: the largest audio block of one push */
  uint8_t hasVideo;            /* 37: 0 = no video */
  uint8_t reserved38[4];       /* 38: not read */
  SFrac64Value videoDuration;  /* 42: seconds */
  int32_t videoWidth;          /* 58: pixels */
  int32_t videoHeight;         /* 62: pixels */
  SFrac64Value frameRate;      /* 66: frames per second */
  int32_t maxVideoBytes;       /* 82: the largest frame of one push */
} PushMediaFormat;
#pragma pack(pop)

#define QOR_PUSH_MEDIA_FORMAT_SIZE 86

QOR_STATIC_ASSERT(sizeof(PushMediaFormat) == QOR_PUSH_MEDIA_FORMAT_SIZE, "PushMediaFormat is 86 bytes");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, hasAudio) == 0, "PushMediaFormat.hasAudio at 0");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, reserved1) == 1, "PushMediaFormat.reserved1 at 1");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, audioDuration) == 5, "PushMediaFormat.audioDuration at 5");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, audioChannels) == 21, "PushMediaFormat.audioChannels at 21");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, audioSampleRate) == 25, "PushMediaFormat.audioSampleRate at 25");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, audioSampleSize) == 29, "PushMediaFormat.audioSampleSize at 29");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, maxAudioBytes) == 33, "PushMediaFormat.maxAudioBytes at 33");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, hasVideo) == 37, "PushMediaFormat.hasVideo at 37");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, reserved38) == 38, "PushMediaFormat.reserved38 at 38");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, videoDuration) == 42, "PushMediaFormat.videoDuration at 42");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, videoWidth) == 58, "PushMediaFormat.videoWidth at 58");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, videoHeight) == 62, "PushMediaFormat.videoHeight at 62");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, frameRate) == 66, "PushMediaFormat.frameRate at 66");
QOR_STATIC_ASSERT(offsetof(PushMediaFormat, maxVideoBytes) == 82, "PushMediaFormat.maxVideoBytes at 82");

#ifdef __cplusplus
} /* namespace QOR */
#endif

#endif /* QOR_QORMEDIA_H */
