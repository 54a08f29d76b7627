#include "ImageDownscaler.h"

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
// GCC 12's AVX-512 conversions start from an undefined vector, which it then warns about.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace QOR {
namespace {

// The smallest side a shrunk image may have.
constexpr Float64 kMinimumSide = 8.0;

// The taps of one sample, as SampleBilinearBGRA32 defines them: (ix, iy) and its right and upper
// neighbours, each weighted, the sums truncated into blue, green, red, alpha.
inline void SampleAt(const ImagePlane& inSource, SInt32 inX, SInt32 inY, Float64 inFx, Float64 inFy,
                     UInt8* outPixel) {
  const UInt8* row = inSource.data + static_cast<SInt64>(inY) * inSource.bytesPerRow;
  const UInt8* pixel = row + static_cast<SInt64>(inX) * 4;
  Float64 sums[4] = {0.0, 0.0, 0.0, 0.0};
  const bool right = inX + 1 < inSource.width;
  const bool up = inY + 1 < inSource.height;
  if (right && up) {
    const UInt8* above = pixel + inSource.bytesPerRow;
    AccumulateWeightedPixel(pixel, (1.0 - inFx) * (1.0 - inFy), sums);
    AccumulateWeightedPixel(pixel + 4, inFx * (1.0 - inFy), sums);
    AccumulateWeightedPixel(above, (1.0 - inFx) * inFy, sums);
    AccumulateWeightedPixel(above + 4, inFx * inFy, sums);
  } else if (right) {
    AccumulateWeightedPixel(pixel, 1.0 - inFx, sums);
    AccumulateWeightedPixel(pixel + 4, inFx, sums);
  } else if (up) {
    AccumulateWeightedPixel(pixel, 1.0 - inFy, sums);
    AccumulateWeightedPixel(pixel + inSource.bytesPerRow, inFy, sums);
  } else {
    AccumulateWeightedPixel(pixel, 1.0, sums);
  }
  outPixel[0] = static_cast<UInt8>(sums[2]);
  outPixel[1] = static_cast<UInt8>(sums[1]);
  outPixel[2] = static_cast<UInt8>(sums[0]);
  outPixel[3] = static_cast<UInt8>(sums[3]);
}

// Whether a coordinate lies in [0, inSize): also false for NaN.
inline bool Inside(Float64 inValue, SInt32 inSize) { return inValue >= 0.0 && inValue < inSize; }

// SampleAt for a point with both neighbours inside, given the hoisted factors 1 - fx and 1 - fy.
// The SSE2 form works on two channels at a time with the same products and sums in the same
// order (separate multiplies and adds, no fused operations), so its bytes are those of SampleAt.
inline void SampleInterior(const UInt8* inPixel, SInt32 inBytesPerRow, Float64 inFx,
                           Float64 inOneMinusFx, Float64 inFy, Float64 inOneMinusFy,
                           UInt8* outPixel) {
  const UInt8* above = inPixel + inBytesPerRow;
  const Float64 w00 = inOneMinusFx * inOneMinusFy;
  const Float64 w10 = inFx * inOneMinusFy;
  const Float64 w01 = inOneMinusFx * inFy;
  const Float64 w11 = inFx * inFy;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto widen = [zero](const UInt8* inBytes, __m128d* outLow, __m128d* outHigh) {
    UInt32 word;
    std::memcpy(&word, inBytes, 4);
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(word));
    const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
    *outLow = _mm_cvtepi32_pd(words);                               // blue, green
    *outHigh = _mm_cvtepi32_pd(_mm_shuffle_epi32(words, 0xEE));     // red, alpha
  };
  __m128d low, high;
  widen(inPixel, &low, &high);
  __m128d weight = _mm_set1_pd(w00);
  __m128d sumLow = _mm_mul_pd(weight, low);
  __m128d sumHigh = _mm_mul_pd(weight, high);
  widen(inPixel + 4, &low, &high);
  weight = _mm_set1_pd(w10);
  sumLow = _mm_add_pd(sumLow, _mm_mul_pd(weight, low));
  sumHigh = _mm_add_pd(sumHigh, _mm_mul_pd(weight, high));
  widen(above, &low, &high);
  weight = _mm_set1_pd(w01);
  sumLow = _mm_add_pd(sumLow, _mm_mul_pd(weight, low));
  sumHigh = _mm_add_pd(sumHigh, _mm_mul_pd(weight, high));
  widen(above + 4, &low, &high);
  weight = _mm_set1_pd(w11);
  sumLow = _mm_add_pd(sumLow, _mm_mul_pd(weight, low));
  sumHigh = _mm_add_pd(sumHigh, _mm_mul_pd(weight, high));
  const __m128i truncated =
      _mm_unpacklo_epi64(_mm_cvttpd_epi32(sumLow), _mm_cvttpd_epi32(sumHigh));
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(truncated, truncated), zero);
  const UInt32 result = static_cast<UInt32>(_mm_cvtsi128_si32(packed));
  std::memcpy(outPixel, &result, 4);
