/*
 * Assembles a .mav container in memory. The track calls queue up payloads in mTracks, and Bytes()
 * then puts the info track in front, numbers the tracks by position and writes their records and a
 * footer through CacheFileBuilder. Frame payloads are built as soon as Frames or FramesAt runs, so
 * FrameSize has to come before them. Bytes() is const and leaves the queue alone, so it can be
 * called again after more tracks are added.
 */
#include "MavFileBuilder.h"

#include <cmath>
#include <cstring>

#include "CacheFileBuilder.h"
#include "ImageFileBuilder.h"
#include "PropertyList.h"

namespace QOR {
namespace Test {

std::string MavFileBuilder::RecordBytes() const {
  // Raw bytes win over every other field of the info, which is then ignored.
  if (mInfo.rawRecord) return *mInfo.rawRecord;
  PropertyList list;
  list.AddInt32Named("DataCacheFileVersion", 2);
  if (mInfo.assetEndTime) list.AddDoubleNamed("AssetEndTime", *mInfo.assetEndTime);
  if (mInfo.width) list.AddInt32Named("VideoWidth", *mInfo.width);
  if (mInfo.height) list.AddInt32Named("VideoHeight", *mInfo.height);
  if (mInfo.frameRate == MavFrameRate::kRational) {
    // The rational is nested: a named node holds one unnamed node, and that one holds the two
    // integers. Both need their own EndNode before the next key.
    list.BeginNodeNamed("FrameRate");
    list.BeginNode();
    list.AddInt64Named("Nom", mInfo.nom);
    list.AddInt64Named("Denom", mInfo.denom);
    list.EndNode();
    list.EndNode();
  } else if (mInfo.frameRate == MavFrameRate::kFloat64) {
    list.AddDoubleNamed("FrameRate", mInfo.rate);
  }
  if (mInfo.frameDuration) list.AddDoubleNamed("FrameDuration", *mInfo.frameDuration);
  return std::string(reinterpret_cast<const char*>(list.GetData()),
                     static_cast<size_t>(list.GetSize()));
}

std::vector<double> MavFileBuilder::FrameTimes(int inCount, double inFrameDuration,
                                               MavTimes inTimes) {
  std::vector<double> times;
  // Cuts the duration to seven decimals before multiplying. For 1/30 s that is 0.0333333, so frame
  // 3 stands at 0.0999999 instead of about 0.1, and the gap to the plain product grows with k.
  const double truncated = std::trunc(inFrameDuration * 1e7) / 1e7;
  for (int k = 0; k < inCount; ++k) {
    times.push_back(inTimes == MavTimes::kTruncatedSum ? k * truncated : k * inFrameDuration);
  }
  return times;
}

MavFileBuilder& MavFileBuilder::Frames(MavFrameKind inKind, int inCount, double inFrameDuration,
                                       MavTimes inTimes) {
  return FramesAt(inKind, FrameTimes(inCount, inFrameDuration, inTimes));
}

MavFileBuilder& MavFileBuilder::FrameSize(int32_t inWidth, int32_t inHeight) {
  mFrameWidth = inWidth;
  mFrameHeight = inHeight;
  return *this;
}

MavFileBuilder& MavFileBuilder::FramesAt(MavFrameKind inKind, const std::vector<double>& inTimes) {
  // FrameSize comes first, then the info's size, then 4 x 2. Each side is chosen separately, so a
  // zero width can go with a set height.
  const int32_t width = mFrameWidth > 0 ? mFrameWidth : mInfo.width.value_or(4);
  const int32_t height = mFrameHeight > 0 ? mFrameHeight : mInfo.height.value_or(2);
  Track track;
  track.uid = inKind == MavFrameKind::kRaw ? kRawTrack : kJpegTrack;
  for (size_t k = 0; k < inTimes.size(); ++k) {
    // Numbering restarts at 0 with each call, and each call adds a track of its own, even for a
    // kind already used.
    const uint32_t index = static_cast<uint32_t>(k);
    track.records.emplace_back(inTimes[k], inKind == MavFrameKind::kRaw
                                               ? RawFrame(index, width, height)
                                               : JpegFrame(index, width, height));
  }
  mTracks.push_back(std::move(track));
  return *this;
}

MavFileBuilder& MavFileBuilder::AudioTrack(int inWhich) {
  Track track;
  // Any number but 2 selects the first audio track.
  track.uid = inWhich == 2 ? kAudio2Track : kAudio1Track;
  track.records.emplace_back(0.0, std::string(16, '\x01'));
  mTracks.push_back(std::move(track));
  return *this;
}

MavFileBuilder& MavFileBuilder::LongUidTrack(size_t inLength) {
  mLongUid = inLength;
  return *this;
}

std::string MavFileBuilder::Bytes() const {
  std::vector<Track> tracks;
  // This track takes key 0 when present and moves the info track to key 1, so a reader has to find
  // the info by its UID.
  if (mLongUid) {
    Track track;
    track.uid = std::string(*mLongUid, 'u');
    track.records.emplace_back(0.0, "x");
    tracks.push_back(std::move(track));
  }
  Track info;
  info.uid = kInfoTrack;
  info.records.emplace_back(0.0, RecordBytes());
  tracks.push_back(std::move(info));
  tracks.insert(tracks.end(), mTracks.begin(), mTracks.end());

  CacheFileBuilder file;
  file.Header();
  std::vector<CacheFileBuilder::Track> footer;
  for (size_t key = 0; key < tracks.size(); ++key) {
    const Track& track = tracks[key];
    footer.push_back({static_cast<uint32_t>(key), track.uid});
    for (size_t i = 0; i < track.records.size(); ++i) {
      const std::string& payload = track.records[i].second;
      // The offset just past this record, worked out before it is written: at position 100 with a
      // 32-byte payload it is 156. It holds because a track's records are written back to back.
      // The last record gets 0.
      const int64_t next = i + 1 < track.records.size()
                               ? file.Position() + 24 + static_cast<int64_t>(payload.size())
                               : 0;
      file.Record(static_cast<uint32_t>(key), track.records[i].first, payload, next);
    }
  }
  file.Footer(footer);
  return file.Bytes();
}

std::string MavFileBuilder::RawFrame(uint32_t inIndex, int32_t inWidth, int32_t inHeight) {
  std::string pixels(static_cast<size_t>(inWidth) * static_cast<size_t>(inHeight) * 4, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((inIndex + i) & 0xFF);
  // Index 258 starts the frame with 2, 1, 0, 0. The test skips a frame with no pixels, which has
  // no room for the index.
  if (pixels.size() >= 4) {
    for (int i = 0; i < 4; ++i) pixels[static_cast<size_t>(i)] = static_cast<char>(inIndex >> (8 * i));
  }
  return pixels;
}

// Needs at least four readable bytes. Each is widened before its shift, so the top one never
// shifts into a sign bit.
uint32_t MavFileBuilder::RawFrameIndex(const void* inPixels) {
  const uint8_t* bytes = static_cast<const uint8_t*>(inPixels);
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

std::string MavFileBuilder::JpegFrame(uint32_t inIndex, int32_t inWidth, int32_t inHeight) {
  Picture picture(inWidth, inHeight, 3);
  picture.Fill([inIndex](SInt32 x, SInt32 y) -> std::array<UInt8, 4> {
    // The casts wrap at 256: frame 7 has red 3 (259 - 256), green 77 and blue 7 at the top left.
    // Frames 256 apart therefore get the same picture.
    return {static_cast<UInt8>(inIndex * 37 + x), static_cast<UInt8>(inIndex * 11 + y),
            static_cast<UInt8>(inIndex), 255};
  });
  const std::vector<UInt8> jpeg = BuildJpeg(picture, JpegOptions());
  return std::string(jpeg.begin(), jpeg.end());
}

}  // namespace Test
}  // namespace QOR
