// The ingest of still-image assets through the manager, against the decoding it is made of.
//
// StillIngest/50: QORManager::HandleRequest of an "Ingest" of a folder of 50 JPEGs of 1920 x 1080
// with the still-image test analyzer (window 0, 0), each run from an empty data cache: the
// preparation, one decode, frame copy and analyzer call per image, and the commit.
// DecodeOnly/50: QOR::ImageEncoding::DecodeImageFile of the same 50 files into one image.
// The goal is StillIngest / DecodeOnly <= 1.10. The files are made at start-up and stay warm.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tests/plugins/testplugin/TestPlugin.h"
#include "CodecRegistry.h"
#include "Connector.h"
#include "ImageBGRA32.h"
#include "ImageFileBuilder.h"
#include "PluginManager.h"
#include "ProcessObjects.h"
#include "PropertyList.h"
#include "PropertyPointer.h"
#include "QORManager.h"

namespace {

using namespace QOR;

constexpr int kImages = 50;

bool NoAbort(IProgressStatusSuite*) { return false; }
void NoBegin(IProgressStatusSuite*, UInt64, SInt64) {}
bool NoStep(IProgressStatusSuite*, SInt64) { return false; }
void NoEnd(IProgressStatusSuite*) {}

class Harness {
 public:
  Harness() {
    char pattern[] = "/tmp/qor-ingest-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    mFolder = made;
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
      if (setUid != nullptr) setUid(TESTPLUGIN_UID_STILL, &config);
    }
    mProgress = IProgressStatusSuite{nullptr, NoAbort, NoBegin, NoStep, NoEnd};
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

  PropertyList Request() const {
    PropertyList request;
    request.AddStringNamed("Name", "Ingest");
    request.AddStringNamed("AssetReference", mImages.c_str());
    request.BeginNodeNamed("RawAnalyzerUIDs");
    request.AddString(TESTPLUGIN_UID_STILL);
    request.EndNode();
    request.AddInt32Named("ConnectionID", mConnector->GetID());
    return request;
  }
  void RemoveCache() const {
    for (const char* suffix : {".bmf", "_temp.bmf", "_new.bmf"}) {
      std::filesystem::remove(mImages + suffix);
    }
  }

  std::string mFolder;
  std::string mImages;
  std::vector<std::string> mPaths;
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

}  // namespace