#else
  Float64 sums[4] = {0.0, 0.0, 0.0, 0.0};
  AccumulateWeightedPixel(inPixel, w00, sums);
  AccumulateWeightedPixel(inPixel + 4, w10, sums);
  AccumulateWeightedPixel(above, w01, sums);
  AccumulateWeightedPixel(above + 4, w11, sums);
  outPixel[0] = static_cast<UInt8>(sums[2]);
  outPixel[1] = static_cast<UInt8>(sums[1]);
  outPixel[2] = static_cast<UInt8>(sums[0]);
  outPixel[3] = static_cast<UInt8>(sums[3]);
#endif
}

// One axis of the unrotated map, hoisted: the position of every destination index, its floor and
// fraction, and whether it lies inside the source.
struct AxisTap {
  SInt32 index;
  Float64 fraction;
  Float64 oneMinusFraction;
  bool inside;
  bool hasNext;  // index + 1 lies inside the source
};

std::vector<AxisTap> AxisTaps(SInt32 inCount, Float64 inOrigin, Float64 inSourceExtent,
                              Float64 inDestinationExtent, SInt32 inSourceSize) {
  std::vector<AxisTap> taps(static_cast<size_t>(inCount));
  for (SInt32 i = 0; i < inCount; ++i) {
    // Left to right: the product first, so the last index lands exactly on the far edge.
    const Float64 position = inOrigin + (static_cast<Float64>(i) * inSourceExtent) / inDestinationExtent;
    AxisTap& tap = taps[static_cast<size_t>(i)];
    tap.inside = Inside(position, inSourceSize);
    tap.index = tap.inside ? static_cast<SInt32>(std::floor(position)) : 0;
    tap.fraction = tap.inside ? position - tap.index : 0.0;
    tap.oneMinusFraction = 1.0 - tap.fraction;
    tap.hasNext = tap.inside && tap.index + 1 < inSourceSize;
  }
  return taps;
}

// One destination row of the unrotated map: interior pixels through SampleInterior, the rest
// (the last column or row of the source) through SampleAt.
void SampleRow(const ImagePlane& inSource, const std::vector<AxisTap>& inColumns,
               const AxisTap& inRow, UInt8* outLine) {
  const UInt8* sourceLine = inSource.data + static_cast<SInt64>(inRow.index) * inSource.bytesPerRow;
  const SInt32 count = static_cast<SInt32>(inColumns.size());
  for (SInt32 x = 0; x < count; ++x) {
    const AxisTap& column = inColumns[static_cast<size_t>(x)];
    if (!column.inside) continue;
    UInt8* pixel = outLine + static_cast<SInt64>(x) * 4;
    if (column.hasNext && inRow.hasNext) {
      SampleInterior(sourceLine + static_cast<SInt64>(column.index) * 4, inSource.bytesPerRow,
                     column.fraction, column.oneMinusFraction, inRow.fraction,
                     inRow.oneMinusFraction, pixel);
    } else {
      SampleAt(inSource, column.index, inRow.index, column.fraction, inRow.fraction, pixel);
    }
  }
}

