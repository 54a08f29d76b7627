/*
 * Maps format numbers to names and back, and tests decoded image sizes against the shared cap.
 */
#include "ImageFormat.h"

#include <cstring>

namespace QOR {
namespace ImageEncoding {
namespace {

constexpr const char* kFormatNames[] = {"unknown", "jpg", "png", "bmp"};
constexpr SInt32 kFormatCount = static_cast<SInt32>(sizeof(kFormatNames) / sizeof(kFormatNames[0]));

}  // namespace

bool IsDecodedSizeAcceptable(SInt64 inWidth, SInt64 inHeight) {
  if (inWidth < 0 || inHeight < 0) return false;
  // Both factors are below 2^31, so the products cannot overflow 64 bits.
  if (inWidth > 0x7FFFFFFF || inHeight > 0x7FFFFFFF) return false;
  // 16384 x 16384 gives lines of 65536 bytes and 1073741824 bytes in all, exactly the cap, and
  // passes. The line has its own test because a height of 0 makes the product 0.
  const SInt64 lineBytes = inWidth * 4;
  return lineBytes <= kMaxImageBytes && lineBytes * inHeight <= kMaxImageBytes;
}

UTF8String GetFormatName(SInt32 inFormat) {
  if (inFormat < 0 || inFormat >= kFormatCount) return UTF8String();
  return UTF8String(kFormatNames[inFormat]);
}

SInt32 GetFormatFromName(const UTF8String& inName) {
  // Starts at 1, as "unknown" gets the same answer from the fallback.
  for (SInt32 format = 1; format < kFormatCount; ++format) {
    if (std::strcmp(inName.c_str(), kFormatNames[format]) == 0) return format;
  }
  return kImageFormat_Unknown;
}

}  // namespace ImageEncoding
}  // namespace QOR
