/* levels.c: the example analyzer plug-in "levels" (see Levels.h for what it offers and stores).
 *
 * The library drives a plug-in through eight exported functions and, per instance, the table of
 * functions that WPluginGetSuite_1 fills (QORPlugin.h). An ingest creates an instance per
 * analyzer, offers it the media format (SelectMediaFormat), asks for its frame window
 * (GetFrameWindow), hands it its parameters (InitializeForIngest) and then calls ProcessFrame once
 * per frame or audio chunk; the bytes an instance answers there become one sample of its track in
 * the data cache. A feature call reaches CallFeatureAlgorithm with the data cache's table, through
 * which this plug-in reads its own track back.
 *
 * Every instance keeps its state behind its handle: the library may run instances of one library
 * on several threads at once.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Levels.h"
#include "PList.h"
#include "QOR/QORBuiltInFeatures.h"
#include "QOR/QORPlugin.h"

/* ---- Logging ------------------------------------------------------------------------------------ */

/* The library's log callback: asked again for every message, since the host may inject another
 * log storage while the plug-in is loaded. */
static QorGetLogProcessorSuiteCallback gGetLog;

static void LogError(const char* text) {
  LogProcessorSuite* log = gGetLog != NULL ? gGetLog() : NULL;
  if (log == NULL || log->Log == NULL) return;
  LogEntry entry;
  memset(&entry, 0, sizeof(entry));
  snprintf(entry.message, sizeof(entry.message), "levels: %s", text);
  entry.flags = QOR_LOG_FLAG_ERROR;
  entry.severity = QOR_LOG_SEVERITY_ERROR;
  log->Log(log, &entry);
}

/* ---- Instances ---------------------------------------------------------------------------------- */

typedef enum LevelsKind { kLevelsAudio, kLevelsVideo, kLevelsImage } LevelsKind;

/* A schema handed to the library: it reads the head (magic, bytes, size) of this object. */
typedef struct LevelsSchema {
  PropertyListHead head;
  PListWriter bytes;
} LevelsSchema;

typedef struct Levels {
  LevelsKind kind;
  const char* uid; /* the UID the instance was created for: its one output */
  /* The accepted media format. */
  int32_t width;
  int32_t height;
  int32_t channels;
  int32_t sampleSize; /* bytes of one sample of one channel */
  double floorDBFS;
  PListWriter sample; /* the last ProcessFrame output, valid until the next call */
  PListWriter result; /* the last CallFeatureAlgorithm answer */
  LevelsSchema paramSchema;
  LevelsSchema resultSchema;
} Levels;

static const char* const kUIDs[] = {LEVELS_UID_AUDIO, LEVELS_UID_VIDEO, LEVELS_UID_IMAGE};

static int KindOf(const char* uid, LevelsKind* outKind) {
  for (int i = 0; i < 3; ++i) {
    if (uid != NULL && strcmp(uid, kUIDs[i]) == 0) {
      *outKind = (LevelsKind)i;
      return 1;
    }
  }
  return 0;
}

/* ---- Measuring ---------------------------------------------------------------------------------- */

static double DecibelsOf(double level, double floorDBFS) {
  if (level <= 0.0) return floorDBFS;
  const double db = 20.0 * log10(level);
  return db < floorDBFS ? floorDBFS : db;
}

