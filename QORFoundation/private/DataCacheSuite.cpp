// The C table through which plug-ins reach a transactional data cache (QOR/QORDataCache.h).
//
// Every word finds its object in the table's context word, reads from the main cache and writes
// into the transaction. Arguments come from plug-ins: null pointers, negative sizes and invalid
// times are refused. Every word runs its body in the C-boundary guard: whatever the body throws is
// logged once ("exception thrown in DataCacheSuite::<word>") and answered with the word's failure
// value (13 or 11 for the word that answers an error code), so nothing leaves a word.
#include <atomic>
#include <new>

#include "CBoundaryGuard.h"
#include "DataCacheEx.h"
#include "Log.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORFoundation";

// One hook shared by the words of all tables, atomic so that it can be exchanged while words run
// on other threads.
std::atomic<DataCacheSuiteWordHook> sWordHook{nullptr};

// A word's body in the guard; the test hook runs first inside it.
template <typename Result, typename Body>
Result GuardWord(const char* inText, Result inFailure, Body&& inBody) {
  return GuardCBoundary<Result>(kComponent, inText, inFailure, inFailure, [&]() -> Result {
    // Loaded once into a local, so the pointer tested is the pointer called even if it is
    // exchanged in between. Running inside the guard, a hook that throws makes the word answer its
    // failure value just as a throwing body would.
    if (const DataCacheSuiteWordHook hook = sWordHook.load(std::memory_order_acquire)) hook(inText);
    return inBody();
  });
}

// The cast relies on FillDataCacheSuite having stored a DataCacheEx pointer in the context. A null
// table and a null context both give null, so the words need just one test.
DataCacheEx* Owner(DataCacheSuite* inSuite) {
  return inSuite != nullptr ? static_cast<DataCacheEx*>(inSuite->context) : nullptr;
}

// Hands a sample to the owner of a record through its callback.
bool Deliver(SampleData* inOut, const DataCacheSample& inSample) {
  if (inOut == nullptr || inOut->SetData == nullptr) return false;
  const AvTime time = inSample.GetTime();
  // A sample that was never initialised has a null record UID; the callback then gets an empty
  // text, so it does not have to deal with null.
  const char* uid = inSample.GetSampleData()->mGUID != nullptr ? inSample.GetUid().c_str() : "";
  // Time, payload and UID point into the caller's sample, which in the reading words is a local.
  // The receiver must copy what it wants to keep before its callback returns, as
  // DataCacheSample::SetData does.
  return inOut->SetData(inOut, &time, inSample.GetData(), inSample.GetSize(), uid);
}

// The empty sample: empty UID, invalid time, no payload, size 0.
void DeliverEmpty(SampleData* inOut) {
  if (inOut == nullptr || inOut->SetData == nullptr) return;
  const AvTime invalid = AvTime::Invalid();
  inOut->SetData(inOut, &invalid, nullptr, 0, "");
}

// The words whose callback is called also after a failure: the empty sample goes out when the
// body failed (an exception included) before it called the callback.
template <typename Body>
bool ReadWithEmptyOnFailure(const char* inText, SampleData* outSample, Body&& inBody) {
  // The body sets this just before it calls the callback, not after. If the callback then answers
  // false or throws, the word fails but the callback is not called a second time with the empty
  // sample.
  bool delivered = false;
  const bool ok = GuardWord(inText, false, [&]() { return inBody(&delivered); });
  if (!ok && !delivered) {
    // Needs a guard of its own, because the callback is foreign code and may throw here too,
    // outside the first guard. The word's answer stays false whatever happens in it.
    GuardCBoundaryVoid(kComponent, inText, [&]() { DeliverEmpty(outSample); });
  }
  return ok;
}

Float64 Seconds(const AvTime& inTime) { return inTime.GetFloat64(); }

