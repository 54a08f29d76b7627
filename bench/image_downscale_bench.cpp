// Shrinking photo-like BGRA images: 4000 x 3000 and 6000 x 4000 to width 1000, 1920 x 1080 to
// 640 x 360 and 4000 x 3000 to width 1024, timed against one memcpy of the source pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ImageDownscaler.h"
#include "ImageFileBuilder.h"

namespace {

struct Size {
  int width;
  int height;
  int preferredWidth;
};
const Size kSizes[] = {{4000, 3000, 1000}, {6000, 4000, 1000}, {1920, 1080, 640}, {4000, 3000, 1024}};

// A photo-like source image of a size (argument 0 or 1), made once.
QOR::ImageBGRA32& Source(int inSize) {
  // One slot for each entry of kSizes, so both must grow together. Null pixels mark a slot as not
  // yet filled. Entries 0 and 3 have equal dimensions but keep separate images.
  static QOR::ImageBGRA32 images[4];
  QOR::ImageBGRA32& image = images[inSize];
  if (image.GetPixels() == nullptr) {
    const Size size = kSizes[inSize];
    const QOR::Test::Picture picture =
        QOR::Test::MakePhotoLikePicture(size.width, size.height, 4, 9);
    image.Init(size.width, size.height);
    for (int y = 0; y < size.height; ++y) {
      const QOR::UInt8* in = picture.At(0, size.height - 1 - y);
      QOR::UInt8* out = image.GetLine(y);
      for (int x = 0; x < size.width; ++x, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
      }
    }
  }
  return image;
}

void DownscaleBench(benchmark::State& state) {
  const QOR::ImageBGRA32& source = Source(static_cast<int>(state.range(0)));
  const int preferred = kSizes[state.range(0)].preferredWidth;
  QOR::SInt32 width = 0;
  QOR::SInt32 height = 0;
  QOR::ComputePreferredSize(source.GetWidth(), source.GetHeight(), preferred, -1, &width, &height);
  // Sized from the same preferred width and -1 height that the loop passes on, so the result fits:
  // 640 x 360 needs 921,600 bytes.
  std::vector<QOR::UInt8> buffer(static_cast<size_t>(width) * height * 4);
  for (auto _ : state) {
    QOR::ImageBGRA32 destination;
    if (!QOR::DownscaleToPreferredSize(source, destination, buffer.data(), preferred, -1)) {
      state.SkipWithError("nothing done");
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  // Counts source bytes, as MemcpySourceBench does, so the two rates can be set side by side.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.GetPitch()) *
                          source.GetHeight());
  // kIsRate divides the total by the elapsed time, giving destination pixels per second; a 640 x
  // 360 result adds 230,400 per pass.
  state.counters["destination_pixels"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * width * height, benchmark::Counter::kIsRate);
}

void MemcpySourceBench(benchmark::State& state) {
  const QOR::ImageBGRA32& source = Source(static_cast<int>(state.range(0)));
  const size_t bytes = static_cast<size_t>(source.GetPitch()) * source.GetHeight();
  std::vector<QOR::UInt8> copy(bytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), source.GetPixels(), bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

BENCHMARK(DownscaleBench)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument 3 of DownscaleBench has the same source dimensions as argument 0, so row 0 here serves
// as the baseline for both.
BENCHMARK(MemcpySourceBench)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
