// QORPluginHost: registration and lookup, the media-format offer, the frame window and ring, the
// samples of each frame (read back from the data cache), the end of the media and of the ingest.
#include "QORPluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DataCache.h"
#include "DataCacheEx.h"
#include "DataCacheTestSupport.h"
#include "PluginInstance.h"
#include "PluginManager.h"
#include "PluginTestSupport.h"
#include "PropertyListTestSupport.h"
#include "QorPrinters.h"

namespace QOR {
namespace {

using Test::Golden;
using Test::M;

// A frame is 4 * 2 * 4 = 32 bytes. Its first four bytes are the first pixel, which is where Feed
// writes the frame's index, so a test can tell from firstPixel which frame an analyzer saw.
constexpr SInt32 kWidth = 4;
constexpr SInt32 kHeight = 2;
constexpr SInt32 kFrameBytes = kWidth * kHeight * 4;
constexpr SInt32 kAudioBytes = 16;

// One sample read back from the file. The payload is a copy of its own, so it outlives the reader
// and the DataCacheSample that Stored takes it from.
struct StoredSample {
  Float64 seconds;
  std::vector<UInt8> payload;
  TestPluginFrameOutput Frame() const {
    TestPluginFrameOutput frame{};
    // A payload of another size fails the test here and gives a zeroed frame, so memcpy never
    // reads past the end of a short or empty payload.
    EXPECT_EQ(payload.size(), sizeof(frame));
    if (payload.size() == sizeof(frame)) std::memcpy(&frame, payload.data(), sizeof(frame));
    return frame;
  }
};

// A window covers the behind frames, the frame itself and the ahead frames: Window(1, 2) means
// four frames. The remaining fields stay zero, so a test sets only the codes and modes it is
// about.
TestPluginUidConfig Window(SInt32 inBehind, SInt32 inAhead) {
  TestPluginUidConfig config{};
  config.framesBehind = inBehind;
  config.framesAhead = inAhead;
  return config;
}

// The usual order in a test is Configure, MakeHost, Initialize, Feed, then Stored. The host writes
// into mCache, and Stored commits that cache before it reads the file through a second one.
class PluginHostTest : public QOR::Test::DataCacheFolderTest {
 protected:
  PluginHostTest()
      : mLibraryPath(mPlugins.Install("testplugin_media", "media.dll")),
        mManager(std::make_shared<PluginManager>()) {
    mManager->SetFolder(mPlugins.Folder().c_str());
    mManager->Load(PluginManager::kScanDepth);
    mLibrary = std::make_unique<QOR::Test::TestPluginLibrary>(mLibraryPath);
    EXPECT_EQ(mCache.Open(Path(), true), true);
  }
  // The host goes first, while the cache it points to and the plugin library still exist. Only
  // then are the instances that are still alive freed, so the host never holds one that has been
  // freed under it.
  ~PluginHostTest() override {
    mHost.reset();
    mLibrary->FreeLiveInstances();
  }

  // Settings are kept per UID in the library, not in the host, so they carry over to the next host
  // of the same test. A loop over cases has to configure its UID again in each turn.
  void Configure(const char* inUID, const TestPluginUidConfig& inConfig) {
    mLibrary->SetUidConfig(inUID, &inConfig);
  }
  QORPluginHost& MakeHost(const QORPluginHost::UIDSet& inRequired) {
    // The new host is built before the assignment destroys the old one, so for a moment both exist
    // on the same cache. References returned by earlier calls dangle afterwards.
    mHost = std::make_unique<QORPluginHost>(&mCache, inRequired, mManager);
    return *mHost;
  }

  // kFrames frames of 1/25 s each; the media ends with the last.
  static BasicMediaInfo Media(SInt32 inFrames = 10) {
    // With the default of ten frames the last one starts at 9/25 s and ends at 10/25 s, exactly
    // the asset end. Tests that feed fewer frames therefore never reach the end of the media and
    // get no end mark.
    BasicMediaInfo media;
    media.mHasVideo = true;
    media.mVideoWidth = kWidth;
    media.mVideoHeight = kHeight;
    media.mMaxVideoBytes = kFrameBytes;
    media.mFrameRate = SFrac64(25, 1);
    media.mFrameDuration = SFrac64(1, 25);
    media.mAssetEndTime = SFrac64(inFrames, 25);
    media.mHasAudio = true;
    media.mAudioChannels = 2;
    media.mAudioSampleRate = 8000;
    media.mAudioSampleSize = 2;
    media.mMaxAudioBytes = kAudioBytes;
    return media;
  }

  // Frames inFirst .. inFirst + inCount - 1 at i/25 s: each frame's first bytes hold its index,
  // its audio the bytes index, index + 1, ...
  void Feed(SInt32 inFirst, SInt32 inCount, bool inAudioOnly = false,
            const PropertyList* inExtra = nullptr) {
    for (SInt32 i = inFirst; i < inFirst + inCount; ++i) {
      void* video = nullptr;
      void* audio = nullptr;
      SInt32 videoSize = 0;
      SInt32 audioSize = 0;
      // The buffers are fetched anew for each frame because ProcessFrame rotates the ring, so the
      // pointers of the previous turn are no longer the front. A failing ASSERT leaves only Feed;
      // the calling test goes on.
      ASSERT_EQ(mHost->GetFrameBuffers(&video, &videoSize, &audio, &audioSize), kQorError_NoError);
      ASSERT_GE(videoSize, 4);
      const UInt32 index = static_cast<UInt32>(i);
      std::memcpy(video, &index, 4);
      SInt32 audioBytes = 0;
      // Media without audio gives a null buffer, and audioBytes then stays 0. Otherwise the whole
      // block is filled: for frame 3 the bytes are 3, 4, ... 18.
      if (audio != nullptr) {
        for (SInt32 b = 0; b < audioSize; ++b) static_cast<UInt8*>(audio)[b] = UInt8(i + b);
        audioBytes = audioSize;
      }
      const SFrac64 time(i, 25);
      // The same instant as the frame time but written with another denominator, so a test can
      // tell the two apart: frame 3 has 3/25 and 6/50.
      const SFrac64 audioTime(i * 2, 50);
      ASSERT_EQ(mHost->ProcessFrame(&time, &audioTime, audioBytes, inAudioOnly, inExtra),
                kQorError_NoError);
    }
  }

