// The library's front, three hot paths, each with the figure it is compared against in the run:
//   BM_PushFrame / BM_FrameCopy   one pushed 1920 x 1080 BGRA frame through the push-model block
//                                 into the no-op analyzer (writing nothing), against one memcpy
//                                 of the frame; "allocs" counts allocations per push
//   BM_Log/0 and /1               log calls from 8 threads, without and with another thread
//                                 holding the API lock the whole time
//   BM_OpenClose*                 open and close with 0, 10 and 100 plug-in files: with the
//                                 folder option at every open (a scan each time), and with
//                                 "UnloadPlugins" false and no option (one scan at initialise)
// Files live in a private folder under $TMPDIR (else /tmp), removed at the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "../tests/plugins/testplugin/TestPlugin.h"
#include "CriticalSection.h"
#include "LogMessage.h"
#include "PluginManager.h"
#include "ProcessObjects.h"
#include "PropertyList.h"
#include "PushModelIngestTask.h"
#include "QOR/QORConnector.h"
#include "QORManager.h"

// Allocation counter for the push loop: the replaced operators pair malloc with free, which the
// compiler cannot see through the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long long> gAllocations{0};
}  // namespace
void* operator new(std::size_t inSize) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  void* memory = std::malloc(inSize == 0 ? 1 : inSize);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void operator delete(void* inMemory) noexcept { std::free(inMemory); }
void operator delete(void* inMemory, std::size_t) noexcept { std::free(inMemory); }

namespace {

using namespace QOR;

constexpr SInt32 kWidth = 1920;
constexpr SInt32 kHeight = 1080;
constexpr SInt32 kFrameBytes = kWidth * kHeight * 4;

struct BenchFolder {
  std::string path;
  ~BenchFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};
BenchFolder gFolder;

const std::string& Root() {
  if (gFolder.path.empty()) {
    gFolder.path = QOR::Bench::MakeBenchFolder("connector-bench");
  }
  return gFolder.path;
}

// A parent folder <root>/<name>/ whose plug-ins folder holds inCount copies of the plug-in.
std::string ParentWith(const std::string& inName, int inCount) {
  const std::string parent = Root() + "/" + inName + "/";
  const std::string plugins = parent + PluginManager::kPluginsSubfolder;
  std::filesystem::remove_all(parent);
  std::filesystem::create_directories(plugins);
  for (int i = 0; i < inCount; ++i) {
    std::filesystem::copy_file(QOR_BENCH_PLUGIN, plugins + "p" + std::to_string(i) + ".dll");
  }
  return parent;
}

// ---- Pushed frames ----------------------------------------------------------------------------

void BM_FrameCopy(benchmark::State& state) {
  std::vector<UInt8> source(kFrameBytes, 0x5A);
  std::vector<UInt8> target(kFrameBytes, 0);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kFrameBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<SInt64>(kFrameBytes));
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMicrosecond);

