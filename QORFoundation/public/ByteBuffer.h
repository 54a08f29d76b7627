// A growable block of bytes: the storage under strings, kept log messages, audio buffers and
// image files read for decoding. Growth at least doubles and is rounded (AllocateRounded).
#pragma once

#include "QORBasicTypes.h"

namespace QOR {

// Allocates with malloc a block of the rounded size of n and reports that size through outSize,
// also when the allocation fails. Rounding: below 128 gives 128; from 1 MiB on, (n + 4096) rounded
// down to whole pages; otherwise the next power of two. When rounding would overflow, no block is
// allocated: the answer is null and *outSize is 0.
void* AllocateRounded(UInt32 n, UInt32* outSize);
// The rounded size of n by those rules, for every block that grows in place (realloc) and must
// keep the same sizes; 0 when rounding would overflow.
UInt32 RoundedBlockSize(UInt32 n);

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  void Clear() { mSize = 0; }
  UInt8* GetData() const { return mData; }
  SInt32 GetSize() const { return mSize; }
  SInt32 GetCapacity() const { return mCapacity; }

  // Appends n bytes (zeros when bytes is null). 2 for a negative n, 13 when the block cannot grow
  // or the size would pass SInt32; the buffer is then unchanged.
  QorError Append(const void* bytes, SInt32 n);
  // Replaces the block by one of the rounded size of n when n differs from the capacity; size 0.
  QorError Allocate(SInt32 n);
  QorError SetSize(SInt32 n);
  QorError SetUsedSize(SInt32 n) { return SetSize(n); }
  QorError RemoveFront(SInt32 n);

 private:
  UInt8* mData = nullptr;
  SInt32 mCapacity = 0;
  SInt32 mSize = 0;
};

}  // namespace QOR
