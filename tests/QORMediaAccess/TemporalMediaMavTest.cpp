// TemporalMediaMav: frame choice by time as callers advance, the formats a record describes, the
// containers it refuses (left byte-identical, companions included), and JPEG frames.
#include "TemporalMediaMav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "CacheFileBuilder.h"
#include "CodecRegistry.h"
#include "ImageBGRA32.h"
#include "ImageFileBuilder.h"
#include "LogCapture.h"
#include "MavFileBuilder.h"
#include "MediaAccessTestSupport.h"
#include "QorPrinters.h"

namespace QOR {
namespace {

namespace qt = QOR::Test;

using qt::MavFileBuilder;
using qt::MavFrameKind;
using qt::MavFrameRate;
using qt::MavInfo;
using qt::MavTimes;
using qt::Units;

// Each test writes container bytes into its own temporary folder and opens them with mReader, then
// checks the codes, pixels and log text that come back. Members are destroyed in reverse order, so
// the reader goes first, while the log capture and the folder still exist. Keep mReader last for
// that reason.
class MavTest : public ::testing::Test {
 protected:
  // Calls that leave the name out write to the same clip.mav. A test that opens a second container
  // while mReader still has the first passes another name, such as "u.mav" or "r.mav".
  std::string Write(const std::string& inBytes, const std::string& inName = "clip.mav") {
    return mTemp.WriteFile(inName, inBytes);
  }
  // The path string returned by Write lives until the end of this full expression, so the pointer
  // from c_str() is valid for the whole of OpenFilePath.
  QorError Open(const std::string& inBytes) { return mReader.OpenFilePath(Write(inBytes).c_str()); }

