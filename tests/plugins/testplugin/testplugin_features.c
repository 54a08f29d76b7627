/* The test plug-in's feature algorithms of TestPluginFeatures.h. Like testplugin.c it is written as
 * a plug-in author would, against the public headers only, with a small property-list reader and
 * writer of its own. */
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include "TestPluginFeatures.h"

/* ---- Bytes and property-list records ---------------------------------------------------------- */

typedef struct FeatureBytes {
  uint8_t* data;
  int32_t size;
  int32_t capacity;
} FeatureBytes;

static int Append(FeatureBytes* bytes, const void* data, int32_t count) {
  if (count <= 0) return 1;
  if (bytes->size + count > bytes->capacity) {
    int32_t capacity = bytes->capacity < 64 ? 64 : bytes->capacity;
    while (capacity < bytes->size + count) capacity *= 2;
    uint8_t* grown = (uint8_t*)realloc(bytes->data, (size_t)capacity);
    if (grown == NULL) return 0;
    bytes->data = grown;
    bytes->capacity = capacity;
  }
  if (data != NULL) {
    memcpy(bytes->data + bytes->size, data, (size_t)count);
  } else {
    memset(bytes->data + bytes->size, 0, (size_t)count);
  }
  bytes->size += count;
  return 1;
}

static void Free(FeatureBytes* bytes) {
  free(bytes->data);
  memset(bytes, 0, sizeof(*bytes));
}

static uint32_t ReadU32(const uint8_t* at) {
  return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
         ((uint32_t)at[3] << 24);
}

static void PutU32(FeatureBytes* bytes, uint32_t value) {
  uint8_t le[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                   (uint8_t)(value >> 24)};
  Append(bytes, le, 4);
}

static void PutSized(FeatureBytes* bytes, uint32_t code, const void* data, int32_t size) {
  PutU32(bytes, QOR_PROPERTY_LIST_MAGIC + code);
  PutU32(bytes, (uint32_t)size);
  Append(bytes, data, size);
}

static void PutName(FeatureBytes* bytes, const char* name) {
  PutSized(bytes, kPropertyCode_Name, name, (int32_t)strlen(name) + 1);
}

static void PutInt32(FeatureBytes* bytes, const char* name, int32_t value) {
  PutName(bytes, name);
  PutU32(bytes, QOR_PROPERTY_LIST_MAGIC + kPropertyCode_SInt32);
  PutU32(bytes, (uint32_t)value);
}

static void PutString(FeatureBytes* bytes, const char* name, const char* value) {
  PutName(bytes, name);
  PutSized(bytes, kPropertyCode_String, value, (int32_t)strlen(value) + 1);
}

static void PutBinary(FeatureBytes* bytes, const char* name, const void* data, int32_t size) {
  PutName(bytes, name);
  PutSized(bytes, kPropertyCode_Binary, data, size);
}

/* The length of the record at offset (a node's begin record only), or -1 when it does not fit. */
static int64_t RecordLength(const uint8_t* data, int64_t size, int64_t offset, uint32_t magic) {
  if (offset + 8 > size) return -1;
  uint32_t type = ReadU32(data + offset);
  if ((type & ~63u) != magic) return -1;
  switch (type & 63u) {
    case kPropertyCode_NodeBegin:
    case kPropertyCode_Container:
    case kPropertyCode_SInt32:
    case kPropertyCode_UInt32:
    case kPropertyCode_LevelEnd:
    case kPropertyCode_Bool:
      return 8;
    case kPropertyCode_Float64:
    case kPropertyCode_SInt64:
    case kPropertyCode_Fixed12:
      return offset + 12 <= size ? 12 : -1;
    default: {
      int64_t length = 8 + (int64_t)ReadU32(data + offset + 4);
      return offset + length <= size ? length : -1;
    }
  }
}

/* The extent of the top-level value named name: 1 with its offset and length (a node with its
 * content and level end), else 0. */
