// QOR::DataCacheSample: one sample of a data cache (track UID, time, owned payload bytes), the
// unit in which samples are added to and read from caches.
//
// The sample embeds a SampleData record (QOR/QORDataCache.h) whose context is the sample itself
// and whose SetData callback refills it, so the record can be handed to a reading word of the
// data cache table as it is. The record always describes this object: copying or moving a sample
// re-initialises the record of the destination (and a moved-from sample is left empty).
#pragma once

#include "QOR/QORDataCache.h"
#include "QORBasicTypes.h"
#include "SFrac64.h"
#include "UTF8String.h"

namespace QOR {

class DataCacheSample {
 public:
  // Empty UID, invalid time, no payload.
  DataCacheSample();
  // size bytes copied from data, or size zeros when data is null.
  DataCacheSample(const UTF8String& inUid, const AvTime& inTime, SInt32 inSize,
                  const void* inData);
  // The record's UID, time and size; its payload copied (zeros when it has none).
  explicit DataCacheSample(const SampleData& inSample);
  // A 4-byte payload holding inValue.
  DataCacheSample(const UTF8String& inUid, SInt32 inValue, const AvTime& inTime);
  DataCacheSample(const DataCacheSample& inOther);
  DataCacheSample(DataCacheSample&& inOther) noexcept;
  DataCacheSample& operator=(const DataCacheSample& inOther);
  DataCacheSample& operator=(DataCacheSample&& inOther) noexcept;
  ~DataCacheSample();

  // Sets UID, time and size and makes room for size payload bytes. When UID, size and an existing
  // payload already match, the bytes stay. 2 for a negative size, 13 when the payload cannot be
  // allocated (the sample is then empty), else 0.
  QorError Init(const UTF8String& inUid, const AvTime& inTime, SInt32 inSize);
  // Init, then copies size payload bytes (zeros when the pointer is null). A null time is the
  // invalid time, a null UID the empty one.
  bool SetData(const AvTime* inTime, const void* inData, SInt32 inSize, const char* inUid);

  const UTF8String& GetUid() const { return mGuid; }
  AvTime GetTime() const { return AvTime(mSampleData.mTimeStamp); }
  void SetTime(const AvTime& inTime) { mSampleData.mTimeStamp = inTime.GetValue(); }
  const UInt8* GetData() const { return static_cast<const UInt8*>(mSampleData.mData); }
  UInt8* GetData() { return static_cast<UInt8*>(mSampleData.mData); }
  SInt32 GetSize() const { return mSampleData.mSize; }

  // The embedded record, for the reading words of the table.
  SampleData* GetSampleData() { return &mSampleData; }
  const SampleData* GetSampleData() const { return &mSampleData; }

  // The record's callback: SetData on the sample named by the record's context.
  static bool SetDataCallback(SampleData* inSelf, const AvTime* inTime, const void* inData,
                              SInt32 inSize, const char* inUid);

 private:
  void ResetRecord();
  void FreePayload();
  void CopyFrom(const DataCacheSample& inOther);

  UTF8String mGuid;
  SampleData mSampleData;
};

}  // namespace QOR
