/*
 * Checks the shrinking of BGRA images to a preferred width or height, from the choice of size down
 * to the arithmetic of one pixel. ComputePreferredSize decides whether a request is acted on and
 * gives the size, the caller provides a buffer for that size, and DownscaleToPreferredSize fills
 * it and turns the destination into a non-owning view of it. The buffer must therefore outlive any
 * reading of the destination. SampleBilinearBGRA32 is tested on hand-computed points and also
 * serves as the reference that the whole shrink must match byte for byte.
 */
#include "ImageDownscaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace QOR {
namespace {

// An owning image whose pixel (x, y) is inPixel(x, y) (blue, green, red, alpha).
void Fill(ImageBGRA32& outImage, SInt32 inWidth, SInt32 inHeight,
          const std::function<std::array<UInt8, 4>(SInt32, SInt32)>& inPixel) {
  // ASSERT_TRUE returns from the enclosing function without a value, so Fill has to be void and
  // hands its image out through a parameter.
  ASSERT_TRUE(outImage.Init(inWidth, inHeight));
  for (SInt32 y = 0; y < inHeight; ++y) {
    for (SInt32 x = 0; x < inWidth; ++x) {
      const std::array<UInt8, 4> value = inPixel(x, y);
      // The line's address comes from GetLine, so the copy holds for any pitch; only the step
      // along x assumes 4 bytes a pixel.
      std::memcpy(outImage.GetLine(y) + x * 4, value.data(), 4);
    }
  }
}

TEST(ImageDownscaler, PreferredSizes) {
  // A preference of -1 means none. The longer side leads and the other follows in proportion: 4000
  // x 3000 with width 1000 gives 3000 * 1000 / 4000 = 750 lines. Where acts is false, newWidth and
  // newHeight are not read.
  struct Case {
    SInt32 width, height, preferredWidth, preferredHeight;
    bool acts;
    SInt32 newWidth, newHeight;
  } cases[] = {
      {4000, 3000, 1000, -1, true, 1000, 750},
      {3000, 4000, -1, 1000, true, 750, 1000},
      {3000, 4000, 1000, -1, false, 0, 0},   // the height leads and has no preference
      {500, 500, 100, -1, false, 0, 0},      // a square is led by its height
      {500, 500, -1, 100, true, 100, 100},
      {163, 81, 100, -1, true, 101, 50},     // single precision: one above the preference
      {300, 100, 20, -1, false, 0, 0},       // 21 x 7: below 8
      {800, 600, 1000, -1, false, 0, 0},     // it would grow
      {800, 600, 800, -1, false, 0, 0},      // it would not shrink
      {800, 600, 0, -1, false, 0, 0},
      {800, 600, -1, 300, false, 0, 0},
      {800, 600, 799, -1, true, 799, 600},
      {64, 64, -1, 8, true, 8, 8},
      {64, 64, -1, 7, false, 0, 0},
      {100000, 10, 50000, -1, false, 0, 0},  // 50000 x 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " to " +
                 std::to_string(c.preferredWidth) + ", " + std::to_string(c.preferredHeight));
    // No case expects -7, so the comparisons below also show that both results were written.
    SInt32 width = -7;
    SInt32 height = -7;
    EXPECT_EQ(ComputePreferredSize(c.width, c.height, c.preferredWidth, c.preferredHeight, &width,
                                   &height),
              c.acts);
    if (c.acts) {
      EXPECT_EQ(width, c.newWidth);
      EXPECT_EQ(height, c.newHeight);
    }
    // The product is widened before multiplying so that a big case added later cannot overflow.
    // The largest one now, 4000 x 3000, has 12,000,000 pixels and still runs.
    if (static_cast<SInt64>(c.width) * c.height > 20000000) continue;
    // The downscaler acts by the same rule.
    ImageBGRA32 source;
    ASSERT_TRUE(source.Init(c.width, c.height));
    std::memset(source.GetPixels(), 90, static_cast<size_t>(source.GetPitch()) * c.height);
    // A refused case gets four marker bytes, which must still read 0xEE after the call.
    std::vector<UInt8> buffer(c.acts ? static_cast<size_t>(c.newWidth) * c.newHeight * 4 : 4, 0xEE);
    ImageBGRA32 destination;
    EXPECT_EQ(DownscaleToPreferredSize(source, destination, buffer.data(), c.preferredWidth,
                                       c.preferredHeight),
              c.acts);
    if (c.acts) {
      EXPECT_EQ(destination.GetPixels(), buffer.data());
      EXPECT_FALSE(destination.OwnsPixels());
      EXPECT_EQ(destination.GetWidth(), c.newWidth);
      EXPECT_EQ(destination.GetHeight(), c.newHeight);
    } else {
      // A refusal has to leave the destination as it was constructed: no pixels and a width of -1.
      EXPECT_EQ(destination.GetPixels(), nullptr);
      EXPECT_EQ(destination.GetWidth(), -1);
      EXPECT_EQ(buffer, std::vector<UInt8>(4, 0xEE));
    }
  }
  SInt32 width = 0;
  SInt32 height = 0;
  // Sizes without pixels and a preference at the very top of the SInt32 range are refused like any
  // other unusable request.
  EXPECT_FALSE(ComputePreferredSize(-1, -1, 100, 100, &width, &height));
  EXPECT_FALSE(ComputePreferredSize(0, 50, 100, 10, &width, &height));
  EXPECT_FALSE(ComputePreferredSize(4000, 3000, std::numeric_limits<SInt32>::max(), -1, &width,
                                    &height));
}

