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
using QOR::Test::PngSpec;

constexpr int kGrey = 0;
constexpr int kRgb = 2;
constexpr int kPalette = 3;
constexpr int kGreyAlpha = 4;
constexpr int kRgba = 6;

PngSpec Spec(int inColorType, int inBitDepth, SInt32 inWidth, SInt32 inHeight,
             std::vector<UInt16> inSamples) {
  PngSpec spec;
  spec.colorType = inColorType;
  spec.bitDepth = inBitDepth;
  spec.width = inWidth;
  spec.height = inHeight;
  spec.samples = std::move(inSamples);
  return spec;
}

// Samples that run through the whole range of the bit depth.
std::vector<UInt16> Ramp(const PngSpec& inSpec, UInt32 inStep) {
  const size_t count =
      static_cast<size_t>(inSpec.width) * inSpec.height * QOR::Test::PngChannels(inSpec.colorType);
  const UInt32 top = inSpec.colorType == kPalette ? static_cast<UInt32>(inSpec.palette.size())
                                                  : (1u << inSpec.bitDepth);
  std::vector<UInt16> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<UInt16>((i * inStep + i / 3) % top);
  return samples;
}

UInt8 To8(UInt32 inSample, int inBitDepth) {
  if (inBitDepth == 16) return static_cast<UInt8>(inSample >> 8);
  if (inBitDepth < 8) return static_cast<UInt8>(inSample * 255 / ((1u << inBitDepth) - 1));
  return static_cast<UInt8>(inSample);
}

UInt8 Blend(UInt8 inColour, UInt8 inAlpha, UInt8 inBackground) {
  const float a = static_cast<float>(inAlpha) * (1.0f / 255.0f);
  const float value = static_cast<float>(inColour) * a +
                      static_cast<float>(inBackground) * (1.0f - a) + 0.5f;
  return static_cast<UInt8>(static_cast<int>(value));
}

// The decoded image as the codec defines it, worked out from the spec alone: 8-bit samples,
// tRNS as alpha, the colours blended over the bKGD colour (white without one), bottom-up lines.
Bytes Expected(const PngSpec& inSpec) {
  const int channels = QOR::Test::PngChannels(inSpec.colorType);
  const bool grey = inSpec.colorType == kGrey || inSpec.colorType == kGreyAlpha;
  const bool hasAlpha = (inSpec.colorType & 4) != 0 || !inSpec.paletteAlpha.empty() ||
                        inSpec.hasTransparentColour;
  UInt8 background[3] = {255, 255, 255};
  if (inSpec.hasBackground) {
    if (inSpec.colorType == kPalette) {
      const auto& entry = inSpec.palette[inSpec.background[0]];
      background[0] = entry[2];
      background[1] = entry[1];
      background[2] = entry[0];
    } else if (grey) {
      background[0] = background[1] = background[2] = To8(inSpec.background[0], inSpec.bitDepth);
    } else {
      background[0] = To8(inSpec.background[2], inSpec.bitDepth);
      background[1] = To8(inSpec.background[1], inSpec.bitDepth);
      background[2] = To8(inSpec.background[0], inSpec.bitDepth);
    }
  }
  Bytes out(static_cast<size_t>(inSpec.width) * inSpec.height * 4);
  for (SInt32 y = 0; y < inSpec.height; ++y) {
    for (SInt32 x = 0; x < inSpec.width; ++x) {
      const UInt16* s = inSpec.samples.data() + (static_cast<size_t>(y) * inSpec.width + x) * channels;
      UInt8 r, g, b, a = 255;
      if (inSpec.colorType == kPalette) {
        r = inSpec.palette[s[0]][0];
        g = inSpec.palette[s[0]][1];
        b = inSpec.palette[s[0]][2];
        if (s[0] < inSpec.paletteAlpha.size()) a = inSpec.paletteAlpha[s[0]];
      } else if (grey) {
        r = g = b = To8(s[0], inSpec.bitDepth);
        if (inSpec.colorType == kGreyAlpha) a = To8(s[1], inSpec.bitDepth);
        if (inSpec.hasTransparentColour && s[0] == inSpec.transparentColour[0]) a = 0;
      } else {
        r = To8(s[0], inSpec.bitDepth);
        g = To8(s[1], inSpec.bitDepth);
        b = To8(s[2], inSpec.bitDepth);
        if (inSpec.colorType == kRgba) a = To8(s[3], inSpec.bitDepth);
        if (inSpec.hasTransparentColour && s[0] == inSpec.transparentColour[0] &&
            s[1] == inSpec.transparentColour[1] && s[2] == inSpec.transparentColour[2]) {
          a = 0;
        }
      }
      UInt8* p = out.data() + (static_cast<size_t>(inSpec.height - 1 - y) * inSpec.width + x) * 4;
      p[0] = hasAlpha ? Blend(b, a, background[0]) : b;
      p[1] = hasAlpha ? Blend(g, a, background[1]) : g;
      p[2] = hasAlpha ? Blend(r, a, background[2]) : r;
      p[3] = a;
    }
  }
  return out;
}

