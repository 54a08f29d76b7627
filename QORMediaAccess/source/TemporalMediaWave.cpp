/*
 * Serves the audio of a .wav file on top of a WaveFileReader, which holds the open file, the
 * header values and the read position. OpenFilePath has to succeed first; until then the audio
 * calls fail. GetAudioFormat turns the header values into a duration and a largest block, and
 * GetAudioFrame copies whole sample frames from the asked time. Consecutive calls share the
 * reader's position, so reading straight on needs no repositioning.
 */
#include "TemporalMediaWave.h"

#include "LogMessage.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORMediaAccess";

}  // namespace

QorError TemporalMediaWave::OpenFilePath(const char* inPath) {
  const UTF8String path(inPath != nullptr ? inPath : "");
  // A null path is refused without touching the reader, so a file it already had open stays open.
  // Other failures all become kQorError_FileNotFound; the reader's own code goes to the log.
  const QorError error = inPath != nullptr ? mReader.Open(path) : kQorError_FileNotFound;
  if (error != kQorError_NoError) {
    QOR_LOG_ERROR(kComponent, "%s: not a readable .wav file (error %d)", path.c_str(),
                  static_cast<int>(mReader.GetLastError()));
    return kQorError_FileNotFound;
  }
  return kQorError_NoError;
}

QorError TemporalMediaWave::GetVideoFormat(SInt32* outWidth, SInt32* outHeight,
                                           SInt32* outPixelFormat, AvTime*,
                                           SFrac64* outFrameRate, SInt32* outMaxVideoBytes) {
  if (outWidth != nullptr) *outWidth = 0;
  if (outHeight != nullptr) *outHeight = 0;
  if (outPixelFormat != nullptr) *outPixelFormat = -1;
  if (outFrameRate != nullptr) {
    *outFrameRate = SFrac64(SFrac64::kSecondsDenominator, SFrac64::kSecondsDenominator);
  }
  if (outMaxVideoBytes != nullptr) *outMaxVideoBytes = 0;
  return kQorError_NoVideo;
}

QorError TemporalMediaWave::GetAudioFormat(SInt32* outChannels, SInt32* outSampleRate,
                                           SInt32* outSampleSize, SInt32* outSampleFormat,
                                           AvTime* outDuration, SInt32* outMaxAudioBytes) {
  SInt32 sampleRate = 0;
  SInt32 bytesPerSample = 0;
  SInt64 frames = 0;
  SInt32 channels = 0;
  const QorError error = mReader.GetFormat(&sampleRate, &bytesPerSample, &frames, &channels);
  if (error != kQorError_NoError) return error;
  if (outChannels != nullptr) *outChannels = channels;
  if (outSampleRate != nullptr) *outSampleRate = sampleRate;
  if (outSampleSize != nullptr) *outSampleSize = bytesPerSample;
  if (outSampleFormat != nullptr) *outSampleFormat = 0;
  // Both sides carry the factor bytesPerSample, so the quotient is frames / sampleRate: 22050
  // frames of 2 bytes at 44100 Hz give 44100 / 88200, half a second.
  if (outDuration != nullptr) {
    *outDuration = AvTime(frames * bytesPerSample, static_cast<SInt64>(sampleRate) * bytesPerSample);
  }
  if (outMaxAudioBytes != nullptr) {
    // The chunk size, but never more than the whole sample frames of the data (a chunk cannot
    // hold more), and at least one sample frame.
    const SInt64 blockAlign = mReader.GetBlockAlign();
    const SInt64 wholeData = mReader.GetDataSize() / blockAlign * blockAlign;
    // 16-bit stereo at 44100 Hz gives 88200 bytes, or 22050 frames. With only 10 data bytes
    // wholeData is 8 and wins; with no data the block align of 4 does, so the answer is never 0.
    SInt64 largest = static_cast<SInt64>(sampleRate) * bytesPerSample;
    if (largest > wholeData) largest = wholeData;
    if (largest < blockAlign) largest = blockAlign;
    *outMaxAudioBytes = static_cast<SInt32>(largest);
  }
  return kQorError_NoError;
}

