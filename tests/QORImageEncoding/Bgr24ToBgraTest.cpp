#include "Bgr24ToBgra.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace QOR {
namespace ImageEncoding {
namespace {

constexpr UInt8 kGuard = 0xA5;
// Guard bytes on either side of the destination; also room to shift it by up to 15 pixels.
constexpr SInt64 kMargin = 128;

const char* NameOf(Bgr24Level inLevel) {
  switch (inLevel) {
    case Bgr24Level::kScalar:
      return "scalar";
    case Bgr24Level::kSsse3:
      return "SSSE3";
    case Bgr24Level::kAvx2:
      return "AVX2";
    case Bgr24Level::kAvx512:
      return "AVX-512";
  }
  return "?";
}

// Every level this processor runs converts every count around its step sizes, from every 4-byte
// alignment of the destination, streamed or not, to the same bytes, and writes nothing outside
// them. The source is a block of exactly its pixels, so a read past it shows under the sanitizer.
// The levels the processor lacks are named in the output and passed over.
TEST(Bgr24ToBgra, EveryLevelWritesExactlyThePixels) {
  const SInt64 counts[] = {1,  2,  3,  4,  5,  15, 16, 17, 18, 19, 21, 22, 23,  31,
                           32, 33, 34, 35, 36, 37, 38, 39, 63, 64, 67, 70, 101, 1001};
  for (Bgr24Level level :
       {Bgr24Level::kScalar, Bgr24Level::kSsse3, Bgr24Level::kAvx2, Bgr24Level::kAvx512}) {
    if (!IsBgr24LevelSupported(level)) {
      std::printf("this processor has no %s: not tested\n", NameOf(level));
      continue;
    }
    for (SInt64 count : counts) {
      std::vector<UInt8> source(static_cast<size_t>(count * 3));
      for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<UInt8>(i * 7 + i / 251);
      std::vector<UInt8> expected(static_cast<size_t>(count * 4));
      for (SInt64 x = 0; x < count; ++x) {
        for (SInt64 c = 0; c < 3; ++c) expected[x * 4 + c] = source[x * 3 + c];
        expected[x * 4 + 3] = 255;
      }
      for (SInt64 shift = 0; shift < 16; ++shift) {
        for (bool stream : {false, true}) {
          SCOPED_TRACE(std::string(NameOf(level)) + ", " + std::to_string(count) +
                       " pixels, destination shifted by " + std::to_string(shift) +
                       (stream ? ", streamed" : ""));
          std::vector<UInt8> block(static_cast<size_t>(count * 4 + 2 * kMargin), kGuard);
          // From a 64-byte boundary on, then shifted, so every alignment is met.
          const uintptr_t start = reinterpret_cast<uintptr_t>(block.data()) + kMargin / 2;
          UInt8* destination = reinterpret_cast<UInt8*>(start + (64 - start % 64) % 64) + shift * 4;
          ConvertBgr24ToBgra(source.data(), destination, count, stream, level);
#if defined(__x86_64__)
          _mm_sfence();
#endif
          ASSERT_TRUE(std::vector<UInt8>(destination, destination + count * 4) == expected);
          for (UInt8* byte = block.data(); byte < destination; ++byte) ASSERT_EQ(*byte, kGuard);
          for (UInt8* byte = destination + count * 4; byte < block.data() + block.size(); ++byte) {
            ASSERT_EQ(*byte, kGuard);
          }
        }
      }
    }
  }
}

TEST(Bgr24ToBgra, NoPixelsWriteNothing) {
  UInt8 destination[4] = {kGuard, kGuard, kGuard, kGuard};
  const UInt8 source[3] = {1, 2, 3};
  ConvertBgr24ToBgra(source, destination, 0, false, GetBestBgr24Level());
  ConvertBgr24ToBgra(source, destination, -1, true, GetBestBgr24Level());
  for (UInt8 byte : destination) EXPECT_EQ(byte, kGuard);
}

}  // namespace
}  // namespace ImageEncoding
}  // namespace QOR
