// Ingests through the manager, against the reading or decoding they are made of.
//
// StillIngest/50: QORManager::HandleRequest of an "Ingest" of a folder of 50 JPEGs of 1920 x 1080
// with the still-image test analyzer (window 0, 0), each run from an empty data cache: the
// preparation, one decode and analyzer call per image (the analyzer reads the decoded pixels
// where they are), and the commit. DecodeOnly/50: QOR::ImageEncoding::DecodeImageFile of the same
// 50 files into one image. The goal is StillIngest's passes_ms / DecodeOnly <= 1.10. The files are
// made at start-up and stay warm.
//
// FileIngest/mav: an "Ingest" of a raw 1920 x 1080 .mav of 100 frames (about 830 MB) with the
// no-op analyzer; FileIngest/wav: of a 10-minute 48 kHz stereo 16-bit .wav with the audio no-op
// analyzer; each from an empty data cache (set-up, passes and commit). ReadOnly/mav and
// ReadOnly/wav: the library's reader alone over the same file, every frame or chunk into one
// buffer; open_ms is the reader's open among it, which the ingest does in its preparation. The
// goal is FileIngest's passes_ms / (ReadOnly - open_ms) <= 1.10.
// FileIngest/mav4 and FileIngest/wav4: the same files with four no-op analyzers in one pass.
// FileIngest/mav30000-1001 and ReadOnly/mav30000-1001: a .mav of the same size at 30000/1001
// frames per second, whose frame times (in 10^-7 s) are no multiples of the stated duration.
//
// Every ingest row also reports where its time goes, from the progress table's calls: setup_ms
// (the request up to the progress loop: the task's set-up, the cache opened), prepare_ms (the
// loop's first step: the media opened and the analyzers' parameters reconciled, or the still
// images' preparation), passes_ms (every further step: the frames and images), commit_ms (the
// commit after the loop), rest_ms (the task's end) and commit_share (commit_ms over the whole
// request). The goal compares passes_ms with the reader or decoder alone; set-up, preparation and
// commit are reported, not judged.
//
// StillPrepare/100000: a still-image ingest of the 50 JPEGs whose data cache already holds
// 100,000 image samples, the 50 images among them: the preparation reads every stored sample,
// finds nothing to do and no image is decoded. Each run starts from the same cache file.
//
// All files are made when the program starts and flushed to disk before the first row runs.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "../tests/plugins/testplugin/TestPlugin.h"
#include "CodecRegistry.h"
#include "DataCacheEx.h"
#include "Connector.h"
#include "ImageBGRA32.h"
#include "ImageFileBuilder.h"
#include "MavFileBuilder.h"
#include "MediaAccess.h"
#include "PluginManager.h"
#include "ProcessObjects.h"
#include "PropertyList.h"
#include "PropertyPointer.h"
#include "QORManager.h"
#include "TemporalMediaMav.h"
#include "TemporalMediaWave.h"
#include "WaveFileBuilder.h"

namespace {

using namespace QOR;

constexpr int kImages = 50;
constexpr int kStoredImageSamples = 100000;

using Clock = std::chrono::steady_clock;

// Where one request's time goes, read off the progress table's calls: the loop opens its step
// after the set-up, calls Step after every step, and closes the step after the commit.
struct PhaseClock {
  Clock::time_point begin, firstStep, lastStep, end;
  int depth = 0;
  int steps = 0;
};
PhaseClock gPhases;

IProgressStatusSuite TimingProgressTable() {
  IProgressStatusSuite table{};
  table.IsAborted = [](IProgressStatusSuite*) { return false; };
  table.BeginStep = [](IProgressStatusSuite*, uint64_t, int64_t) {
    if (gPhases.depth++ == 0) gPhases.begin = Clock::now();
  };
  table.Step = [](IProgressStatusSuite*, int64_t) {
    if (gPhases.depth == 1) {
      gPhases.lastStep = Clock::now();
      if (gPhases.steps++ == 0) gPhases.firstStep = gPhases.lastStep;
    }
    return false;
  };
  table.EndStep = [](IProgressStatusSuite*) {
    if (--gPhases.depth == 0) gPhases.end = Clock::now();
  };
  return table;
}

// The sums of the phases over a benchmark's runs, reported per run.
struct PhaseTotals {
  double setup = 0, prepare = 0, passes = 0, commit = 0, rest = 0, total = 0;

