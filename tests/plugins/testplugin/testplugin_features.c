/* The test plug-in's feature algorithms of TestPluginFeatures.h. Like testplugin.c it is written as
 * a plug-in author would, against the public headers only, with the shared C property-list reader and
 * writer of the tests. */
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "QorCPropertyList.h"
#include "TestPluginFeatures.h"

/* Bytes and records come from the shared C writer and reader (QorCPropertyList.h). */

/* ---- A list behind a PropertyListSuite, as the host table wants one ---------------------------- */

typedef struct FeatureList {
  /* ListInit stores the list's own address in suite.context, so a FeatureList has to stay where it
     was initialised. A copied or moved one would still act on the old object. */
  PropertyListSuite suite;
  QorPLBytes bytes;
} FeatureList;

/* Hands out the list's own storage rather than a copy, so a later SetData on the same list can
   change or move what the caller sees. */
static const void* ListGetData(PropertyListSuite* suite) {
  return ((FeatureList*)suite->context)->bytes.data;
}
static int32_t ListGetSize(PropertyListSuite* suite) {
  return ((FeatureList*)suite->context)->bytes.size;
}
/* Replaces the contents instead of adding to them. NULL with size 0 is accepted and clears the
   list, while NULL with a positive size is refused. The old size is dropped before the append, so
   after kQorError_OutOfMemory the former contents are gone too. */
static QorError ListSetData(PropertyListSuite* suite, const void* data, int32_t size) {
  FeatureList* list = (FeatureList*)suite->context;
  if (size < 0 || (data == NULL && size > 0)) return kQorError_InvalidParameter;
  list->bytes.size = 0;
  return QorPL_Append(&list->bytes, data, size) ? kQorError_NoError : kQorError_OutOfMemory;
}

/* Starts with an empty list. The bytes it gathers later belong to the caller, who releases them
   with QorPL_Free. */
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
  /* TestPluginFeatureCall hands out a pointer into these bytes, so they must outlive the call.
     They hold until the next call for the same handle or until TestPluginFeatureForget. */
  QorPLBytes result;
  int32_t blobSize; /* the size the prebuilt blob list holds; -1 before the first */
} Results;

/* Guards the links of the gResults list, not the contents of the records on it. */
static atomic_flag gResultsLock = ATOMIC_FLAG_INIT;
static Results* gResults = NULL;

static void LockResults(void) {
  /* Spins without sleeping, which suits the short sections it guards: a list walk and at most one
     calloc. Acquire here pairs with release in UnlockResults, so a thread sees the links the
     previous holder wrote. */
  while (atomic_flag_test_and_set_explicit(&gResultsLock, memory_order_acquire)) {
  }
}
static void UnlockResults(void) { atomic_flag_clear_explicit(&gResultsLock, memory_order_release); }

/* Finds the record of a handle or adds one at the head, so NULL means the allocation failed.
   Search and insert share one lock, or two threads could add the same handle twice. Callers use
   the record after the lock is released, so calls for one handle must not overlap each other or
   TestPluginFeatureForget. */
static Results* ResultsOf(void* handle) {
  LockResults();
  Results* results = gResults;
  while (results != NULL && results->handle != handle) results = results->next;
  if (results == NULL) {
    results = (Results*)calloc(1, sizeof(Results));
    if (results != NULL) {
      results->handle = handle;
      /* No size BlobFeature asks for is negative, so -1 makes its first call build the list. */
      results->blobSize = -1;
      results->next = gResults;
      gResults = results;
    }
  }
  UnlockResults();
  return results;
}

/* Unlinks the record under the lock and frees it afterwards, which keeps the locked section short.
   A handle without a record is ignored. Result pointers handed out earlier for this handle become
   invalid. */
void TestPluginFeatureForget(void* handle) {
  LockResults();
  /* Walking the address of each link lets the head and a middle record be removed by the same
     assignment. */
  Results** link = &gResults;
  while (*link != NULL && (*link)->handle != handle) link = &(*link)->next;
  Results* found = *link;
  if (found != NULL) *link = found->next;
  UnlockResults();
  if (found != NULL) {
    QorPL_Free(&found->result);
    free(found);
  }
}

/* ---- The features --------------------------------------------------------------------------- */

