/* Checks from C, as a host of modules would, that the test media-access module matches
 * QOR/QORMediaAccess.h: every export found by the header's names and called through the header's
 * types, the generic UID, and the rules the header states (frames within the buffer, else 13;
 * a frame duration above 0 until the end; audio within the capacity, bytes delivered written
 * back). */
#include <dlfcn.h>
#include <string.h>

#include "LayoutCheck.h"
#include "QOR/QORMediaAccess.h"

/* dlsym returns an untyped address, and the cast to the header's function type means that each
   call below compiles only if it fits the header's signature. A name the module does not export
   gives null, which is checked before the first call. */
#define RESOLVE(type, name) ((type*)dlsym(module, name))

int main(void) {
  /* RTLD_NOW binds every symbol the module needs at load time, so a missing dependency fails here
     and not in the middle of a later call. */
  void* module = dlopen(QOR_TEST_MODULE_MA_GENERIC, RTLD_NOW | RTLD_LOCAL);
  CHECK(module != NULL);
  /* CHECK does not leave main, so the return is explicit. Going on with a null handle would let
     dlsym search the whole process on Linux, where RTLD_DEFAULT is null. */
  if (module == NULL) return LayoutCheckSummary();

  WExtMediaAccess_GetModuleUID_1_Function* getUID =
      RESOLVE(WExtMediaAccess_GetModuleUID_1_Function, QOR_MEDIAACCESS_EXPORT_GET_MODULE_UID);
  WExtMediaAccess_GetNewMediaAccessObject_1_Function* create = RESOLVE(
      WExtMediaAccess_GetNewMediaAccessObject_1_Function, QOR_MEDIAACCESS_EXPORT_GET_NEW_OBJECT);
  WExtMediaAccess_ReleaseMediaAccessObject_1_Function* release = RESOLVE(
      WExtMediaAccess_ReleaseMediaAccessObject_1_Function, QOR_MEDIAACCESS_EXPORT_RELEASE_OBJECT);
  WExtMediaAccess_OpenFilePath_1_Function* open =
      RESOLVE(WExtMediaAccess_OpenFilePath_1_Function, QOR_MEDIAACCESS_EXPORT_OPEN_FILE_PATH);
  WExtMediaAccess_GetVideoFormat_1_Function* videoFormat = RESOLVE(
      WExtMediaAccess_GetVideoFormat_1_Function, QOR_MEDIAACCESS_EXPORT_GET_VIDEO_FORMAT);
  WExtMediaAccess_GetAudioFormat_1_Function* audioFormat = RESOLVE(
      WExtMediaAccess_GetAudioFormat_1_Function, QOR_MEDIAACCESS_EXPORT_GET_AUDIO_FORMAT);
  WExtMediaAccess_GetVideoFrame_1_Function* videoFrame =
      RESOLVE(WExtMediaAccess_GetVideoFrame_1_Function, QOR_MEDIAACCESS_EXPORT_GET_VIDEO_FRAME);
  WExtMediaAccess_GetAudioFrame_1_Function* audioFrame =
      RESOLVE(WExtMediaAccess_GetAudioFrame_1_Function, QOR_MEDIAACCESS_EXPORT_GET_AUDIO_FRAME);
  WExtMediaAccess_SetLogProcessor_1_Function* setLog = RESOLVE(
      WExtMediaAccess_SetLogProcessor_1_Function, QOR_MEDIAACCESS_EXPORT_SET_LOG_PROCESSOR);
  CHECK(getUID && create && release && open && videoFormat && audioFormat && videoFrame &&
        audioFrame && setLog);
  /* Any null pointer ends the run here, because the calls below go straight through these
     pointers. */
  if (!(getUID && create && release && open && videoFormat && audioFormat && videoFrame &&
        audioFrame && setLog)) {
    return LayoutCheckSummary();
  }
  CHECK(strcmp(getUID(), QOR_MEDIAACCESS_GENERIC_UID) == 0);
  CHECK(strcmp(QOR_MEDIAACCESS_GENERIC_UID, "com.keldo.qor.mediaaccess.generic") == 0);
  CHECK(strcmp(QOR_MEDIAACCESS_EXTENSION, "mediaaccess") == 0);

  void* object = NULL;
  CHECK(create(&object) == 0 && object != NULL);
  CHECK(open(object, "/any/clip.mp4") == 0);

  int32_t width = 0, height = 0, pixelFormat = -1, maxVideo = 0;
  /* The duration doubles as the time of the end further down: asking for a frame at exactly this
     time must give the end. */
  SFrac64 duration, rate;
  CHECK(videoFormat(object, &width, &height, &pixelFormat, &duration, &rate, &maxVideo) == 0);
  CHECK(pixelFormat == 0 && maxVideo == width * height * 4 && maxVideo > 0);

  /* Room for an 8 x 4 picture at 4 bytes a pixel, 128 bytes, and one guard byte. With maxVideo at
     128, frame[128] shows a write one byte too far. */
  unsigned char frame[8 * 4 * 4 + 1];
  memset(frame, 0xEE, sizeof(frame));
  SFrac64 time = {{0, 1}};
  /* Starts negative, so the check for values above 0 passes only if the module wrote both parts. */
  SFrac64 frameDuration = {{-1, -1}};
  /* One byte short of a frame must be refused before anything is copied, which the untouched 0xEE
     in the first byte shows. */
  CHECK(videoFrame(object, &time, frame, maxVideo - 1, &frameDuration) == 13);
  CHECK(frame[0] == 0xEE);
  CHECK(videoFrame(object, &time, frame, maxVideo, &frameDuration) == 0);
  CHECK(frame[maxVideo] == 0xEE);
  CHECK(frameDuration.mValue.num > 0 && frameDuration.mValue.denom > 0);
  /* Kept to check that durations use the same denominator from call to call. */
  const int64_t denominator = frameDuration.mValue.denom;
  time = duration;
  CHECK(videoFrame(object, &time, frame, maxVideo, &frameDuration) == 4);
  CHECK(frameDuration.mValue.num == 0);
  /* 1/25 s comes after the end was reported, so the end must not stick: an earlier time gives a
     frame again. */
  time.mValue.num = 1;
  time.mValue.denom = 25;
  CHECK(videoFrame(object, &time, frame, maxVideo, &frameDuration) == 0);
  CHECK(frameDuration.mValue.denom == denominator);

  int32_t channels = 0, sampleRate = 0, sampleSize = 0, sampleFormat = -1, maxAudio = 0;
  CHECK(audioFormat(object, &channels, &sampleRate, &sampleSize, &sampleFormat, &duration,
                    &maxAudio) == 0);
  CHECK(channels > 0 && sampleRate > 0 && sampleSize > 0 && maxAudio > 0);
  unsigned char audio[100];
  memset(audio, 0xEE, sizeof(audio));
  /* Goes in as the capacity and comes back as the bytes delivered, so it is set again before each
     call. At 99 of the array's 100 bytes, audio[99] stays as the guard, and 2-byte samples could
     fill at most 98. */
  int32_t bytes = 99;
  SFrac64 start, length;
  time.mValue.num = 0;
  time.mValue.denom = 1;
  CHECK(audioFrame(object, &time, &bytes, audio, &start, &length) == 0);
  CHECK(bytes > 0 && bytes <= 99 && bytes % (channels * sampleSize) == 0);
  CHECK(audio[99] == 0xEE);
  /* The audio format call has overwritten duration, so this is now the end of the audio and not of
     the video. */
  time = duration;
  bytes = 99;
  CHECK(audioFrame(object, &time, &bytes, audio, &start, &length) == 16);
  CHECK(bytes == 0);

  /* The object goes first, since the code that releases it lives in the module and is gone after
     dlclose. */
  release(object);
  dlclose(module);
  return LayoutCheckSummary();
}
