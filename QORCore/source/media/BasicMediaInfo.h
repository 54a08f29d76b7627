// QOR::BasicMediaInfo: the description of the media of one ingest.
//
// The media provider fills it from a reader or the host's media callbacks, the push-model ingest
// from the host's PushMediaFormat record; the ingest tasks keep it, the plug-in host copies it and
// the task utilities write it into the data cache as the basic media information sample.
//
// Its fields begin with those of PushMediaFormat, in the same order and with the same types (the
// reserved words aside). Every field starts defined: flags false, counts 0, times and rates the
// invalid fraction, paths empty, so no stray value reaches a buffer size, a media-format offer or
// a file. Copying copies every field, the paths by value.
#pragma once

#include <cstddef>

#include "LittleEndian.h"
#include "QOR/QORMedia.h"
#include "QORBasicTypes.h"
#include "SFrac64.h"
#include "UTF8String.h"

namespace QOR {

struct BasicMediaInfo {
  bool mHasAudio = false;
  SFrac64 mAudioDuration;  // seconds; written as "AudioEndTime"
  SInt32 mAudioChannels = 0;
  SInt32 mAudioSampleRate = 0;  // samples per second
  SInt32 mAudioSampleSize = 0;  // bytes of one sample of one channel
  SInt32 mMaxAudioBytes = 0;
  bool mHasVideo = false;
  SFrac64 mVideoDuration;  // seconds
  SInt32 mVideoWidth = 0;
  SInt32 mVideoHeight = 0;
  SFrac64 mFrameRate;  // frames per second
  SInt32 mMaxVideoBytes = 0;
  SFrac64 mAssetEndTime;   // the media's duration in seconds; written as "AssetEndTime"
  SFrac64 mFrameDuration;  // seconds per frame
  UTF8String mAssetPath;
  UTF8String mDataCachePath;
};

namespace PushMediaFormatBytes {

inline SInt32 ReadS32(const UInt8* inBlock, size_t inOffset) {
  return static_cast<SInt32>(GetU32(inBlock + inOffset));
}

inline SFrac64 ReadFraction(const UInt8* inBlock, size_t inOffset) {
  return SFrac64(GetS64(inBlock + inOffset), GetS64(inBlock + inOffset + 8));
}

}  // namespace PushMediaFormatBytes

// Fills the fields that PushMediaFormat describes (presence flags, audio format and duration,
// video duration, size, frame rate and the largest frame) from the 86 bytes at inBlock, each read
// at its fixed offset; the reserved bytes are not read. The asset end time, the frame duration and
// the paths stay as they are: their owner derives them.
inline void ReadPushMediaFormat(const void* inBlock, BasicMediaInfo& outInfo) {
  using namespace PushMediaFormatBytes;
  const UInt8* block = static_cast<const UInt8*>(inBlock);
  outInfo.mHasAudio = block[offsetof(PushMediaFormat, hasAudio)] != 0;
  outInfo.mAudioDuration = ReadFraction(block, offsetof(PushMediaFormat, audioDuration));
  outInfo.mAudioChannels = ReadS32(block, offsetof(PushMediaFormat, audioChannels));
  outInfo.mAudioSampleRate = ReadS32(block, offsetof(PushMediaFormat, audioSampleRate));
  outInfo.mAudioSampleSize = ReadS32(block, offsetof(PushMediaFormat, audioSampleSize));
  outInfo.mMaxAudioBytes = ReadS32(block, offsetof(PushMediaFormat, maxAudioBytes));
  outInfo.mHasVideo = block[offsetof(PushMediaFormat, hasVideo)] != 0;
  outInfo.mVideoDuration = ReadFraction(block, offsetof(PushMediaFormat, videoDuration));
  outInfo.mVideoWidth = ReadS32(block, offsetof(PushMediaFormat, videoWidth));
  outInfo.mVideoHeight = ReadS32(block, offsetof(PushMediaFormat, videoHeight));
  outInfo.mFrameRate = ReadFraction(block, offsetof(PushMediaFormat, frameRate));
  outInfo.mMaxVideoBytes = ReadS32(block, offsetof(PushMediaFormat, maxVideoBytes));
}

}  // namespace QOR
