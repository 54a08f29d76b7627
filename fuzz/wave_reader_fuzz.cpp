// libFuzzer target: the .wav reader on arbitrary bytes as a file. Every slot is called at edge
// times and capacities; the target aborts when a chunk claims more bytes than its capacity, a
// time comes back invalid from a chunk, or the file changed. Buffers are exact heap blocks.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "MediaReaderFuzz.h"
#include "SFrac64.h"
#include "TemporalMediaWave.h"

namespace {

using QOR::AvTime;
using QOR::SInt32;
using QOR::SInt64;

void ReadChunk(QOR::TemporalMediaWave& inMedia, const AvTime& inTime, SInt32 inCapacity,
               AvTime* outEnd) {
  auto buffer = QOR::Fuzz::Block(inCapacity);
  SInt32 bytes = inCapacity;
  AvTime start, length;
  const QOR::QorError error = inMedia.GetAudioFrame(&inTime, &bytes, buffer.get(), &start, &length);
  if (bytes < 0 || bytes > inCapacity) {
    std::fprintf(stderr, "a chunk of %d bytes for a capacity of %d\n", bytes, inCapacity);
    std::abort();
  }
  if (error == QOR::kQorError_NoError) {
    if (start.GetDenom() <= 0 || length.GetDenom() <= 0 || length.GetNum() <= 0) std::abort();
    if (outEnd != nullptr) *outEnd = start + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QOR::SetLogProcessorSource(&QOR::Fuzz::Silent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QOR::UTF8String& path = QOR::Fuzz::InputPath("wav");
  QOR::Fuzz::WriteInput(path, data, size);
  {
    QOR::TemporalMediaWave media;
    if (media.OpenFilePath(path.c_str()) == QOR::kQorError_NoError) {
      SInt32 channels = 0, rate = 0, sampleSize = 0, sampleFormat = 0, maxBytes = 0;
      AvTime duration;
      media.GetAudioFormat(&channels, &rate, &sampleSize, &sampleFormat, &duration, &maxBytes);
      SInt32 width, height, pixelFormat, maxVideo;
      QOR::SFrac64 frameRate;
      media.GetVideoFormat(&width, &height, &pixelFormat, &duration, &frameRate, &maxVideo);
      const SInt32 block = channels > 0 ? sampleSize * channels : 1;
      // The largest block is what a host allocates: never beyond the data (at least one frame).
      if (static_cast<size_t>(maxBytes) > size && maxBytes > block) __builtin_trap();
      // Sequential chunks, as an audio-only ingest reads them, at a few capacities.
      const SInt32 capacities[] = {maxBytes, maxBytes - 1, block, block + 1, 1, 0, 4097};
      for (SInt32 capacity : capacities) {
        AvTime time(0, 1);
        for (int i = 0; i < 8; ++i) {
          AvTime end = AvTime::Invalid();
          ReadChunk(media, time, capacity, &end);
          if (end.IsInvalid()) break;
          time = end;
        }
      }
      // Edge times.
      const AvTime times[] = {AvTime(-1.0), AvTime(std::numeric_limits<SInt64>::max(), 1),
                              AvTime(std::numeric_limits<SInt64>::min(), 1),
                              AvTime(1, std::numeric_limits<SInt64>::max()), duration,
                              AvTime(0, 0), AvTime::Invalid(), AvTime(-7, -3)};
      for (const AvTime& time : times) ReadChunk(media, time, maxBytes > 0 ? maxBytes : 64, nullptr);
      AvTime frameDuration;
      media.GetVideoFrame(&times[0], nullptr, 0, &frameDuration);
    }
  }
  QOR::Fuzz::CheckUnchanged(path, data, size);
  return 0;
}
