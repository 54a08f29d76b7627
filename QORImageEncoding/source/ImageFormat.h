// Image formats, their names, and the one size cap that every decoder applies.
#pragma once

#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {
namespace ImageEncoding {

// The format index. As an argument of a decode call, kImageFormat_Unknown means "detect".
enum ImageFormat : SInt32 {
  kImageFormat_Unknown = 0,
  kImageFormat_Jpg = 1,
  kImageFormat_Png = 2,
  kImageFormat_Bmp = 3,
};

// The largest encoded file and the largest decoded image (width * height * 4 bytes, and also one
// line of width * 4 bytes) that a decode accepts: 1 GiB. Sizes are compared in 64 bits before
// anything is allocated.
constexpr SInt64 kMaxImageBytes = 1073741824;

// Whether a decoded image of inWidth x inHeight BGRA pixels stays within kMaxImageBytes (both
// sides must be at least 0).
bool IsDecodedSizeAcceptable(SInt64 inWidth, SInt64 inHeight);

// "unknown", "jpg", "png", "bmp"; the empty text for a value outside 0 to 3.
UTF8String GetFormatName(SInt32 inFormat);
// The format of a name (byte-for-byte); kImageFormat_Unknown for any other name.
SInt32 GetFormatFromName(const UTF8String& inName);

}  // namespace ImageEncoding
}  // namespace QOR
