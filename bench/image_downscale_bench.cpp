// Shrinking photo-like 4000 x 3000 and 6000 x 4000 BGRA images to width 1000, timed against one
// memcpy of the source pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ImageDownscaler.h"
#include "ImageFileBuilder.h"

namespace {

// Times shrinking a large BGRA image against copying the same image's bytes. Both benchmarks take
// their argument as an index into the sizes and the images kept by the source function, so a row
// of one compares with the same row of the other. The image is built before the timed loop starts.
struct Size {
  int width;
  int height;
};
const Size kSizes[] = {{4000, 3000}, {6000, 4000}};

// A photo-like source image of a size (argument 0 or 1), made once.
QOR::ImageBGRA32& Source(int inSize) {
  static QOR::ImageBGRA32 images[2];
  QOR::ImageBGRA32& image = images[inSize];
  // A null pixel pointer marks an image not made yet, so only the first call for each size pays
  // for building it.
  if (image.GetPixels() == nullptr) {
    const Size size = kSizes[inSize];
    const QOR::Test::Picture picture =
        QOR::Test::MakePhotoLikePicture(size.width, size.height, 4, 9);
    image.Init(size.width, size.height);
    for (int y = 0; y < size.height; ++y) {
      const QOR::UInt8* in = picture.At(0, size.height - 1 - y);
      QOR::UInt8* out = image.GetLine(y);
      for (int x = 0; x < size.width; ++x, in += 4, out += 4) {
        // Bytes 0 and 2 change places, turning RGBA order into BGRA.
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
  QOR::SInt32 width = 0;
  QOR::SInt32 height = 0;
  // The buffer is sized from the same 1000 and -1 that the loop passes on; change them together.
  QOR::ComputePreferredSize(source.GetWidth(), source.GetHeight(), 1000, -1, &width, &height);
  std::vector<QOR::UInt8> buffer(static_cast<size_t>(width) * height * 4);
  for (auto _ : state) {
    QOR::ImageBGRA32 destination;
    if (!QOR::DownscaleToPreferredSize(source, destination, buffer.data(), 1000, -1)) {
      state.SkipWithError("nothing done");
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  // Counts source bytes, not output bytes, so that the rate compares directly with the memcpy
  // rows.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.GetPitch()) *
                          source.GetHeight());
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

BENCHMARK(DownscaleBench)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MemcpySourceBench)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
