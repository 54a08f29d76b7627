// Data caches on their hot paths: appending samples (against plain writes of the same record
// bytes: buffered in 1 MiB blocks, and one write per record), the writer lock against a
// 1,000-sample transaction, loading a file of 1M records (the loader reads record headers only, through its
// read-ahead), random reads by time against sequential reads, and commit time against the size of
// the main file.
//
// Files live in a private folder under $TMPDIR (else /tmp), removed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "DataCache.h"
#include "DataCacheEx.h"
#include "FileFaultInjector.h"
#include "FileLock.h"
#include "FileStream.h"

namespace {

using QOR::AvTime;
using QOR::DataCache;
using QOR::DataCacheEx;
using QOR::DataCacheSample;
using QOR::FileStream;
using QOR::SInt32;
using QOR::SInt64;
using QOR::UInt8;
using QOR::UTF8String;

constexpr SInt64 kAppendBytesPerRun = 64ll << 20;  // record bytes written per benchmark run

// The private folder, made at first use; its files and the folder go at exit.
struct BenchFolder {
  std::string path;
  std::vector<std::string> files;
  ~BenchFolder() {
    for (const std::string& f : files) FileStream::Delete(f.c_str());
    if (!path.empty()) std::remove(path.c_str());
  }
};
BenchFolder gFolder;

const std::string& Folder() {
  if (gFolder.path.empty()) {
    gFolder.path = QOR::Bench::MakeBenchFolder("data-cache-bench");
  }
  return gFolder.path;
}

std::string FilePath(const std::string& name) { return Folder() + "/" + name; }

std::string Remember(const std::string& name) {
  const std::string path = FilePath(name);
  gFolder.files.push_back(path);
  for (const char* suffix : {"_temp", "_new"}) {
    gFolder.files.push_back(path.substr(0, path.size() - 4) + suffix + ".bmf");
  }
  return path;
}

std::vector<UInt8> MakePayload(SInt64 size) {
  std::vector<UInt8> payload(static_cast<size_t>(size));
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<UInt8>(i * 131 + 7);
  return payload;
}

// ---- Appending ----
//
// Each append row writes the same records: one track, times i / 1000 s, payloads of the given
// size. BM_BufferedPlainWrite is the baseline: the fastest plain way to put the same record bytes
// into a file, copying each record into a 1 MiB buffer and writing the buffer when it is full.
// BM_WritePerRecord writes every record with its own write call. Opening and closing are not
// timed in any row; the final partial block is. Every row's untimed close syncs its file, as the
// cache's close does: the next run truncates that file, and writes after a synced file was
// truncated cost more than after a file whose blocks were never allocated, so without it the
// baselines would run on an easier file system state than the cache.

constexpr SInt64 kPlainBufferSize = 1 << 20;

SInt64 AppendRecords(SInt64 payloadSize) {
  return std::max<SInt64>(8, kAppendBytesPerRun / (payloadSize + 24));
}

// The record header the cache writes for record i of the single track at data position p.
void PutRecordHeader(UInt8* out, SInt64 i, SInt64 records, SInt64 payloadSize, SInt64 p) {
  const QOR::UInt32 key = 0;
  const QOR::UInt32 size = static_cast<QOR::UInt32>(payloadSize);
  const QOR::Float64 seconds = AvTime(i, 1000).GetFloat64();
  const SInt64 next = i + 1 < records ? p + 24 + payloadSize : 0;
  std::memcpy(out, &key, 4);
  std::memcpy(out + 4, &size, 4);
  std::memcpy(out + 8, &seconds, 8);
  std::memcpy(out + 16, &next, 8);
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return bytes;
  char buffer[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) bytes.append(buffer, n);
  std::fclose(in);
  return bytes;
}

// The record bytes of the last cache written by BM_Append for a payload size, to check that the
// baselines write the same bytes.
std::string& AppendedRecordBytes(SInt64 payloadSize) {
  static std::vector<std::pair<SInt64, std::string>> bytes;
  for (auto& entry : bytes) {
    if (entry.first == payloadSize) return entry.second;
  }
  bytes.emplace_back(payloadSize, std::string());
  return bytes.back().second;
}

// The baselines' files hold an 8-byte header slot, then the record bytes.
void CheckSameRecordBytes(benchmark::State& state, const std::string& path, SInt64 payloadSize) {
  const std::string& expected = AppendedRecordBytes(payloadSize);
  if (expected.empty()) return;  // BM_Append did not run for this size
  const std::string written = ReadWholeFile(path);
  if (written.size() < 8 || written.compare(8, std::string::npos, expected) != 0) {
    state.SkipWithError("the record bytes differ from the cache's");
  }
}

void BM_Append(benchmark::State& state) {
  const SInt64 payloadSize = state.range(0);
  const SInt64 records = AppendRecords(payloadSize);
  const std::vector<UInt8> payload = MakePayload(payloadSize);
  const std::string pathText = Remember("append.bmf");
  const UTF8String path(pathText);
  const UTF8String uid("bench.track");
  for (auto _ : state) {
    state.PauseTiming();
    DataCache cache(QOR::kDataCacheTransactionalThreshold);
    if (!cache.Open(path, true, nullptr)) state.SkipWithError("open failed");
    state.ResumeTiming();
    for (SInt64 i = 0; i < records; ++i) {
      if (!cache.AddSampleData(uid, AvTime(i, 1000), static_cast<SInt32>(payloadSize),
                               payload.data())) {
        state.SkipWithError("add failed");
        break;
      }
    }
    cache.Flush();
    state.PauseTiming();
    cache.Close();
    state.ResumeTiming();
  }
  const std::string file = ReadWholeFile(pathText);
  const size_t recordBytes = static_cast<size_t>(records * (payloadSize + 24));
  if (file.size() >= 8 + recordBytes) AppendedRecordBytes(payloadSize) = file.substr(8, recordBytes);
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * records * (payloadSize + 24));
}
BENCHMARK(BM_Append)->Arg(100)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The baseline: the same record bytes through a 1 MiB buffer, one write per full buffer, into a
// file held open.
void BM_BufferedPlainWrite(benchmark::State& state) {
  const SInt64 payloadSize = state.range(0);
  const SInt64 records = AppendRecords(payloadSize);
  const std::vector<UInt8> payload = MakePayload(payloadSize);
  const std::string path = Remember("buffered.bmf");
  std::vector<UInt8> buffer(static_cast<size_t>(kPlainBufferSize));
  for (auto _ : state) {
    state.PauseTiming();
    FileStream fs;
    fs.open(path.c_str(), FileStream::Binary | FileStream::Out);
    const UInt8 slot[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    fs.write(slot, 8);
    state.ResumeTiming();
    bool ok = true;
    SInt64 held = 0;
    auto copy = [&](const UInt8* bytes, SInt64 count) {
      while (count > 0) {
        const SInt64 n = std::min(count, kPlainBufferSize - held);
        std::memcpy(buffer.data() + held, bytes, static_cast<size_t>(n));
        held += n;
        bytes += n;
        count -= n;
        if (held == kPlainBufferSize) {
          ok = ok && fs.write(buffer.data(), static_cast<QOR::UInt32>(held)) == QOR::kQorError_NoError;
          held = 0;
        }
      }
    };
    SInt64 p = 0;
    UInt8 header[24];
    for (SInt64 i = 0; i < records; ++i) {
      PutRecordHeader(header, i, records, payloadSize, p);
      copy(header, 24);
      copy(payload.data(), payloadSize);
      p += 24 + payloadSize;
    }
    if (held > 0) {
      ok = ok && fs.write(buffer.data(), static_cast<QOR::UInt32>(held)) == QOR::kQorError_NoError;
    }
    if (!ok) state.SkipWithError("write failed");
    state.PauseTiming();
    fs.Sync();
    fs.close();
    state.ResumeTiming();
  }
  CheckSameRecordBytes(state, path, payloadSize);
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * records * (payloadSize + 24));
}
BENCHMARK(BM_BufferedPlainWrite)->Arg(100)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The same record bytes, one write per record (header and payload gathered), into a file held
// open: what the cache's write buffer saves.
void BM_WritePerRecord(benchmark::State& state) {
  const SInt64 payloadSize = state.range(0);
  const SInt64 records = AppendRecords(payloadSize);
  std::vector<UInt8> record(static_cast<size_t>(payloadSize + 24));
  const std::vector<UInt8> payload = MakePayload(payloadSize);
  std::memcpy(record.data() + 24, payload.data(), payload.size());
  const std::string path = Remember("per_record.bmf");
  for (auto _ : state) {
    state.PauseTiming();
    FileStream fs;
    fs.open(path.c_str(), FileStream::Binary | FileStream::Out);
    const UInt8 slot[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    fs.write(slot, 8);
    state.ResumeTiming();
    SInt64 p = 0;
    for (SInt64 i = 0; i < records; ++i) {
      PutRecordHeader(record.data(), i, records, payloadSize, p);
      p += 24 + payloadSize;
      if (fs.write(record.data(), static_cast<QOR::UInt32>(record.size())) != QOR::kQorError_NoError) {
        state.SkipWithError("write failed");
        break;
      }
    }
    state.PauseTiming();
    fs.Sync();
    fs.close();
    state.ResumeTiming();
  }
  CheckSameRecordBytes(state, path, payloadSize);
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * records * (payloadSize + 24));
}
BENCHMARK(BM_WritePerRecord)->Arg(100)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Appends through the transactional wrapper, as plug-in samples arrive (each copied into a sample).
void BM_TransactionalAdd(benchmark::State& state) {
  const SInt64 payloadSize = state.range(0);
  const SInt64 records = std::max<SInt64>(8, kAppendBytesPerRun / (payloadSize + 24));
  const std::vector<UInt8> payload = MakePayload(payloadSize);
  const UTF8String path(Remember("transaction.bmf"));
  const UTF8String uid("bench.track");
  for (auto _ : state) {
    state.PauseTiming();
    DataCacheEx cache;
    cache.Open(path, true);
    state.ResumeTiming();
    for (SInt64 i = 0; i < records; ++i) {
      cache.Add(DataCacheSample(uid, AvTime(i, 1000), static_cast<SInt32>(payloadSize), payload.data()));
    }
    state.PauseTiming();
    cache.CloseReadOnly();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * records * (payloadSize + 24));
}
BENCHMARK(BM_TransactionalAdd)->Arg(10240)->Unit(benchmark::kMillisecond);

