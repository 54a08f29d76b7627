// The C table through which plug-ins reach a transactional data cache (QOR/QORDataCache.h).
//
// Every word finds its object in the table's context word, reads from the main cache and writes
// into the transaction. Arguments come from plug-ins: null pointers, negative sizes and invalid
// times are refused, and no exception leaves a word.
#include <new>

#include "DataCacheEx.h"
#include "Log.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORFoundation";

DataCacheEx* Owner(DataCacheSuite* inSuite) {
  return inSuite != nullptr ? static_cast<DataCacheEx*>(inSuite->context) : nullptr;
}

void LogException(const char* inWord) {
  QOR_LOG_ERROR(kComponent, "exception thrown in DataCacheSuite::%s", inWord);
}

// Hands a sample to the owner of a record through its callback.
bool Deliver(SampleData* inOut, const DataCacheSample& inSample) {
  if (inOut == nullptr || inOut->SetData == nullptr) return false;
  const AvTime time = inSample.GetTime();
  const char* uid = inSample.GetSampleData()->mGUID != nullptr ? inSample.GetUid().c_str() : "";
  return inOut->SetData(inOut, &time, inSample.GetData(), inSample.GetSize(), uid);
}

// The empty sample: empty UID, invalid time, no payload, size 0.
void DeliverEmpty(SampleData* inOut) {
  if (inOut == nullptr || inOut->SetData == nullptr) return;
  const AvTime invalid = AvTime::Invalid();
  inOut->SetData(inOut, &invalid, nullptr, 0, "");
}

Float64 Seconds(const AvTime& inTime) { return inTime.GetFloat64(); }

bool SuiteAdd(DataCacheSuite* inSuite, const SampleData* inSample) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr || inSample == nullptr) return false;
    if (inSample->mGUID == nullptr || inSample->mSize < 0) {
      QOR_LOG_ERROR(kComponent, "DataCacheSuite::Add - invalid sample: %s",
                    inSample->mGUID == nullptr ? "no track UID" : "negative size");
      return false;
    }
    if (inSample->mTimeStamp.denom <= 0) return false;
    const DataCacheSample sample(*inSample);
    if (sample.GetSize() != inSample->mSize) return false;
    return owner->Add(sample);
  } catch (...) {
    LogException("Add");
    return false;
  }
}

bool SuiteReadNextSample(DataCacheSuite* inSuite, SampleData* outSample) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr || outSample == nullptr) return false;
    DataCacheSample sample;
    if (!owner->ReadNextSample(sample)) {
      DeliverEmpty(outSample);
      return false;
    }
    return Deliver(outSample, sample);
  } catch (...) {
    LogException("ReadNextSample");
    return false;
  }
}

bool SuiteReadSampleAtTime(DataCacheSuite* inSuite, const char* inUid, double inSeconds,
                           SampleData* outSample) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr || inUid == nullptr || outSample == nullptr) return false;
    const AvTime time(inSeconds);
    if (time.IsInvalid()) return false;
    DataCacheSample sample;
    if (!owner->ReadSampleAtTime(UTF8String(inUid), time, sample)) return false;
    return Deliver(outSample, sample);
  } catch (...) {
    LogException("ReadSampleAtTime");
    return false;
  }
}

bool SuiteReadSampleByIndex(DataCacheSuite* inSuite, int32_t inKey, int32_t inIndex,
                            SampleData* outSample) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr || outSample == nullptr) return false;
    DataCacheSample sample;
    if (!owner->GetMainCache().ReadSampleByIndex(inKey, inIndex, sample)) {
      DeliverEmpty(outSample);
      return false;
    }
    return Deliver(outSample, sample);
  } catch (...) {
    LogException("ReadSampleByIndex");
    return false;
  }
}

bool SuiteFindSamplePosition(DataCacheSuite* inSuite, int32_t inKey, const AvTime* inTime,
                             AvTime* outTime, int64_t* outPosition) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    AvTime found;
    SInt64 position = -1;
    const bool ok = owner != nullptr && inTime != nullptr &&
                    owner->GetMainCache().FindSamplePosition(inKey, *inTime, &found, &position);
    if (outTime != nullptr) *outTime = ok ? found : AvTime::Invalid();
    if (ok && outPosition != nullptr) *outPosition = position;
    return ok;
  } catch (...) {
    LogException("FindSamplePosition");
    return false;
  }
}

bool SuiteSeek(DataCacheSuite* inSuite, const int64_t* inPosition) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    return owner != nullptr && inPosition != nullptr && owner->Seek(*inPosition);
  } catch (...) {
    LogException("Seek");
    return false;
  }
}

int64_t SuiteGetPosition(DataCacheSuite* inSuite) {
  DataCacheEx* owner = Owner(inSuite);
  return owner != nullptr ? owner->GetMainCache().GetPosition() : -1;
}

SInt32 KeyOf(const int32_t* inKey) { return inKey != nullptr ? *inKey : -1; }

