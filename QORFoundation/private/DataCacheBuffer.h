// QOR::DataCacheBuffer: the window block of a data cache.
#pragma once

#include "QORBasicTypes.h"

namespace QOR {

// The window block: a stretch of the record data (data positions from mStart up to mEnd, byte 0
// of the block holding mStart) and the cursor. While appending it holds the records not yet in the
// file; while reading, a stretch of the file.
class DataCacheBuffer {
 public:
  explicit DataCacheBuffer(SInt64 inThreshold) : mThreshold(inThreshold) {}
  ~DataCacheBuffer();
  DataCacheBuffer(const DataCacheBuffer&) = delete;
  DataCacheBuffer& operator=(const DataCacheBuffer&) = delete;

  SInt64 Held() const { return mEnd - mStart; }
  void EmptyAt(SInt64 inPosition) { mStart = mEnd = mCursor = inPosition; }
  // Makes room for inBytes bytes from the window start (the held bytes are kept). False when the
  // block cannot be allocated (after the assertion message).
  bool Reserve(SInt64 inBytes);
  // Copies bytes at the cursor (which must lie within the window), growing the block as needed;
  // the cursor advances and the window end follows it.
  bool Write(const void* inBytes, SInt64 inCount);
  UInt8* At(SInt64 inPosition) { return mData + (inPosition - mStart); }
  const UInt8* At(SInt64 inPosition) const { return mData + (inPosition - mStart); }

  UInt8* mData = nullptr;
  SInt64 mStart = 0;
  SInt64 mEnd = 0;
  SInt64 mThreshold;
  SInt64 mAllocated = 0;
  SInt64 mCursor = 0;
};

}  // namespace QOR
