// BasicMediaInfo and the pushed-media record: every field read at its fixed offset, the reserved
// bytes never read, defined starting values, copies that own their paths.
#include "BasicMediaInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LittleEndian.h"

namespace QOR {
namespace {

// An 86-byte block spelled by offset, with every reserved byte set to fill.
std::vector<UInt8> PushedFormatBlock(UInt8 inFill) {
  // The fields follow each other without padding, so 4-byte values land on odd offsets such as 21.
  // They are therefore written byte-wise through the Put helpers and not through a struct.
  std::vector<UInt8> block(86, 0);
  auto s32 = [&](size_t at, SInt32 value) { PutU32(block.data() + at, static_cast<UInt32>(value)); };
  auto frac = [&](size_t at, SInt64 num, SInt64 denom) {
    PutS64(block.data() + at, num);
    PutS64(block.data() + at + 8, denom);
  };
  block[0] = 1;
  std::memset(block.data() + 1, inFill, 4);
  // Ten seconds as 441000 over 44100, deliberately not in lowest terms.
  frac(5, 441000, 44100);
  s32(21, 2);
  s32(25, 44100);
  s32(29, 2);
  // 7056 bytes are 1764 samples of 2 channels with 2 bytes each, which is 0.04 seconds at 44100
  // Hz.
  s32(33, 7056);
  block[37] = 7;  // any value other than 0 is yes
  std::memset(block.data() + 38, inFill, 4);
  frac(42, 12, 1);
  s32(58, 1920);
  s32(62, 1080);
  frac(66, 30000, 1001);
  // 1920 x 1080 pixels at 4 bytes each give 8294400.
  s32(82, 8294400);
  return block;
}

TEST(BasicMediaInfoTest, PushedFormatIsReadFieldByField) {
  // The expected values are the same for each fill, so a reserved byte that slipped into a field
  // would show up with at least one of them.
  for (UInt8 fill : {UInt8{0x00}, UInt8{0xAA}, UInt8{0x55}}) {
    SCOPED_TRACE(static_cast<int>(fill));
    // One byte in: the record is read at any address.
    std::vector<UInt8> storage(1, 0xEE);
    const std::vector<UInt8> block = PushedFormatBlock(fill);
    storage.insert(storage.end(), block.begin(), block.end());
    BasicMediaInfo info;
    ReadPushMediaFormat(storage.data() + 1, info);
    EXPECT_TRUE(info.mHasAudio);
    // Numerator and denominator are checked apart, since a reader that reduced the fraction to 10
    // over 1 would keep the time but change the record.
    EXPECT_EQ(info.mAudioDuration.GetNum(), 441000);
    EXPECT_EQ(info.mAudioDuration.GetDenom(), 44100);
    EXPECT_EQ(info.mAudioChannels, 2);
    EXPECT_EQ(info.mAudioSampleRate, 44100);
    EXPECT_EQ(info.mAudioSampleSize, 2);
    EXPECT_EQ(info.mMaxAudioBytes, 7056);
    EXPECT_TRUE(info.mHasVideo);
    EXPECT_EQ(info.mVideoDuration.GetNum(), 12);
    EXPECT_EQ(info.mVideoDuration.GetDenom(), 1);
    EXPECT_EQ(info.mVideoWidth, 1920);
    EXPECT_EQ(info.mVideoHeight, 1080);
    EXPECT_EQ(info.mFrameRate.GetNum(), 30000);
    EXPECT_EQ(info.mFrameRate.GetDenom(), 1001);
    EXPECT_EQ(info.mMaxVideoBytes, 8294400);
    // What the record does not describe is left to its owner.
    EXPECT_EQ(info.mAssetEndTime.GetDenom(), -1);
    EXPECT_EQ(info.mFrameDuration.GetDenom(), -1);
  }
}

TEST(BasicMediaInfoTest, NoFlagsMeansNoAudioAndNoVideo) {
  // With 0xAA behind the flags, a reader that took four bytes instead of one would see a value
  // other than 0 and report audio or video.
  std::vector<UInt8> block = PushedFormatBlock(0xAA);
  block[0] = 0;
  block[37] = 0;
  BasicMediaInfo info;
  // Both start as true, so the reader has to write false; merely skipping an absent stream would
  // fail here.
  info.mHasAudio = true;
  info.mHasVideo = true;
  ReadPushMediaFormat(block.data(), info);
  EXPECT_FALSE(info.mHasAudio);
  EXPECT_FALSE(info.mHasVideo);
}

TEST(BasicMediaInfoTest, EveryFieldStartsDefined) {
  const BasicMediaInfo info;
  EXPECT_FALSE(info.mHasAudio);
  EXPECT_FALSE(info.mHasVideo);
  for (SInt32 count : {info.mAudioChannels, info.mAudioSampleRate, info.mAudioSampleSize,
                       info.mMaxAudioBytes, info.mVideoWidth, info.mVideoHeight,
                       info.mMaxVideoBytes}) {
    EXPECT_EQ(count, 0);
  }
  for (const SFrac64& time : {info.mAudioDuration, info.mVideoDuration, info.mFrameRate,
                              info.mAssetEndTime, info.mFrameDuration}) {
    // -1 over -1 is the invalid fraction, which sets an unset time apart from a real time of zero.
    EXPECT_EQ(time.GetNum(), -1);
    EXPECT_EQ(time.GetDenom(), -1);
  }
  EXPECT_TRUE(info.mAssetPath.empty());
  EXPECT_TRUE(info.mDataCachePath.empty());
}

TEST(BasicMediaInfoTest, ACopyOwnsItsPaths) {
  BasicMediaInfo original;
  original.mAssetPath = "/media/clip.mov";
  original.mDataCachePath = "/media/clip.bmf";
  original.mVideoWidth = 640;
  BasicMediaInfo copy = original;
  // One path is replaced and the other extended in place, so shared storage would show in the
  // original either way.
  copy.mAssetPath = "/other/asset.wav";
  copy.mDataCachePath += "x";
  EXPECT_STREQ(original.mAssetPath.c_str(), "/media/clip.mov");
  EXPECT_STREQ(original.mDataCachePath.c_str(), "/media/clip.bmf");
  EXPECT_EQ(copy.mVideoWidth, 640);
  BasicMediaInfo assigned;
  assigned = original;
  // For assignment the source is changed instead of the copy, which tests independence from the
  // other side.
  original.mAssetPath = "changed";
  EXPECT_STREQ(assigned.mAssetPath.c_str(), "/media/clip.mov");
}

}  // namespace
}  // namespace QOR
