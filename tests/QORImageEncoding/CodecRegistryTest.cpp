/*
 * Checks how image bytes and files reach a codec: the built-in registrations, the format names,
 * detection from the leading bytes and the error that each kind of bad input gives. DecodeImage
 * and DecodeImageFile run through tables of inputs, with the file cases kept in a temporary
 * folder. The registries are shared by all tests, so a test here only attempts registrations that
 * must be refused, which keeps the expected name lists true in any test order. A decoder with
 * preset results then drives the common procedure of CompressedImageDecoder, while contexts and
 * pixel allocations are counted.
 */
#include "CodecRegistry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CompressedImageDecoder.h"
#include "ImageFileBuilder.h"
#include "LogCapture.h"
#include "TempFolder.h"

namespace QOR {
namespace ImageEncoding {
namespace {

using QOR::Test::Bytes;

// DecodeImageFileTest.Answers rebuilds this layout to derive the expected pixels, so a change here
// has to be made there too.
Bytes SmallBmp() {
  QOR::Test::BmpLayout layout;
  layout.width = 3;
  layout.height = 2;
  return QOR::Test::BuildBmp(layout);
}

// A decode made by a static initialiser of this program, in whatever order the initialisers of
// the library and this file run: the registries must not depend on it.
QorError DecodeDuringStaticInitialisation() {
  const Bytes bmp = SmallBmp();
  ImageBGRA32 image;
  return DecodeImage(image, bmp.data(), static_cast<SInt32>(bmp.size()), kImageFormat_Unknown,
                     nullptr);
}
// This runs before main, so the result is only stored here, and the first test checks it.
const QorError gStaticDecode = DecodeDuringStaticInitialisation();

TEST(CodecRegistry, BuiltInCodecsAreThereBeforeAnyRegistrationRuns) {
  EXPECT_EQ(gStaticDecode, kQorError_NoError);
  // Registering again must succeed too and must not add names, which the exact lists below
  // confirm.
  EXPECT_TRUE(RegisterDefaultCodecs());
  EXPECT_TRUE(RegisterDefaultCodecs());
  const std::list<UTF8String> decoders = GetDecoderRegistry().GetNames();
  EXPECT_EQ(std::vector<UTF8String>(decoders.begin(), decoders.end()),
            (std::vector<UTF8String>{"bmp", "jpg", "png"}));
  // PNG can be decoded but has no encoder, so this list is one shorter.
  const std::list<UTF8String> encoders = GetEncoderRegistry().GetNames();
  EXPECT_EQ(std::vector<UTF8String>(encoders.begin(), encoders.end()),
            (std::vector<UTF8String>{"bmp", "jpg"}));
}

TEST(CodecRegistry, FormatNames) {
  // The position in the array is the format value, so this also pins the numbers behind the
  // constants: 1 is jpg, 2 is png and 3 is bmp.
  const char* names[] = {"unknown", "jpg", "png", "bmp"};
  for (SInt32 format = 0; format < 4; ++format) {
    EXPECT_STREQ(GetFormatName(format).c_str(), names[format]);
    EXPECT_EQ(GetFormatFromName(names[format]), format);
  }
  // 4 and -1 lie just outside the range on either side and give an empty name, not "unknown".
  EXPECT_STREQ(GetFormatName(4).c_str(), "");
  EXPECT_STREQ(GetFormatName(-1).c_str(), "");
  // Names are matched exactly: neither upper case nor the longer spelling is accepted as an alias.
  EXPECT_EQ(GetFormatFromName("JPG"), kImageFormat_Unknown);
  EXPECT_EQ(GetFormatFromName("jpeg"), kImageFormat_Unknown);
}

TEST(CodecRegistry, ASecondRegistrationUnderANameIsRefusedAndTheFirstStays) {
  // The type serves as a marker: the cast further down tells whether this decoder has displaced
  // the built-in one.
  class NeverDecoder : public ImageDecoder {
   public:
    QorError Decode(const void*, SInt32, ImageBGRA32&, UTF8String*) override {
      return kQorError_Exception;
    }
    bool CanDecode(const void*, SInt32) override { return true; }
  };
  EXPECT_EQ(RegisterDecoder(kImageFormat_Png, std::make_shared<NeverDecoder>()),
            kQorError_InvalidParameter);
  EXPECT_EQ(RegisterDecoder(kImageFormat_Unknown, std::make_shared<NeverDecoder>()),
            kQorError_InvalidParameter);
  EXPECT_EQ(RegisterDecoder(7, std::make_shared<NeverDecoder>()), kQorError_InvalidParameter);
  EXPECT_EQ(RegisterDecoder(kImageFormat_Bmp, nullptr), kQorError_InvalidParameter);
  EXPECT_EQ(GetDecoderRegistry().Register("", std::make_shared<NeverDecoder>()),
            kQorError_InvalidParameter);
  std::shared_ptr<ImageDecoder> found;
  EXPECT_EQ(GetDecoderRegistry().Find("png", found), kQorError_NoError);
  // The cast gives null for an object of another type, so null means that the first registration
  // is still in place.
  EXPECT_EQ(dynamic_cast<NeverDecoder*>(found.get()), nullptr);
  EXPECT_EQ(GetDecoderRegistry().Find("gif", found), kQorError_InvalidParameter);
  // found still held the png decoder from the earlier lookup, so this shows that a failed Find
  // resets its output.
  EXPECT_FALSE(found);
  // Still bmp, jpg and png, so none of the refused calls left an entry behind.
  EXPECT_EQ(GetDecoderRegistry().GetNames().size(), 3u);
}

// Short input is treated differently by format. A single 0x89 already counts as PNG, since the
// bytes present agree with the signature, while a single FF is not enough for JPEG, which needs FF
// D8.
TEST(CodecRegistry, DetectFormatLooksOnlyAtTheBytesPresent) {
  const UInt8 png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const UInt8 jpeg[2] = {0xFF, 0xD8};
  const UInt8 bmp[2] = {'B', 'M'};
  const char text[] = "just some text";
  // Differs from the signature in the last byte alone, so a comparison that stopped after seven
  // bytes would wrongly report PNG.
  const UInt8 almostPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B};
  struct Case {
    const char* name;
    const void* data;
    SInt32 size;
    SInt32 format;
  } cases[] = {
      {"BM", bmp, 2, kImageFormat_Bmp},
      {"FF D8", jpeg, 2, kImageFormat_Jpg},
      {"PNG signature", png, 8, kImageFormat_Png},
      {"a lone 0x89", png, 1, kImageFormat_Png},
      {"a wrong eighth signature byte", almostPng, 8, kImageFormat_Unknown},
      {"a lone FF", jpeg, 1, kImageFormat_Unknown},
      {"text", text, static_cast<SInt32>(sizeof(text)), kImageFormat_Unknown},
      {"size 0", png, 0, kImageFormat_Unknown},
      {"size -1", png, -1, kImageFormat_Unknown},
      {"null", nullptr, 8, kImageFormat_Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectFormat(c.data, c.size), c.format);
  }
}

// A null pointer gives different errors by format. With a named format it is an invalid parameter,
// but with format 0 detection runs first, recognises nothing and answers unsupported format.
TEST(CodecRegistry, DecodeImageAnswers) {
  const Bytes bmp = SmallBmp();
  const char text[] = "just some text, long enough to be anything";
  struct Case {
    const char* name;
    const void* data;
    SInt32 size;
    // Plain numbers are used because some cases lie outside the constants: 0 asks for detection, 1
    // to 3 are JPEG, PNG and BMP, and 7 and -1 have no decoder.
    SInt32 format;
    QorError expected;
  } cases[] = {
      {"text, detected", text, static_cast<SInt32>(sizeof(text)), 0, kQorError_UnsupportedFormat},
      {"BMP bytes as JPEG", bmp.data(), static_cast<SInt32>(bmp.size()), 1, kQorError_InvalidData},
      {"format 2, null", nullptr, 10, 2, kQorError_InvalidParameter},
      {"format 0, null", nullptr, 10, 0, kQorError_UnsupportedFormat},
      {"format 7", bmp.data(), static_cast<SInt32>(bmp.size()), 7, kQorError_NoDecoder},
      {"format -1", bmp.data(), static_cast<SInt32>(bmp.size()), -1, kQorError_NoDecoder},
      {"size 0", bmp.data(), 0, 3, kQorError_InvalidParameter},
      // Never read: the size is refused first.
      {"1 GiB + 1", bmp.data(), static_cast<SInt32>(kMaxImageBytes + 1), 3,
       kQorError_InvalidParameter},
      {"BMP, detected", bmp.data(), static_cast<SInt32>(bmp.size()), 0, kQorError_NoError},
      {"BMP as BMP", bmp.data(), static_cast<SInt32>(bmp.size()), 3, kQorError_NoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBGRA32 image;
    EXPECT_EQ(DecodeImage(image, c.data, c.size, c.format, nullptr), c.expected);
  }
}

// The framework builds a new fixture object for each test, so the tests do not share a folder and
// can reuse file names such as the FIFO's.
class DecodeImageFileTest : public ::testing::Test {
 protected:
  QOR::Test::TempFolder mFolder;
};

TEST_F(DecodeImageFileTest, Answers) {
  const std::string good = mFolder.Path() + "/good.bmp";
  ASSERT_TRUE(QOR::Test::WriteBytesToFile(good, SmallBmp()));
  const std::string empty = mFolder.WriteFile("empty.bmp", "");
  const std::string fifo = mFolder.Path() + "/fifo.bmp";
  // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever. The call has to recognise that this is no regular file and return.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = mFolder.Path() + "/sparse.bmp";
  ASSERT_TRUE(QOR::Test::WriteBytesToFile(sparse, SmallBmp()));
  // Extending the file leaves a hole, so it reports one byte over the limit while using almost no
  // disk space. It still starts with a valid BMP, so only its size can be the reason for refusal.
  ASSERT_EQ(::truncate(sparse.c_str(), kMaxImageBytes + 1), 0);
  const std::string none = mFolder.Path() + "/none.bmp";
  const std::string cut = mFolder.Path() + "/cut.bmp";
  Bytes cutBytes = SmallBmp();
  // The length is plausible and the signature intact, so the file gets past the outer checks and
  // the error is the decoder's own.
  cutBytes.resize(cutBytes.size() - 1);
  ASSERT_TRUE(QOR::Test::WriteBytesToFile(cut, cutBytes));
  // The errors tell the stages apart: a folder counts as not found although it exists, a FIFO is a
  // plain failure, an empty file is invalid data and an oversized one an invalid parameter.
  struct Case {
    const char* name;
    const char* path;
    QorError expected;
  } cases[] = {
      {"null", nullptr, kQorError_InvalidParameter},
      {"missing", "/nonexistent-folder-of-qor/x.bmp", kQorError_FileNotFound},
      {"missing in an existing folder", none.c_str(), kQorError_FileNotFound},
      {"a folder", mFolder.Path().c_str(), kQorError_FileNotFound},
      {"a FIFO", fifo.c_str(), kQorError_Failure},
      {"empty", empty.c_str(), kQorError_InvalidData},
      {"sparse, 1 GiB + 1", sparse.c_str(), kQorError_InvalidParameter},
      {"one byte short (the BMP decoder refuses)", cut.c_str(), kQorError_Failure},
      {"good", good.c_str(), kQorError_NoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBGRA32 image;
    EXPECT_EQ(DecodeImageFile(image, c.path, 0), c.expected);
  }
  ImageBGRA32 image;
  // The table used detection, so this call names the format and then looks at the pixels as well
  // as the result.
  ASSERT_EQ(DecodeImageFile(image, good.c_str(), kImageFormat_Bmp), kQorError_NoError);
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(image.GetHeight(), 2);
  QOR::Test::BmpLayout layout;
  layout.width = 3;
  layout.height = 2;
  const Bytes expected = QOR::Test::ExpectedBmpPixels(layout);
  EXPECT_EQ(Bytes(image.GetPixels(), image.GetPixels() + expected.size()), expected);
}

TEST_F(DecodeImageFileTest, DetectFileFormatReadsSixteenBytes) {
  Bytes twenty(20, 0);
  twenty[0] = 'B';
  twenty[1] = 'M';
  const std::string bmp20 = mFolder.Path() + "/twenty";
  ASSERT_TRUE(QOR::Test::WriteBytesToFile(bmp20, twenty));
  // Shrinking keeps the leading BM, so the two files differ only in length. At 15 bytes the
  // 16-byte read comes up short, and the format is unknown despite the signature.
  twenty.resize(15);
  const std::string bmp15 = mFolder.Path() + "/fifteen";
  ASSERT_TRUE(QOR::Test::WriteBytesToFile(bmp15, twenty));
  QOR::Test::PngLayout layout;
  layout.samples.assign(12, 7);
  const std::string png = mFolder.Path() + "/image.png";
  ASSERT_TRUE(QOR::Test::WriteBytesToFile(png, QOR::Test::BuildPng(layout)));
  const std::string fifo = mFolder.Path() + "/fifo";
  // As in the decoding test, a FIFO without a writer must not make the call wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(DetectFileFormat(bmp20.c_str()), kImageFormat_Bmp);
  EXPECT_EQ(DetectFileFormat(bmp15.c_str()), kImageFormat_Unknown);
  EXPECT_EQ(DetectFileFormat(png.c_str()), kImageFormat_Png);
  EXPECT_EQ(DetectFileFormat(fifo.c_str()), kImageFormat_Unknown);
  EXPECT_EQ(DetectFileFormat(mFolder.Path().c_str()), kImageFormat_Unknown);
  EXPECT_EQ(DetectFileFormat((mFolder.Path() + "/none").c_str()), kImageFormat_Unknown);
  EXPECT_EQ(DetectFileFormat(nullptr), kImageFormat_Unknown);
}

// A decoder over the shared procedure that reports a chosen size and decode result.
class SizedTestDecoder : public CompressedImageDecoder {
 public:
  // 0 stands for success and any other value for failure, and the code reappears in the error
  // text.
  SInt32 headerResult = 0;
  SInt32 width = 4;
  SInt32 height = 3;
  SInt32 decodeResult = 0;
  int contextsMade = 0;
  int contextsFreed = 0;

  bool CanDecode(const void*, SInt32) override { return true; }
  SInt32 GetUncompressedDimensions(const void*, SInt32, SInt32* outWidth, SInt32* outHeight,
                                   SInt32* outPitch, void** outContext) override {
    *outWidth = width;
    *outHeight = height;
    *outPitch = width * 4;
    *outContext = &contextsMade;
    // The context is simply a non-null pointer, and it is handed out even when headerResult
    // reports a failure. The caller therefore has to free it on that path too, or the two counters
    // differ.
    ++contextsMade;
    return headerResult;
  }
  SInt32 DecodeInto(const void*, SInt32, UInt8* outPixels, SInt32 inBufferBytes,
                    void*) override {
    // Fills the whole size it was told, even when it goes on to report failure, so a pixel buffer
    // smaller than announced would be overrun and not go unnoticed.
    std::memset(outPixels, 0x42, static_cast<size_t>(inBufferBytes));
    return decodeResult;
  }
  void FreeContext(void** inOutContext) override {
    // Counts real contexts only. Since the pointer is cleared afterwards, a second call on the
    // same pointer does not count twice.
    if (*inOutContext != nullptr) ++contextsFreed;
    *inOutContext = nullptr;
  }
};

TEST(CompressedImageDecoder, OutcomesAndTheirTexts) {
  const UInt8 data[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    SInt32 headerResult;
    SInt32 width;
    SInt32 height;
    SInt32 decodeResult;
    // The refusing allocator allows sizes around 1 GiB to be tried without using that memory.
    PixelAllocator allocator;
    QorError expected;
    const char* text;  // after "CompressedImageDecoder.cpp, ln <line>"
    // Calls to the allocator, counted even when it refuses. At 16384 lines of 65536 bytes the size
    // is exactly 1 GiB, so Init is reached and the count is 1. One more line gives 1,073,807,360
    // bytes, which is turned down earlier with a count of 0. A single line of 268435457 pixels is
    // 4 bytes over the limit by itself.
    SInt64 allocations;
  } cases[] = {
      {"success", 0, 4, 3, 0, &QOR::Test::CountingPixelAllocator, kQorError_NoError, nullptr, 1},
      {"header fails", 1, 4, 3, 0, &QOR::Test::CountingPixelAllocator, kQorError_InvalidData,
       "GetUncompressedDimensions returned code 1, inData: ", 0},
      {"decode fails", 0, 4, 3, 1, &QOR::Test::CountingPixelAllocator, kQorError_InvalidData,
       "Decode returned code 1", 1},
      {"1 GiB exactly reaches Init", 0, 16384, 16384, 0, &QOR::Test::RefusingPixelAllocator,
       kQorError_Failure, "outImage.Init returned with an error", 1},
      {"one line more is refused before Init", 0, 16384, 16385, 0, &QOR::Test::RefusingPixelAllocator,
       kQorError_InvalidData,
       "unreasonable buffer size, , imageHeight: 16385, imagePitch: 65536, "
       "imageBufferSize: 1073807360",
       0},
      {"a line above 1 GiB", 0, 268435457, 1, 0, &QOR::Test::RefusingPixelAllocator,
       kQorError_InvalidData, "unreasonable buffer size, ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SizedTestDecoder decoder;
    decoder.headerResult = c.headerResult;
    decoder.width = c.width;
    decoder.height = c.height;
    decoder.decodeResult = c.decodeResult;
    QOR::Test::PixelAllocations::Reset();
    ImageBGRA32 image(c.allocator);
    UTF8String text("stale");
    EXPECT_EQ(decoder.Decode(data, 4, image, &text), c.expected);
    // Has to hold for every outcome, the early exits included.
    EXPECT_EQ(decoder.contextsFreed, decoder.contextsMade);
    EXPECT_EQ(QOR::Test::PixelAllocations::Count(), c.allocations);
    const std::string got = text.c_str();
    if (c.text == nullptr) {
      EXPECT_EQ(got, "");
    } else {
      const std::string prefix = "CompressedImageDecoder.cpp, ln ";
      ASSERT_EQ(got.compare(0, prefix.size(), prefix), 0) << got;
      // The line number changes whenever the decoder's source is edited, so its digits are skipped
      // instead of compared. The expected texts must therefore not begin with a digit.
      const size_t after = got.find_first_not_of("0123456789", prefix.size());
      ASSERT_NE(after, std::string::npos);
      EXPECT_GT(after, prefix.size());
      // Only the beginning is compared, because the header failure text goes on with an address
      // that the table cannot know.
      EXPECT_EQ(got.compare(after, std::strlen(c.text), c.text), 0) << got;
    }
    // The whole procedure without an error text.
    SizedTestDecoder again;
    again.headerResult = c.headerResult;
    again.width = c.width;
    again.height = c.height;
    again.decodeResult = c.decodeResult;
    ImageBGRA32 other(c.allocator);
    EXPECT_EQ(again.Decode(data, 4, other, nullptr), c.expected);
  }
}

TEST(CompressedImageDecoder, TheHeaderFailureTextNamesTheDataAndItsSize) {
  SizedTestDecoder decoder;
  decoder.headerResult = 1;
  const UInt8 data[7] = {};
  ImageBGRA32 image;
  UTF8String text;
  EXPECT_EQ(decoder.Decode(data, 7, image, &text), kQorError_InvalidData);
  const std::string got = text.c_str();
  EXPECT_NE(got.find(", inDataSize: 7"), std::string::npos) << got;
  // The address varies between runs, so the test only rules out zero. The comma in the pattern
  // keeps a longer number that merely starts with 0 from matching.
  EXPECT_EQ(got.find("inData: 0,"), std::string::npos) << got;
}

}  // namespace
}  // namespace ImageEncoding
}  // namespace QOR