  // Commits and reads every sample of each track.
  std::map<std::string, std::vector<StoredSample>> Stored(const std::vector<std::string>& inUIDs) {
    std::map<std::string, std::vector<StoredSample>> stored;
    // Reading goes through a second cache on the same path, so the tests see what reached the
    // file, not what mCache holds in memory. EXPECT is used throughout because ASSERT cannot
    // return from a function that has a result.
    EXPECT_TRUE(mCache.Commit());
    DataCache reader(4096);
    SInt32 error = 0;
    EXPECT_TRUE(reader.Open(Path(), false, &error));
    for (const std::string& uid : inUIDs) {
      // The entry is made before the track is looked up, so a UID without a track gives an empty
      // vector and the tests can simply check its size.
      std::vector<StoredSample>& samples = stored[uid];
      if (!reader.HasUid(uid)) continue;
      const SInt32 key = reader.GetKeyFromUid(uid);
      for (SInt32 i = 0; i < reader.GetSampleCount(key); ++i) {
        DataCacheSample sample;
        EXPECT_TRUE(reader.ReadSampleByIndex(key, i, sample));
        samples.push_back({sample.GetTime().GetFloat64(),
                           std::vector<UInt8>(sample.GetData(),
                                              sample.GetData() + sample.GetSize())});
      }
    }
    reader.CloseReadOnly();
    return stored;
  }

  // Members are initialised in this order, and the constructor calls mPlugins.Install to get
  // mLibraryPath, so mPlugins has to stay ahead of it. mHost stays behind mCache because it keeps
  // a pointer to it.
  QOR::Test::PluginFolder mPlugins;
  std::string mLibraryPath;
  std::shared_ptr<PluginManager> mManager;
  std::unique_ptr<QOR::Test::TestPluginLibrary> mLibrary;
  DataCacheEx mCache;
  std::unique_ptr<QORPluginHost> mHost;
};

// ---- Registration ----------------------------------------------------------------------------

TEST_F(PluginHostTest, TwoUIDsOfOneInstanceGiveOneInstance) {
  // The constructor finds the second UID already provided by the instance made for the first, so
  // only one is created. Registration covers all the UIDs the instance provides, which is why the
  // third one is found below without having been asked for.
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_MULTI, TESTPLUGIN_UID_MULTI_SECOND});
  EXPECT_EQ(host.GetInstanceCount(), 1u);
  EXPECT_EQ(mLibrary->Counts().create, 1);
  // Starts at a value that is not an expected answer, so a lookup that left it untouched would
  // show.
  SInt32 error = -1;
  auto first = host.GetPluginForUid(TESTPLUGIN_UID_MULTI, &error);
  EXPECT_EQ(error, kQorError_NoError);
  EXPECT_EQ(host.GetPluginForUid(TESTPLUGIN_UID_MULTI_SECOND, &error), first);
  EXPECT_EQ(host.GetPluginForUid(TESTPLUGIN_UID_MULTI_REQUIRED, &error), first);
  EXPECT_TRUE(first);
  EXPECT_FALSE(mLog.Contains("QORCore:"));
}

// A second instance of a plugin whose UIDs are taken is refused as a whole: the count stays at 2
// (the first multi instance and the analyzer) and the lookup still does not lead to the newcomer.
TEST_F(PluginHostTest, AProvidedUIDHeldAlreadyRefusesTheInstance) {
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_MULTI});
  std::shared_ptr<PluginInstance> analyzer;
  ASSERT_EQ(mManager->CreatePluginInstance(TESTPLUGIN_UID_ANALYZER, analyzer), kQorError_NoError);
  EXPECT_EQ(host.RegisterPlugin(analyzer), kQorError_NoError);
  std::shared_ptr<PluginInstance> second;
  ASSERT_EQ(mManager->CreatePluginInstance(TESTPLUGIN_UID_MULTI_SECOND, second), kQorError_NoError);
  EXPECT_EQ(host.RegisterPlugin(second), kQorError_Failure);
  EXPECT_TRUE(mLog.Contains("ASSERT FAILED: assertResult"));
  EXPECT_EQ(host.GetInstanceCount(), 2u);
  SInt32 error = 0;
  EXPECT_NE(host.GetPluginForUid(TESTPLUGIN_UID_MULTI_REQUIRED, &error), second);
  EXPECT_EQ(host.GetPluginForUid(TESTPLUGIN_UID_ANALYZER, &error), analyzer);
  EXPECT_EQ(host.RegisterPlugin(nullptr), kQorError_PluginNotAvailable);
}

// The two UIDs are treated differently: the internal one is passed over without a message, the
// unknown one is logged. Neither stops the constructor, and the host is left with no instances.
TEST_F(PluginHostTest, UIDsWithoutAPlugin) {
  QORPluginHost& host = MakeHost({"QORInternal.Version", "test.unknown"});
  EXPECT_EQ(host.GetInstanceCount(), 0u);
  EXPECT_TRUE(mLog.Contains("QORCore: Plugin with UID=test.unknown can't be registered."));
  EXPECT_FALSE(mLog.Contains("QORInternal.Version"));
  SInt32 error = 0;
  EXPECT_FALSE(host.GetPluginForUid("test.unknown", &error));
  EXPECT_EQ(error, kQorError_PluginNotAvailable);
  EXPECT_TRUE(mLog.Contains("this should never happen"));
}

TEST_F(PluginHostTest, NoRequiredUIDs) {
  QORPluginHost& host = MakeHost({});
  EXPECT_TRUE(mLog.Contains("list of required uids is not provided"));
  // The constructor has already logged this text. Without the clearing, the last check would pass
  // even if Initialize logged nothing.
  mLog.Clear();
  EXPECT_EQ(host.Initialize(Media(), {}, {}), kQorError_InvalidParameter);
  EXPECT_TRUE(mLog.Contains("list of required uids is not provided"));
}

// Initialize replaces the instances before it judges the ingest UIDs: one creation by the
// constructor and one here make two, with the first instance destroyed. The width is already in
// the offer as well, yet the refusal leaves the host uninitialised, so it hands out no buffers.
TEST_F(PluginHostTest, AnOnlyRequiredIngestUIDAnswers2AfterTheInstancesAreMadeAgain) {
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_MULTI});
  mLog.Clear();
  EXPECT_EQ(host.Initialize(Media(), {TESTPLUGIN_UID_MULTI_REQUIRED}, {}),
            kQorError_InvalidParameter);
  EXPECT_TRUE(mLog.Entries().empty());
  EXPECT_EQ(mLibrary->Counts().create, 2);
  EXPECT_EQ(mLibrary->Counts().destroy, 1);
  EXPECT_EQ(host.GetMediaFormatCandidate()["width"].GetSInt32(), kWidth);
  EXPECT_EQ(host.GetFrameBuffers(nullptr, nullptr, nullptr, nullptr), kQorError_Failure);
}