/* The payload a read word hands to a record's SetData, copied. */
typedef struct PayloadCopy {
  QorPLBytes bytes;
  /* Stays 0 from the memset when CopyPayload is not reached, so a read that reports success
     without delivering anything adds no "Payload". */
  int ok;
} PayloadCopy;

/* Called back by the host's ReadSampleByIndex while CacheFeature waits, with mContext leading to
   the PayloadCopy on its stack. A sample without a UID is refused. */
static bool CopyPayload(SampleData* self, const AvTime* time, const void* payload, int32_t size,
                        const char* uid) {
  (void)time;
  PayloadCopy* copy = (PayloadCopy*)self->mContext;
  copy->bytes.size = 0;
  copy->ok = uid != NULL && uid[0] != '\0' && QorPL_Append(&copy->bytes, payload, size);
  /* An empty payload is judged by the UID alone, whatever the append returned for zero bytes. */
  if (size == 0) copy->ok = uid != NULL && uid[0] != '\0';
  return copy->ok != 0;
}

/* Cache results are reported as entries: a step that fails or is unavailable leaves its entry out.
   The returned code is simply the "Code" number of the parameters, so a caller can combine any
   return code with a filled result. */
static QorError CacheFeature(QorPLBytes* result, DataCacheSuite* cache, const void* params,
                             int32_t paramsSize) {
  if (cache != NULL && cache->GetFilename != NULL) {
    const char* path = NULL;
    if (cache->GetFilename(cache, &path) == kQorError_NoError && path != NULL) {
      QorPL_PutString(result, "CachePath", path);
    }
  }
  if (cache != NULL && cache->Add != NULL && QorPL_Int32Of(params, paramsSize, "Write", 0) == 1) {
    static const char kPayload[] = "test.cache sample";
    SampleData sample;
    memset(&sample, 0, sizeof(sample));
    sample.mGUID = TESTPLUGIN_CACHE_TRACK;
    /* With "Time" 5 the sample is stamped 5/1, so only whole values can be written. */
    sample.mTimeStamp.num = QorPL_Int32Of(params, paramsSize, "Time", 0);
    sample.mTimeStamp.denom = 1;
    /* sizeof counts the terminating zero: the text has 17 characters, so 18 bytes are stored. */
    sample.mSize = (int32_t)sizeof(kPayload);
    sample.mData = (void*)kPayload;
    if (cache->Add(cache, &sample)) QorPL_PutInt32(result, "Wrote", 1);
  }
  /* What the table reads of one track ("Track", default the track above, as the file was when it
   * was opened): "HasTrack", "Count", "First", "Last" and the payload of sample "Index". */
  const char* track = QorPL_StringOf(params, paramsSize, "Track");
  if (track == NULL) track = TESTPLUGIN_CACHE_TRACK;
  if (cache != NULL && cache->HasUid != NULL && cache->GetKeyFromUid != NULL) {
    int hasTrack = cache->HasUid(cache, track) ? 1 : 0;
    QorPL_PutInt32(result, "HasTrack", hasTrack);
    if (hasTrack) {
      int32_t key = cache->GetKeyFromUid(cache, track);
      QorPL_PutInt32(result, "Count", cache->GetSampleCount(cache, &key));
      QorPL_PutDouble(result, "First", cache->GetFirstSampleTime(cache, &key));
      QorPL_PutDouble(result, "Last", cache->GetLastSampleTime(cache, &key));
      /* Index 0 is a real sample, so the default has to be negative to mean that no payload was
         asked for. */
      int32_t index = QorPL_Int32Of(params, paramsSize, "Index", -1);
      if (index >= 0) {
        PayloadCopy copy;
        memset(&copy, 0, sizeof(copy));
        SampleData out;
        memset(&out, 0, sizeof(out));
        out.mContext = &copy;
        out.SetData = CopyPayload;
        /* Both conditions are needed: the host has to report success and CopyPayload has to have
           accepted the sample. */
        if (cache->ReadSampleByIndex(cache, key, index, &out) && copy.ok) {
          QorPL_PutBinary(result, "Payload", copy.bytes.data, copy.bytes.size);
        }
        QorPL_Free(&copy.bytes);
      }
    }
  }
  int32_t code = QorPL_Int32Of(params, paramsSize, "Code", 0);
  QorPL_PutInt32(result, "Code", code);
  return code;
}

