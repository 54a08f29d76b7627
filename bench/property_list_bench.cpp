// Property lists on their hot paths: filling a wide node by appends and by AddToArrayEnd (both must
// stay linear in the number of children), indexed access over wide arrays (constant per entry once
// the index cache stands, through const and non-const references and from several threads), name
// lookup, validation of large blocks and the per-request work of
// copying a template and setting its values.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "PropertyList.h"

namespace {

using QOR::PropertyList;
using QOR::SInt32;

// Each iteration builds a fresh list, so growing the list's storage is part of the measured time.
// Items processed is iterations times children, so linear building shows as a roughly level
// items-per-second rate from 1000 to 100000 children.
void BM_BuildNodeByAppends(benchmark::State& state) {
  const SInt32 children = static_cast<SInt32>(state.range(0));
  for (auto _ : state) {
    PropertyList list;
    list.BeginNodeNamed("children");
    for (SInt32 i = 0; i < children; ++i) list.AddInt32Named("entry", i);
    list.EndNode();
    benchmark::DoNotOptimize(list.GetData());
  }
  state.SetItemsProcessed(state.iterations() * children);
}
BENCHMARK(BM_BuildNodeByAppends)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Unlike the appends above, each step looks up "children" by name again and adds a whole list to
// the array. The entry is made once outside the loop, so building it is not timed.
void BM_BuildNodeByAddToArrayEnd(benchmark::State& state) {
  const SInt32 children = static_cast<SInt32>(state.range(0));
  const PropertyList entry("%s", "raw.analyzer.uid");
  for (auto _ : state) {
    PropertyList list("children%a%[%]");
    for (SInt32 i = 0; i < children; ++i) list["children"].AddToArrayEnd(entry);
    benchmark::DoNotOptimize(list.GetData());
  }
  state.SetItemsProcessed(state.iterations() * children);
}
BENCHMARK(BM_BuildNodeByAddToArrayEnd)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The array's entries are unnamed and entry i holds the value i, which fixes the sums the cursor
// benchmarks compute. The string in front means the array is not the first thing in the list.
PropertyList MakeArray(SInt32 entries) {
  PropertyList list;
  list.AddStringNamed("Name", "array holder");
  list.BeginNodeNamed("array");
  for (SInt32 i = 0; i < entries; ++i) list.AddInt32(i);
  list.EndNode();
  return list;
}

// Indexed reads through a const and through a non-const reference: const lookups build the
// index cache under the list's lock and publish it, and must cost no more than 1.2x the others.
template <typename Reader>
void GetChildOverArray(benchmark::State& state) {
  const SInt32 entries = static_cast<SInt32>(state.range(0));
  PropertyList list = MakeArray(entries);
  // Reader is a reference type, so this binds to the list without copying it, and its constness
  // decides which overloads the calls below use.
  Reader reader = list;
  // The name lookup is done once, outside the timed loop, so only GetChild is measured. The list
  // is not changed afterwards, so the offset stays usable for the whole run.
  const SInt32 content = reader.__skip_name(reader.FindName("array")) + 8;
  for (auto _ : state) {
    for (SInt32 i = 0; i < entries; ++i) benchmark::DoNotOptimize(reader.GetChild(content, i));
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

void BM_GetChildOverArray_Const(benchmark::State& state) {
  GetChildOverArray<const PropertyList&>(state);
}
BENCHMARK(BM_GetChildOverArray_Const)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_GetChildOverArray_NonConst(benchmark::State& state) {
  GetChildOverArray<PropertyList&>(state);
}
BENCHMARK(BM_GetChildOverArray_NonConst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same indexed reads through operator[] and GetSInt32 instead of raw offsets. Here "array" is
// looked up once per iteration, a cost spread over all the entries.
template <typename Reader>
void CursorChildOverArray(benchmark::State& state) {
  const SInt32 entries = static_cast<SInt32>(state.range(0));
  PropertyList list = MakeArray(entries);
  Reader reader = list;
  for (auto _ : state) {
    const QOR::PropertyPointer array = reader["array"];
    SInt32 sum = 0;
    // For 1000 entries the sum is 499500 and for 10000 it is 49995000, both within 32 bits. An
    // argument of 100000 would give 4999950000 and overflow the signed sum.
    for (SInt32 i = 0; i < entries; ++i) sum += array[i].GetSInt32();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

void BM_CursorChildOverArray_Const(benchmark::State& state) {
  CursorChildOverArray<const PropertyList&>(state);
}
BENCHMARK(BM_CursorChildOverArray_Const)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_CursorChildOverArray_NonConst(benchmark::State& state) {
  CursorChildOverArray<PropertyList&>(state);
}
BENCHMARK(BM_CursorChildOverArray_NonConst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Eight threads reading one list by index at once, the way request templates are read.
void BM_GetChildOverArray_ConstSharedByThreads(benchmark::State& state) {
  // Initialisation of a function-local static runs once even when the eight threads arrive
  // together, so they all read the same list. It is never deleted and so outlives each run.
  static const PropertyList* shared = new PropertyList(MakeArray(10000));
  const SInt32 content = shared->__skip_name(shared->FindName("array")) + 8;
  for (auto _ : state) {
    for (SInt32 i = 0; i < 10000; ++i) benchmark::DoNotOptimize(shared->GetChild(content, i));
  }
  // Each thread reports its own reads, and the library adds the counts of the threads together.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_GetChildOverArray_ConstSharedByThreads)->Threads(8)->Unit(benchmark::kMicrosecond);

// One iteration looks up each of the 100 keys once, so the time shown is for 100 lookups at
// positions from first to last. The keys differ only in their trailing digits.
void BM_FindNameAmong100Keys(benchmark::State& state) {
  PropertyList list;
  std::vector<std::string> keys;
  for (SInt32 i = 0; i < 100; ++i) {
    keys.push_back("SomeOptionKey" + std::to_string(i));
    list.AddInt32Named(keys.back().c_str(), i);
  }
  for (auto _ : state) {
    for (const std::string& key : keys) benchmark::DoNotOptimize(list.FindName(key.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_FindNameAmong100Keys);

void BM_Validate10MB(benchmark::State& state) {
  PropertyList list;
  const std::string text(40, 't');
  const std::vector<char> blob(200, 'b');
  // The size is checked only between whole records, so the list ends at or just above 10485760
  // bytes and has no open node.
  while (list.GetSize() < 10 * 1024 * 1024) {
    list.BeginNodeNamed("record");
    list.AddInt64Named("time", list.GetSize());
    list.AddStringNamed("label", text.c_str());
    list.AddBinary("payload", blob.data(), static_cast<SInt32>(blob.size()));
    list.BeginNode();
    for (SInt32 i = 0; i < 8; ++i) list.AddInt32(i);
    list.EndNode();
    list.EndNode();
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        PropertyList::IsValidPropertyListData(list.GetData(), list.GetSize(), nullptr, nullptr));
  }
  state.SetBytesProcessed(state.iterations() * list.GetSize());
}
BENCHMARK(BM_Validate10MB)->Unit(benchmark::kMillisecond);

void BM_CopyTemplateAndSetFiveValues(benchmark::State& state) {
  const PropertyList requestTemplate(
      "Name%SAssetReference%sRawAnalyzerUIDs%a%[%]CacheFilePath%sConnectionID%i", "Ingest", "", "", 0);
  const PropertyList uid("%s", "com.example.analyzer.motion");
  const PropertyList parameters("Threshold%dWindow%i", 0.25, 16);
  for (auto _ : state) {
    // The copy belongs to the timed work and also keeps iterations independent: on a shared list,
    // AddToArrayEnd would lengthen the array each time.
    PropertyList request(requestTemplate);
    request["AssetReference"].SetString("/media/assets/holiday-2019/clip-0042.mov");
    request["RawAnalyzerUIDs"].AddToArrayEnd(uid);
    request["CacheFilePath"].SetString("/media/assets/holiday-2019/clip-0042.bmf");
    request["ConnectionID"].SetInt32(2);
    // This name is not in the template, while the four set above are.
    request["RawAnalyzerParameters"].SetNode(parameters);
    benchmark::DoNotOptimize(request.GetData());
  }
}
BENCHMARK(BM_CopyTemplateAndSetFiveValues);

}  // namespace
