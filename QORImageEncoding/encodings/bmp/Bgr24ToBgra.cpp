#include "Bgr24ToBgra.h"

#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace QOR {
namespace ImageEncoding {
namespace {

// One pixel: blue, green, red copied, alpha 255.
inline void ConvertPixel(const UInt8* inPixels, UInt8* outPixels, SInt64 inX) {
  const UInt8* in = inPixels + inX * 3;
  UInt8* out = outPixels + inX * 4;
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
  out[3] = 255;
}

// Pixels inX to inCount. Every pixel but the last is moved as one 4-byte word (its three bytes
// and the next pixel's first, replaced by the alpha).
void ConvertScalar(const UInt8* inPixels, UInt8* outPixels, SInt64 inX, SInt64 inCount) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word copy assumes little-endian");
  SInt64 x = inX;
  for (; x + 1 < inCount; ++x) {
    UInt32 word;
    std::memcpy(&word, inPixels + x * 3, 4);
    word |= 0xFF000000u;
    std::memcpy(outPixels + x * 4, &word, 4);
  }
  if (x < inCount) ConvertPixel(inPixels, outPixels, x);
}

#if defined(__x86_64__)
// Sixteen pixels a step: each 16-byte load holds four pixels (12 bytes) and the start of the
// next, spread into four BGRA words with the alpha set. The loads stay within the pixels: the
// last one of a step begins 36 bytes in and reads 16, so a step needs 52 bytes, 18 pixels, left.
// Answers how many pixels were converted.
__attribute__((target("ssse3"))) SInt64 ConvertSsse3(const UInt8* inPixels, UInt8* outPixels,
                                                     SInt64 inCount) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  SInt64 x = 0;
  for (; x + 18 <= inCount; x += 16) {
    const UInt8* in = inPixels + x * 3;
    UInt8* out = outPixels + x * 4;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + part * 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + part * 16),
                       _mm_or_si128(_mm_shuffle_epi8(bytes, spread), alpha));
    }
  }
  return x;
}

// The same with 32-byte registers: each 32-byte load, its second half moved down by 4 bytes, makes
// eight pixels. The last load of a step begins 72 bytes in and reads 32: a step needs 104 bytes,
// 35 pixels, left. Streaming stores need a 32-byte aligned destination.
__attribute__((target("avx2"))) SInt64 ConvertAvx2Steps(const UInt8* inPixels, UInt8* outPixels,
                                                        SInt64 inCount, bool inStream) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);  // bytes 0-15 and 12-27
  SInt64 x = 0;
  for (; x + 35 <= inCount; x += 32) {
    const UInt8* in = inPixels + x * 3;
    UInt8* out = outPixels + x * 4;
    for (int part = 0; part < 4; ++part) {
      const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + part * 24));
      const __m256i bytes = _mm256_permutevar8x32_epi32(loaded, halves);
      const __m256i pixels = _mm256_or_si256(_mm256_shuffle_epi8(bytes, spread), alpha);
      if (inStream) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + part * 32), pixels);
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + part * 32), pixels);
      }
    }
  }
  return x;
}

// Streaming from the first 32-byte aligned pixel on, the pixels before it one by one.
SInt64 ConvertAvx2(const UInt8* inPixels, UInt8* outPixels, SInt64 inCount, bool inStream) {
  SInt64 head = 0;
  bool stream = false;
  const uintptr_t misaligned = reinterpret_cast<uintptr_t>(outPixels) % 32;
  if (inStream && misaligned % 4 == 0) {
    head = static_cast<SInt64>((32 - misaligned) % 32 / 4);
    if (head > inCount) head = inCount;
    stream = true;
  }
  for (SInt64 x = 0; x < head; ++x) ConvertPixel(inPixels, outPixels, x);
  return head + ConvertAvx2Steps(inPixels + head * 3, outPixels + head * 4, inCount - head, stream);
}

#define QOR_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The bytes of a 64-byte register that take a colour (the first three of every word); the
// fourth keeps the alpha of the register the permutation merges into.
constexpr UInt64 kColourBytes = 0x7777777777777777ull;