/* What the host answers is recorded as data in "MediaCode" and "VideoCode", and the feature itself
   still returns kQorError_NoError. Only a host without GetMediaAccessSuite makes it fail. */
static QorError MediaFeature(QorPLBytes* result, PluginHostSuite* host) {
  if (host == NULL || host->GetMediaAccessSuite == NULL) return kQorError_InvalidParameter;
  MediaAccessSuite* media = NULL;
  QorError code = host->GetMediaAccessSuite(host->host, &media);
  QorPL_PutInt32(result, "MediaCode", code);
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
    QorPL_PutInt32(result, "VideoCode", video);
    QorPL_PutInt32(result, "Width", width);
    QorPL_PutInt32(result, "Height", height);
  }
  return kQorError_NoError;
}

/* "Call" picks one host function, 1 to 5, and "Repeat" says how often to call it. Each call's code
   goes into "Codes", so a failing host call does not make this feature fail. */
static QorError HostFeature(QorPLBytes* result, const void* params, int32_t paramsSize,
                            PluginHostSuite* host) {
  if (host == NULL) return kQorError_InvalidParameter;
  int32_t word = QorPL_Int32Of(params, paramsSize, "Call", 0);
  int32_t repeat = QorPL_Int32Of(params, paramsSize, "Repeat", 1);
  int nullOut = QorPL_Int32Of(params, paramsSize, "NullOut", 0) == 1;
  const char* target = QorPL_StringOf(params, paramsSize, "Target");
  int32_t nestedDepth = QorPL_Int32Of(params, paramsSize, "NestedDepth", -1);

  QorPLBytes codes;
  memset(&codes, 0, sizeof(codes));
  FeatureList first;
  FeatureList second;
  ListInit(&first);
  ListInit(&second);
  int pointerSet = 0;
  for (int32_t i = 0; i < repeat; ++i) {
    /* Remains in place for an unknown word or a function the host table lacks, so "Codes" still
       gets one value per round. */
    QorError code = kQorError_InvalidParameter;
    /* Clearing both lists each round leaves the output of the last round alone in the result. */
    first.bytes.size = 0;
    second.bytes.size = 0;
    switch (word) {
      case 1:
        if (host->CallFeatureAlgorithm != NULL) {
          FeatureList nested;
          ListInit(&nested);
          /* A negative depth adds no entry, so the called feature receives an empty parameter
             list. */
          if (nestedDepth >= 0) QorPL_PutInt32(&nested.bytes, "Depth", nestedDepth);
          code = host->CallFeatureAlgorithm(host->host, target, &nested.suite, &first.suite);
          QorPL_Free(&nested.bytes);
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
          /* With "NullOut" 1 the host gets a NULL out pointer, media stays NULL, and "Pointer" is
             reported as 0. */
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
    /* Codes are appended as raw values in call order: "Repeat" 3 gives three of them, and 0 or
       less gives an empty "Codes". */
    QorPL_Append(&codes, &code, (int32_t)sizeof(code));
  }
  QorPL_PutBinary(result, "Codes", codes.data, codes.size);
  switch (word) {
    case 1:
      QorPL_PutBinary(result, "Result", first.bytes.data, first.bytes.size);
      break;
    case 2:
      QorPL_PutBinary(result, "ParamSchema", first.bytes.data, first.bytes.size);
      QorPL_PutBinary(result, "ResultSchema", second.bytes.data, second.bytes.size);
      break;
    case 3:
      QorPL_PutBinary(result, "Parameters", first.bytes.data, first.bytes.size);
      break;
    case 4:
    case 5:
      QorPL_PutInt32(result, "Pointer", pointerSet);
      break;
    default:
      break;
  }
  QorPL_Free(&codes);
  QorPL_Free(&first.bytes);
  QorPL_Free(&second.bytes);
  return kQorError_NoError;
}

/* Rebuilds the list only when the size differs from the prebuilt one, so repeated calls with one
   size return the same bytes without building them again. A negative size counts as 0. */
static QorError BlobFeature(Results* results, const void* params, int32_t paramsSize) {
  int32_t size = QorPL_Int32Of(params, paramsSize, "ResultSize", 0);
  if (size < 0) size = 0;
  if (results->blobSize != size) {
    results->result.size = 0;
    QorPL_PutBinary(&results->result, "Blob", NULL, size);
    results->blobSize = size;
  }
  return kQorError_NoError;
}

static QorError CodeFeature(QorPLBytes* result, const void* params, int32_t paramsSize) {
  int32_t code = QorPL_Int32Of(params, paramsSize, "Code", 0);
  QorPL_PutString(result, "Answer", "code");
  QorPL_PutInt32(result, "Code", code);
  int64_t offset;
  int64_t length;
  /* The value is copied with its leading type word, so it appears under "QorError" in whatever
     type the caller gave it. */
  if (QorPL_FindValue(params, paramsSize, "ResultQorError", &offset, &length)) {
    QorPL_PutName(result, "QorError");
    QorPL_Append(result, (const uint8_t*)params + offset, (int32_t)length);
  }
  return code;
}

/* A small number per calling thread, handed out in the order the threads first ask. */
static atomic_int gNextThreadNumber = 1;
/* 0 marks a thread without a number, which is why the shared counter starts at 1. */
static _Thread_local int32_t tThreadNumber = 0;

static int32_t ThreadNumber(void) {
  /* The add returns the value before it, so the first thread to ask gets 1 and the next gets 2,
     even when they ask together. */
  if (tThreadNumber == 0) tThreadNumber = (int32_t)atomic_fetch_add(&gNextThreadNumber, 1);
  return tThreadNumber;
}

/* True when the host's progress table (host word 5) says the work is to stop. */
static int HostAborted(PluginHostSuite* host) {
  /* A missing function, a failed call or a NULL table all count as not aborted, so the work goes
     on. */
  if (host == NULL || host->GetProgressStatus == NULL) return 0;
  IProgressStatusSuite* progress = NULL;
  if (host->GetProgressStatus(host->host, &progress) != kQorError_NoError || progress == NULL ||
      progress->IsAborted == NULL) {
    return 0;
  }
  return progress->IsAborted(progress) ? 1 : 0;
}

/* Sleeps ms milliseconds in slices of one; with poll set, stops with 12 once the host aborted. */
static QorError SleepSliced(int32_t ms, int poll, PluginHostSuite* host) {
  const struct timespec slice = {0, 1000000L};
  /* Counts slices rather than elapsed time, so the whole sleep can take longer than ms. Polling
     before each slice limits the wait for an abort to about one slice. */
  for (int32_t slept = 0; slept < ms; ++slept) {
    if (poll && HostAborted(host)) return kQorError_Aborted;
    nanosleep(&slice, NULL);
  }
  /* Asks once more after the last slice, or an abort during it would go unnoticed. */
  return (poll && HostAborted(host)) ? kQorError_Aborted : kQorError_NoError;
}

/* "NoOp" returns before anything is written, and an abort during the sleep does too, so both leave
   the result empty. After that, "ImageDataPtr" selects the checksum of an image, and without it
   the parameters are echoed. */
static QorError StillFeature(QorPLBytes* result, const void* params, int32_t paramsSize,
                             PluginHostSuite* host) {
  if (QorPL_Int32Of(params, paramsSize, "NoOp", 0) == 1) return kQorError_NoError;
  int32_t sleepMs = QorPL_Int32Of(params, paramsSize, "SleepMs", 0);
  if (sleepMs > 0) {
    int poll = QorPL_Int32Of(params, paramsSize, "PollAbort", 0) == 1;
    if (SleepSliced(sleepMs, poll, host) == kQorError_Aborted) return kQorError_Aborted;
  }
  const void* pointerBytes = NULL;
  int32_t pointerSize = 0;
  if (QorPL_BinaryOf(params, paramsSize, "ImageDataPtr", &pointerBytes, &pointerSize)) {
    /* The entry carries an address as raw bytes, so it has meaning only inside this process and
       must be exactly one pointer wide. */
    if (pointerSize != (int32_t)sizeof(void*)) return kQorError_InvalidParameter;
    const uint8_t* pixels = NULL;
    /* Copied rather than dereferenced, because bytes inside a property list need not be aligned
       for a pointer. */
    memcpy(&pixels, pointerBytes, sizeof(pixels));
    int32_t width = QorPL_Int32Of(params, paramsSize, "Width", 0);
    int32_t height = QorPL_Int32Of(params, paramsSize, "Height", 0);
    /* Start value of the 32-bit FNV-1a hash, which the loop continues by xor and then multiply. It
       remains the checksum when there are no pixels: 2166136261 appears as -2128831035 after the
       signed cast. */
    uint32_t hash = 2166136261u;
    if (pixels != NULL && width > 0 && height > 0) {
      /* Assumes four bytes per pixel and rows without padding. Widening before the multiplication
         keeps large images from overflowing 32 bits. */
      size_t count = (size_t)width * (size_t)height * 4u;
      for (size_t i = 0; i < count; ++i) {
        hash ^= pixels[i];
        hash *= 16777619u;
      }
    }
    QorPL_PutInt32(result, "Checksum", (int32_t)hash);
    QorPL_PutInt32(result, "Width", width);
    QorPL_PutInt32(result, "Height", height);
    int64_t offset;
    int64_t length;
    if (QorPL_FindValue(params, paramsSize, "MediaID", &offset, &length) && length == 8) {
      /* Of the 8 bytes, the first 4 are the type word, so the value starts 4 further on. */
      QorPL_PutInt32(result, "MediaID", (int32_t)QorPL_ReadU32((const uint8_t*)params + offset + 4));
    }
    QorPL_PutInt32(result, "Thread", ThreadNumber());
  } else {
    /* The echo is one node, so a later command of a chain still finds its own "Code" first. */
    QorPL_BeginNode(result, "Echo");
    if (params != NULL && paramsSize > 0) QorPL_Append(result, params, paramsSize);
    QorPL_EndNode(result);
  }
  return QorPL_Int32Of(params, paramsSize, "Code", 0);
}

/* Returns 0 for a UID it does not handle and leaves the out values alone, so the caller can try
   elsewhere. 1 means the UID was handled, even if it failed, and *outCode then tells how it went. */
int TestPluginFeatureCall(void* handle, const char* uid, DataCacheSuite* cache,
                          const void* params, int32_t paramsSize, const void** outResult,
                          int32_t* outResultSize, PluginHostSuite* host, QorError* outCode) {
  if (uid == NULL) return 0;
  int isCache = strcmp(uid, TESTPLUGIN_UID_CACHE) == 0;
  int isMedia = strcmp(uid, TESTPLUGIN_UID_MEDIA) == 0;
  int isHost = strcmp(uid, TESTPLUGIN_UID_HOST) == 0;
  int isBlob = strcmp(uid, TESTPLUGIN_UID_BLOB) == 0;
  int isCode = strcmp(uid, "test.code") == 0;
  int isStill = strcmp(uid, TESTPLUGIN_UID_STILL) == 0;
  if (!isCache && !isMedia && !isHost && !isBlob && !isCode && !isStill) return 0;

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
    /* The other features overwrite the buffer that held the blob, so its remembered size must be
       dropped. Otherwise the next blob call with that size would return their entries. */
    results->blobSize = -1;
    if (isCache) code = CacheFeature(&results->result, cache, params, paramsSize);
    if (isMedia) code = MediaFeature(&results->result, host);
    if (isHost) code = HostFeature(&results->result, params, paramsSize, host);
    if (isCode) code = CodeFeature(&results->result, params, paramsSize);
    if (isStill) code = StillFeature(&results->result, params, paramsSize, host);
  }
  /* Set whatever the code is, so a failing feature still delivers the entries it wrote before
     returning. */
  if (outResult != NULL) *outResult = results->result.data;
  if (outResultSize != NULL) *outResultSize = results->result.size;
  *outCode = code;
  return 1;
}

void TestPluginFeatureInfo(const char* uid, PluginInfo* outInfo) {
  if (uid == NULL || outInfo == NULL) return;
  /* Sets this one field for the media feature and leaves the rest of outInfo as the caller filled
     it. */
  if (strcmp(uid, TESTPLUGIN_UID_MEDIA) == 0) outInfo->needsMedia = 1;
}
