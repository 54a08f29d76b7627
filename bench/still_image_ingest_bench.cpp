// The still-image ingest feature on 1, 2, 4 and 8 workers, against the decoding and shrinking it
// is made of.
//
// At start-up the program makes 200 photo-like 4000 x 3000 (12 MP) JPEGs (eight distinct pictures
// in turn; QOR_BENCH_STILL_IMAGES=<n> makes fewer for a quick run).
// DecodeAndShrink: QOR::ImageEncoding::DecodeImageFile of every file into one image, then
// QOR::DownscaleToPreferredSize to width 1024 into one reused buffer, on one thread.
// Ingest/N: QOR::StillImageIngest of the folder with "MaxThreads" N, "PreferredWidth" 1024 and one
// "NoOp" command of the test plug-in, each run into a freshly deleted target.
//
// Counters: ms_per_image for every row; for Ingest/N, speedup = T(1) / T(N) (goal >= 0.8 x N,
// judged only for N up to half of the CPU count: judged = 1), and for Ingest/1 vs_alone = its
// time per image / DecodeAndShrink's (goal <= 1.2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BuiltInFeatures.h"
#include "CodecRegistry.h"
#include "Connector.h"
#include "ImageBGRA32.h"
#include "ImageDownscaler.h"
#include "ImageFileBuilder.h"
#include "PluginManager.h"
#include "PropertyList.h"
#include "QOR/QORBuiltInFeatures.h"
#include "QORManager.h"
#include "SystemInfo.h"

namespace {

using namespace QOR;

// At four bytes per pixel, one decoded picture takes 4000 x 3000 x 4 = 48000000 bytes.
constexpr SInt32 kWidth = 4000;
constexpr SInt32 kHeight = 3000;
constexpr SInt32 kPreferredWidth = 1024;
constexpr int kDefaultImages = 200;
constexpr int kDistinctPictures = 8;

// atoi gives 0 for text that does not start with a number, so "abc", "0" and "-5" all fall back to
// 200, while "12" gives 12.
int ImageCount() {
  const char* text = std::getenv("QOR_BENCH_STILL_IMAGES");
  const int count = text != nullptr ? std::atoi(text) : kDefaultImages;
  return count > 0 ? count : kDefaultImages;
}

// Owns the bench folder, the images and the connector for the whole program, and carries timings
// from one benchmark row to later ones, which need them for their ratios.
class Harness {
 public:
  Harness() : mCount(ImageCount()) {
    mFolder = Bench::MakeBenchFolder("still-image-ingest-bench");
    const std::string plugins = mFolder + "/" + PluginManager::kPluginsSubfolder;
    std::filesystem::create_directories(plugins);
    // No separator is added here, so the subfolder constant has to end with one for the copy to
    // land inside the folder.
    std::filesystem::copy_file(QOR_BENCH_TESTPLUGIN_CORE, plugins + "core.dll");
    mImages = mFolder + "/images";
    std::filesystem::create_directories(mImages);
    std::vector<Test::Bytes> pictures;
    // With fewer than eight files, only that many pictures are made. The modulo below stays in
    // range: for 3 files it yields 0, 1 and 2.
    for (int i = 0; i < kDistinctPictures && i < mCount; ++i) {
      pictures.push_back(Test::BuildJpeg(
          Test::MakePhotoLikePicture(kWidth, kHeight, 3, static_cast<UInt32>(11 + i)),
          Test::JpegOptions()));
      if (pictures.back().empty()) std::abort();
    }
    for (int i = 0; i < mCount; ++i) {
      // Starting at 1000 keeps the numbers four digits wide, so for 200 files the names run from
      // photo1000 to photo1199 and sort in numeric order.
      const std::string path = mImages + "/photo" + std::to_string(1000 + i) + ".jpg";
      if (!Test::WriteBytesToFile(path, pictures[static_cast<size_t>(i % kDistinctPictures)])) {
        std::abort();
      }
      mPaths.push_back(path);
    }
    mTarget = mFolder + "/target.bmf";
    QORManager::Instance()->SetPluginsFolder((mFolder + "/").c_str());
    mConnector = Connector::Create();
    mProgress = Bench::SilentProgressTable();
  }
  // The connector is reset by hand because members are destroyed only after this body, which would
  // be after the manager is gone. The folder goes last, as it holds the plug-in copy and the
  // target.
  ~Harness() {
    mConnector->ClearTasks();
    mConnector.reset();
    QORManager::DestroyInstance();
    std::filesystem::remove_all(mFolder);
  }