static int FindValue(const void* listData, int32_t listSize, const char* name, int64_t* outOffset,
                     int64_t* outLength) {
  const uint8_t* data = (const uint8_t*)listData;
  int64_t size = listSize;
  if (data == NULL || size < 8) return 0;
  uint32_t magic = ReadU32(data) & ~63u;
  size_t nameLength = strlen(name) + 1;
  int depth = 0;
  int64_t offset = 0;
  while (offset < size) {
    int64_t length = RecordLength(data, size, offset, magic);
    if (length < 0) return 0;
    uint32_t code = ReadU32(data + offset) & 63u;
    if (code == kPropertyCode_Name && depth == 0 && ReadU32(data + offset + 4) == nameLength &&
        memcmp(data + offset + 8, name, nameLength) == 0) {
      int64_t value = offset + length;
      int64_t end = value;
      int valueDepth = 0;
      do {
        int64_t step = RecordLength(data, size, end, magic);
        if (step < 0) return 0;
        uint32_t valueCode = ReadU32(data + end) & 63u;
        if (valueCode == kPropertyCode_NodeBegin || valueCode == kPropertyCode_Container) {
          ++valueDepth;
        } else if (valueCode == kPropertyCode_LevelEnd) {
          --valueDepth;
        }
        end += step;
      } while (valueDepth > 0);
      *outOffset = value;
      *outLength = end - value;
      return 1;
    }
    if (code == kPropertyCode_NodeBegin || code == kPropertyCode_Container) {
      ++depth;
    } else if (code == kPropertyCode_LevelEnd) {
      --depth;
    }
    offset += length;
  }
  return 0;
}

static int32_t Int32Of(const void* params, int32_t size, const char* name, int32_t fallback) {
  int64_t offset;
  int64_t length;
  const uint8_t* data = (const uint8_t*)params;
  if (!FindValue(params, size, name, &offset, &length) || length != 8) return fallback;
  if ((ReadU32(data + offset) & 63u) != kPropertyCode_SInt32) return fallback;
  return (int32_t)ReadU32(data + offset + 4);
}

/* The text of the string named name, or null. */
static const char* StringOf(const void* params, int32_t size, const char* name) {
  int64_t offset;
  int64_t length;
  const uint8_t* data = (const uint8_t*)params;
  if (!FindValue(params, size, name, &offset, &length) || length < 9) return NULL;
  if ((ReadU32(data + offset) & 63u) != kPropertyCode_String) return NULL;
  if (data[offset + length - 1] != 0) return NULL;
  return (const char*)(data + offset + 8);
}

/* ---- A list behind a PropertyListSuite, as the host table wants one ---------------------------- */

typedef struct FeatureList {
  PropertyListSuite suite;
  FeatureBytes bytes;
} FeatureList;

static const void* ListGetData(PropertyListSuite* suite) {
  return ((FeatureList*)suite->context)->bytes.data;
}
static int32_t ListGetSize(PropertyListSuite* suite) {
  return ((FeatureList*)suite->context)->bytes.size;
}
static QorError ListSetData(PropertyListSuite* suite, const void* data, int32_t size) {
  FeatureList* list = (FeatureList*)suite->context;
  if (size < 0 || (data == NULL && size > 0)) return kQorError_InvalidParameter;
  list->bytes.size = 0;
  return Append(&list->bytes, data, size) ? kQorError_NoError : kQorError_OutOfMemory;
}

static void ListInit(FeatureList* list) {
  memset(list, 0, sizeof(*list));
  list->suite.context = list;
  list->suite.GetData = ListGetData;
  list->suite.GetSize = ListGetSize;
  list->suite.SetData = ListSetData;
}

/* ---- Per-instance results ------------------------------------------------------------------- */

typedef struct Results {
  struct Results* next;
  void* handle;
  FeatureBytes result;
  int32_t blobSize; /* the size the prebuilt blob list holds; -1 before the first */
} Results;

static atomic_flag gResultsLock = ATOMIC_FLAG_INIT;
static Results* gResults = NULL;

static void LockResults(void) {
  while (atomic_flag_test_and_set_explicit(&gResultsLock, memory_order_acquire)) {
  }
}
static void UnlockResults(void) { atomic_flag_clear_explicit(&gResultsLock, memory_order_release); }

static Results* ResultsOf(void* handle) {
  LockResults();
  Results* results = gResults;
  while (results != NULL && results->handle != handle) results = results->next;
  if (results == NULL) {
    results = (Results*)calloc(1, sizeof(Results));
    if (results != NULL) {
      results->handle = handle;
      results->blobSize = -1;
      results->next = gResults;
      gResults = results;
    }
  }
  UnlockResults();
  return results;
}