Bytes PixelsOf(const ImageBGRA32& inImage) {
  return Bytes(inImage.GetPixels(),
               inImage.GetPixels() + static_cast<size_t>(inImage.GetPitch()) * inImage.GetHeight());
}

Bytes Decode(const Bytes& inFile, QorError* outResult) {
  ImageBGRA32 image;
  *outResult = DecodeImage(image, inFile.data(), static_cast<SInt32>(inFile.size()), 0, nullptr);
  return *outResult == kQorError_NoError ? PixelsOf(image) : Bytes();
}

struct PngCase {
  const char* name;
  PngSpec spec;
};

std::vector<PngCase> Cases() {
  std::vector<PngCase> cases;
  PngSpec spec = Spec(kRgb, 8, 3, 2, {});
  spec.samples = Ramp(spec, 41);
  cases.push_back({"RGB8", spec});
  spec = Spec(kRgba, 8, 2, 2, {200, 100, 0, 128, 200, 100, 0, 0, 200, 100, 0, 255, 9, 8, 7, 1});
  cases.push_back({"RGBA, alpha 128, 0, 255 and 1", spec});
  spec.hasBackground = true;
  spec.background = {10, 20, 230};
  cases.push_back({"RGBA with a bKGD", spec});
  spec = Spec(kRgba, 8, 256, 3, {});
  for (SInt32 i = 0; i < 256 * 3; ++i) {
    spec.samples.insert(spec.samples.end(), {static_cast<UInt16>(i * 7 % 256),
                                             static_cast<UInt16>(255 - i % 256),
                                             static_cast<UInt16>(i / 3), static_cast<UInt16>(i % 256)});
  }
  spec.hasBackground = true;
  spec.background = {77, 150, 3};
  cases.push_back({"RGBA, every alpha", spec});
  // Large enough for the blend to go through its per-image table.
  spec = Spec(kRgba, 8, 513, 512, {});
  spec.samples = Ramp(spec, 7919);
  spec.hasBackground = true;
  spec.background = {200, 31, 97};
  spec.compressionLevel = 1;
  cases.push_back({"a large RGBA image with a bKGD", spec});
  spec = Spec(kPalette, 8, 4, 3, {});
  spec.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {90, 90, 90}, {1, 2, 3}};
  spec.paletteAlpha = {0, 128, 255};
  spec.samples = Ramp(spec, 3);
  cases.push_back({"palette with tRNS", spec});
  spec.hasBackground = true;
  spec.background = {3, 0, 0};
  cases.push_back({"palette with tRNS and a bKGD", spec});
  spec.bitDepth = 2;
  spec.palette.resize(4);
  spec.paletteAlpha = {60};
  spec.samples = Ramp(spec, 1);
  cases.push_back({"2-bit palette", spec});
  for (int depth : {1, 2, 4, 8, 16}) {
    spec = Spec(kGrey, depth, 11, 3, {});
    spec.samples = Ramp(spec, depth == 16 ? 4099 : 1);
    cases.push_back({"grey", spec});
  }
  spec = Spec(kGreyAlpha, 8, 5, 2, {});
  spec.samples = Ramp(spec, 37);
  cases.push_back({"grey-alpha", spec});
  spec = Spec(kGreyAlpha, 16, 5, 2, {});
  spec.samples = Ramp(spec, 13001);
  cases.push_back({"grey-alpha 16", spec});
  spec = Spec(kRgb, 16, 4, 3, {});
  spec.samples = Ramp(spec, 9973);
  cases.push_back({"RGB16", spec});
  spec = Spec(kRgb, 16, 2, 1, {0x1234, 0x5678, 0x9ABC, 0xFFFF, 0x00FF, 0x0100});
  spec.hasTransparentColour = true;
  spec.transparentColour = {0xFFFF, 0x00FF, 0x0100};
  spec.hasBackground = true;
  spec.background = {0x80FF, 0x4001, 0x20AA};
  cases.push_back({"RGB16 with tRNS and bKGD: the high bytes", spec});
  spec = Spec(kRgba, 16, 3, 1, {});
  spec.samples = Ramp(spec, 21011);
  cases.push_back({"RGBA16", spec});
  spec = Spec(kGrey, 1, 9, 2, {0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1, 0});
  spec.hasTransparentColour = true;
  spec.transparentColour = {0, 0, 0};
  spec.hasBackground = true;
  spec.background = {1, 0, 0};
  cases.push_back({"1-bit grey, tRNS 0, bKGD 1: white", spec});
  spec = Spec(kGrey, 4, 4, 1, {3, 15, 0, 3});
  spec.hasTransparentColour = true;
  spec.transparentColour = {3, 0, 0};
  spec.hasBackground = true;
  spec.background = {7, 0, 0};
  cases.push_back({"4-bit grey, bKGD 7", spec});
  return cases;
}

