// The media readers on their hot paths, each beside the plain work it stands on:
// - a 10-minute 48 kHz stereo 16-bit .wav read through GetAudioFrame, against FileStream reads of
//   the same chunk size (96,000 bytes);
// - .mav frames by time in random order, raw (640 x 480 and 160 x 120) against
//   DataCacheEx::ReadSampleAtTime of the same frames plus one memcpy each, and JPEG (640 x 480)
//   against the same read plus DecodeImage.
// Files are warm (written once, read before timing). They live in a private folder under $TMPDIR
// (else /tmp), removed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CodecRegistry.h"
#include "DataCacheEx.h"
#include "DataCacheSample.h"
#include "FileStream.h"
#include "ImageBGRA32.h"
#include "MavFileBuilder.h"
#include "TemporalMediaMav.h"
#include "TemporalMediaWave.h"
#include "WaveFileBuilder.h"

namespace {

using QOR::AvTime;
using QOR::FileStream;
using QOR::SInt32;
using QOR::SInt64;
using QOR::UInt8;
namespace qt = QOR::Test;

// Times the .wav and .mav readers beside simpler loops that fetch the same data by plainer means.
// Each test file is built in memory and written at its first use, through one function that also
// records its path in a global folder object; later benchmarks share the file. The two .mav loops
// also share one shuffled list of times, so they ask for the same frames in the same order. The
// folder object's destructor clears everything when the program exits.
struct BenchFolder {
  std::string path;
  std::vector<std::string> files;
  ~BenchFolder() {
    // The files go first, because std::remove deletes a directory only when it is empty.
    for (const std::string& f : files) FileStream::Delete(f.c_str());
    if (!path.empty()) std::remove(path.c_str());
  }
};
BenchFolder gFolder;

std::string Remember(const std::string& inName, const std::string& inBytes) {
  // The folder is made with the first file, so a run whose filter selects no benchmark here
  // creates nothing on disk.
  if (gFolder.path.empty()) {
    gFolder.path = QOR::Bench::MakeBenchFolder("media-access-bench");
  }
  const std::string path = gFolder.path + "/" + inName;
  FileStream file;
  file.open(path.c_str(), FileStream::Out);
  if (!file.is_open() ||
      file.write(inBytes.data(), static_cast<QOR::UInt32>(inBytes.size())) != QOR::kQorError_NoError) {
    std::abort();
  }
  gFolder.files.push_back(path);
  return path;
}

// ---- .wav ----

constexpr SInt32 kWaveChunk = 48000 * 2;  // a second of one channel's 16-bit samples

const std::string& WavePath() {
  static const std::string path =
      Remember("ten_minutes.wav", qt::BuildWave(qt::Pcm16Layout(2, 48000, 600.0)));
  return path;
}

void BM_WaveGetAudioFrame(benchmark::State& state) {
  const std::string& path = WavePath();
  std::vector<UInt8> buffer(kWaveChunk);
  SInt64 total = 0;
  for (auto _ : state) {
    // The reader is constructed and opened inside the loop, so its open is part of the time, as
    // the plain version's open is.
    QOR::TemporalMediaWave media;
    if (media.OpenFilePath(path.c_str()) != QOR::kQorError_NoError) std::abort();
    AvTime time(0, 1);
    for (;;) {
      // Set again on every turn, because the call takes the buffer's size in this variable and
      // leaves the number of bytes delivered in it.
      SInt32 bytes = kWaveChunk;
      AvTime start, length;
      if (media.GetAudioFrame(&time, &bytes, buffer.data(), &start, &length) !=
          QOR::kQorError_NoError) {
        break;
      }
      total += bytes;
      // The next request starts where the delivered chunk ended, so a short chunk leaves no gap.
      time = start + length;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // The total already runs over all iterations, so it is not multiplied by their number.
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_WaveGetAudioFrame)->Unit(benchmark::kMillisecond);

void BM_WavePlainFileStreamReads(benchmark::State& state) {
  const std::string& path = WavePath();
  std::vector<UInt8> buffer(kWaveChunk);
  SInt64 total = 0;
  for (auto _ : state) {
    FileStream file;
    file.open(path.c_str(), FileStream::In);
    if (file.seekg(44, FileStream::SeekBeg) != QOR::kQorError_NoError) std::abort();
    SInt64 got = 0;
    // At 192,000 bytes per second of stereo sound a chunk is half a second, so the ten minutes
    // take about 1,200 reads. A read that delivers nothing also ends the loop.
    while (file.read(buffer.data(), kWaveChunk, &got) == QOR::kQorError_NoError && got > 0) {
      total += got;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_WavePlainFileStreamReads)->Unit(benchmark::kMillisecond);

// ---- .mav ----

struct MavFile {
  std::string path;
  SInt32 width;
  SInt32 height;
  int frames;
  std::vector<AvTime> order;  // the times asked for, in a fixed random order
};

// The file name is made of the kind and the width alone, such as raw_640.mav. A second file of the
// same kind and width would overwrite the first, even with another height or frame count.
MavFile MakeMav(qt::MavFrameKind inKind, SInt32 inWidth, SInt32 inHeight, int inFrames) {
  qt::MavInfo info;
  info.width = inWidth;
  info.height = inHeight;
  info.assetEndTime = inFrames * 0.04;
  const std::string name = std::string(inKind == qt::MavFrameKind::kRaw ? "raw_" : "jpeg_") +
                           std::to_string(inWidth) + ".mav";
  MavFile file{Remember(name, qt::MavFileBuilder(info).Frames(inKind, inFrames, 0.04).Bytes()),
               inWidth, inHeight, inFrames, {}};
  std::vector<int> indices(static_cast<size_t>(inFrames));
  for (int k = 0; k < inFrames; ++k) indices[static_cast<size_t>(k)] = k;
  // The fixed seed gives the same order on every run of the same build, and each frame appears
  // once.
  std::shuffle(indices.begin(), indices.end(), std::mt19937(12345));
  // Frames are 0.04 s apart, which is 400,000 ticks of 1/10,000,000 s: frame 3 is asked for at
  // 1,200,000 ticks, or 0.12 s.
  for (int k : indices) file.order.push_back(AvTime(k * 400000LL, 10000000));
  return file;
}

const MavFile& RawLarge() {
  static const MavFile file = MakeMav(qt::MavFrameKind::kRaw, 640, 480, 60);
  return file;
}
const MavFile& RawSmall() {
  static const MavFile file = MakeMav(qt::MavFrameKind::kRaw, 160, 120, 600);
  return file;
}
const MavFile& JpegLarge() {
  static const MavFile file = MakeMav(qt::MavFrameKind::kJpeg, 640, 480, 60);
  return file;
}

const MavFile& Pick(int inWhich) {
  return inWhich == 0 ? RawLarge() : inWhich == 1 ? RawSmall() : JpegLarge();
}

void BM_MavGetVideoFrame(benchmark::State& state) {
  const MavFile& file = Pick(static_cast<int>(state.range(0)));
  QOR::TemporalMediaMav reader;
  // Opened once, ahead of the loop, so an iteration times one frame request and no set-up.
  if (reader.OpenFilePath(file.path.c_str()) != QOR::kQorError_NoError) std::abort();
  // Four bytes per pixel: 1,228,800 for 640 x 480 and 76,800 for 160 x 120.
  const SInt32 bytes = file.width * file.height * 4;
  std::vector<UInt8> buffer(static_cast<size_t>(bytes));
  size_t next = 0;
  for (auto _ : state) {
    AvTime duration;
    const AvTime& time = file.order[next];
    // Wraps to the start of the list, so with 60 frames the 61st iteration asks for the first time
    // again.
    next = next + 1 == file.order.size() ? 0 : next + 1;
    if (reader.GetVideoFrame(&time, buffer.data(), bytes, &duration) != QOR::kQorError_NoError) {
      std::abort();
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The same frames straight from the data cache: a read by time and a copy, or a decode.
void BM_MavReadSampleAtTime(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const MavFile& file = Pick(which);
  QOR::DataCacheEx cache;
  SInt32 error = 0;
  if (!cache.OpenWithoutRecovery(file.path, &error)) std::abort();
  // The track has to match the kind of frame the file was built with; only choice 2 holds JPEG
  // frames.
  const char* track = which == 2 ? qt::MavFileBuilder::kJpegTrack : qt::MavFileBuilder::kRawTrack;
  const SInt32 bytes = file.width * file.height * 4;
  std::vector<UInt8> buffer(static_cast<size_t>(bytes));
  QOR::DataCacheSample sample;
  QOR::ImageBGRA32 image;
  size_t next = 0;
  for (auto _ : state) {
    const AvTime& time = file.order[next];
    next = next + 1 == file.order.size() ? 0 : next + 1;
    if (!cache.ReadSampleAtTime(track, time, sample)) std::abort();
    if (which == 2) {
      if (QOR::ImageEncoding::DecodeImage(image, sample.GetData(), sample.GetSize(), 1, nullptr) !=
          QOR::kQorError_NoError) {
        std::abort();
      }
      // The decoded pixels are copied too, since the reader's benchmark also ends with the frame
      // in the caller's buffer.
      std::memcpy(buffer.data(), image.GetPixels(), static_cast<size_t>(bytes));
    } else {
      // The length is the stored sample's own, so a raw sample must not be larger than width x
      // height x 4.
      std::memcpy(buffer.data(), sample.GetData(), static_cast<size_t>(sample.GetSize()));
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  cache.CloseReadOnly();
  state.SetItemsProcessed(state.iterations());
}

// 0: raw 640 x 480, 1: raw 160 x 120, 2: JPEG 640 x 480.
BENCHMARK(BM_MavGetVideoFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
// Keep these arguments equal to those of the reader's benchmark above, as rows are compared by
// argument.
BENCHMARK(BM_MavReadSampleAtTime)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