void TestPluginFeatureForget(void* handle) {
  LockResults();
  Results** link = &gResults;
  while (*link != NULL && (*link)->handle != handle) link = &(*link)->next;
  Results* found = *link;
  if (found != NULL) *link = found->next;
  UnlockResults();
  if (found != NULL) {
    Free(&found->result);
    free(found);
  }
}

/* ---- The features --------------------------------------------------------------------------- */

static QorError CacheFeature(FeatureBytes* result, DataCacheSuite* cache, const void* params,
                             int32_t paramsSize) {
  if (cache != NULL && cache->GetFilename != NULL) {
    const char* path = NULL;
    if (cache->GetFilename(cache, &path) == kQorError_NoError && path != NULL) {
      PutString(result, "CachePath", path);
    }
  }
  if (cache != NULL && cache->Add != NULL && Int32Of(params, paramsSize, "Write", 0) == 1) {
    static const char kPayload[] = "test.cache sample";
    SampleData sample;
    memset(&sample, 0, sizeof(sample));
    sample.mGUID = TESTPLUGIN_CACHE_TRACK;
    sample.mTimeStamp.num = Int32Of(params, paramsSize, "Time", 0);
    sample.mTimeStamp.denom = 1;
    sample.mSize = (int32_t)sizeof(kPayload);
    sample.mData = (void*)kPayload;
    if (cache->Add(cache, &sample)) PutInt32(result, "Wrote", 1);
  }
  return Int32Of(params, paramsSize, "Code", 0);
}

static QorError MediaFeature(FeatureBytes* result, PluginHostSuite* host) {
  if (host == NULL || host->GetMediaAccessSuite == NULL) return kQorError_InvalidParameter;
  MediaAccessSuite* media = NULL;
  QorError code = host->GetMediaAccessSuite(host->host, &media);
  PutInt32(result, "MediaCode", code);
  if (media != NULL && media->GetVideoFormat != NULL) {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelFormat = 0;
    int32_t maxBytes = 0;
    SFrac64 duration;
    SFrac64 rate;
    memset(&duration, 0, sizeof(duration));
    memset(&rate, 0, sizeof(rate));
    QorError video =
        media->GetVideoFormat(media, &width, &height, &pixelFormat, &duration, &rate, &maxBytes);
    PutInt32(result, "VideoCode", video);
    PutInt32(result, "Width", width);
    PutInt32(result, "Height", height);
  }
  return kQorError_NoError;
}

static QorError HostFeature(FeatureBytes* result, const void* params, int32_t paramsSize,
                            PluginHostSuite* host) {
  if (host == NULL) return kQorError_InvalidParameter;
  int32_t word = Int32Of(params, paramsSize, "Call", 0);
  int32_t repeat = Int32Of(params, paramsSize, "Repeat", 1);
  int nullOut = Int32Of(params, paramsSize, "NullOut", 0) == 1;
  const char* target = StringOf(params, paramsSize, "Target");
  int32_t nestedDepth = Int32Of(params, paramsSize, "NestedDepth", -1);

  FeatureBytes codes;
  memset(&codes, 0, sizeof(codes));
  FeatureList first;
  FeatureList second;
  ListInit(&first);
  ListInit(&second);
  int pointerSet = 0;
  for (int32_t i = 0; i < repeat; ++i) {
    QorError code = kQorError_InvalidParameter;
    first.bytes.size = 0;
    second.bytes.size = 0;
    switch (word) {
      case 1:
        if (host->CallFeatureAlgorithm != NULL) {
          FeatureList nested;
          ListInit(&nested);
          if (nestedDepth >= 0) PutInt32(&nested.bytes, "Depth", nestedDepth);
          code = host->CallFeatureAlgorithm(host->host, target, &nested.suite, &first.suite);
          Free(&nested.bytes);
        }
        break;
      case 2:
        if (host->GetFeatureAlgorithmDataFormat != NULL) {
          code = host->GetFeatureAlgorithmDataFormat(host->host, target, &first.suite,
                                                     &second.suite);
        }
        break;
      case 3:
        if (host->GetRawAnalyzerParameters != NULL) {
          code = host->GetRawAnalyzerParameters(host->host, target, &first.suite);
        }
        break;
      case 4:
        if (host->GetMediaAccessSuite != NULL) {
          MediaAccessSuite* media = NULL;
          code = host->GetMediaAccessSuite(host->host, nullOut ? NULL : &media);
          pointerSet = media != NULL;
        }
        break;
      case 5:
        if (host->GetProgressStatus != NULL) {
          IProgressStatusSuite* progress = NULL;
          code = host->GetProgressStatus(host->host, nullOut ? NULL : &progress);
          pointerSet = progress != NULL;
        }
        break;
      default:
        break;
    }
    Append(&codes, &code, (int32_t)sizeof(code));
  }
  PutBinary(result, "Codes", codes.data, codes.size);
  switch (word) {
    case 1:
      PutBinary(result, "Result", first.bytes.data, first.bytes.size);
      break;
    case 2:
      PutBinary(result, "ParamSchema", first.bytes.data, first.bytes.size);
      PutBinary(result, "ResultSchema", second.bytes.data, second.bytes.size);
      break;
    case 3:
      PutBinary(result, "Parameters", first.bytes.data, first.bytes.size);
      break;
    case 4:
    case 5:
      PutInt32(result, "Pointer", pointerSet);
      break;
    default:
      break;
  }
  Free(&codes);
  Free(&first.bytes);
  Free(&second.bytes);
  return kQorError_NoError;
}

