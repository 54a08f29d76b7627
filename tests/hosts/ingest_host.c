/* An ingesting host of libQOR.so, written as a host application would be: the library through
 * dlopen and dlsym and the public headers only, the data caches it leaves read back with the C
 * reader BmfReader, which shares nothing with the library. It also opens the test plug-in the
 * library loads, to choose its analyzers' frame windows and zero their instance serials, so that
 * every payload depends on its input alone.
 *
 * Usage: ingest_host <media folder> <scenario>. The media folder is what make_ingest_media wrote;
 * each scenario copies what it ingests into a scratch folder of its own made inside $TMPDIR (HOME
 * and XDG_DATA_HOME point there too), ingests it to the default cache path beside it, and exits 0
 * when every check held. With HOST_KEEP_SCRATCH set, the scratch folder is left for inspection. */
#include <stdlib.h>
#include <sys/stat.h>

#include "BmfReader.h"
#include "HostSupport.h"
#include "TestPlugin.h"

/* ---- Media ------------------------------------------------------------------------------------- */

static const char* gMedia = NULL;

/* Copies a file of the media folder into the scratch folder as name (its default cache path is
 * the name up to its last "." + ".bmf"). */
static const char* CopyMedia(const char* relative, const char* name) {
  char from[2048];
  snprintf(from, sizeof(from), "%.1000s/%.1000s", gMedia, relative);
  const char* to = Scratch(name);
  CopyFile(from, to);
  return to;
}

/* The image folder copied into the scratch folder under name. */
static const char* CopyImages(const char* name) {
  static const char* const kImages[] = {"a.bmp", "b.bmp", "c.png"};
  char folder[2048];
  snprintf(folder, sizeof(folder), "%s", Scratch(name));
  mkdir(folder, 0700);
  for (size_t i = 0; i < sizeof(kImages) / sizeof(kImages[0]); ++i) {
    char from[2048];
    char to[4096];
    snprintf(from, sizeof(from), "%.1000s/images/%s", gMedia, kImages[i]);
    snprintf(to, sizeof(to), "%s/%s", folder, kImages[i]);
    CopyFile(from, to);
  }
  return Scratch(name);
}

/* The default data cache path of an asset: the path up to its last "." (or all of it) + ".bmf". */
static const char* DefaultCachePath(const char* asset) {
  static char paths[4][4096];
  static int next = 0;
  char* path = paths[next++ % 4];
  const char* dot = strrchr(asset, '.');
  const int keep = dot != NULL ? (int)(dot - asset) : (int)strlen(asset);
  snprintf(path, 4096, "%.*s.bmf", keep, asset);
  return path;
}

/* ---- Ingests ----------------------------------------------------------------------------------- */

/* One ingest on a connection of its own, to the asset's default cache path; cancelAt as in
 * HostProgress. */
static QorError IngestWith(HostMediaCallbacks* media, const char* asset, const char** uids,
                           int32_t count, int64_t cancelAt) {
  ProgressReset(cancelAt);
  const int32_t handle = OpenConnection(media);
  const QorError answer = qor.Ingest(handle, asset, uids, count, NULL, NULL, 0);
  CloseConnection(handle);
  CHECK_EQ(1, gProgress.begun);
  CHECK_EQ(1, gProgress.ended);
  return answer;
}

static QorError Ingest(const char* asset, const char** uids, int32_t count) {
  return IngestWith(NULL, asset, uids, count, 0);
}

/* ---- Reading the caches ------------------------------------------------------------------------ */

static int OpenCache(const char* path, BmfFile* file) {
  const int opened = BmfOpen(path, file);
  if (opened != kBmfOk) fprintf(stderr, "%s: %s\n", path, file->error);
  CHECK_EQ(kBmfOk, opened);
  return opened == kBmfOk;
}

/* The track of uid with count samples, each carrying its track's key; null otherwise. */
static const BmfTrack* TrackWith(const BmfFile* file, const char* uid, int32_t count) {
  const BmfTrack* track = BmfFindTrack(file, uid);
  if (track == NULL) {
    fprintf(stderr, "no track %s\n", uid);
    ++gFailures;
    return NULL;
  }
  CHECK_EQ(count, track->count);
  if (track->count != count) return NULL;
  for (int32_t i = 0; i < track->count; ++i) CHECK_EQ(track->key, track->samples[i].track);
  return track;
}