// The no-op analyzer's frame window: inFrames behind and ahead.
void* ConfigureNoopWindow(const std::string& inPluginPath, SInt32 inFrames) {
  void* library = ::dlopen(inPluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::abort();
  auto set = reinterpret_cast<TestPluginSetUidConfig_Function*>(
      ::dlsym(library, TESTPLUGIN_EXPORT_SET_UID_CONFIG));
  if (set == nullptr) std::abort();
  TestPluginUidConfig config{};
  config.framesBehind = inFrames;
  config.framesAhead = inFrames;
  set(TESTPLUGIN_UID_NOOP, &config);
  return library;
}

// Argument: the analyzer's frames behind and ahead (the ring holds 2 x that + 1 frames).
void BM_PushFrame(benchmark::State& state) {
  const std::string parent = ParentWith("push" + std::to_string(state.range(0)), 1);
  void* library = ConfigureNoopWindow(parent + PluginManager::kPluginsSubfolder + "p0.dll",
                                      static_cast<SInt32>(state.range(0)));
  std::shared_ptr<PluginManager> manager = std::make_shared<PluginManager>();
  manager->SetFolder(UTF8String((parent + PluginManager::kPluginsSubfolder).c_str()));
  manager->Load(PluginManager::kScanDepth);

  PushIngestHandle block{};
  InstallPushModelIngestTask(&block, std::make_unique<PushModelIngestTask>(manager));
  PushMediaFormat format{};
  format.hasVideo = 1;
  format.videoDuration = {100000, 1};
  format.videoWidth = kWidth;
  format.videoHeight = kHeight;
  format.frameRate = {25, 1};
  format.maxVideoBytes = kFrameBytes;
  PropertyList parameters;
  parameters.BeginNodeNamed(TESTPLUGIN_UID_NOOP);
  parameters.AddInt32Named(TESTPLUGIN_PARAM_WRITE_NOTHING, 1);
  parameters.EndNode();
  const char* uid = TESTPLUGIN_UID_NOOP;
  const std::string cache = Root() + "/pushed" + std::to_string(state.range(0)) + ".bmf";
  if (block.Initialize(&block, &uid, 1, cache.c_str(), &format, parameters.GetData(),
                       parameters.GetSize()) != 0) {
    state.SkipWithError("initialise failed");
    return;
  }
  std::vector<UInt8> frame(kFrameBytes, 0x5A);
  SInt64 index = 0;
  // Warm up: the first frames start the analyzers.
  for (int i = 0; i < 3; ++i) {
    SFrac64 time(index++, 25);
    SInt32 videoSize = kFrameBytes;
    SInt32 audioSize = 0;
    block.PushFrame(&block, &time, frame.data(), &videoSize, &time, nullptr, &audioSize);
  }
  const long long allocationsBefore = gAllocations.load();
  for (auto _ : state) {
    SFrac64 time(index++, 25);
    SInt32 videoSize = kFrameBytes;
    SInt32 audioSize = 0;
    if (block.PushFrame(&block, &time, frame.data(), &videoSize, &time, nullptr, &audioSize) != 0) {
      state.SkipWithError("push failed");
      break;
    }
  }
  const long long allocations = gAllocations.load() - allocationsBefore;
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * static_cast<SInt64>(kFrameBytes));
  DestroyPushModelIngestTask(&block);
  manager.reset();
  ::dlclose(library);
}
BENCHMARK(BM_PushFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- Logging while the API lock is held -------------------------------------------------------

SInt32 DropEntry(LogProcessorSuite*, const LogEntry*) { return 0; }
LogProcessorSuite gDropping{nullptr, &DropEntry};

std::mutex gHolderMutex;
std::condition_variable gHolderWake;
bool gHolderStop = false;
std::thread gHolder;

void BM_Log(benchmark::State& state) {
  if (state.thread_index() == 0) {
    QORManager::SetExternalLogStorage(&gDropping);
    if (state.range(0) == 1) {
      gHolderStop = false;
      std::atomic<bool> holding{false};
      gHolder = std::thread([&holding] {
        ScopedLock lock(GetAPILock());
        holding.store(true);
        std::unique_lock<std::mutex> wait(gHolderMutex);
        gHolderWake.wait(wait, [] { return gHolderStop; });
      });
      while (!holding.load()) std::this_thread::yield();
    }
  }
  for (auto _ : state) {
    QOR_LOG_INFO_PLAIN("QOR", "bench %d", 1);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && state.range(0) == 1) {
    {
      std::lock_guard<std::mutex> lock(gHolderMutex);
      gHolderStop = true;
    }
    gHolderWake.notify_all();
    gHolder.join();
  }
}
BENCHMARK(BM_Log)->Arg(0)->Arg(1)->Threads(8)->UseRealTime();

// ---- Open and close ---------------------------------------------------------------------------

void BM_OpenCloseWithFolderOption(benchmark::State& state) {
  const std::string parent = ParentWith("folder" + std::to_string(state.range(0)),
                                        static_cast<int>(state.range(0)));
  QORManager::SetExternalLogStorage(nullptr);
  PropertyList options;
  options.AddStringNamed(QOR_OPTION_PARENT_FOLDER, parent.c_str());
  options.AddBoolNamed(QOR_OPTION_UNLOAD_PLUGINS, true);
  for (auto _ : state) {
    SInt32 handle = 0;
    SInt32 remaining = 0;
    WConnector_Open_2(0, &handle, options.GetSuite(), nullptr);
    WConnector_Close_1(handle, &remaining);
  }
}
BENCHMARK(BM_OpenCloseWithFolderOption)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_OpenCloseKeepingPlugins(benchmark::State& state) {
  const std::string parent = ParentWith("keep", static_cast<int>(state.range(0)));
  PropertyList init;
  init.AddStringNamed(QOR_OPTION_PARENT_FOLDER, parent.c_str());
  init.AddBoolNamed(QOR_OPTION_UNLOAD_PLUGINS, false);
  WConnector_Initialize_1(init.GetSuite());
  for (auto _ : state) {
    SInt32 handle = 0;
    SInt32 remaining = 0;
    WConnector_Open_2(0, &handle, nullptr, nullptr);
    WConnector_Close_1(handle, &remaining);
  }
  PropertyList reset;
  reset.AddBoolNamed(QOR_OPTION_UNLOAD_PLUGINS, true);
  WConnector_Initialize_1(reset.GetSuite());
  WConnector_Terminate_1();
}
BENCHMARK(BM_OpenCloseKeepingPlugins)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
