// libFuzzer target: the .mav reader on arbitrary bytes as a container file. Every slot is called
// at edge times and buffer sizes; the target aborts when the container or a companion name
// changed on disk, a frame duration comes back invalid, or a caller advancing by the durations
// handed out would not end. Buffers are exact heap blocks.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "FileStream.h"
#include "MediaReaderFuzz.h"
#include "SFrac64.h"
#include "TemporalMediaMav.h"

namespace {

using QOR::AvTime;
using QOR::SInt32;
using QOR::SInt64;

QOR::QorError ReadFrame(QOR::TemporalMediaMav& inReader, const AvTime& inTime, SInt32 inBytes,
                        AvTime* outDuration) {
  auto buffer = QOR::Fuzz::Block(inBytes);
  AvTime duration;
  const QOR::QorError error = inReader.GetVideoFrame(&inTime, buffer.get(), inBytes, &duration);
  if (error == QOR::kQorError_NoError && (duration.GetDenom() <= 0 || duration.GetNum() <= 0)) {
    std::fprintf(stderr, "a frame without a positive duration\n");
    std::abort();
  }
  if (outDuration != nullptr) *outDuration = duration;
  return error;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QOR::SetLogProcessorSource(&QOR::Fuzz::Silent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QOR::UTF8String& path = QOR::Fuzz::InputPath("mav");
  QOR::UTF8String tempPath, newPath;
  QOR::DataCacheEx::MakeTempFileNames(path, tempPath, newPath);
  QOR::Fuzz::WriteInput(path, data, size);
  {
    QOR::TemporalMediaMav reader;
    if (reader.OpenFilePath(path.c_str()) == QOR::kQorError_NoError) {
      SInt32 width = 0, height = 0, pixelFormat = 0, maxBytes = 0;
      AvTime end;
      QOR::SFrac64 rate;
      const bool video = reader.GetVideoFormat(&width, &height, &pixelFormat, &end, &rate,
                                               &maxBytes) == QOR::kQorError_NoError;
      SInt32 channels;
      reader.GetAudioFormat(&channels, nullptr, nullptr, nullptr, nullptr, nullptr);
      // Large frames are asked for with a capped buffer (they answer 13), keeping runs fast.
      const SInt32 frameBytes = video ? (maxBytes < (1 << 24) ? maxBytes : 1 << 24) : 64;
      // A caller advancing by the durations: every step moves on, at most a bounded number.
      AvTime time(0, AvTime::kSecondsDenominator);
      for (int i = 0; i < 16; ++i) {
        AvTime duration;
        if (ReadFrame(reader, time, frameBytes, &duration) != QOR::kQorError_NoError) break;
        time += duration;
      }
      const AvTime times[] = {AvTime(-1.0), AvTime(0.02), end, end - AvTime(1, 10000000),
                              AvTime(std::numeric_limits<SInt64>::max(), 1),
                              AvTime(std::numeric_limits<SInt64>::min(), 1),
                              AvTime(1, std::numeric_limits<SInt64>::max()), AvTime::Invalid()};
      const SInt32 sizes[] = {frameBytes, frameBytes - 1, 0, 1};
      for (const AvTime& t : times) {
        for (SInt32 bytes : sizes) ReadFrame(reader, t, bytes, nullptr);
      }
    }
  }
  QOR::Fuzz::CheckUnchanged(path, data, size);
  if (QOR::FileStream::Exists(tempPath.c_str()) || QOR::FileStream::Exists(newPath.c_str())) {
    std::fprintf(stderr, "the reader made a companion file\n");
    std::abort();
  }
  return 0;
}
