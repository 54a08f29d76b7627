/*
 * Keeps bytes in one malloc block with a used size and a capacity, where the size never passes the
 * capacity. Append moves to a larger block when the free room runs out, while Allocate discards
 * the contents and SetSize and RemoveFront work inside the block already held. Block sizes come
 * from one rounding rule, where 0 stands for overflow and ends as an out-of-memory answer. Growth
 * and Allocate can replace the block, so pointers from GetData do not outlive them.
 */
#include "ByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace QOR {
namespace {

// The capacity is an SInt32: never report more than fits.
SInt32 CapacityOf(UInt32 rounded) {
  // A rounded size of 0x80000000 is reported as 0x7FFFFFFF; the block is then one byte larger than
  // its stated capacity.
  return rounded > static_cast<UInt32>(std::numeric_limits<SInt32>::max())
             ? std::numeric_limits<SInt32>::max()
             : static_cast<SInt32>(rounded);
}

}  // namespace

UInt32 RoundedBlockSize(UInt32 n) {
  UInt64 rounded;
  if (n < 128u) {
    rounded = 128u;
  } else if (n >= 0x100000u) {
    // An exact multiple still gains a page: 0x100000 gives 0x101000. The sum is 64-bit so that
    // 0xFFFFF000 reaches 0x100000000 and is seen as overflow instead of wrapping.
    rounded = (static_cast<UInt64>(n) + 4096u) & ~static_cast<UInt64>(4095u);
  } else {
    rounded = 1;
    while (rounded < n) rounded <<= 1;
  }
  return rounded > std::numeric_limits<UInt32>::max() ? 0u : static_cast<UInt32>(rounded);
}

void* AllocateRounded(UInt32 n, UInt32* outSize) {
  const UInt32 rounded = RoundedBlockSize(n);
  if (outSize != nullptr) *outSize = rounded;
  if (rounded == 0) return nullptr;
  return std::malloc(static_cast<size_t>(rounded));
}

ByteBuffer::~ByteBuffer() { std::free(mData); }

QorError ByteBuffer::Append(const void* bytes, SInt32 n) {
  if (n < 0) return kQorError_InvalidParameter;
  if (n == 0) return kQorError_NoError;
  // Subtracting from the limit avoids the signed overflow that mSize + n could cause.
  if (n > std::numeric_limits<SInt32>::max() - mSize) return kQorError_OutOfMemory;
  if (n > mCapacity - mSize) {
    const SInt64 twice = 2 * static_cast<SInt64>(mCapacity);
    const SInt64 needed = static_cast<SInt64>(mSize) + n;
    // With 128 bytes full, appending 1 asks for 256 rather than 129; appending 300 asks for 428,
    // which rounds to 512.
    const SInt64 wanted = twice > needed ? twice : needed;
    if (wanted > std::numeric_limits<UInt32>::max()) return kQorError_OutOfMemory;
    UInt32 rounded = 0;
    void* block = AllocateRounded(static_cast<UInt32>(wanted), &rounded);
    if (block == nullptr) return kQorError_OutOfMemory;
    const SInt32 capacity = CapacityOf(rounded);
    // The new bytes may lie in the old block (a buffer appended to itself): both copies are made
    // before the old block is freed.
    UInt8* grown = static_cast<UInt8*>(block);
    if (mSize > 0) std::memcpy(grown, mData, static_cast<size_t>(mSize));
    if (bytes != nullptr) {
      std::memcpy(grown + mSize, bytes, static_cast<size_t>(n));
    } else {
      std::memset(grown + mSize, 0, static_cast<size_t>(n));
    }
    std::free(mData);
    mData = grown;
    mCapacity = capacity;
    mSize += n;
    return kQorError_NoError;
  }
  if (bytes != nullptr) {
    // The source may overlap the destination when it lies in this buffer, hence memmove.
    std::memmove(mData + mSize, bytes, static_cast<size_t>(n));
  } else {
    std::memset(mData + mSize, 0, static_cast<size_t>(n));
  }
  mSize += n;
  return kQorError_NoError;
}

QorError ByteBuffer::Allocate(SInt32 n) {
  // The test is against the rounded capacity: after Allocate(100) the capacity is 128, so
  // Allocate(128) reuses the block and a second Allocate(100) replaces it.
  if (n != mCapacity) {
    // The old block goes first, so a failure, a negative n included, leaves the buffer empty with
    // no block.
    std::free(mData);
    mData = nullptr;
    mCapacity = 0;
    mSize = 0;
    UInt32 rounded = 0;
    void* block = n < 0 ? nullptr : AllocateRounded(static_cast<UInt32>(n), &rounded);
    if (block == nullptr) return kQorError_OutOfMemory;
    mData = static_cast<UInt8*>(block);
    mCapacity = CapacityOf(rounded);
  }
  mSize = 0;
  return kQorError_NoError;
}

QorError ByteBuffer::SetSize(SInt32 n) {
  if (n < 0 || n > mCapacity) return kQorError_InvalidParameter;
  // No bytes are written, so raising the size exposes whatever the block already holds.
  mSize = n;
  return kQorError_NoError;
}

QorError ByteBuffer::RemoveFront(SInt32 n) {
  if (n == 0) return kQorError_NoError;
  if (n < 0 || n > mCapacity || n > mSize) return kQorError_InvalidParameter;
  if (n == mSize) {
    mSize = 0;
    return kQorError_NoError;
  }
  // The ranges can overlap. With size 10 and n 3, seven bytes move to the front and the capacity
  // stays.
  std::memmove(mData, mData + n, static_cast<size_t>(mSize - n));
  mSize -= n;
  return kQorError_NoError;
}

}  // namespace QOR
