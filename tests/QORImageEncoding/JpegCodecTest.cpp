/*
 * Checks JPEG decoding and encoding on files built in memory, both through DecodeImage and the
 * encoder and through the header, decode and free functions of the wrapper. Cases pairs a picture
 * with a way of storing it; the main test builds the file, decodes it with the codec and with a
 * reference decoder, and wants identical bytes. Only flat pictures are also held against their
 * source, because lossy compression changes detailed ones too much. The damage tests alter a good
 * file and look at both the result and the captured log. In the wrapper, a header read creates the
 * context that the decode needs and that must be freed afterwards.
 */
#include "JpegCodec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CodecRegistry.h"
#include "ImageFileBuilder.h"
#include "JpegLibWrapper.h"
#include "LogCapture.h"

namespace QOR {
namespace ImageEncoding {
namespace {

using QOR::Test::Bytes;
using QOR::Test::JpegColour;
using QOR::Test::JpegOptions;
using QOR::Test::Picture;

// The smaller units of the other layouts, such as 16 x 8 and 8 x 8, divide this size too, so no
// unit mixes two colours in any of them.
constexpr SInt32 kBlock = 16;

// Flat blocks of 16 x 16 (one 4:2:0 unit each), a different colour in each.
Picture FlatBlocks(SInt32 inColumns, SInt32 inRows, SInt32 inChannels) {
  Picture picture(inColumns * kBlock, inRows * kBlock, inChannels);
  picture.Fill([](SInt32 x, SInt32 y) {
    // Rows are 7 apart, more than the 3 columns used here, so block numbers do not repeat. Column
    // 2 of row 1 is block 9, with the samples 40 + 477 % 180 = 157, 200 - 129 = 71, 60 + 23 = 83
    // and 255 - 57 = 198. The moduli keep the values between 40 and 255, so the casts never wrap.
    const int block = (y / kBlock) * 7 + (x / kBlock);
    return std::array<UInt8, 4>{static_cast<UInt8>(40 + block * 53 % 180),
                                static_cast<UInt8>(200 - block * 31 % 150),
                                static_cast<UInt8>(60 + block * 97 % 170),
                                static_cast<UInt8>(255 - block * 13 % 60)};
  });
  return picture;
}

Picture Varied(SInt32 inWidth, SInt32 inHeight, SInt32 inChannels) {
  Picture picture(inWidth, inHeight, inChannels);
  picture.Fill([](SInt32 x, SInt32 y) {
    // These casts do wrap: at x = 20, y = 0 the first sample is 300, stored as 44. The sudden
    // jumps are hard on a lossy codec, which is why such pictures are not compared with their
    // source.
    return std::array<UInt8, 4>{static_cast<UInt8>(x * 15 + y), static_cast<UInt8>(y * 19 + 3),
                                static_cast<UInt8>((x * y) * 7), static_cast<UInt8>(250 - x)};
  });
  return picture;
}

// The BGRA colour the codec should show for a source pixel.
std::array<int, 3> ExpectedBGR(const Picture& inPicture, SInt32 inX, SInt32 inY) {
  const UInt8* s = inPicture.At(inX, inY);
  if (inPicture.channels == 1) return {s[0], s[0], s[0]};
  // For four channels the last sample scales the others, and 255 leaves them unchanged. The
  // samples 157, 71, 83, 198 give blue 83 * 198 / 255 = 64, green 55 and red 121, rounded down.
  if (inPicture.channels == 4) return {s[2] * s[3] / 255, s[1] * s[3] / 255, s[0] * s[3] / 255};
  return {s[2], s[1], s[0]};
}

// Takes the whole buffer, so a comparison covers alpha and the order of the lines as well as the
// colours.
Bytes PixelsOf(const ImageBGRA32& inImage) {
  return Bytes(inImage.GetPixels(),
               inImage.GetPixels() + static_cast<size_t>(inImage.GetPitch()) * inImage.GetHeight());
}

JpegOptions Layout(JpegColour inColour, int inH = 2, int inV = 2) {
  JpegOptions layout;
  layout.colour = inColour;
  layout.lumaH = inH;
  layout.lumaV = inV;
  // The highest quality keeps the loss small enough for the narrow tolerances below; a case that
  // wants ordinary loss lowers it afterwards.
  layout.quality = 100;
  return layout;
}

struct JpegCase {
  const char* name;
  JpegOptions layout;
  Picture picture;
  bool flat;  // flat blocks: the block centres are compared with the source
};

// The channel count of each picture has to suit the stored colour: 1 for grey, 3 for YCbCr and
// RGB, 4 for CMYK and YCCK. ExpectedBGR picks its formula by that count.
std::vector<JpegCase> Cases() {
  std::vector<JpegCase> cases;
  cases.push_back({"4:2:0", Layout(JpegColour::kYCbCr, 2, 2), FlatBlocks(3, 2, 3), true});
  cases.push_back({"4:2:2", Layout(JpegColour::kYCbCr, 2, 1), FlatBlocks(3, 2, 3), true});
  cases.push_back({"4:4:0", Layout(JpegColour::kYCbCr, 1, 2), FlatBlocks(3, 2, 3), true});
  cases.push_back({"4:4:4", Layout(JpegColour::kYCbCr, 1, 1), FlatBlocks(3, 2, 3), true});
  cases.push_back({"grey", Layout(JpegColour::kGrey), FlatBlocks(3, 2, 1), true});
  cases.push_back({"RGB-stored", Layout(JpegColour::kRgb), FlatBlocks(3, 2, 3), true});
  cases.push_back({"CMYK", Layout(JpegColour::kCmyk), FlatBlocks(3, 2, 4), true});
  cases.push_back({"YCCK", Layout(JpegColour::kYcck), FlatBlocks(3, 2, 4), true});
  JpegOptions progressive = Layout(JpegColour::kYCbCr);
  progressive.progressive = true;
  cases.push_back({"progressive", progressive, FlatBlocks(3, 2, 3), true});
  JpegOptions arithmetic = Layout(JpegColour::kYCbCr);
  arithmetic.arithmetic = true;
  cases.push_back({"arithmetic", arithmetic, FlatBlocks(3, 2, 3), true});
  JpegOptions progressiveGrey = Layout(JpegColour::kGrey);
  progressiveGrey.progressive = true;
  cases.push_back({"progressive grey", progressiveGrey, Varied(23, 9, 1), false});
  cases.push_back({"1 x 1", Layout(JpegColour::kYCbCr), Varied(1, 1, 3), false});
  JpegOptions varied = Layout(JpegColour::kYCbCr);
  varied.quality = 75;
  // Neither 17 nor 13 is a multiple of 8, so the last blocks reach past the picture and the
  // decoder must drop the surplus columns and rows.
  cases.push_back({"17 x 13", varied, Varied(17, 13, 3), false});
  cases.push_back({"17 x 13, 4:2:2", Layout(JpegColour::kYCbCr, 2, 1), Varied(17, 13, 3), false});
  cases.push_back({"17 x 13, 4:4:0", Layout(JpegColour::kYCbCr, 1, 2), Varied(17, 13, 3), false});
  cases.push_back({"17 x 13, RGB-stored", Layout(JpegColour::kRgb), Varied(17, 13, 3), false});
  cases.push_back({"17 x 13, CMYK", Layout(JpegColour::kCmyk), Varied(17, 13, 4), false});
  return cases;
}

TEST(JpegDecoder, EqualsTheReferenceDecodeAndTheSource) {
  for (const JpegCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = QOR::Test::BuildJpeg(c.picture, c.layout);
    ASSERT_FALSE(file.empty());
    SInt32 width = 0;
    SInt32 height = 0;
    Bytes reference;
    ASSERT_TRUE(QOR::Test::ReferenceDecodeJpeg(file, &width, &height, &reference));
    ImageBGRA32 image;
    // The text starts out filled, so the check for an empty one proves that a successful decode
    // clears it.
    UTF8String text("stale");
    ASSERT_EQ(DecodeImage(image, file.data(), static_cast<SInt32>(file.size()), kImageFormat_Unknown,
                          &text),
              kQorError_NoError)
        << text.c_str();
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(image.GetWidth(), c.picture.width);
    ASSERT_EQ(image.GetHeight(), c.picture.height);
    EXPECT_TRUE(PixelsOf(image) == reference);
    if (!c.flat) continue;
    for (SInt32 by = 0; by < c.picture.height / kBlock; ++by) {
      for (SInt32 bx = 0; bx < c.picture.width / kBlock; ++bx) {
        // The centre is 8 pixels from the block's edge, out of reach of the chroma smoothing that
        // mixes neighbouring colours at the borders.
        const SInt32 x = bx * kBlock + kBlock / 2;
        const SInt32 y = by * kBlock + kBlock / 2;
        const std::array<int, 3> expected = ExpectedBGR(c.picture, x, y);
        const UInt8* got = image.GetLine(image.GetHeight() - 1 - y) + x * 4;
        for (int channel = 0; channel < 3; ++channel) {
          // The tolerance of 3 takes up the rounding in the colour conversion and in the
          // quantisation.
          EXPECT_NEAR(got[channel], expected[channel], 3) << "block " << bx << ", " << by;
        }
        EXPECT_EQ(got[3], 255);
      }
    }
  }
}

TEST(JpegDecoder, CmykFullCyanAndBlackIsRed) {
  Picture picture(16, 16, 4);
  // With 255 in the first and last place, red is 255 * 255 / 255 = 255 while green and blue are 0.
  // Reading the samples the other way round, as amounts of ink, would give black instead.
  picture.Fill([](SInt32, SInt32) { return std::array<UInt8, 4>{255, 0, 0, 255}; });
  for (JpegColour colour : {JpegColour::kCmyk, JpegColour::kYcck}) {
    const Bytes file = QOR::Test::BuildJpeg(picture, Layout(colour));
    ImageBGRA32 image;
    ASSERT_EQ(DecodeImage(image, file.data(), static_cast<SInt32>(file.size()), kImageFormat_Jpg,
                          nullptr),
              kQorError_NoError);
    const UInt8* pixel = image.GetLine(8) + 8 * 4;
    EXPECT_LE(pixel[0], 3);
    EXPECT_LE(pixel[1], 3);
    EXPECT_GE(pixel[2], 252);
    EXPECT_EQ(pixel[3], 255);
  }
}

TEST(JpegDecoder, TheTopOfThePictureIsTheLastLine) {
  Picture picture(32, 32, 3);
  picture.Fill([](SInt32, SInt32 y) {
    // The change from white to black falls on a multiple of 16, so no coding unit holds both and
    // the outermost lines stay close to pure white and black.
    const UInt8 v = y < 16 ? 255 : 0;
    return std::array<UInt8, 4>{v, v, v, 0};
  });
  const Bytes file = QOR::Test::BuildJpeg(picture, Layout(JpegColour::kYCbCr));
  ImageBGRA32 image;
  ASSERT_EQ(DecodeImage(image, file.data(), static_cast<SInt32>(file.size()), 0, nullptr),
            kQorError_NoError);
  for (SInt32 x = 0; x < 32; ++x) {
    EXPECT_GE(image.GetLine(31)[x * 4 + 1], 250);
    EXPECT_LE(image.GetLine(0)[x * 4 + 1], 5);
  }
}

// When no text is given, the test still requires that something was logged.
struct Broken {
  const char* name;
  Bytes file;
  const char* logged;  // a text one log entry must contain, or null
};

TEST(JpegDecoder, DamagedFilesAnswerEight) {
  const Bytes good = QOR::Test::BuildJpeg(Varied(64, 48, 3), Layout(JpegColour::kYCbCr));
  const SInt64 scan = QOR::Test::FindJpegScanData(good);
  // The offset is cast to an unsigned type below, where a negative "not found" would become a huge
  // index.
  ASSERT_GT(scan, 0);
  std::vector<Broken> cases;
  cases.push_back({"cut at 50%", Bytes(good.begin(), good.begin() + good.size() / 2),
                   "QORImageEncoding: Premature end of JPEG file"});
  cases.push_back({"FF D8 alone", Bytes{0xFF, 0xD8}, nullptr});
  Bytes junk = good;
  // The last two bytes are the end marker, so the junk lands between the picture data and that
  // marker. The pixels are complete, yet the library's warning alone has to fail the decode.
  junk.insert(junk.end() - 2, {0x12, 0x34, 0x56});
  cases.push_back({"junk before EOI", junk, "extraneous bytes before marker 0xd9"});
  Bytes precision = good;
  // The arguments after the file are precision, height and width, and -1 leaves a field as it is.
  ASSERT_TRUE(QOR::Test::PatchJpegFrame(precision, 12, -1, -1));
  cases.push_back({"precision 12", precision, "Unsupported JPEG data precision 12"});
  Bytes noWidth = good;
  ASSERT_TRUE(QOR::Test::PatchJpegFrame(noWidth, -1, -1, 0));
  cases.push_back({"width 0", noWidth, "Empty JPEG image"});
  Bytes entropy = good;
  // FF 00 is how entropy-coded data spells a plain FF byte, so these 80 pairs read as a long run
  // of one bits and not as markers. JPEG Huffman tables leave the code made only of ones unused,
  // so the decoder meets an invalid code.
  for (size_t i = static_cast<size_t>(scan) + 40; i + 1 < static_cast<size_t>(scan) + 200; i += 2) {
    entropy[i] = 0xFF;
    entropy[i + 1] = 0x00;
  }
  cases.push_back({"corrupt entropy data", entropy, "Corrupt JPEG data"});
  cases.push_back({"no end of image", Bytes(good.begin(), good.end() - 2),
                   "Premature end of JPEG file"});
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a message from an earlier file cannot satisfy the check.
    QOR::Test::LogCapture log;
    ImageBGRA32 image;
    EXPECT_EQ(DecodeImage(image, c.file.data(), static_cast<SInt32>(c.file.size()), 0, nullptr),
              kQorError_InvalidData);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged)) << (log.Texts().empty() ? "" : log.Texts()[0]);
    }
    EXPECT_FALSE(log.Texts().empty());
  }
}

