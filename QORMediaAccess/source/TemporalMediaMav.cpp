/*
 * Opening a container reads one property-list record into mInfo, derives the end and the frame
 * duration in 100-nanosecond units, and picks a single video track, raw before JPEG. A frame
 * request then turns its time into a limit, searches that track's navigation index for the last
 * entry within it, and copies the raw sample or decodes the JPEG into the caller's buffer.
 * Requests depend on the values left by a successful open, so mOpen is set last and every open
 * starts by closing. The sample and image members are reused from frame to frame, which makes each
 * frame request overwrite the previous one's data.
 */
#include "TemporalMediaMav.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "CodecRegistry.h"
#include "ImageFormat.h"
#include "LogMessage.h"
#include "PropertyList.h"
#include "PropertyPointer.h"
#include "TaskUtilities.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORMediaAccess";
// The largest frame: width x height x 4 must fit a signed 32-bit size.
constexpr SInt64 kMaxFrameBytes = 0x7FFFFFFF;

// The path and reason go in as arguments of a fixed format, so a percent sign in a file name is
// printed as it is.
void Refuse(const UTF8String& inPath, const char* inReason) {
  QOR_LOG_ERROR(kComponent, "%s: %s", inPath.c_str(), inReason);
}

// A Float64 entry of the record: false when it is there but no finite Float64.
bool ReadSeconds(const PropertyList& inList, const char* inKey, bool* outPresent,
                 Float64* outSeconds) {
  *outPresent = inList.HasProperty(inKey);
  // An absent entry counts as success and leaves *outSeconds untouched, so callers must look at
  // *outPresent before using the value.
  if (!*outPresent) return true;
  return inList[inKey].GetFloat64Out(outSeconds) && std::isfinite(*outSeconds);
}

// An SInt32 entry of the record: false when it is there but no SInt32.
bool ReadSize(const PropertyList& inList, const char* inKey, bool* outPresent, SInt32* outValue) {
  *outPresent = inList.HasProperty(inKey);
  // When the entry is absent, *outValue keeps what the caller put there; for the video sizes that
  // is the -1 of a fresh MavVideoInfo.
  if (!*outPresent) return true;
  return inList[inKey].GetSInt32Out(outValue);
}

// The period of a rate (frames per second, both values above 0) in 100-nanosecond units, rounded
// down and at least one unit.
SInt64 PeriodUnits(const SFrac64& inRate) {
  if (inRate.GetNum() <= 0 || inRate.GetDenom() <= 0) return 1;
  // The inverse of the rate is the time of one frame: 30000/1001 frames per second gives
  // 1001/30000 s, which is 333,666.67 units, floored to 333,666.
  const SInt64 units = inRate.Inverse().ToSecondsUnits(SFrac64::Rounding::kFloor);
  return units > 0 ? units : 1;
}

SInt64 AddClamped(SInt64 inA, SInt64 inB) {
  SInt64 sum = 0;
  if (!__builtin_add_overflow(inA, inB, &sum)) return sum;
  // A sum overflows only when both values have the same sign, so the sign of inB alone tells which
  // limit was passed.
  return inB > 0 ? std::numeric_limits<SInt64>::max() : std::numeric_limits<SInt64>::min();
}

}  // namespace

TemporalMediaMav::TemporalMediaMav() = default;

TemporalMediaMav::~TemporalMediaMav() { Close(); }

// Returns the reader to its unopened state, also after a half-finished open. mPath, mSample and
// mImage are kept: the path is replaced by the next open, and the other two are buffers worth
// reusing.
void TemporalMediaMav::Close() {
  // Read-only: the transactional wrapper's own close would commit, and a commit may delete the
  // container's companions.
  mCache.CloseReadOnly();
  mInfo = MavVideoInfo();
  mHasRawVideo = mHasJpegVideo = mHasAudio1 = mHasAudio2 = false;
  mOpen = false;
  mVideoKey = -1;
  mEndUnits = 0;
  mFrameDurationUnits = 0;
}

QorError TemporalMediaMav::OpenFilePath(const char* inPath) {
  // Closing first means a failed open leaves no earlier container readable through this object.
  Close();
  mPath = UTF8String(inPath != nullptr ? inPath : "");
  if (inPath == nullptr || mPath.empty()) {
    Refuse(mPath, "no path");
    return kQorError_FileNotFound;
  }
  SInt32 error = kQorError_NoError;
  if (!mCache.OpenWithoutRecovery(mPath, &error)) {
    // Only invalid data keeps its own code; every other cause is logged with its number and
    // answered as file not found.
    if (error == kQorError_InvalidData) {
      Refuse(mPath, "not a valid .mav container");
      return kQorError_InvalidData;
    }
    QOR_LOG_ERROR(kComponent, "%s: the container could not be opened (error %d)", mPath.c_str(),
                  static_cast<int>(error));
    return kQorError_FileNotFound;
  }
  // The cache is open by now but mOpen is still false, so a refused record must close the cache
  // again before returning.
  const QorError result = ReadInfo(mPath);
  if (result != kQorError_NoError) {
    Close();
    return result;
  }
  mOpen = true;
  return kQorError_NoError;
}

