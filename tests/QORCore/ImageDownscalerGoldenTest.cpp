// The shrink's output, byte for byte, over a table of source and destination sizes (single rows
// and columns, odd sizes, extreme aspect ratios, the common photo sizes): each destination's FNV-1a
// checksum was recorded from the resampler's earlier, verified output, so that any
// change of a single byte in any of them shows here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageDownscaler.h"

namespace QOR {
namespace {

UInt64 Fnv1a(const std::vector<UInt8>& inBytes) {
  UInt64 hash = 14695981039346656037ull;
  for (UInt8 byte : inBytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

// A source of deterministic noise, every channel over its whole range.
std::vector<UInt8> NoiseSource(SInt32 inWidth, SInt32 inHeight, UInt32 inSeed) {
  std::vector<UInt8> pixels(static_cast<size_t>(inWidth) * inHeight * 4);
  UInt32 state = inSeed;
  for (UInt8& byte : pixels) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<UInt8>(state >> 23);
  }
  return pixels;
}

struct GoldenCase {
  SInt32 sourceWidth, sourceHeight, destinationWidth, destinationHeight;
  UInt64 checksum;
};

const GoldenCase kCases[] = {
    {1, 1, 1, 1, 0x66ac44b3e5f9bd45ull},
    {2, 2, 1, 1, 0xa7a75a65097cc337ull},
    {1, 500, 1, 37, 0x228b4fef8fda0450ull},
    {500, 1, 37, 1, 0x56e489849945d3fcull},
    {1, 9, 1, 9, 0xa9faf8785c4ca4e5ull},
    {7, 3, 5, 2, 0xe6b52d867b4068c3ull},
    {16, 16, 8, 8, 0xa5a65297569ce6a8ull},
    {41, 29, 17, 12, 0xafff870696c69c45ull},
    {163, 81, 101, 50, 0x575e13e0651023a0ull},
    {257, 129, 256, 128, 0xc2cba4191ceeff03ull},
    {999, 997, 333, 331, 0x1214c4f43f6f66f3ull},
    {640, 480, 641, 481, 0xeaf70a13228a3a6dull},
    {4001, 7, 1000, 2, 0x3e69432c2d597852ull},
    {3, 4001, 1, 999, 0xead8b8cacfab6f46ull},
    {10000, 2, 8, 1, 0x2c26574ca7e03105ull},
    {2, 10000, 1, 8, 0xe7d9ff3f73c5106ull},
    {1920, 1080, 640, 360, 0xa1110046454da605ull},
    {4000, 3000, 1024, 768, 0x49c0c835a2014c84ull},
    {3000, 4000, 750, 1000, 0xf2dd64f0bd26083eull},
};

TEST(ImageDownscalerGolden, EverySizeGivesTheSameBytesAsBefore) {
  UInt32 seed = 1;
  for (const GoldenCase& c : kCases) {
    const std::string name = std::to_string(c.sourceWidth) + " x " + std::to_string(c.sourceHeight) +
                             " to " + std::to_string(c.destinationWidth) + " x " +
                             std::to_string(c.destinationHeight);
    SCOPED_TRACE(name);
    std::vector<UInt8> sourcePixels = NoiseSource(c.sourceWidth, c.sourceHeight, seed++);
    // Pixels that are never sampled keep this value, and so count too.
    std::vector<UInt8> destinationPixels(
        static_cast<size_t>(c.destinationWidth) * c.destinationHeight * 4, 0xEE);
    ImagePlane source;
    ImagePlane destination;
    InitImagePlane(source, c.sourceWidth, c.sourceHeight, sourcePixels.data(), c.sourceWidth * 4);
    InitImagePlane(destination, c.destinationWidth, c.destinationHeight, destinationPixels.data(),
                   c.destinationWidth * 4);
    TransformImageBGRA32(source, destination, 0.0, 0.0, c.sourceWidth, c.sourceHeight, 0.0);
    const UInt64 checksum = Fnv1a(destinationPixels);
    EXPECT_EQ(checksum, c.checksum);
  }
}

// The downscaler's own entry over the sizes it is used with, against the plain resampler.
TEST(ImageDownscalerGolden, ThePreferredSizeShrinkIsTheWholeSourceTransform) {
  struct Case {
    SInt32 width, height, preferredWidth, preferredHeight;
  } cases[] = {{4000, 3000, 1000, -1}, {163, 81, 100, -1}, {77, 300, -1, 31}, {1921, 1079, 641, -1}};
  UInt32 seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<UInt8> pixels = NoiseSource(c.width, c.height, seed++);
    ImageBGRA32 source;
    ASSERT_TRUE(source.Attach(pixels.data(), c.width, c.height));
    SInt32 width = 0;
    SInt32 height = 0;
    ASSERT_TRUE(ComputePreferredSize(c.width, c.height, c.preferredWidth, c.preferredHeight, &width,
                                     &height));
    std::vector<UInt8> shrunk(static_cast<size_t>(width) * height * 4, 0xEE);
    ImageBGRA32 destination;
    ASSERT_TRUE(DownscaleToPreferredSize(source, destination, shrunk.data(), c.preferredWidth,
                                         c.preferredHeight));
    // The same map evaluated one pixel at a time through the sampler.
    ImagePlane plane;
    InitImagePlane(plane, c.width, c.height, pixels.data(), c.width * 4);
    const Float64 sw = c.width - 1;
    const Float64 sh = c.height - 1;
    std::vector<UInt8> expected(shrunk.size(), 0xEE);
    for (SInt32 y = 0; y < height; ++y) {
      for (SInt32 x = 0; x < width; ++x) {
        const PointF64 point = {(x * sw) / (width - 1), (y * sh) / (height - 1)};
        SampleBilinearBGRA32(plane, point, expected.data() + (static_cast<size_t>(y) * width + x) * 4);
      }
    }
    EXPECT_TRUE(expected == shrunk);
  }
}

}  // namespace
}  // namespace QOR