// ---- The writer lock ----
//
// Taking and releasing a cache's writer lock (what every writer's open and commit add), against a
// whole 1,000-sample transaction of 100-byte samples (open, adds, commit), the data cache's share
// of a 1,000-sample ingest; the lock must cost under 1 % of it.

void BM_WriterLockTakeAndRelease(benchmark::State& state) {
  const UTF8String path(Remember("locked.bmf") + ".lock");
  QOR::FileLock lock;
  for (auto _ : state) {
    if (lock.Acquire(path) != QOR::FileLock::Result::kLocked) state.SkipWithError("not locked");
    lock.Release();
  }
}
BENCHMARK(BM_WriterLockTakeAndRelease)->Unit(benchmark::kMicrosecond);

void BM_ThousandSampleTransaction(benchmark::State& state) {
  const std::vector<UInt8> payload = MakePayload(100);
  const UTF8String path(Remember("thousand.bmf"));
  const UTF8String uid("bench.track");
  for (auto _ : state) {
    DataCacheEx cache;
    cache.Open(path, true);
    for (SInt64 i = 0; i < 1000; ++i) cache.AddSampleData(uid, AvTime(i, 25), 100, payload.data());
    if (!cache.Commit()) state.SkipWithError("commit failed");
  }
}
BENCHMARK(BM_ThousandSampleTransaction)->Unit(benchmark::kMicrosecond);