// The words that answer a time of a track: the main cache's answer in seconds, the invalid time
// without an owner or after an exception.
template <typename TrackTime>
double TrackSeconds(DataCacheSuite* inSuite, const char* inWord, TrackTime inTrackTime) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr) return Seconds(AvTime::Invalid());
    return Seconds(inTrackTime(owner->GetMainCache()));
  } catch (...) {
    LogException(inWord);
    return Seconds(AvTime::Invalid());
  }
}

double SuiteEstimateSampleDuration(DataCacheSuite* inSuite, const int32_t* inKey) {
  return TrackSeconds(inSuite, "EstimateSampleDuration", [inKey](DataCache& inCache) {
    return inCache.EstimateSampleDuration(KeyOf(inKey));
  });
}

double SuiteGetLastSampleTime(DataCacheSuite* inSuite, const int32_t* inKey) {
  return TrackSeconds(inSuite, "GetLastSampleTime", [inKey](DataCache& inCache) {
    return inCache.GetLastSampleTime(KeyOf(inKey));
  });
}

double SuiteGetFirstSampleTime(DataCacheSuite* inSuite, const int32_t* inKey) {
  return TrackSeconds(inSuite, "GetFirstSampleTime", [inKey](DataCache& inCache) {
    return inCache.GetFirstSampleTime(KeyOf(inKey));
  });
}

int32_t SuiteGetKeyFromUid(DataCacheSuite* inSuite, const char* inUid) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr || inUid == nullptr) return -1;
    return owner->GetKeyFromUid(UTF8String(inUid));
  } catch (...) {
    LogException("GetKeyFromUid");
    return -1;
  }
}

int64_t SuiteGetFirstSamplePosition(DataCacheSuite* inSuite, const int32_t* inKey) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    return owner != nullptr ? owner->GetFirstSamplePosition(KeyOf(inKey)) : -1;
  } catch (...) {
    LogException("GetFirstSamplePosition");
    return -1;
  }
}

int64_t SuiteGetNextSamplePosition(DataCacheSuite* inSuite, const int32_t* inKey,
                                   const int64_t* inPosition) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr || inPosition == nullptr) return -1;
    return owner->GetMainCache().GetNextSamplePosition(KeyOf(inKey), *inPosition);
  } catch (...) {
    LogException("GetNextSamplePosition");
    return -1;
  }
}

bool SuiteHasUid(DataCacheSuite* inSuite, const char* inUid) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    return owner != nullptr && inUid != nullptr && owner->HasUid(UTF8String(inUid));
  } catch (...) {
    LogException("HasUid");
    return false;
  }
}

int32_t SuiteGetSampleCount(DataCacheSuite* inSuite, const int32_t* inKey) {
  DataCacheEx* owner = Owner(inSuite);
  return owner != nullptr ? owner->GetMainCache().GetSampleCount(KeyOf(inKey)) : -1;
}

bool SuiteGetSampleInfoByIndex(DataCacheSuite* inSuite, int32_t inKey, int32_t inIndex,
                               int32_t* outSize, AvTime* outTime) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    AvTime time;
    const bool ok = owner != nullptr &&
                    owner->GetMainCache().GetSampleInfoByIndex(inKey, inIndex, outSize, &time);
    if (outTime != nullptr) *outTime = ok ? time : AvTime::Invalid();
    return ok;
  } catch (...) {
    LogException("GetSampleInfoByIndex");
    if (outTime != nullptr) *outTime = AvTime::Invalid();
    return false;
  }
}

QorError SuiteGetFilename(DataCacheSuite* inSuite, const char** outPath) {
  DataCacheEx* owner = Owner(inSuite);
  if (owner == nullptr || outPath == nullptr) return kQorError_InvalidParameter;
  return owner->GetMainCache().GetFilename(outPath);
}

bool SuiteOpen(DataCacheSuite* inSuite, const char* inPath, bool inCreateNew) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr || inPath == nullptr) return false;
    // An object with uncommitted changes is not reopened (Open refuses it).
    return owner->Open(UTF8String(inPath), inCreateNew);
  } catch (...) {
    LogException("Open");
    return false;
  }
}

bool SuiteCommit(DataCacheSuite* inSuite, const char** inUids, int32_t inCount) {
  try {
    DataCacheEx* owner = Owner(inSuite);
    if (owner == nullptr) return false;
    DataCacheEx::ExcludedUids excluded;
    if (inCount > 0) {
      if (inUids == nullptr) {
        QOR_LOG_ERROR(kComponent, "DataCacheSuite::Commit - %d UIDs given without a list",
                      inCount);
        return false;
      }
      for (int32_t i = 0; i < inCount; ++i) {
        if (inUids[i] != nullptr) excluded.insert(UTF8String(inUids[i]));
      }
    }
    return owner->CommitExcluding(excluded);
  } catch (...) {
    LogException("Commit");
    return false;
  }
}

int32_t SuiteGetTrackCount(DataCacheSuite* inSuite) {
  DataCacheEx* owner = Owner(inSuite);
  return owner != nullptr ? owner->GetMainCache().GetTrackCount() : 0;
}

}  // namespace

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
