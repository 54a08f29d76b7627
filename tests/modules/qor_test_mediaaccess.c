/* The test media-access module: a real module, written as a module author would, against
 * QOR/QORMediaAccess.h only. Every object serves synthetic media of its own, whatever path it
 * opens:
 *   video: 8 x 4 pixels, 25 frames per second, 2 s (50 frames); frame k's first four bytes hold k
 *          (little-endian), the others k's low byte; every frame lasts 400,000 / 10,000,000 s;
 *   audio: 2 channels of 16-bit samples at 48,000 Hz, 2 s, in chunks of at most 0.1 s; sample
 *          frame f's four bytes hold f (little-endian); times are over 48,000.
 * At open it hands one entry, "qor_test_mediaaccess: open <path>", to the log table it was given.
 * Every call (the UID probe too) appends "<module name> <call>" to the file named by the
 * environment variable QOR_TEST_MEDIAACCESS_LOG, when it is set.
 *
 * The variants (compile definitions): QOR_TEST_MA_UID (another UID), QOR_TEST_MA_NO_UID,
 * QOR_TEST_MA_NO_SET_LOG_PROCESSOR, QOR_TEST_MA_NO_GET_AUDIO_FRAME (exports left out),
 * QOR_TEST_MA_CREATE_ANSWER and QOR_TEST_MA_OPEN_ANSWER (those calls fail with the value), and
 * QOR_TEST_MA_OPEN_THROWS (C++ only: the open throws).
 *
 * The source compiles as C and as C++ (the throwing variant includes it from a C++ file). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "QOR/QORMediaAccess.h"

#ifndef QOR_TEST_MA_UID
#define QOR_TEST_MA_UID QOR_MEDIAACCESS_GENERIC_UID
#endif
#ifndef QOR_TEST_MA_NAME
#define QOR_TEST_MA_NAME "qor_test_mediaaccess"
#endif

#define MA_WIDTH 8
#define MA_HEIGHT 4
#define MA_FRAME_BYTES (MA_WIDTH * MA_HEIGHT * 4)
#define MA_FRAMES 50
#define MA_FRAME_UNITS 400000
#define MA_UNITS 10000000
#define MA_RATE 48000
#define MA_CHANNELS 2
#define MA_BLOCK 4
#define MA_AUDIO_FRAMES (2 * MA_RATE)
#define MA_CHUNK_FRAMES (MA_RATE / 10)

typedef struct MediaObject {
  int opened;
  char path[1024];
} MediaObject;

static LogProcessorSuite* gLogTable = NULL;

static void LogCall(const char* call) {
  const char* file = getenv("QOR_TEST_MEDIAACCESS_LOG");
  if (file == NULL || file[0] == '\0') return;
  char line[256];
  const int length = snprintf(line, sizeof(line), "%s %s\n", QOR_TEST_MA_NAME, call);
  if (length <= 0) return;
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  /* One write per line: lines of several threads never mix. */
  ssize_t written = write(fd, line, (size_t)length < sizeof(line) ? (size_t)length : sizeof(line));
  (void)written;
  close(fd);
}

static SFrac64Value* ValueOf(SFrac64* time) { return (SFrac64Value*)(void*)time; }
static const SFrac64Value* ConstValueOf(const SFrac64* time) {
  return (const SFrac64Value*)(const void*)time;
}
static void SetTime(SFrac64* time, int64_t num, int64_t denom) {
  if (time == NULL) return;
  ValueOf(time)->num = num;
  ValueOf(time)->denom = denom;
}
/* floor(time x scale) for a valid time; -1 for an invalid one. */
static int64_t Scaled(const SFrac64* time, int64_t scale) {
  const SFrac64Value* value = ConstValueOf(time);
  if (value->denom <= 0) return -1;
  const __int128 product = (__int128)value->num * scale;
  __int128 quotient = product / value->denom;
  if (product % value->denom != 0 && product < 0) --quotient;
  if (quotient > INT64_MAX) return INT64_MAX;
  if (quotient < INT64_MIN) return INT64_MIN;
  return (int64_t)quotient;
}

QOR_MEDIAACCESS_EXPORT WExtMediaAccess_GetNewMediaAccessObject_1_Function
    WExtMediaAccess_GetNewMediaAccessObject_1;