static TestPluginFrameOutput FrameOf(const uint8_t* payload, uint32_t size) {
  TestPluginFrameOutput frame;
  memset(&frame, 0, sizeof(frame));
  CHECK_EQ(sizeof(frame), size);
  if (payload != NULL && size == sizeof(frame)) memcpy(&frame, payload, sizeof(frame));
  return frame;
}

static void CheckProcessNext(const BmfFile* file, const char* uid, int64_t num, int64_t denom) {
  int64_t nextNum = 0;
  int64_t nextDenom = 0;
  CHECK(BmfProcessNext(file, uid, &nextNum, &nextDenom));
  if (!FractionIs(nextNum, nextDenom, num, denom)) {
    fprintf(stderr, "%s: ProcessNext %lld/%lld, not %lld/%lld\n", uid, (long long)nextNum,
            (long long)nextDenom, (long long)num, (long long)denom);
    ++gFailures;
  }
}

static void CheckMediaInfoPaths(const BmfMediaInfo* info, const char* asset, const char* cache) {
  CHECK_EQ(2, info->version);
  CHECK_NEAR(0.0, info->time);
  CHECK_STR(asset, info->assetReference);
  CHECK_STR(cache, info->cachePath);
}

/* The .wav: three chunks of one second (16000 bytes) to the audio analyzer, at 0, 1 and 2 s; sample
 * frame f's two bytes hold f. */
static void CheckWavCache(const char* asset) {
  const char* cache = DefaultCachePath(asset);
  BmfFile file;
  if (!OpenCache(cache, &file)) return;
  CHECK_EQ(2, file.trackCount);
  const BmfTrack* track = TrackWith(&file, TESTPLUGIN_UID_AUDIO, 3);
  for (int32_t k = 0; track != NULL && k < track->count; ++k) {
    const BmfSample* sample = &track->samples[k];
    CHECK_TIME((double)k, sample->seconds);
    CHECK_EQ((int64_t)k * BMF_TIME_DENOMINATOR, sample->num);
    const TestPluginFrameOutput frame = FrameOf(sample->payload, sample->size);
    CHECK(FractionIs(frame.timeNum, frame.timeDenom, k, 1));
    CHECK(FractionIs(frame.audioTimeNum, frame.audioTimeDenom, k, 1));
    CHECK_EQ(1, frame.frameCount);
    CHECK_EQ(16000, frame.audioBytes);
    CHECK_EQ(0, frame.instance);
    for (int i = 0; i < 8; ++i) CHECK_EQ(0, frame.firstPixel[i]);
    const uint32_t first = (uint32_t)k * 8000u;
    for (int i = 0; i < 4; ++i) {
      CHECK_EQ((first + (uint32_t)i) & 0xFF, frame.firstAudio[2 * i]);
      CHECK_EQ(((first + (uint32_t)i) >> 8) & 0xFF, frame.firstAudio[2 * i + 1]);
    }
  }
  CheckProcessNext(&file, TESTPLUGIN_UID_AUDIO, 3, 1);
  BmfMediaInfo info;
  if (BmfReadMediaInfo(&file, &info)) {
    CheckMediaInfoPaths(&info, asset, cache);
    CHECK_NEAR(3.0, info.assetEnd);
    CHECK_EQ(0, info.width);
    CHECK_EQ(0, info.height);
    CHECK_NEAR(1.0, info.frameRate);
    CHECK_NEAR(1.0, info.frameDuration);
    CHECK_EQ(0, info.maxVideoBytes);
    CHECK_EQ(16000, info.maxAudioBytes);
    CHECK_EQ(1, info.channels);
    CHECK_EQ(8000, info.sampleRate);
    CHECK_EQ(2, info.sampleSize);
    CHECK_NEAR(3.0, info.audioEnd);
  } else {
    fprintf(stderr, "%s: %s\n", cache, file.error);
    ++gFailures;
  }
  BmfClose(&file);
}

/* The .mav: 50 frames at 25 per second. The (1,1) analyzer names frames 1 to 48, each with the
 * frame after it, itself and the one before; the no-op names every frame with itself. */
