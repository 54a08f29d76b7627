/* Checks from C that the data cache header compiles on its own and keeps its layout, and that a
 * plug-in written in C can fill a record, install its callback and call every word of the table
 * with the argument types the header gives. The header asserts the same facts at compile time;
 * this program restates them at run time so that a broken assertion macro cannot hide a change.
 * (The library's own table is driven word by word from DataCacheSuiteTest.cpp.) */
#include <stddef.h>
#include <string.h>

#include "LayoutCheck.h"
#include "QOR/QORDataCache.h"

/* ---- A stand-in table, as a host written in C would fill one ---- */

static int calls[QOR_DATA_CACHE_SUITE_WORDS];

static bool StubSetDataTarget(SampleData* self, const AvTime* time, const void* payload,
                              int32_t size, const char* uid);

/* Answers true only for the size and UID that main puts in its record, so a field read from the
   wrong offset turns the CHECK false. */
static bool Add(DataCacheSuite* s, const SampleData* sample) {
  (void)s;
  /* The counters are indexed by word number, which is why each stub has its own constant and
     main's final loop can start at 1: word 0 is the context and is not called. */
  ++calls[1];
  return sample->mSize == 3 && strcmp(sample->mGUID, "c.track") == 0;
}
/* The one stub that goes through the record's callback, as a host delivers a sample. Its bytes
   "xyz" differ from the "abc" already in the record, so main can tell what was delivered from what
   was there before. */
static bool ReadNextSample(DataCacheSuite* s, SampleData* out) {
  AvTime t;
  (void)s;
  ++calls[2];
  /* 15000000 / 10000000 is 1.5 s. */
  t.mValue.num = 15000000;
  t.mValue.denom = 10000000;
  return out->SetData(out, &t, "xyz", 3, "c.track");
}
static bool ReadSampleAtTime(DataCacheSuite* s, const char* uid, double seconds, SampleData* out) {
  (void)s;
  (void)out;
  ++calls[3];
  /* An exact comparison is sound here, since 1.5 has an exact binary form. */
  return uid != NULL && seconds == 1.5;
}
static bool ReadSampleByIndex(DataCacheSuite* s, int32_t key, int32_t index, SampleData* out) {
  (void)s;
  (void)out;
  ++calls[4];
  /* Key and index have the same type, so main passes different numbers, 0 and 2; swapped arguments
     would answer false. */
  return key == 0 && index == 2;
}
static bool FindSamplePosition(DataCacheSuite* s, int32_t key, const AvTime* time, AvTime* outTime,
                               int64_t* outPosition) {
  (void)s;
  ++calls[5];
  *outTime = *time;
  *outPosition = 27;
  return key == 1;
}
static bool Seek(DataCacheSuite* s, const int64_t* position) {
  (void)s;
  ++calls[6];
  return *position == 27;
}
static int64_t GetPosition(DataCacheSuite* s) {
  (void)s;
  ++calls[7];
  /* Larger than 32 bits can hold: cut to 32 bits it would come back as 705032704, and main's
     comparison would fail. */
  return 5000000000LL;
}
static double EstimateSampleDuration(DataCacheSuite* s, const int32_t* key) {
  (void)s;
  ++calls[8];
  /* The key arrives by pointer in this word, while ReadSampleByIndex and FindSamplePosition take
     it by value. */
  return *key == 0 ? 0.04 : 0.0;
}
static double GetLastSampleTime(DataCacheSuite* s, const int32_t* key) {
  (void)s;
  (void)key;
  ++calls[9];
  return 9.5;
}
static double GetFirstSampleTime(DataCacheSuite* s, const int32_t* key) {
  (void)s;
  (void)key;
  ++calls[10];
  return 1.0;
}
static int32_t GetKeyFromUid(DataCacheSuite* s, const char* uid) {
  (void)s;
  ++calls[11];
  return strcmp(uid, "c.track") == 0 ? 0 : -1;
}
static int64_t GetFirstSamplePosition(DataCacheSuite* s, const int32_t* key) {
  (void)s;
  (void)key;
  ++calls[12];
  return 0;
}
static int64_t GetNextSamplePosition(DataCacheSuite* s, const int32_t* key, const int64_t* position) {
  (void)s;
  (void)key;
  ++calls[13];
  /* Adds to the position that FindSamplePosition handed out, so main expects 27 + 27 = 54. */
  return *position + 27;
}
static bool HasUid(DataCacheSuite* s, const char* uid) {
  (void)s;
  ++calls[14];
  return uid[0] != '\0';
}
static int32_t GetSampleCount(DataCacheSuite* s, const int32_t* key) {
  (void)s;
  (void)key;
  ++calls[15];
  return 3;
}
static bool GetSampleInfoByIndex(DataCacheSuite* s, int32_t key, int32_t index, int32_t* outSize,
                                 AvTime* outTime) {
  (void)s;
  (void)key;
  (void)index;
  ++calls[16];
  *outSize = 3;
  /* Both out values are written although the answer is false, which lets main check that each
     pointer arrives in its proper place. */
  outTime->mValue.num = -1;
  outTime->mValue.denom = -1;
  return false;
}
static QorError GetFilename(DataCacheSuite* s, const char** outPath) {
  (void)s;
  /* Counted before the null check, so the refused call counts too and main expects 2 for this
     word. */
  ++calls[17];
  if (outPath == NULL) return kQorError_InvalidParameter;
  *outPath = "/x/clip.bmf";
  return kQorError_NoError;
}
static bool Open(DataCacheSuite* s, const char* path, bool createNew) {
  (void)s;
  ++calls[18];
  return path != NULL && createNew;
}
static bool Commit(DataCacheSuite* s, const char** uids, int32_t count) {
  (void)s;
  ++calls[19];
  /* Reading the second entry shows that the list arrives as an array of string pointers with its
     count. */
  return count == 2 && strcmp(uids[1], "b") == 0;
}
static int32_t GetTrackCount(DataCacheSuite* s) {
  (void)s;
  ++calls[20];
  return 2;
}