  qt::TempFolder mTemp;
  qt::LogCapture mLog;
  TemporalMediaMav mReader;
};

// ---- Frames by time ----

struct StreamCase {
  // Becomes the suffix of the generated test name, which GoogleTest limits to letters, digits and
  // underscores. That is why 0.04 is spelled 0_04.
  const char* name;
  // Seconds per frame. It goes into the record, sets the spacing of the frames and gives the
  // duration expected back.
  Float64 frameDuration;
  int count;
  MavTimes times;
  bool rationalRate;  // "FrameRate" 30000/1001
};

class MavStreamTest : public MavTest, public ::testing::WithParamInterface<StreamCase> {};

// A caller that advances by the durations it is given sees every frame once, in order, and then
// the end.
TEST_P(MavStreamTest, SumsOfReturnedDurationsGiveEachFrameOnceThenTheEnd) {
  const StreamCase& c = GetParam();
  MavInfo info;
  info.frameDuration = c.frameDuration;
  // The end lies exactly one duration after the last frame starts: 50 frames of 0.04 s end at 2.0
  // s.
  info.assetEndTime = c.count * c.frameDuration;
  if (c.rationalRate) {
    info.frameRate = MavFrameRate::kRational;
    info.nom = 30000;
    info.denom = 1001;
  }
  // The record and the frames are given the same duration, so any mismatch found in the loop comes
  // from how the reader picks a frame and not from the container.
  ASSERT_EQ(Open(MavFileBuilder(info).Frames(MavFrameKind::kRaw, c.count, c.frameDuration, c.times)
                     .Bytes()),
            kQorError_NoError);
  // A default raw frame is 4 x 2 pixels of 4 bytes, 32 bytes in all.
  std::vector<UInt8> buffer(32);
  AvTime time = Units(0);
  // AvTime holds whole units of 10^-7 s here: 0.04 s is 400000. An NTSC frame is 333666.67 units
  // and cannot be held exactly, so a caller's sum drifts by less than one unit a frame. Over 10000
  // frames that stays under 10000 units, about 3% of a frame, which the reader must absorb.
  const AvTime expectedDuration(c.frameDuration);
  for (int k = 0; k < c.count; ++k) {
    AvTime duration;
    // The loop stops at the first failure, because the next time is built from the duration
    // returned here.
    ASSERT_EQ(mReader.GetVideoFrame(&time, buffer.data(), 32, &duration), kQorError_NoError)
        << "frame " << k;
    ASSERT_EQ(MavFileBuilder::RawFrameIndex(buffer.data()), static_cast<uint32_t>(k))
        << "at " << time.GetNum() << "/" << time.GetDenom();
    // Numerator and denominator are compared apart, so a fraction of equal value over another
    // denominator would fail.
    ASSERT_EQ(duration.GetNum(), expectedDuration.GetNum());
    ASSERT_EQ(duration.GetDenom(), SFrac64::kSecondsDenominator);
    // Times are summed rather than computed as k times the duration, so that rounding builds up as
    // it does for a real caller.
    time += duration;
  }
  AvTime duration;
  // For the 50-frame case the sum is now 20000000 units, or 2.0 s, where no frame starts. The
  // answer is a code of its own, and the duration's numerator is zero.
  EXPECT_EQ(mReader.GetVideoFrame(&time, buffer.data(), 32, &duration), kQorError_NoVideo);
  EXPECT_EQ(duration.GetNum(), 0);
  // Back at the start: the first frame again.
  const AvTime start = Units(0);
  // Reaching the end must leave no state behind that blocks an earlier time.
  EXPECT_EQ(mReader.GetVideoFrame(&start, buffer.data(), 32, &duration), kQorError_NoError);
  EXPECT_EQ(MavFileBuilder::RawFrameIndex(buffer.data()), 0u);
}

// The two NTSC cases differ only in their MavTimes value, and so do the two 0.04 cases apart from
// their length. The 10000-frame cases are long enough for an error of one unit a frame to show.
INSTANTIATE_TEST_SUITE_P(
    Streams, MavStreamTest,
    ::testing::Values(StreamCase{"Fifty_0_04", 0.04, 50, MavTimes::kTruncatedSum, false},
                      StreamCase{"TenThousand_NTSC_Product", 1001.0 / 30000.0, 10000,
                                 MavTimes::kProduct, true},
                      StreamCase{"TenThousand_NTSC_TruncatedSum", 1001.0 / 30000.0, 10000,
                                 MavTimes::kTruncatedSum, true},
                      StreamCase{"TenThousand_0_04_Product", 0.04, 10000, MavTimes::kProduct,
                                 false}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST_F(MavTest, TheFrameAtOrBeforeTheTimeWithinHalfAFrame) {
  const Float64 fd = 1001.0 / 30000.0;
  MavInfo info;
  info.frameDuration = fd;
  info.assetEndTime = 100 * fd;
  ASSERT_EQ(Open(MavFileBuilder(info).Frames(MavFrameKind::kRaw, 100, fd, MavTimes::kProduct)
                     .Bytes()),
            kQorError_NoError);
  std::vector<UInt8> buffer(32);
  // The choice covers the first frame, its neighbours, two from the middle and the last one.
  for (int k : {0, 1, 2, 35, 50, 99}) {
    AvTime duration;
    // A third of a frame past the start: for k = 1 that is about 333667 + 111222 = 444889 units,
    // still nearer to frame 1 than to frame 2 at 667333.
    const AvTime third(k * fd + fd / 3);
    ASSERT_EQ(mReader.GetVideoFrame(&third, buffer.data(), 32, &duration), kQorError_NoError);
    EXPECT_EQ(MavFileBuilder::RawFrameIndex(buffer.data()), static_cast<uint32_t>(k));
    // Just under half a frame before frame k + 1 is still frame k.
    if (k < 99) {
      // For k = 1 this is about 483817 units, short of the midpoint at 500500. Frame 99 is left
      // out because no frame follows it.
      const AvTime late(k * fd + fd * 0.45);
      ASSERT_EQ(mReader.GetVideoFrame(&late, buffer.data(), 32, &duration), kQorError_NoError);
      EXPECT_EQ(MavFileBuilder::RawFrameIndex(buffer.data()), static_cast<uint32_t>(k));
    }
  }
  // A time with its own denominator is compared exactly: frame 30 starts at 30 x 1001 / 30000.
  AvTime duration;
  // 30030/30000 is 1.001 s, or 10010000 units of 10^-7 s, so this time falls on the start of the
  // frame without rounding.
  const AvTime exact(30 * 1001, 30000);
  ASSERT_EQ(mReader.GetVideoFrame(&exact, buffer.data(), 32, &duration), kQorError_NoError);
  EXPECT_EQ(MavFileBuilder::RawFrameIndex(buffer.data()), 30u);
}

// The JPEG track is added first, so the raw frames cannot win merely by coming first in the
// container.
TEST_F(MavTest, RawFramesBesideJpegFramesAreTheOnesRead) {
  ASSERT_EQ(Open(MavFileBuilder()
                     .Frames(MavFrameKind::kJpeg, 50, 0.04)
                     .Frames(MavFrameKind::kRaw, 50, 0.04)
                     .Bytes()),
            kQorError_NoError);
  EXPECT_TRUE(mReader.HasRawVideo());
  EXPECT_TRUE(mReader.HasJpegVideo());
  std::vector<UInt8> buffer(32);
  AvTime duration;
  // 2800000 units is 0.28 s, the start of frame 7 at 0.04 s a frame.
  const AvTime time = Units(7 * 400000);
  ASSERT_EQ(mReader.GetVideoFrame(&time, buffer.data(), 32, &duration), kQorError_NoError);
  // The whole buffer is compared and not just the frame index, which shows that all 32 bytes come
  // from the raw track.
  const std::string expected = MavFileBuilder::RawFrame(7, 4, 2);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected);
}

TEST_F(MavTest, FrameArgumentsAndBuffers) {
  ASSERT_EQ(Open(MavFileBuilder().Frames(MavFrameKind::kRaw, 50, 0.04).Bytes()), kQorError_NoError);
  // 0xEE marks bytes the reader has not written, so a refused call can be shown to leave the
  // buffer alone.
  std::vector<UInt8> buffer(32, 0xEE);
  AvTime duration;
  const AvTime time = Units(0);
  // A default-constructed AvTime is not a valid time, and it is refused with the same code as a
  // null pointer.
  const AvTime invalid;
  EXPECT_EQ(mReader.GetVideoFrame(nullptr, buffer.data(), 32, &duration),
            kQorError_InvalidParameter);
  EXPECT_EQ(mReader.GetVideoFrame(&invalid, buffer.data(), 32, &duration),
            kQorError_InvalidParameter);
  EXPECT_EQ(mReader.GetVideoFrame(&time, nullptr, 32, &duration), kQorError_InvalidParameter);
  // One byte less than the 32 needed. The capacity is checked before anything is copied.
  EXPECT_EQ(mReader.GetVideoFrame(&time, buffer.data(), 31, &duration), kQorError_OutOfMemory);
  EXPECT_EQ(buffer[0], 0xEE);
  // A frame not of the described size: 8 after the size check, nothing copied.
  mReader.~TemporalMediaMav();
  new (&mReader) TemporalMediaMav();
  // The record still describes 4 x 2 while the stored frames are 4 x 3, that is 48 bytes.
  ASSERT_EQ(Open(MavFileBuilder().FrameSize(4, 3).Frames(MavFrameKind::kRaw, 5, 0.04).Bytes()),
            kQorError_NoError);
  // The capacity is measured against the stored frame's 48 bytes and not the described 32, so both
  // 47 and 32 are too small.
  EXPECT_EQ(mReader.GetVideoFrame(&time, buffer.data(), 47, &duration), kQorError_OutOfMemory);
  EXPECT_EQ(mReader.GetVideoFrame(&time, buffer.data(), 32, &duration), kQorError_OutOfMemory);
  std::vector<UInt8> large(64, 0xEE);
  // With 64 bytes the capacity check passes, and the mismatch with the record is what refuses the
  // frame.
  EXPECT_EQ(mReader.GetVideoFrame(&time, large.data(), 64, &duration), kQorError_InvalidData);
  EXPECT_EQ(large[0], 0xEE);
  // Without a described size no frame is of it.
  MavInfo noSize;
  // Both sides are removed together, since a record with just one of them is refused at open.
  noSize.width.reset();
  noSize.height.reset();
  TemporalMediaMav undescribed;
  // It needs its own file name because mReader still has clip.mav open. A 1 x 1 frame of 4 bytes
  // fits the buffer easily, so capacity cannot be the cause of the refusal below.
  ASSERT_EQ(undescribed.OpenFilePath(Write(qt::MavFileBuilder(noSize).FrameSize(1, 1)
                                               .Frames(MavFrameKind::kRaw, 5, 0.04).Bytes(),
                                           "u.mav").c_str()),
            kQorError_NoError);
  EXPECT_EQ(undescribed.GetVideoFrame(&time, large.data(), 64, &duration), kQorError_InvalidData);
}

// ---- Formats ----

struct FormatCase {
  const char* name;
  MavInfo info;
  // The open and the format query have separate answers: a record without a size opens and then
  // reports no video.
  QorError open;
  QorError format;
  SInt64 rateUnits;  // the frame rate over 10^7
};

// Edits start from the default record, so a case states just what differs. The parameter is a
// plain function pointer, which a lambda converts to only when it captures nothing.
MavInfo With(void (*inEdit)(MavInfo&)) {
  MavInfo info;
  inEdit(info);
  return info;
}

class MavFormatTest : public MavTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MavFormatTest, TheRecordGivesTheFormat) {
  const FormatCase& c = GetParam();
  ASSERT_EQ(Open(MavFileBuilder(c.info).Bytes()), c.open);
  // None of the expected values is -7, so an output the reader failed to set shows up in the
  // comparisons.
  SInt32 width = -7, height = -7, pixelFormat = -7, maxBytes = -7;
  AvTime duration;
  SFrac64 rate;
  EXPECT_EQ(mReader.GetVideoFormat(&width, &height, &pixelFormat, &duration, &rate, &maxBytes),
            c.format);
  // The checks below dereference the optional width, height and end time, which some refused cases
  // leave empty, so the test has to stop here for them.
  if (c.format != kQorError_NoError) return;
  EXPECT_EQ(width, *c.info.width);
  EXPECT_EQ(height, *c.info.height);
  EXPECT_EQ(pixelFormat, 0);
  EXPECT_EQ(duration, AvTime(*c.info.assetEndTime));
  EXPECT_EQ(rate.GetNum(), c.rateUnits);
  EXPECT_EQ(rate.GetDenom(), SFrac64::kSecondsDenominator);
  // Four bytes a pixel: the default 4 x 2 record gives 32.
  EXPECT_EQ(maxBytes, *c.info.width * *c.info.height * 4);
}

INSTANTIATE_TEST_SUITE_P(
    Records, MavFormatTest,
    ::testing::Values(
        FormatCase{"NoFrameRate", MavInfo(), kQorError_NoError, kQorError_NoError, 250000000},
        FormatCase{"Float64FrameRate", With([](MavInfo& i) {
                     // A frame rate stored as a Float64 is not taken. The answer stays at
                     // 250000000, the 25 frames a second of a record without any rate, and not
                     // 29.97.
                     i.frameRate = MavFrameRate::kFloat64;
                     i.rate = 29.97;
                   }),
                   kQorError_NoError, kQorError_NoError, 250000000},
        FormatCase{"ZeroDenom", With([](MavInfo& i) {
                     i.frameRate = MavFrameRate::kRational;
                     i.nom = 30;
                     // A zero denominator would make the rate a division by zero. The record still
                     // opens and falls back to 25 frames a second.
                     i.denom = 0;
                   }),
                   kQorError_NoError, kQorError_NoError, 250000000},
        FormatCase{"Ntsc", With([](MavInfo& i) {
                     i.frameRate = MavFrameRate::kRational;
                     // 30000 / 1001 x 10^7 is 299700299.7, and the fraction is cut off rather than
                     // rounded up, giving 299700299.
                     i.nom = 30000;
                     i.denom = 1001;
                   }),
                   kQorError_NoError, kQorError_NoError, 299700299},
        FormatCase{"NoSize", With([](MavInfo& i) {
                     i.width.reset();
                     i.height.reset();
                   }),
                   kQorError_NoError, kQorError_NoVideo, 0},
        FormatCase{"WidthOnly", With([](MavInfo& i) { i.height.reset(); }), kQorError_InvalidData,
                   kQorError_NoVideo, 0},
        FormatCase{"ZeroHeight", With([](MavInfo& i) { i.height = 0; }), kQorError_InvalidData,
                   kQorError_NoVideo, 0},
        FormatCase{"FrameOver2GiB", With([](MavInfo& i) {
                     // 65536 x 16384 x 4 is 2^32 bytes. In 32-bit arithmetic that product wraps to
                     // 0 and would look tiny, so the size has to be checked in a wider type or
                     // before multiplying.
                     i.width = 65536;
                     i.height = 16384;
                   }),
                   kQorError_InvalidData, kQorError_NoVideo, 0},
        FormatCase{"NaNEnd",
                   With([](MavInfo& i) { i.assetEndTime = std::numeric_limits<double>::quiet_NaN(); }),
                   kQorError_InvalidData, kQorError_NoVideo, 0},
        FormatCase{"InfiniteFrameDuration",
                   With([](MavInfo& i) { i.frameDuration = std::numeric_limits<double>::infinity(); }),
                   kQorError_InvalidData, kQorError_NoVideo, 0}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// A missing, zero or negative frame duration is replaced from the rate: 25 frames a second gives
// 400000 units, and 30000/1001 gives 333666.67, cut to 333666. An infinite duration is handled
// differently and is refused at open.
TEST_F(MavTest, WithoutAUsableFrameDurationTheFrameRateGivesOne) {
  struct Case {
    std::optional<double> frameDuration;
    bool ntsc;
    SInt64 units;
  };
  for (const Case& c : {Case{std::nullopt, false, 400000}, Case{0.0, false, 400000},
                        Case{-0.04, false, 400000}, Case{std::nullopt, true, 333666}}) {
    MavInfo info;
    info.frameDuration = c.frameDuration;
    if (c.ntsc) {
      info.frameRate = MavFrameRate::kRational;
      info.nom = 30000;
      info.denom = 1001;
    }
    // A reader per case is gone before the next pass rewrites clip.mav.
    TemporalMediaMav reader;
    ASSERT_EQ(reader.OpenFilePath(Write(MavFileBuilder(info).Frames(MavFrameKind::kRaw, 3, 0.04)
                                            .Bytes()).c_str()),
              kQorError_NoError);
    std::vector<UInt8> buffer(32);
    AvTime duration;
    const AvTime time = Units(0);
    ASSERT_EQ(reader.GetVideoFrame(&time, buffer.data(), 32, &duration), kQorError_NoError);
    EXPECT_EQ(duration, Units(c.units));
  }
}

TEST_F(MavTest, BeforeAnOpenThereIsNoVideoAndNeverAudio) {
  std::vector<UInt8> buffer(32);
  AvTime duration;
  const AvTime time = Units(0);
  // All outputs are null here, so the query has to tolerate that while answering that nothing is
  // open.
  EXPECT_EQ(mReader.GetVideoFormat(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kQorError_NoVideo);
  EXPECT_EQ(mReader.GetVideoFrame(&time, buffer.data(), 32, &duration), kQorError_NoVideo);
  // The container does hold an audio track, which HasAudio1 reports, yet the audio calls still
  // answer that there is none.
  ASSERT_EQ(Open(MavFileBuilder().Frames(MavFrameKind::kRaw, 2, 0.04).AudioTrack(1).Bytes()),
            kQorError_NoError);
  EXPECT_TRUE(mReader.HasAudio1());
  EXPECT_FALSE(mReader.HasAudio2());
  SInt32 channels = -7;
  SInt32 bytes = 100;
  EXPECT_EQ(mReader.GetAudioFormat(&channels, nullptr, nullptr, nullptr, nullptr, nullptr),
            kQorError_NoAudio);
  // The refused audio calls leave the caller's channel count and byte count as they were.
  EXPECT_EQ(channels, -7);
  AvTime start, length;
  EXPECT_EQ(mReader.GetAudioFrame(&time, &bytes, buffer.data(), &start, &length), kQorError_NoAudio);
  EXPECT_EQ(bytes, 100);
}

// ---- Containers left alone ----

struct RefusedCase {
  const char* name;
  std::string bytes;
  QorError answer;
};

// Builds a cache container record by record, for layouts that MavFileBuilder is not used for here.
// As with With, the lambda passed in must capture nothing.
std::string CacheWith(void (*inBuild)(qt::CacheFileBuilder&)) {
  qt::CacheFileBuilder builder;
  inBuild(builder);
  return builder.Bytes();
}

class MavRefusedTest : public MavTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(MavRefusedTest, RefusedAndTheFilesStayByteIdentical) {
  const RefusedCase& c = GetParam();
  const std::string path = Write(c.bytes);
  const std::string temp = mTemp.WriteFile("clip_temp.mav", "left by an interrupted writer");
  // This companion is a valid container. A reader that took it in place of the damaged clip.mav
  // would open without error and fail the test.
  const std::string fresh = mTemp.WriteFile("clip_new.mav", MavFileBuilder().Bytes());
  {
    // The reader has its own scope so that it is destroyed before the snapshots. Anything its
    // destructor wrote, renamed or deleted would then be seen as well.
    TemporalMediaMav reader;
    EXPECT_EQ(reader.OpenFilePath(path.c_str()), c.answer);
    EXPECT_EQ(reader.GetVideoFormat(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              kQorError_NoVideo);
  }
  EXPECT_EQ(qt::Snapshot(path), c.bytes);
  EXPECT_EQ(qt::Snapshot(temp), "left by an interrupted writer");
  EXPECT_EQ(qt::Snapshot(fresh), MavFileBuilder().Bytes());
  EXPECT_TRUE(mLog.Contains("QORMediaAccess: " + path));
}

INSTANTIATE_TEST_SUITE_P(
    Containers, MavRefusedTest,
    ::testing::Values(
        RefusedCase{"NotACache", "RIFF....WAVEfmt not a data cache at all", kQorError_InvalidData},
        RefusedCase{"HeaderUnfinished",
                    CacheWith([](qt::CacheFileBuilder& b) {
                      // The records and the footer are all written, so the header value of -1 is
                      // what gets the container refused.
                      b.Header(-1).Record(0, 0.0, "x").Footer({{0, "t"}});
                    }),
                    kQorError_InvalidData},
        RefusedCase{"SevenBytes", std::string("\x10\0\0\0\0\0\0", 7), kQorError_InvalidData},
        RefusedCase{"FooterPastTheEnd",
                    CacheWith([](qt::CacheFileBuilder& b) {
                      // The header gives 4096, while the file ends after one small record, so
                      // following that value would read past the end.
                      b.Header(4096).Record(0, 0.0, "x");
                    }),
                    kQorError_InvalidData},
        RefusedCase{"NoInfoTrack",
                    CacheWith([](qt::CacheFileBuilder& b) {
                      // The frame and its track are sound. It is the absent info track that makes
                      // the container unusable.
                      b.Header().Record(0, 0.0, MavFileBuilder::RawFrame(0, 4, 2))
                          .Footer({{0, MavFileBuilder::kRawTrack}});
                    }),
                    kQorError_InvalidData},
        RefusedCase{"InfoNotAList", MavFileBuilder(With([](MavInfo& i) {
                                      i.rawRecord = std::string("not a property list");
                                    })).Bytes(),
                    kQorError_InvalidData},
        RefusedCase{"EmptyInfo", MavFileBuilder(With([](MavInfo& i) {
                                   i.rawRecord = std::string();
                                 })).Bytes(),
                    kQorError_InvalidData},
        RefusedCase{"UidOf1024Bytes", MavFileBuilder().LongUidTrack(1024).Bytes(),
                    kQorError_FileNotFound}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(MavTest, AGoodContainerAndItsCompanionsStayByteIdenticalToo) {
  const std::string bytes = MavFileBuilder().Frames(MavFrameKind::kRaw, 50, 0.04).Bytes();
  const std::string path = Write(bytes);
  const std::string temp = mTemp.WriteFile("clip_temp.mav", "");
  const std::string fresh = mTemp.WriteFile("clip_new.mav", qt::CacheFileBuilder::NewFileBytes());
  {
    TemporalMediaMav reader;
    // Opening and reading a frame both happen before the comparison, so neither may touch the
    // container or the two files beside it.
    ASSERT_EQ(reader.OpenFilePath(path.c_str()), kQorError_NoError);
    std::vector<UInt8> buffer(32);
    AvTime duration;
    const AvTime time = Units(0);
    EXPECT_EQ(reader.GetVideoFrame(&time, buffer.data(), 32, &duration), kQorError_NoError);
  }
  EXPECT_EQ(qt::Snapshot(path), bytes);
  EXPECT_EQ(qt::Snapshot(temp), "");
  EXPECT_EQ(qt::Snapshot(fresh), qt::CacheFileBuilder::NewFileBytes());
}

TEST_F(MavTest, AMissingContainerIsNotFoundAndNothingIsCreated) {
  // Neither the container nor its two companion names may appear on disk after the failed open.
  // Snapshot answers "<missing>" for a file that does not exist.
  const std::string path = mTemp / "missing.mav";
  EXPECT_EQ(mReader.OpenFilePath(path.c_str()), kQorError_FileNotFound);
  EXPECT_EQ(qt::Snapshot(path), "<missing>");
  EXPECT_EQ(qt::Snapshot(mTemp / "missing_temp.mav"), "<missing>");
  EXPECT_EQ(qt::Snapshot(mTemp / "missing_new.mav"), "<missing>");
  EXPECT_EQ(mReader.OpenFilePath(nullptr), kQorError_FileNotFound);
}

TEST_F(MavTest, AContainerAWriterHoldsIsRefusedWith3) {
  const std::string bytes = MavFileBuilder().Frames(MavFrameKind::kRaw, 5, 0.04).Bytes();
  const std::string path = Write(bytes);
  FileStream writer;
  // The stream is opened for reading and writing and stays open across the first attempt, which
  // stands for a writer still at work.
  writer.open(path.c_str(), FileStream::In | FileStream::Out);
  ASSERT_TRUE(writer.is_open());
  EXPECT_EQ(mReader.OpenFilePath(path.c_str()), kQorError_FileNotFound);
  writer.close();
  EXPECT_EQ(qt::Snapshot(path), bytes);
  // The same reader succeeds once the writer has closed, so a refused open leaves it usable for a
  // retry.
  EXPECT_EQ(mReader.OpenFilePath(path.c_str()), kQorError_NoError);
}

// ---- JPEG frames ----

class MavJpegTest : public MavTest {
 protected:
  void SetUp() override {
    MavInfo info;
    info.width = 640;
    info.height = 480;
    mFrames = {MavFileBuilder::JpegFrame(0, 640, 480), MavFileBuilder::JpegFrame(1, 640, 480)};
  }
  // Writes the container by hand so that a payload can be damaged or of another size than the
  // record describes. The info record goes on track 0 and the payloads follow on track 1.
  std::string Container(const std::vector<std::string>& inPayloads, SInt32 inWidth = 640,
                        SInt32 inHeight = 480) {
    qt::CacheFileBuilder file;
    file.Header();
    MavInfo info;
    info.width = inWidth;
    info.height = inHeight;
    file.Record(0, 0.0, MavFileBuilder(info).RecordBytes());
    for (size_t k = 0; k < inPayloads.size(); ++k) {
      // A record takes 24 bytes of header plus its payload, so the next one starts that far beyond
      // the current position: a 100-byte payload written at 500 gives 624. The last record has no
      // successor and stores 0. The position must be read before Record moves it.
      const int64_t next = k + 1 < inPayloads.size()
                               ? file.Position() + 24 + static_cast<int64_t>(inPayloads[k].size())
                               : 0;
      file.Record(1, 0.04 * static_cast<double>(k), inPayloads[k], next);
    }
    // The track numbers must match those passed to Record above, or the names would point at the
    // wrong payloads.
    file.Footer({{0, MavFileBuilder::kInfoTrack}, {1, MavFileBuilder::kJpegTrack}});
    return file.Bytes();
  }
  std::vector<std::string> mFrames;
};

TEST_F(MavJpegTest, AFrameIsTheDecodersPixelsInABufferOfExactlyItsSize) {
  ASSERT_EQ(Open(Container(mFrames)), kQorError_NoError);
  ImageBGRA32 expected;
  // The expected pixels come from decoding the same JPEG bytes directly, so the test does not
  // depend on the exact values a lossy decoder yields.
  ASSERT_EQ(ImageEncoding::DecodeImage(expected, mFrames[1].data(),
                                       static_cast<SInt32>(mFrames[1].size()), 1, nullptr),
            kQorError_NoError);
  // 640 x 480 x 4 is 1228800 bytes, with nothing to spare. One byte less is refused at the end of
  // the test.
  std::vector<UInt8> buffer(1228800);
  AvTime duration;
  const AvTime time = Units(400000);
  ASSERT_EQ(mReader.GetVideoFrame(&time, buffer.data(), 1228800, &duration), kQorError_NoError);
  EXPECT_EQ(0, std::memcmp(buffer.data(), expected.GetPixels(), 1228800));
  EXPECT_EQ(duration, Units(400000));
  EXPECT_EQ(mReader.GetVideoFrame(&time, buffer.data(), 1228799, &duration), kQorError_OutOfMemory);
}

TEST_F(MavJpegTest, DamagedFramesAnswerTheDecodersCodeAndOtherSizes8) {
  // The first 40 bytes of a real JPEG followed by filler, so the data starts like an image and
  // then breaks down.
  const std::string damaged = mFrames[0].substr(0, 40) + std::string(200, '\x55');
  ImageBGRA32 scratch;
  const QorError decoderCode = ImageEncoding::DecodeImage(
      scratch, damaged.data(), static_cast<SInt32>(damaged.size()), 1, nullptr);
  // Without this check, a decoder that accepted the damaged bytes would turn the later comparison
  // into a test of success.
  ASSERT_NE(decoderCode, kQorError_NoError);
  ASSERT_EQ(Open(Container({damaged, MavFileBuilder::JpegFrame(1, 320, 240)})), kQorError_NoError);
  std::vector<UInt8> buffer(1228800, 0xEE);
  AvTime duration;
  const AvTime first = Units(0);
  const AvTime second = Units(400000);
  EXPECT_EQ(mReader.GetVideoFrame(&first, buffer.data(), 1228800, &duration), decoderCode);
  EXPECT_EQ(mReader.GetVideoFrame(&second, buffer.data(), 1228800, &duration),
            kQorError_InvalidData);
  EXPECT_EQ(buffer[0], 0xEE);
  // The same bytes as 240 x 320: not the described frame either.
  TemporalMediaMav rotated;
  ASSERT_EQ(rotated.OpenFilePath(Write(Container({MavFileBuilder::JpegFrame(0, 480, 640)}), "r.mav")
                                     .c_str()),
            kQorError_NoError);
  EXPECT_EQ(rotated.GetVideoFrame(&first, buffer.data(), 1228800, &duration), kQorError_InvalidData);
}

TEST_F(MavJpegTest, AFrameWhoseHeaderIsNotTheDescribedSizeIsRefusedBeforeItIsDecoded) {
  // 640 x 480 of data under headers claiming 600 x 480 (it would decode with its data misplaced)
  // and 2000 x 2000 (16 MB, more than the buffer).
  const std::string frame = MavFileBuilder::JpegFrame(0, 640, 480);
  // Changes just the size stated in the JPEG header and leaves the compressed data alone. Note
  // that the height goes before the width in PatchJpegFrame. EXPECT is used because the ASSERT
  // macros cannot return from a function that has a result.
  auto claiming = [&frame](SInt32 inWidth, SInt32 inHeight) {
    qt::Bytes bytes(frame.begin(), frame.end());
    EXPECT_TRUE(qt::PatchJpegFrame(bytes, -1, inHeight, inWidth));
    return std::string(bytes.begin(), bytes.end());
  };
  ASSERT_EQ(Open(Container({claiming(600, 480), claiming(2000, 2000)})), kQorError_NoError);
  std::vector<UInt8> buffer(1228800, 0xEE);
  AvTime duration;
  const AvTime first = Units(0);
  const AvTime second = Units(400000);
  // 600 x 480 x 4 is 1152000 bytes, which fits the buffer, so this frame gets as far as the
  // comparison with the record.
  EXPECT_EQ(mReader.GetVideoFrame(&first, buffer.data(), 1228800, &duration), kQorError_InvalidData);
  EXPECT_TRUE(mLog.Contains("a frame is not of the described size"));
  // 2000 x 2000 x 4 is 16000000 bytes. The capacity check comes first and gives its own code,
  // although this size is not the described one either.
  EXPECT_EQ(mReader.GetVideoFrame(&second, buffer.data(), 1228800, &duration),
            kQorError_OutOfMemory);
  // Neither was decoded: libjpeg never reached their data.
  EXPECT_FALSE(mLog.Contains("Corrupt JPEG data"));
  EXPECT_EQ(buffer[0], 0xEE);
}

}  // namespace
}  // namespace QOR
