// The reader choice and its installation: .mav, .wav or the media-access module by the last path
// component, refusals, and the media provider over the installed readers.
#include "MediaAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "BasicMediaInfo.h"
#include "CExtMediaAccess.h"
#include "LogCapture.h"
#include "MavFileBuilder.h"
#include "MediaAccessTestSupport.h"
#include "QorPrinters.h"
#include "TemporalMediaMav.h"
#include "TemporalMediaProvider.h"
#include "TemporalMediaWave.h"
#include "WaveFileBuilder.h"

namespace QOR {
namespace {

namespace qt = QOR::Test;

// Checks which reader a path gets, first by calling CreateTemporalMediaReader directly and then
// through TemporalMediaProvider, which reaches the readers through what InstallMediaAccess sets
// up. The direct calls pass the parent folder as an argument, while the provider's path gets it
// from a callback. That callback is a plain function without access to the fixture, so the folder
// is kept in this global, which SetUp fills before either path is used.
std::string gParentFolder;
UTF8String ParentFolderForTests() { return UTF8String(gParentFolder); }

class MediaAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gParentFolder = qt::ParentFolder(mTemp);
    InstallMediaAccess();
    // The earlier source is read after InstallMediaAccess has run, so TearDown puts back what was
    // in place at that point, not what was there before the install.
    mPreviousSource = SetMediaParentFolderSource(ParentFolderForTests);
  }
  void TearDown() override {
    SetTemporalMediaReaderFactory(nullptr);
    SetMediaParentFolderSource(mPreviousSource);
    CExtMediaAccess::ReleaseProcessModule();
  }
  QorError Choose(const std::string& inPath, std::unique_ptr<ITemporalMedia>& outReader) {
    return CreateTemporalMediaReader(inPath, gParentFolder, outReader);
  }
  // 50 frames of 0.04 s make the 2.0 s that the provider test expects as the end time. The file
  // also gets an audio track, so that test can show that it is not reported.
  std::string Mav(const std::string& inName) {
    return mTemp.WriteFile(inName, qt::MavFileBuilder()
                                       .Frames(qt::MavFrameKind::kRaw, 50, 0.04)
                                       .AudioTrack(1)
                                       .Bytes());
  }
  std::string Wave(const std::string& inName) {
    return mTemp.WriteFile(inName, qt::BuildWave(qt::Pcm16Layout(1, 44100, 2.25)));
  }

  qt::TempFolder mTemp;
  qt::LogCapture mLog;
  MediaParentFolderSource mPreviousSource = nullptr;
};

TEST_F(MediaAccessTest, TheLastPathComponentChoosesTheReader) {
  std::unique_ptr<ITemporalMedia> reader;
  // The file holds MAV data and its name contains both markers: ".mav" wins although ".wav" is the
  // real extension. The next case finds ".wav" in the middle of a name too, so the choice does not
  // rest on the extension alone.
  ASSERT_EQ(Choose(Mav("clip.mav.wav"), reader), kQorError_NoError);
  EXPECT_NE(dynamic_cast<TemporalMediaMav*>(reader.get()), nullptr);
  ASSERT_EQ(Choose(Wave("clip.wav.mp4"), reader), kQorError_NoError);
  EXPECT_NE(dynamic_cast<TemporalMediaWave*>(reader.get()), nullptr);
  // A dotted folder lends nothing: without a module this path has no reader.
  const std::string inFolder = Mav("b.mav/clip.mp4");
  // reader still holds the wave reader from above, so the null check that follows also shows that
  // a failed choice clears its output.
  EXPECT_EQ(Choose(inFolder, reader), kQorError_NotFound);
  EXPECT_EQ(reader, nullptr);
  qt::InstallModule(mTemp, QOR_TEST_MODULE_MA_GENERIC, "generic.mediaaccess");
  ASSERT_EQ(Choose(inFolder, reader), kQorError_NoError);
  EXPECT_NE(dynamic_cast<CExtMediaAccess*>(reader.get()), nullptr);
}

