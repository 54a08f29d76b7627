// What a decode may allocate before its data has proven the image's size, and the account of what
// the codec libraries allocate.
//
// A file's header can claim any size; the bytes that follow prove it only as they are decoded.
// Until then a decode keeps within kUnprovenDecodeBytes plus what the data's length can justify
// for the format (each decoder works that out from what its format needs at the least per pixel),
// so that its memory and time follow the bytes and the real pixels, not the claim.
//
// libjpeg's memory manager and libpng's memory functions report every block they take and give
// back to the calling thread's counter, when one is set: a test reads a decode's peak through it.
#pragma once

#include "QORBasicTypes.h"

namespace QOR {
namespace ImageEncoding {

// The memory a decode may take whatever its data holds: 64 MiB.
constexpr SInt64 kUnprovenDecodeBytes = 64ll * 1024 * 1024;

// Bytes held and the most held at once, by the codec libraries on one thread.
struct CodecMemoryCounter {
  SInt64 current = 0;
  SInt64 peak = 0;
};

// Sets the calling thread's counter (null: none) and answers the one it replaces.
CodecMemoryCounter* SetCodecMemoryCounter(CodecMemoryCounter* inCounter);
// Adds (or, negative, removes) bytes on the calling thread's counter, if any.
void CountCodecMemory(SInt64 inBytes);

}  // namespace ImageEncoding
}  // namespace QOR
