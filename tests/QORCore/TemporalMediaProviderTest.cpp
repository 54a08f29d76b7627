// TemporalMediaProvider: choosing and keeping a reader, the host's table first, the formats read
// into the record, and the suite words over a reader or the host's table.
#include "TemporalMediaProvider.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MediaTestSupport.h"
#include "QorPrinters.h"

namespace QOR {
namespace {

using Test::FakeHostMedia;
using Test::MediaScript;
using Test::ReaderFactoryInstaller;

// Base fixture with no reader factory installed, so Open can succeed here only through a host
// table. mLog is declared first, so it is built before the provider and destroyed after it.
class ProviderTest : public ::testing::Test {
 protected:
  QorError Open() { return mProvider.Open(&mSuite, &mInfo); }
  bool LoggedAnError() const {
    for (const auto& entry : mLog.Entries()) {
      if (entry.flags == kLogFlagError) return true;
    }
    return false;
  }

  QOR::Test::LogCapture mLog;
  TemporalMediaProvider mProvider;
  MediaAccessSuite mSuite{};
  BasicMediaInfo mInfo;
};

// Adds a scripted reader behind an installed factory. mScript must precede mFactory, which is
// initialised from it, and both go before the base's provider at teardown. The fixture's share of
// the script lets a test change answers between calls and count readers after they are gone.
class ReaderProviderTest : public ProviderTest {
 protected:
  std::shared_ptr<MediaScript> mScript = std::make_shared<MediaScript>();
  ReaderFactoryInstaller mFactory{mScript};
};

// A path with no factory to serve it is a quiet failure: no error entry is logged, the caller's
// suite keeps a null context and the provider's own suite has no functions.
TEST_F(ProviderTest, WithoutAReaderFactoryAnswers10Silently) {
  mProvider.SetAssetPath("/media/clip.mov");
  EXPECT_EQ(Open(), kQorError_NotFound);
  EXPECT_FALSE(LoggedAnError());
  EXPECT_EQ(mSuite.context, nullptr);
  EXPECT_EQ(mProvider.GetSuite().GetVideoFormat, nullptr);
}

// Unlike the case above, having neither a path nor a host table does leave a message in the log.
TEST_F(ProviderTest, NeitherPathNorHostTableLogs) {
  EXPECT_EQ(Open(), kQorError_NotFound);
  EXPECT_TRUE(mLog.Contains("QORCore: no media access module ('framewright') available"));
}

// The record is filled with stale values first, to show that a failed Open still overwrites it:
// both paths come from the provider, and the width and video flag are reset.
TEST_F(ProviderTest, AFailedOpenStillHandsOutTheProvidersRecord) {
  mProvider.SetAssetPath("/media/clip.mov");
  mProvider.SetDataCachePath("/media/clip.bmf");
  mInfo.mAssetPath = "caller's own";
  mInfo.mVideoWidth = 77;
  mInfo.mHasVideo = true;
  EXPECT_EQ(Open(), kQorError_NotFound);
  EXPECT_STREQ(mInfo.mAssetPath.c_str(), "/media/clip.mov");
  EXPECT_STREQ(mInfo.mDataCachePath.c_str(), "/media/clip.bmf");
  EXPECT_EQ(mInfo.mVideoWidth, 0);
  EXPECT_FALSE(mInfo.mHasVideo);
}

// A working reader factory is installed beside the host table, so the empty request list proves
// precedence and not just the lack of an alternative.
TEST_F(ProviderTest, TheHostTableWinsAndIsCalledWithItself) {
  std::shared_ptr<MediaScript> script = std::make_shared<MediaScript>();
  ReaderFactoryInstaller factory(script);
  FakeHostMedia host;
  mProvider.SetAssetPath("/media/clip.wav");
  mProvider.SetHostMediaCallbacks(&host.table);
  ASSERT_EQ(Open(), kQorError_NoError);
  EXPECT_TRUE(factory.requests.empty()) << "no reader is made beside a host table";
  EXPECT_EQ(mInfo.mVideoWidth, 320);
  EXPECT_EQ(mInfo.mVideoHeight, 240);
  EXPECT_EQ(mInfo.mMaxVideoBytes, 320 * 240 * 4);
  EXPECT_EQ(mInfo.mAssetEndTime, SFrac64(3, 1));
  EXPECT_EQ(mInfo.mFrameRate.GetNum(), 30000);
  EXPECT_EQ(mInfo.mAudioChannels, 1);
  EXPECT_EQ(mInfo.mAudioSampleRate, 44100);
  EXPECT_EQ(mInfo.mAudioDuration, SFrac64(3, 1));
  EXPECT_EQ(mInfo.mMaxAudioBytes, 1764);
  EXPECT_TRUE(mInfo.mHasVideo);
  EXPECT_TRUE(mInfo.mHasAudio);
  EXPECT_EQ(mSuite.context, &mProvider);

  // Open has already called the host, so its records are cleared to leave only the calls made
  // through the suite.
  host.calls.clear();
  host.firstArguments.clear();
  host.frameAnswer = 12;
  const SFrac64 time(1, 2);
  // Over a host table the suite adds no checks of its own: null pointers go through unchanged and
  // the host's answer 12 comes back as it is.
  EXPECT_EQ(mSuite.GetVideoFrame(&mSuite, &time, nullptr, 99, nullptr), 12);
  EXPECT_EQ(host.lastPointers, std::vector<const void*>({&time, nullptr, nullptr}));
  SInt32 bytes = 5;
  EXPECT_EQ(mSuite.GetAudioFrame(&mSuite, nullptr, &bytes, &bytes, nullptr, nullptr), 12);
  EXPECT_EQ(host.lastPointers,
            std::vector<const void*>({nullptr, &bytes, &bytes, nullptr, nullptr}));
  // During Open a video answer of 4 only clears a flag; through the suite the same answer reaches
  // the caller.
  host.videoFormatAnswer = 4;
  EXPECT_EQ(mSuite.GetVideoFormat(&mSuite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            4);
  EXPECT_EQ(mSuite.GetAudioFormat(&mSuite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(host.calls, std::vector<std::string>({"GetVideoFrame 99", "GetAudioFrame",
                                                  "GetVideoFormat", "GetAudioFormat"}));
  // The caller passes its own suite block, but the host must receive its own table as first
  // argument, both here and in each of the other calls.
  for (const void* first : host.firstArguments) EXPECT_EQ(first, &host.table);
}

// Answers of the two format calls, paired with the flags that Open must then report.
struct FlagCase {
  QorError video;
  QorError audio;
  bool hasVideo;
  bool hasAudio;
};
// The codes count only for their own stream: 4 clears video and 16 clears audio, so {4, 16} clears
// both while the swapped {16, 4} clears neither. Other nonzero answers, such as 12 and 13, leave
// both flags set.
const FlagCase kFlagCases[] = {
    {0, 0, true, true},  {4, 16, false, false}, {1, 2, true, true},
    {16, 4, true, true}, {12, 13, true, true},  {4, 0, false, true},
};

TEST_F(ProviderTest, OnlyFourAndSixteenClearTheHostsFlags) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(std::to_string(c.video) + " " + std::to_string(c.audio));
    FakeHostMedia host;
    host.videoFormatAnswer = c.video;
    host.audioFormatAnswer = c.audio;
    // Each case gets a new provider but shares mInfo, so flags cleared by one case must be set
    // again by the next. The null suite shows that Open can fill the record alone.
    TemporalMediaProvider provider;
    provider.SetHostMediaCallbacks(&host.table);
    ASSERT_EQ(provider.Open(nullptr, &mInfo), kQorError_NoError);
    EXPECT_EQ(mInfo.mHasVideo, c.hasVideo);
    EXPECT_EQ(mInfo.mHasAudio, c.hasAudio);
  }
}

// Runs the same table over a reader, so both sources are held to one rule. Open succeeds in each
// case, even when both format calls answer nonzero.
TEST_F(ReaderProviderTest, OnlyFourAndSixteenClearTheReadersFlags) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(std::to_string(c.video) + " " + std::to_string(c.audio));
    mScript->videoFormatAnswer = c.video;
    mScript->audioFormatAnswer = c.audio;
    TemporalMediaProvider provider;
    provider.SetAssetPath("/media/clip.mav");
    ASSERT_EQ(provider.Open(nullptr, &mInfo), kQorError_NoError);
    EXPECT_EQ(mInfo.mHasVideo, c.hasVideo);
    EXPECT_EQ(mInfo.mHasAudio, c.hasAudio);
  }
}

TEST_F(ReaderProviderTest, TheReadersFormatsFillTheRecord) {
  // The folder source is consulted when a reader is made: the factory's request records the asset
  // path and this folder together.
  SetMediaParentFolderSource([] { return UTF8String("/opt/host/"); });
  mProvider.SetAssetPath("/media/clip.mav");
  ASSERT_EQ(Open(), kQorError_NoError);
  // The source is set through a free function and not through the fixture, so it has to be cleared
  // by hand to keep it from later tests.
  SetMediaParentFolderSource(nullptr);
  EXPECT_EQ(mFactory.requests, std::vector<std::string>({"/media/clip.mav | /opt/host/"}));
  // The order is part of the check: the reader opens its path before it is asked for the video
  // format and then the audio format, once each.
  EXPECT_EQ(mScript->calls, std::vector<std::string>({"OpenFilePath /media/clip.mav",
                                                      "GetVideoFormat", "GetAudioFormat"}));
  EXPECT_EQ(mInfo.mVideoWidth, 640);
  EXPECT_EQ(mInfo.mVideoHeight, 480);
  EXPECT_EQ(mInfo.mMaxVideoBytes, 640 * 480 * 4);
  EXPECT_EQ(mInfo.mFrameRate, SFrac64(25, 1));
  EXPECT_EQ(mInfo.mAssetEndTime, AvTime(2.0));
  EXPECT_EQ(mInfo.mAudioDuration, AvTime(2.0));
  EXPECT_EQ(mInfo.mAudioChannels, 2);
  EXPECT_EQ(mInfo.mMaxAudioBytes, 7680);
  // A denominator of -1 marks an invalid time. Open does not derive the frame duration from the
  // rate, although 25/1 would give 0.04 s.
  EXPECT_EQ(mInfo.mFrameDuration.GetDenom(), -1) << "left to the reader's frames";
  EXPECT_EQ(mSuite.context, &mProvider);
  EXPECT_EQ(mSuite.GetVideoFrame, mProvider.GetSuite().GetVideoFrame);
}

// Without video there is no frame rate to step by, so Open supplies a frame duration of 0.04 s and
// takes the asset's end from the audio duration, here 3.5 s.
TEST_F(ReaderProviderTest, AudioOnlyMediaStepsIn40Milliseconds) {
  mScript->videoFormatAnswer = kQorError_NoVideo;
  mScript->writeVideoFormat = false;
  mScript->audioDuration = AvTime(3.5);
  mProvider.SetAssetPath("/media/voice.wav");
  ASSERT_EQ(Open(), kQorError_NoError);
  EXPECT_FALSE(mInfo.mHasVideo);
  EXPECT_TRUE(mInfo.mHasAudio);
  EXPECT_EQ(mInfo.mFrameDuration, AvTime(0.04));
  EXPECT_EQ(mInfo.mFrameDuration.GetDenom(), SFrac64::kSecondsDenominator);
  EXPECT_EQ(mInfo.mMaxVideoBytes, 0);
  EXPECT_EQ(mInfo.mAssetEndTime, AvTime(3.5));
}

// Open answers file-not-found in place of the reader's own invalid-data code and destroys the
// reader. Since none is kept, a retry asks the factory again. After the third, successful attempt
// exactly one reader is alive.
TEST_F(ReaderProviderTest, AReaderThatRefusedItsPathIsNotKept) {
  mScript->openAnswer = kQorError_InvalidData;
  mProvider.SetAssetPath("/media/broken.mav");
  EXPECT_EQ(Open(), kQorError_FileNotFound);
  EXPECT_EQ(mScript->destroyed, 1);
  EXPECT_EQ(mProvider.GetReader(), nullptr);
  EXPECT_EQ(Open(), kQorError_FileNotFound) << "a retry fails again";
  EXPECT_EQ(mFactory.requests.size(), 2u);
  mScript->openAnswer = kQorError_NoError;
  EXPECT_EQ(Open(), kQorError_NoError);
  EXPECT_EQ(mScript->created - mScript->destroyed, 1);
}

TEST_F(ReaderProviderTest, AReaderStaysForItsAssetAndIsReplacedForAnother) {
  mProvider.SetAssetPath("/media/a.mav");
  ASSERT_EQ(Open(), kQorError_NoError);
  ASSERT_EQ(Open(), kQorError_NoError);
  EXPECT_EQ(mScript->created, 1) << "the same asset keeps its reader";
  // One OpenFilePath plus two format calls for each of the two Opens makes five, so a kept reader
  // is not opened again.
  EXPECT_EQ(mScript->calls.size(), 5u) << "the formats are read again";
  // A changed path takes effect at the next Open, which makes a second reader and destroys the
  // first.
  mProvider.SetAssetPath("/media/b.mav");
  ASSERT_EQ(Open(), kQorError_NoError);
  EXPECT_EQ(mScript->created, 2);
  EXPECT_EQ(mScript->destroyed, 1);
  EXPECT_EQ(mFactory.requests.back(), "/media/b.mav | ");
  mProvider.SetAssetPath("");
  EXPECT_EQ(Open(), kQorError_NotFound);
  EXPECT_EQ(mScript->destroyed, 2);
}

// The inner scope ends the provider's life while mScript lives on to count the destruction. Both
// outputs of Open may be null.
TEST_F(ReaderProviderTest, TheProviderDeletesItsReader) {
  {
    TemporalMediaProvider provider;
    provider.SetAssetPath("/media/a.mav");
    ASSERT_EQ(provider.Open(nullptr, nullptr), kQorError_NoError);
    EXPECT_EQ(mScript->destroyed, 0);
  }
  EXPECT_EQ(mScript->destroyed, 1);
}

TEST_F(ReaderProviderTest, SuiteWordsOverAReader) {
  mProvider.SetAssetPath("/media/a.mav");
  ASSERT_EQ(Open(), kQorError_NoError);
  // Drops the three calls made by Open, so the list compared further down starts with the suite's
  // own.
  mScript->calls.clear();

  // Null integer outputs are the provider's own; output times come back whatever the answer.
  EXPECT_EQ(mSuite.GetVideoFormat(&mSuite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kQorError_NoError);
  SFrac64 duration(1, 1);
  SInt32 channels = 0;
  EXPECT_EQ(
      mSuite.GetAudioFormat(&mSuite, &channels, nullptr, nullptr, nullptr, &duration, nullptr),
      kQorError_NoError);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(duration, AvTime(2.0));

  // The error answer must not hold back the outputs: the duration 9/9 is replaced by 0.04 s, and
  // the first buffer byte has been written.
  mScript->videoFrameAnswer = kQorError_NoVideo;
  const SFrac64 time(3, 25);
  SFrac64 frameDuration(9, 9);
  UInt8 buffer[8] = {};
  EXPECT_EQ(mSuite.GetVideoFrame(&mSuite, &time, buffer, 8, &frameDuration), kQorError_NoVideo);
  EXPECT_EQ(frameDuration, AvTime(0.04));
  EXPECT_EQ(buffer[0], 1);
  // With the reader writing no times, the 0.04 s left from the previous call must not survive, or
  // the caller would take it for this frame's duration.
  mScript->writeTimes = false;
  EXPECT_EQ(mSuite.GetVideoFrame(&mSuite, &time, buffer, 8, &frameDuration), kQorError_NoVideo);
  EXPECT_EQ(frameDuration.GetDenom(), -1) << "preset invalid, then copied out";

  // A null byte count reaches the reader as capacity 0, even though a buffer is given. The preset
  // 5/1 shows that the start time is overwritten.
  SFrac64 start(5, 1);
  SFrac64 chunk(5, 1);
  EXPECT_EQ(mSuite.GetAudioFrame(&mSuite, &time, nullptr, buffer, &start, &chunk),
            kQorError_NoError);
  EXPECT_EQ(mScript->lastAudioCapacity, 0);
  EXPECT_EQ(start.GetDenom(), -1);
  mScript->writeTimes = true;
  // The byte count works both ways: 8 goes in as the capacity, and the reader's count of 100 comes
  // back unchanged.
  SInt32 bytes = 8;
  EXPECT_EQ(mSuite.GetAudioFrame(&mSuite, &time, &bytes, buffer, nullptr, &chunk),
            kQorError_NoError);
  EXPECT_EQ(mScript->lastAudioCapacity, 8);
  EXPECT_EQ(bytes, 100);
  EXPECT_EQ(chunk, AvTime(0.02));
  EXPECT_EQ(mScript->calls,
            std::vector<std::string>({"GetVideoFormat", "GetAudioFormat", "GetVideoFrame 3/25 8",
                                      "GetVideoFrame 3/25 8", "GetAudioFrame 3/25",
                                      "GetAudioFrame 3/25"}));
  // Over a reader a null time is refused, whereas a host table is handed the null.
  EXPECT_EQ(mSuite.GetVideoFrame(&mSuite, nullptr, buffer, 8, nullptr), kQorError_InvalidParameter);
}

// Separates two failures: a null suite pointer is an invalid parameter, while a block without a
// context answers not found.
TEST_F(ReaderProviderTest, SuiteWordsRefuseBadBlocks) {
  mProvider.SetAssetPath("/media/a.mav");
  ASSERT_EQ(Open(), kQorError_NoError);
  const SFrac64 time(0, 1);
  EXPECT_EQ(mSuite.GetVideoFrame(nullptr, &time, nullptr, 0, nullptr), kQorError_InvalidParameter);
  EXPECT_EQ(mSuite.GetAudioFrame(nullptr, &time, nullptr, nullptr, nullptr, nullptr),
            kQorError_InvalidParameter);
  EXPECT_EQ(mSuite.GetVideoFormat(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kQorError_InvalidParameter);
  EXPECT_EQ(mSuite.GetAudioFormat(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kQorError_InvalidParameter);
  // Copies the live block and removes only the context, so the function pointers remain callable.
  MediaAccessSuite empty = mSuite;
  empty.context = nullptr;
  EXPECT_EQ(empty.GetVideoFrame(&empty, &time, nullptr, 0, nullptr), kQorError_NotFound);
}

TEST_F(ReaderProviderTest, AThrowingReaderStopsAtTheSuite) {
  mProvider.SetAssetPath("/media/a.mav");
  ASSERT_EQ(Open(), kQorError_NoError);
  const SFrac64 time(0, 1);
  // Set only after Open has succeeded, so the exception arises inside the suite call.
  mScript->throwing = MediaScript::Throw::kRuntimeError;
  EXPECT_EQ(mSuite.GetVideoFrame(&mSuite, &time, nullptr, 0, nullptr), kQorError_Exception);
  EXPECT_EQ(mSuite.GetAudioFormat(&mSuite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kQorError_Exception);
  mScript->throwing = MediaScript::Throw::kBadAlloc;
  EXPECT_EQ(mSuite.GetAudioFrame(&mSuite, &time, nullptr, nullptr, nullptr, nullptr),
            kQorError_OutOfMemory);
  EXPECT_EQ(mSuite.GetVideoFormat(&mSuite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kQorError_OutOfMemory);
  // Each of the four suite functions threw once, and each must have logged its own line.
  EXPECT_EQ(mLog.Count("exception caught in MediaAccessSuite::"), 4u);
}

}  // namespace
}  // namespace QOR
