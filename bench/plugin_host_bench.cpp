// The raw-analyzer host per frame: GetFrameBuffers and ProcessFrame with the no-op analyzer, one
// 32-byte sample per analyzer and frame into a data cache, against one memcpy of a 1920 x 1080
// BGRA frame (8,294,400 bytes) into the ring in the same run.
//
// The reported time is the host's alone (manual timing around its two calls, a fixed number of
// frames, since the copy dominates the wall time); the counters give
// the frame copy's time and the host's share of it. The host's work per frame must not grow with
// the frame: a per-frame copy, allocation, log line or sync shows up here.
//
// Files live in a private folder under $TMPDIR (else /tmp), removed at the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "../tests/plugins/testplugin/TestPlugin.h"
#include "DataCacheEx.h"
#include "PluginManager.h"
#include "QORPluginHost.h"
#include "TaskUtilities.h"

namespace {

using QOR::AvTime;
using QOR::BasicMediaInfo;
using QOR::DataCacheEx;
using QOR::PluginManager;
using QOR::QORPluginHost;
using QOR::SFrac64;
using QOR::SInt32;
using QOR::SInt64;
using QOR::UInt8;
using QOR::UTF8String;

constexpr SInt32 kWidth = 1920;
constexpr SInt32 kHeight = 1080;
constexpr SInt32 kFrameBytes = kWidth * kHeight * 4;  // 8,294,400

// The private folder with the plug-in installed, made at first use and removed at exit.
struct BenchFolder {
  std::string path;
  void* library = nullptr;
  ~BenchFolder() {
    if (library != nullptr) ::dlclose(library);
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};
BenchFolder gFolder;

const std::string& Folder() {
  if (gFolder.path.empty()) {
    gFolder.path = QOR::Bench::MakeBenchFolder("plugin-host-bench");
    const std::string plugins = gFolder.path + "/" + PluginManager::kPluginsSubfolder;
    std::filesystem::create_directories(plugins);
    const std::string installed = plugins + "media.dll";
    std::filesystem::copy_file(QOR_BENCH_TESTPLUGIN_MEDIA, installed);
    gFolder.library = ::dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (gFolder.library == nullptr) std::abort();
  }
  return gFolder.path;
}

void ConfigureWindow(const char* inUID, SInt32 inBehind, SInt32 inAhead) {
  Folder();
  auto set = reinterpret_cast<TestPluginSetUidConfig_Function*>(
      ::dlsym(gFolder.library, TESTPLUGIN_EXPORT_SET_UID_CONFIG));
  if (set == nullptr) std::abort();
  TestPluginUidConfig config{};
  config.framesBehind = inBehind;
  config.framesAhead = inAhead;
  set(inUID, &config);
}

// One ingest pass: arguments are the number of analyzers, frames behind, frames ahead, and 1 for
// NTSC frame durations (1001/30000 s) on times over 10^7 (each offset converts inexactly).
void BM_HostPerFrame(benchmark::State& state) {
  const int analyzers = static_cast<int>(state.range(0));
  const SInt32 behind = static_cast<SInt32>(state.range(1));
  const SInt32 ahead = static_cast<SInt32>(state.range(2));
  const bool ntsc = state.range(3) != 0;
  const char* uids[] = {TESTPLUGIN_UID_NOOP, TESTPLUGIN_UID_NOOP_2, TESTPLUGIN_UID_NOOP_3,
                        TESTPLUGIN_UID_NOOP_4};
  QORPluginHost::UIDSet required;
  std::vector<UTF8String> ingest;
  for (int i = 0; i < analyzers; ++i) {
    ConfigureWindow(uids[i], behind, ahead);
    required.insert(uids[i]);
    ingest.push_back(uids[i]);
  }

  auto manager = std::make_shared<PluginManager>();
  manager->SetFolder((Folder() + "/" + PluginManager::kPluginsSubfolder).c_str());
  manager->Load(PluginManager::kScanDepth);
  const std::string cachePath = Folder() + "/bench.bmf";
  std::filesystem::remove(cachePath);
  auto cache = std::make_unique<DataCacheEx>();
  if (!cache->Open(cachePath.c_str(), true)) std::abort();
  auto host = std::make_unique<QORPluginHost>(cache.get(), required, manager);

  BasicMediaInfo media;
  media.mHasVideo = true;
  media.mVideoWidth = kWidth;
  media.mVideoHeight = kHeight;
  media.mMaxVideoBytes = kFrameBytes;
  media.mFrameRate = ntsc ? SFrac64(30000, 1001) : SFrac64(25, 1);
  media.mFrameDuration = ntsc ? SFrac64(1001, 30000) : SFrac64(1, 25);
  media.mAssetEndTime = AvTime(1.0e9);
  if (host->Initialize(media, ingest, {}) != QOR::kQorError_NoError) {
    state.SkipWithError("Initialize failed");
    return;
  }

  std::vector<UInt8> source(kFrameBytes);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<UInt8>(i * 31);
  using Clock = std::chrono::steady_clock;
  double copySeconds = 0;
  double hostSeconds = 0;
  SInt64 frame = 0;
  for (auto _ : state) {
    const SFrac64 time = ntsc ? SFrac64(AvTime(1.0e7 + frame * (1001.0 / 30000.0)))
                              : SFrac64(frame, 25);
    const auto start = Clock::now();
    void* video = nullptr;
    SInt32 videoBytes = 0;
    host->GetFrameBuffers(&video, &videoBytes, nullptr, nullptr);
    const auto copyStart = Clock::now();
    std::memcpy(video, source.data(), static_cast<size_t>(videoBytes));
    benchmark::ClobberMemory();
    const auto copyEnd = Clock::now();
    host->ProcessFrame(&time, &time, 0, false, nullptr);
    const auto end = Clock::now();
    const double hostPart = std::chrono::duration<double>(copyStart - start).count() +
                            std::chrono::duration<double>(end - copyEnd).count();
    copySeconds += std::chrono::duration<double>(copyEnd - copyStart).count();
    hostSeconds += hostPart;
    state.SetIterationTime(hostPart);
    ++frame;
  }
  host->FinalizePlugins();
  host.reset();
  cache.reset();  // the closing commit, outside the timing
  std::filesystem::remove(cachePath);
  state.counters["copy_us"] =
      benchmark::Counter(copySeconds * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["host_us"] =
      benchmark::Counter(hostSeconds * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["host_pct_of_copy"] = copySeconds > 0 ? 100.0 * hostSeconds / copySeconds : 0;
}

BENCHMARK(BM_HostPerFrame)
    ->ArgNames({"analyzers", "behind", "ahead", "ntsc"})
    ->Args({1, 0, 0, 0})
    ->Args({4, 2, 1, 0})
    ->Args({1, 0, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);

}  // namespace