// A null key pointer becomes -1. Track keys start at 0, so this names no track, and the main cache
// is left to give its answer for an unknown key.
SInt32 KeyOf(const int32_t* inKey) { return inKey != nullptr ? *inKey : -1; }

bool SuiteAdd(DataCacheSuite* inSuite, const SampleData* inSample) {
  return GuardWord("exception thrown in DataCacheSuite::Add", false, [&]() {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr || inSample == nullptr) return false;
    // Checked before the UID text is built and the payload is read, since both use these fields
    // directly.
    if (inSample->mGUID == nullptr || inSample->mSize < 0) {
      QOR_LOG_ERROR(kComponent, "DataCacheSuite::Add - invalid sample: %s",
                    inSample->mGUID == nullptr ? "no track UID" : "negative size");
      return false;
    }
    // A time of 1/0 or 1/-30 is refused here, without a log entry, before it can get into the
    // transaction.
    if (inSample->mTimeStamp.denom <= 0) return false;
    // Straight from the plug-in's record into the transaction: no copy of the payload.
    return owner->AddSampleData(UTF8String(inSample->mGUID), AvTime(inSample->mTimeStamp),
                                inSample->mSize, inSample->mData);
  });
}

bool SuiteReadNextSample(DataCacheSuite* inSuite, SampleData* outSample) {
  return ReadWithEmptyOnFailure(
      "exception thrown in DataCacheSuite::ReadNextSample", outSample, [&](bool* outDelivered) {
        // A missing owner also counts as delivered: the callback is not called then, even when
        // outSample is given. The empty sample is for failures after these checks, such as a read
        // that finds no further sample.
        DataCacheEx* owner = Owner(inSuite);
        if (owner == nullptr || outSample == nullptr) {
          *outDelivered = true;  // nothing to call back
          return false;
        }
        DataCacheSample sample;
        // Returning with the flag still false is what makes the wrapper send the empty sample.
        if (!owner->ReadNextSample(sample)) return false;
        *outDelivered = true;
        return Deliver(outSample, sample);
      });
}

bool SuiteReadSampleAtTime(DataCacheSuite* inSuite, const char* inUid, double inSeconds,
                           SampleData* outSample) {
  // Uses the plain guard, unlike the two other reading words: after a failed read the callback is
  // not called, so the caller's record stays as it was and only the answer tells of the failure.
  return GuardWord("exception thrown in DataCacheSuite::ReadSampleAtTime", false, [&]() {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr || inUid == nullptr || outSample == nullptr) return false;
    const AvTime time(inSeconds);
    // Seconds that do not convert to a valid time are refused before the cache is searched.
    if (time.IsInvalid()) return false;
    DataCacheSample sample;
    if (!owner->ReadSampleAtTime(UTF8String(inUid), time, sample)) return false;
    return Deliver(outSample, sample);
  });
}

bool SuiteReadSampleByIndex(DataCacheSuite* inSuite, int32_t inKey, int32_t inIndex,
                            SampleData* outSample) {
  return ReadWithEmptyOnFailure(
      "exception thrown in DataCacheSuite::ReadSampleByIndex", outSample,
      [&](bool* outDelivered) {
        DataCacheEx* owner = Owner(inSuite);
        if (owner == nullptr || outSample == nullptr) {
          *outDelivered = true;  // nothing to call back
          return false;
        }
        DataCacheSample sample;
        // Key and index go to the main cache unchecked by this word; a false answer there leads to
        // the empty sample, as in ReadNextSample.
        if (!owner->GetMainCache().ReadSampleByIndex(inKey, inIndex, sample)) return false;
        *outDelivered = true;
        return Deliver(outSample, sample);
      });
}