TEST(PngDecoder, DecodesExactly) {
  for (const PngCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(c.spec.bitDepth));
    for (bool interlaced : {false, true}) {
      PngSpec spec = c.spec;
      spec.interlaced = interlaced;
      const Bytes file = QOR::Test::BuildPng(spec);
      ASSERT_FALSE(file.empty());
      QOR::Test::LogCapture log;
      QorError result = kQorError_Failure;
      const Bytes pixels = Decode(file, &result);
      ASSERT_EQ(result, kQorError_NoError);
      EXPECT_EQ(pixels, Expected(spec)) << (interlaced ? "Adam7" : "plain");
      EXPECT_TRUE(log.Texts().empty()) << log.Texts()[0];
    }
  }
}

TEST(PngDecoder, TheDesignsSamplePixels) {
  struct Case {
    const char* name;
    PngSpec spec;
    std::array<UInt8, 4> bgra;  // of the first pixel
  } cases[] = {
      {"RGBA 200/100/0/128", Spec(kRgba, 8, 1, 1, {200, 100, 0, 128}), {127, 177, 227, 128}},
      {"alpha 0", Spec(kRgba, 8, 1, 1, {200, 100, 0, 0}), {255, 255, 255, 0}},
      {"alpha 255", Spec(kRgba, 8, 1, 1, {200, 100, 0, 255}), {0, 100, 200, 255}},
      {"RGB8", Spec(kRgb, 8, 1, 1, {1, 2, 3}), {3, 2, 1, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QorError result = kQorError_Failure;
    const Bytes pixels = Decode(QOR::Test::BuildPng(c.spec), &result);
    ASSERT_EQ(result, kQorError_NoError);
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 4), Bytes(c.bgra.begin(), c.bgra.end()));
  }
  // 4-bit grey with tRNS on 3 and bKGD 7: the transparent pixels show 7 * 17.
  PngSpec spec = Spec(kGrey, 4, 2, 1, {3, 15});
  spec.hasTransparentColour = true;
  spec.transparentColour = {3, 0, 0};
  spec.hasBackground = true;
  spec.background = {7, 0, 0};
  QorError result = kQorError_Failure;
  const Bytes pixels = Decode(QOR::Test::BuildPng(spec), &result);
  ASSERT_EQ(result, kQorError_NoError);
  EXPECT_EQ(pixels, (Bytes{119, 119, 119, 0, 255, 255, 255, 255}));
}