// ---- Loading and reading ----

constexpr SInt64 kLoadRecords = 1000000;
constexpr SInt64 kLoadPayload = 100;

const std::string& LoadFile() {
  static const std::string path = [] {
    const std::string p = Remember("load1m.bmf");
    DataCache cache(QOR::kDataCacheTransactionalThreshold);
    cache.Open(UTF8String(p), true, nullptr);
    const std::vector<UInt8> payload = MakePayload(kLoadPayload);
    const UTF8String uids[4] = {UTF8String("t0"), UTF8String("t1"), UTF8String("t2"), UTF8String("t3")};
    for (SInt64 i = 0; i < kLoadRecords; ++i) {
      cache.AddSampleData(uids[i % 4], AvTime(i / 4, 100), static_cast<SInt32>(kLoadPayload),
                          payload.data());
    }
    cache.Close();
    return p;
  }();
  return path;
}

void BM_Load1MRecords(benchmark::State& state) {
  const UTF8String path(LoadFile());
  SInt64 size = 0;
  {
    FileStream fs;
    fs.open(path.c_str(), FileStream::In);
    fs.size(&size);
  }
  double reads = 0;
  for (auto _ : state) {
    DataCache cache(QOR::kDataCacheTransactionalThreshold);
    QOR::FileFault counting;
    counting.operations = QOR::FileOperationBit(QOR::FileOperation::kRead);
    QOR::FileFaultInjector::Arm(counting);
    if (!cache.Open(path, false, nullptr)) state.SkipWithError("load failed");
    reads = static_cast<double>(QOR::FileFaultInjector::CountedOperations());
    QOR::FileFaultInjector::Disarm();
    benchmark::DoNotOptimize(cache.GetSampleCount(0));
    cache.CloseReadOnly();
  }
  state.SetItemsProcessed(state.iterations() * kLoadRecords);
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["file_MB"] = static_cast<double>(size) / (1 << 20);
  state.counters["read_calls"] = reads;
}
BENCHMARK(BM_Load1MRecords)->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr SInt64 kReadRecords = 100000;
constexpr SInt64 kReadPayload = 1024;

