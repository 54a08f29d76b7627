/*
 * Shrinks a decoded BGRA image by working backwards: each destination pixel is mapped to a source
 * position and blended from up to four source pixels around it. DownscaleToPreferredSize gets the
 * new size from ComputePreferredSize, wraps both pixel blocks as planes and runs
 * TransformImageBGRA32 over them with angle 0. That angle takes a path with precomputed column and
 * row positions, while any other angle builds an AffineMap and goes through ResamplePlaneAffine.
 * Both paths weight and truncate alike, and both leave a destination pixel as it was when its
 * position falls outside the source.
 */
#include "ImageDownscaler.h"

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QOR {
namespace {

// The smallest side a shrunk image may have.
constexpr Float64 kMinimumSide = 8.0;

// The taps of one sample, as SampleBilinearBGRA32 defines them: (ix, iy) and its right and upper
// neighbours, each weighted, the sums truncated into blue, green, red, alpha.
inline void SampleAt(const ImagePlane& inSource, SInt32 inX, SInt32 inY, Float64 inFx, Float64 inFy,
                     UInt8* outPixel) {
  // The 64-bit product keeps the byte offset from overflowing SInt32 on large planes.
  const UInt8* row = inSource.data + static_cast<SInt64>(inY) * inSource.bytesPerRow;
  const UInt8* pixel = row + static_cast<SInt64>(inX) * 4;
  Float64 sums[4] = {0.0, 0.0, 0.0, 0.0};
  // On the last column or row the missing neighbour is not read, and the weights that remain still
  // add up to 1. In a plane 5 wide, x = 4 has no right neighbour, so only the vertical blend is
  // left.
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
  // The sums are held red first but the pixel is stored blue first, hence the crossed indices. The
  // cast drops the fraction: values 10 and 13 at fraction 0.5 sum to 11.5 and are stored as 11.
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
  // The caller must have checked both neighbours, since four pixels are read here without a bounds
  // test.
  const UInt8* above = inPixel + inBytesPerRow;
  const Float64 w00 = inOneMinusFx * inOneMinusFy;
  const Float64 w10 = inFx * inOneMinusFy;
  const Float64 w01 = inOneMinusFx * inFy;
  const Float64 w11 = inFx * inFy;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Spreads the four bytes of a pixel over two pairs of doubles. Interleaving with zero twice
  // turns each byte into a 32-bit integer, and the shuffle moves the upper two integers down
  // because the conversion reads just the lower two.
  auto widen = [zero](const UInt8* inBytes, __m128d* outLow, __m128d* outHigh) {
    UInt32 word;
    // The copy reads exactly four bytes and needs no alignment, so the last pixel of a plane can
    // be loaded without reading past it.
    std::memcpy(&word, inBytes, 4);
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(word));
    const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
    *outLow = _mm_cvtepi32_pd(words);                               // blue, green
    *outHigh = _mm_cvtepi32_pd(_mm_shuffle_epi32(words, 0xEE));     // red, alpha
  };
  __m128d low, high;
  widen(inPixel, &low, &high);
  __m128d weight = _mm_set1_pd(w00);
  // Starting with the first product equals adding it to 0.0 as the scalar form does, so the
  // rounding stays the same.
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
  // Each conversion truncates toward zero, like the scalar cast, and fills the lower half of its
  // register. Joining the halves gives blue, green, red, alpha, which is already the order in
  // memory.
  const __m128i truncated =
      _mm_unpacklo_epi64(_mm_cvttpd_epi32(sumLow), _mm_cvttpd_epi32(sumHigh));
  // The packing steps saturate, but values from 0 to 255 pass through both of them unchanged.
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
  // Stays 0 when the position lies outside, so it may be used only after inside has been tested.
  SInt32 index;
  Float64 fraction;
  Float64 oneMinusFraction;
  bool inside;
  bool hasNext;  // index + 1 lies inside the source
};

// Works out one axis once for the whole image. Source size 5 and destination size 3 give extents 4
// and 2, hence positions 0, 2 and 4; the last one is inside but has no next pixel.
std::vector<AxisTap> AxisTaps(SInt32 inCount, Float64 inOrigin, Float64 inSourceExtent,
                              Float64 inDestinationExtent, SInt32 inSourceSize) {
  std::vector<AxisTap> taps(static_cast<size_t>(inCount));
  for (SInt32 i = 0; i < inCount; ++i) {
    // Left to right: the product first, so the last index lands exactly on the far edge.
    const Float64 position = inOrigin + (static_cast<Float64>(i) * inSourceExtent) / inDestinationExtent;
    AxisTap& tap = taps[static_cast<size_t>(i)];
    tap.inside = Inside(position, inSourceSize);
    // The conversion happens only for a position known to be inside, because converting NaN or a
    // value beyond the SInt32 range is undefined.
    tap.index = tap.inside ? static_cast<SInt32>(std::floor(position)) : 0;
    tap.fraction = tap.inside ? position - tap.index : 0.0;
    tap.oneMinusFraction = 1.0 - tap.fraction;
    tap.hasNext = tap.inside && tap.index + 1 < inSourceSize;
  }
  return taps;
}

}  // namespace

