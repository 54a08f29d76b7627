/*
 * Checks the BMP decoder and encoder against files built in memory from a BmpLayout, with the
 * expected pixels computed from that same layout. The decoder tests mostly run tables of layouts:
 * each is built into a file, decoded into an ImageBGRA32 and compared by result code and, on
 * success, by pixels. Where a refusal must come before any pixel memory is taken, the image gets a
 * counting allocator; its count is shared between tests, so it is reset before each decode. The
 * encoder is held to a file written out byte by byte, whose pixels are then read back through the
 * decoder.
 */
#include "BmpCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImageFileBuilder.h"
#include "LogCapture.h"

namespace QOR {
namespace ImageEncoding {
namespace {

using QOR::Test::BmpLayout;
using QOR::Test::Bytes;

// Copies pitch times height bytes, so a comparison covers whole rows as they are stored. The cast
// comes before the multiplication so that the product is formed in size_t and not in a narrower
// type.
Bytes PixelsOf(const ImageBGRA32& inImage) {
  return Bytes(inImage.GetPixels(),
               inImage.GetPixels() + static_cast<size_t>(inImage.GetPitch()) * inImage.GetHeight());
}

// Holds its layout by value, so a test can push a case and then go on changing the same local
// layout for the next one.
struct BmpCase {
  const char* name;
  BmpLayout layout;
  SInt64 expectedFileSize;  // -1: not checked
};

// Sets only the three fields that most cases vary; everything else keeps the defaults of
// BmpLayout. Width and height are signed so that negative sides can be written into a header.
BmpLayout Layout(SInt32 inWidth, SInt32 inHeight, UInt16 inBits) {
  BmpLayout layout;
  layout.width = inWidth;
  layout.height = inHeight;
  layout.bitsPerPixel = inBits;
  return layout;
}

TEST(BmpDecoder, DecodesExactly) {
  std::vector<BmpCase> cases;
  // Rows of 3, 6, 9 and 12 bytes need 1, 2, 3 and 0 bytes of padding, so these four widths meet
  // every possible padding.
  for (SInt32 width = 1; width <= 4; ++width) {
    cases.push_back({"24-bit, padding (4 - 3w mod 4) mod 4", Layout(width, 3, 24), -1});
  }
  // The fourth byte of a 32-bit pixel is its alpha and must come through as stored; an alpha of 0
  // must not be turned into 255.
  BmpLayout alphaZero = Layout(3, 2, 32);
  alphaZero.pixel = [](SInt32 x, SInt32 r) {
    return std::array<UInt8, 4>{static_cast<UInt8>(x), static_cast<UInt8>(r), 9, 0};
  };
  cases.push_back({"32-bit, alpha 0 kept", alphaZero, -1});
  BmpLayout alphaHalf = alphaZero;
  alphaHalf.pixel = [](SInt32 x, SInt32 r) {
    return std::array<UInt8, 4>{static_cast<UInt8>(x), static_cast<UInt8>(r), 9, 128};
  };
  cases.push_back({"32-bit, alpha 128 kept", alphaHalf, -1});
  // 54 header bytes plus two rows of 6 + 2 bytes make 70; the next case has one row of 9 + 3
  // bytes, which makes 66.
  cases.push_back({"2 x 2 24-bit of 70 bytes", Layout(2, 2, 24), 70});
  cases.push_back({"3 x 1 24-bit of 66 bytes", Layout(3, 1, 24), 66});
  BmpLayout v5 = Layout(3, 2, 32);
  v5.infoHeaderSize = 124;
  cases.push_back({"a 124-byte info header", v5, 14 + 124 + 24});
  // 16 entries of 4 bytes put 64 bytes between the headers and the pixels, so the decoder has to
  // start from the stored pixel offset and not from the end of the info header.
  BmpLayout table = Layout(3, 2, 24);
  table.colorTableEntries = 16;
  cases.push_back({"a colour table", table, 54 + 64 + 24});
  BmpLayout gap = Layout(2, 2, 24);
  gap.gapBytes = 6;
  cases.push_back({"a gap before the pixels", gap, 54 + 6 + 16});
  BmpLayout trailing = Layout(2, 3, 24);
  trailing.trailing = Bytes(13, 0x77);
  cases.push_back({"trailing bytes", trailing, 54 + 24 + 13});
  BmpLayout wide = Layout(1000, 3, 24);
  cases.push_back({"a wide 24-bit image", wide, -1});
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(c.layout.width));
    const Bytes file = QOR::Test::BuildBmp(c.layout);
    // This checks the built file, not the decoder: a layout that came out at another size would
    // not be testing what its name says.
    if (c.expectedFileSize >= 0) {
      ASSERT_EQ(static_cast<SInt64>(file.size()), c.expectedFileSize);
    }
    BmpDecoder decoder;
    ImageBGRA32 image;
    // Starts out non-empty to show that a successful decode clears the text.
    UTF8String text("stale");
    ASSERT_EQ(decoder.Decode(file.data(), static_cast<SInt32>(file.size()), image, &text),
              kQorError_NoError);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(image.GetWidth(), c.layout.width);
    EXPECT_EQ(image.GetHeight(), c.layout.height);
    EXPECT_EQ(PixelsOf(image), QOR::Test::ExpectedBmpPixels(c.layout));
  }
}

// 24-bit pixels go through a wide copy for most of a run and a narrow one for the rest (a run is
// a row, or the whole image when its rows are unpadded), and images beyond the caches' size
// through streaming stores: every width around the step sizes, and images large enough to
// stream, with and without row padding, decode to the same bytes.
TEST(BmpDecoder, EveryRowWidthAndLargeImagesDecodeExactly) {
  std::vector<BmpLayout> layouts;
  for (SInt32 width : {1, 2, 3, 4, 5, 15, 16, 17, 18, 19, 21, 22, 23, 33, 34, 35, 36, 37, 38, 63,
                       64, 67, 101, 1001}) {
    layouts.push_back(Layout(width, 3, 24));
  }
  layouts.push_back(Layout(2368, 1800, 24));  // 17 MB of pixels, unpadded rows
  layouts.push_back(Layout(2367, 1800, 24));  // 17 MB of pixels, rows padded by 3 bytes
  for (const BmpLayout& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.width) + " x " + std::to_string(layout.height));
    const Bytes file = QOR::Test::BuildBmp(layout);
    BmpDecoder decoder;
    ImageBGRA32 image;
    ASSERT_EQ(decoder.Decode(file.data(), static_cast<SInt32>(file.size()), image, nullptr),
              kQorError_NoError);
    EXPECT_TRUE(PixelsOf(image) == QOR::Test::ExpectedBmpPixels(layout));
  }
}

