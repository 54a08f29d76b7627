#include "ImageBGRA32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ByteBuffer.h"
#include "LogCapture.h"

namespace QOR {
namespace {

struct InitStep {
  SInt32 width;
  SInt32 height;
  bool result;
  // The state afterwards.
  SInt32 expectedWidth;
  SInt32 expectedHeight;
  SInt32 pitch;
  SInt32 capacity;
};

struct InitSequence {
  const char* name;
  std::vector<InitStep> steps;
};

void ExpectState(const ImageBGRA32& inImage, const InitStep& inStep) {
  EXPECT_EQ(inImage.GetWidth(), inStep.expectedWidth);
  EXPECT_EQ(inImage.GetHeight(), inStep.expectedHeight);
  EXPECT_EQ(inImage.GetPitch(), inStep.pitch);
  EXPECT_EQ(inImage.GetCapacity(), inStep.capacity);
  EXPECT_EQ(inImage.GetPixels() != nullptr, inStep.capacity > 0);
}

TEST(ImageBGRA32Init, Sequences) {
  const InitSequence sequences[] = {
      {"grows in rounded steps and never shrinks",
       {{2, 3, true, 2, 3, 8, 128},
        {4, 4, true, 4, 4, 16, 128},
        {100, 100, true, 100, 100, 400, 65536},
        {2, 3, true, 2, 3, 8, 65536},
        {1024, 256, true, 1024, 256, 4096, 1052672}}},  // 1 MiB: plus a page, whole pages
      {"an empty image needs no memory", {{0, 5, true, 0, 5, 0, 0}, {7, 0, true, 7, 0, 28, 0}}},
      {"negative sizes change nothing",
       {{-1, 5, false, -1, -1, 0, 0},
        {5, -1, false, -1, -1, 0, 0},
        {-1, -1, false, -1, -1, 0, 0},  // not even the never-sized size itself
        {3, 3, true, 3, 3, 12, 128},
        {-3, 3, false, 3, 3, 12, 128}}},
      {"sizes beyond the largest SInt32 of bytes are refused",
       {{2, 3, true, 2, 3, 8, 128},
        {46341, 46341, false, 2, 3, 8, 128},
        {536870912, 1, false, 2, 3, 8, 128},
        {536870912, 0, false, 2, 3, 8, 128},  // no bytes, but no representable pitch either
        {2147483647, 2147483647, false, 2, 3, 8, 128}}},
  };
  for (const InitSequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    ImageBGRA32 image;
    EXPECT_TRUE(image.OwnsPixels());
    ExpectState(image, {0, 0, true, -1, -1, 0, 0});
    for (const InitStep& step : sequence.steps) {
      SCOPED_TRACE(std::to_string(step.width) + " x " + std::to_string(step.height));
      EXPECT_EQ(image.Init(step.width, step.height), step.result);
      ExpectState(image, step);
    }
  }
}

TEST(ImageBGRA32Init, EveryPixelOfTheImageIsWritableBottomUp) {
  ImageBGRA32 image;
  ASSERT_TRUE(image.Init(37, 11));
  for (SInt32 y = 0; y < image.GetHeight(); ++y) {
    std::memset(image.GetLine(y), y, static_cast<size_t>(image.GetPitch()));
  }
  EXPECT_EQ(image.GetLine(0), image.GetPixels());
  EXPECT_EQ(image.GetLine(10) - image.GetPixels(), 10 * 37 * 4);
  EXPECT_EQ(image.GetPixels()[37 * 4 * 11 - 1], 10);  // the last byte belongs to the top row
}

TEST(ImageBGRA32Attach, AdoptsMemoryAndFreesTheOwnedOne) {
  std::vector<UInt8> pixels(2 * 2 * 4, 0x7f);
  ImageBGRA32 image;
  ASSERT_TRUE(image.Init(100, 100));  // owned memory: freed by Attach (the leak check sees it)
  EXPECT_TRUE(image.Attach(pixels.data(), 2, 2));
  EXPECT_FALSE(image.OwnsPixels());
  EXPECT_EQ(image.GetPixels(), pixels.data());
  EXPECT_EQ(image.GetPitch(), 8);
  EXPECT_EQ(image.GetCapacity(), 0);
  EXPECT_TRUE(image.Init(2, 2));    // the current size: fine whatever the ownership
  EXPECT_FALSE(image.Init(3, 3));   // another size needs memory of its own
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.GetPixels(), pixels.data());
  // Re-attaching is fine; the destructor then frees nothing (the vector owns the bytes).
  EXPECT_TRUE(image.Attach(pixels.data() + 4, 1, 1));
  EXPECT_EQ(image.GetPitch(), 4);
}

TEST(ImageBGRA32Attach, RefusesSizesThatCannotBeRepresented) {
  QOR::Test::LogCapture log;
  UInt8 pixel[4] = {};
  ImageBGRA32 image;
  ASSERT_TRUE(image.Init(2, 3));
  EXPECT_FALSE(image.Attach(pixel, -1, 1));
  EXPECT_FALSE(image.Attach(pixel, 1, -1));
  EXPECT_FALSE(image.Attach(pixel, 536870912, 1));
  EXPECT_FALSE(image.Attach(pixel, 46341, 46341));
  EXPECT_TRUE(image.OwnsPixels());
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.GetCapacity(), 128);
  EXPECT_EQ(log.Count("QORFoundation: ImageBGRA32::Attach: invalid size "), 4u);
}