TEST(ImageDownscaler, CornersLandOnTheSourceCorners) {
  ImageBGRA32 source;
  // None of the four formulas leaves 0..255 for a 16 x 16 image (blue ends at 241, alpha at 30),
  // so no byte wraps and the corners differ from one another.
  Fill(source, 16, 16, [](SInt32 x, SInt32 y) {
    return std::array<UInt8, 4>{static_cast<UInt8>(x * 16 + 1), static_cast<UInt8>(y * 16 + 2),
                                static_cast<UInt8>(x + y * 3), static_cast<UInt8>(255 - x * y)};
  });
  std::vector<UInt8> buffer(8 * 8 * 4);
  ImageBGRA32 destination;
  // Positions are scaled by (16 - 1) / (8 - 1), so destination index 7 falls on 7 * 15 / 7 = 15
  // exactly. With no fraction left, the corner bytes must be equal, not just close.
  ASSERT_TRUE(DownscaleToPreferredSize(source, destination, buffer.data(), -1, 8));
  ASSERT_EQ(destination.GetWidth(), 8);
  EXPECT_EQ(0, std::memcmp(destination.GetLine(7) + 7 * 4, source.GetLine(15) + 15 * 4, 4));
  EXPECT_EQ(0, std::memcmp(destination.GetLine(0), source.GetLine(0), 4));
  EXPECT_EQ(0, std::memcmp(destination.GetLine(0) + 7 * 4, source.GetLine(0) + 15 * 4, 4));
  EXPECT_EQ(0, std::memcmp(destination.GetLine(7), source.GetLine(15), 4));
}

TEST(ImageDownscaler, AUniformImageGivesTruncatedSums) {
  ImageBGRA32 source;
  Fill(source, 163, 81, [](SInt32, SInt32) { return std::array<UInt8, 4>{200, 200, 200, 200}; });
  // Sized for the real width of 101, not the preferred 100; the latter would be 50 * 4 = 200 bytes
  // short.
  std::vector<UInt8> buffer(101 * 50 * 4);
  ImageBGRA32 destination;
  ASSERT_TRUE(DownscaleToPreferredSize(source, destination, buffer.data(), 100, -1));
  int at199 = 0;
  int other = 0;
  for (size_t i = 0; i < buffer.size(); i += 4) {
    const UInt8 value = buffer[i];
    for (int channel = 1; channel < 4; ++channel) EXPECT_EQ(buffer[i + channel], value);
    // The four weights can add up to slightly less than one in floating point; 200 then becomes
    // 199.99..., which truncates to 199.
    if (value == 199) {
      ++at199;
    } else if (value != 200) {
      ++other;
    }
  }
  EXPECT_EQ(other, 0);
  // The exact count, out of 101 * 50 = 5050 pixels, pins the rounding: reordering the arithmetic
  // or rounding to nearest can change it.
  EXPECT_EQ(at199, 296);
}