static void CheckMavCache(const char* asset) {
  const char* cache = DefaultCachePath(asset);
  BmfFile file;
  if (!OpenCache(cache, &file)) return;
  CHECK_EQ(3, file.trackCount);
  const BmfTrack* windowed = TrackWith(&file, TESTPLUGIN_UID_ANALYZER, 48);
  for (int32_t i = 0; windowed != NULL && i < windowed->count; ++i) {
    const BmfSample* sample = &windowed->samples[i];
    const int64_t k = i + 1;
    CHECK_TIME((double)k / 25.0, sample->seconds);
    const TestPluginFrameOutput frame = FrameOf(sample->payload, sample->size);
    if (!FractionIs(frame.timeNum, frame.timeDenom, k, 25)) {
      fprintf(stderr, "frame %lld handed over at %lld/%lld\n", (long long)k,
              (long long)frame.timeNum, (long long)frame.timeDenom);
      ++gFailures;
    }
    CHECK_EQ(3, frame.frameCount);
    CHECK_EQ(k + 1, frame.firstPixel[0]);
    CHECK_EQ(k, frame.firstPixel[1]);
    CHECK_EQ(k - 1, frame.firstPixel[2]);
    for (int j = 3; j < 8; ++j) CHECK_EQ(0, frame.firstPixel[j]);
    CHECK_EQ(0, frame.audioBytes);
    CHECK_EQ(0, frame.audioTimeNum);
    CHECK_EQ(0, frame.instance);
  }
  const BmfTrack* noop = TrackWith(&file, TESTPLUGIN_UID_NOOP, 50);
  for (int32_t k = 0; noop != NULL && k < noop->count; ++k) {
    const BmfSample* sample = &noop->samples[k];
    CHECK_TIME((double)k / 25.0, sample->seconds);
    TestPluginNoopOutput output;
    memset(&output, 0xEE, sizeof(output));
    CHECK_EQ(TESTPLUGIN_NOOP_OUTPUT_SIZE, sample->size);
    if (sample->size == sizeof(output)) memcpy(&output, sample->payload, sizeof(output));
    CHECK(FractionIs(output.timeNum, output.timeDenom, k, 25));
    CHECK_EQ(1, output.frameCount);
    CHECK_EQ(k, output.firstPixel);
    CHECK_EQ(0, output.instance);
    CHECK_EQ(0, output.reserved);
  }
  CheckProcessNext(&file, TESTPLUGIN_UID_ANALYZER, 2, 1);
  CheckProcessNext(&file, TESTPLUGIN_UID_NOOP, 2, 1);
  BmfMediaInfo info;
  if (BmfReadMediaInfo(&file, &info)) {
    CheckMediaInfoPaths(&info, asset, cache);
    CHECK_NEAR(2.0, info.assetEnd);
    CHECK_EQ(64, info.width);
    CHECK_EQ(48, info.height);
    CHECK_NEAR(25.0, info.frameRate);
    CHECK_NEAR(0.04, info.frameDuration);
    CHECK_EQ(64 * 48 * 4, info.maxVideoBytes);
    CHECK_EQ(0, info.maxAudioBytes);
    CHECK_EQ(0, info.channels);
    CHECK_EQ(0, info.sampleRate);
    CHECK_EQ(0, info.sampleSize);
    CHECK_NEAR(0.0, info.audioEnd); /* no audio: no audio duration */
  } else {
    fprintf(stderr, "%s: %s\n", cache, file.error);
    ++gFailures;
  }
  BmfClose(&file);
}

/* The image folder: one sample per image at 0, 1 and 2 s in path order, each the image's record
 * ("AssetFileName", "AssetFrameWidth", "AssetFrameHeight") with the analyzer's bytes in "RawData"
 * {"DaBytes"}. No media information and no "ProcessNext": images are recorded by their names. */
