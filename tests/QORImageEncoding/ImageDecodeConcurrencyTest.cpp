// Many threads decoding good and damaged files at once, while a registration takes the registry's
// lock: every thread sees exactly what one thread alone sees.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CodecRegistry.h"
#include "ImageFileBuilder.h"
#include "LogCapture.h"

namespace QOR {
namespace ImageEncoding {
namespace {

using QOR::Test::Bytes;

// A decode's result code with its pixel bytes. The pixels stay empty unless the decode succeeded,
// so two failures are equal when their codes match; the text and the image's size take no part in
// the comparison.
struct Outcome {
  QorError result;
  Bytes pixels;
  bool operator==(const Outcome& inOther) const {
    return result == inOther.result && pixels == inOther.pixels;
  }
};

Outcome DecodeOnce(const Bytes& inFile) {
  ImageBGRA32 image;
  UTF8String text;
  const QorError result =
      DecodeImage(image, inFile.data(), static_cast<SInt32>(inFile.size()), 0, &text);
  Outcome outcome{result, {}};
  // The pixels are copied out because the image dies with this function, and only after success,
  // when there is a picture to read.
  if (result == kQorError_NoError) {
    outcome.pixels.assign(image.GetPixels(),
                          image.GetPixels() + static_cast<size_t>(image.GetPitch()) * image.GetHeight());
  }
  return outcome;
}

std::vector<Bytes> Files() {
  std::vector<Bytes> files;
  const QOR::Test::Picture rgb = QOR::Test::MakePhotoLikePicture(97, 61, 3, 7);
  QOR::Test::JpegOptions jpeg;
  files.push_back(QOR::Test::BuildJpeg(rgb, jpeg));
  jpeg.progressive = true;
  files.push_back(QOR::Test::BuildJpeg(rgb, jpeg));
  // A copy, not a reference: the push_back calls that follow may reallocate the vector and leave a
  // reference dangling.
  const Bytes good = files.back();
  files.push_back(Bytes(good.begin(), good.begin() + good.size() / 2));  // cut: a warning
  Bytes corrupt = files[0];
  QOR::Test::PatchJpegFrame(corrupt, 12, -1, -1);  // a library error
  files.push_back(corrupt);
  QOR::Test::PngLayout png;
  png.colorType = 6;
  png.width = 50;
  png.height = 40;
  const QOR::Test::Picture rgba = QOR::Test::MakePhotoLikePicture(50, 40, 4, 3);
  png.samples.assign(rgba.samples.begin(), rgba.samples.end());
  files.push_back(QOR::Test::BuildPng(png));
  const Bytes pngFile = files.back();
  files.push_back(Bytes(pngFile.begin(), pngFile.begin() + pngFile.size() / 2));
  files.push_back(QOR::Test::CorruptPngChunkCrc(pngFile, "IDAT"));
  png.interlaced = true;
  files.push_back(QOR::Test::BuildPng(png));
  QOR::Test::BmpLayout bmp;
  bmp.width = 33;
  bmp.height = 21;
  files.push_back(QOR::Test::BuildBmp(bmp));
  bmp.truncateTo = 300;
  files.push_back(QOR::Test::BuildBmp(bmp));
  files.push_back(Bytes{'j', 'u', 'n', 'k'});
  return files;
}

// Claims no buffer and fails if it is called, so a decode that reached it would differ from the
// outcome of a good file.
class NeverDecoder : public ImageDecoder {
 public:
  QorError Decode(const void*, SInt32, ImageBGRA32&, UTF8String*) override {
    return kQorError_Failure;
  }
  bool CanDecode(const void*, SInt32) override { return false; }
};

TEST(ImageDecodeConcurrency, EightThreadsMatchOneThread) {
  QOR::Test::LogCapture log;
  const std::vector<Bytes> files = Files();
  std::vector<Outcome> alone;
  for (const Bytes& file : files) alone.push_back(DecodeOnce(file));
  int failures = 0;
  for (const Outcome& outcome : alone) failures += outcome.result != kQorError_NoError ? 1 : 0;
  // Two of the four JPEG files fail, two of the four PNG files, the truncated BMP and the junk:
  // six of eleven. Without this check the threads could agree with outcomes that were already
  // wrong.
  ASSERT_EQ(failures, 6);

  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop goes on changing t, so it is copied; the rest is taken by reference and outlives
    // the threads, which are joined below.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
          // Thread t starts t files in, so different files are decoded side by side: with eleven
          // files, thread 5 begins at index 5 and wraps to index 0 at i = 6.
          const size_t index = (i + static_cast<size_t>(t)) % files.size();
          if (!(DecodeOnce(files[index]) == alone[index])) mismatches.fetch_add(1);
        }
      }
    });
  }
  // A registration while the decodes run takes the registry's lock exclusively.
  std::thread registering([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
      const UTF8String name(("test-" + std::to_string(i)).c_str());
      EXPECT_EQ(GetDecoderRegistry().Register(name, std::make_shared<NeverDecoder>()),
                kQorError_NoError);
      std::this_thread::yield();
    }
  });
  // Set only after all nine threads have been created, so that the decodes and the registrations
  // overlap.
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  registering.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The loop above added twenty distinct names, so three must have been registered before it.
  EXPECT_EQ(GetDecoderRegistry().GetNames().size(), 23u);
}

}  // namespace
}  // namespace ImageEncoding
}  // namespace QOR