TEST(JpegDecoder, AHugeFrameIsRefusedBeforeAnyAllocation) {
  Bytes file = QOR::Test::BuildJpeg(Varied(17, 13, 3), Layout(JpegColour::kYCbCr));
  // 65500 is the largest side libjpeg accepts, so the library does not turn the header down for
  // its size. At 4 bytes a pixel the image would take 17,161,000,000 bytes, far more than an
  // SInt32 can count.
  ASSERT_TRUE(QOR::Test::PatchJpegFrame(file, -1, 65500, 65500));
  // The counter is shared by the whole process, so it is cleared before the image that uses the
  // counting allocator is made.
  QOR::Test::PixelAllocations::Reset();
  ImageBGRA32 image(&QOR::Test::CountingPixelAllocator);
  EXPECT_EQ(DecodeImage(image, file.data(), static_cast<SInt32>(file.size()), 0, nullptr),
            kQorError_InvalidData);
  EXPECT_EQ(QOR::Test::PixelAllocations::Count(), 0);
}

TEST(JpegLibWrapper, HeaderAndDecodeSteps) {
  // A non-null start value shows that a failed header read sets the context to null instead of
  // leaving it alone.
  void* context = reinterpret_cast<void*>(1);
  SInt32 width = 0;
  SInt32 height = 0;
  SInt32 pitch = 0;
  const UInt8 soiOnly[2] = {0xFF, 0xD8};
  {
    QOR::Test::LogCapture log;
    EXPECT_EQ(JpegReadHeader(soiOnly, 2, &width, &height, &pitch, &context), -1);
    EXPECT_EQ(context, nullptr);
    EXPECT_FALSE(log.Texts().empty());
  }
  EXPECT_EQ(JpegReadHeader("BM", 2, &width, &height, &pitch, &context), -1);
  EXPECT_EQ(context, nullptr);

  const Bytes file = QOR::Test::BuildJpeg(Varied(17, 13, 3), Layout(JpegColour::kYCbCr));
  const SInt32 size = static_cast<SInt32>(file.size());
  ASSERT_EQ(JpegReadHeader(file.data(), size, &width, &height, &pitch, &context), 0);
  EXPECT_EQ(width, 17);
  EXPECT_EQ(height, 13);
  EXPECT_EQ(pitch, 68);
  std::vector<UInt8> pixels(17 * 13 * 4);
  // The image needs 68 * 13 = 884 bytes and is offered 883. A short buffer has its own code, -2,
  // apart from the -1 for bad data.
  EXPECT_EQ(JpegDecodeImage(file.data(), size, pixels.data(), 17 * 13 * 4 - 1, context), -2);
  JpegFreeContext(&context);
  EXPECT_EQ(context, nullptr);
  JpegFreeContext(&context);  // a null context is accepted

  // A context released after the header step alone.
  ASSERT_EQ(JpegReadHeader(file.data(), size, &width, &height, &pitch, &context), 0);
  JpegFreeContext(&context);
  // The whole road, and the decode step refusing data that is no JPEG.
  ASSERT_EQ(JpegReadHeader(file.data(), size, &width, &height, &pitch, &context), 0);
  // A refused decode leaves the context usable: the next call succeeds with the same one, and it
  // is still the caller's to free.
  EXPECT_EQ(JpegDecodeImage("BM", 2, pixels.data(), 17 * 13 * 4, context), -1);
  EXPECT_EQ(JpegDecodeImage(file.data(), size, pixels.data(), 17 * 13 * 4, context), 0);
  JpegFreeContext(&context);
}