static void CheckImageCache(const char* folder) {
  static const struct {
    const char* name;
    int32_t width;
    int32_t height;
    uint32_t firstPixel; /* the bottom-left pixel, BGRA */
  } kImages[] = {
      {"a.bmp", 8, 6, 0xFF1E140Au},
      {"b.bmp", 5, 7, 0xFF3C3228u},
      {"c.png", 12, 9, 0xFF46505Au},
  };
  const char* cache = DefaultCachePath(folder);
  BmfFile file;
  if (!OpenCache(cache, &file)) return;
  CHECK_EQ(1, file.trackCount);
  CHECK(BmfFindTrack(&file, BMF_BASIC_MEDIA_INFO_TRACK) == NULL);
  const BmfTrack* track = TrackWith(&file, TESTPLUGIN_UID_STILL, 3);
  for (int32_t k = 0; track != NULL && k < track->count; ++k) {
    const BmfSample* sample = &track->samples[k];
    const int32_t size = (int32_t)sample->size;
    CHECK_TIME((double)k, sample->seconds);
    char path[4096];
    snprintf(path, sizeof(path), "%s/%s", folder, kImages[k].name);
    CHECK_STR(path, QorPL_StringOf(sample->payload, size, "AssetFileName"));
    CHECK_EQ(kImages[k].width, QorPL_Int32Of(sample->payload, size, "AssetFrameWidth", -1));
    CHECK_EQ(kImages[k].height, QorPL_Int32Of(sample->payload, size, "AssetFrameHeight", -1));
    CHECK_EQ(4, QorPL_CountEntries(sample->payload, size, QOR_PROPERTY_LIST_MAGIC));
    const void* raw = NULL;
    int32_t rawSize = 0;
    const void* bytes = NULL;
    int32_t bytesSize = 0;
    CHECK(QorPL_NodeOf(sample->payload, size, "RawData", &raw, &rawSize));
    CHECK(QorPL_BinaryOf(raw, rawSize, "DaBytes", &bytes, &bytesSize));
    const TestPluginFrameOutput frame = FrameOf((const uint8_t*)bytes, (uint32_t)bytesSize);
    CHECK(FractionIs(frame.timeNum, frame.timeDenom, k, 1));
    CHECK_EQ(1, frame.frameCount);
    CHECK_EQ(kImages[k].firstPixel, frame.firstPixel[0]);
    CHECK_EQ(0, frame.audioBytes);
    CHECK_EQ(0, frame.instance);
  }
  int64_t num = 0;
  int64_t denom = 0;
  CHECK(!BmfProcessNext(&file, TESTPLUGIN_UID_STILL, &num, &denom));
  BmfClose(&file);
}

/* ---- The host's media table: 30 frames of 8 x 4 at 30000/1001 frames per second ----------------- */

#define HOST_FRAMES 30
#define HOST_RATE_NUM 30000
#define HOST_RATE_DENOM 1001

/* The frame shown at a time: the one whose start is nearest. */
static int64_t HostFrameAt(const SFrac64* time) {
  const int64_t num = time->mValue.num;
  const int64_t denom = time->mValue.denom;
  if (denom <= 0 || num < 0) return -1;
  /* time x rate = num x 30000 / (denom x 1001), rounded */
  const double frames = (double)num * HOST_RATE_NUM / ((double)denom * HOST_RATE_DENOM);
  return (int64_t)floor(frames + 0.5);
}

static QorError HostVideoFormat(HostMediaCallbacks* host, int32_t* outWidth, int32_t* outHeight,
                                int32_t* outPixelFormat, SFrac64* outDuration,
                                SFrac64* outFrameRate, int32_t* outMaxVideoBytes) {
  (void)host;
  *outWidth = 8;
  *outHeight = 4;
  *outPixelFormat = 0;
  outDuration->mValue.num = (int64_t)HOST_FRAMES * HOST_RATE_DENOM;
  outDuration->mValue.denom = HOST_RATE_NUM;
  outFrameRate->mValue.num = HOST_RATE_NUM;
  outFrameRate->mValue.denom = HOST_RATE_DENOM;
  *outMaxVideoBytes = 8 * 4 * 4;
  return kQorError_NoError;
}

static QorError HostAudioFormat(HostMediaCallbacks* host, int32_t* outChannels,
                                int32_t* outSampleRate, int32_t* outSampleSize,
                                int32_t* outSampleFormat, SFrac64* outDuration,
                                int32_t* outMaxAudioBytes) {
  (void)host;
  (void)outChannels;
  (void)outSampleRate;
  (void)outSampleSize;
  (void)outSampleFormat;
  (void)outDuration;
  (void)outMaxAudioBytes;
  return kQorError_NoAudio;
}

