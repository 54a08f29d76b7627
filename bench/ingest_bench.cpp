// The ingest of still-image assets through the manager, against the decoding it is made of.
//
// StillIngest/50: QORManager::HandleRequest of an "Ingest" of a folder of 50 JPEGs of 1920 x 1080
// with the still-image test analyzer (window 0, 0), each run from an empty data cache: the
// preparation, one decode, frame copy and analyzer call per image, and the commit.
// DecodeOnly/50: QOR::ImageEncoding::DecodeImageFile of the same 50 files into one image.
// The goal is StillIngest / DecodeOnly <= 1.10. The files are made at start-up and stay warm.
//
// FileIngest/mav: an "Ingest" of a raw 1920 x 1080 .mav of 100 frames (about 830 MB) with the
// no-op analyzer; FileIngest/wav: of a 10-minute 48 kHz stereo 16-bit .wav with the audio
// analyzer; each from an empty data cache (set-up, passes and commit). ReadOnly/mav and
// ReadOnly/wav: the library's reader alone over the same file, every frame or chunk into one
// buffer. The goal is FileIngest / ReadOnly <= 1.10.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "../tests/plugins/testplugin/TestPlugin.h"
#include "CodecRegistry.h"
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
        for (const char* uid : {TESTPLUGIN_UID_STILL, TESTPLUGIN_UID_NOOP, TESTPLUGIN_UID_AUDIO}) {
          setUid(uid, &config);
        }
      }
    }
    mProgress = Bench::SilentProgressTable();
    IProgressStatusSuite* table = &mProgress;
    PropertyList options;
    options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
    mConnector = Connector::Create();
    mConnector->SetHostCallbacks(nullptr, &options);
  }
  ~Harness() {
    if (mLibrary != nullptr) ::dlclose(mLibrary);
    mConnector.reset();
    mManager.reset();
    std::filesystem::remove_all(mFolder);
  }

  PropertyList Request() const { return Request(mImages, TESTPLUGIN_UID_STILL); }
  PropertyList Request(const std::string& inAsset, const char* inUID) const {
    PropertyList request;
    request.AddStringNamed("Name", "Ingest");
    request.AddStringNamed("AssetReference", inAsset.c_str());
    request.BeginNodeNamed("RawAnalyzerUIDs");
    request.AddString(inUID);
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
  // The media files, made at their first use.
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
  const std::string& Wave() {
    if (mWave.empty()) {
      InstallMediaAccess();
      mWave = Write("speech.wav", Test::BuildWave(Test::Pcm16Layout(2, 48000, 600.0)));
    }
    return mWave;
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
  std::string mWave;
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
  for (auto _ : state) {
    state.PauseTiming();
    harness.RemoveCache();
    state.ResumeTiming();
    PropertyList response;
    const QorError answer = harness.mManager->HandleRequest(harness.mConnector, request, response);
    if (answer != kQorError_NoError || response["QorError"].IsInt32()) {
      state.SkipWithError("the ingest failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(StillIngest)->Name("StillIngest/50")->Unit(benchmark::kMillisecond)->UseRealTime();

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
  const bool mav = state.range(0) == 0;
  const std::string& asset = mav ? harness.Mav() : harness.Wave();
  const std::string base = asset.substr(0, asset.size() - 4);
  const PropertyList request =
      harness.Request(asset, mav ? TESTPLUGIN_UID_NOOP : TESTPLUGIN_UID_AUDIO);
  for (auto _ : state) {
    state.PauseTiming();
    Harness::RemoveCache(base);
    state.ResumeTiming();
    PropertyList response;
    const QorError answer = harness.mManager->HandleRequest(harness.mConnector, request, response);
    if (answer != kQorError_NoError || response["QorError"].IsInt32()) {
      state.SkipWithError("the ingest failed");
      break;
    }
  }
  Harness::RemoveCache(base);
}
BENCHMARK(FileIngest)->Name("FileIngest/mav")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FileIngest)->Name("FileIngest/wav")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadOnly(benchmark::State& state) {
  Harness& harness = Shared();
  const bool mav = state.range(0) == 0;
  const std::string& asset = mav ? harness.Mav() : harness.Wave();
  SInt64 reads = 0;
  for (auto _ : state) {
    reads = 0;
    if (mav) {
      TemporalMediaMav media;
      if (media.OpenFilePath(asset.c_str()) != kQorError_NoError) std::abort();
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
}
BENCHMARK(ReadOnly)->Name("ReadOnly/mav")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadOnly)->Name("ReadOnly/wav")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