QorError TemporalMediaMav::ReadInfo(const UTF8String& inPath) {
  if (!mCache.HasUid(kBasicMediaInfoTrack)) {
    Refuse(inPath, "no basic media information track");
    return kQorError_InvalidData;
  }
  // The record is found in three steps: UID to key, key to first sample position, then seek and
  // read. The UID of the sample read is compared as well, because the read takes whatever lies at
  // that position.
  const SInt32 key = mCache.GetKeyFromUid(kBasicMediaInfoTrack);
  const SInt64 position = key >= 0 ? mCache.GetFirstSamplePosition(key) : -1;
  DataCacheSample sample;
  if (position < 0 || !mCache.Seek(position) || !mCache.ReadNextSample(sample) ||
      sample.GetUid() != kBasicMediaInfoTrack) {
    Refuse(inPath, "the basic media information cannot be read");
    return kQorError_InvalidData;
  }
  // The bytes are validated before the PropertyList is built from them.
  if (!PropertyList::IsValidPropertyListData(sample.GetData(), sample.GetSize(), nullptr,
                                             nullptr)) {
    Refuse(inPath, "the basic media information is no valid property list");
    return kQorError_InvalidData;
  }
  const PropertyList list(static_cast<const void*>(sample.GetData()), sample.GetSize());

  // Values are gathered in a local and copied to mInfo only after the last check, so a refusal
  // never leaves a partly filled mInfo.
  MavVideoInfo info;
  info.mPixelFormat = kOpenedPixelFormat;
  bool present = false;
  Float64 seconds = 0;
  if (!ReadSeconds(list, "FrameDuration", &present, &seconds)) {
    Refuse(inPath, "\"FrameDuration\" is no finite Float64");
    return kQorError_InvalidData;
  }
  // Saved here because the next ReadSeconds call reuses present for "AssetEndTime".
  const bool hasFrameDuration = present;
  if (present) info.mFrameDuration = AvTime(seconds);
  if (!ReadSeconds(list, "AssetEndTime", &present, &seconds)) {
    Refuse(inPath, "\"AssetEndTime\" is no finite Float64");
    return kQorError_InvalidData;
  }
  // Without the entry the end time stays at -1 s, or -10,000,000 units, so a request at time 0
  // already counts as past the end.
  if (present) info.mEndTime = AvTime(seconds);

  bool hasWidth = false;
  bool hasHeight = false;
  if (!ReadSize(list, "VideoWidth", &hasWidth, &info.mWidth) ||
      !ReadSize(list, "VideoHeight", &hasHeight, &info.mHeight)) {
    Refuse(inPath, "the video size is no SInt32");
    return kQorError_InvalidData;
  }
  // One of the two entries is enough to claim video; the missing one is then still -1 and fails
  // the size check below.
  info.mHasVideo = hasWidth || hasHeight;
  if (info.mHasVideo) {
    if (info.mWidth <= 0 || info.mHeight <= 0 ||
        static_cast<SInt64>(info.mWidth) * info.mHeight * 4 > kMaxFrameBytes) {
      Refuse(inPath, "the described video size is not usable");
      return kQorError_InvalidData;
    }
  }

  // A rational "FrameRate" wins over the default; one written as a Float64 does not count.
  SFrac64 frameRate;
  GetDefaultFrameRate(frameRate);
  UTF8String ignored;
  ReadRational(list, "FrameRate", frameRate, ignored);
  info.mFrameRate =
      static_cast<Float64>(frameRate.GetNum()) / static_cast<Float64>(frameRate.GetDenom());

  // Without a usable frame duration the frame rate gives one, so that callers advance.
  SInt64 durationUnits =
      hasFrameDuration ? info.mFrameDuration.ToSecondsUnits(SFrac64::Rounding::kFloor) : 0;
  // Catches a missing, zero or negative duration and one shorter than a unit. At 30/1 frames per
  // second the replacement is 333,333 units. The result is at least 1, which ToleranceUnits needs
  // because it divides by it.
  if (durationUnits <= 0) {
    durationUnits = PeriodUnits(frameRate);
    info.mFrameDuration = AvTime(durationUnits, SFrac64::kSecondsDenominator);
  }

  mInfo = info;
  mEndUnits = info.mEndTime.ToSecondsUnits(SFrac64::Rounding::kFloor);
  mFrameDurationUnits = durationUnits;
  mHasRawVideo = mCache.HasUid(kMavVideoRawTrack);
  mHasJpegVideo = mCache.HasUid(kMavVideoJpegTrack);
  mHasAudio1 = mCache.HasUid(kMavAudio1Track);
  mHasAudio2 = mCache.HasUid(kMavAudio2Track);
  // GetVideoFrame tests mHasRawVideo first too; both places must keep the same preference, or
  // samples of one kind would be handled as the other. With neither track the key stays -1 and is
  // not used.
  if (mHasRawVideo) {
    mVideoKey = mCache.GetKeyFromUid(kMavVideoRawTrack);
  } else if (mHasJpegVideo) {
    mVideoKey = mCache.GetKeyFromUid(kMavVideoJpegTrack);
  }
  return kQorError_NoError;
}

