/* QORDataCache.h: the data cache as plug-ins see it.
 *
 * A plug-in receives a DataCacheSuite with every feature call that has a data cache (none
 * otherwise) and exchanges samples with it as SampleData records. The table belongs to the
 * library's transactional cache object: word 0 is that object, every function takes the table
 * itself first and acts on it. Reads answer from the cache file as it was when it was opened, so a
 * plug-in does not see its own added samples before the commit; word 1 writes into the pending
 * transaction. The table is valid for the length of the call that handed it out and has no lock:
 * call it on that call's thread only.
 *
 * Positions are data positions (the file offset of a record minus 8). Times are fractions of two
 * signed 64-bit integers (SFrac64Value, QORTypes.h); the invalid time has every byte 0xFF. Track
 * keys travel by value in words 4, 5 and 16 and by pointer in words 8, 9, 10, 12, 13 and 15.
 *
 * Every table is a struct of pointer-sized words and every record has a fixed layout; sizes and
 * offsets are asserted below. In C++ the types live in namespace QOR; in C they are plain names.
 */
#ifndef QOR_QORDATACACHE_H
#define QOR_QORDATACACHE_H

#include "QOR/QORTypes.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
namespace QOR {
class AvTime; /* QORFoundation's SFrac64.h: exactly the record SFrac64Value */
#endif

/* ---- Sample records ------------------------------------------------------------------------- */

struct SampleData;

/* Fills a record's owner with one sample. The pointers are valid only during the call: the owner
 * copies what it keeps. Answers false when the owner could not take the sample. */
typedef bool (*SampleDataSetDataFunction)(struct SampleData* self, const AvTime* time,
                                          const void* payload, int32_t size, const char* uid);

/* One sample: a track UID, a time and a payload.
 * A record handed to Add is only read (mGUID, mTimeStamp, mSize, mData). A record handed to a read
 * word is only written through its SetData callback, which the table calls with the record itself
 * and the sample read; mContext is the owner's and is never read by the library. */
typedef struct SampleData {
  void* mContext;                    /* the owner's word, handed back through self */
  const char* mGUID;                 /* the track UID: NUL-terminated UTF-8 */
  SFrac64Value mTimeStamp;           /* the sample's time in seconds, as a fraction */
  int32_t mSize;                     /* payload bytes; 0 for none */
  void* mData;                       /* the payload; null for none (Add then stores mSize zeros) */
  SampleDataSetDataFunction SetData; /* the owner's refill callback */
} SampleData;

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
QOR_STATIC_ASSERT(sizeof(SampleData) == 56, "SampleData is 56 bytes (LP64)");
QOR_STATIC_ASSERT(offsetof(SampleData, mContext) == 0, "SampleData.mContext at 0");
QOR_STATIC_ASSERT(offsetof(SampleData, mGUID) == 8, "SampleData.mGUID at 8");
QOR_STATIC_ASSERT(offsetof(SampleData, mTimeStamp) == 16, "SampleData.mTimeStamp at 16");
QOR_STATIC_ASSERT(offsetof(SampleData, mSize) == 32, "SampleData.mSize at 32");
QOR_STATIC_ASSERT(offsetof(SampleData, mData) == 40, "SampleData.mData at 40");
QOR_STATIC_ASSERT(offsetof(SampleData, SetData) == 48, "SampleData.SetData at 48");
#else
QOR_STATIC_ASSERT(sizeof(SampleData) == 36, "SampleData is 36 bytes (ILP32)");
QOR_STATIC_ASSERT(offsetof(SampleData, mGUID) == 4, "SampleData.mGUID at 4");
QOR_STATIC_ASSERT(offsetof(SampleData, mTimeStamp) == 8, "SampleData.mTimeStamp at 8");
QOR_STATIC_ASSERT(offsetof(SampleData, mSize) == 24, "SampleData.mSize at 24");
QOR_STATIC_ASSERT(offsetof(SampleData, mData) == 28, "SampleData.mData at 28");
QOR_STATIC_ASSERT(offsetof(SampleData, SetData) == 32, "SampleData.SetData at 32");
#endif

/* ---- The data cache table ------------------------------------------------------------------- */

/* 21 words. Reads act on the cache file as opened; a read word that fills a record calls the
 * record's SetData (see each word for when). Failed reads answer false, -1 or the invalid time. */
typedef struct DataCacheSuite {
  /* word 0: the owning cache object */
  void* context;
  /* word 1: adds a sample to the pending transaction (the payload is copied; a null payload with
   * a positive size stores zeros); false when it is refused or cannot be written */
  bool (*Add)(struct DataCacheSuite* suite, const SampleData* sample);
  /* word 2: reads the record at the cursor and moves the cursor to the next record in file order;
   * the callback is called also after a failure, with an empty sample (empty UID, invalid time,
   * no payload, size 0) */
  bool (*ReadNextSample)(struct DataCacheSuite* suite, SampleData* out);
  /* word 3: reads the last sample of the track at or before the time (seconds); the callback is
   * called only on success */
  bool (*ReadSampleAtTime)(struct DataCacheSuite* suite, const char* uid, double seconds,
                           SampleData* out);
  /* word 4: reads the index-th sample of the track in file order; the callback is called in any
   * case, with the empty sample after a failure */
  bool (*ReadSampleByIndex)(struct DataCacheSuite* suite, int32_t key, int32_t index,
                            SampleData* out);
  /* word 5: the sample a time selects: its time and position; after a failure *outTime is the
   * invalid time and *outPosition is untouched */
  bool (*FindSamplePosition)(struct DataCacheSuite* suite, int32_t key, const AvTime* time,
                             AvTime* outTime, int64_t* outPosition);
  /* word 6: moves the cursor */
  bool (*Seek)(struct DataCacheSuite* suite, const int64_t* position);
  /* word 7: the cursor */
  int64_t (*GetPosition)(struct DataCacheSuite* suite);
  /* word 8: the typical spacing of the track's samples in seconds; 0.0 for a track without
   * records, 1.0 (the invalid time) for a single sample */
  double (*EstimateSampleDuration)(struct DataCacheSuite* suite, const int32_t* key);
  /* word 9: the time of the track's last sample in seconds; 1.0 (the invalid time) on failure */
  double (*GetLastSampleTime)(struct DataCacheSuite* suite, const int32_t* key);
  /* word 10: the time of the track's first sample in seconds; 1.0 (the invalid time) on failure */
  double (*GetFirstSampleTime)(struct DataCacheSuite* suite, const int32_t* key);
  /* word 11: the track key of a UID; -1 for an unknown UID */
  int32_t (*GetKeyFromUid)(struct DataCacheSuite* suite, const char* uid);
  /* word 12: the position of the track's first record in file order; -1 for none */
  int64_t (*GetFirstSamplePosition)(struct DataCacheSuite* suite, const int32_t* key);
  /* word 13: the position of the track's record after the one at *position; *position itself for
   * the track's last record; -1 when there is no record of the track at *position */
  int64_t (*GetNextSamplePosition)(struct DataCacheSuite* suite, const int32_t* key,
                                   const int64_t* position);
  /* word 14: whether the cache has a track of the UID */
  bool (*HasUid)(struct DataCacheSuite* suite, const char* uid);
  /* word 15: the number of records of the track; -1 for a track without records */
  int32_t (*GetSampleCount)(struct DataCacheSuite* suite, const int32_t* key);
  /* word 16: size and time of the index-th sample of the track; after a failure *outTime is the
   * invalid time */
  bool (*GetSampleInfoByIndex)(struct DataCacheSuite* suite, int32_t key, int32_t index,
                               int32_t* outSize, AvTime* outTime);
  /* word 17: the cache file's path (empty when closed), owned by the cache object; 2 for a null
   * out pointer, else 0 */
  QorError (*GetFilename)(struct DataCacheSuite* suite, const char** outPath);
  /* word 18: opens a cache file, creating it when it is missing or createNew is true; false for an
   * object with uncommitted changes */
  bool (*Open)(struct DataCacheSuite* suite, const char* path, bool createNew);
  /* word 19: commits the pending transaction, dropping the tracks of the count UIDs (none for a
   * count of 0 or less); the object is closed afterwards */
  bool (*Commit)(struct DataCacheSuite* suite, const char** uids, int32_t count);
  /* word 20: the number of tracks */
  int32_t (*GetTrackCount)(struct DataCacheSuite* suite);
} DataCacheSuite;

#define QOR_DATA_CACHE_SUITE_WORDS 21

QOR_STATIC_ASSERT(sizeof(DataCacheSuite) == QOR_DATA_CACHE_SUITE_WORDS * sizeof(void*),
                  "DataCacheSuite is 21 words");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, context) == 0 * sizeof(void*), "context is word 0");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, Add) == 1 * sizeof(void*), "Add is word 1");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, ReadNextSample) == 2 * sizeof(void*),
                  "ReadNextSample is word 2");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, ReadSampleAtTime) == 3 * sizeof(void*),
                  "ReadSampleAtTime is word 3");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, ReadSampleByIndex) == 4 * sizeof(void*),
                  "ReadSampleByIndex is word 4");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, FindSamplePosition) == 5 * sizeof(void*),
                  "FindSamplePosition is word 5");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, Seek) == 6 * sizeof(void*), "Seek is word 6");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, GetPosition) == 7 * sizeof(void*),
                  "GetPosition is word 7");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, EstimateSampleDuration) == 8 * sizeof(void*),
                  "EstimateSampleDuration is word 8");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, GetLastSampleTime) == 9 * sizeof(void*),
                  "GetLastSampleTime is word 9");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, GetFirstSampleTime) == 10 * sizeof(void*),
                  "GetFirstSampleTime is word 10");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, GetKeyFromUid) == 11 * sizeof(void*),
                  "GetKeyFromUid is word 11");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, GetFirstSamplePosition) == 12 * sizeof(void*),
                  "GetFirstSamplePosition is word 12");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, GetNextSamplePosition) == 13 * sizeof(void*),
                  "GetNextSamplePosition is word 13");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, HasUid) == 14 * sizeof(void*), "HasUid is word 14");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, GetSampleCount) == 15 * sizeof(void*),
                  "GetSampleCount is word 15");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, GetSampleInfoByIndex) == 16 * sizeof(void*),
                  "GetSampleInfoByIndex is word 16");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, GetFilename) == 17 * sizeof(void*),
                  "GetFilename is word 17");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, Open) == 18 * sizeof(void*), "Open is word 18");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, Commit) == 19 * sizeof(void*), "Commit is word 19");
QOR_STATIC_ASSERT(offsetof(DataCacheSuite, GetTrackCount) == 20 * sizeof(void*),
                  "GetTrackCount is word 20");

#ifdef __cplusplus
} /* namespace QOR */
#endif

#endif /* QOR_QORDATACACHE_H */