static QorError HostVideoFrame(HostMediaCallbacks* host, const SFrac64* time, void* buffer,
                               int32_t bufferBytes, SFrac64* outFrameDuration) {
  (void)host;
  const int64_t frame = HostFrameAt(time);
  if (frame < 0 || frame >= HOST_FRAMES) return kQorError_NoVideo;
  if (bufferBytes < 8 * 4 * 4) return kQorError_OutOfMemory;
  memset(buffer, 0, 8 * 4 * 4);
  const uint32_t index = (uint32_t)frame;
  memcpy(buffer, &index, sizeof(index));
  outFrameDuration->mValue.num = HOST_RATE_DENOM;
  outFrameDuration->mValue.denom = HOST_RATE_NUM;
  return kQorError_NoError;
}

static QorError HostAudioFrame(HostMediaCallbacks* host, const SFrac64* time,
                               int32_t* inOutBufferBytes, void* buffer, SFrac64* outChunkStart,
                               SFrac64* outChunkDuration) {
  (void)host;
  (void)time;
  (void)buffer;
  (void)outChunkStart;
  (void)outChunkDuration;
  *inOutBufferBytes = 0;
  return kQorError_NoAudio;
}

static HostMediaCallbacks gHostMedia = {NULL, HostVideoFormat, HostAudioFormat, HostVideoFrame,
                                        HostAudioFrame};

/* ---- Scenarios --------------------------------------------------------------------------------- */

static void Wav(void) {
  const char* asset = CopyMedia("clip.wav", "clip.wav");
  const char* uid = TESTPLUGIN_UID_AUDIO;
  CHECK_EQ(0, Ingest(asset, &uid, 1));
  CHECK_EQ(100, gProgress.percent);
  CheckWavCache(asset);
}

static void Mav(void) {
  const char* asset = CopyMedia("clip.mav", "clip.mav");
  const char* uids[] = {TESTPLUGIN_UID_ANALYZER, TESTPLUGIN_UID_NOOP};
  CHECK_EQ(0, Ingest(asset, uids, 2));
  CHECK_EQ(100, gProgress.percent);
  CheckMavCache(asset);
}

static void Images(void) {
  const char* folder = CopyImages("images");
  const char* uid = TESTPLUGIN_UID_STILL;
  CHECK_EQ(0, Ingest(folder, &uid, 1));
  CHECK_EQ(100, gProgress.percent);
  CheckImageCache(folder);
}

static void HostMedia(void) {
  /* No file: the host's table is the media; the asset reference names the cache beside it. */
  const char* asset = Scratch("clip.host");
  const char* uid = TESTPLUGIN_UID_NOOP;
  CHECK_EQ(0, IngestWith(&gHostMedia, asset, &uid, 1, 0));
  const char* cache = DefaultCachePath(asset);
  BmfFile file;
  if (!OpenCache(cache, &file)) return;
  const BmfTrack* track = TrackWith(&file, TESTPLUGIN_UID_NOOP, HOST_FRAMES);
  for (int32_t k = 0; track != NULL && k < track->count; ++k) {
    const BmfSample* sample = &track->samples[k];
    CHECK_TIME((double)k * HOST_RATE_DENOM / HOST_RATE_NUM, sample->seconds);
    TestPluginNoopOutput output;
    memset(&output, 0xEE, sizeof(output));
    CHECK_EQ(TESTPLUGIN_NOOP_OUTPUT_SIZE, sample->size);
    if (sample->size == sizeof(output)) memcpy(&output, sample->payload, sizeof(output));
    if (!FractionIs(output.timeNum, output.timeDenom, (int64_t)k * HOST_RATE_DENOM,
                    HOST_RATE_NUM)) {
      fprintf(stderr, "frame %d handed over at %lld/%lld\n", (int)k, (long long)output.timeNum,
              (long long)output.timeDenom);
      ++gFailures;
    }
    CHECK_EQ(k, output.firstPixel);
  }
  CheckProcessNext(&file, TESTPLUGIN_UID_NOOP, (int64_t)HOST_FRAMES * HOST_RATE_DENOM,
                   HOST_RATE_NUM);
  BmfMediaInfo info;
  if (BmfReadMediaInfo(&file, &info)) {
    CheckMediaInfoPaths(&info, asset, cache);
    CHECK_NEAR((double)HOST_FRAMES * HOST_RATE_DENOM / HOST_RATE_NUM, info.assetEnd);
    CHECK_NEAR((double)HOST_RATE_NUM / HOST_RATE_DENOM, info.frameRate);
    CHECK_NEAR((double)HOST_RATE_DENOM / HOST_RATE_NUM, info.frameDuration);
    CHECK_EQ(8, info.width);
    CHECK_EQ(4, info.height);
    CHECK_EQ(8 * 4 * 4, info.maxVideoBytes);
    CHECK_EQ(0, info.channels);
    CHECK_NEAR(0.0, info.audioEnd);
  } else {
    fprintf(stderr, "%s: %s\n", cache, file.error);
    ++gFailures;
  }
  BmfClose(&file);
}