// ---- The media-format offer --------------------------------------------------------------------

Golden OfferBytes(SInt32 inWidth, SInt32 inHeight) {
  // The expected bytes of the offer, written out by hand. The number before each text is its
  // length with the ending zero, so "width" has 6. The double is stored with its low word first,
  // hence the 0 ahead of the high word.
  Golden g;
  g.W(M + 5).W(36).Text("VideoFrame_PixelFormat_BGRA_4444_8u");
  g.W(M + 5).W(6).Text("width").W(M + 2).W(static_cast<UInt32>(inWidth));
  g.W(M + 5).W(7).Text("height").W(M + 2).W(static_cast<UInt32>(inHeight));
  g.W(M + 5).W(4).Text("bpp").W(M + 2).W(32);
  g.W(M + 5).W(10).Text("framerate").W(M + 8).W(0).W(0xBFF00000u);  // -1.0
  g.W(M + 5).W(5).Text("data").W(M + 6).W(0);
  return g;
}

// These entries go behind "data", so a full offer holds "framerate" twice: first the -1.0 of
// OfferBytes, then this node.
void AppendAudioAndRate(Golden& g, SInt64 inNom, SInt64 inDenom) {
  // The sizes count the bytes of each node's content. "Nom" takes 12 + 12 = 24 and "Denom" 14 + 12
  // = 26, together 50. The outer node adds 8 for the inner node's head and 8 for its end mark: 66.
  // A change to a name or a value's width changes both numbers.
  g.W(M + 5).W(10).Text("framerate").W(M + 0).W(66).W(M + 0).W(50);
  // A 64-bit value goes low word first, and the high word is written as 0, so this helper only
  // suits values that fit in 32 bits.
  g.W(M + 5).W(4).Text("Nom").W(M + 11).W(static_cast<UInt32>(inNom)).W(0);
  g.W(M + 5).W(6).Text("Denom").W(M + 11).W(static_cast<UInt32>(inDenom)).W(0);
  g.W(M + 9).W(0xAAAABBBB).W(M + 9).W(0xAAAABBBB);
  g.W(M + 5).W(9).Text("channels").W(M + 2).W(2);
  g.W(M + 5).W(11).Text("samplerate").W(M + 2).W(8000);
  g.W(M + 5).W(11).Text("samplesize").W(M + 2).W(2);
  g.W(M + 5).W(19).Text("maxaudiobuffersize").W(M + 2).W(kAudioBytes);
}

// Before any Initialize the size is the placeholder -1 by -1, both in the static offer and in a
// new host's own candidate.
TEST_F(PluginHostTest, TheOfferAsBuilt) {
  EXPECT_EQ(QOR::Test::BytesOf(QORPluginHost::MediaFormatOffer()), OfferBytes(-1, -1).bytes);
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_ANALYZER});
  EXPECT_EQ(QOR::Test::BytesOf(host.GetMediaFormatCandidate()), OfferBytes(-1, -1).bytes);
}