QorError TemporalMediaMav::GetVideoFormat(SInt32* outWidth, SInt32* outHeight,
                                          SInt32* outPixelFormat, AvTime* outDuration,
                                          SFrac64* outFrameRate, SInt32* outMaxVideoBytes) {
  // On this answer none of the outputs is written. Past it, each output is optional and a null
  // pointer is skipped.
  if (!mOpen || !mInfo.mHasVideo) return kQorError_NoVideo;
  if (mInfo.mPixelFormat != kOpenedPixelFormat) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return kQorError_Failure;
  }
  if (outWidth != nullptr) *outWidth = mInfo.mWidth;
  if (outHeight != nullptr) *outHeight = mInfo.mHeight;
  // The format handed out uses a different numbering from mInfo.mPixelFormat, which holds
  // kOpenedPixelFormat (1).
  if (outPixelFormat != nullptr) *outPixelFormat = kPixelFormatBGRA32;
  if (outDuration != nullptr) *outDuration = mInfo.mEndTime;
  if (outFrameRate != nullptr) *outFrameRate = SFrac64(mInfo.mFrameRate);
  if (outMaxVideoBytes != nullptr) *outMaxVideoBytes = mInfo.mWidth * mInfo.mHeight * 4;
  return kQorError_NoError;
}

QorError TemporalMediaMav::GetAudioFormat(SInt32*, SInt32*, SInt32*, SInt32*, AvTime*, SInt32*) {
  return kQorError_NoAudio;
}

QorError TemporalMediaMav::GetAudioFrame(const AvTime*, SInt32*, void*, AvTime*, AvTime*) {
  return kQorError_NoAudio;
}

// With 333,333 units a frame, frame 90 is asked for at 29,999,970 although it lies at 30,000,000.
// 90 whole frames give a tolerance of 92, and the limit of 30,000,062 reaches it. The cap here is
// 166,666, which keeps a request from reaching the following frame early. Times at or below 0
// count no frames and get 2 units before the cap.
SInt64 TemporalMediaMav::ToleranceUnits(SInt64 inUnits) const {
  const SInt64 frames = inUnits > 0 ? inUnits / mFrameDurationUnits : 0;
  const SInt64 tolerance =
      frames < std::numeric_limits<SInt64>::max() - 2 ? frames + 2 : frames;
  const SInt64 halfFrame = mFrameDurationUnits / 2;
  return tolerance < halfFrame ? tolerance : halfFrame;
}

// Relies on the index being in ascending time order. outReadFailed separates a sample that could
// not be read from a track with nothing at or before the limit; both return false.
bool TemporalMediaMav::ReadFrameAt(SInt32 inKey, SInt64 inLimitUnits, bool* outReadFailed) {
  *outReadFailed = false;
  const DataCacheNavIndex* nav = mCache.GetMainCache().GetNavIndex(inKey);
  if (nav == nullptr || nav->empty()) return false;
  // The first entry later than the limit; the frame is the one before it.
  size_t low = 0;
  size_t high = nav->size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    // Entry times are seconds and are converted to units before comparing. For entries at 0,
    // 333,333 and 666,666 with a limit of 333,336, low ends at 2 and entry 1 is read. Of entries
    // with equal times, the last one wins.
    if (AvTime((*nav)[middle].time).GetNum() <= inLimitUnits) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == 0) return false;
  const SInt64 position = (*nav)[low - 1].position;
  if (!mCache.Seek(position) || !mCache.ReadNextSample(mSample)) {
    *outReadFailed = true;
    return false;
  }
  return true;
}