/* ---- A plug-in's record owner ---- */

typedef struct Owner {
  /* Fixed buffers that take copies of what the callback receives. The bytes have no terminator, so
     they are compared by size; the text relies on the struct being zeroed first. */
  char uid[64];
  int64_t num;
  int64_t denom;
  unsigned char bytes[16];
  int32_t size;
} Owner;

static bool StubSetDataTarget(SampleData* self, const AvTime* time, const void* payload,
                              int32_t size, const char* uid) {
  /* mContext is the callback's only way back to its owner, so main has to set it before any word
     delivers a sample. */
  Owner* owner = (Owner*)self->mContext;
  /* Sizes 0 to 16 fit the buffer; -1 or 17 is refused before anything is written. The cast keeps
     the comparison signed. */
  if (size < 0 || size > (int32_t)sizeof(owner->bytes)) return false;
  /* Copies at most 63 characters and does not terminate a longer UID. The last byte stays 0 only
     because main clears the owner beforehand. */
  strncpy(owner->uid, uid, sizeof(owner->uid) - 1);
  owner->num = time->mValue.num;
  owner->denom = time->mValue.denom;
  if (size > 0) memcpy(owner->bytes, payload, (size_t)size);
  owner->size = size;
  return true;
}

int main(void) {
  SampleData record;
  DataCacheSuite suite;
  Owner owner;
  AvTime t;
  AvTime outT;
  int64_t position = 0;
  int32_t key = 0;
  int32_t size = 0;
  const char* path = NULL;
  const char* uids[2] = {"a", "b"};
  int i;

  /* Layout: LP64 offsets of the record; the table is 21 words in this order. */
  CHECK(sizeof(AvTime) == 16);
  /* 8 + 8 + 16 + 4 makes 36, then 4 bytes of padding align mData at 40, and two pointers end the
     record at 56. */
  CHECK(sizeof(SampleData) == 56);
  CHECK(offsetof(SampleData, mContext) == 0);
  CHECK(offsetof(SampleData, mGUID) == 8);
  CHECK(offsetof(SampleData, mTimeStamp) == 16);
  CHECK(offsetof(SampleData, mTimeStamp) + offsetof(SFrac64Value, denom) == 24);
  CHECK(offsetof(SampleData, mSize) == 32);
  CHECK(offsetof(SampleData, mData) == 40);
  CHECK(offsetof(SampleData, SetData) == 48);
  CHECK(QOR_DATA_CACHE_SUITE_WORDS == 21);
  /* The word order is a binary contract: a plug-in calls by offset, so a member moved or inserted
     would send its calls to another function. */
  CHECK(sizeof(DataCacheSuite) == WORD(21));
  CHECK(offsetof(DataCacheSuite, context) == WORD(0));
  CHECK(offsetof(DataCacheSuite, Add) == WORD(1));
  CHECK(offsetof(DataCacheSuite, ReadNextSample) == WORD(2));
  CHECK(offsetof(DataCacheSuite, ReadSampleAtTime) == WORD(3));
  CHECK(offsetof(DataCacheSuite, ReadSampleByIndex) == WORD(4));
  CHECK(offsetof(DataCacheSuite, FindSamplePosition) == WORD(5));
  CHECK(offsetof(DataCacheSuite, Seek) == WORD(6));
  CHECK(offsetof(DataCacheSuite, GetPosition) == WORD(7));
  CHECK(offsetof(DataCacheSuite, EstimateSampleDuration) == WORD(8));
  CHECK(offsetof(DataCacheSuite, GetLastSampleTime) == WORD(9));
  CHECK(offsetof(DataCacheSuite, GetFirstSampleTime) == WORD(10));
  CHECK(offsetof(DataCacheSuite, GetKeyFromUid) == WORD(11));
  CHECK(offsetof(DataCacheSuite, GetFirstSamplePosition) == WORD(12));
  CHECK(offsetof(DataCacheSuite, GetNextSamplePosition) == WORD(13));
  CHECK(offsetof(DataCacheSuite, HasUid) == WORD(14));
  CHECK(offsetof(DataCacheSuite, GetSampleCount) == WORD(15));
  CHECK(offsetof(DataCacheSuite, GetSampleInfoByIndex) == WORD(16));
  CHECK(offsetof(DataCacheSuite, GetFilename) == WORD(17));
  CHECK(offsetof(DataCacheSuite, Open) == WORD(18));
  CHECK(offsetof(DataCacheSuite, Commit) == WORD(19));
  CHECK(offsetof(DataCacheSuite, GetTrackCount) == WORD(20));

  /* Every word called through a table of the header's function types. */
  memset(&owner, 0, sizeof(owner));
  memset(calls, 0, sizeof(calls));
  suite.context = &owner;
  suite.Add = Add;
  suite.ReadNextSample = ReadNextSample;
  suite.ReadSampleAtTime = ReadSampleAtTime;
  suite.ReadSampleByIndex = ReadSampleByIndex;
  suite.FindSamplePosition = FindSamplePosition;
  suite.Seek = Seek;
  suite.GetPosition = GetPosition;
  suite.EstimateSampleDuration = EstimateSampleDuration;
  suite.GetLastSampleTime = GetLastSampleTime;
  suite.GetFirstSampleTime = GetFirstSampleTime;
  suite.GetKeyFromUid = GetKeyFromUid;
  suite.GetFirstSamplePosition = GetFirstSamplePosition;
  suite.GetNextSamplePosition = GetNextSamplePosition;
  suite.HasUid = HasUid;
  suite.GetSampleCount = GetSampleCount;
  suite.GetSampleInfoByIndex = GetSampleInfoByIndex;
  suite.GetFilename = GetFilename;
  suite.Open = Open;
  suite.Commit = Commit;
  suite.GetTrackCount = GetTrackCount;

  record.mContext = &owner;
  record.mGUID = "c.track";
  record.mTimeStamp.num = 15000000;
  record.mTimeStamp.denom = 10000000;
  record.mSize = 3;
  record.mData = "abc";
  record.SetData = StubSetDataTarget;

  t.mValue.num = 3;
  t.mValue.denom = 2;
  CHECK(suite.Add(&suite, &record));
  /* The record that was the input of Add is now the output. The callback writes into owner, so the
     record's own fields stay as they were for the calls below. */
  CHECK(suite.ReadNextSample(&suite, &record));
  CHECK(strcmp(owner.uid, "c.track") == 0 && owner.size == 3 && memcmp(owner.bytes, "xyz", 3) == 0);
  CHECK(owner.num == 15000000 && owner.denom == 10000000);
  CHECK(suite.ReadSampleAtTime(&suite, "c.track", 1.5, &record));
  CHECK(suite.ReadSampleByIndex(&suite, 0, 2, &record));
  CHECK(suite.FindSamplePosition(&suite, 1, &t, &outT, &position));
  /* The numerator must still be 3: the time travels as the fraction 3/2, not rescaled. Seek and
     GetNextSamplePosition below depend on the position 27 set here. */
  CHECK(outT.mValue.num == 3 && position == 27);
  CHECK(suite.Seek(&suite, &position));
  CHECK(suite.GetPosition(&suite) == 5000000000LL);
  CHECK(suite.EstimateSampleDuration(&suite, &key) == 0.04);
  CHECK(suite.GetLastSampleTime(&suite, &key) == 9.5);
  CHECK(suite.GetFirstSampleTime(&suite, &key) == 1.0);
  CHECK(suite.GetKeyFromUid(&suite, "c.track") == 0);
  CHECK(suite.GetFirstSamplePosition(&suite, &key) == 0);
  CHECK(suite.GetNextSamplePosition(&suite, &key, &position) == 54);
  CHECK(suite.HasUid(&suite, "c.track"));
  CHECK(suite.GetSampleCount(&suite, &key) == 3);
  CHECK(!suite.GetSampleInfoByIndex(&suite, 0, 9, &size, &outT));
  /* outT held 3/2 until this call, so a denominator of -1 proves that the word wrote it. */
  CHECK(size == 3 && outT.mValue.denom == -1);
  CHECK(suite.GetFilename(&suite, NULL) == kQorError_InvalidParameter);
  CHECK(suite.GetFilename(&suite, &path) == kQorError_NoError && strcmp(path, "/x/clip.bmf") == 0);
  CHECK(suite.Open(&suite, "/x/clip.bmf", true));
  CHECK(suite.Commit(&suite, uids, 2));
  CHECK(suite.GetTrackCount(&suite) == 2);
  for (i = 1; i < QOR_DATA_CACHE_SUITE_WORDS; ++i) {
    /* Each word was called once, except GetFilename with its extra null call. A table entry
       assigned to the wrong stub would also upset these counts. */
    CHECK(calls[i] == (i == 17 ? 2 : 1));
  }

  return LayoutCheckSummary();
}