// Up to 16 pixels through masked loads and stores, which touch no byte outside their mask.
QOR_TARGET_AVX512 inline void ConvertAvx512Masked(const UInt8* inPixels, UInt8* outPixels,
                                                  SInt64 inCount, __m512i inSpread,
                                                  __m512i inAlpha) {
  const __mmask64 bytes = (1ull << (inCount * 3)) - 1;
  const __mmask16 words = static_cast<__mmask16>((1u << inCount) - 1);
  const __m512i loaded = _mm512_maskz_loadu_epi8(bytes, inPixels);
  _mm512_mask_storeu_epi32(outPixels, words,
                           _mm512_mask_permutexvar_epi8(inAlpha, kColourBytes, inSpread, loaded));
}

// Sixteen pixels a step: one 64-byte load, of which the first 48 bytes are spread into sixteen
// BGRA words by a byte permutation across the whole register, and one 64-byte store. A full load
// needs 22 pixels left; the pixels up to the first 64-byte aligned destination and the last ones
// go through masked steps, so the stores of the steps between can stream.
QOR_TARGET_AVX512 void ConvertAvx512(const UInt8* inPixels, UInt8* outPixels, SInt64 inCount,
                                     bool inStream) {
  // Byte 4k + c of the result is byte 3k + c of the load (c < 3); the fourth is not taken.
  const __m512i spread = _mm512_set_epi8(
      0, 47, 46, 45, 0, 44, 43, 42, 0, 41, 40, 39, 0, 38, 37, 36,
      0, 35, 34, 33, 0, 32, 31, 30, 0, 29, 28, 27, 0, 26, 25, 24,
      0, 23, 22, 21, 0, 20, 19, 18, 0, 17, 16, 15, 0, 14, 13, 12,
      0, 11, 10, 9, 0, 8, 7, 6, 0, 5, 4, 3, 0, 2, 1, 0);
  const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  SInt64 x = 0;
  const uintptr_t misaligned = reinterpret_cast<uintptr_t>(outPixels) % 64;
  if (misaligned != 0 && misaligned % 4 == 0) {
    x = static_cast<SInt64>((64 - misaligned) / 4);
    if (x > inCount) x = inCount;
    ConvertAvx512Masked(inPixels, outPixels, x, spread, alpha);
  }
  const bool stream = inStream && reinterpret_cast<uintptr_t>(outPixels + x * 4) % 64 == 0;
  for (; x + 22 <= inCount; x += 16) {
    const __m512i loaded = _mm512_loadu_si512(inPixels + x * 3);
    const __m512i pixels = _mm512_mask_permutexvar_epi8(alpha, kColourBytes, spread, loaded);
    if (stream) {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(outPixels + x * 4), pixels);
    } else {
      _mm512_storeu_si512(outPixels + x * 4, pixels);
    }
  }
  for (; x < inCount; x += 16) {
    const SInt64 left = inCount - x;
    ConvertAvx512Masked(inPixels + x * 3, outPixels + x * 4, left < 16 ? left : 16, spread, alpha);
  }
}
#endif

}  // namespace

bool IsBgr24LevelSupported(Bgr24Level inLevel) {
#if defined(__x86_64__)
  switch (inLevel) {
    case Bgr24Level::kScalar:
      return true;
    case Bgr24Level::kSsse3:
      return __builtin_cpu_supports("ssse3");
    case Bgr24Level::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Bgr24Level::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
  }
  return false;
#else
  return inLevel == Bgr24Level::kScalar;
#endif
}

Bgr24Level GetBestBgr24Level() {
  static const Bgr24Level best = [] {
    for (Bgr24Level level : {Bgr24Level::kAvx512, Bgr24Level::kAvx2, Bgr24Level::kSsse3}) {
      if (IsBgr24LevelSupported(level)) return level;
    }
    return Bgr24Level::kScalar;
  }();
  return best;
}

void ConvertBgr24ToBgra(const UInt8* inPixels, UInt8* outPixels, SInt64 inCount, bool inStream,
                        Bgr24Level inLevel) {
  if (inCount <= 0) return;
  SInt64 done = 0;
#if defined(__x86_64__)
  switch (inLevel) {
    case Bgr24Level::kAvx512:
      ConvertAvx512(inPixels, outPixels, inCount, inStream);
      return;
    case Bgr24Level::kAvx2:
      done = ConvertAvx2(inPixels, outPixels, inCount, inStream);
      break;
    case Bgr24Level::kSsse3:
      done = ConvertSsse3(inPixels, outPixels, inCount);
      break;
    case Bgr24Level::kScalar:
      break;
  }
#else
  (void)inStream;
  (void)inLevel;
#endif
  ConvertScalar(inPixels, outPixels, done, inCount);
}

}  // namespace ImageEncoding
}  // namespace QOR