TEST(PngDecoder, BadAncillaryCrcsWarnOnce) {
  PngSpec spec = Spec(kRgb, 8, 3, 2, {});
  spec.samples = Ramp(spec, 17);
  const Bytes good = QOR::Test::BuildPng(spec);
  const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  Bytes file = QOR::Test::InsertPngChunk(good, "IDAT", "tEXt", text, true);
  file = QOR::Test::InsertPngChunk(file, "IDAT", "tEXt", text, true);
  QOR::Test::LogCapture log;
  QorError result = kQorError_Failure;
  const Bytes pixels = Decode(file, &result);
  ASSERT_EQ(result, kQorError_NoError);
  EXPECT_EQ(pixels, Expected(spec));
  EXPECT_EQ(log.Count("QORImageEncoding: libpng warning: "), 1u);
  EXPECT_EQ(log.Entries().size(), 1u);
}

TEST(PngDecoder, DamagedFilesAnswerEight) {
  PngSpec spec = Spec(kRgba, 8, 40, 30, {});
  spec.samples = Ramp(spec, 29);
  spec.compressionLevel = 0;  // a long IDAT to cut into
  const Bytes good = QOR::Test::BuildPng(spec);
  const SInt64 idat = QOR::Test::FindPngChunk(good, "IDAT");
  ASSERT_GT(idat, 0);
  struct Case {
    const char* name;
    Bytes file;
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
    QorError result = kQorError_NoError;
    Decode(c.file, &result);
    EXPECT_EQ(result, kQorError_InvalidData);
    if (c.errorLogged) {
      EXPECT_TRUE(log.Contains("QORImageEncoding: libpng error: "));
    }
  }
}

TEST(PngDecoder, AHugeHeaderIsRefusedBeforeAnyAllocation) {
  PngSpec spec = Spec(kRgb, 8, 3, 2, {});
  spec.samples = Ramp(spec, 5);
  const Bytes file = QOR::Test::PatchPngSize(QOR::Test::BuildPng(spec), 30000, 30000);
  QOR::Test::PixelAllocations::Reset();
  ImageBGRA32 image(&QOR::Test::CountingPixelAllocator);
  EXPECT_EQ(DecodeImage(image, file.data(), static_cast<SInt32>(file.size()), 0, nullptr),
            kQorError_InvalidData);
  EXPECT_EQ(QOR::Test::PixelAllocations::Count(), 0);
}

TEST(PngLibWrapper, Steps) {
  EXPECT_TRUE(IsPngData("\x89PNG", 4));
  EXPECT_FALSE(IsPngData("\x89PNX", 4));
  EXPECT_FALSE(IsPngData("\x89", 0));
  PngSpec spec = Spec(kRgb, 8, 3, 2, {});
  spec.samples = Ramp(spec, 5);
  const Bytes file = QOR::Test::BuildPng(spec);
  const SInt32 size = static_cast<SInt32>(file.size());
  void* context = reinterpret_cast<void*>(1);
  SInt32 width = 0;
  SInt32 height = 0;
  SInt32 pitch = 0;
  EXPECT_EQ(PngReadHeader(file.data(), 30, &width, &height, &pitch, &context), -1);
  EXPECT_EQ(context, nullptr);
  ASSERT_EQ(PngReadHeader(file.data(), size, &width, &height, &pitch, &context), 0);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(pitch, 12);
  std::vector<UInt8> pixels(24);
  EXPECT_EQ(PngDecodeImage(file.data(), size, pixels.data(), 23, context), -1);
  EXPECT_EQ(PngDecodeImage("BM", 2, pixels.data(), 24, context), -1);
  EXPECT_EQ(PngDecodeImage(file.data(), size, pixels.data(), 24, nullptr), -1);
  EXPECT_EQ(PngDecodeImage(file.data(), size, pixels.data(), 24, context), 0);
  PngFreeContext(&context);
  EXPECT_EQ(context, nullptr);
  PngFreeContext(&context);
  // Released after the header step alone.
  ASSERT_EQ(PngReadHeader(file.data(), size, &width, &height, &pitch, &context), 0);
  PngFreeContext(&context);
}

}  // namespace
}  // namespace ImageEncoding
}  // namespace QOR