#if defined(__x86_64__)
// SampleRow with the four channels of a pixel in one 32-byte register: the weights are the same
// scalar products, and each channel's sum takes the same products in the same order with separate
// multiplies and adds (no fused operations), so every byte equals SampleInterior's.
__attribute__((target("avx2"))) void SampleRowAvx2(const ImagePlane& inSource,
                                                   const std::vector<AxisTap>& inColumns,
                                                   const AxisTap& inRow, UInt8* outLine) {
  const UInt8* sourceLine = inSource.data + static_cast<SInt64>(inRow.index) * inSource.bytesPerRow;
  const SInt64 bytesPerRow = inSource.bytesPerRow;
  const Float64 fy = inRow.fraction;
  const Float64 oneMinusFy = inRow.oneMinusFraction;
  const SInt32 count = static_cast<SInt32>(inColumns.size());
  for (SInt32 x = 0; x < count; ++x) {
    const AxisTap& column = inColumns[static_cast<size_t>(x)];
    if (!column.inside) continue;
    UInt8* pixel = outLine + static_cast<SInt64>(x) * 4;
    if (!(column.hasNext && inRow.hasNext)) {
      SampleAt(inSource, column.index, inRow.index, column.fraction, inRow.fraction, pixel);
      continue;
    }
    const UInt8* below = sourceLine + static_cast<SInt64>(column.index) * 4;
    const UInt8* above = below + bytesPerRow;
    const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(below));
    const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(above));
    const __m256d p00 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(lower));
    const __m256d p10 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(lower, 4)));
    const __m256d p01 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(upper));
    const __m256d p11 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(upper, 4)));
    const Float64 fx = column.fraction;
    const Float64 oneMinusFx = column.oneMinusFraction;
    __m256d sum = _mm256_mul_pd(_mm256_set1_pd(oneMinusFx * oneMinusFy), p00);
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(fx * oneMinusFy), p10));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(oneMinusFx * fy), p01));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(fx * fy), p11));
    const __m128i truncated = _mm256_cvttpd_epi32(sum);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(truncated, truncated), truncated);
    const UInt32 result = static_cast<UInt32>(_mm_cvtsi128_si32(packed));
    std::memcpy(pixel, &result, 4);
  }
}

// What the wide row loop needs of a column: its factors [1 - fx, fx, 1 - fx, fx] for one aligned
// load, and the byte offset of its left tap in a source line.
struct alignas(32) WideColumn {
  Float64 factors[4];
};

// The wide form of the columns: their factors and offsets, and how many leading columns have
// both taps inside the source (the map is monotonic, so only trailing columns lack the right one).
struct WideColumns {
  std::vector<WideColumn> factors;
  std::vector<SInt64> offsets;
  SInt32 interior = 0;
};

WideColumns MakeWideColumns(const std::vector<AxisTap>& inColumns) {
  WideColumns wide;
  wide.factors.resize(inColumns.size());
  wide.offsets.resize(inColumns.size());
  bool leading = true;
  for (size_t i = 0; i < inColumns.size(); ++i) {
    const AxisTap& column = inColumns[i];
    wide.factors[i] = {{column.oneMinusFraction, column.fraction, column.oneMinusFraction,
                        column.fraction}};
    wide.offsets[i] = static_cast<SInt64>(column.index) * 4;
    leading = leading && column.inside && column.hasNext;
    if (leading) wide.interior = static_cast<SInt32>(i) + 1;
  }
  return wide;
}