/* One PCM sample of sampleSize bytes, scaled to -1.0 .. 1.0 (8-bit PCM is unsigned). */
static double SampleAt(const uint8_t* at, int32_t sampleSize) {
  switch (sampleSize) {
    case 1:
      return ((int)at[0] - 128) / 128.0;
    case 2:
      return (int16_t)(at[0] | at[1] << 8) / 32768.0;
    case 3: {
      int32_t value = at[0] | at[1] << 8 | at[2] << 16;
      if (value & 0x800000) value -= 0x1000000;
      return value / 8388608.0;
    }
    default: {
      const uint32_t value = (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 |
                             (uint32_t)at[3] << 24;
      return (int32_t)value / 2147483648.0;
    }
  }
}

/* Peak and RMS of every channel of interleaved PCM. */
static void MeasureAudio(const Levels* levels, const uint8_t* audio, int32_t bytes,
                         PListWriter* out) {
  const int32_t frameBytes = levels->channels * levels->sampleSize;
  const int32_t frames = bytes / frameBytes;
  PList_PutInt32(out, LEVELS_KEY_CHANNELS, levels->channels);
  for (int32_t channel = 0; channel < levels->channels; ++channel) {
    double peak = 0.0;
    double squares = 0.0;
    const uint8_t* at = audio + channel * levels->sampleSize;
    for (int32_t frame = 0; frame < frames; ++frame, at += frameBytes) {
      const double value = SampleAt(at, levels->sampleSize);
      if (fabs(value) > peak) peak = fabs(value);
      squares += value * value;
    }
    char name[32];
    snprintf(name, sizeof(name), "Channel%d", (int)channel);
    PList_BeginNode(out, name);
    PList_PutDouble(out, LEVELS_KEY_PEAK, DecibelsOf(peak, levels->floorDBFS));
    PList_PutDouble(out, LEVELS_KEY_RMS, DecibelsOf(sqrt(squares / frames), levels->floorDBFS));
    PList_EndNode(out);
  }
}

/* Mean luma and colour of a BGRA image (rows bottom-up, pitch width * 4). */
static void MeasurePixels(const uint8_t* pixels, int32_t width, int32_t height, PListWriter* out) {
  uint64_t sums[3] = {0, 0, 0}; /* B, G, R */
  const size_t count = (size_t)width * (size_t)height;
  for (size_t i = 0; i < count; ++i, pixels += 4) {
    sums[0] += pixels[0];
    sums[1] += pixels[1];
    sums[2] += pixels[2];
  }
  const double blue = (double)sums[0] / (double)count;
  const double green = (double)sums[1] / (double)count;
  const double red = (double)sums[2] / (double)count;
  PList_PutDouble(out, LEVELS_KEY_LUMA, 0.299 * red + 0.587 * green + 0.114 * blue);
  PList_PutDouble(out, LEVELS_KEY_RED, red);
  PList_PutDouble(out, LEVELS_KEY_GREEN, green);
  PList_PutDouble(out, LEVELS_KEY_BLUE, blue);
  PList_PutInt32(out, LEVELS_KEY_WIDTH, width);
  PList_PutInt32(out, LEVELS_KEY_HEIGHT, height);
}

/* ---- Schemas ------------------------------------------------------------------------------------ */

static void PutField(PListWriter* out, const char* name, const char* type, const char* text) {
  PList_BeginNode(out, name);
  PList_PutString(out, "Type", type);
  PList_PutString(out, "Description", text);
  PList_EndNode(out);
}

static void FinishSchema(LevelsSchema* schema) {
  schema->head.magic = QOR_PROPERTY_LIST_MAGIC;
  schema->head.data = schema->bytes.data;
  schema->head.ownsData = 1;
  schema->head.capacity = schema->bytes.capacity;
  schema->head.dataUsed = schema->bytes.size;
}

/* The parameter schema (the audio analyzer's one parameter) and the result schema (the keys of a
 * stored sample), built once per instance. */
static void BuildSchemas(Levels* levels) {
  PListWriter* params = &levels->paramSchema.bytes;
  if (levels->kind == kLevelsAudio) {
    PList_BeginNode(params, LEVELS_PARAM_FLOOR);
    PList_PutString(params, "Type", "Float64");
    PList_PutDouble(params, "Default", LEVELS_DEFAULT_FLOOR_DBFS);
    PList_PutString(params, "Description", "lowest level reported, in dBFS; below 0");
    PList_EndNode(params);
  }
  PListWriter* result = &levels->resultSchema.bytes;
  if (levels->kind == kLevelsAudio) {
    PutField(result, LEVELS_KEY_CHANNELS, "SInt32", "number of channels");
    PutField(result, "Channel<n>", "Node", "one per channel: PeakdBFS and RMSdBFS (Float64)");
  } else {
    PutField(result, LEVELS_KEY_LUMA, "Float64", "mean luma, 0 to 255");
    PutField(result, LEVELS_KEY_RED, "Float64", "mean red, 0 to 255");
    PutField(result, LEVELS_KEY_GREEN, "Float64", "mean green, 0 to 255");
    PutField(result, LEVELS_KEY_BLUE, "Float64", "mean blue, 0 to 255");
    PutField(result, LEVELS_KEY_WIDTH, "SInt32", "width in pixels");
    PutField(result, LEVELS_KEY_HEIGHT, "SInt32", "height in pixels");
  }
  FinishSchema(&levels->paramSchema);
  FinishSchema(&levels->resultSchema);
}

/* ---- The instance table ------------------------------------------------------------------------- */

static QorError GetUIDs(void* handle, const char*** outProvided, int32_t* outProvidedCount,
                        const char*** outRequired, int32_t* outRequiredCount) {
  Levels* levels = (Levels*)handle;
  (void)outRequired;
  (void)outRequiredCount;
  *outProvided = &levels->uid;
  *outProvidedCount = 1;
  return kQorError_NoError;
}

static QorError InitializeForIngest(void* handle, const char** uids, int32_t uidCount,
                                    PropertyListSuite** params, int32_t paramCount) {
  Levels* levels = (Levels*)handle;
  (void)uids;
  levels->floorDBFS = LEVELS_DEFAULT_FLOOR_DBFS;
  for (int32_t i = 0; i < uidCount && i < paramCount; ++i) {
    if (params == NULL || params[i] == NULL) continue;
    PListCursor cursor;
    PListEntry entry;
    PList_Open(&cursor, params[i]->GetData(params[i]), params[i]->GetSize(params[i]));
    if (!PList_Find(cursor, LEVELS_PARAM_FLOOR, &entry)) continue;
    double floorDBFS;
    if (!PList_AsDouble(&entry, &floorDBFS) || !(floorDBFS < 0.0)) {
      LogError("\"" LEVELS_PARAM_FLOOR "\" must be a Float64 below 0");
      return kQorError_InvalidParameter;
    }
    levels->floorDBFS = floorDBFS;
  }
  return kQorError_NoError;
}

static QorError FinalizeIngest(void* handle) {
  (void)handle;
  return kQorError_NoError;
}

static int32_t Int32In(PListCursor level, const char* name) {
  PListEntry entry;
  int32_t value = 0;
  if (PList_Find(level, name, &entry)) PList_AsInt32(&entry, &value);
  return value;
}

/* The candidate gives the frame size and, with audio, its layout; a format this plug-in cannot
 * measure is refused, which fails the ingest with 2. */
static QorError SelectMediaFormat(void* handle, PropertyListSuite** candidates,
                                  int32_t candidateCount) {
  Levels* levels = (Levels*)handle;
  if (candidates == NULL || candidateCount < 1 || candidates[0] == NULL) {
    return kQorError_InvalidParameter;
  }
  PListCursor cursor;
  PList_Open(&cursor, candidates[0]->GetData(candidates[0]), candidates[0]->GetSize(candidates[0]));
  levels->width = Int32In(cursor, "width");
  levels->height = Int32In(cursor, "height");
  levels->channels = Int32In(cursor, "channels");
  levels->sampleSize = Int32In(cursor, "samplesize");
  if (levels->kind == kLevelsAudio) {
    if (levels->channels < 1 || levels->sampleSize < 1 || levels->sampleSize > 4) {
      LogError("the audio is not PCM of 8 to 32 bits");
      return kQorError_UnsupportedFormat;
    }
  } else if (levels->width < 1 || levels->height < 1) {
    LogError("the media has no video frames");
    return kQorError_UnsupportedFormat;
  }
  return kQorError_NoError;
}

static QorError GetFrameWindow(void* handle, int32_t* outFramesBehind, int32_t* outFramesAhead) {
  (void)handle;
  *outFramesBehind = 0; /* each frame is measured alone */
  *outFramesAhead = 0;
  return kQorError_NoError;
}

static QorError ProcessFrame(void* handle, const SFrac64* frameTime, int32_t frameCount,
                             void** frames, const SFrac64* audioTime, const void* audioData,
                             int32_t audioBytes, const void** outData, int32_t* outSizes) {
  Levels* levels = (Levels*)handle;
  (void)frameTime;
  (void)audioTime;
  PList_Reset(&levels->sample);
  if (levels->kind == kLevelsAudio) {
    if (audioData == NULL || audioBytes < levels->channels * levels->sampleSize) {
      return kQorError_NoError; /* no audio with this step: no sample */
    }
    MeasureAudio(levels, (const uint8_t*)audioData, audioBytes, &levels->sample);
  } else {
    if (frameCount < 1 || frames == NULL || frames[0] == NULL) return kQorError_NoError;
    MeasurePixels((const uint8_t*)frames[0], levels->width, levels->height, &levels->sample);
  }
  if (levels->sample.failed) return kQorError_OutOfMemory;
  outData[0] = levels->sample.data;
  outSizes[0] = levels->sample.size;
  return kQorError_NoError;
}

static QorError GetFeatureAlgorithmDataFormat(void* handle, const char* uid, int32_t* outParamType,
                                              void** outParamSchema, int32_t* outResultType,
                                              void** outResultSchema) {
  Levels* levels = (Levels*)handle;
  (void)uid;
  if (levels->paramSchema.bytes.size > 0) {
    *outParamType = QOR_PLUGIN_SCHEMA_PROPERTY_LIST;
    *outParamSchema = &levels->paramSchema;
  }
  *outResultType = QOR_PLUGIN_SCHEMA_PROPERTY_LIST;
  *outResultSchema = &levels->resultSchema;
  return kQorError_NoError;
}

/* What the read-back keeps while the data cache table refills its record. */
typedef struct ReadBack {
  PListWriter* out;
  int invalid;
} ReadBack;

/* A stored sample's properties, copied into the answer. A still image ingested one by one was
 * stored as the library's image record followed by "RawData" { "DaBytes": this plug-in's bytes };
 * those bytes are unwrapped so that every sample reads alike. */
static void CopyProperties(PListWriter* out, const void* payload, int32_t size, int* invalid) {
  PListCursor level;
  PListEntry entry;
  int next;
  PList_Open(&level, payload, size);
  const uint32_t magic = level.magic;
  while ((next = PList_Next(&level, &entry)) == 1) {
    if (magic != QOR_PROPERTY_LIST_MAGIC) break;
    if (entry.name != NULL && strcmp(entry.name, QOR_RECORD_KEY_RAW_DATA) == 0 &&
        entry.code == kPropertyCode_NodeBegin) {
      PListCursor inner;
      PListEntry bytes;
      PList_Enter(&level, &entry, &inner);
      if (PList_Find(inner, QOR_RECORD_KEY_DA_BYTES, &bytes) && bytes.code == kPropertyCode_Binary) {
        CopyProperties(out, bytes.value, (int32_t)bytes.size, invalid);
      }
      continue;
    }
    PList_PutRaw(out, entry.begin, (int32_t)(entry.end - entry.begin));
  }
  if (next == -1 || magic != QOR_PROPERTY_LIST_MAGIC) *invalid = 1;
}

static bool CopySample(SampleData* self, const AvTime* time, const void* payload, int32_t size,
                       const char* uid) {
  ReadBack* readBack = (ReadBack*)self->mContext;
  (void)uid;
  if (size <= 0) return true; /* the empty sample that marks a track processed to the end */
  PList_BeginNode(readBack->out, NULL);
  PList_PutDouble(readBack->out, LEVELS_KEY_TIME,
                  (double)time->mValue.num / (double)time->mValue.denom);
  CopyProperties(readBack->out, payload, size, &readBack->invalid);
  PList_EndNode(readBack->out);
  return !readBack->out->failed;
}

/* The analyzer's stored samples, read through the data cache table. */
static QorError ReadTrack(Levels* levels, DataCacheSuite* cache, PluginHostSuite* host) {
  if (cache == NULL) {
    LogError("reading a track back needs a data cache");
    return kQorError_InvalidParameter;
  }
  const int32_t key = cache->GetKeyFromUid(cache, levels->uid);
  if (key < 0) return kQorError_NotFound;
  IProgressStatusSuite* progress = NULL;
  if (host != NULL && host->GetProgressStatus != NULL) {
    host->GetProgressStatus(host->host, &progress);
  }
  const int32_t count = cache->GetSampleCount(cache, &key);
  ReadBack readBack = {&levels->result, 0};
  PList_PutString(&levels->result, LEVELS_KEY_TRACK, levels->uid);
  PList_BeginNode(&levels->result, LEVELS_KEY_SAMPLES);
  for (int32_t i = 0; i < count; ++i) {
    if (progress != NULL && progress->IsAborted(progress)) return kQorError_Aborted;
    SampleData record;
    memset(&record, 0, sizeof(record));
    record.mContext = &readBack;
    record.SetData = CopySample;
    if (!cache->ReadSampleByIndex(cache, key, i, &record)) return kQorError_InvalidData;
  }
  PList_EndNode(&levels->result);
  if (levels->result.failed) return kQorError_OutOfMemory;
  if (readBack.invalid) {
    LogError("a stored sample is not a property list of this plug-in");
    return kQorError_InvalidData;
  }
  return kQorError_NoError;
}

/* An "Ingest..." command of the still-image ingest: the image's address and size come with it. */
static QorError MeasureImageCommand(Levels* levels, PListCursor params) {
  PListEntry pointer;
  const int32_t width = Int32In(params, "Width");
  const int32_t height = Int32In(params, "Height");
  if (levels->kind != kLevelsImage || !PList_Find(params, "ImageDataPtr", &pointer) ||
      pointer.code != kPropertyCode_Binary || pointer.size != sizeof(void*) || width < 1 ||
      height < 1) {
    LogError("an image command needs ImageDataPtr, Width and Height");
    return kQorError_InvalidParameter;
  }
  const uint8_t* pixels;
  memcpy(&pixels, pointer.value, sizeof(pixels));
  MeasurePixels(pixels, width, height, &levels->result);
  return levels->result.failed ? kQorError_OutOfMemory : kQorError_NoError;
}

static QorError CallFeatureAlgorithm(void* handle, const char* uid, DataCacheSuite* cache,
                                     const void* params, int32_t paramsSize,
                                     const void** outResult, int32_t* outResultSize,
                                     PluginHostSuite* host) {
  Levels* levels = (Levels*)handle;
  (void)uid;
  PList_Reset(&levels->result);
  PListCursor cursor;
  PListEntry entry;
  PList_Open(&cursor, params, paramsSize);
  const QorError result = PList_Find(cursor, "ImageDataPtr", &entry)
                              ? MeasureImageCommand(levels, cursor)
                              : ReadTrack(levels, cache, host);
  if (result == kQorError_NoError) {
    *outResult = levels->result.data;
    *outResultSize = levels->result.size;
  }
  return result;
}

static QorError DeleteTemporaryInfo(void* handle, const char* assetReference,
                                    const char* cacheFilePath) {
  (void)handle;
  (void)assetReference;
  (void)cacheFilePath;
  return kQorError_NoError; /* this plug-in keeps nothing outside the data cache */
}

/* ---- The exports -------------------------------------------------------------------------------- */

QOR_PLUGIN_EXPORT WPluginSetGetLogProcessorSuiteCallback_1_Function
    WPluginSetGetLogProcessorSuiteCallback_1;
QOR_PLUGIN_EXPORT WPluginInitialize_1_Function WPluginInitialize_1;
QOR_PLUGIN_EXPORT WPluginTerminate_1_Function WPluginTerminate_1;
QOR_PLUGIN_EXPORT WPluginSDKVersion_1_Function WPluginSDKVersion_1;
QOR_PLUGIN_EXPORT WPluginFactoryCreate_1_Function WPluginFactoryCreate_1;
QOR_PLUGIN_EXPORT WPluginFactoryDestroy_1_Function WPluginFactoryDestroy_1;
QOR_PLUGIN_EXPORT WPluginFactoryGetInfo_1_Function WPluginFactoryGetInfo_1;
QOR_PLUGIN_EXPORT WPluginGetSuite_1_Function WPluginGetSuite_1;

QorError WPluginSetGetLogProcessorSuiteCallback_1(QorGetLogProcessorSuiteCallback callback) {
  gGetLog = callback;
  return kQorError_NoError;
}

QorError WPluginInitialize_1(const char* modulePath) {
  (void)modulePath;
  return kQorError_NoError;
}

QorError WPluginTerminate_1(void) { return kQorError_NoError; }

int32_t WPluginSDKVersion_1(void) { return QOR_PLUGIN_SUITE_VERSION; }

QorError WPluginFactoryCreate_1(const char* uid, void** outHandle) {
  LevelsKind kind;
  if (outHandle == NULL || !KindOf(uid, &kind)) return kQorError_PluginNotAvailable;
  Levels* levels = (Levels*)calloc(1, sizeof(Levels));
  if (levels == NULL) return kQorError_OutOfMemory;
  levels->kind = kind;
  levels->uid = kUIDs[kind];
  levels->floorDBFS = LEVELS_DEFAULT_FLOOR_DBFS;
  BuildSchemas(levels);
  if (levels->paramSchema.bytes.failed || levels->resultSchema.bytes.failed) {
    WPluginFactoryDestroy_1(levels);
    return kQorError_OutOfMemory;
  }
  *outHandle = levels;
  return kQorError_NoError;
}

QorError WPluginFactoryDestroy_1(void* handle) {
  Levels* levels = (Levels*)handle;
  if (levels == NULL) return kQorError_InvalidParameter;
  PList_Free(&levels->sample);
  PList_Free(&levels->result);
  PList_Free(&levels->paramSchema.bytes);
  PList_Free(&levels->resultSchema.bytes);
  free(levels);
  return kQorError_NoError;
}

QorError WPluginFactoryGetInfo_1(const char* uid, PluginInfo* outInfo) {
  LevelsKind kind;
  if (outInfo == NULL || !KindOf(uid, &kind)) return kQorError_PluginNotAvailable;
  outInfo->audioOnly = kind == kLevelsAudio;
  outInfo->videoOnly = kind == kLevelsVideo;
  outInfo->stillImages = kind == kLevelsImage;
  outInfo->needsMedia = 0; /* the feature reads the data cache only */
  return kQorError_NoError;
}

QorError WPluginGetSuite_1(int32_t version, void* handle, PluginSuite* outSuite) {
  (void)handle;
  if (version != QOR_PLUGIN_SUITE_VERSION || outSuite == NULL) return kQorError_InvalidParameter;
  outSuite->GetUIDs = GetUIDs;
  outSuite->InitializeForIngest = InitializeForIngest;
  outSuite->FinalizeIngest = FinalizeIngest;
  outSuite->SelectMediaFormat = SelectMediaFormat;
  outSuite->GetFrameWindow = GetFrameWindow;
  outSuite->ProcessFrame = ProcessFrame;
  outSuite->GetFeatureAlgorithmDataFormat = GetFeatureAlgorithmDataFormat;
  outSuite->CallFeatureAlgorithm = CallFeatureAlgorithm;
  outSuite->DeleteTemporaryInfo = DeleteTemporaryInfo;
  return kQorError_NoError;
}