  static double Ms(Clock::time_point inFrom, Clock::time_point inTo) {
    return std::chrono::duration<double, std::milli>(inTo - inFrom).count();
  }
  void Add(Clock::time_point inStart, Clock::time_point inDone) {
    setup += Ms(inStart, gPhases.begin);
    prepare += Ms(gPhases.begin, gPhases.firstStep);
    passes += Ms(gPhases.firstStep, gPhases.lastStep);
    commit += Ms(gPhases.lastStep, gPhases.end);
    rest += Ms(gPhases.end, inDone);
    total += Ms(inStart, inDone);
  }
  void Report(benchmark::State& state) const {
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["setup_ms"] = benchmark::Counter(setup, average);
    state.counters["prepare_ms"] = benchmark::Counter(prepare, average);
    state.counters["passes_ms"] = benchmark::Counter(passes, average);
    state.counters["commit_ms"] = benchmark::Counter(commit, average);
    state.counters["rest_ms"] = benchmark::Counter(rest, average);
    state.counters["commit_share"] = total > 0 ? commit / total : 0.0;
  }
};

// One ingest request, timed by phase; false when it failed.
bool TimedIngest(const std::shared_ptr<QORManager>& inManager,
                 const std::shared_ptr<Connector>& inConnector, const PropertyList& inRequest,
                 PhaseTotals& ioTotals) {
  gPhases = PhaseClock();
  PropertyList response;
  const Clock::time_point start = Clock::now();
  const QorError answer = inManager->HandleRequest(inConnector, inRequest, response);
  const Clock::time_point done = Clock::now();
  if (answer != kQorError_NoError || response["QorError"].IsInt32() || gPhases.steps == 0) {
    return false;
  }
  ioTotals.Add(start, done);
  return true;
}


class Harness {
 public:
  Harness() {
    mFolder = Bench::MakeBenchFolder("ingest-bench");
    const std::string plugins = mFolder + "/" + PluginManager::kPluginsSubfolder;
    std::filesystem::create_directories(plugins);
    std::filesystem::copy_file(QOR_BENCH_TESTPLUGIN_MEDIA, plugins + "media.dll");
    mImages = mFolder + "/images";
    std::filesystem::create_directories(mImages);
    const Test::Bytes jpeg =
        Test::BuildJpeg(Test::MakePhotoLikePicture(1920, 1080, 3, 7), Test::JpegOptions());
    for (int i = 0; i < kImages; ++i) {
      const std::string path = mImages + "/img" + std::to_string(100 + i) + ".jpg";
      if (!Test::WriteBytesToFile(path, jpeg)) std::abort();
      mPaths.push_back(path);
    }
    mManager = std::make_shared<QORManager>(&GetAPILock());
    mManager->SetPluginsFolder((mFolder + "/").c_str());
    mManager->EnsurePluginsLoaded();
    // The analyzer runs on every frame: no frame window.
    mLibrary = ::dlopen((plugins + "media.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (mLibrary != nullptr) {
      auto* setUid = reinterpret_cast<TestPluginSetUidConfig_Function*>(
          ::dlsym(mLibrary, TESTPLUGIN_EXPORT_SET_UID_CONFIG));
      TestPluginUidConfig config{};
      if (setUid != nullptr) {
        for (const char* uid : {TESTPLUGIN_UID_STILL, TESTPLUGIN_UID_NOOP, TESTPLUGIN_UID_NOOP_2,
                                TESTPLUGIN_UID_NOOP_3, TESTPLUGIN_UID_NOOP_4,
                                TESTPLUGIN_UID_AUDIO_NOOP, TESTPLUGIN_UID_AUDIO_NOOP_2,
                                TESTPLUGIN_UID_AUDIO_NOOP_3, TESTPLUGIN_UID_AUDIO_NOOP_4}) {
          setUid(uid, &config);
        }
      }
    }
    mProgress = TimingProgressTable();
    IProgressStatusSuite* table = &mProgress;
    PropertyList options;
    options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
    mConnector = Connector::Create();
    mConnector->SetHostCallbacks(nullptr, &options);
    // Every file is made now and written out before anything is timed: no row runs while the
    // system still writes the 830 MB .mav (or the images) back to disk.
    Mav();
    MavNtsc();
    Wave();
    StoredImagesCache();
    ::sync();
  }
  ~Harness() {
    if (mLibrary != nullptr) ::dlclose(mLibrary);
    mConnector.reset();
    mManager.reset();
    std::filesystem::remove_all(mFolder);
  }

  PropertyList Request() const { return Request(mImages, TESTPLUGIN_UID_STILL); }
  PropertyList Request(const std::string& inAsset, const char* inUID) const {
    return Request(inAsset, std::vector<const char*>{inUID});
  }
  PropertyList Request(const std::string& inAsset, const std::vector<const char*>& inUIDs,
                       const std::string& inCachePath = std::string()) const {
    PropertyList request;
    request.AddStringNamed("Name", "Ingest");
    request.AddStringNamed("AssetReference", inAsset.c_str());
    if (!inCachePath.empty()) request.AddStringNamed("CacheFilePath", inCachePath.c_str());
    request.BeginNodeNamed("RawAnalyzerUIDs");
    for (const char* uid : inUIDs) request.AddString(uid);
    request.EndNode();
    request.AddInt32Named("ConnectionID", mConnector->GetID());
    return request;
  }
  void RemoveCache() const { RemoveCache(mImages); }
  // The cache of a file asset: its path without the extension.
  static void RemoveCache(const std::string& inBase) {
    for (const char* suffix : {".bmf", "_temp.bmf", "_new.bmf"}) {
      std::filesystem::remove(inBase + suffix);
    }
  }
  // The media files, made once.
  const std::string& Mav() {
    if (mMav.empty()) {
      InstallMediaAccess();
      Test::MavInfo info;
      info.width = 1920;
      info.height = 1080;
      info.assetEndTime = 100 * 0.04;
      mMav = Write("clip.mav",
                   Test::MavFileBuilder(info).Frames(Test::MavFrameKind::kRaw, 100, 0.04).Bytes());
    }
    return mMav;
  }
  const std::string& MavNtsc() {
    if (mMavNtsc.empty()) {
      InstallMediaAccess();
      Test::MavInfo info;
      const double duration = 1001.0 / 30000.0;
      info.width = 1920;
      info.height = 1080;
      info.frameDuration = duration;
      info.assetEndTime = 100 * duration;
      info.frameRate = Test::MavFrameRate::kRational;
      info.nom = 30000;
      info.denom = 1001;
      mMavNtsc = Write("clip-ntsc.mav", Test::MavFileBuilder(info)
                                            .Frames(Test::MavFrameKind::kRaw, 100, duration)
                                            .Bytes());
    }
    return mMavNtsc;
  }
  const std::string& Wave() {
    if (mWave.empty()) {
      InstallMediaAccess();
      mWave = Write("speech.wav", Test::BuildWave(Test::Pcm16Layout(2, 48000, 600.0)));
    }
    return mWave;
  }
  // A cache of kStoredImageSamples image samples of the still analyzer, as earlier ingests leave
  // them: the 50 images of the folder among images since removed. Made at its first use; its
  // bytes are kept so that every run starts from the same file.
  const std::string& StoredImagesCache() {
    if (mStoredCache.empty()) {
      const std::string path = mFolder + "/stored-images.bmf";
      {
        DataCacheEx cache;
        if (!cache.Open(UTF8String(path.c_str()), true)) std::abort();
        const UTF8String uid(TESTPLUGIN_UID_STILL);
        const std::vector<UInt8> bytes(sizeof(TestPluginFrameOutput), 0);
        for (int i = 0; i < kStoredImageSamples; ++i) {
          const std::string image = i < kImages
                                        ? mPaths[static_cast<size_t>(i)]
                                        : mFolder + "/removed/img" + std::to_string(i) + ".jpg";
          PropertyList payload;
          payload.AddStringNamed("AssetFileName", image.c_str());
          payload.AddInt32Named("AssetFrameWidth", 1920);
          payload.AddInt32Named("AssetFrameHeight", 1080);
          payload.BeginNodeNamed("RawData");
          payload.AddBinary("DaBytes", bytes.data(), static_cast<SInt32>(bytes.size()));
          payload.EndNode();
          if (!cache.AddSampleData(uid, AvTime(static_cast<Float64>(i)), payload.GetSize(),
                                   payload.GetData())) {
            std::abort();
          }
        }
        if (!cache.Commit()) std::abort();
      }
      std::ifstream file(path, std::ios::binary);
      mStoredCacheBytes.assign(std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>());
      if (mStoredCacheBytes.empty()) std::abort();
      mStoredCache = path;
    }
    return mStoredCache;
  }
  void RestoreStoredImagesCache() const {
    const std::string base = mStoredCache.substr(0, mStoredCache.size() - 4);
    RemoveCache(base);
    std::ofstream file(mStoredCache, std::ios::binary);
    file.write(mStoredCacheBytes.data(), static_cast<std::streamsize>(mStoredCacheBytes.size()));
    if (!file) std::abort();
  }

  std::string Write(const std::string& inName, const std::string& inBytes) const {
    const std::string path = mFolder + "/" + inName;
    std::ofstream file(path, std::ios::binary);
    file.write(inBytes.data(), static_cast<std::streamsize>(inBytes.size()));
    if (!file) std::abort();
    return path;
  }

  std::string mFolder;
  std::string mImages;
  std::vector<std::string> mPaths;
  std::string mMav;
  std::string mMavNtsc;
  std::string mWave;
  std::string mStoredCache;
  std::string mStoredCacheBytes;
  std::shared_ptr<QORManager> mManager;
  std::shared_ptr<Connector> mConnector;
  IProgressStatusSuite mProgress{};
  void* mLibrary = nullptr;
};

Harness& Shared() {
  static Harness harness;
  return harness;
}

void StillIngest(benchmark::State& state) {
  Harness& harness = Shared();
  const PropertyList request = harness.Request();
  PhaseTotals totals;
  for (auto _ : state) {
    state.PauseTiming();
    harness.RemoveCache();
    state.ResumeTiming();
    if (!TimedIngest(harness.mManager, harness.mConnector, request, totals)) {
      state.SkipWithError("the ingest failed");
      break;
    }
  }
  totals.Report(state);
  state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(StillIngest)->Name("StillIngest/50")->Unit(benchmark::kMillisecond)->UseRealTime();

void StillPrepare(benchmark::State& state) {
  Harness& harness = Shared();
  const std::string& cache = harness.StoredImagesCache();
  const PropertyList request =
      harness.Request(harness.mImages, {TESTPLUGIN_UID_STILL}, cache);
  PhaseTotals totals;
  for (auto _ : state) {
    state.PauseTiming();
    harness.RestoreStoredImagesCache();
    state.ResumeTiming();
    if (!TimedIngest(harness.mManager, harness.mConnector, request, totals)) {
      state.SkipWithError("the ingest failed");
      break;
    }
  }
  totals.Report(state);
  state.SetItemsProcessed(state.iterations() * kStoredImageSamples);
}
BENCHMARK(StillPrepare)
    ->Name("StillPrepare/100000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void DecodeOnly(benchmark::State& state) {
  Harness& harness = Shared();
  ImageBGRA32 image;
  for (auto _ : state) {
    for (const std::string& path : harness.mPaths) {
      if (ImageEncoding::DecodeImageFile(image, path.c_str(), 0) != kQorError_NoError) {
        state.SkipWithError("decode failed");
        return;
      }
      benchmark::DoNotOptimize(image.GetPixels());
    }
  }
  state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(DecodeOnly)->Name("DecodeOnly/50")->Unit(benchmark::kMillisecond)->UseRealTime();

void FileIngest(benchmark::State& state) {
  Harness& harness = Shared();
  // 0: .mav, 1: .wav, 2: .mav with four analyzers, 3: .wav with four, 4: .mav at 30000/1001.
  const bool mav = state.range(0) % 2 == 0;
  const bool four = state.range(0) == 2 || state.range(0) == 3;
  const std::string& asset =
      state.range(0) == 4 ? harness.MavNtsc() : (mav ? harness.Mav() : harness.Wave());
  const std::string base = asset.substr(0, asset.size() - 4);
  std::vector<const char*> uids{mav ? TESTPLUGIN_UID_NOOP : TESTPLUGIN_UID_AUDIO_NOOP};
  if (four && mav) {
    uids.insert(uids.end(), {TESTPLUGIN_UID_NOOP_2, TESTPLUGIN_UID_NOOP_3, TESTPLUGIN_UID_NOOP_4});
  } else if (four) {
    uids.insert(uids.end(), {TESTPLUGIN_UID_AUDIO_NOOP_2, TESTPLUGIN_UID_AUDIO_NOOP_3,
                             TESTPLUGIN_UID_AUDIO_NOOP_4});
  }
  const PropertyList request = harness.Request(asset, uids);
  PhaseTotals totals;
  for (auto _ : state) {
    state.PauseTiming();
    Harness::RemoveCache(base);
    state.ResumeTiming();
    if (!TimedIngest(harness.mManager, harness.mConnector, request, totals)) {
      state.SkipWithError("the ingest failed");
      break;
    }
  }
  totals.Report(state);
  Harness::RemoveCache(base);
}
BENCHMARK(FileIngest)->Name("FileIngest/mav")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FileIngest)->Name("FileIngest/wav")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FileIngest)
    ->Name("FileIngest/mav4")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FileIngest)
    ->Name("FileIngest/wav4")
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FileIngest)
    ->Name("FileIngest/mav30000-1001")
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void ReadOnly(benchmark::State& state) {
  Harness& harness = Shared();
  // 0: .mav, 1: .wav, 2: .mav at 30000/1001.
  const bool mav = state.range(0) != 1;
  const std::string& asset =
      state.range(0) == 2 ? harness.MavNtsc() : (mav ? harness.Mav() : harness.Wave());
  SInt64 reads = 0;
  double openMs = 0;
  for (auto _ : state) {
    reads = 0;
    const Clock::time_point start = Clock::now();
    if (mav) {
      TemporalMediaMav media;
      if (media.OpenFilePath(asset.c_str()) != kQorError_NoError) std::abort();
      openMs += PhaseTotals::Ms(start, Clock::now());
      SInt32 width = 0, height = 0, format = 0, maxBytes = 0;
      AvTime duration;
      SFrac64 rate;
      media.GetVideoFormat(&width, &height, &format, &duration, &rate, &maxBytes);
      std::vector<UInt8> buffer(static_cast<size_t>(maxBytes));
      AvTime time(0, 1);
      for (;;) {
        AvTime frameDuration;
        if (media.GetVideoFrame(&time, buffer.data(), maxBytes, &frameDuration) !=
                kQorError_NoError ||
            frameDuration.GetNum() <= 0) {
          break;
        }
        ++reads;
        time = time + frameDuration;
        if (!(time < duration)) break;
      }
      benchmark::DoNotOptimize(buffer.data());
    } else {
      TemporalMediaWave media;
      if (media.OpenFilePath(asset.c_str()) != kQorError_NoError) std::abort();
      openMs += PhaseTotals::Ms(start, Clock::now());
      SInt32 maxBytes = 0;
      media.GetAudioFormat(nullptr, nullptr, nullptr, nullptr, nullptr, &maxBytes);
      std::vector<UInt8> buffer(static_cast<size_t>(maxBytes));
      AvTime time(0, 1);
      for (;;) {
        SInt32 bytes = maxBytes;
        AvTime start, length;
        if (media.GetAudioFrame(&time, &bytes, buffer.data(), &start, &length) !=
            kQorError_NoError) {
          break;
        }
        ++reads;
        time = start + length;
      }
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.counters["reads"] = static_cast<double>(reads);
  // The reader's open, which the ingest does in its preparation: the rest compares with passes_ms.
  state.counters["open_ms"] = benchmark::Counter(openMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(ReadOnly)->Name("ReadOnly/mav")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadOnly)->Name("ReadOnly/wav")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadOnly)
    ->Name("ReadOnly/mav30000-1001")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