QOR_MEDIAACCESS_EXPORT WExtMediaAccess_ReleaseMediaAccessObject_1_Function
    WExtMediaAccess_ReleaseMediaAccessObject_1;
QOR_MEDIAACCESS_EXPORT WExtMediaAccess_OpenFilePath_1_Function WExtMediaAccess_OpenFilePath_1;
QOR_MEDIAACCESS_EXPORT WExtMediaAccess_GetVideoFormat_1_Function WExtMediaAccess_GetVideoFormat_1;
QOR_MEDIAACCESS_EXPORT WExtMediaAccess_GetAudioFormat_1_Function WExtMediaAccess_GetAudioFormat_1;
QOR_MEDIAACCESS_EXPORT WExtMediaAccess_GetVideoFrame_1_Function WExtMediaAccess_GetVideoFrame_1;

#ifndef QOR_TEST_MA_NO_UID
QOR_MEDIAACCESS_EXPORT WExtMediaAccess_GetModuleUID_1_Function WExtMediaAccess_GetModuleUID_1;
const char* WExtMediaAccess_GetModuleUID_1(void) {
  LogCall("GetModuleUID");
  return QOR_TEST_MA_UID;
}
#endif

#ifndef QOR_TEST_MA_NO_SET_LOG_PROCESSOR
QOR_MEDIAACCESS_EXPORT WExtMediaAccess_SetLogProcessor_1_Function WExtMediaAccess_SetLogProcessor_1;
QorError WExtMediaAccess_SetLogProcessor_1(LogProcessorSuite* suite) {
  LogCall("SetLogProcessor");
  __atomic_store_n(&gLogTable, suite, __ATOMIC_RELEASE);
  return 0;
}
#endif

QorError WExtMediaAccess_GetNewMediaAccessObject_1(void** outObject) {
  LogCall("GetNewMediaAccessObject");
  if (outObject == NULL) return 2;
#ifdef QOR_TEST_MA_CREATE_ANSWER
  *outObject = (void*)(uintptr_t)0x1;
  return QOR_TEST_MA_CREATE_ANSWER;
#else
  MediaObject* object = (MediaObject*)calloc(1, sizeof(MediaObject));
  if (object == NULL) return 13;
  *outObject = object;
  return 0;
#endif
}

QorError WExtMediaAccess_ReleaseMediaAccessObject_1(void* object) {
  LogCall("ReleaseMediaAccessObject");
  free(object);
  return 0;
}

QorError WExtMediaAccess_OpenFilePath_1(void* object, const char* path) {
  LogCall("OpenFilePath");
#ifdef QOR_TEST_MA_OPEN_THROWS
  throw std::runtime_error("the test module's open throws");
#endif
  MediaObject* media = (MediaObject*)object;
  if (media == NULL || path == NULL) return 2;
  LogProcessorSuite* table = __atomic_load_n(&gLogTable, __ATOMIC_ACQUIRE);
  if (table != NULL && table->Log != NULL) {
    LogEntry entry;
    memset(&entry, 0, sizeof(entry));
    snprintf(entry.message, sizeof(entry.message), "qor_test_mediaaccess: open %s", path);
    entry.flags = QOR_LOG_FLAG_INFO;
    entry.severity = QOR_LOG_SEVERITY_INFO;
    table->Log(table, &entry);
  }
#ifdef QOR_TEST_MA_OPEN_ANSWER
  return QOR_TEST_MA_OPEN_ANSWER;
#else
  snprintf(media->path, sizeof(media->path), "%s", path);
  media->opened = 1;
  return 0;
#endif
}

QorError WExtMediaAccess_GetVideoFormat_1(void* object, int32_t* outWidth, int32_t* outHeight,
                                          int32_t* outPixelFormat, SFrac64* outDuration,
                                          SFrac64* outFrameRate, int32_t* outMaxVideoBytes) {
  LogCall("GetVideoFormat");
  MediaObject* media = (MediaObject*)object;
  if (media == NULL || !media->opened) return 1;
  if (outWidth != NULL) *outWidth = MA_WIDTH;
  if (outHeight != NULL) *outHeight = MA_HEIGHT;
  if (outPixelFormat != NULL) *outPixelFormat = 0;
  SetTime(outDuration, 2 * MA_UNITS, MA_UNITS);
  SetTime(outFrameRate, 25, 1);
  if (outMaxVideoBytes != NULL) *outMaxVideoBytes = MA_FRAME_BYTES;
  return 0;
}

