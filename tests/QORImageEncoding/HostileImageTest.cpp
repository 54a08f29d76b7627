// Small hostile files whose headers claim far more than their data holds: every decoder refuses
// each of them with 8 while staying under a fixed memory bound, measured by counting what the
// image's pixels, libjpeg's memory manager and libpng's memory functions allocate.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CodecMemory.h"
#include "CodecRegistry.h"
#include "ImageFileBuilder.h"
#include "LogCapture.h"

namespace QOR {
namespace ImageEncoding {
namespace {

using QOR::Test::Bytes;
using QOR::Test::JpegColour;

constexpr SInt64 kMegabyte = 1024 * 1024;
constexpr SInt64 kPeakBound = 64 * kMegabyte;

struct Measured {
  QorError result;
  SInt64 peakBytes;  // the image's pixels plus the libraries' peak
};

// Decodes on this thread with the codec libraries' account and a counting pixel allocator. A
// decode sizes its image at most once, so the largest pixel request is what the image held.
Measured DecodeCounted(const Bytes& inFile) {
  QOR::Test::PixelAllocations::Reset();
  CodecMemoryCounter counter;
  CodecMemoryCounter* const previous = SetCodecMemoryCounter(&counter);
  ImageBGRA32 image(QOR::Test::CountingPixelAllocator);
  const QorError result =
      DecodeImage(image, inFile.data(), static_cast<SInt32>(inFile.size()), 0, nullptr);
  SetCodecMemoryCounter(previous);
  EXPECT_EQ(counter.current, 0) << "every block the libraries took is given back";
  return {result, counter.peak + static_cast<SInt64>(QOR::Test::PixelAllocations::LargestBytes())};
}

struct HostileCase {
  const char* name;
  std::function<Bytes()> build;
};

TEST(HostileImages, EachIsRefusedWithinTheMemoryBound) {
  const HostileCase cases[] = {
      {"PNG tEXt claiming 2 GB", [] { return QOR::Test::BuildPngChunkBomb("tEXt"); }},
      {"PNG zTXt claiming 2 GB", [] { return QOR::Test::BuildPngChunkBomb("zTXt"); }},
      {"PNG iTXt claiming 2 GB", [] { return QOR::Test::BuildPngChunkBomb("iTXt"); }},
      {"PNG sPLT claiming 2 GB", [] { return QOR::Test::BuildPngChunkBomb("sPLT"); }},
      {"PNG claiming 30000 x 30000 over 2 x 2 pixels of data",
       [] {
         QOR::Test::PngLayout layout;
         return QOR::Test::PatchPngSize(QOR::Test::BuildPng(layout), 30000, 30000);
       }},
      {"PNG of width 0",
       [] {
         QOR::Test::PngLayout layout;
         return QOR::Test::PatchPngSize(QOR::Test::BuildPng(layout), 0, 2);
       }},
      {"progressive JPEG claiming 16383 x 16383",
       [] { return QOR::Test::BuildJpegFrameBomb(JpegColour::kYCbCr, true, 16383, 16383); }},
      {"progressive CMYK JPEG claiming 16384 x 16384",
       [] { return QOR::Test::BuildJpegFrameBomb(JpegColour::kCmyk, true, 16384, 16384); }},
      {"baseline JPEG claiming 16000 x 16000",
       [] { return QOR::Test::BuildJpegFrameBomb(JpegColour::kYCbCr, false, 16000, 16000); }},
      {"JPEG of width 0",
       [] { return QOR::Test::BuildJpegFrameBomb(JpegColour::kYCbCr, false, 0, 16); }},
      {"JPEG 8000 x 8000 with 5000 empty refinement scans",
       [] { return QOR::Test::BuildJpegScanBomb(8000, 8000, 5000, 0); }},
      {"JPEG 8000 x 8000 with 1000 empty refinement scans",
       [] { return QOR::Test::BuildJpegScanBomb(8000, 8000, 1000, 0); }},
      {"BMP of 0 x 2114125841 in 60 bytes",
       [] { return QOR::Test::BuildBmpWithoutPixels(0, 2114125841); }},
      {"BMP of 5 x 0", [] { return QOR::Test::BuildBmpWithoutPixels(5, 0); }},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.build();
    ASSERT_FALSE(file.empty());
    QOR::Test::LogCapture log;
    const Measured measured = DecodeCounted(file);
    EXPECT_EQ(measured.result, kQorError_InvalidData);
    EXPECT_LT(measured.peakBytes, kPeakBound);
  }
}

TEST(HostileImages, AnAncillaryChunkLongerThanTheDataIsRefusedBeforeLibpngReadsIt) {
  QOR::Test::LogCapture log;
  const Bytes file = QOR::Test::BuildPngChunkBomb("tEXt");
  EXPECT_EQ(file.size(), 44u);
  const Measured measured = DecodeCounted(file);
  EXPECT_EQ(measured.result, kQorError_InvalidData);
  EXPECT_TRUE(log.Contains("PNG chunk tEXt of 2147483632 bytes is longer than the 3 bytes left"));
  // Nothing of libpng was even made.
  EXPECT_LT(measured.peakBytes, kMegabyte);
}

TEST(HostileImages, TooManyScansAreRefusedBeforeTheCoefficientBuffersExist) {
  // 26 bytes of entropy-coded data under each scan: enough bits for every block of the frame, so
  // only the number of scans refuses the file. Its coefficient buffers alone would take 128 MB
  // (1000 x 1000 blocks of 128 bytes) and its image 256 MB.
  const Bytes file = QOR::Test::BuildJpegScanBomb(8000, 8000, 5000, 26);
  QOR::Test::LogCapture log;
  const Measured measured = DecodeCounted(file);
  EXPECT_EQ(measured.result, kQorError_InvalidData);
  EXPECT_TRUE(log.Contains("JPEG file of more than 500 scans"));
  EXPECT_LT(measured.peakBytes, kMegabyte);
  // The same frame with scans of its own size and under the limit is taken in, and fails at the
  // warning of its first bad refinement instead.
  const Bytes fewer = QOR::Test::BuildJpegScanBomb(2000, 2000, 400, 26);
  log.Clear();
  EXPECT_EQ(DecodeCounted(fewer).result, kQorError_InvalidData);
  EXPECT_FALSE(log.Contains("scans"));
  EXPECT_TRUE(log.Contains("Corrupt JPEG data"));
}

TEST(HostileImages, ADecodeStopsAtTheFirstWarning) {
  // Scans whose data ends early, which libjpeg warns about, then a scan of a component the frame
  // does not have, which would be a library error if the decode ever read it.
  Bytes file = QOR::Test::BuildJpegScanBomb(2000, 2000, 50, 0);
  file = QOR::Test::AppendJpegRefinementScans(file, 1, 0, 9);
  ASSERT_FALSE(file.empty());
  QOR::Test::LogCapture log;
  EXPECT_EQ(DecodeCounted(file).result, kQorError_InvalidData);
  EXPECT_TRUE(log.Contains("Corrupt JPEG data: premature end of data segment"));
  EXPECT_FALSE(log.Contains("Invalid component ID"));
}

TEST(HostileImages, ClaimsWithinTheBoundAndRealFilesStillDecode) {
  // A claim the data cannot hold but whose image fits the bound is decoded until the data ends.
  const Bytes cut = QOR::Test::BuildJpegFrameBomb(JpegColour::kYCbCr, false, 2000, 2000);
  QOR::Test::LogCapture log;
  EXPECT_EQ(DecodeCounted(cut).result, kQorError_InvalidData);
  EXPECT_TRUE(log.Contains("Corrupt JPEG data: premature end of data segment"));
  // A large progressive photo-like file passes both checks.
  const QOR::Test::Picture picture = QOR::Test::MakePhotoLikePicture(4200, 4100, 3, 7);
  QOR::Test::JpegOptions options;
  options.progressive = true;
  const Bytes photo = QOR::Test::BuildJpeg(picture, options);
  const Measured measured = DecodeCounted(photo);
  EXPECT_EQ(measured.result, kQorError_NoError);
  EXPECT_GT(measured.peakBytes, 4200 * 4100 * 4);
}

}  // namespace
}  // namespace ImageEncoding
}  // namespace QOR
