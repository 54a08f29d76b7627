#include "ImageBGRA32.h"

#include <cstdlib>
#include <limits>

#include "ByteBuffer.h"
#include "Log.h"

namespace QOR {
namespace {

constexpr SInt64 kMaxBytes = std::numeric_limits<SInt32>::max();

// The byte count of a w x h image, or -1 when a side is negative or it exceeds the largest SInt32.
SInt64 ImageBytes(SInt32 inWidth, SInt32 inHeight) {
  if (inWidth < 0 || inHeight < 0) return -1;
  const SInt64 pixels = static_cast<SInt64>(inWidth) * static_cast<SInt64>(inHeight);
  if (pixels > kMaxBytes / ImageBGRA32::kBytesPerPixel) return -1;
  const SInt64 bytes = pixels * ImageBGRA32::kBytesPerPixel;
  // A zero-height image still needs a representable pitch.
  if (static_cast<SInt64>(inWidth) * ImageBGRA32::kBytesPerPixel > kMaxBytes) return -1;
  return bytes;
}

}  // namespace

ImageBGRA32::ImageBGRA32() : mAllocator(&AllocateRounded) {}

ImageBGRA32::ImageBGRA32(PixelAllocator inAllocator)
    : mAllocator(inAllocator != nullptr ? inAllocator : &AllocateRounded) {}

ImageBGRA32::~ImageBGRA32() { FreeOwned(); }

void ImageBGRA32::FreeOwned() {
  if (mOwns) std::free(mPixels);
  mPixels = nullptr;
  mCapacity = 0;
}

bool ImageBGRA32::Init(SInt32 inWidth, SInt32 inHeight) {
  const SInt64 bytes = ImageBytes(inWidth, inHeight);
  if (bytes < 0) return false;
  if (inWidth == mWidth && inHeight == mHeight) return true;
  if (!mOwns) return false;
  if (bytes > mCapacity) {
    FreeOwned();
    UInt32 rounded = 0;
    void* block = mAllocator(static_cast<UInt32>(bytes), &rounded);
    if (block == nullptr || rounded < static_cast<UInt64>(bytes)) {
      std::free(block);
      // Never-sized again: a later Init of the old size must not find "the current size".
      mWidth = -1;
      mHeight = -1;
      mPitch = 0;
      QOR_LOG_ERROR("QORFoundation", "ImageBGRA32::Init: no memory for %d x %d pixels",
                    static_cast<int>(inWidth), static_cast<int>(inHeight));
      return false;
    }
    mPixels = static_cast<UInt8*>(block);
    // The capacity is an SInt32: never report more than fits.
    mCapacity = rounded > static_cast<UInt32>(kMaxBytes) ? static_cast<SInt32>(kMaxBytes)
                                                         : static_cast<SInt32>(rounded);
  }
  mWidth = inWidth;
  mHeight = inHeight;
  mPitch = inWidth * kBytesPerPixel;
  return true;
}

bool ImageBGRA32::Attach(UInt8* inPixels, SInt32 inWidth, SInt32 inHeight) {
  if (ImageBytes(inWidth, inHeight) < 0) {
    QOR_LOG_ERROR("QORFoundation", "ImageBGRA32::Attach: invalid size %d x %d",
                  static_cast<int>(inWidth), static_cast<int>(inHeight));
    return false;
  }
  FreeOwned();
  mPixels = inPixels;
  mWidth = inWidth;
  mHeight = inHeight;
  mPitch = inWidth * kBytesPerPixel;
  mCapacity = 0;
  mOwns = false;
  return true;
}

}  // namespace QOR