/* Every track of the UIDs holds the same samples (time, payload) and "ProcessNext" in both caches. */
static void CheckSameTracks(const char* expectedPath, const char* actualPath,
                            const char* const* uids, int32_t count) {
  BmfFile expected;
  BmfFile actual;
  const int bothOpen = OpenCache(expectedPath, &expected) & OpenCache(actualPath, &actual);
  for (int32_t i = 0; bothOpen && i < count; ++i) {
    const BmfTrack* left = BmfFindTrack(&expected, uids[i]);
    const BmfTrack* right = BmfFindTrack(&actual, uids[i]);
    CHECK(left != NULL && right != NULL);
    if (left == NULL || right == NULL) continue;
    CHECK_EQ(left->count, right->count);
    for (int32_t k = 0; k < left->count && k < right->count; ++k) {
      const BmfSample* a = &left->samples[k];
      const BmfSample* b = &right->samples[k];
      if (a->seconds != b->seconds || a->size != b->size ||
          (a->size > 0 && memcmp(a->payload, b->payload, a->size) != 0)) {
        fprintf(stderr, "%s sample %d: %.9f (%u bytes) != %.9f (%u bytes)\n", uids[i], (int)k,
                a->seconds, a->size, b->seconds, b->size);
        ++gFailures;
      }
    }
    int64_t num[2] = {0, 0};
    int64_t denom[2] = {0, 0};
    CHECK(BmfProcessNext(&expected, uids[i], &num[0], &denom[0]));
    CHECK(BmfProcessNext(&actual, uids[i], &num[1], &denom[1]));
    CHECK_EQ(num[0], num[1]);
    CHECK_EQ(denom[0], denom[1]);
  }
  BmfClose(&expected);
  BmfClose(&actual);
}

/* A cancel through the progress table once it reaches cancelAt percent answers 12 and keeps what
 * was done; the next ingest resumes and ends with an uninterrupted ingest's samples. */
static void CancelThenResume(const char* media, const char* name, const char* const* uids,
                             int32_t count, int64_t cancelAt, void (*check)(const char*)) {
  char wholeName[256];
  snprintf(wholeName, sizeof(wholeName), "whole-%s", name);
  const char* whole = CopyMedia(media, wholeName);
  CHECK_EQ(0, IngestWith(NULL, whole, (const char**)uids, count, 0));
  const char* asset = CopyMedia(media, name);
  CHECK_EQ(12, IngestWith(NULL, asset, (const char**)uids, count, cancelAt));
  CHECK(gProgress.cancelled);
  BmfFile file;
  if (OpenCache(DefaultCachePath(asset), &file)) {
    /* Each analyzer was stopped part-way: its next time lies inside the media. One that wrote
     * nothing yet has no track, and with it no next time: it starts afresh. */
    int written = 0;
    for (int32_t i = 0; i < count; ++i) {
      const BmfTrack* track = BmfFindTrack(&file, uids[i]);
      if (track == NULL || track->count == 0) continue;
      ++written;
      int64_t num = 0;
      int64_t denom = 0;
      CHECK(BmfProcessNext(&file, uids[i], &num, &denom));
      CHECK(denom > 0 && num > 0 && (double)num / (double)denom < 3.0);
    }
    CHECK(written > 0);
    BmfClose(&file);
  }
  CHECK_EQ(0, IngestWith(NULL, asset, (const char**)uids, count, 0));
  check(asset);
  CheckSameTracks(DefaultCachePath(whole), DefaultCachePath(asset), uids, count);
}