bool SuiteFindSamplePosition(DataCacheSuite* inSuite, int32_t inKey, const AvTime* inTime,
                             AvTime* outTime, int64_t* outPosition) {
  // The search fills locals, and the caller's variables are written only after the guard has
  // ended. An exception halfway through therefore cannot leave them half set.
  AvTime found;
  SInt64 position = -1;
  const bool ok =
      GuardWord("exception thrown in DataCacheSuite::FindSamplePosition", false, [&]() {
        DataCacheEx* owner = Owner(inSuite);
        return owner != nullptr && inTime != nullptr &&
               owner->GetMainCache().FindSamplePosition(inKey, *inTime, &found, &position);
      });
  // The time is written in both cases, as the invalid time on failure, while the position is
  // written only on success. A caller that ignores the answer can still tell failure by the time.
  if (outTime != nullptr) *outTime = ok ? found : AvTime::Invalid();
  if (ok && outPosition != nullptr) *outPosition = position;
  return ok;
}

bool SuiteSeek(DataCacheSuite* inSuite, const int64_t* inPosition) {
  return GuardWord("exception thrown in DataCacheSuite::Seek", false, [&]() {
    DataCacheEx* owner = Owner(inSuite);
    // The pointer is tested before it is read; the order of the three conditions matters.
    return owner != nullptr && inPosition != nullptr && owner->Seek(*inPosition);
  });
}

// Answers -1 without an owner or after an exception, which cannot be mistaken for a data position,
// as these count from 0.
int64_t SuiteGetPosition(DataCacheSuite* inSuite) {
  return GuardWord<int64_t>("exception thrown in DataCacheSuite::GetPosition", -1, [&]() {
    DataCacheEx* owner = Owner(inSuite);
    return owner != nullptr ? static_cast<int64_t>(owner->GetMainCache().GetPosition()) : -1;
  });
}

// The words that answer a time of a track: the main cache's answer in seconds, the invalid time
// (1.0) without an owner or after an exception.
template <typename TrackTime>
double TrackSeconds(DataCacheSuite* inSuite, const char* inText, TrackTime inTrackTime) {
  // The three time words share this body and differ only in the function they pass, which runs
  // inside the guard with the main cache. Their failure value is an ordinary number, 1.0, so a
  // caller cannot tell it from a real time of one second by the value alone.
  return GuardWord<double>(inText, Seconds(AvTime::Invalid()), [&]() {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr) return Seconds(AvTime::Invalid());
    return Seconds(inTrackTime(owner->GetMainCache()));
  });
}

double SuiteEstimateSampleDuration(DataCacheSuite* inSuite, const int32_t* inKey) {
  return TrackSeconds(inSuite, "exception thrown in DataCacheSuite::EstimateSampleDuration",
                      [inKey](DataCache& inCache) {
                        // The key pointer is read inside the guarded body, and null turns into key
                        // -1.
                        return inCache.EstimateSampleDuration(KeyOf(inKey));
                      });
}

double SuiteGetLastSampleTime(DataCacheSuite* inSuite, const int32_t* inKey) {
  return TrackSeconds(inSuite, "exception thrown in DataCacheSuite::GetLastSampleTime",
                      [inKey](DataCache& inCache) {
                        return inCache.GetLastSampleTime(KeyOf(inKey));
                      });
}

double SuiteGetFirstSampleTime(DataCacheSuite* inSuite, const int32_t* inKey) {
  return TrackSeconds(inSuite, "exception thrown in DataCacheSuite::GetFirstSampleTime",
                      [inKey](DataCache& inCache) {
                        return inCache.GetFirstSampleTime(KeyOf(inKey));
                      });
}

int32_t SuiteGetKeyFromUid(DataCacheSuite* inSuite, const char* inUid) {
  return GuardWord<int32_t>("exception thrown in DataCacheSuite::GetKeyFromUid", -1, [&]() {
    DataCacheEx* owner = Owner(inSuite);
    // The answer -1 is distinct from valid keys, which run from 0 to N-1.
    if (owner == nullptr || inUid == nullptr) return -1;
    return owner->GetKeyFromUid(UTF8String(inUid));
  });
}