TEST(ImageDownscaler, EveryPixelIsSampledAndNothingElseTouched) {
  ImageBGRA32 source;
  // Every source byte stays below 100, and so does any weighted mean of them. A 0xEE (238) left in
  // the buffer thus betrays a pixel that was never written.
  Fill(source, 97, 203, [](SInt32 x, SInt32 y) {
    return std::array<UInt8, 4>{static_cast<UInt8>(x % 100), static_cast<UInt8>(y % 100),
                                static_cast<UInt8>((x + y) % 100), 50};
  });
  SInt32 width = 0;
  SInt32 height = 0;
  ASSERT_TRUE(ComputePreferredSize(97, 203, -1, 64, &width, &height));
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  // The 64 extra bytes catch writes past the end of the image.
  std::vector<UInt8> buffer(bytes + 64, 0xEE);
  ImageBGRA32 destination;
  ASSERT_TRUE(DownscaleToPreferredSize(source, destination, buffer.data(), -1, 64));
  for (size_t i = 0; i < bytes; ++i) ASSERT_LT(buffer[i], 100) << "byte " << i;
  EXPECT_EQ(std::vector<UInt8>(buffer.begin() + bytes, buffer.end()), std::vector<UInt8>(64, 0xEE));
  // The source may be the destination: it then shows the buffer.
  ASSERT_TRUE(DownscaleToPreferredSize(source, source, buffer.data(), -1, 64));
  // The source now points at the buffer instead of its own 97 x 203 pixels, and reports the
  // reduced size.
  EXPECT_EQ(source.GetPixels(), buffer.data());
  EXPECT_EQ(source.GetHeight(), height);
}

TEST(ImageDownscaler, TheShrinkEqualsSamplingEveryPixelAtItsPosition) {
  struct Case {
    SInt32 width, height, preferredWidth, preferredHeight;
  } cases[] = {{163, 81, 100, -1}, {640, 480, 333, -1}, {77, 300, -1, 31}, {41, 29, 17, -1}};
  UInt32 noise = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ImageBGRA32 source;
    Fill(source, c.width, c.height, [&noise](SInt32, SInt32) {
      // Unsigned arithmetic wraps by definition, so the sequence is the same on each run. The
      // state is captured by reference and carries on from one case to the next.
      noise = noise * 1103515245u + 12345u;
      return std::array<UInt8, 4>{static_cast<UInt8>(noise >> 24), static_cast<UInt8>(noise >> 16),
                                  static_cast<UInt8>(noise >> 8), static_cast<UInt8>(noise >> 20)};
    });
    SInt32 width = 0;
    SInt32 height = 0;
    ASSERT_TRUE(ComputePreferredSize(c.width, c.height, c.preferredWidth, c.preferredHeight, &width,
                                     &height));
    std::vector<UInt8> buffer(static_cast<size_t>(width) * height * 4);
    ImageBGRA32 destination;
    ASSERT_TRUE(DownscaleToPreferredSize(source, destination, buffer.data(), c.preferredWidth,
                                         c.preferredHeight));
    ImagePlane plane;
    InitImagePlane(plane, c.width, c.height, source.GetPixels(), source.GetPitch());
    const Float64 sw = c.width - 1;
    const Float64 sh = c.height - 1;
    int differences = 0;
    for (SInt32 y = 0; y < height; ++y) {
      for (SInt32 x = 0; x < width; ++x) {
        UInt8 expected[4] = {0, 0, 0, 0};
        // Multiplying before dividing matters: a step of sw / (width - 1) computed beforehand may
        // round differently, and truncation can turn that into another byte. For 163 to 101
        // pixels, x = 50 gives 50 * 162 / 100 = 81. The divisors cannot be zero, since sizes below
        // 8 are refused.
        const PointF64 point = {(x * sw) / (width - 1), (y * sh) / (height - 1)};
        ASSERT_TRUE(SampleBilinearBGRA32(plane, point, expected));
        differences += std::memcmp(expected, destination.GetLine(y) + x * 4, 4) != 0 ? 1 : 0;
      }
    }
    EXPECT_EQ(differences, 0);
  }
}

