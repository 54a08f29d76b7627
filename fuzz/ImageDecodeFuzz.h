// The body shared by the image decode fuzz targets: detection, then a decode with the target's
// format and one with detection. A success must stay within the decoders' cap, and every pixel
// byte is read so that the sanitizers see any byte the decoder left unwritten or out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "CodecRegistry.h"
#include "ImageBGRA32.h"
#include "ImageFormat.h"
#include "Log.h"

namespace QOR {
namespace ImageEncoding {

inline LogProcessorSuite* SilentLog() { return GetDroppingLogProcessorSuite(); }

inline int FuzzImageDecode(const uint8_t* inData, size_t inSize, SInt32 inFormat) {
  // Damaged input is logged by the decoders; the fuzzer drops those lines.
  static const bool silenced = (SetLogProcessorSource(&SilentLog), true);
  (void)silenced;
  if (inSize > static_cast<size_t>(std::numeric_limits<SInt32>::max())) return 0;
  const SInt32 size = static_cast<SInt32>(inSize);
  const SInt32 detected = DetectFormat(inData, size);
  if (detected < kImageFormat_Unknown || detected > kImageFormat_Bmp) __builtin_trap();
  const SInt32 formats[2] = {inFormat, kImageFormat_Unknown};
  for (const SInt32 format : formats) {
    ImageBGRA32 image;
    UTF8String text;
    if (DecodeImage(image, inData, size, format, &text) != kQorError_NoError) continue;
    const SInt64 width = image.GetWidth();
    const SInt64 height = image.GetHeight();
    if (width < 0 || height < 0 || width * height * 4 > kMaxImageBytes ||
        image.GetPitch() != width * 4) {
      __builtin_trap();
    }
    const UInt8* pixels = image.GetPixels();
    const SInt64 bytes = width * height * 4;
    UInt32 sum = 0;
    for (SInt64 i = 0; i < bytes; ++i) sum += pixels[i];
    // Branching on the sum makes MemorySanitizer-style checks and the address checks look at
    // every byte.
    if (sum == 0xFFFFFFFFu) __builtin_trap();
  }
  return 0;
}

}  // namespace ImageEncoding
}  // namespace QOR
