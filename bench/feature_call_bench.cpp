// Feature-call round trips through the manager, against the copies they are made of.
//
// RT/<n>: QORManager::HandleRequest of a prebuilt feature call on a kept "test.blob" task (a no-op
// progress table, so nothing is logged), whose parameters and result hold one binary of n bytes
// each. Copy/1MiB: one copy of a 1 MiB property list into a new list. PluginCall/1KiB: the plug-in's
// call through PluginInstance::CallFeatureAlgorithm with the copy of its 1 KiB result.
//
// A round trip copies the request into the task, the plug-in's result into the task's result and
// that into the response, and hands the plug-in a view of "pParameters": so
// RT(1 MiB) - RT(1 KiB) stays within 3.5 copies of 1 MiB, and RT(1 KiB) - RT(0) within one plug-in
// call.
//
// Every copy of a list allocates a fresh block. With glibc's default thresholds the blocks of the
// 1 MiB round trip are mapped and unmapped at each call, so its figure then includes their page
// faults; MALLOC_MMAP_THRESHOLD_=100000000 MALLOC_TRIM_THRESHOLD_=100000000 keeps them on the heap
// and leaves the copies alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Connector.h"
#include "PluginInstance.h"
#include "PluginManager.h"
#include "ProcessObjects.h"
#include "PropertyList.h"
#include "PropertyPointer.h"
#include "QORManager.h"

namespace {

using namespace QOR;


// A plug-ins folder holding the core's test plug-in, a manager and one connection over it.
class Harness {
 public:
  Harness() {
    mFolder = Bench::MakeBenchFolder("feature-bench");
    const std::string plugins = mFolder + "/" + PluginManager::kPluginsSubfolder;
    std::filesystem::create_directories(plugins);
    std::filesystem::copy_file(QOR_BENCH_PLUGIN, plugins + "core.dll");
    mManager = std::make_shared<QORManager>(&GetAPILock());
    mManager->SetPluginsFolder((mFolder + "/").c_str());
    mManager->EnsurePluginsLoaded();
    mProgress = Bench::SilentProgressTable();
    IProgressStatusSuite* table = &mProgress;
    PropertyList options;
    options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
    mConnector = Connector::Create();
    mConnector->SetHostCallbacks(nullptr, &options);
  }
  ~Harness() {
    mConnector->ClearTasks();
    mConnector.reset();
    mManager.reset();
    std::filesystem::remove_all(mFolder);
  }

  static PropertyList Parameters(SInt32 inBytes) {
    PropertyList parameters;
    std::vector<UInt8> payload(static_cast<size_t>(inBytes), 0x5A);
    parameters.AddBinary("Payload", payload.data(), inBytes);
    parameters.AddInt32Named("ResultSize", inBytes);
    return parameters;
  }

  PropertyList Request(SInt32 inBytes) const {
    PropertyList request = GetRequestTemplates().mFeatureCall;
    request["pFeatureUID"].SetString("test.blob");
    request["AssetReference"].SetString("");
    request["pParameters"].SetNode(Parameters(inBytes));
    request["ConnectionID"].SetInt32(mConnector->GetID());
    return request;
  }

  std::string mFolder;
  std::shared_ptr<QORManager> mManager;
  std::shared_ptr<Connector> mConnector;
  IProgressStatusSuite mProgress;
};

Harness& TheHarness() {
  static Harness* harness = new Harness;
  return *harness;
}

void RoundTrip(benchmark::State& state) {
  Harness& harness = TheHarness();
  const PropertyList request = harness.Request(static_cast<SInt32>(state.range(0)));
  PropertyList response;
  if (harness.mManager->HandleRequest(harness.mConnector, request, response) != 0) {
    state.SkipWithError("the round trip failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(harness.mManager->HandleRequest(harness.mConnector, request, response));
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(response.GetSize()) + " response bytes");
}
BENCHMARK(RoundTrip)->Name("RT")->Arg(0)->Arg(1024)->Arg(1 << 20);

void CopyList(benchmark::State& state) {
  const PropertyList list = Harness::Parameters(1 << 20);
  for (auto _ : state) {
    PropertyList copy(list);
    benchmark::DoNotOptimize(copy.GetData());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(CopyList)->Name("Copy/1MiB");

void PluginCall(benchmark::State& state) {
  Harness& harness = TheHarness();
  std::shared_ptr<PluginInstance> instance;
  if (harness.mManager->GetPluginManager()->CreatePluginInstance("test.blob", instance) != 0) {
    state.SkipWithError("no test.blob instance");
    return;
  }
  const PropertyList parameters = Harness::Parameters(1024);
  PropertyList result;
  for (auto _ : state) {
    const void* bytes = nullptr;
    SInt32 size = 0;
    instance->CallFeatureAlgorithm("test.blob", nullptr, parameters.GetData(),
                                   parameters.GetSize(), &bytes, &size, nullptr);
    PluginInstance::CopyResult(bytes, size, result);
    benchmark::DoNotOptimize(result.GetData());
  }
}
BENCHMARK(PluginCall)->Name("PluginCall/1KiB");

}  // namespace