QorError WExtMediaAccess_GetAudioFormat_1(void* object, int32_t* outChannels,
                                          int32_t* outSampleRate, int32_t* outSampleSize,
                                          int32_t* outSampleFormat, SFrac64* outDuration,
                                          int32_t* outMaxAudioBytes) {
  LogCall("GetAudioFormat");
  MediaObject* media = (MediaObject*)object;
  if (media == NULL || !media->opened) return 1;
  if (outChannels != NULL) *outChannels = MA_CHANNELS;
  if (outSampleRate != NULL) *outSampleRate = MA_RATE;
  if (outSampleSize != NULL) *outSampleSize = 2;
  if (outSampleFormat != NULL) *outSampleFormat = 0;
  SetTime(outDuration, MA_AUDIO_FRAMES, MA_RATE);
  if (outMaxAudioBytes != NULL) *outMaxAudioBytes = MA_CHUNK_FRAMES * MA_BLOCK;
  return 0;
}

QorError WExtMediaAccess_GetVideoFrame_1(void* object, const SFrac64* time, void* buffer,
                                         int32_t bufferBytes, SFrac64* outFrameDuration) {
  LogCall("GetVideoFrame");
  MediaObject* media = (MediaObject*)object;
  if (media == NULL || time == NULL || buffer == NULL) return 2;
  if (!media->opened) return 1;
  const int64_t frame = Scaled(time, 25);
  if (frame < 0 && ConstValueOf(time)->denom <= 0) return 2;
  if (frame >= MA_FRAMES) {
    SetTime(outFrameDuration, 0, MA_UNITS);
    return 4;
  }
  if (bufferBytes < MA_FRAME_BYTES) return 13;
  const uint32_t index = frame < 0 ? 0u : (uint32_t)frame;
  unsigned char* bytes = (unsigned char*)buffer;
  memset(bytes, (int)(index & 0xFF), MA_FRAME_BYTES);
  for (int i = 0; i < 4; ++i) bytes[i] = (unsigned char)(index >> (8 * i));
  SetTime(outFrameDuration, MA_FRAME_UNITS, MA_UNITS);
  return 0;
}

#ifndef QOR_TEST_MA_NO_GET_AUDIO_FRAME
QOR_MEDIAACCESS_EXPORT WExtMediaAccess_GetAudioFrame_1_Function WExtMediaAccess_GetAudioFrame_1;
QorError WExtMediaAccess_GetAudioFrame_1(void* object, const SFrac64* time,
                                         int32_t* inOutBufferBytes, void* buffer,
                                         SFrac64* outChunkStart, SFrac64* outChunkDuration) {
  LogCall("GetAudioFrame");
  MediaObject* media = (MediaObject*)object;
  if (media == NULL || time == NULL || inOutBufferBytes == NULL || buffer == NULL) return 2;
  if (!media->opened) return 1;
  const int32_t capacity = *inOutBufferBytes;
  *inOutBufferBytes = 0;
  int64_t first = Scaled(time, MA_RATE);
  if (first < 0) first = 0;
  int64_t count = MA_AUDIO_FRAMES - first;
  if (count > MA_CHUNK_FRAMES) count = MA_CHUNK_FRAMES;
  if (count > capacity / MA_BLOCK) count = capacity / MA_BLOCK;
  if (first >= MA_AUDIO_FRAMES) {
    SetTime(outChunkStart, 0, MA_RATE);
    SetTime(outChunkDuration, 0, MA_RATE);
    return 16;
  }
  if (count <= 0) return 13;
  unsigned char* bytes = (unsigned char*)buffer;
  for (int64_t f = 0; f < count; ++f) {
    const uint32_t value = (uint32_t)(first + f);
    for (int i = 0; i < MA_BLOCK; ++i) bytes[f * MA_BLOCK + i] = (unsigned char)(value >> (8 * i));
  }
  *inOutBufferBytes = (int32_t)(count * MA_BLOCK);
  SetTime(outChunkStart, first, MA_RATE);
  SetTime(outChunkDuration, count, MA_RATE);
  return 0;
}
#endif