TEST(ImageDownscaler, SampleTapsAndOutsidePoints) {
  // A 3 x 2 plane of distinct bytes; one byte value per channel and pixel.
  UInt8 data[2][3][4];
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int c = 0; c < 4; ++c) data[y][x][c] = static_cast<UInt8>(10 + 60 * y + 20 * x + c);
    }
  }
  ImagePlane plane;
  InitImagePlane(plane, 3, 2, &data[0][0][0], 12);
  auto expect = [&](PointF64 inPoint, std::array<Float64, 4> inExact) {
    // Non-zero start values show that sampling overwrites the pixel and does not add to it.
    UInt8 pixel[4] = {1, 2, 3, 4};
    ASSERT_TRUE(SampleBilinearBGRA32(plane, inPoint, pixel));
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(pixel[c], static_cast<UInt8>(inExact[c])) << inPoint.x << ", " << inPoint.y;
    }
  };
  auto byte = [&](int x, int y, int c) { return static_cast<Float64>(data[y][x][c]); };
  std::array<Float64, 4> four{}, right{}, up{}, corner{};
  for (int c = 0; c < 4; ++c) {
    // Both weights are exact in binary, so the sum is too: for c = 0 it is 3.75 + 3.75 + 26.25 +
    // 11.25 = 45.
    four[c] = 0.75 * 0.5 * byte(0, 0, c) + 0.25 * 0.5 * byte(1, 0, c) + 0.75 * 0.5 * byte(0, 1, c) +
              0.25 * 0.5 * byte(1, 1, c);
    up[c] = 0.5 * byte(0, 1, c) + 0.5 * byte(1, 1, c);      // the top line: along x only
    right[c] = 0.75 * byte(2, 0, c) + 0.25 * byte(2, 1, c); // the last column: along y only
    corner[c] = byte(2, 1, c);
  }
  expect({0.25, 0.5}, four);
  expect({0.5, 1.0}, up);
  expect({2.0, 0.25}, right);
  expect({2.5, 0.25}, right);  // past the last column's centre: still only the column
  expect({2.0, 1.0}, corner);
  expect({2.9, 1.9}, corner);
  // The accepted range is half-open, 0 <= x < 3 and 0 <= y < 2. The last two points cover a value
  // too large for an integer and NaN, for which every ordered comparison is false.
  for (PointF64 outside : {PointF64{-0.001, 0.0}, PointF64{0.0, -0.5}, PointF64{3.0, 0.0},
                           PointF64{0.0, 2.0}, PointF64{1e300, 0.0}, PointF64{std::nan(""), 0.0}}) {
    UInt8 pixel[4] = {1, 2, 3, 4};
    EXPECT_FALSE(SampleBilinearBGRA32(plane, outside, pixel));
    // Folds the four start values into one number, 1 + 20 + 300 + 4000, to show that a refused
    // point leaves the pixel alone.
    EXPECT_EQ(pixel[0] + pixel[1] * 10 + pixel[2] * 100 + pixel[3] * 1000, 4321);
  }
}

TEST(ImageDownscaler, MapAndFloor) {
  // The coefficients go column by column: x is 2 * 1 + 5 * 10 + 11 = 63 and y is 3 * 1 + 7 * 10 +
  // 13 = 86.
  const AffineMap map = {{2.0, 3.0, 5.0, 7.0, 11.0, 13.0}};
  const PointF64 mapped = AffineMap::Apply(map, {1.0, 10.0});
  EXPECT_EQ(mapped.x, 2.0 * 1 + 5.0 * 10 + 11.0);
  EXPECT_EQ(mapped.y, 3.0 * 1 + 7.0 * 10 + 13.0);
  // A plain cast would turn -0.5 into 0 and so move a point left of the image into its first
  // column.
  const PointI32 floored = FloorPoint({-0.5, 2.999});
  EXPECT_EQ(floored.x, -1);
  EXPECT_EQ(floored.y, 2);
  // Starting at 1 shows that the weighted bytes are added. The sums run red, green, blue, alpha
  // while the pixel starts with blue, so sums[0] is 1 + 0.5 * 30 = 16.
  Float64 sums[4] = {1, 1, 1, 1};
  const UInt8 pixel[4] = {10, 20, 30, 40};  // blue, green, red, alpha
  AccumulateWeightedPixel(pixel, 0.5, sums);
  EXPECT_EQ(sums[0], 16.0);  // red
  EXPECT_EQ(sums[1], 11.0);
  EXPECT_EQ(sums[2], 6.0);   // blue
  EXPECT_EQ(sums[3], 21.0);
}

TEST(ImageDownscaler, AQuarterTurnMovesInteriorPixels) {
  UInt8 source[5][5][4];
  UInt8 turned[5][5][4];
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 4; ++c) source[y][x][c] = static_cast<UInt8>(x * 50 + y * 7 + c);
    }
  }
  std::memset(turned, 0, sizeof(turned));
  ImagePlane from;
  ImagePlane to;
  InitImagePlane(from, 5, 5, &source[0][0][0], 20);
  InitImagePlane(to, 5, 5, &turned[0][0][0], 20);
  TransformImageBGRA32(from, to, 0, 0, 5, 5, std::acos(-1.0) / 2);
  // Turning the picture by the angle makes destination (x, y) show source (y, 4 - x).
  for (int y = 1; y < 4; ++y) {
    // The border is left out because rounding can put its source positions just outside the image.
    for (int x = 1; x < 4; ++x) {
      for (int c = 0; c < 4; ++c) {
        // The angle is only close to a quarter turn, so a position may miss its pixel by a tiny
        // fraction and truncation may then take one off. Destination (1, 2), for instance, shows
        // source (2, 3), whose blue is 2 * 50 + 3 * 7 = 121.
        EXPECT_NEAR(turned[y][x][c], source[4 - x][y][c], 1) << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace QOR