// Each case must fail with kQorError_Failure before the image asks its allocator for anything.
TEST(BmpDecoder, RefusesWithOne) {
  std::vector<BmpCase> cases;
  BmpLayout layout = Layout(3, 2, 32);
  layout.compression = 3;
  cases.push_back({"compression 3 (bit fields)", layout, -1});
  cases.push_back({"8 bits", Layout(3, 2, 8), -1});
  cases.push_back({"16 bits", Layout(3, 2, 16), -1});
  layout = Layout(3, 2, 24);
  layout.planes = 2;
  cases.push_back({"planes 2", layout, -1});
  layout = Layout(3, 2, 24);
  layout.infoHeaderSize = 12;
  cases.push_back({"a 12-byte info header", layout, -1});
  layout = Layout(3, 2, 24);
  layout.pixelOffset = 50;
  cases.push_back({"an offset below 54", layout, -1});
  layout = Layout(3, 2, 24);
  // The headers end at 14 + 124 = 138, so an offset of 54, right for a 40-byte info header, points
  // into this one.
  layout.infoHeaderSize = 124;
  layout.pixelOffset = 54;
  cases.push_back({"an offset inside a 124-byte info header", layout, -1});
  layout = Layout(3, 2, 24);
  layout.pixelOffset = 80;
  cases.push_back({"an offset leaving too few bytes", layout, -1});
  layout = Layout(3, 2, 24);
  // Adding the 24 pixel bytes to this offset in 32 bits would wrap round to 8, so a bounds check
  // done that way would let it pass.
  layout.pixelOffset = 0xFFFFFFF0;
  cases.push_back({"an offset past the end", layout, -1});
  layout = Layout(3, 2, 24);
  // The limit for this field counts pixels without padding: 3 x 2 x 3 = 18 bytes, so 71 is one too
  // few.
  layout.fileSizeField = 54 + 18 - 1;
  cases.push_back({"a file-size field below 54 + the pixel bytes", layout, -1});
  layout = Layout(-3, 2, 24);
  layout.fileSizeField = 1000;
  cases.push_back({"a negative width", layout, -1});
  layout = Layout(3, 2, 24);
  // The bytes really present are counted with padding: two rows of 12 make 24, and 23 are refused
  // although only padding is missing.
  layout.truncateTo = 54 + 23;
  cases.push_back({"the last byte of padding missing", layout, -1});
  layout = Layout(3, 2, 24);
  layout.truncateTo = 53;
  cases.push_back({"53 bytes", layout, -1});
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = QOR::Test::BuildBmp(c.layout);
    BmpDecoder decoder;
    QOR::Test::PixelAllocations::Reset();
    ImageBGRA32 image(&QOR::Test::CountingPixelAllocator);
    EXPECT_EQ(decoder.Decode(file.data(), static_cast<SInt32>(file.size()), image, nullptr),
              kQorError_Failure);
    EXPECT_EQ(QOR::Test::PixelAllocations::Count(), 0);
  }
  BmpDecoder decoder;
  ImageBGRA32 image;
  EXPECT_EQ(decoder.Decode(nullptr, 100, image, nullptr), kQorError_Failure);
}