TEST(JpegEncoder, EncodesAndRefusesAShortOutput) {
  ImageBGRA32 image;
  ASSERT_TRUE(image.Init(40, 24));
  for (SInt32 y = 0; y < 24; ++y) {
    for (SInt32 x = 0; x < 40; ++x) {
      UInt8* p = image.GetLine(y) + x * 4;
      p[0] = static_cast<UInt8>(y < 12 ? 30 : 220);  // the bottom half bluish
      p[1] = 90;
      p[2] = static_cast<UInt8>(x < 20 ? 200 : 40);
      p[3] = 255;
    }
  }
  JpegEncoder encoder;
  const SInt32 maximum = encoder.GetMaxEncodedSize(image);
  // The bound is the raw pixel size plus 4096 bytes: 3840 + 4096 = 7936.
  EXPECT_EQ(maximum, 40 * 24 * 4 + 4096);
  std::vector<UInt8> out(static_cast<size_t>(maximum));
  SInt32 written = 0;
  UTF8String text("stale");
  ASSERT_EQ(encoder.Encode(image, out.data(), maximum, &written, &text), kQorError_NoError);
  EXPECT_TRUE(text.empty());
  ASSERT_GT(written, 100);
  ImageBGRA32 decoded;
  ASSERT_EQ(DecodeImage(decoded, out.data(), written, kImageFormat_Jpg, nullptr), kQorError_NoError);
  // The four points keep away from the colour changes at x = 20 and y = 12, where the compression
  // blurs. Using the same line index in both images also shows that encoding and decoding agree on
  // which way is up.
  for (SInt32 y : {2, 21}) {
    for (SInt32 x : {5, 34}) {
      for (int channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(decoded.GetLine(y)[x * 4 + channel], image.GetLine(y)[x * 4 + channel], 4);
      }
    }
  }
  std::vector<UInt8> exact(static_cast<size_t>(written));
  // A buffer of exactly the written size is enough, and both the size and the text pointer may be
  // null.
  EXPECT_EQ(encoder.Encode(image, exact.data(), written, nullptr, nullptr), kQorError_NoError);
  EXPECT_EQ(exact, std::vector<UInt8>(out.begin(), out.begin() + written));
  // The vector itself is large enough; only the stated size is 10 bytes short, and the encoder has
  // to keep to that.
  EXPECT_EQ(encoder.Encode(image, exact.data(), written - 10, nullptr, nullptr),
            kQorError_OutOfMemory);
  ImageBGRA32 never;
  EXPECT_EQ(encoder.Encode(never, out.data(), maximum, nullptr, nullptr),
            kQorError_InvalidParameter);
  ImageBGRA32 empty;
  // Init accepts a width of 0, so this image is initialised but has no pixels. The encoder answers
  // it with a different code from the image that never saw Init.
  ASSERT_TRUE(empty.Init(0, 4));
  EXPECT_EQ(encoder.Encode(empty, out.data(), maximum, nullptr, nullptr), kQorError_Failure);
}

}  // namespace
}  // namespace ImageEncoding
}  // namespace QOR