static QorError BlobFeature(Results* results, const void* params, int32_t paramsSize) {
  int32_t size = Int32Of(params, paramsSize, "ResultSize", 0);
  if (size < 0) size = 0;
  if (results->blobSize != size) {
    results->result.size = 0;
    PutBinary(&results->result, "Blob", NULL, size);
    results->blobSize = size;
  }
  return kQorError_NoError;
}

static QorError CodeFeature(FeatureBytes* result, const void* params, int32_t paramsSize) {
  int32_t code = Int32Of(params, paramsSize, "Code", 0);
  PutString(result, "Answer", "code");
  PutInt32(result, "Code", code);
  int64_t offset;
  int64_t length;
  if (FindValue(params, paramsSize, "ResultQorError", &offset, &length)) {
    PutName(result, "QorError");
    Append(result, (const uint8_t*)params + offset, (int32_t)length);
  }
  return code;
}

int TestPluginFeatureCall(void* handle, const char* uid, DataCacheSuite* cache,
                          const void* params, int32_t paramsSize, const void** outResult,
                          int32_t* outResultSize, PluginHostSuite* host, QorError* outCode) {
  if (uid == NULL) return 0;
  int isCache = strcmp(uid, TESTPLUGIN_UID_CACHE) == 0;
  int isMedia = strcmp(uid, TESTPLUGIN_UID_MEDIA) == 0;
  int isHost = strcmp(uid, TESTPLUGIN_UID_HOST) == 0;
  int isBlob = strcmp(uid, TESTPLUGIN_UID_BLOB) == 0;
  int isCode = strcmp(uid, "test.code") == 0;
  if (!isCache && !isMedia && !isHost && !isBlob && !isCode) return 0;

  Results* results = ResultsOf(handle);
  if (results == NULL) {
    *outCode = kQorError_OutOfMemory;
    return 1;
  }
  QorError code = kQorError_NoError;
  if (isBlob) {
    code = BlobFeature(results, params, paramsSize);
  } else {
    results->result.size = 0;
    results->blobSize = -1;
    if (isCache) code = CacheFeature(&results->result, cache, params, paramsSize);
    if (isMedia) code = MediaFeature(&results->result, host);
    if (isHost) code = HostFeature(&results->result, params, paramsSize, host);
    if (isCode) code = CodeFeature(&results->result, params, paramsSize);
  }
  if (outResult != NULL) *outResult = results->result.data;
  if (outResultSize != NULL) *outResultSize = results->result.size;
  *outCode = code;
  return 1;
}

void TestPluginFeatureInfo(const char* uid, PluginInfo* outInfo) {
  if (uid == NULL || outInfo == NULL) return;
  if (strcmp(uid, TESTPLUGIN_UID_MEDIA) == 0) outInfo->needsMedia = 1;
}
