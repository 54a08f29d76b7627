// libFuzzer target: the data cache loader on arbitrary file bytes. The input is written as a cache
// file and opened the way readers open caches (no recovery); then every read and navigation call
// runs on what loaded, directly and through the plug-ins' C table, and the file is closed without
// writing. Nothing may crash, hang or read outside its memory, and a reader must leave the file
// byte for byte as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DataCache.h"
#include "DataCacheEx.h"
#include "FileStream.h"
#include "Log.h"
#include "Paths.h"
#include "PropertyList.h"
#include "QOR/QORDataCache.h"

namespace {

using QOR::AvTime;
using QOR::DataCache;
using QOR::DataCacheEx;
using QOR::DataCacheSample;
using QOR::DataCacheSuite;
using QOR::FileStream;
using QOR::SampleData;
using QOR::SInt32;
using QOR::SInt64;
using QOR::UTF8String;

// Loops stay bounded whatever the file claims.
constexpr SInt32 kMaxSteps = 512;

// Installed as the log source before the first input, so messages about damaged files do not flood
// the fuzzer's output.
QOR::LogProcessorSuite* Silent() { return QOR::GetDroppingLogProcessorSuite(); }

// The one cache file of this process: named once at start-up, rewritten for each input and deleted
// at exit.
UTF8String gPath;

void RemoveFile() {
  if (!gPath.empty()) FileStream::Delete(gPath.c_str());
}

// The close comes first in the return expression, so the file is closed even when the write
// failed. The narrowing cast holds because the caller drops inputs above 1 MiB.
bool WriteInput(const uint8_t* data, size_t size) {
  FileStream fs;
  fs.open(gPath.c_str(), FileStream::Binary | FileStream::Out);
  if (!fs.is_open()) return false;
  const bool written =
      size == 0 || fs.write(data, static_cast<QOR::UInt32>(size)) == QOR::kQorError_NoError;
  return fs.close() == QOR::kQorError_NoError && written;
}

// A file that cannot be opened gives an empty string, which the caller's comparison turns into an
// abort for a nonempty input.
std::string ReadBack() {
  std::string bytes;
  FileStream fs;
  fs.open(gPath.c_str(), FileStream::Binary | FileStream::In);
  if (!fs.is_open()) return bytes;
  char block[4096];
  SInt64 got = 0;
  while (fs.read(block, sizeof(block), &got) == QOR::kQorError_NoError && got > 0) {
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

// Touches every byte a sample claims to hold.
void Consume(const DataCacheSample& sample) {
  // Volatile keeps the compiler from removing reads whose result is not used.
  volatile uint8_t sink = 0;
  const QOR::UInt8* bytes = sample.GetData();
  // Reads one byte in 97 and then the last one, so a claimed size beyond the real block is touched
  // at its far end. For 200 bytes the offsets are 0, 97, 194 and 199.
  for (SInt32 i = 0; bytes != nullptr && i < sample.GetSize(); i += 97) sink = sink ^ bytes[i];
  if (bytes != nullptr && sample.GetSize() > 0) sink = sink ^ bytes[sample.GetSize() - 1];
  (void)std::strlen(sample.GetUid().c_str());
}

// The callback through which the C table hands over a sample. It reads the last payload byte and
// the uid up to its terminator, then reports success.
bool Receive(SampleData* self, const AvTime* time, const void* payload, int32_t size,
             const char* uid) {
  volatile uint8_t sink = 0;
  if (time != nullptr) sink = sink ^ static_cast<uint8_t>(time->GetNum());
  if (payload != nullptr && size > 0) sink = sink ^ static_cast<const uint8_t*>(payload)[size - 1];
  if (uid != nullptr) (void)std::strlen(uid);
  (void)self;
  return true;
}

// Times around the ones a track holds, and some that no track holds.
std::vector<AvTime> ProbeTimes(const DataCache& cache, SInt32 key) {
  std::vector<AvTime> times = {AvTime(0.0), AvTime(0.5), AvTime(1.0), AvTime(1e9),
                               AvTime::Max(), AvTime(1, 3), AvTime(-1.0)};
  if (const QOR::DataCacheNavIndex* nav = cache.GetNavIndex(key)) {
    // Takes at most eight entries, each at its exact time and 100 ns earlier, to probe both sides
    // of a sample boundary. With the seven fixed times and the one past the end, that makes 24 at
    // most.
    for (size_t i = 0; i < nav->size() && i < 8; ++i) {
      times.push_back(AvTime((*nav)[i].time));
      times.push_back(AvTime((*nav)[i].time) - AvTime(1, 10000000));
    }
    if (!nav->empty()) times.push_back(AvTime(nav->back().time + 1.0));
  }
  return times;
}

// The key may be -1 or equal to the track count, so the calls here also run for keys outside the
// range of tracks. Failed lookups are expected and simply skipped.
void ReadTrack(DataCacheEx& ex, SInt32 key) {
  DataCache& cache = ex.GetMainCache();
  DataCacheSample sample;
  const UTF8String uid = cache.GetUidFromKey(key);
  cache.HasUid(uid);
  cache.GetKeyFromUid(uid);
  AvTime next;
  ex.GetProcessNext(uid, next);
  const SInt32 count = cache.GetSampleCount(key);
  // Both ends lie one step outside the valid indexes: for 3 samples the loop tries -1, 0, 1, 2 and
  // 3.
  for (SInt32 i = -1; i <= count && i < kMaxSteps; ++i) {
    if (cache.ReadSampleByIndex(key, i, sample)) Consume(sample);
    SInt32 size = 0;
    AvTime time;
    cache.GetSampleInfoByIndex(key, i, &size, &time);
  }
  for (const AvTime& t : ProbeTimes(cache, key)) {
    AvTime found;
    SInt64 position = -1;
    if (cache.FindSamplePosition(key, t, &found, &position)) cache.Seek(position);
    cache.FindSampleAtTime(uid, t, &found, &position);
    if (cache.ReadSampleAtTime(uid, t, sample)) Consume(sample);
  }
  cache.GetFirstSampleTime(key);
  cache.GetLastSampleTime(key);
  cache.EstimateSampleDuration(key);
  // Along the track's links; a link that does not move forward ends the track.
  SInt64 position = cache.GetFirstSamplePosition(key);
  // A negative position ends the walk, and the step limit bounds a long chain. A failed read does
  // not end it, so later links are still followed.
  for (SInt32 step = 0; position >= 0 && step < kMaxSteps; ++step) {
    if (cache.Seek(position) && cache.ReadNextSample(sample)) Consume(sample);
    const SInt64 following = cache.GetNextSamplePosition(key, position);
    if (following <= position) break;
    position = following;
  }
}

// Repeats the reading through the function table, where the suite itself is the first argument and
// keys and positions mostly go by pointer.
void ReadThroughTable(DataCacheEx& ex, SInt32 tracks) {
  DataCacheSuite* suite = ex.GetSuite();
  SampleData record{};
  record.SetData = &Receive;
  const int64_t zero = 0;
  suite->Seek(suite, &zero);
  // The body is empty because the work is in the condition: each successful read passes its sample
  // to Receive.
  for (SInt32 step = 0; step < kMaxSteps && suite->ReadNextSample(suite, &record); ++step) {
  }
  const char* path = nullptr;
  suite->GetFilename(suite, &path);
  for (int32_t key = -1; key <= tracks && key < 64; ++key) {
    suite->EstimateSampleDuration(suite, &key);
    suite->GetLastSampleTime(suite, &key);
    suite->GetFirstSampleTime(suite, &key);
    const int64_t first = suite->GetFirstSamplePosition(suite, &key);
    suite->GetNextSamplePosition(suite, &key, &first);
    const int32_t count = suite->GetSampleCount(suite, &key);
    suite->ReadSampleByIndex(suite, key, 0, &record);
    // The index equals the sample count, one past the last sample, so this asks for a sample that
    // should not exist.
    suite->ReadSampleByIndex(suite, key, count, &record);
    int32_t size = 0;
    AvTime time;
    suite->GetSampleInfoByIndex(suite, key, 0, &size, &time);
    const AvTime at(1.0);
    int64_t position = 0;
    suite->FindSamplePosition(suite, key, &at, &time, &position);
    const UTF8String uid = ex.GetMainCache().GetUidFromKey(key);
    suite->HasUid(suite, uid.c_str());
    suite->GetKeyFromUid(suite, uid.c_str());
    suite->ReadSampleAtTime(suite, uid.c_str(), 1.0, &record);
  }
  suite->GetTrackCount(suite);
  suite->GetPosition(suite);
}

}  // namespace

// libFuzzer calls this once before the first input. Without a path no input could be tried, so
// failure aborts. The deletion is registered only after the path exists.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QOR::SetLogProcessorSource(&Silent);
  if (QOR::MakeUniqueFilePath(UTF8String(), UTF8String("bmf"), UTF8String("qor_data_cache_fuzz"),
                              gPath) != QOR::kQorError_NoError) {
    std::abort();
  }
  std::atexit(&RemoveFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 1048576 bytes are ignored, which bounds the time spent on file writing and
  // comparing.
  if (size > (1u << 20)) return 0;
  if (!WriteInput(data, size)) std::abort();
  DataCache::IsMarkedIncomplete(gPath);
  {
    DataCacheEx ex;
    SInt32 error = 0;
    // When the loader refuses the file, the reads are skipped, but the close and the byte
    // comparison below still run.
    if (ex.OpenWithoutRecovery(gPath, &error)) {
      DataCache& cache = ex.GetMainCache();
      const SInt32 tracks = cache.GetTrackCount();
      cache.IsEmpty();
      cache.GetSize();
      const QOR::PropertyList& metadata = cache.GetMetadata();
      metadata.Count();
      // Sequential reading from the start, then from positions that need not start a record.
      DataCacheSample sample;
      if (ex.Seek(0)) {
        for (SInt32 step = 0; step < kMaxSteps && ex.ReadNextSample(sample); ++step) Consume(sample);
      }
      // The list reaches to the end of the file and one byte beyond it. For an empty cache, size
      // minus one is -1, so a negative seek is tried as well.
      for (SInt64 p : {SInt64(1), SInt64(23), SInt64(24), cache.GetSize() / 2, cache.GetSize() - 1,
                       cache.GetSize(), cache.GetSize() + 1}) {
        if (ex.Seek(p) && ex.ReadNextSample(sample)) Consume(sample);
      }
      for (SInt32 key = -1; key <= tracks && key < 64; ++key) ReadTrack(ex, key);
      ReadThroughTable(ex, tracks);
    }
    // The enclosing block ends right after this, so the cache object is destroyed before the file
    // is read back, and a write made by its destructor would be noticed too.
    ex.CloseReadOnly();
  }
  // A reader never writes.
  const std::string after = ReadBack();
  // Sizes are compared first, so memcmp never runs past the shorter buffer. The size check also
  // keeps a possibly null data pointer out of memcmp for an empty input.
  if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0)) {
    std::abort();
  }
  return 0;
}