void InitImagePlane(ImagePlane& outPlane, SInt32 inWidth, SInt32 inHeight, UInt8* inData,
                    SInt32 inBytesPerRow) {
  outPlane.width = inWidth;
  outPlane.height = inHeight;
  outPlane.data = inData;
  outPlane.bytesPerRow = inBytesPerRow;
}

PointF64 AffineMap::Apply(const AffineMap& inMap, const PointF64& inPoint) {
  // The matrix is stored by columns: m[0] and m[1] are the source step for one destination pixel
  // in x, m[2] and m[3] the step for one in y, and m[4] and m[5] the position of destination pixel
  // (0, 0).
  const Float64* m = inMap.m;
  return {m[0] * inPoint.x + m[2] * inPoint.y + m[4], m[1] * inPoint.x + m[3] * inPoint.y + m[5]};
}

PointI32 FloorPoint(const PointF64& inPoint) {
  // Rounding down differs from a plain cast below zero: -0.5 becomes -1, where the cast would give
  // 0.
  return {static_cast<SInt32>(std::floor(inPoint.x)), static_cast<SInt32>(std::floor(inPoint.y))};
}

// Adds to the sums without clearing them, so the caller sets them to zero before the first tap.
void AccumulateWeightedPixel(const UInt8* inPixel, Float64 inWeight, Float64 outSums[4]) {
  outSums[0] += inWeight * inPixel[2];
  outSums[1] += inWeight * inPixel[1];
  outSums[2] += inWeight * inPixel[0];
  outSums[3] += inWeight * inPixel[3];
}

bool SampleBilinearBGRA32(const ImagePlane& inSource, const PointF64& inPoint, UInt8* outPixel) {
  // floor(p) < 0 exactly when p < 0, and floor(p) >= size exactly when p >= size.
  if (!Inside(inPoint.x, inSource.width) || !Inside(inPoint.y, inSource.height)) return false;
  // The range test comes first, so the conversion to SInt32 cannot overflow and the fractions lie
  // in [0, 1).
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
      // The result is ignored on purpose of the map: a position outside the source leaves this
      // pixel with its former content, so a caller that wants a background fills it beforehand.
      SampleBilinearBGRA32(inSource, point, line + static_cast<SInt64>(x) * 4);
    }
  }
}

