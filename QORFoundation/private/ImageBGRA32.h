// The in-memory image of the library: 32 bits per pixel, bytes blue, green, red, alpha
// (alpha 255 = opaque), rows stored bottom-up.
//
// Line 0 is the bottom row, line height - 1 the top; line y starts at GetPixels() + y * GetPitch().
// There is no padding: the pitch is width * 4 and the pixels are pitch * height contiguous bytes.
// The image either owns its memory (Init allocates, reuses and never shrinks it) or adopts memory
// the caller keeps alive (Attach). Images are not copied: keep them on the stack or behind a
// shared pointer.
#pragma once

#include "QORBasicTypes.h"

namespace QOR {

// Allocates at least inBytes bytes, reporting the usable size through outSize; the block must be
// releasable with std::free. The default is AllocateRounded; tests inject failing allocators.
using PixelAllocator = void* (*)(UInt32 inBytes, UInt32* outSize);

class ImageBGRA32 {
 public:
  static constexpr SInt32 kBytesPerPixel = 4;

  // A never-sized image: no pixels, width and height -1, pitch 0, capacity 0, owning.
  ImageBGRA32();
  explicit ImageBGRA32(PixelAllocator inAllocator);
  ~ImageBGRA32();
  ImageBGRA32(const ImageBGRA32&) = delete;
  ImageBGRA32& operator=(const ImageBGRA32&) = delete;

  // Sizes the image in its own memory; the pixel bytes are not cleared. The current size answers
  // true at once; an adopted image, a negative size and more than the largest SInt32 of bytes
  // answer false and change nothing. When the allocation fails the answer is false and the image
  // is never-sized again (no pixels, width and height -1, pitch 0, capacity 0).
  bool Init(SInt32 inWidth, SInt32 inHeight);
  // Frees the owned memory, if any, and adopts inPixels (not freed by the image). A negative size
  // or one of more than the largest SInt32 of bytes is refused (false, nothing changes).
  bool Attach(UInt8* inPixels, SInt32 inWidth, SInt32 inHeight);

  UInt8* GetPixels() const { return mPixels; }
  SInt32 GetWidth() const { return mWidth; }
  SInt32 GetHeight() const { return mHeight; }
  SInt32 GetPitch() const { return mPitch; }
  SInt32 GetCapacity() const { return mCapacity; }
  bool OwnsPixels() const { return mOwns; }
  // The first byte of line inY (0 = bottom); no check of inY.
  UInt8* GetLine(SInt32 inY) const {
    return mPixels + static_cast<SInt64>(inY) * static_cast<SInt64>(mPitch);
  }

 private:
  void FreeOwned();

  UInt8* mPixels = nullptr;
  SInt32 mWidth = -1;
  SInt32 mHeight = -1;
  SInt32 mPitch = 0;
  SInt32 mCapacity = 0;
  bool mOwns = true;
  PixelAllocator mAllocator;
};

}  // namespace QOR