// A side of zero has its own result, kQorError_InvalidData, unlike the other malformed headers,
// and it too must be found before pixels are allocated.
TEST(BmpDecoder, AZeroSideIsInvalidData) {
  const BmpLayout layouts[] = {Layout(3, 0, 24), Layout(0, 3, 32)};
  for (const BmpLayout& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.width) + " x " + std::to_string(layout.height));
    const Bytes file = QOR::Test::BuildBmp(layout);
    BmpDecoder decoder;
    QOR::Test::PixelAllocations::Reset();
    ImageBGRA32 image(&QOR::Test::CountingPixelAllocator);
    EXPECT_EQ(decoder.Decode(file.data(), static_cast<SInt32>(file.size()), image, nullptr),
              kQorError_InvalidData);
    EXPECT_EQ(QOR::Test::PixelAllocations::Count(), 0);
  }
}

TEST(BmpDecoder, AShortFileClaimingAHugeImageAllocatesNothing) {
  BmpLayout layout = Layout(23000, 23000, 24);
  // The largest possible claim keeps the size field from being what refuses the file; only 6 bytes
  // really follow the 54 of headers.
  layout.fileSizeField = 0xFFFFFFFF;
  layout.truncateTo = 60;
  const Bytes file = QOR::Test::BuildBmp(layout);
  ASSERT_EQ(file.size(), 60u);
  BmpLayout above = Layout(20000, 20000, 32);  // 1.6e9 bytes: above the cap
  above.fileSizeField = 0xFFFFFFFF;
  above.truncateTo = 60;
  for (const Bytes& bytes : {file, QOR::Test::BuildBmp(above)}) {
    QOR::Test::PixelAllocations::Reset();
    ImageBGRA32 image(&QOR::Test::CountingPixelAllocator);
    BmpDecoder decoder;
    EXPECT_EQ(decoder.Decode(bytes.data(), static_cast<SInt32>(bytes.size()), image, nullptr),
              kQorError_Failure);
    EXPECT_EQ(QOR::Test::PixelAllocations::Count(), 0);
  }
}

// A negative height marks rows stored from the top down. The exact message is part of what is
// checked, and it must be logged once.
TEST(BmpDecoder, ATopDownFileIsLoggedAndRefused) {
  QOR::Test::LogCapture log;
  const Bytes file = QOR::Test::BuildBmp(Layout(3, -2, 24));
  BmpDecoder decoder;
  ImageBGRA32 image;
  EXPECT_EQ(decoder.Decode(file.data(), static_cast<SInt32>(file.size()), image, nullptr),
            kQorError_Failure);
  EXPECT_EQ(log.Count("QORImageEncoding: negative image height encountered. fix me"), 1u);
  EXPECT_EQ(log.Entries().size(), 1u);
  // Other refusals are not logged.
  const Bytes compressed = [] {
    BmpLayout layout = Layout(3, 2, 32);
    layout.compression = 3;
    return QOR::Test::BuildBmp(layout);
  }();
  EXPECT_EQ(decoder.Decode(compressed.data(), static_cast<SInt32>(compressed.size()), image, nullptr),
            kQorError_Failure);
  EXPECT_EQ(log.Entries().size(), 1u);
}

TEST(BmpDecoder, CanDecode) {
  BmpDecoder decoder;
  EXPECT_TRUE(decoder.CanDecode("BM", 2));
  // The buffer holds both signature bytes, but the stated length of 1 decides.
  EXPECT_FALSE(decoder.CanDecode("BM", 1));
  EXPECT_FALSE(decoder.CanDecode("MB", 2));
  EXPECT_FALSE(decoder.CanDecode(nullptr, 2));
}

