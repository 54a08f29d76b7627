/*
 * Holds one sample as an owned malloc block plus a SampleData record that points into the object
 * itself. Constructors first reset the record, then go through Init, which sizes the block and
 * renews the text pointer, and only then fill in the bytes. Copying allocates a new block, while
 * moving hands the block over and leaves the source reset. Because the record's context and UID
 * pointers refer to this very object, they are set anew for each destination and not taken over
 * from the source.
 */
#include "DataCacheSample.h"

#include <cstdlib>
#include <cstring>

#include "Log.h"

namespace QOR {

namespace {
constexpr const char* kComponent = "QORFoundation";
}  // namespace

DataCacheSample::DataCacheSample() {
  // Init releases the old block through FreePayload, so the data pointer has to be null before the
  // first Init; the other constructors start the same way for this reason.
  ResetRecord();
}

DataCacheSample::DataCacheSample(const UTF8String& inUid, const AvTime& inTime, SInt32 inSize,
                                 const void* inData) {
  ResetRecord();
  if (Init(inUid, inTime, inSize) != kQorError_NoError) {
    QOR_ASSERT_FAILED(kComponent, "kQorError_NoError == Init(g, t, size)");
    return;
  }
  if (inSize > 0) {
    if (inData != nullptr) {
      std::memcpy(mSampleData.mData, inData, static_cast<size_t>(inSize));
    } else {
      std::memset(mSampleData.mData, 0, static_cast<size_t>(inSize));
    }
  }
}

DataCacheSample::DataCacheSample(const SampleData& inSample) {
  ResetRecord();
  if (Init(UTF8String(inSample.mGUID), AvTime(inSample.mTimeStamp), inSample.mSize) !=
      kQorError_NoError) {
    QOR_ASSERT_FAILED(kComponent,
                      "kQorError_NoError == Init(UTF8String(inSample.mGUID), "
                      "AvTime(inSample.mTimeStamp), inSample.mSize)");
    return;
  }
  if (inSample.mSize > 0) {
    if (inSample.mData != nullptr) {
      std::memcpy(mSampleData.mData, inSample.mData, static_cast<size_t>(inSample.mSize));
    } else {
      std::memset(mSampleData.mData, 0, static_cast<size_t>(inSample.mSize));
    }
  }
}

DataCacheSample::DataCacheSample(const UTF8String& inUid, SInt32 inValue, const AvTime& inTime) {
  ResetRecord();
  if (Init(inUid, inTime, static_cast<SInt32>(sizeof(SInt32))) != kQorError_NoError) {
    QOR_ASSERT_FAILED(kComponent,
                      "kQorError_NoError == Init(inUid, t, static_cast<SInt32>(sizeof(SInt32)))");
    return;
  }
  std::memcpy(mSampleData.mData, &inValue, sizeof(inValue));
}

DataCacheSample::DataCacheSample(const DataCacheSample& inOther) {
  ResetRecord();
  // A copied sample has a non-null record UID even when the source's was null, because Init points
  // it at this object's own text.
  CopyFrom(inOther);
}

DataCacheSample::DataCacheSample(DataCacheSample&& inOther) noexcept {
  ResetRecord();
  *this = static_cast<DataCacheSample&&>(inOther);
}

DataCacheSample& DataCacheSample::operator=(const DataCacheSample& inOther) {
  // Without this test the next line would free the payload that is about to be copied.
  if (this == &inOther) return *this;
  FreePayload();
  CopyFrom(inOther);
  return *this;
}

DataCacheSample& DataCacheSample::operator=(DataCacheSample&& inOther) noexcept {
  if (this == &inOther) return *this;
  FreePayload();
  mGuid = inOther.mGuid;
  mSampleData.mContext = this;
  mSampleData.SetData = &DataCacheSample::SetDataCallback;
  // The pointer must lead to this object's text, since the source's text is cleared below; a null
  // UID stays null.
  mSampleData.mGUID = inOther.mSampleData.mGUID != nullptr ? mGuid.c_str() : nullptr;
  mSampleData.mTimeStamp = inOther.mSampleData.mTimeStamp;
  mSampleData.mSize = inOther.mSampleData.mSize;
  mSampleData.mData = inOther.mSampleData.mData;
  // Ownership of the block has moved here, so the source must forget it, or both destructors would
  // free it.
  inOther.mSampleData.mData = nullptr;
  inOther.mGuid.clear();
  inOther.ResetRecord();
  return *this;
}

DataCacheSample::~DataCacheSample() { FreePayload(); }

// Drops the data pointer without freeing it, so it may only run on a record that owns no block: a
// new one, or one just moved from.
void DataCacheSample::ResetRecord() {
  mSampleData.mContext = this;
  mSampleData.mGUID = nullptr;
  mSampleData.mTimeStamp = AvTime::Invalid().GetValue();
  mSampleData.mSize = 0;
  mSampleData.mData = nullptr;
  mSampleData.SetData = &DataCacheSample::SetDataCallback;
}

void DataCacheSample::FreePayload() {
  std::free(mSampleData.mData);
  mSampleData.mData = nullptr;
  mSampleData.mSize = 0;
}

void DataCacheSample::CopyFrom(const DataCacheSample& inOther) {
  if (Init(inOther.mGuid, AvTime(inOther.mSampleData.mTimeStamp), inOther.mSampleData.mSize) !=
      kQorError_NoError) {
    QOR_ASSERT_FAILED(kComponent,
                      "kQorError_NoError == Init(b.mGuid, b.mSampleData.mTimeStamp, "
                      "b.mSampleData.mSize)");
    return;
  }
  if (inOther.mSampleData.mSize > 0) {
    if (inOther.mSampleData.mData != nullptr) {
      std::memcpy(mSampleData.mData, inOther.mSampleData.mData,
                  static_cast<size_t>(inOther.mSampleData.mSize));
    } else {
      std::memset(mSampleData.mData, 0, static_cast<size_t>(inOther.mSampleData.mSize));
    }
  }
}

QorError DataCacheSample::Init(const UTF8String& inUid, const AvTime& inTime, SInt32 inSize) {
  mSampleData.mContext = this;
  mSampleData.SetData = &DataCacheSample::SetDataCallback;
  mSampleData.mTimeStamp = inTime.GetValue();
  // Time, context and callback are already set at this point, so a refused negative size still
  // changes the sample's time but leaves payload and UID alone.
  if (inSize < 0) return kQorError_InvalidParameter;
  // With the same UID and, say, 4 bytes both before and now, only the time changes and the block
  // keeps its address and contents. Size 0 does not pass here, as there is no block then.
  if (inSize == mSampleData.mSize && mSampleData.mData != nullptr && inUid == mGuid &&
      mSampleData.mGUID != nullptr) {
    return kQorError_NoError;
  }
  // The old block goes before the new one is requested, so a failed allocation leaves size 0 and a
  // null pointer, not a size without bytes.
  FreePayload();
  if (inSize > 0) {
    void* block = std::malloc(static_cast<size_t>(inSize));
    if (block == nullptr) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return kQorError_OutOfMemory;
    }
    mSampleData.mData = block;
  }
  mSampleData.mSize = inSize;
  if (&inUid != &mGuid) mGuid = inUid;
  // Taken after the assignment, because assigning may move the text and leave an earlier pointer
  // dangling.
  mSampleData.mGUID = mGuid.c_str();
  return kQorError_NoError;
}