TEST_F(MediaAccessTest, ARefusalAnswers3AndHandsOutNoReader) {
  std::unique_ptr<ITemporalMedia> reader;
  const std::string wave = mTemp / "missing.wav";
  EXPECT_EQ(Choose(wave, reader), kQorError_FileNotFound);
  EXPECT_EQ(reader, nullptr);
  EXPECT_TRUE(mLog.Contains("QORMediaAccess: " + wave + ": the reader refused it (error 3)"));
  const std::string notMav = mTemp.WriteFile("text.mav", "plain text");
  // This file exists, but content that its reader refuses gets the same code as the missing file
  // above.
  EXPECT_EQ(Choose(notMav, reader), kQorError_FileNotFound);
  EXPECT_EQ(reader, nullptr);
  qt::InstallModule(mTemp, QOR_TEST_MODULE_MA_OPEN3, "open3.mediaaccess");
  EXPECT_EQ(Choose(mTemp / "clip.mp4", reader), kQorError_FileNotFound);
  EXPECT_EQ(reader, nullptr);
  // The refused reader went, and with it the module.
  EXPECT_FALSE(CExtMediaAccess::IsModuleBound());
}

TEST_F(MediaAccessTest, ThroughTheProviderAMavHasVideoAndNoAudio) {
  TemporalMediaProvider provider;
  provider.SetAssetPath(Mav("clip.mav").c_str());
  MediaAccessSuite suite{};
  BasicMediaInfo info;
  ASSERT_EQ(provider.Open(&suite, &info), kQorError_NoError);
  EXPECT_TRUE(info.mHasVideo);
  EXPECT_FALSE(info.mHasAudio);
  EXPECT_EQ(info.mVideoWidth, 4);
  EXPECT_EQ(info.mVideoHeight, 2);
  EXPECT_EQ(info.mAssetEndTime, AvTime(2.0));
  std::vector<UInt8> frame(32);
  // 3 * 400000 / 10000000 is 0.12 s, which at 0.04 s a frame is the start of frame 3. The 32-byte
  // buffer fits one picture of 4 x 2 pixels at 4 bytes each.
  SFrac64 time(3 * 400000, 10000000);
  SFrac64 duration;
  ASSERT_EQ(suite.GetVideoFrame(&suite, &time, frame.data(), 32, &duration), kQorError_NoError);
  EXPECT_EQ(qt::MavFileBuilder::RawFrameIndex(frame.data()), 3u);
}

TEST_F(MediaAccessTest, ThroughTheProviderAWaveIsAudioOnly) {
  TemporalMediaProvider provider;
  provider.SetAssetPath(Wave("clip.wav").c_str());
  MediaAccessSuite suite{};
  BasicMediaInfo info;
  ASSERT_EQ(provider.Open(&suite, &info), kQorError_NoError);
  EXPECT_FALSE(info.mHasVideo);
  EXPECT_TRUE(info.mHasAudio);
  EXPECT_EQ(info.mAssetEndTime, AvTime(2.25));
  EXPECT_EQ(info.mFrameDuration, AvTime(0.04));
  // One second of sound: 44100 samples * 1 channel * 2 bytes = 88200. The file lasts 2.25 s, so a
  // read from time 0 can fill the whole buffer.
  EXPECT_EQ(info.mMaxAudioBytes, 88200);
  std::vector<UInt8> audio(88200);
  SInt32 bytes = 88200;
  SFrac64 time(0, 1), start, length;
  ASSERT_EQ(suite.GetAudioFrame(&suite, &time, &bytes, audio.data(), &start, &length),
            kQorError_NoError);
  EXPECT_EQ(bytes, 88200);
}

TEST_F(MediaAccessTest, ThroughTheProviderAModuleWithoutAFolderAnswers10) {
  TemporalMediaProvider provider;
  provider.SetAssetPath((mTemp / "clip.mp4").c_str());
  MediaAccessSuite suite{};
  BasicMediaInfo info;
  EXPECT_EQ(provider.Open(&suite, &info), kQorError_NotFound);
  qt::InstallModule(mTemp, QOR_TEST_MODULE_MA_GENERIC, "generic.mediaaccess");
  // The same provider is opened again after its failure, so a failed Open must not stick. No
  // clip.mp4 was written; the width of 8 comes from the module.
  ASSERT_EQ(provider.Open(&suite, &info), kQorError_NoError);
  EXPECT_TRUE(info.mHasVideo);
  EXPECT_TRUE(info.mHasAudio);
  EXPECT_EQ(info.mVideoWidth, 8);
}

}  // namespace
}  // namespace QOR