TEST(BmpEncoder, WritesTheGoldenFile) {
  ImageBGRA32 image;
  ASSERT_TRUE(image.Init(2, 1));
  const UInt8 pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(image.GetPixels(), pixels, sizeof(pixels));
  const UInt8 golden[62] = {
      'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,              // file header
      40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0,             // size, width, height, planes, bits
      0, 0, 0, 0, 8, 0, 0, 0, 90, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0, 0,  // compression .. colours used
      0, 0, 0, 0,                                                   // important colours
      1, 2, 3, 4, 5, 6, 7, 8};
  BmpEncoder encoder;
  // 54 header bytes plus two pixels of 4 bytes; 32-bit rows need no padding.
  EXPECT_EQ(encoder.GetMaxEncodedSize(image), 62);
  UInt8 out[64];
  // The fill makes a write past the 62 bytes visible at out[62].
  std::memset(out, 0xCC, sizeof(out));
  SInt32 written = 0;
  UTF8String text("stale");
  ASSERT_EQ(encoder.Encode(image, out, 62, &written, &text), kQorError_NoError);
  EXPECT_EQ(written, 62);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(Bytes(out, out + 62), Bytes(golden, golden + 62));
  EXPECT_EQ(out[62], 0xCC);

  // With one byte too little room the encoder must leave both the buffer and the written count as
  // they were, hence the new fill and the unlikely -5.
  std::memset(out, 0xCC, sizeof(out));
  written = -5;
  EXPECT_EQ(encoder.Encode(image, out, 61, &written, nullptr), kQorError_OutOfMemory);
  EXPECT_EQ(written, -5);
  EXPECT_EQ(Bytes(out, out + sizeof(out)), Bytes(sizeof(out), 0xCC));

  // What the encoder writes the decoder reads back unchanged, alpha included.
  BmpDecoder decoder;
  ImageBGRA32 decoded;
  ASSERT_EQ(decoder.Decode(out, 0, decoded, nullptr), kQorError_Failure);
  // The buffer was refilled for the failed encode above, so the file has to be written again
  // before it can be decoded.
  ASSERT_EQ(encoder.Encode(image, out, 62, &written, nullptr), kQorError_NoError);
  ASSERT_EQ(decoder.Decode(out, written, decoded, nullptr), kQorError_NoError);
  EXPECT_EQ(PixelsOf(decoded), Bytes(pixels, pixels + 8));
}

TEST(BmpEncoder, SizesAndRefusals) {
  BmpEncoder encoder;
  ImageBGRA32 never;
  // An image that was never sized still reports the header bytes, yet encoding it is refused even
  // though 64 bytes would hold them.
  EXPECT_EQ(encoder.GetMaxEncodedSize(never), 54);
  UInt8 out[64];
  EXPECT_EQ(encoder.Encode(never, out, 64, nullptr, nullptr), kQorError_InvalidParameter);
  ImageBGRA32 image;
  ASSERT_TRUE(image.Init(3, 5));
  EXPECT_EQ(encoder.GetMaxEncodedSize(image), 54 + 60);
  EXPECT_EQ(encoder.Encode(image, nullptr, 1000, nullptr, nullptr), kQorError_InvalidParameter);
  // Four bytes stand behind images of gigabytes, so these may only be asked for their size;
  // encoding one would read far past the buffer.
  UInt8 big[4];
  ImageBGRA32 huge;
  ASSERT_TRUE(huge.Attach(big, 30000, 17000));  // 2,040,000,000 bytes: the size is clamped
  EXPECT_EQ(encoder.GetMaxEncodedSize(huge), 2040000054);
  ASSERT_TRUE(huge.Attach(big, 40000, 13000));
  EXPECT_EQ(encoder.GetMaxEncodedSize(huge), 2080000054);
  ImageBGRA32 tall;
  // 536870911 x 4 + 54 is 2147483698, above the largest SInt32, so the result stops at 2147483647;
  // the two sums before it still fit and come back exact.
  ASSERT_TRUE(tall.Attach(big, 1, 536870911));
  EXPECT_EQ(encoder.GetMaxEncodedSize(tall), 2147483647);
}

}  // namespace
}  // namespace ImageEncoding
}  // namespace QOR