static void CancelResume(void) {
  const char* const mavUIDs[] = {TESTPLUGIN_UID_ANALYZER, TESTPLUGIN_UID_NOOP};
  const char* const wavUIDs[] = {TESTPLUGIN_UID_AUDIO};
  /* 50% is the first frame of a pass from the start; 75% is half the media. */
  CancelThenResume("clip.mav", "c50-video.mav", mavUIDs, 2, 50, CheckMavCache);
  CancelThenResume("clip.mav", "c75-video.mav", mavUIDs, 2, 75, CheckMavCache);
  CancelThenResume("clip.wav", "c50-audio.wav", wavUIDs, 1, 50, CheckWavCache);
  CancelThenResume("clip.wav", "c75-audio.wav", wavUIDs, 1, 75, CheckWavCache);
}

/* A repeated ingest finds every analyzer complete: 0, and the file stays byte for byte. */
static void RepeatOne(const char* asset, const char* const* uids, int32_t count,
                      void (*check)(const char*)) {
  CHECK_EQ(0, Ingest(asset, (const char**)uids, count));
  size_t firstSize = 0;
  size_t secondSize = 0;
  uint8_t* first = ReadWhole(DefaultCachePath(asset), &firstSize);
  CHECK_EQ(0, Ingest(asset, (const char**)uids, count));
  uint8_t* second = ReadWhole(DefaultCachePath(asset), &secondSize);
  CHECK(first != NULL && second != NULL);
  CHECK_EQ(firstSize, secondSize);
  CHECK(first != NULL && second != NULL && firstSize == secondSize &&
        memcmp(first, second, firstSize) == 0);
  free(first);
  free(second);
  check(asset);
}

static void Repeat(void) {
  const char* const mavUIDs[] = {TESTPLUGIN_UID_ANALYZER, TESTPLUGIN_UID_NOOP};
  const char* const wavUIDs[] = {TESTPLUGIN_UID_AUDIO};
  const char* const stillUIDs[] = {TESTPLUGIN_UID_STILL};
  RepeatOne(CopyMedia("clip.mav", "clip.mav"), mavUIDs, 2, CheckMavCache);
  RepeatOne(CopyMedia("clip.wav", "sound.wav"), wavUIDs, 1, CheckWavCache);
  RepeatOne(CopyImages("images"), stillUIDs, 1, CheckImageCache);
}

static void MissingAsset(void) {
  const char* audio = TESTPLUGIN_UID_AUDIO;
  const char* video = TESTPLUGIN_UID_NOOP;
  CHECK_EQ(3, Ingest(Scratch("missing.wav"), &audio, 1));
  CHECK_EQ(3, Ingest(Scratch("missing.mav"), &video, 1));
}

static void UnknownUid(void) {
  const char* asset = CopyMedia("clip.mav", "clip.mav");
  const char* unknown[] = {"test.no.such.analyzer"};
  const char* mixed[] = {TESTPLUGIN_UID_NOOP, "test.no.such.analyzer"};
  CHECK_EQ(14, Ingest(asset, unknown, 1));
  CHECK_EQ(14, Ingest(asset, mixed, 2));
  /* Nothing ran: the known analyzer has no track. */
  BmfFile file;
  if (BmfOpen(DefaultCachePath(asset), &file) == kBmfOk) {
    CHECK(BmfFindTrack(&file, TESTPLUGIN_UID_NOOP) == NULL);
  }
  BmfClose(&file);
}

/* The reader over a real cache cut short at every length and with every byte changed: an error
 * for every cut, and never a read outside the bytes. */