QorError TemporalMediaMav::CopyFrame(const UInt8* inPixels, SInt64 inBytes, void* outBuffer,
                                     SInt32 inBufferBytes) {
  // The buffer is tested before the described size, so a frame that fails both answers out of
  // memory.
  if (inBytes > inBufferBytes) return kQorError_OutOfMemory;
  if (!mInfo.mHasVideo || inBytes != static_cast<SInt64>(mInfo.mWidth) * mInfo.mHeight * 4) {
    Refuse(mPath, "a frame is not of the described size");
    return kQorError_InvalidData;
  }
  if (inBytes > 0) std::memcpy(outBuffer, inPixels, static_cast<size_t>(inBytes));
  return kQorError_NoError;
}

QorError TemporalMediaMav::GetVideoFrame(const AvTime* inTime, void* outBuffer,
                                         SInt32 inBufferBytes, AvTime* outFrameDuration) {
  if (inTime == nullptr || inTime->GetDenom() <= 0 || outBuffer == nullptr) {
    return kQorError_InvalidParameter;
  }
  const SInt64 timeUnits = inTime->ToSecondsUnits(SFrac64::Rounding::kFloor);
  if (!mOpen) {
    if (outFrameDuration != nullptr) *outFrameDuration = AvTime(0.0);
    return kQorError_NoVideo;
  }
  const SInt64 limitUnits = AddClamped(timeUnits, ToleranceUnits(timeUnits));
  // The tolerance matters here too: in a 3 s asset at 30 frames per second, 90 steps of 333,333
  // reach only 29,999,970, short of the end at 30,000,000. With the tolerance added the request
  // ends the stream instead of delivering the last frame again.
  if (limitUnits >= mEndUnits) {
    if (outFrameDuration != nullptr) *outFrameDuration = AvTime(0.0);
    return kQorError_NoVideo;
  }

  // A container with neither video track skips this block and succeeds with the buffer untouched,
  // handing out only the frame duration.
  if (mHasRawVideo || mHasJpegVideo) {
    bool readFailed = false;
    const bool found = ReadFrameAt(mVideoKey, limitUnits, &readFailed);
    if (readFailed) {
      Refuse(mPath, "a frame cannot be read");
      return kQorError_Failure;
    }
    if (mHasRawVideo) {
      // Before the first frame there is nothing to copy.
      if (found) {
        const QorError error = CopyFrame(mSample.GetData(), mSample.GetSize(), outBuffer,
                                         inBufferBytes);
        if (error != kQorError_NoError) return error;
      }
    } else {
      const void* data = found ? mSample.GetData() : nullptr;
      const SInt32 size = found ? mSample.GetSize() : 0;
      // The frame's header is held against the buffer and the described frame before anything
      // of its size is decoded.
      SInt32 frameWidth = 0;
      SInt32 frameHeight = 0;
      // A header that cannot be read is not an error at this point; DecodeImage below then
      // supplies the answer.
      if (ImageEncoding::ReadImageSize(data, size, ImageEncoding::kImageFormat_Jpg, &frameWidth,
                                       &frameHeight) == kQorError_NoError) {
        if (static_cast<SInt64>(frameWidth) * frameHeight * 4 > inBufferBytes) {
          return kQorError_OutOfMemory;
        }
        if (frameWidth != mInfo.mWidth || frameHeight != mInfo.mHeight) {
          Refuse(mPath, "a frame is not of the described size");
          return kQorError_InvalidData;
        }
      }
      const QorError decoded =
          ImageEncoding::DecodeImage(mImage, data, size, ImageEncoding::kImageFormat_Jpg, nullptr);
      if (decoded != kQorError_NoError) return decoded;
      const SInt64 bytes = static_cast<SInt64>(mImage.GetPitch()) * mImage.GetHeight();
      // The checks are repeated on the decoded image, since the header checks are skipped when the
      // header could not be read.
      if (bytes > inBufferBytes) return kQorError_OutOfMemory;
      if (mImage.GetWidth() != mInfo.mWidth || mImage.GetHeight() != mInfo.mHeight) {
        Refuse(mPath, "a frame is not of the described size");
        return kQorError_InvalidData;
      }
      const QorError error = CopyFrame(mImage.GetPixels(), bytes, outBuffer, inBufferBytes);
      if (error != kQorError_NoError) return error;
    }
  }
  // Reached only on success. The error returns above leave *outFrameDuration as the caller set it,
  // except for the 0 s given when not open or at the end.
  if (outFrameDuration != nullptr) *outFrameDuration = mInfo.mFrameDuration;
  return kQorError_NoError;
}

}  // namespace QOR
