// Packed 24-bit pixels (blue, green, red) to BGRA words with alpha 255: the inner loop of the
// 24-bit BMP decode. It runs through the widest byte shuffle the processor offers, chosen at run
// time; every level writes the same bytes, and none reads or writes outside the given pixels.
#pragma once

#include "QORBasicTypes.h"

namespace QOR {
namespace ImageEncoding {

// The ways the conversion can run, plainest first. kAvx512 needs AVX-512 F, BW and VBMI.
enum class Bgr24Level { kScalar, kSsse3, kAvx2, kAvx512 };

// Whether this processor and its operating system run inLevel; kScalar always.
bool IsBgr24LevelSupported(Bgr24Level inLevel);
// The widest supported level, found once.
Bgr24Level GetBestBgr24Level();

// Converts inCount pixels: reads 3 * inCount bytes from inPixels, writes 4 * inCount bytes to
// outPixels. inStream asks for stores that go past the caches (for a destination larger than
// them); the levels that have such stores then leave them unordered, so the caller issues a store
// fence (_mm_sfence) before handing the pixels on. inLevel must be supported.
void ConvertBgr24ToBgra(const UInt8* inPixels, UInt8* outPixels, SInt64 inCount, bool inStream,
                        Bgr24Level inLevel);

}  // namespace ImageEncoding
}  // namespace QOR