// The four truncated channel sums of one interior pixel, its taps at inBelow and a line above.
__attribute__((target("avx2,avx512f"), always_inline)) inline __m128i SamplePixelAvx512(
    const UInt8* inBelow, SInt64 inBytesPerRow, const WideColumn& inColumn, __m256d inRowFactors) {
  const __m512i firstPair = _mm512_setr_epi64(0, 0, 0, 0, 1, 1, 1, 1);
  const __m512i secondPair = _mm512_setr_epi64(2, 2, 2, 2, 3, 3, 3, 3);
  const __m256i lower =
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(inBelow)));
  const __m256i upper = _mm256_cvtepu8_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(inBelow + inBytesPerRow)));
  const __m512d lowerTaps = _mm512_cvtepi32_pd(lower);  // p00 then p10
  const __m512d upperTaps = _mm512_cvtepi32_pd(upper);  // p01 then p11
  const __m512d weights =
      _mm512_castpd256_pd512(_mm256_mul_pd(_mm256_load_pd(inColumn.factors), inRowFactors));
  const __m512d lowerProducts = _mm512_mul_pd(_mm512_permutexvar_pd(firstPair, weights), lowerTaps);
  const __m512d upperProducts = _mm512_mul_pd(_mm512_permutexvar_pd(secondPair, weights), upperTaps);
  __m256d sum = _mm256_add_pd(_mm512_castpd512_pd256(lowerProducts),
                              _mm512_extractf64x4_pd(lowerProducts, 1));
  sum = _mm256_add_pd(sum, _mm512_castpd512_pd256(upperProducts));
  sum = _mm256_add_pd(sum, _mm512_extractf64x4_pd(upperProducts, 1));
  return _mm256_cvttpd_epi32(sum);
}

// SampleRowAvx2 with 64-byte registers holding two taps of a pixel (eight values): the weights
// are the same products (the column's [1 - fx, fx, 1 - fx, fx] times the row's [1 - fy, 1 - fy,
// fy, fy]), and the four products of each channel are added in the same order, so every byte is
// the same again. The interior columns run without a test; the rest go through SampleRow.
__attribute__((target("avx2,avx512f"))) void SampleRowAvx512(const ImagePlane& inSource,
                                                             const std::vector<AxisTap>& inColumns,
                                                             const WideColumns& inWide,
                                                             const AxisTap& inRow,
                                                             const UInt8* inNextSourceLine,
                                                             UInt8* outLine) {
  SInt32 x = 0;
  if (inRow.hasNext) {
    const UInt8* sourceLine =
        inSource.data + static_cast<SInt64>(inRow.index) * inSource.bytesPerRow;
    const SInt64 bytesPerRow = inSource.bytesPerRow;
    const __m256d rowFactors = _mm256_setr_pd(inRow.oneMinusFraction, inRow.oneMinusFraction,
                                              inRow.fraction, inRow.fraction);
    const WideColumn* factors = inWide.factors.data();
    const SInt64* offsets = inWide.offsets.data();
    // Two pixels a step, packed into one 8-byte store.
    for (; x + 1 < inWide.interior; x += 2) {
      if (inNextSourceLine != nullptr && (x & 3) == 0) {
        const char* ahead = reinterpret_cast<const char*>(inNextSourceLine + offsets[x]);
        _mm_prefetch(ahead, _MM_HINT_T0);
        _mm_prefetch(ahead + bytesPerRow, _MM_HINT_T0);
      }
      const __m128i first = SamplePixelAvx512(sourceLine + offsets[x], bytesPerRow, factors[x], rowFactors);
      const __m128i second = SamplePixelAvx512(sourceLine + offsets[x + 1], bytesPerRow, factors[x + 1], rowFactors);
      const __m128i words = _mm_packs_epi32(first, second);
      const __m128i packed = _mm_packus_epi16(words, words);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(outLine + static_cast<SInt64>(x) * 4), packed);
    }
    if (x < inWide.interior) {
      const __m128i truncated = SamplePixelAvx512(sourceLine + offsets[x], bytesPerRow, factors[x], rowFactors);
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(truncated, truncated), truncated);
      const UInt32 result = static_cast<UInt32>(_mm_cvtsi128_si32(packed));
      std::memcpy(outLine + static_cast<SInt64>(x) * 4, &result, 4);
      ++x;
    }
  }
  for (; x < static_cast<SInt32>(inColumns.size()); ++x) {
    const AxisTap& column = inColumns[static_cast<size_t>(x)];
    if (column.inside) {
      SampleAt(inSource, column.index, inRow.index, column.fraction, inRow.fraction,
               outLine + static_cast<SInt64>(x) * 4);
    }
  }
}
#endif

}  // namespace

