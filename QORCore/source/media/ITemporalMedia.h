// QOR::ITemporalMedia: the one interface through which the core reads timed media.
//
// A reader describes the video and audio of one asset, then hands out video frames and audio
// chunks by time. The media provider creates a reader for a task's asset and calls it only through
// this interface; the readers (.mav and .wav files, external media-access modules) derive from it.
// Readers run on the thread of the task that owns them and need no lock. Every time, duration and
// rate is seconds (or frames per second) as a fraction.
//
// The caller of GetVideoFrame advances its read position by the frame duration it is given, so a
// reader reports a frame duration of 0 s, or the code 4, once the time lies at or past the end.
// Pixel format 0 is 32-bit BGRA, 4 bytes per pixel, rows bottom-up.
#pragma once

#include "QORBasicTypes.h"
#include "SFrac64.h"

namespace QOR {

class ITemporalMedia {
 public:
  // The codes callers act on.
  static constexpr QorError kNoVideo = kQorError_NoVideo;  // no video; at or past the end
  static constexpr QorError kNoAudio = kQorError_NoAudio;  // no (more) audio
  static constexpr QorError kAborted = kQorError_Aborted;  // reading was stopped
  static constexpr QorError kBufferTooSmall = kQorError_OutOfMemory;  // the frame does not fit
  // Pixel format 0: 32-bit BGRA, rows bottom-up.
  static constexpr SInt32 kPixelFormatBGRA32 = 0;

  // Slot 0.
  virtual ~ITemporalMedia() = default;
  // Slot 1: 0 when the file at inPath (UTF-8) is open for reading; any other value: not opened.
  virtual QorError OpenFilePath(const char* inPath) = 0;
  // Slot 2: frame size, pixel format, duration, frame rate and the largest frame in bytes; 4 for
  // media without video.
  virtual QorError GetVideoFormat(SInt32* outWidth, SInt32* outHeight, SInt32* outPixelFormat,
                                  AvTime* outDuration, SFrac64* outFrameRate,
                                  SInt32* outMaxVideoBytes) = 0;
  // Slot 3: channels, sample rate, sample size (bytes of one sample of one channel), sample
  // format, duration and the largest audio block in bytes; 16 for media without audio.
  virtual QorError GetAudioFormat(SInt32* outChannels, SInt32* outSampleRate, SInt32* outSampleSize,
                                  SInt32* outSampleFormat, AvTime* outDuration,
                                  SInt32* outMaxAudioBytes) = 0;
  // Slot 4: the frame shown at inTime into outBuffer (inBufferBytes large) and its duration; 4 at
  // or past the end, 12 aborted, 13 when the buffer is too small.
  virtual QorError GetVideoFrame(const AvTime* inTime, void* outBuffer, SInt32 inBufferBytes,
                                 AvTime* outFrameDuration) = 0;
  // Slot 5: audio from inTime; inOutBufferBytes holds the capacity on entry and the bytes
  // delivered on return; 16 when there is no more audio, 12 aborted.
  virtual QorError GetAudioFrame(const AvTime* inTime, SInt32* inOutBufferBytes, void* outBuffer,
                                 AvTime* outChunkStart, AvTime* outChunkDuration) = 0;
};

}  // namespace QOR
