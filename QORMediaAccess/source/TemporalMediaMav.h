// QOR::TemporalMediaMav: the reader of .mav containers.
//
// A .mav container is a data cache file holding a basic media information record and the video
// frames as samples, either raw (32-bit BGRA, bottom-up, width x height x 4 bytes) or as JPEG
// files. The reader opens the container without the corrupt-file recovery and never changes it:
// it closes it read-only, so no companion file is ever touched. It delivers no audio.
//
// A frame asked for at time t is the last one at or before t, with a tolerance for callers that
// advance by the frame duration handed out: the frame duration is truncated to 100-nanosecond
// units, so after n frames their sum falls short by up to n units. The tolerance is 2 units plus
// one unit per frame duration up to t, and never more than half a frame; the end test uses the
// same tolerance.
//
// One owner thread; no lock. The sample and the decoded image are kept between frames, so a
// steady stream of frames allocates nothing.
#pragma once

#include "DataCacheEx.h"
#include "DataCacheSample.h"
#include "ITemporalMedia.h"
#include "ImageBGRA32.h"
#include "QORBasicTypes.h"
#include "SFrac64.h"
#include "UTF8String.h"

namespace QOR {

// The tracks of a .mav container.
constexpr const char* kMavVideoRawTrack = "keldo.tarnwick.qor.ra.mav.video_raw";
constexpr const char* kMavVideoJpegTrack = "keldo.tarnwick.qor.ra.mav.video_jpeg";
constexpr const char* kMavAudio1Track = "keldo.tarnwick.qor.ra.mav.audio.1";
constexpr const char* kMavAudio2Track = "keldo.tarnwick.qor.ra.mav.audio.2";

// The video a container describes.
struct MavVideoInfo {
  SInt32 mWidth = -1;
  SInt32 mHeight = -1;
  // 0 until a successful open, then 1 (32-bit BGRA).
  SInt32 mPixelFormat = 0;
  // Frames per second; -1.0 until read.
  Float64 mFrameRate = -1.0;
  // "VideoWidth" or "VideoHeight" was read.
  bool mHasVideo = false;
  AvTime mEndTime = AvTime(-1.0);
  AvTime mFrameDuration = AvTime(-1.0);
};

class TemporalMediaMav : public ITemporalMedia {
 public:
  // The pixel format the info holds after a successful open.
  static constexpr SInt32 kOpenedPixelFormat = 1;

  TemporalMediaMav();
  // Closes the container without writing to it.
  ~TemporalMediaMav() override;
  TemporalMediaMav(const TemporalMediaMav&) = delete;
  TemporalMediaMav& operator=(const TemporalMediaMav&) = delete;

  // 0 opened; 8 when the container's load reports invalid data, when it has no valid basic media
  // information record, describes video without both sizes above 0 (or of more than 2^31 - 1
  // bytes a frame) or holds a time that is not finite; 3 for any other failure. The file stays as
  // it is (a missing path is created empty by the data cache's open, and then answers 8).
  QorError OpenFilePath(const char* inPath) override;
  // 4 without video (also before a successful open); otherwise the size, pixel format 0, the end
  // time, the frame rate over 10,000,000 and width x height x 4 as the largest frame.
  QorError GetVideoFormat(SInt32* outWidth, SInt32* outHeight, SInt32* outPixelFormat,
                          AvTime* outDuration, SFrac64* outFrameRate,
                          SInt32* outMaxVideoBytes) override;
  // 16: the reader delivers no audio; nothing is written.
  QorError GetAudioFormat(SInt32* outChannels, SInt32* outSampleRate, SInt32* outSampleSize,
                          SInt32* outSampleFormat, AvTime* outDuration,
                          SInt32* outMaxAudioBytes) override;
  // The frame at the time (see above) with the container's frame duration: 2 for a null or
  // invalid time or a null buffer; 4 and a duration of 0 s at or past the end; 13 for a buffer
  // smaller than the frame; 8 for a frame not of the described size (nothing copied); a JPEG
  // frame that does not decode answers the decoder's code.
  QorError GetVideoFrame(const AvTime* inTime, void* outBuffer, SInt32 inBufferBytes,
                         AvTime* outFrameDuration) override;
  // 16, nothing written.
  QorError GetAudioFrame(const AvTime* inTime, SInt32* inOutBufferBytes, void* outBuffer,
                         AvTime* outChunkStart, AvTime* outChunkDuration) override;

  const MavVideoInfo& GetVideoInfo() const { return mInfo; }
  bool HasRawVideo() const { return mHasRawVideo; }
  bool HasJpegVideo() const { return mHasJpegVideo; }
  bool HasAudio1() const { return mHasAudio1; }
  bool HasAudio2() const { return mHasAudio2; }

 private:
  QorError ReadInfo(const UTF8String& inPath);
  void Close();
  // The tolerance in 100-nanosecond units at a time of inUnits.
  SInt64 ToleranceUnits(SInt64 inUnits) const;
  // Reads the last sample of the track at or before inLimitUnits into mSample: false when none is.
  bool ReadFrameAt(SInt32 inKey, SInt64 inLimitUnits, bool* outReadFailed);
  QorError CopyFrame(const UInt8* inPixels, SInt64 inBytes, void* outBuffer, SInt32 inBufferBytes);

  DataCacheEx mCache;
  MavVideoInfo mInfo;
  bool mHasRawVideo = false;
  bool mHasJpegVideo = false;
  bool mHasAudio1 = false;
  bool mHasAudio2 = false;

  // Beyond the container's record: what the reads need at hand.
  bool mOpen = false;
  UTF8String mPath;
  SInt32 mVideoKey = -1;
  SInt64 mEndUnits = 0;
  SInt64 mFrameDurationUnits = 0;
  DataCacheSample mSample;
  ImageBGRA32 mImage;
};

}  // namespace QOR
