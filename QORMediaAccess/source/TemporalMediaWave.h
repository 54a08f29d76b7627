// QOR::TemporalMediaWave: the reader of .wav files (uncompressed PCM, one or two channels).
//
// It reports no video and hands out the audio in chunks of one second of one channel's samples
// (sample rate x bytes per sample bytes: a second of mono, half a second of stereo), each bounded
// by the caller's capacity and cut to whole sample frames. A chunk is read from the asked time:
// when that time's sample frame is not where the last chunk ended, the reader moves there first,
// so a caller that starts anew or resumes part-way gets the audio of the time it asks for. A
// partial sample frame at the end of the data is dropped, so the end always answers 16.
//
// The file stays open until the reader goes. One owner thread; no lock.
#pragma once

#include "ITemporalMedia.h"
#include "WaveFileReader.h"

namespace QOR {

class TemporalMediaWave : public ITemporalMedia {
 public:
  TemporalMediaWave() = default;
  ~TemporalMediaWave() override = default;
  TemporalMediaWave(const TemporalMediaWave&) = delete;
  TemporalMediaWave& operator=(const TemporalMediaWave&) = delete;

  // 0, or 3 when the file does not open or its header is refused (WaveFileReader::Open).
  QorError OpenFilePath(const char* inPath) override;
  // 4: no video. Width and height 0, pixel format -1, 1 frame per second, largest frame 0; the
  // duration is left as it is.
  QorError GetVideoFormat(SInt32* outWidth, SInt32* outHeight, SInt32* outPixelFormat,
                          AvTime* outDuration, SFrac64* outFrameRate,
                          SInt32* outMaxVideoBytes) override;
  // 1 when not open; else channels, rate, bytes per sample, sample format 0, frames / rate
  // seconds and the chunk size as the largest block (bounded by the data's whole sample frames,
  // at least one sample frame).
  QorError GetAudioFormat(SInt32* outChannels, SInt32* outSampleRate, SInt32* outSampleSize,
                          SInt32* outSampleFormat, AvTime* outDuration,
                          SInt32* outMaxAudioBytes) override;
  // Copies nothing; a frame duration of 1 s; 0.
  QorError GetVideoFrame(const AvTime* inTime, void* outBuffer, SInt32 inBufferBytes,
                         AvTime* outFrameDuration) override;
  // The chunk at the time: 2 for a null argument or an invalid time; 1 when not open or after a
  // read failure; 13 for a capacity under one sample frame; 16 (start and duration 0 s, 0 bytes)
  // at the end. The bytes delivered are written back; start and duration are over the bytes per
  // second (sample rate x block align).
  QorError GetAudioFrame(const AvTime* inTime, SInt32* inOutBufferBytes, void* outBuffer,
                         AvTime* outChunkStart, AvTime* outChunkDuration) override;

  const WaveFileReader& GetReader() const { return mReader; }

 private:
  WaveFileReader mReader;
};

}  // namespace QOR
