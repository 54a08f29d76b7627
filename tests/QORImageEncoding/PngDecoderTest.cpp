/*
 * Checks PNG decoding by building files from a layout and comparing the decoded pixels, byte for
 * byte, with a second calculation from the same layout. Layout and Ramp make the input, Expected
 * works out the answer with To8 and Blend, and Decode runs the codec. PNG is lossless, so no
 * tolerance is needed, and a plain and an interlaced file must give the same pixels. A few
 * hand-worked pixels guard against an error shared by Expected and the codec. The remaining tests
 * cover damaged files, refused sizes and the wrapper's order of header read, decode and free.
 */
#include "PngDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecRegistry.h"
#include "ImageFileBuilder.h"
#include "LogCapture.h"
#include "PngLibWrapper.h"

namespace QOR {
namespace ImageEncoding {
namespace {

using QOR::Test::Bytes;
using QOR::Test::PngLayout;

// These are the PNG format's own colour type numbers, built from bits: 1 for a palette, 2 for
// colour and 4 for an alpha channel. Expected tests the 4 directly.
constexpr int kGrey = 0;
constexpr int kRgb = 2;
constexpr int kPalette = 3;
constexpr int kGreyAlpha = 4;
constexpr int kRgba = 6;

PngLayout Layout(int inColorType, int inBitDepth, SInt32 inWidth, SInt32 inHeight,
             std::vector<UInt16> inSamples) {
  PngLayout layout;
  layout.colorType = inColorType;
  layout.bitDepth = inBitDepth;
  layout.width = inWidth;
  layout.height = inHeight;
  layout.samples = std::move(inSamples);
  return layout;
}

// Samples that run through the whole range of the bit depth.
std::vector<UInt16> Ramp(const PngLayout& inLayout, UInt32 inStep) {
  const size_t count =
      static_cast<size_t>(inLayout.width) * inLayout.height * QOR::Test::PngChannels(inLayout.colorType);
  // Palette samples are indices, so they are limited by the number of entries and not by the bit
  // depth; 8 bits would allow indices past the end of a short palette.
  const UInt32 top = inLayout.colorType == kPalette ? static_cast<UInt32>(inLayout.palette.size())
                                                  : (1u << inLayout.bitDepth);
  std::vector<UInt16> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<UInt16>((i * inStep + i / 3) % top);
  return samples;
}

UInt8 To8(UInt32 inSample, int inBitDepth) {
  if (inBitDepth == 16) return static_cast<UInt8>(inSample >> 8);
  // The full range of a small depth is stretched to 0..255, without a remainder because 1, 3 and
  // 15 all divide 255: a 4-bit 7 becomes 7 * 255 / 15 = 119. Sixteen-bit samples simply keep their
  // high byte, so 0x9ABC becomes 0x9A.
  if (inBitDepth < 8) return static_cast<UInt8>(inSample * 255 / ((1u << inBitDepth) - 1));
  return static_cast<UInt8>(inSample);
}

// Adds one half and cuts off the fraction, which rounds to nearest. Colour 200 with alpha 128 over
// 255 is 100.39 + 127.00 + 0.5 = 227.89, so 227. The results are compared exactly, so a change in
// the precision or order of these steps can shift a value by one.
UInt8 Blend(UInt8 inColour, UInt8 inAlpha, UInt8 inBackground) {
  const float a = static_cast<float>(inAlpha) * (1.0f / 255.0f);
  const float value = static_cast<float>(inColour) * a +
                      static_cast<float>(inBackground) * (1.0f - a) + 0.5f;
  return static_cast<UInt8>(static_cast<int>(value));
}

// The decoded image as the codec defines it, worked out from the layout alone: 8-bit samples,
// tRNS as alpha, the colours blended over the bKGD colour (white without one), bottom-up lines.
Bytes Expected(const PngLayout& inLayout) {
  const int channels = QOR::Test::PngChannels(inLayout.colorType);
  const bool grey = inLayout.colorType == kGrey || inLayout.colorType == kGreyAlpha;
  // A tRNS entry counts as alpha even for types without an alpha channel. When there is none at
  // all, a bKGD has no effect and the colours are copied as they are.
  const bool hasAlpha = (inLayout.colorType & 4) != 0 || !inLayout.paletteAlpha.empty() ||
                        inLayout.hasTransparentColour;
  UInt8 background[3] = {255, 255, 255};
  if (inLayout.hasBackground) {
    if (inLayout.colorType == kPalette) {
      // For a palette image the background is an index, while the entries are stored red first and
      // the output blue first.
      const auto& entry = inLayout.palette[inLayout.background[0]];
      background[0] = entry[2];
      background[1] = entry[1];
      background[2] = entry[0];
    } else if (grey) {
      background[0] = background[1] = background[2] = To8(inLayout.background[0], inLayout.bitDepth);
    } else {
      background[0] = To8(inLayout.background[2], inLayout.bitDepth);
      background[1] = To8(inLayout.background[1], inLayout.bitDepth);
      background[2] = To8(inLayout.background[0], inLayout.bitDepth);
    }
  }
  Bytes out(static_cast<size_t>(inLayout.width) * inLayout.height * 4);
  for (SInt32 y = 0; y < inLayout.height; ++y) {
    for (SInt32 x = 0; x < inLayout.width; ++x) {
      // Samples lie top-down with no padding between rows, so the pixel number times the channel
      // count finds the first sample.
      const UInt16* s = inLayout.samples.data() + (static_cast<size_t>(y) * inLayout.width + x) * channels;
      UInt8 r, g, b, a = 255;
      if (inLayout.colorType == kPalette) {
        r = inLayout.palette[s[0]][0];
        g = inLayout.palette[s[0]][1];
        b = inLayout.palette[s[0]][2];
        // The alpha list may be shorter than the palette, and the entries past its end stay
        // opaque: with three alphas for five colours, indices 3 and 4 keep 255.
        if (s[0] < inLayout.paletteAlpha.size()) a = inLayout.paletteAlpha[s[0]];
      } else if (grey) {
        r = g = b = To8(s[0], inLayout.bitDepth);
        if (inLayout.colorType == kGreyAlpha) a = To8(s[1], inLayout.bitDepth);
        // The transparent colour is matched on the original sample, before the reduction to 8
        // bits. Otherwise 0xFF00 would pass for 0xFFFF at 16 bits.
        if (inLayout.hasTransparentColour && s[0] == inLayout.transparentColour[0]) a = 0;
      } else {
        r = To8(s[0], inLayout.bitDepth);
        g = To8(s[1], inLayout.bitDepth);
        b = To8(s[2], inLayout.bitDepth);
        if (inLayout.colorType == kRgba) a = To8(s[3], inLayout.bitDepth);
        if (inLayout.hasTransparentColour && s[0] == inLayout.transparentColour[0] &&
            s[1] == inLayout.transparentColour[1] && s[2] == inLayout.transparentColour[2]) {
          a = 0;
        }
      }
      // The first source row goes to the last output line: in an image 3 wide and 2 high, row 0
      // starts at byte 12.
      UInt8* p = out.data() + (static_cast<size_t>(inLayout.height - 1 - y) * inLayout.width + x) * 4;
      p[0] = hasAlpha ? Blend(b, a, background[0]) : b;
      p[1] = hasAlpha ? Blend(g, a, background[1]) : g;
      p[2] = hasAlpha ? Blend(r, a, background[2]) : r;
      // Alpha is stored unchanged even though the colours are already blended, so a fully
      // transparent pixel shows the background colour with alpha 0.
      p[3] = a;
    }
  }
  return out;
}

Bytes PixelsOf(const ImageBGRA32& inImage) {
  return Bytes(inImage.GetPixels(),
               inImage.GetPixels() + static_cast<size_t>(inImage.GetPitch()) * inImage.GetHeight());
}

// Returns no bytes after a failure, so callers have to check the result before they index into the
// pixels.
Bytes Decode(const Bytes& inFile, QorError* outResult) {
  ImageBGRA32 image;
  *outResult = DecodeImage(image, inFile.data(), static_cast<SInt32>(inFile.size()), 0, nullptr);
  return *outResult == kQorError_NoError ? PixelsOf(image) : Bytes();
}

struct PngCase {
  const char* name;
  PngLayout layout;
};

std::vector<PngCase> Cases() {
  std::vector<PngCase> cases;
  PngLayout layout = Layout(kRgb, 8, 3, 2, {});
  layout.samples = Ramp(layout, 41);
  cases.push_back({"RGB8", layout});
  layout = Layout(kRgba, 8, 2, 2, {200, 100, 0, 128, 200, 100, 0, 0, 200, 100, 0, 255, 9, 8, 7, 1});
  cases.push_back({"RGBA, alpha 128, 0, 255 and 1", layout});
  layout.hasBackground = true;
  layout.background = {10, 20, 230};
  cases.push_back({"RGBA with a bKGD", layout});
  layout = Layout(kRgba, 8, 256, 3, {});
  // The alpha runs from 0 to 255 along each of the three rows, against a green that falls as it
  // rises and a blue that climbs from 0 to 255 over the whole image.
  for (SInt32 i = 0; i < 256 * 3; ++i) {
    layout.samples.insert(layout.samples.end(), {static_cast<UInt16>(i * 7 % 256),
                                             static_cast<UInt16>(255 - i % 256),
                                             static_cast<UInt16>(i / 3), static_cast<UInt16>(i % 256)});
  }
  layout.hasBackground = true;
  layout.background = {77, 150, 3};
  cases.push_back({"RGBA, every alpha", layout});
  // Large enough for the blend to go through its per-image table.
  layout = Layout(kRgba, 8, 513, 512, {});
  layout.samples = Ramp(layout, 7919);
  layout.hasBackground = true;
  layout.background = {200, 31, 97};
  layout.compressionLevel = 1;
  cases.push_back({"a large RGBA image with a bKGD", layout});
  layout = Layout(kPalette, 8, 4, 3, {});
  layout.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {90, 90, 90}, {1, 2, 3}};
  layout.paletteAlpha = {0, 128, 255};
  layout.samples = Ramp(layout, 3);
  cases.push_back({"palette with tRNS", layout});
  layout.hasBackground = true;
  layout.background = {3, 0, 0};
  cases.push_back({"palette with tRNS and a bKGD", layout});
  // The layout is carried over from the case before, so the bKGD is still index 3, the last entry
  // left after the palette is cut to the four that 2 bits can address. Only index 0 is translucent
  // now.
  layout.bitDepth = 2;
  layout.palette.resize(4);
  layout.paletteAlpha = {60};
  layout.samples = Ramp(layout, 1);
  cases.push_back({"2-bit palette", layout});
  // Eleven pixels take 11, 22 or 44 bits at the small depths, so rows end inside a byte and the
  // unused bits must be skipped.
  for (int depth : {1, 2, 4, 8, 16}) {
    layout = Layout(kGrey, depth, 11, 3, {});
    // At 16 bits a step of 1 would stay below 256 over these 33 samples and leave the high bytes
    // at zero; 4099 makes them vary.
    layout.samples = Ramp(layout, depth == 16 ? 4099 : 1);
    cases.push_back({"grey", layout});
  }
  layout = Layout(kGreyAlpha, 8, 5, 2, {});
  layout.samples = Ramp(layout, 37);
  cases.push_back({"grey-alpha", layout});
  layout = Layout(kGreyAlpha, 16, 5, 2, {});
  layout.samples = Ramp(layout, 13001);
  cases.push_back({"grey-alpha 16", layout});
  layout = Layout(kRgb, 16, 4, 3, {});
  layout.samples = Ramp(layout, 9973);
  cases.push_back({"RGB16", layout});
  // The first pixel is opaque and keeps its high bytes 0x12, 0x56, 0x9A. The second equals the
  // transparent colour, so it shows the background's 0x80, 0x40, 0x20 with alpha 0.
  layout = Layout(kRgb, 16, 2, 1, {0x1234, 0x5678, 0x9ABC, 0xFFFF, 0x00FF, 0x0100});
  layout.hasTransparentColour = true;
  layout.transparentColour = {0xFFFF, 0x00FF, 0x0100};
  layout.hasBackground = true;
  layout.background = {0x80FF, 0x4001, 0x20AA};
  cases.push_back({"RGB16 with tRNS and bKGD: the high bytes", layout});
  layout = Layout(kRgba, 16, 3, 1, {});
  layout.samples = Ramp(layout, 21011);
  cases.push_back({"RGBA16", layout});
  // Zeros are transparent over a white background and ones are white already, so the colours all
  // come out as 255 and only the alpha tells the pixels apart.
  layout = Layout(kGrey, 1, 9, 2, {0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1, 0});
  layout.hasTransparentColour = true;
  layout.transparentColour = {0, 0, 0};
  layout.hasBackground = true;
  layout.background = {1, 0, 0};
  cases.push_back({"1-bit grey, tRNS 0, bKGD 1: white", layout});
  layout = Layout(kGrey, 4, 4, 1, {3, 15, 0, 3});
  layout.hasTransparentColour = true;
  layout.transparentColour = {3, 0, 0};
  layout.hasBackground = true;
  layout.background = {7, 0, 0};
  cases.push_back({"4-bit grey, bKGD 7", layout});
  return cases;
}

TEST(PngDecoder, DecodesExactly) {
  for (const PngCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(c.layout.bitDepth));
    // Interlacing changes the order of the pixels in the file, not the picture, so one expectation
    // serves both.
    for (bool interlaced : {false, true}) {
      PngLayout layout = c.layout;
      layout.interlaced = interlaced;
      const Bytes file = QOR::Test::BuildPng(layout);
      ASSERT_FALSE(file.empty());
      QOR::Test::LogCapture log;
      QorError result = kQorError_Failure;
      const Bytes pixels = Decode(file, &result);
      ASSERT_EQ(result, kQorError_NoError);
      EXPECT_EQ(pixels, Expected(layout)) << (interlaced ? "Adam7" : "plain");
      // Good files must not cause even a warning. The streamed text is evaluated only when the
      // check fails, so an empty list is never indexed.
      EXPECT_TRUE(log.Texts().empty()) << log.Texts()[0];
    }
  }
}

// These values are written out by hand and do not pass through Blend. For alpha 128 over white,
// the blue of 0 gives 127.5 after the added half and is cut to 127.
TEST(PngDecoder, KnownPixels) {
  struct Case {
    const char* name;
    PngLayout layout;
    std::array<UInt8, 4> bgra;  // of the first pixel
  } cases[] = {
      {"RGBA 200/100/0/128", Layout(kRgba, 8, 1, 1, {200, 100, 0, 128}), {127, 177, 227, 128}},
      {"alpha 0", Layout(kRgba, 8, 1, 1, {200, 100, 0, 0}), {255, 255, 255, 0}},
      {"alpha 255", Layout(kRgba, 8, 1, 1, {200, 100, 0, 255}), {0, 100, 200, 255}},
      {"RGB8", Layout(kRgb, 8, 1, 1, {1, 2, 3}), {3, 2, 1, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QorError result = kQorError_Failure;
    const Bytes pixels = Decode(QOR::Test::BuildPng(c.layout), &result);
    ASSERT_EQ(result, kQorError_NoError);
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 4), Bytes(c.bgra.begin(), c.bgra.end()));
  }
  // 4-bit grey with tRNS on 3 and bKGD 7: the transparent pixels show 7 * 17.
  PngLayout layout = Layout(kGrey, 4, 2, 1, {3, 15});
  layout.hasTransparentColour = true;
  layout.transparentColour = {3, 0, 0};
  layout.hasBackground = true;
  layout.background = {7, 0, 0};
  QorError result = kQorError_Failure;
  const Bytes pixels = Decode(QOR::Test::BuildPng(layout), &result);
  ASSERT_EQ(result, kQorError_NoError);
  // The second sample, 15, is not the transparent one, so it stays opaque and stretches to 255.
  EXPECT_EQ(pixels, (Bytes{119, 119, 119, 0, 255, 255, 255, 255}));
}

TEST(PngDecoder, BadAncillaryCrcsWarnOnce) {
  PngLayout layout = Layout(kRgb, 8, 3, 2, {});
  layout.samples = Ramp(layout, 17);
  const Bytes good = QOR::Test::BuildPng(layout);
  const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  // tEXt is an ancillary chunk, which a reader can do without, so a bad CRC there costs a warning
  // and not the picture. Two such chunks are inserted to show that the second adds no further log
  // entry.
  Bytes file = QOR::Test::InsertPngChunk(good, "IDAT", "tEXt", text, true);
  file = QOR::Test::InsertPngChunk(file, "IDAT", "tEXt", text, true);
  QOR::Test::LogCapture log;
  QorError result = kQorError_Failure;
  const Bytes pixels = Decode(file, &result);
  ASSERT_EQ(result, kQorError_NoError);
  EXPECT_EQ(pixels, Expected(layout));
  EXPECT_EQ(log.Count("QORImageEncoding: libpng warning: "), 1u);
  EXPECT_EQ(log.Entries().size(), 1u);
}

TEST(PngDecoder, DamagedFilesAnswerEight) {
  PngLayout layout = Layout(kRgba, 8, 40, 30, {});
  layout.samples = Ramp(layout, 29);
  // Stored without compression, the 40 x 30 RGBA picture fills more than 4800 bytes, so a cut 200
  // bytes past the chunk's start falls inside its data.
  layout.compressionLevel = 0;  // a long IDAT to cut into
  const Bytes good = QOR::Test::BuildPng(layout);
  const SInt64 idat = QOR::Test::FindPngChunk(good, "IDAT");
  // The offset is used in iterator arithmetic below, where a negative one would point before the
  // start of the file.
  ASSERT_GT(idat, 0);
  struct Case {
    const char* name;
    Bytes file;
    // The cut in the signature expects no libpng error: five bytes are fewer than the eight of a
    // full signature. Twenty bytes end inside IHDR, after the signature, the length and type, and
    // the four bytes of the width. Without IEND the pixels are all present, yet the file still has
    // to be refused.
    bool errorLogged;
  } cases[] = {
      {"cut in IDAT", Bytes(good.begin(), good.begin() + idat + 200), true},
      {"cut in the signature", Bytes(good.begin(), good.begin() + 5), false},
      {"cut in IHDR", Bytes(good.begin(), good.begin() + 20), true},
      {"bad IDAT CRC", QOR::Test::CorruptPngChunkCrc(good, "IDAT"), true},
      {"no IEND", QOR::Test::RemovePngChunk(good, "IEND"), true},
      {"bad IHDR CRC", QOR::Test::CorruptPngChunkCrc(good, "IHDR"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QOR::Test::LogCapture log;
    // Starts as success, so a decode that never set the result would fail the test.
    QorError result = kQorError_NoError;
    Decode(c.file, &result);
    EXPECT_EQ(result, kQorError_InvalidData);
    if (c.errorLogged) {
      EXPECT_TRUE(log.Contains("QORImageEncoding: libpng error: "));
    }
  }
}

TEST(PngDecoder, AHugeHeaderIsRefusedBeforeAnyAllocation) {
  PngLayout layout = Layout(kRgb, 8, 3, 2, {});
  layout.samples = Ramp(layout, 5);
  // At 4 bytes a pixel this size needs 3,600,000,000 bytes, more than an SInt32 can hold, so it
  // has to be refused from the header alone.
  const Bytes file = QOR::Test::PatchPngSize(QOR::Test::BuildPng(layout), 30000, 30000);
  QOR::Test::PixelAllocations::Reset();
  ImageBGRA32 image(&QOR::Test::CountingPixelAllocator);
  EXPECT_EQ(DecodeImage(image, file.data(), static_cast<SInt32>(file.size()), 0, nullptr),
            kQorError_InvalidData);
  EXPECT_EQ(QOR::Test::PixelAllocations::Count(), 0);
}

TEST(PngLibWrapper, Steps) {
  // The escape ends before the P, which is no hexadecimal digit, so the literal holds the four
  // bytes 89 50 4E 47. These four are enough for a match, and the third check shows that a length
  // of 0 is never one.
  EXPECT_TRUE(IsPngData("\x89PNG", 4));
  EXPECT_FALSE(IsPngData("\x89PNX", 4));
  EXPECT_FALSE(IsPngData("\x89", 0));
  PngLayout layout = Layout(kRgb, 8, 3, 2, {});
  layout.samples = Ramp(layout, 5);
  const Bytes file = QOR::Test::BuildPng(layout);
  const SInt32 size = static_cast<SInt32>(file.size());
  void* context = reinterpret_cast<void*>(1);
  SInt32 width = 0;
  SInt32 height = 0;
  SInt32 pitch = 0;
  // Thirty bytes hold the signature, IHDR's length, type and 13 data bytes, and one byte of its
  // CRC. The size is there to be read but the chunk is incomplete, so the header step fails and
  // sets the context to null.
  EXPECT_EQ(PngReadHeader(file.data(), 30, &width, &height, &pitch, &context), -1);
  EXPECT_EQ(context, nullptr);
  ASSERT_EQ(PngReadHeader(file.data(), size, &width, &height, &pitch, &context), 0);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(pitch, 12);
  std::vector<UInt8> pixels(24);
  // The image needs 12 * 2 = 24 bytes. A short buffer, foreign data and a null context all give
  // -1, and none of these refusals uses up the context: the fourth call decodes with it.
  EXPECT_EQ(PngDecodeImage(file.data(), size, pixels.data(), 23, context), -1);
  EXPECT_EQ(PngDecodeImage("BM", 2, pixels.data(), 24, context), -1);
  EXPECT_EQ(PngDecodeImage(file.data(), size, pixels.data(), 24, nullptr), -1);
  EXPECT_EQ(PngDecodeImage(file.data(), size, pixels.data(), 24, context), 0);
  PngFreeContext(&context);
  EXPECT_EQ(context, nullptr);
  // The context is null by now, and freeing it again has to do nothing.
  PngFreeContext(&context);
  // Released after the header step alone.
  ASSERT_EQ(PngReadHeader(file.data(), size, &width, &height, &pitch, &context), 0);
  PngFreeContext(&context);
}

}  // namespace
}  // namespace ImageEncoding
}  // namespace QOR