void InitImagePlane(ImagePlane& outPlane, SInt32 inWidth, SInt32 inHeight, UInt8* inData,
                    SInt32 inBytesPerRow) {
  outPlane.width = inWidth;
  outPlane.height = inHeight;
  outPlane.data = inData;
  outPlane.bytesPerRow = inBytesPerRow;
}

PointF64 AffineMap::Apply(const AffineMap& inMap, const PointF64& inPoint) {
  const Float64* m = inMap.m;
  return {m[0] * inPoint.x + m[2] * inPoint.y + m[4], m[1] * inPoint.x + m[3] * inPoint.y + m[5]};
}

PointI32 FloorPoint(const PointF64& inPoint) {
  return {static_cast<SInt32>(std::floor(inPoint.x)), static_cast<SInt32>(std::floor(inPoint.y))};
}

void AccumulateWeightedPixel(const UInt8* inPixel, Float64 inWeight, Float64 outSums[4]) {
  outSums[0] += inWeight * inPixel[2];
  outSums[1] += inWeight * inPixel[1];
  outSums[2] += inWeight * inPixel[0];
  outSums[3] += inWeight * inPixel[3];
}

bool SampleBilinearBGRA32(const ImagePlane& inSource, const PointF64& inPoint, UInt8* outPixel) {
  // floor(p) < 0 exactly when p < 0, and floor(p) >= size exactly when p >= size.
  if (!Inside(inPoint.x, inSource.width) || !Inside(inPoint.y, inSource.height)) return false;
  const PointI32 floored = FloorPoint(inPoint);
  SampleAt(inSource, floored.x, floored.y, inPoint.x - floored.x, inPoint.y - floored.y, outPixel);
  return true;
}

void ResamplePlaneAffine(const ImagePlane& inSource, const ImagePlane& inDestination,
                         const AffineMap& inMap) {
  for (SInt32 y = 0; y < inDestination.height; ++y) {
    UInt8* line = inDestination.data + static_cast<SInt64>(y) * inDestination.bytesPerRow;
    for (SInt32 x = 0; x < inDestination.width; ++x) {
      const PointF64 point = AffineMap::Apply(inMap, {static_cast<Float64>(x), static_cast<Float64>(y)});
      SampleBilinearBGRA32(inSource, point, line + static_cast<SInt64>(x) * 4);
    }
  }
}

void TransformImageBGRA32(const ImagePlane& inSource, const ImagePlane& inDestination, Float64 inX0,
                          Float64 inY0, Float64 inX1, Float64 inY1, Float64 inAngle) {
  if (inDestination.width < 1 || inDestination.height < 1 || inSource.width < 1 ||
      inSource.height < 1) {
    return;
  }
  const Float64 sw = std::fmax(inX1 - inX0 - 1.0, 1.0);
  const Float64 sh = std::fmax(inY1 - inY0 - 1.0, 1.0);
  const Float64 dw = std::fmax(static_cast<Float64>(inDestination.width) - 1.0, 1.0);
  const Float64 dh = std::fmax(static_cast<Float64>(inDestination.height) - 1.0, 1.0);
  if (inAngle == 0.0) {
    // The map reduces to x0 + x * sw / dw and y0 + y * sh / dh: evaluated in that form, with the
    // positions of each column and row worked out once.
    const std::vector<AxisTap> columns =
        AxisTaps(inDestination.width, inX0, sw, dw, inSource.width);
    const std::vector<AxisTap> rows = AxisTaps(inDestination.height, inY0, sh, dh, inSource.height);
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    static const bool wider = wide && __builtin_cpu_supports("avx512f");
    const WideColumns wideColumns = wider ? MakeWideColumns(columns) : WideColumns();
#else
    constexpr bool wide = false;
#endif
    for (SInt32 y = 0; y < inDestination.height; ++y) {
      const AxisTap& row = rows[static_cast<size_t>(y)];
      if (!row.inside) continue;
      UInt8* line = inDestination.data + static_cast<SInt64>(y) * inDestination.bytesPerRow;
#if defined(__x86_64__)
      if (wider) {
        // The next destination row's source lines are fetched while this one is made.
        const AxisTap* next = y + 1 < inDestination.height ? &rows[static_cast<size_t>(y) + 1] : nullptr;
        const UInt8* nextLine =
            next != nullptr && next->inside && next->hasNext
                ? inSource.data + static_cast<SInt64>(next->index) * inSource.bytesPerRow
                : nullptr;
        SampleRowAvx512(inSource, columns, wideColumns, row, nextLine, line);
        continue;
      }
      if (wide) {
        SampleRowAvx2(inSource, columns, row, line);
        continue;
      }
#endif
      SampleRow(inSource, columns, row, line);
    }
    return;
  }
  const Float64 cx = inX0 + sw / 2.0;
  const Float64 cy = inY0 + sh / 2.0;
  const Float64 dcx = dw / 2.0;
  const Float64 dcy = dh / 2.0;
  const Float64 sx = sw / dw;
  const Float64 sy = sh / dh;
  const Float64 c = std::cos(-inAngle);
  const Float64 s = std::sin(-inAngle);
  AffineMap map;
  map.m[0] = c * sx;
  map.m[1] = s * sx;
  map.m[2] = -s * sy;
  map.m[3] = c * sy;
  map.m[4] = cx - c * sx * dcx + s * sy * dcy;
  map.m[5] = cy - s * sx * dcx - c * sy * dcy;
  ResamplePlaneAffine(inSource, inDestination, map);
}