static void ReaderOnDamagedFiles(void) {
  const char* asset = CopyMedia("clip.mav", "clip.mav");
  const char* uids[] = {TESTPLUGIN_UID_ANALYZER, TESTPLUGIN_UID_NOOP};
  CHECK_EQ(0, Ingest(asset, uids, 2));
  size_t size = 0;
  uint8_t* bytes = ReadWhole(DefaultCachePath(asset), &size);
  CHECK(bytes != NULL && size > 64);
  if (bytes == NULL) return;
  BmfFile file;
  CHECK_EQ(kBmfOk, BmfOpenBytes(bytes, size, &file));
  BmfClose(&file);
  for (size_t cut = 0; cut < size; ++cut) {
    const int answer = BmfOpenBytes(bytes, cut, &file);
    if (answer == kBmfOk) fprintf(stderr, "a cut at %zu reads\n", cut);
    CHECK(answer != kBmfOk);
    BmfClose(&file);
  }
  uint8_t* changed = (uint8_t*)malloc(size);
  for (size_t at = 0; changed != NULL && at < size; ++at) {
    memcpy(changed, bytes, size);
    changed[at] ^= 0xA5;
    BmfOpenBytes(changed, size, &file);
    BmfMediaInfo info;
    BmfReadMediaInfo(&file, &info);
    int64_t num;
    int64_t denom;
    BmfProcessNext(&file, TESTPLUGIN_UID_NOOP, &num, &denom);
    BmfClose(&file);
  }
  free(changed);
  /* The header marks: unfinished, short, beyond the end. */
  uint8_t header[16];
  memset(header, 0xFF, sizeof(header));
  CHECK_EQ(kBmfInvalidData, BmfOpenBytes(header, 12, &file));
  BmfClose(&file);
  CHECK_EQ(kBmfInvalidData, BmfOpenBytes(header, 0, &file));
  BmfClose(&file);
  memset(header, 0, sizeof(header));
  header[0] = 200;
  CHECK_EQ(kBmfNotFound, BmfOpenBytes(header, sizeof(header), &file));
  BmfClose(&file);
  /* An empty cache: footer at 8, no track, no metadata. */
  header[0] = 8;
  CHECK_EQ(kBmfOk, BmfOpenBytes(header, 16, &file));
  CHECK_EQ(0, file.trackCount);
  CHECK_EQ(0, file.recordCount);
  BmfClose(&file);
  /* A UID of 1024 bytes. */
  uint8_t longUid[8 + 4 + 8 + 1025 + 4];
  memset(longUid, 'u', sizeof(longUid));
  memset(longUid, 0, 8);
  longUid[0] = 8;
  memset(longUid + 8, 0, 8);
  longUid[8] = 1;
  longUid[16] = 0x00;
  longUid[17] = 0x04;
  longUid[18] = 0;
  longUid[19] = 0;
  CHECK_EQ(kBmfFailure, BmfOpenBytes(longUid, sizeof(longUid), &file));
  BmfClose(&file);
  free(bytes);
}

/* A full disk: an ingest that adds an analyzer to a cache it cannot grow answers non-zero, the
 * cache keeps its old bytes and no partial "_new" companion is left; without the limit the same
 * ingest answers 0 and leaves no companion. */
static void FullDisk(void) {
  const char* asset = CopyMedia("clip.mav", "clip.mav");
  const char* cache = DefaultCachePath(asset);
  const char* first[] = {TESTPLUGIN_UID_NOOP};
  CHECK_EQ(0, Ingest(asset, first, 1));
  size_t size = 0;
  uint8_t* before = ReadWhole(cache, &size);
  const char* both[] = {TESTPLUGIN_UID_NOOP, TESTPLUGIN_UID_ANALYZER};
  LimitFileSize((long long)size);
  CHECK(Ingest(asset, both, 2) != 0);
  LimitFileSize(-1);
  CHECK(FileHolds(cache, before, size));
  /* The new companion holds no partial result: it is gone, or as empty as when it was made. */
  CHECK(FileSize(Scratch("clip_new.bmf")) <= 16);
  free(before);
  CHECK_EQ(0, Ingest(asset, both, 2));
  CHECK(!Exists(Scratch("clip_temp.bmf")));
  CHECK(!Exists(Scratch("clip_new.bmf")));
  CheckMavCache(asset);
}

static const Scenario kScenarios[] = {
    {"wav", Wav},
    {"mav", Mav},
    {"images", Images},
    {"host_media", HostMedia},
    {"cancel_resume", CancelResume},
    {"repeat", Repeat},
    {"missing_asset", MissingAsset},
    {"unknown_uid", UnknownUid},
    {"damaged_files", ReaderOnDamagedFiles},
    {"full_disk", FullDisk},
};

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: ingest_host <media folder> <scenario>\n");
    return 2;
  }
  const Scenario* scenario =
      FindScenario(kScenarios, sizeof(kScenarios) / sizeof(kScenarios[0]), argv[2]);
  if (scenario == NULL) return 2;
  gMedia = argv[1];
  MakeScratch("ingest");
  ConfigurePlugin();
  LoadLibrary();
  scenario->run();
  /* The library stays loaded: its teardown runs at exit. */
  return FinishScenario(scenario);
}
