// The window block: grown by whole thresholds, written at the cursor.
#include "DataCacheBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Log.h"

namespace QOR {

namespace {
constexpr const char* kComponent = "QORFoundation";
}  // namespace

DataCacheBuffer::~DataCacheBuffer() { std::free(mData); }

bool DataCacheBuffer::Reserve(SInt64 inBytes) {
  if (inBytes <= mAllocated) return true;
  // At the first use twice the threshold; later at least one threshold more than before.
  SInt64 size = mAllocated == 0 ? std::max(inBytes, 2 * mThreshold)
                                : std::max(inBytes, mAllocated + mThreshold);
  UInt8* block = static_cast<UInt8*>(std::malloc(static_cast<size_t>(size)));
  // If the larger size cannot be had, the bare need is tried before giving up; when both are
  // equal, a second try would only repeat the first.
  if (block == nullptr && size > inBytes) {
    size = inBytes;
    block = static_cast<UInt8*>(std::malloc(static_cast<size_t>(size)));
  }
  if (block == nullptr) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  // The old block is freed only after its held bytes are copied, so a failed allocation leaves the
  // window untouched. Pointers obtained from At before a growth are stale afterwards.
  if (mData != nullptr && Held() > 0) std::memcpy(block, mData, static_cast<size_t>(Held()));
  std::free(mData);
  mData = block;
  mAllocated = size;
  return true;
}

bool DataCacheBuffer::Write(const void* inBytes, SInt64 inCount) {
  if (mCursor < mStart || mCursor > mEnd || inCount < 0) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return false;
  }
  // Room is counted from the window start, not the cursor: start 100, cursor 150 and 30 bytes ask
  // for 80.
  if (!Reserve(mCursor - mStart + inCount)) return false;
  if (inCount > 0) {
    // A null source writes inCount zero bytes.
    if (inBytes != nullptr) {
      std::memcpy(At(mCursor), inBytes, static_cast<size_t>(inCount));
    } else {
      std::memset(At(mCursor), 0, static_cast<size_t>(inCount));
    }
  }
  mCursor += inCount;
  // Overwriting inside the window keeps its end: with the end at 180, a write reaching 150 leaves
  // 180.
  if (mCursor > mEnd) mEnd = mCursor;
  return true;
}

}  // namespace QOR
