// .mav containers for tests, benchmarks and fuzz seeds, built on CacheFileBuilder: a basic media
// information record at 0 s (each key optional, or raw bytes in its place), then video frames,
// raw (32-bit BGRA) or JPEG (encoded through libjpeg), at times of a chosen kind, and optional
// audio tracks. Frame k's payload encodes k, so a test can tell which frame it was given.
// No GoogleTest in here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QOR {
namespace Test {

// How the "FrameRate" entry is written.
enum class MavFrameRate { kNone, kRational, kFloat64 };

struct MavInfo {
  std::optional<double> frameDuration = 0.04;
  std::optional<double> assetEndTime = 2.0;
  std::optional<int32_t> width = 4;
  std::optional<int32_t> height = 2;
  MavFrameRate frameRate = MavFrameRate::kNone;
  int64_t nom = 25;        // kRational: the "Nom" entry
  int64_t denom = 1;       // kRational: the "Denom" entry
  double rate = 25.0;      // kFloat64
  // When set, these bytes stand in place of the record.
  std::optional<std::string> rawRecord;
};

// Where frame k stands.
enum class MavTimes {
  kTruncatedSum,  // k x trunc(fd x 10^7) / 10^7, as a caller summing the handed-out durations
  kProduct,       // k x fd, in Float64
};

enum class MavFrameKind { kRaw, kJpeg };

class MavFileBuilder {
 public:
  static constexpr const char* kInfoTrack = "keldo.tarnwick.qor.ral.basic_media_info";
  static constexpr const char* kRawTrack = "keldo.tarnwick.qor.ra.mav.video_raw";
  static constexpr const char* kJpegTrack = "keldo.tarnwick.qor.ra.mav.video_jpeg";
  static constexpr const char* kAudio1Track = "keldo.tarnwick.qor.ra.mav.audio.1";
  static constexpr const char* kAudio2Track = "keldo.tarnwick.qor.ra.mav.audio.2";

  explicit MavFileBuilder(const MavInfo& inInfo = MavInfo()) : mInfo(inInfo) {}

  // count frames of the info's size (or the given size) at frame duration fd.
  MavFileBuilder& Frames(MavFrameKind inKind, int inCount, double inFrameDuration,
                         MavTimes inTimes = MavTimes::kTruncatedSum);
  // Frames at the given times, frame k at inTimes[k].
  MavFileBuilder& FramesAt(MavFrameKind inKind, const std::vector<double>& inTimes);
  // Frames of this size instead of the described one (0: the described size).
  MavFileBuilder& FrameSize(int32_t inWidth, int32_t inHeight);
  // A one-record audio track (1 or 2).
  MavFileBuilder& AudioTrack(int inWhich);
  // A track with a UID of the given length before the others.
  MavFileBuilder& LongUidTrack(size_t inLength);

  // The container's bytes.
  std::string Bytes() const;
  // The info record's bytes as written.
  std::string RecordBytes() const;

  // Frame k's raw payload: width x height x 4 bytes, the first four holding k (little-endian).
  static std::string RawFrame(uint32_t inIndex, int32_t inWidth, int32_t inHeight);
  // Frame k as a JPEG file: a picture whose colour encodes k.
  static std::string JpegFrame(uint32_t inIndex, int32_t inWidth, int32_t inHeight);
  // The index a raw frame encodes.
  static uint32_t RawFrameIndex(const void* inPixels);
  // The times of count frames at fd.
  static std::vector<double> FrameTimes(int inCount, double inFrameDuration, MavTimes inTimes);

 private:
  struct Track {
    std::string uid;
    std::vector<std::pair<double, std::string>> records;
  };

  MavInfo mInfo;
  int32_t mFrameWidth = 0;
  int32_t mFrameHeight = 0;
  std::vector<Track> mTracks;
  std::optional<size_t> mLongUid;
};

}  // namespace Test
}  // namespace QOR