bool DataCacheSample::SetData(const AvTime* inTime, const void* inData, SInt32 inSize,
                              const char* inUid) {
  const AvTime time = inTime != nullptr ? *inTime : AvTime::Invalid();
  // The UID may point into this sample's own text: take a copy before Init replaces it.
  const UTF8String uid(inUid);
  if (Init(uid, time, inSize) != kQorError_NoError) return false;
  if (inSize > 0) {
    if (inData != nullptr) {
      // The source may overlap the block when Init kept it, which memmove allows and memcpy does
      // not.
      std::memmove(mSampleData.mData, inData, static_cast<size_t>(inSize));
    } else {
      std::memset(mSampleData.mData, 0, static_cast<size_t>(inSize));
    }
  }
  return true;
}

// Static, so that it fits a plain function pointer; the sample is found through the record's
// context. Exceptions end here as false, since the caller may be C code.
bool DataCacheSample::SetDataCallback(SampleData* inSelf, const AvTime* inTime,
                                      const void* inData, SInt32 inSize, const char* inUid) {
  if (inSelf == nullptr || inSelf->mContext == nullptr) return false;
  try {
    return static_cast<DataCacheSample*>(inSelf->mContext)->SetData(inTime, inData, inSize, inUid);
  } catch (...) {
    QOR_LOG_ERROR(kComponent, "exception thrown in %s", "DataCacheSample::SetDataCallback");
    return false;
  }
}

}  // namespace QOR