  // Nests the command in the chain and the chain in the parameters. All runs share one target
  // path, so the delete flag is what makes each start afresh.
  PropertyList Parameters(SInt32 inWorkers) const {
    PropertyList command;
    command.AddInt32Named("NoOp", 1);
    PropertyList chain;
    chain.AddNodeNamed("Ingest", command);
    PropertyList parameters;
    parameters.AddStringNamed(QOR_INGEST_KEY_FOLDER_PATH, mImages.c_str());
    parameters.AddStringNamed(QOR_INGEST_KEY_DATA_CACHE_PATH, mTarget.c_str());
    parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
    parameters.AddStringNamed(QOR_INGEST_KEY_UID, "test.still");
    parameters.AddInt32Named(QOR_INGEST_KEY_MAX_THREADS, inWorkers);
    parameters.AddInt32Named(QOR_INGEST_KEY_PREFERRED_WIDTH, kPreferredWidth);
    parameters.AddNodeNamed(QOR_INGEST_KEY_COMMAND_CHAIN, chain);
    return parameters;
  }

  int mCount;
  std::string mFolder;
  std::string mImages;
  std::string mTarget;
  std::vector<std::string> mPaths;
  std::shared_ptr<Connector> mConnector;
  IProgressStatusSuite mProgress{};
  // Seconds per image of DecodeAndShrink and of Ingest/1, once measured.
  double mAlonePerImage = 0.0;
  // Seconds for a whole Ingest/1 run over all images; 0.0 means not measured yet.
  double mOneWorkerRun = 0.0;
};

// The harness is built on the first call. Both benchmarks call this before their timed loops, so
// making the JPEGs is not counted.
Harness& Shared() {
  static Harness harness;
  return harness;
}

double SecondsSince(std::chrono::steady_clock::time_point inStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - inStart).count();
}

void DecodeAndShrink(benchmark::State& state) {
  Harness& harness = Shared();
  ImageBGRA32 decoded;
  ImageBGRA32 shrunk;
  std::vector<UInt8> buffer;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : harness.mPaths) {
      if (ImageEncoding::DecodeImageFile(decoded, path.c_str(), 0) != kQorError_NoError) {
        state.SkipWithError("decode failed");
        return;
      }
      SInt32 width = 0;
      SInt32 height = 0;
      if (!ComputePreferredSize(decoded.GetWidth(), decoded.GetHeight(), kPreferredWidth, -1,
                                &width, &height)) {
        state.SkipWithError("no shrink");
        return;
      }
      const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
      // The downscaler receives a bare pointer without a size, so the buffer must be large enough
      // beforehand. A 1024 x 768 result needs 3145728 bytes; later pictures of that size reuse the
      // memory.
      if (buffer.size() < bytes) buffer.resize(bytes);
      if (!DownscaleToPreferredSize(decoded, shrunk, buffer.data(), kPreferredWidth, -1)) {
        state.SkipWithError("shrink failed");
        return;
      }
      benchmark::DoNotOptimize(buffer.data());
    }
    seconds += SecondsSince(start);
  }
  const double images = static_cast<double>(state.iterations()) * harness.mCount;
  harness.mAlonePerImage = seconds / images;
  state.SetItemsProcessed(state.iterations() * harness.mCount);
  state.counters["ms_per_image"] = 1000.0 * harness.mAlonePerImage;
}

// Runs the whole folder through the feature once per iteration. The parameters are made
// beforehand, and the answer is checked after the clock is read.
void Ingest(benchmark::State& state) {
  Harness& harness = Shared();
  const SInt32 workers = static_cast<SInt32>(state.range(0));
  const PropertyList parameters = harness.Parameters(workers);
  double seconds = 0.0;
  for (auto _ : state) {
    PropertyList result;
    const auto start = std::chrono::steady_clock::now();
    const QorError answer =
        StillImageIngest(harness.mConnector, &harness.mProgress, parameters, result);
    seconds += SecondsSince(start);
    if (answer != kQorError_NoError) {
      state.SkipWithError("the ingest failed");
      return;
    }
  }
  const double run = seconds / static_cast<double>(state.iterations());
  const double perImage = run / harness.mCount;
  state.SetItemsProcessed(state.iterations() * harness.mCount);
  state.counters["ms_per_image"] = 1000.0 * perImage;
  // The one-worker row sets the baseline for later rows. If a filter leaves out DecodeAndShrink or
  // Ingest/1, the stored value stays 0.0 and the counter that depends on it is omitted, which also
  // avoids dividing by zero.
  if (workers == 1) {
    harness.mOneWorkerRun = run;
    if (harness.mAlonePerImage > 0.0) state.counters["vs_alone"] = perImage / harness.mAlonePerImage;
  }
  // Ratio of whole-run times: 20 s with one worker and 5 s with four give 4.0. Ingest/1 itself
  // shows 1.0.
  if (harness.mOneWorkerRun > 0.0) state.counters["speedup"] = harness.mOneWorkerRun / run;
  // Integer division: with 8 CPUs the rows for 1, 2 and 4 workers are judged and the one for 8 is
  // not.
  state.counters["judged"] = workers <= GetCPUCount() / 2 ? 1 : 0;
}

}  // namespace

// Registered before Ingest because vs_alone needs its result. One iteration already covers all the
// images. Real time is used because CPU time of the calling thread would miss work done on the
// ingest's workers.
BENCHMARK(DecodeAndShrink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Ingest)
    ->Name("Ingest")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