int64_t SuiteGetFirstSamplePosition(DataCacheSuite* inSuite, const int32_t* inKey) {
  // The result type is spelled out so that the plain -1 and the owner's answer leave the body as
  // the same 64-bit type.
  return GuardWord<int64_t>("exception thrown in DataCacheSuite::GetFirstSamplePosition", -1,
                            [&]() -> int64_t {
                              DataCacheEx* owner = Owner(inSuite);
                              return owner != nullptr
                                         ? owner->GetFirstSamplePosition(KeyOf(inKey))
                                         : -1;
                            });
}

int64_t SuiteGetNextSamplePosition(DataCacheSuite* inSuite, const int32_t* inKey,
                                   const int64_t* inPosition) {
  return GuardWord<int64_t>("exception thrown in DataCacheSuite::GetNextSamplePosition", -1,
                            [&]() -> int64_t {
                              DataCacheEx* owner = Owner(inSuite);
                              // A null position is refused, whereas a null key is passed on as -1.
                              if (owner == nullptr || inPosition == nullptr) return -1;
                              // Walking a track starts with GetFirstSamplePosition and feeds each
                              // answer back in here as inPosition, with the same key.
                              return owner->GetMainCache().GetNextSamplePosition(KeyOf(inKey),
                                                                                 *inPosition);
                            });
}

bool SuiteHasUid(DataCacheSuite* inSuite, const char* inUid) {
  return GuardWord("exception thrown in DataCacheSuite::HasUid", false, [&]() {
    DataCacheEx* owner = Owner(inSuite);
    return owner != nullptr && inUid != nullptr && owner->HasUid(UTF8String(inUid));
  });
}

int32_t SuiteGetSampleCount(DataCacheSuite* inSuite, const int32_t* inKey) {
  return GuardWord<int32_t>("exception thrown in DataCacheSuite::GetSampleCount", -1, [&]() {
    DataCacheEx* owner = Owner(inSuite);
    // Without an owner the answer is -1, not 0, so it differs from the count of a track without
    // samples.
    return owner != nullptr ? owner->GetMainCache().GetSampleCount(KeyOf(inKey)) : -1;
  });
}

bool SuiteGetSampleInfoByIndex(DataCacheSuite* inSuite, int32_t inKey, int32_t inIndex,
                               int32_t* outSize, AvTime* outTime) {
  // The time goes through a local, as in FindSamplePosition, so that the caller gets the invalid
  // time after a failure or an exception; outSize is handed to the main cache directly.
  AvTime time;
  const bool ok =
      GuardWord("exception thrown in DataCacheSuite::GetSampleInfoByIndex", false, [&]() {
        DataCacheEx* owner = Owner(inSuite);
        return owner != nullptr &&
               owner->GetMainCache().GetSampleInfoByIndex(inKey, inIndex, outSize, &time);
      });
  if (outTime != nullptr) *outTime = ok ? time : AvTime::Invalid();
  return ok;
}

QorError SuiteGetFilename(DataCacheSuite* inSuite, const char** outPath) {
  const char* const text = "exception thrown in DataCacheSuite::GetFilename";
  // Uses the guard for error codes, where the kind of exception decides the code, instead of
  // GuardWord with its one failure value. The hook therefore has to be called here by hand, first
  // in the body, to behave as in the other words.
  return static_cast<QorError>(GuardQorError(kComponent, text, [&]() -> SInt32 {
    if (const DataCacheSuiteWordHook hook = sWordHook.load(std::memory_order_acquire)) hook(text);
    DataCacheEx* owner = Owner(inSuite);
    // Without an owner or a place for the answer the word gives 2, the same code Init uses for a
    // negative size.
    if (owner == nullptr || outPath == nullptr) return kQorError_InvalidParameter;
    return owner->GetMainCache().GetFilename(outPath);
  }));
}