const std::string& ReadFile() {
  static const std::string path = [] {
    const std::string p = Remember("read.bmf");
    DataCache cache(QOR::kDataCacheTransactionalThreshold);
    cache.Open(UTF8String(p), true, nullptr);
    const std::vector<UInt8> payload = MakePayload(kReadPayload);
    for (SInt64 i = 0; i < kReadRecords; ++i) {
      cache.AddSampleData(UTF8String("video"), AvTime(i, 25), static_cast<SInt32>(kReadPayload),
                          payload.data());
    }
    cache.Close();
    return p;
  }();
  return path;
}

void BM_ReadSequential(benchmark::State& state) {
  DataCacheEx cache;
  cache.OpenWithoutRecovery(UTF8String(ReadFile()), nullptr);
  DataCacheSample sample;
  for (auto _ : state) {
    cache.Seek(0);
    for (SInt64 i = 0; i < kReadRecords; ++i) {
      if (!cache.ReadNextSample(sample)) state.SkipWithError("read failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kReadRecords);
  state.SetBytesProcessed(state.iterations() * kReadRecords * (kReadPayload + 24));
}
BENCHMARK(BM_ReadSequential)->Unit(benchmark::kMillisecond);

void BM_ReadSampleAtTimeRandom(benchmark::State& state) {
  DataCacheEx cache;
  cache.OpenWithoutRecovery(UTF8String(ReadFile()), nullptr);
  const UTF8String uid("video");
  DataCacheSample sample;
  std::vector<AvTime> times;
  unsigned seed = 12345;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 1103515245u + 12345u;
    times.push_back(AvTime(static_cast<SInt64>((seed >> 8) % kReadRecords), 25));
  }
  for (auto _ : state) {
    for (const AvTime& t : times) {
      if (!cache.ReadSampleAtTime(uid, t, sample)) state.SkipWithError("read failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<SInt64>(times.size()));
}
BENCHMARK(BM_ReadSampleAtTimeRandom)->Unit(benchmark::kMillisecond);

// ---- Commit ----

void CopyFile(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = std::fopen(to.c_str(), "wb");
  std::vector<char> buffer(1 << 20);
  size_t n = 0;
  while (in != nullptr && out != nullptr && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    std::fwrite(buffer.data(), 1, n, out);
  }
  if (in != nullptr) std::fclose(in);
  if (out != nullptr) std::fclose(out);
}

// Commit of 10 new samples into a main file of N samples of 10 KiB.
void BM_CommitAgainstCacheSize(benchmark::State& state) {
  const SInt64 samples = state.range(0);
  const std::vector<UInt8> payload = MakePayload(10240);
  const std::string golden = Remember("commit_golden_" + std::to_string(samples) + ".bmf");
  const std::string path = Remember("commit.bmf");
  {
    DataCache cache(QOR::kDataCacheTransactionalThreshold);
    cache.Open(UTF8String(golden), true, nullptr);
    for (SInt64 i = 0; i < samples; ++i) {
      cache.AddSampleData(UTF8String(i % 2 ? "a" : "b"), AvTime(i, 10), 10240, payload.data());
    }
    cache.Close();
  }
  for (auto _ : state) {
    state.PauseTiming();
    CopyFile(golden, path);
    DataCacheEx cache;
    cache.Open(UTF8String(path), false);
    for (SInt64 i = 0; i < 10; ++i) {
      cache.Add(DataCacheSample(UTF8String("a"), AvTime(samples + i, 10), 10240, payload.data()));
    }
    state.ResumeTiming();
    if (!cache.Commit()) state.SkipWithError("commit failed");
  }
  state.counters["main_MB"] = static_cast<double>(samples) * (10240 + 24) / (1 << 20);
}
BENCHMARK(BM_CommitAgainstCacheSize)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