TEST_F(PluginHostTest, WithoutAFrameDurationOnlyTheSizeIsSet) {
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_ANALYZER});
  BasicMediaInfo media = Media();
  // A duration with a zero numerator counts as no duration. The audio entries are then left out
  // along with the rate, even though this media has audio.
  media.mFrameDuration = SFrac64(0, 25);
  ASSERT_EQ(host.Initialize(media, {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  EXPECT_EQ(mLibrary->OfferedCandidate(TESTPLUGIN_UID_ANALYZER), OfferBytes(kWidth, kHeight).bytes);
}

TEST_F(PluginHostTest, WithAFrameDurationTheRateAndAudioFollowAndTheOfferNeverGrows) {
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_ANALYZER});
  ASSERT_EQ(host.Initialize(Media(), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  Golden expected = OfferBytes(kWidth, kHeight);
  AppendAudioAndRate(expected, 25, 1);
  EXPECT_EQ(mLibrary->OfferedCandidate(TESTPLUGIN_UID_ANALYZER), expected.bytes);

  BasicMediaInfo media = Media();
  // Each pass has to start from a fresh offer. If entries were added to the previous one, the
  // candidate read back at the end would carry a rate and audio block for each of the thousand
  // passes instead of a single one.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(host.Initialize(media, {}, {}), kQorError_NoError);
  media.mFrameRate = SFrac64(30000, 1001);
  ASSERT_EQ(host.Initialize(media, {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  Golden ntsc = OfferBytes(kWidth, kHeight);
  AppendAudioAndRate(ntsc, 30000, 1001);
  EXPECT_EQ(mLibrary->OfferedCandidate(TESTPLUGIN_UID_ANALYZER), ntsc.bytes);
}

// ---- Windows, buffers and refusals -------------------------------------------------------------

TEST_F(PluginHostTest, TheRingHoldsTheLargestWindowsAndRotates) {
  // The ring takes the largest behind and the largest ahead, even when they come from different
  // analyzers: 2 + 3 + 1 = 6 buffers, although neither window alone needs more than 4.
  Configure(TESTPLUGIN_UID_ANALYZER, Window(2, 1));
  Configure(TESTPLUGIN_UID_VIDEO2, Window(0, 3));
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_ANALYZER, TESTPLUGIN_UID_VIDEO2});
  ASSERT_EQ(host.Initialize(Media(), {TESTPLUGIN_UID_ANALYZER, TESTPLUGIN_UID_VIDEO2}, {}),
            kQorError_NoError);
  EXPECT_EQ(host.GetRingSize(), 6u);
  std::vector<void*> fronts;
  for (int i = 0; i < 13; ++i) {
    void* video = nullptr;
    ASSERT_EQ(host.GetFrameBuffers(&video, nullptr, nullptr, nullptr), kQorError_NoError);
    fronts.push_back(video);
    const SFrac64 time(i, 25);
    host.ProcessFrame(&time, &time, 0, false, nullptr);
  }
  // Thirteen frames are two full turns and one more: the first six fronts must all differ, and
  // from then on each front repeats the one six frames earlier.
  EXPECT_EQ(std::set<void*>(fronts.begin(), fronts.begin() + 6).size(), 6u);
  for (int i = 6; i < 13; ++i) EXPECT_EQ(fronts[i], fronts[i - 6]) << i;
}

// A lent frame is seen where the frame would stand, now and as an older frame later, and the
// ring's own buffers all come back: the fronts handed out cycle through the same three buffers.
TEST_F(PluginHostTest, ALentFrameTravelsThroughTheRingAndItsBufferComesBack) {
  // One behind and one ahead give a ring of three. Frame 1 is the lent one: it is the newest when
  // frame 1 is processed and the oldest when frame 3 is, so the lent memory has to stay valid and
  // unchanged until then.
  Configure(TESTPLUGIN_UID_ANALYZER, Window(1, 1));
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_ANALYZER});
  ASSERT_EQ(host.Initialize(Media(), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  ASSERT_EQ(host.GetRingSize(), 3u);
  std::vector<UInt8> lent(kFrameBytes, 0);
  const UInt32 lentIndex = 1;
  std::memcpy(lent.data(), &lentIndex, 4);
  std::vector<void*> fronts;
  for (SInt32 i = 0; i < 7; ++i) {
    void* video = nullptr;
    ASSERT_EQ(host.GetFrameBuffers(&video, nullptr, nullptr, nullptr), kQorError_NoError);
    ASSERT_NE(video, lent.data()) << "the front is always one of the host's buffers";
    fronts.push_back(video);
    // The front's own bytes say 77 while a frame is lent: an analyzer seeing them saw the wrong
    // buffer.
    const UInt32 index = i == 1 ? 77u : static_cast<UInt32>(i);
    std::memcpy(video, &index, 4);
    if (i == 1) {
      // The loan is made after the front was handed out and before ProcessFrame, and stands in for
      // that one frame only. The following frames use the host's buffers again.
      ASSERT_EQ(host.LendFrame(lent.data(), kFrameBytes), kQorError_NoError);
    }
    const SFrac64 time(i, 25);
    ASSERT_EQ(host.ProcessFrame(&time, &time, 0, false, nullptr), kQorError_NoError);
  }
  // If the lent pointer stayed in the ring, or the buffer it displaced were lost, the fronts would
  // no longer be three addresses in a fixed cycle.
  EXPECT_EQ(std::set<void*>(fronts.begin(), fronts.end()).size(), 3u);
  for (size_t i = 3; i < fronts.size(); ++i) EXPECT_EQ(fronts[i], fronts[i - 3]) << i;
  // The vector is copied out of the temporary map. Binding a reference here would leave it
  // dangling at the end of the statement, since operator[] does not extend the map's life.
  const auto samples = Stored({TESTPLUGIN_UID_ANALYZER})[TESTPLUGIN_UID_ANALYZER];
  ASSERT_EQ(samples.size(), 5u);
  for (size_t i = 0; i < samples.size(); ++i) {
    const TestPluginFrameOutput frame = samples[i].Frame();
    // The first sample needs three frames, so sample 0 has frame 2 as its newest and shows 2, 1,
    // 0. The 1 can only come from the lent buffer.
    const UInt32 newest = static_cast<UInt32>(i + 2);
    EXPECT_EQ(frame.firstPixel[0], newest);
    EXPECT_EQ(frame.firstPixel[1], newest - 1);
    EXPECT_EQ(frame.firstPixel[2], newest - 2);
  }
}

TEST_F(PluginHostTest, ALoanIsRefusedWithoutRoomAndDroppedByTheNextInitialisation) {
  Configure(TESTPLUGIN_UID_ANALYZER, Window(0, 0));
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_ANALYZER});
  // The 0xEE filling makes a leftover loan visible: the first sample would show 0xEEEEEEEE where 0
  // is expected.
  std::vector<UInt8> lent(kFrameBytes, 0xEE);
  EXPECT_EQ(host.LendFrame(lent.data(), kFrameBytes), kQorError_Failure) << "not initialised";
  ASSERT_EQ(host.Initialize(Media(), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  EXPECT_EQ(host.LendFrame(nullptr, kFrameBytes), kQorError_Failure);
  // One byte short of the 32 that a frame needs is enough for a refusal.
  EXPECT_EQ(host.LendFrame(lent.data(), kFrameBytes - 1), kQorError_Failure);
  EXPECT_EQ(host.LendFrame(lent.data(), kFrameBytes), kQorError_NoError);
  // A loan that no frame used ends with the pass.
  ASSERT_EQ(host.Initialize(Media(), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  Feed(0, 2);
  const auto samples = Stored({TESTPLUGIN_UID_ANALYZER})[TESTPLUGIN_UID_ANALYZER];
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].Frame().firstPixel[0], 0u);
  EXPECT_EQ(samples[1].Frame().firstPixel[0], 1u);
}

TEST_F(PluginHostTest, AudioLessMediaHasNoAudioBuffer) {
  Configure(TESTPLUGIN_UID_ANALYZER, Window(0, 0));
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_ANALYZER});
  BasicMediaInfo media = Media();
  media.mHasAudio = false;
  // A stated size must not bring a buffer into being when the media has no audio.
  media.mMaxAudioBytes = 4000;
  ASSERT_EQ(host.Initialize(media, {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  void* video = nullptr;
  // Both outputs start with values that are wrong as answers, a non-null pointer and -1, so the
  // checks below prove that the host wrote them.
  void* audio = &video;
  SInt32 videoSize = 0;
  SInt32 audioSize = -1;
  ASSERT_EQ(host.GetFrameBuffers(&video, &videoSize, &audio, &audioSize), kQorError_NoError);
  EXPECT_NE(video, nullptr);
  EXPECT_EQ(videoSize, kFrameBytes);
  EXPECT_EQ(audio, nullptr);
  EXPECT_EQ(audioSize, 0) << "no size without a buffer";

  ASSERT_EQ(host.Initialize(Media(), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  ASSERT_EQ(host.GetFrameBuffers(&video, &videoSize, &audio, &audioSize), kQorError_NoError);
  EXPECT_NE(audio, nullptr);
  EXPECT_EQ(audioSize, kAudioBytes);
}

// The two plugin codes are passed on differently: a refused format becomes
// kQorError_InvalidParameter whatever its code (here 7), while a failed ingest start comes back
// unchanged (9).
TEST_F(PluginHostTest, RefusalsAndBadDescriptions) {
  struct Case {
    const char* name;
    TestPluginUidConfig config;
    SInt32 maxVideoBytes;
    SInt32 maxAudioBytes;
    QorError answer;
    const char* message;
  };
  TestPluginUidConfig refuses = Window(0, 0);
  refuses.selectMediaFormatCode = 7;
  TestPluginUidConfig fails = Window(0, 0);
  fails.initializeCode = 9;
  const Case cases[] = {
      {"format refused", refuses, kFrameBytes, kAudioBytes, kQorError_InvalidParameter,
       "plugin selected invalid media format"},
      {"ingest start fails", fails, kFrameBytes, kAudioBytes, 9,
       "pplugin->InitializeForIngest() returned error"},
      {"negative frames behind", Window(-1, 0), kFrameBytes, kAudioBytes,
       kQorError_InvalidParameter, "negative frame window"},
      {"negative frames ahead", Window(0, -2), kFrameBytes, kAudioBytes,
       kQorError_InvalidParameter, "negative frame window"},
      {"negative largest frame", Window(0, 0), -1, kAudioBytes, kQorError_InvalidParameter,
       "negative maximum video size"},
      {"negative largest audio block", Window(0, 0), kFrameBytes, -1, kQorError_InvalidParameter,
       "negative maximum audio size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(TESTPLUGIN_UID_ANALYZER, c.config);
    QORPluginHost& host = MakeHost({TESTPLUGIN_UID_ANALYZER});
    // Cleared after the host is made, so that the message looked for can only come from
    // Initialize.
    mLog.Clear();
    BasicMediaInfo media = Media();
    media.mMaxVideoBytes = c.maxVideoBytes;
    media.mMaxAudioBytes = c.maxAudioBytes;
    EXPECT_EQ(host.Initialize(media, {TESTPLUGIN_UID_ANALYZER}, {}), c.answer);
    EXPECT_TRUE(mLog.Contains(c.message));
    // A failed Initialize leaves the host unusable for frames until one succeeds.
    EXPECT_EQ(host.GetFrameBuffers(nullptr, nullptr, nullptr, nullptr), kQorError_Failure);
  }
}

TEST_F(PluginHostTest, ParametersReachTheInstanceAsCopies) {
  Configure(TESTPLUGIN_UID_MULTI, Window(0, 0));
  QORPluginHost& host = MakeHost({TESTPLUGIN_UID_MULTI});
  RawAnalyzerParameterMap parameters;
  parameters[TESTPLUGIN_UID_MULTI_SECOND].AddInt32Named("x", 1);
  mLibrary->ResetCallLog();
  ASSERT_EQ(host.Initialize(Media(), {TESTPLUGIN_UID_MULTI_SECOND, TESTPLUGIN_UID_MULTI},
                            parameters),
            kQorError_NoError);
  const auto log = mLibrary->CallLog();
  // The UIDs arrive in the order given to Initialize. The list with the single integer "x" is 18
  // bytes: 4 + 4 + 2 for the name and 4 + 4 for the value. A UID without parameters gets null, not
  // an empty list.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "InitializeForIngest 2 2 test.multi.second=18 test.multi=null"),
            log.end());
}

// ---- Frames and samples ------------------------------------------------------------------------

TEST_F(PluginHostTest, AnAnalyzerWithoutAWindowRunsAtEveryFrame) {
  Configure(TESTPLUGIN_UID_ANALYZER, Window(0, 0));
  MakeHost({TESTPLUGIN_UID_ANALYZER});
  ASSERT_EQ(mHost->Initialize(Media(), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  Feed(0, 5);
  const auto samples = Stored({TESTPLUGIN_UID_ANALYZER})[TESTPLUGIN_UID_ANALYZER];
  ASSERT_EQ(samples.size(), 5u);
  for (size_t i = 0; i < samples.size(); ++i) {
    const TestPluginFrameOutput frame = samples[i].Frame();
    EXPECT_EQ(frame.frameCount, 1);
    EXPECT_EQ(frame.timeNum, static_cast<SInt64>(i));
    EXPECT_EQ(frame.timeDenom, 25);
    EXPECT_EQ(frame.firstPixel[0], i);
    EXPECT_NEAR(samples[i].seconds, i / 25.0, 1e-9);
    EXPECT_EQ(frame.audioBytes, kAudioBytes);
    // The audio time arrives as it was given, not reduced: frame 3 still has 6/50, not 3/25.
    EXPECT_EQ(frame.audioTimeNum, static_cast<SInt64>(2 * i));
    EXPECT_EQ(frame.audioTimeDenom, 50);
    EXPECT_EQ(frame.firstAudio[0], i);
    EXPECT_EQ(frame.firstAudio[7], i + 7);
  }
}

TEST_F(PluginHostTest, AWindowOfOneBehindAndOneAheadWaitsForThreeFrames) {
  Configure(TESTPLUGIN_UID_ANALYZER, Window(1, 1));
  MakeHost({TESTPLUGIN_UID_ANALYZER});
  ASSERT_EQ(mHost->Initialize(Media(), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  Feed(0, 6);
  const auto samples = Stored({TESTPLUGIN_UID_ANALYZER})[TESTPLUGIN_UID_ANALYZER];
  // Six frames give 6 - 2 = 4 samples, since nothing is written until one behind and one ahead are
  // there. Frames are passed newest first, and the time is that of the frame with one ahead of it:
  // when frame 2 arrives the analyzer sees 2, 1, 0 at time 1/25.
  ASSERT_EQ(samples.size(), 4u);
  for (size_t i = 0; i < samples.size(); ++i) {
    const TestPluginFrameOutput frame = samples[i].Frame();
    const UInt32 newest = static_cast<UInt32>(i + 2);
    EXPECT_EQ(frame.frameCount, 3);
    EXPECT_EQ(frame.firstPixel[0], newest);
    EXPECT_EQ(frame.firstPixel[1], newest - 1);
    EXPECT_EQ(frame.firstPixel[2], newest - 2);
    EXPECT_EQ(frame.timeNum, static_cast<SInt64>(newest - 1)) << "stamped one frame back";
    EXPECT_NEAR(samples[i].seconds, (newest - 1) / 25.0, 1e-9);
  }
}

TEST_F(PluginHostTest, MixedFramesAheadEachSeeTheFrameAtTheirTime) {
  Configure(TESTPLUGIN_UID_ANALYZER, Window(0, 0));
  Configure(TESTPLUGIN_UID_VIDEO2, Window(1, 2));
  MakeHost({TESTPLUGIN_UID_ANALYZER, TESTPLUGIN_UID_VIDEO2});
  ASSERT_EQ(mHost->Initialize(Media(), {TESTPLUGIN_UID_VIDEO2, TESTPLUGIN_UID_ANALYZER}, {}),
            kQorError_NoError);
  Feed(0, 8);
  auto stored = Stored({TESTPLUGIN_UID_ANALYZER, TESTPLUGIN_UID_VIDEO2});
  // The analyzer without a window runs from the first frame on; it does not wait for the larger
  // window of the other one, even though both share a ring.
  ASSERT_EQ(stored[TESTPLUGIN_UID_ANALYZER].size(), 8u);
  for (const StoredSample& sample : stored[TESTPLUGIN_UID_ANALYZER]) {
    const TestPluginFrameOutput frame = sample.Frame();
    EXPECT_EQ(frame.firstPixel[0], static_cast<UInt32>(frame.timeNum));
  }
  // Four frames have to be there first, so eight frames give 8 - 3 = 5 samples. The first comes
  // with frame 3: the pixels are 3, 2, 1, 0 and the time is 1/25, which is frames[2].
  ASSERT_EQ(stored[TESTPLUGIN_UID_VIDEO2].size(), 5u);
  for (const StoredSample& sample : stored[TESTPLUGIN_UID_VIDEO2]) {
    const TestPluginFrameOutput frame = sample.Frame();
    EXPECT_EQ(frame.frameCount, 4);
    EXPECT_EQ(frame.firstPixel[2], static_cast<UInt32>(frame.timeNum)) << "frames[a] is at its time";
    EXPECT_EQ(frame.firstPixel[0], static_cast<UInt32>(frame.timeNum) + 2);
    EXPECT_EQ(frame.firstPixel[3], static_cast<UInt32>(frame.timeNum) - 1);
  }
}

// On an audio-only frame the window still decides when the analyzer starts, but not what it gets:
// the first call comes with frame 2, passes one frame instead of three and has time 2/25, not
// 1/25.
TEST_F(PluginHostTest, AudioOnlyAnalyzersGetOneFrameAndTheUnshiftedTime) {
  Configure(TESTPLUGIN_UID_AUDIO, Window(1, 1));
  MakeHost({TESTPLUGIN_UID_AUDIO});
  ASSERT_EQ(mHost->Initialize(Media(), {TESTPLUGIN_UID_AUDIO}, {}), kQorError_NoError);
  Feed(0, 5, true);
  const auto samples = Stored({TESTPLUGIN_UID_AUDIO})[TESTPLUGIN_UID_AUDIO];
  ASSERT_EQ(samples.size(), 3u) << "the window still has to fill";
  for (size_t i = 0; i < samples.size(); ++i) {
    const TestPluginFrameOutput frame = samples[i].Frame();
    EXPECT_EQ(frame.frameCount, 1);
    EXPECT_EQ(frame.timeNum, static_cast<SInt64>(i + 2));
    EXPECT_EQ(frame.firstAudio[0], i + 2);
  }
}

TEST_F(PluginHostTest, TheLastFrameMarksIngestTracksWithAnEmptySample) {
  struct Case {
    const char* name;
    Float64 endOffset;  // media end minus the end of the last frame, in frame durations
    bool marked;
  };
  // The cases close in on a tolerance of about a hundredth of a frame duration: 0.0099 off, late
  // or early, still counts as the end, 0.0101 late does not. At 25 frames per second 0.0099 is
  // roughly 0.4 ms.
  for (const Case& c : {Case{"exact", 0.0, true}, Case{"just inside", 0.0099, true},
                        Case{"just inside, early", -0.0099, true},
                        Case{"just outside", 0.0101, false}}) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new file, otherwise the mark of an earlier case would still be
    // counted.
    std::remove(PathText().c_str());
    ASSERT_TRUE(mCache.Open(Path(), true));
    TestPluginUidConfig config = Window(0, 0);
    // The plugin delivers no bytes, so a sample in its track can only be the mark the host writes
    // itself. It is stamped with the start of the last frame, 3/25.
    config.outputMode = TESTPLUGIN_OUTPUT_SIZE_ZERO;
    config.extraProvided = 1;
    Configure(TESTPLUGIN_UID_ANALYZER, config);
    MakeHost({TESTPLUGIN_UID_ANALYZER});
    BasicMediaInfo media = Media(4);
    media.mAssetEndTime = AvTime(4 / 25.0 + c.endOffset / 25.0);
    ASSERT_EQ(mHost->Initialize(media, {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
    Feed(0, 4);
    const std::string extra = std::string(TESTPLUGIN_UID_ANALYZER) + ".extra1";
    auto stored = Stored({TESTPLUGIN_UID_ANALYZER, extra});
    ASSERT_EQ(stored[TESTPLUGIN_UID_ANALYZER].size(), c.marked ? 1u : 0u);
    if (c.marked) {
      EXPECT_TRUE(stored[TESTPLUGIN_UID_ANALYZER][0].payload.empty());
      EXPECT_NEAR(stored[TESTPLUGIN_UID_ANALYZER][0].seconds, 3 / 25.0, 1e-9);
    }
    EXPECT_TRUE(stored[extra].empty()) << "a UID outside the ingest is never marked";
  }
}

TEST_F(PluginHostTest, AProvidedUIDOutsideTheIngestStillGetsItsBytes) {
  TestPluginUidConfig config = Window(0, 0);
  config.extraProvided = 2;
  Configure(TESTPLUGIN_UID_ANALYZER, config);
  MakeHost({TESTPLUGIN_UID_ANALYZER});
  ASSERT_EQ(mHost->Initialize(Media(3), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  Feed(0, 3);
  const std::string extra2 = std::string(TESTPLUGIN_UID_ANALYZER) + ".extra2";
  auto stored = Stored({TESTPLUGIN_UID_ANALYZER, extra2});
  // The third frame also ends the media, yet the track has three samples, not four: where the
  // analyzer delivered its own sample, no separate mark shows up.
  EXPECT_EQ(stored[TESTPLUGIN_UID_ANALYZER].size(), 3u);
  ASSERT_EQ(stored[extra2].size(), 3u);
  EXPECT_EQ(stored[extra2][1].Frame().firstPixel[0], 1u);
}

TEST_F(PluginHostTest, NoBytesIsNoOutput) {
  for (SInt32 mode : {TESTPLUGIN_OUTPUT_NEGATIVE, TESTPLUGIN_OUTPUT_NULL_DATA}) {
    SCOPED_TRACE(mode);
    std::remove(PathText().c_str());
    ASSERT_TRUE(mCache.Open(Path(), true));
    TestPluginUidConfig config = Window(0, 0);
    config.outputMode = mode;
    Configure(TESTPLUGIN_UID_STILL, config);
    MakeHost({TESTPLUGIN_UID_STILL});
    ASSERT_EQ(mHost->Initialize(Media(5), {TESTPLUGIN_UID_STILL}, {}), kQorError_NoError);
    PropertyList extra;
    extra.AddStringNamed("File", "a.png");
    Feed(0, 5, false, &extra);
    const auto samples = Stored({TESTPLUGIN_UID_STILL})[TESTPLUGIN_UID_STILL];
    ASSERT_EQ(samples.size(), 1u) << "only the end-of-media mark";
    EXPECT_NEAR(samples[0].seconds, 4 / 25.0, 1e-9);
    // With an extra record the end mark is not an empty payload. It is the record followed by a
    // "RawData" node whose "DaBytes" has no bytes, the same form in which real output is wrapped.
    PropertyList expected(extra);
    expected.BeginNodeNamed("RawData");
    expected.AddBinary("DaBytes", nullptr, 0);
    expected.EndNode();
    EXPECT_EQ(samples[0].payload, QOR::Test::BytesOf(expected));
  }
}

TEST_F(PluginHostTest, AnExtraRecordWrapsTheBytes) {
  // WriteSample works without an Initialize, and its track names need not be UIDs that a plugin
  // provides.
  MakeHost({TESTPLUGIN_UID_STILL});
  PropertyList extra;
  extra.AddStringNamed("File", "a.png");
  const SFrac64 time(1, 1);
  ASSERT_EQ(mHost->WriteSample("still", &time, 3, "abc", &extra), kQorError_NoError);
  const SFrac64 later(2, 1);
  ASSERT_EQ(mHost->WriteSample("plain", &later, 3, "abc", nullptr), kQorError_NoError);
  auto stored = Stored({"still", "plain"});
  // The extra record comes first, then the node with the bytes. Its size of 27 is 16 for the name
  // "DaBytes", 8 for the head of the binary value and 3 for "abc".
  Golden g;
  g.W(M + 5).W(5).Text("File").W(M + 4).W(6).Text("a.png");
  g.W(M + 5).W(8).Text("RawData").W(M + 0).W(27);
  g.W(M + 5).W(8).Text("DaBytes").W(M + 6).W(3).Bytes({'a', 'b', 'c'});
  g.W(M + 9).W(0xAAAABBBB);
  ASSERT_EQ(stored["still"].size(), 1u);
  EXPECT_EQ(stored["still"][0].payload, g.bytes);
  ASSERT_EQ(stored["plain"].size(), 1u);
  EXPECT_EQ(stored["plain"][0].payload, std::vector<UInt8>({'a', 'b', 'c'}));
}

TEST_F(PluginHostTest, AFailedFrameLosesOnlyItsOwnSample) {
  TestPluginUidConfig config = Window(0, 0);
  // The plugin counts its frames from 1, so the fifth is the one with index 4, which is missing
  // from the list at the end. Feed checks each answer, so ProcessFrame reports no error even for
  // that frame.
  config.failAtFrame = 5;
  config.failCode = kQorError_InvalidData;
  Configure(TESTPLUGIN_UID_ANALYZER, config);
  MakeHost({TESTPLUGIN_UID_ANALYZER});
  ASSERT_EQ(mHost->Initialize(Media(), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  Feed(0, 9);
  std::vector<UInt32> indices;
  const auto samples = Stored({TESTPLUGIN_UID_ANALYZER})[TESTPLUGIN_UID_ANALYZER];
  for (const StoredSample& sample : samples) {
    indices.push_back(sample.Frame().firstPixel[0]);
  }
  EXPECT_EQ(indices, std::vector<UInt32>({0, 1, 2, 3, 5, 6, 7, 8}));
}

TEST_F(PluginHostTest, ASecondPassFillsItsWindowAfresh) {
  Configure(TESTPLUGIN_UID_ANALYZER, Window(1, 1));
  MakeHost({TESTPLUGIN_UID_ANALYZER});
  // Twenty frames are stated so that neither pass reaches the end of the media and no mark mixes
  // with the samples.
  ASSERT_EQ(mHost->Initialize(Media(20), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  Feed(0, 5);
  ASSERT_EQ(mHost->Initialize(Media(20), {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  EXPECT_EQ(mHost->GetFrameCount(), 0);
  // The second pass uses later times because the cache refuses times it already has. The samples
  // of the first pass stay in the track.
  Feed(10, 4);
  std::vector<SInt64> times;
  const auto samples = Stored({TESTPLUGIN_UID_ANALYZER})[TESTPLUGIN_UID_ANALYZER];
  for (const StoredSample& sample : samples) {
    const TestPluginFrameOutput frame = sample.Frame();
    times.push_back(frame.timeNum);
    if (frame.timeNum >= 10) {
      EXPECT_GE(frame.firstPixel[2], 10u) << "every frame belongs to the second pass";
    }
  }
  // Five frames give the times 1, 2, 3 and frames 10 to 13 give 11 and 12. Had the old window
  // survived, frame 10 would have produced a sample at once, together with frames of the first
  // pass.
  EXPECT_EQ(times, std::vector<SInt64>({1, 2, 3, 11, 12}));
}

TEST_F(PluginHostTest, InstancesRunAndEndInRegistrationOrder) {
  for (const char* uid : {TESTPLUGIN_UID_VIDEO2, TESTPLUGIN_UID_AUDIO, TESTPLUGIN_UID_STILL}) {
    Configure(uid, Window(0, 0));
  }
  // The calls below follow neither this order nor that of the ingest list but the order of
  // registration: audio, still, video2. The still instance is not part of the ingest, so it gets
  // no frame, but it is finalised like the others.
  MakeHost({TESTPLUGIN_UID_VIDEO2, TESTPLUGIN_UID_STILL, TESTPLUGIN_UID_AUDIO});
  ASSERT_EQ(mHost->Initialize(Media(), {TESTPLUGIN_UID_VIDEO2, TESTPLUGIN_UID_AUDIO}, {}),
            kQorError_NoError);
  mLibrary->ResetCallLog();
  Feed(0, 1);
  mHost->FinalizePlugins();
  EXPECT_EQ(mLibrary->CallLog(),
            std::vector<std::string>({"ProcessFrame test.audio 1", "ProcessFrame test.video2 1",
                                      "FinalizeIngest test.audio", "FinalizeIngest test.still",
                                      "FinalizeIngest test.video2"}));
  mLibrary->ResetCallLog();
  // Destroying the host after FinalizePlugins must not finalise the instances a second time.
  mHost.reset();
  for (const std::string& line : mLibrary->CallLog()) {
    EXPECT_EQ(line.find("FinalizeIngest"), std::string::npos) << line;
  }
}

// The second call in a row does nothing. The next Initialize makes the host ready to finalise
// again.
TEST_F(PluginHostTest, EachInstanceIsFinalisedOncePerInitialisation) {
  Configure(TESTPLUGIN_UID_VIDEO2, Window(0, 0));
  MakeHost({TESTPLUGIN_UID_VIDEO2});
  ASSERT_EQ(mHost->Initialize(Media(), {TESTPLUGIN_UID_VIDEO2}, {}), kQorError_NoError);
  mLibrary->ResetCallLog();
  mHost->FinalizePlugins();
  mHost->FinalizePlugins();
  EXPECT_EQ(mLibrary->CallLog(), std::vector<std::string>({"FinalizeIngest test.video2"}));
  // A new pass makes new instances, which are finalised in their turn.
  ASSERT_EQ(mHost->Initialize(Media(), {TESTPLUGIN_UID_VIDEO2}, {}), kQorError_NoError);
  mLibrary->ResetCallLog();
  mHost->FinalizePlugins();
  EXPECT_EQ(mLibrary->CallLog(), std::vector<std::string>({"FinalizeIngest test.video2"}));
}

TEST_F(PluginHostTest, RefusedSamplesAreCountedUntilTheNextInitialisation) {
  Configure(TESTPLUGIN_UID_VIDEO2, Window(0, 0));
  MakeHost({TESTPLUGIN_UID_VIDEO2});
  ASSERT_EQ(mHost->Initialize(Media(), {TESTPLUGIN_UID_VIDEO2}, {}), kQorError_NoError);
  Feed(0, 2);
  EXPECT_EQ(0, mHost->GetFailedAddCount());
  // The same times again: the data cache refuses both, the frame call still answers 0.
  Feed(0, 2);
  // Such a refusal shows up only in this counter: Feed would have failed on any answer of
  // ProcessFrame other than 0.
  EXPECT_EQ(2, mHost->GetFailedAddCount());
  ASSERT_EQ(mHost->Initialize(Media(), {TESTPLUGIN_UID_VIDEO2}, {}), kQorError_NoError);
  EXPECT_EQ(0, mHost->GetFailedAddCount());
}

// Frames whose starts are not multiples of the stated duration (durations in 10^-7 s at
// 30000/1001): an analyzer ahead is stamped with its frame's own start, never with a start worked
// out from the stated duration, so its times stay on the frames' grid and the first is 0.
TEST_F(PluginHostTest, AFrameAheadIsStampedWithItsOwnStart) {
  Configure(TESTPLUGIN_UID_ANALYZER, Window(1, 2));
  MakeHost({TESTPLUGIN_UID_ANALYZER});
  BasicMediaInfo media = Media(10);
  media.mFrameRate = SFrac64(30000, 1001);
  media.mFrameDuration = SFrac64(1001, 30000);
  media.mAssetEndTime = SFrac64(10 * 1001, 30000);
  ASSERT_EQ(mHost->Initialize(media, {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  for (SInt64 i = 0; i < 10; ++i) {
    void* video = nullptr;
    ASSERT_EQ(mHost->GetFrameBuffers(&video, nullptr, nullptr, nullptr), kQorError_NoError);
    const UInt32 index = static_cast<UInt32>(i);
    std::memcpy(video, &index, 4);
    // The starts are rounded: 1001/30000 s would be 333666.67 of these units. Going back two
    // stated durations from frame 3 would give about 333664.67, while the expected time is frame
    // 1's own 333666.
    const SFrac64 time(i * 333666, 10000000);
    ASSERT_EQ(mHost->ProcessFrame(&time, &time, 0, false, nullptr), kQorError_NoError);
  }
  const auto samples = Stored({TESTPLUGIN_UID_ANALYZER})[TESTPLUGIN_UID_ANALYZER];
  // One behind and two ahead need four frames, so ten frames give 10 - 3 = 7 samples; the first
  // has frame 1 at its time.
  ASSERT_EQ(samples.size(), 7u);
  for (size_t k = 0; k < samples.size(); ++k) {
    const TestPluginFrameOutput frame = samples[k].Frame();
    EXPECT_EQ(frame.firstPixel[2], k + 1) << "frames[2] is the frame at the time";
    EXPECT_EQ(frame.timeNum, static_cast<SInt64>(k + 1) * 333666) << k;
    EXPECT_EQ(frame.timeDenom, 10000000) << k;
  }
  EXPECT_FALSE(mLog.Contains("ReDenom value mismatch"));
}

// Media of unknown frame rate states no frame duration (-1/-1): no time is read from it, and the
// frame's reported duration tells which frame ends the media.
TEST_F(PluginHostTest, WithoutAStatedDurationTheReportedOneEndsTheMedia) {
  TestPluginUidConfig config = Window(1, 1);
  config.outputMode = TESTPLUGIN_OUTPUT_SIZE_ZERO;
  Configure(TESTPLUGIN_UID_ANALYZER, config);
  MakeHost({TESTPLUGIN_UID_ANALYZER});
  BasicMediaInfo media = Media(4);
  media.mFrameRate = SFrac64(0, 1);
  media.mFrameDuration = SFrac64();
  ASSERT_EQ(mHost->Initialize(media, {TESTPLUGIN_UID_ANALYZER}, {}), kQorError_NoError);
  for (SInt64 i = 0; i < 4; ++i) {
    const SFrac64 time(i, 25);
    const SFrac64 duration(1, 25);
    // Only the last frame reports a duration: 3/25 + 1/25 reaches the asset end of 4/25. The
    // earlier frames pass null, so nothing tells the host where they end and they are not marked.
    ASSERT_EQ(mHost->ProcessFrame(&time, &time, 0, false, nullptr, i == 3 ? &duration : nullptr),
              kQorError_NoError);
  }
  const auto samples = Stored({TESTPLUGIN_UID_ANALYZER})[TESTPLUGIN_UID_ANALYZER];
  ASSERT_EQ(samples.size(), 1u) << "only the last frame ends the media";
  // With one frame ahead the mark goes to 2/25, not to the 3/25 at which the last frame starts;
  // the mark follows the window just as a sample with bytes does.
  EXPECT_NEAR(samples[0].seconds, 2 / 25.0, 1e-9) << "stamped with frames[1]'s start";
}

}  // namespace
}  // namespace QOR