void TransformImageBGRA32(const ImagePlane& inSource, const ImagePlane& inDestination, Float64 inX0,
                          Float64 inY0, Float64 inX1, Float64 inY1, Float64 inAngle) {
  // An empty plane on either side ends the call with nothing written, which also keeps negative
  // counts away from the vectors in AxisTaps.
  if (inDestination.width < 1 || inDestination.height < 1 || inSource.width < 1 ||
      inSource.height < 1) {
    return;
  }
  // Extents count the steps between pixel centres, one fewer than the pixels, so that corners meet
  // corners. The floor of 1 keeps the divisors dw and dh from being 0 when the destination is a
  // single pixel wide or high.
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
    for (SInt32 y = 0; y < inDestination.height; ++y) {
      const AxisTap& row = rows[static_cast<size_t>(y)];
      if (!row.inside) continue;
      UInt8* line = inDestination.data + static_cast<SInt64>(y) * inDestination.bytesPerRow;
      const UInt8* sourceLine = inSource.data + static_cast<SInt64>(row.index) * inSource.bytesPerRow;
      for (SInt32 x = 0; x < inDestination.width; ++x) {
        const AxisTap& column = columns[static_cast<size_t>(x)];
        if (!column.inside) continue;
        UInt8* pixel = line + static_cast<SInt64>(x) * 4;
        // The fast form needs a right and an upper neighbour. Pixels that fall on the last source
        // column or row go to SampleAt, which leaves out the missing taps.
        if (column.hasNext && row.hasNext) {
          SampleInterior(sourceLine + static_cast<SInt64>(column.index) * 4, inSource.bytesPerRow,
                         column.fraction, column.oneMinusFraction, row.fraction,
                         row.oneMinusFraction, pixel);
        } else {
          SampleAt(inSource, column.index, row.index, column.fraction, row.fraction, pixel);
        }
      }
    }
    return;
  }
  // The centre is measured between the outermost pixel centres: columns 0 to 4 have an extent of
  // 4, so the centre is 2, the middle pixel.
  const Float64 cx = inX0 + sw / 2.0;
  const Float64 cy = inY0 + sh / 2.0;
  const Float64 dcx = dw / 2.0;
  const Float64 dcy = dh / 2.0;
  const Float64 sx = sw / dw;
  const Float64 sy = sh / dh;
  const Float64 c = std::cos(-inAngle);
  const Float64 s = std::sin(-inAngle);
  AffineMap map;
  // The linear part scales by sx and sy first and then turns by -inAngle. It leads from
  // destination to source, so sx is above 1 when the image shrinks.
  map.m[0] = c * sx;
  map.m[1] = s * sx;
  map.m[2] = -s * sy;
  map.m[3] = c * sy;
  // The offsets are chosen so that the destination centre (dcx, dcy) lands on the source centre
  // (cx, cy): putting it into the map cancels every term but cx and cy.
  map.m[4] = cx - c * sx * dcx + s * sy * dcy;
  map.m[5] = cy - s * sx * dcx - c * sy * dcy;
  ResamplePlaneAffine(inSource, inDestination, map);
}

bool ComputePreferredSize(SInt32 inWidth, SInt32 inHeight, SInt32 inPreferredWidth,
                          SInt32 inPreferredHeight, SInt32* outWidth, SInt32* outHeight) {
  if (inWidth < 1 || inHeight < 1) return false;
  const bool widthLeads = inWidth > inHeight;
  // Only the preference of the leading side counts and the other is ignored. An image of 3000 x
  // 4000 with a preferred height of 1000 becomes 750 x 1000 whatever the preferred width is.
  const SInt32 preferred = widthLeads ? inPreferredWidth : inPreferredHeight;
  const SInt32 longSide = widthLeads ? inWidth : inHeight;
  const Float32 scale = 1.0f / (static_cast<Float32>(longSide) / static_cast<Float32>(preferred));
  // Rounding up keeps a partial pixel: 1000 x 333 with a preferred width of 100 has a height of
  // about 33.3, which becomes 34.
  const Float64 width = std::ceil(static_cast<Float64>(static_cast<Float32>(inWidth) * scale));
  const Float64 height = std::ceil(static_cast<Float64>(static_cast<Float32>(inHeight) * scale));
  // Also false for a preference of 0 (scale 0) or below (negative sizes), and for NaN.
  if (!(width >= kMinimumSide) || !(height >= kMinimumSide)) return false;
  // Refuses an equal or larger result: 640 x 480 with a preferred width of 640 has scale 1 and
  // stays as it is.
  if (width >= inWidth && height >= inHeight) return false;
  // A shrinking scale keeps both products at or below the source's sides.
  if (width > inWidth || height > inHeight) return false;
  // Either output may be null, and neither is written when the answer is false.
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
  // The caller sizes the buffer with the same function and the same arguments, so the size found
  // here matches the one it allowed for.
  if (!ComputePreferredSize(width, height, inPreferredWidth, inPreferredHeight, &newWidth,
                            &newHeight)) {
    return false;
  }
  ImagePlane source;
  ImagePlane destination;
  // Both planes are packed without padding, so a line is exactly width * 4 bytes.
  InitImagePlane(source, width, height, inSource.GetPixels(), width * ImageBGRA32::kBytesPerPixel);
  InitImagePlane(destination, newWidth, newHeight, inBuffer, newWidth * ImageBGRA32::kBytesPerPixel);
  // With the full rectangle and angle 0 each position lies between 0 and the last source pixel, so
  // the whole buffer gets written and needs no clearing first.
  TransformImageBGRA32(source, destination, 0.0, 0.0, width, height, 0.0);
  // Attaching comes last because the destination may be the source image, whose pixels are read
  // until the resampling ends.
  return outDestination.Attach(inBuffer, newWidth, newHeight);
}

}  // namespace QOR