// Fails every allocation from the given call on.
struct FailingAllocator {
  static int sCalls;
  static int sFailFrom;
  static void* Allocate(UInt32 inBytes, UInt32* outSize) {
    if (++sCalls >= sFailFrom) {
      *outSize = 0;
      return nullptr;
    }
    return AllocateRounded(inBytes, outSize);
  }
};
int FailingAllocator::sCalls = 0;
int FailingAllocator::sFailFrom = 0;

TEST(ImageBGRA32Init, AFailedAllocationLeavesANeverSizedImage) {
  QOR::Test::LogCapture log;
  FailingAllocator::sCalls = 0;
  FailingAllocator::sFailFrom = 2;
  ImageBGRA32 image(&FailingAllocator::Allocate);
  ASSERT_TRUE(image.Init(2, 3));
  EXPECT_FALSE(image.Init(100, 100));
  ExpectState(image, {0, 0, false, -1, -1, 0, 0});
  EXPECT_EQ(log.Count("QORFoundation: ImageBGRA32::Init: no memory for 100 x 100 pixels -> ("), 1u);
  // The old size is no longer "the current size": it must allocate again, and fails here.
  EXPECT_FALSE(image.Init(2, 3));
  ExpectState(image, {0, 0, false, -1, -1, 0, 0});
  // The image stays usable once memory is back.
  FailingAllocator::sFailFrom = 1000;
  ASSERT_TRUE(image.Init(2, 3));
  ExpectState(image, {0, 0, true, 2, 3, 8, 128});
  std::memset(image.GetPixels(), 0, 24);
  // An empty size needs no allocation at all.
  FailingAllocator::sFailFrom = 0;
  ImageBGRA32 empty(&FailingAllocator::Allocate);
  EXPECT_TRUE(empty.Init(0, 5));
}

TEST(ImageBGRA32Init, AnAllocatorThatReportsTooLittleIsAFailure) {
  auto shortAllocator = [](UInt32, UInt32* outSize) -> void* {
    *outSize = 16;
    return std::malloc(16);
  };
  ImageBGRA32 image(+shortAllocator);
  EXPECT_FALSE(image.Init(4, 4));  // 64 bytes wanted; the block is freed, not kept
  EXPECT_EQ(image.GetCapacity(), 0);
  EXPECT_EQ(image.GetPixels(), nullptr);
}

}  // namespace
}  // namespace QOR