bool SuiteOpen(DataCacheSuite* inSuite, const char* inPath, bool inCreateNew) {
  return GuardWord("exception thrown in DataCacheSuite::Open", false, [&]() {
    DataCacheEx* owner = Owner(inSuite);
    // Only the pointers are checked here; whether the path can be opened or created is decided by
    // the owner's answer, which is passed on unchanged.
    if (owner == nullptr || inPath == nullptr) return false;
    // An object with uncommitted changes is not reopened (Open refuses it).
    return owner->Open(UTF8String(inPath), inCreateNew);
  });
}

bool SuiteCommit(DataCacheSuite* inSuite, const char** inUids, int32_t inCount) {
  return GuardWord("exception thrown in DataCacheSuite::Commit", false, [&]() {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr) return false;
    DataCacheEx::ExcludedUids excluded;
    // A count of 0 or less means that nothing is excluded, and the list is then not looked at, so
    // it may be null.
    if (inCount > 0) {
      if (inUids == nullptr) {
        QOR_LOG_ERROR(kComponent, "DataCacheSuite::Commit - %d UIDs given without a list",
                      inCount);
        // Refused as a whole: committing without the exclusions would write tracks that the caller
        // wanted kept out.
        return false;
      }
      for (int32_t i = 0; i < inCount; ++i) {
        // Null entries are skipped, not refused: a count of 3 with "a", null and "b" excludes just
        // "a" and "b".
        if (inUids[i] != nullptr) excluded.insert(UTF8String(inUids[i]));
      }
    }
    return owner->CommitExcluding(excluded);
  });
}

int32_t SuiteGetTrackCount(DataCacheSuite* inSuite) {
  return GuardWord<int32_t>("exception thrown in DataCacheSuite::GetTrackCount", 0, [&]() {
    DataCacheEx* owner = Owner(inSuite);
    // Without an owner the count is 0, so a loop over the keys 0 to count-1 simply does not run.
    return owner != nullptr ? owner->GetMainCache().GetTrackCount() : 0;
  });
}

}  // namespace

// The release store pairs with the acquire loads in the words, so what was written before the hook
// was set is visible when it runs. Null switches the hook off.
void SetDataCacheSuiteWordHook(DataCacheSuiteWordHook inHook) {
  sWordHook.store(inHook, std::memory_order_release);
}

// The table keeps a plain pointer and takes no ownership, so inOwner must stay alive and in place
// for as long as the table is used. A null owner gives a table whose words answer their failure
// values.
void FillDataCacheSuite(DataCacheSuite& outSuite, DataCacheEx* inOwner) {
  outSuite.context = inOwner;
  outSuite.Add = &SuiteAdd;
  outSuite.ReadNextSample = &SuiteReadNextSample;
  outSuite.ReadSampleAtTime = &SuiteReadSampleAtTime;
  outSuite.ReadSampleByIndex = &SuiteReadSampleByIndex;
  outSuite.FindSamplePosition = &SuiteFindSamplePosition;
  outSuite.Seek = &SuiteSeek;
  outSuite.GetPosition = &SuiteGetPosition;
  outSuite.EstimateSampleDuration = &SuiteEstimateSampleDuration;
  outSuite.GetLastSampleTime = &SuiteGetLastSampleTime;
  outSuite.GetFirstSampleTime = &SuiteGetFirstSampleTime;
  outSuite.GetKeyFromUid = &SuiteGetKeyFromUid;
  outSuite.GetFirstSamplePosition = &SuiteGetFirstSamplePosition;
  outSuite.GetNextSamplePosition = &SuiteGetNextSamplePosition;
  outSuite.HasUid = &SuiteHasUid;
  outSuite.GetSampleCount = &SuiteGetSampleCount;
  outSuite.GetSampleInfoByIndex = &SuiteGetSampleInfoByIndex;
  outSuite.GetFilename = &SuiteGetFilename;
  outSuite.Open = &SuiteOpen;
  outSuite.Commit = &SuiteCommit;
  outSuite.GetTrackCount = &SuiteGetTrackCount;
}

}  // namespace QOR