bool ComputePreferredSize(SInt32 inWidth, SInt32 inHeight, SInt32 inPreferredWidth,
                          SInt32 inPreferredHeight, SInt32* outWidth, SInt32* outHeight) {
  if (inWidth < 1 || inHeight < 1) return false;
  const bool widthLeads = inWidth > inHeight;
  const SInt32 preferred = widthLeads ? inPreferredWidth : inPreferredHeight;
  const SInt32 longSide = widthLeads ? inWidth : inHeight;
  const Float32 scale = 1.0f / (static_cast<Float32>(longSide) / static_cast<Float32>(preferred));
  const Float64 width = std::ceil(static_cast<Float64>(static_cast<Float32>(inWidth) * scale));
  const Float64 height = std::ceil(static_cast<Float64>(static_cast<Float32>(inHeight) * scale));
  // Also false for a preference of 0 (scale 0) or below (negative sizes), and for NaN.
  if (!(width >= kMinimumSide) || !(height >= kMinimumSide)) return false;
  if (width >= inWidth && height >= inHeight) return false;
  // A shrinking scale keeps both products at or below the source's sides.
  if (width > inWidth || height > inHeight) return false;
  if (outWidth != nullptr) *outWidth = static_cast<SInt32>(width);
  if (outHeight != nullptr) *outHeight = static_cast<SInt32>(height);
  return true;
}

bool DownscaleToPreferredSize(const ImageBGRA32& inSource, ImageBGRA32& outDestination,
                              UInt8* inBuffer, SInt32 inPreferredWidth, SInt32 inPreferredHeight) {
  if (inBuffer == nullptr || inSource.GetPixels() == nullptr) return false;
  const SInt32 width = inSource.GetWidth();
  const SInt32 height = inSource.GetHeight();
  SInt32 newWidth = 0;
  SInt32 newHeight = 0;
  if (!ComputePreferredSize(width, height, inPreferredWidth, inPreferredHeight, &newWidth,
                            &newHeight)) {
    return false;
  }
  ImagePlane source;
  ImagePlane destination;
  InitImagePlane(source, width, height, inSource.GetPixels(), width * ImageBGRA32::kBytesPerPixel);
  InitImagePlane(destination, newWidth, newHeight, inBuffer, newWidth * ImageBGRA32::kBytesPerPixel);
  TransformImageBGRA32(source, destination, 0.0, 0.0, width, height, 0.0);
  return outDestination.Attach(inBuffer, newWidth, newHeight);
}

}  // namespace QOR