QorError TemporalMediaWave::GetVideoFrame(const AvTime*, void*, SInt32, AvTime* outFrameDuration) {
  if (outFrameDuration != nullptr) {
    *outFrameDuration = AvTime(SFrac64::kSecondsDenominator, SFrac64::kSecondsDenominator);
  }
  return kQorError_NoError;
}

QorError TemporalMediaWave::GetAudioFrame(const AvTime* inTime, SInt32* inOutBufferBytes,
                                          void* outBuffer, AvTime* outChunkStart,
                                          AvTime* outChunkDuration) {
  if (inTime == nullptr || inTime->GetDenom() <= 0 || inOutBufferBytes == nullptr ||
      outBuffer == nullptr || outChunkStart == nullptr || outChunkDuration == nullptr) {
    return kQorError_InvalidParameter;
  }
  // Has to stay ahead of the divisions below: without an accepted header the channels and the
  // block align are 0.
  if (!mReader.IsOpen() || mReader.GetLastError() != kQorError_NoError) return kQorError_Failure;
  const SInt64 blockAlign = mReader.GetBlockAlign();
  const SInt64 bytesPerSample = blockAlign / mReader.GetChannels();
  const SInt64 bytesPerSecond = static_cast<SInt64>(mReader.GetSampleRate()) * blockAlign;
  // Taken before the count is zeroed, so that every later refusal reports 0 bytes.
  const SInt64 capacity = *inOutBufferBytes;
  *inOutBufferBytes = 0;
  if (capacity < blockAlign) return kQorError_OutOfMemory;

  // The asked time's sample frame, unless the last chunk ended there.
  const SInt64 frame = inTime->ToUnits(mReader.GetSampleRate(), SFrac64::Rounding::kFloor);
  const SInt64 frames = mReader.GetFrames();
  const SInt64 target = frame < 0 ? 0 : (frame > frames ? frames : frame);
  if (target != mReader.GetPosition() / blockAlign) mReader.SetPosition(target * blockAlign);
  const SInt64 position = mReader.GetPosition();
  if (position % bytesPerSample != 0) return kQorError_Failure;

  const SInt64 chunk = static_cast<SInt64>(mReader.GetSampleRate()) * bytesPerSample;
  SInt64 want = (chunk < capacity ? chunk : capacity) / blockAlign * blockAlign;
  // 16-bit stereo at 1 Hz has a chunk of 2 bytes, which rounds down to 0. One frame still fits, as
  // the capacity was checked above.
  if (want == 0) want = blockAlign;
  // Whole sample frames only: a partial last frame is never handed out.
  const SInt64 available = (mReader.GetDataSize() - position) / blockAlign * blockAlign;
  if (want > available) want = available;
  SInt64 got = 0;
  if (want > 0) {
    QorError readError = kQorError_NoError;
    got = mReader.Read(outBuffer, want, &readError);
    // A failed Read leaves the position alone, so asking for the same time again retries the same
    // bytes.
    if (readError != kQorError_NoError) {
      QOR_LOG_ERROR(kComponent, "%s: the audio data cannot be read",
                    mReader.GetPath().c_str());
      return kQorError_Failure;
    }
    if (got > 0 && got % blockAlign != 0) {
      // The file ended inside a frame (it shrank since it was opened): keep whole frames.
      const SInt64 whole = got / blockAlign * blockAlign;
      // Read has already moved past the partial frame. With 7 bytes got and a block align of 4,
      // this goes back to position + 4, a frame boundary.
      mReader.SetPosition(position + whole);
      got = whole;
    }
  }
  // Reached at the end of the data, and also when less than one whole frame could be read.
  if (got <= 0) {
    *outChunkStart = AvTime(0.0);
    *outChunkDuration = AvTime(0.0);
    return kQorError_NoAudio;
  }
  *inOutBufferBytes = static_cast<SInt32>(got);
  *outChunkStart = AvTime(position, bytesPerSecond);
  *outChunkDuration = AvTime(got, bytesPerSecond);
  return kQorError_NoError;
}

}  // namespace QOR
