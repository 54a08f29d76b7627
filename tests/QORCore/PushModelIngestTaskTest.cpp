/*
 * Drives push-model ingest blocks through initialise, push and destroy against a cache file on
 * disk and a built test plug-in, then reads the file back to check samples, times and answers. The
 * fixture's helpers call through the function pointers held in a block, and the blocks share one
 * plug-in manager. A block has to be created, initialised, fed frames in rising time order and
 * destroyed before its samples are read, because the destroy commits them. Several tests break
 * that path on purpose with a second writer, a failing allocation or a file fault, and check what
 * stays on disk. The media description is also tested directly, without a block.
 */
#include "PushModelIngestTask.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "CBoundaryGuard.h"
#include "DataCache.h"
#include "DataCacheEx.h"
#include "DataCacheSample.h"
#include "DataCacheTestSupport.h"
#include "FailingAllocator.h"
#include "FileFaultInjector.h"
#include "LogCapture.h"
#include "PluginManager.h"
#include "PluginTestSupport.h"
#include "TaskUtilities.h"

namespace QOR {
namespace {

using Test::LogCapture;
using Test::PluginFolder;
using Test::TempFolder;
using Test::TestPluginLibrary;

constexpr SInt32 kWidth = 16;
constexpr SInt32 kHeight = 8;
// 16 x 8 pixels of 4 bytes make 512 bytes, with no row padding. This is also the smallest video
// maximum that Initialize accepts for this picture size, so tests that do not care about the
// maximum can use the default.
constexpr SInt32 kFrameBytes = kWidth * kHeight * 4;

// A host's format record, its reserved bytes 0xAA.
struct Format {
  PushMediaFormat record;
  // Zeroing first leaves hasVideo and hasAudio at 0, so a stream exists only after Video() or
  // Audio() was called. The reserved bytes are filled afterwards, since the first memset covers
  // the whole record.
  Format() {
    std::memset(&record, 0, sizeof(record));
    std::memset(record.reserved1, 0xAA, sizeof(record.reserved1));
    std::memset(record.reserved38, 0xAA, sizeof(record.reserved38));
  }
  // Takes the fractions unchecked, so a test can state a rate of 0/1 or a duration over 0. The
  // returned reference lets Video and Audio chain on a temporary; keep the result by copying it,
  // as the case tables do, because the temporary ends with the full expression.
  Format& Video(SInt64 inDurationNum, SInt64 inDurationDenom, SInt64 inRateNum, SInt64 inRateDenom,
                SInt32 inMaxBytes = kFrameBytes) {
    record.hasVideo = 1;
    record.videoDuration = {inDurationNum, inDurationDenom};
    record.frameRate = {inRateNum, inRateDenom};
    record.videoWidth = kWidth;
    record.videoHeight = kHeight;
    record.maxVideoBytes = inMaxBytes;
    return *this;
  }
  // Two channels of 2 bytes make a 4-byte sample frame, so the default maximum of 64 bytes holds
  // 16 of them.
  Format& Audio(SInt64 inDurationNum, SInt64 inDurationDenom, SInt32 inMaxBytes = 64) {
    record.hasAudio = 1;
    record.audioDuration = {inDurationNum, inDurationDenom};
    record.audioChannels = 2;
    record.audioSampleRate = 48000;
    record.audioSampleSize = 2;
    record.maxAudioBytes = inMaxBytes;
    return *this;
  }
};

TEST(PushModelMediaInfo, DerivesEndTimeFrameDurationAndPaths) {
  struct Case {
    const char* what;
    Format format;
    Float64 endSeconds;
    SFrac64 frameDuration;
  };
  // The end time is the longer of the two durations: 12 s of video against 10 s of audio gives
  // 12.0. The frame duration is the rate turned over, so 30000/1001 becomes exactly 1001/30000;
  // without video there is no rate, and 0.04 s stands in.
  const std::vector<Case> cases = {
      {"equal durations take the audio's", Format().Video(10, 1, 25, 1).Audio(10, 1), 10.0,
       SFrac64(1, 25)},
      {"longer video", Format().Video(12, 1, 25, 1).Audio(10, 1), 12.0, SFrac64(1, 25)},
      {"NTSC rate", Format().Video(5, 1, 30000, 1001), 5.0, SFrac64(1001, 30000)},
      {"audio only: 0.04 s frames", Format().Audio(3, 1), 3.0, SFrac64(AvTime(0.04))},
  };
  for (const Case& c : cases) {
    BasicMediaInfo info;
    ASSERT_EQ(0, PushModelIngestTask::MakeMediaInfo(&c.format.record, "/x.bmf", info)) << c.what;
    EXPECT_DOUBLE_EQ(c.endSeconds, AvTime(info.mAssetEndTime).GetFloat64()) << c.what;
    // Numerator and denominator are compared separately, so a duration of equal value stored over
    // another denominator would not pass.
    EXPECT_EQ(c.frameDuration.GetNum(), info.mFrameDuration.GetNum()) << c.what;
    EXPECT_EQ(c.frameDuration.GetDenom(), info.mFrameDuration.GetDenom()) << c.what;
    EXPECT_TRUE(info.mAssetPath.empty()) << c.what;
    EXPECT_EQ(UTF8String("/x.bmf"), info.mDataCachePath) << c.what;
  }
}

TEST(PushModelMediaInfo, RefusesFormatsThatCannotBeTimed) {
  struct Case {
    const char* what;
    Format format;
  };
  Format negativeWidth = Format().Video(10, 1, 25, 1);
  negativeWidth.record.videoWidth = -1;
  Format negativeMaximum = Format().Audio(1, 1);
  negativeMaximum.record.maxAudioBytes = -4;
  const std::vector<Case> cases = {
      {"rate 0/1", Format().Video(10, 1, 0, 1)},
      {"rate 1/0", Format().Video(10, 1, 1, 0)},
      {"video duration over 0", Format().Video(10, 0, 25, 1)},
      {"audio duration over -1", Format().Audio(10, -1)},
      {"negative width", negativeWidth},
      {"negative maximum", negativeMaximum},
  };
  for (const Case& c : cases) {
    BasicMediaInfo info;
    // A marker that no case's format carries, their widths being 16, 0 and -1. Finding 77
    // afterwards shows that a refused format leaves the caller's width as it was.
    info.mVideoWidth = 77;
    EXPECT_EQ(2, PushModelIngestTask::MakeMediaInfo(&c.format.record, "/x.bmf", info)) << c.what;
    EXPECT_EQ(77, info.mVideoWidth) << c.what;
  }
  BasicMediaInfo info;
  EXPECT_EQ(2, PushModelIngestTask::MakeMediaInfo(nullptr, "/x.bmf", info));
}

// A plug-in folder with the host variant, a plug-in manager over it and a cache path.
class PushModelTest : public ::testing::Test {
 protected:
  // The manager scans the folder that host.dll was installed in, so the test's own reference and
  // the manager's name the same library file. They share one loaded copy, and the configuration
  // set through mLibrary reaches the analyzers that the manager creates.
  PushModelTest()
      : mPath(mFolder.Install("testplugin_host", "host.dll")),
        mLibrary(mPath),
        mManager(std::make_shared<PluginManager>()),
        mCachePath(mTemp / "pushed.bmf") {
    mManager->SetFolder(UTF8String(mFolder.Folder().c_str()));
    mManager->Load(PluginManager::kScanDepth);
    // Every frame is analysed when it arrives.
    TestPluginUidConfig noWindow{};
    // The ring then has a single buffer. The test that pushes 0 video bytes to see what the buffer
    // still holds depends on this.
    mLibrary.SetUidConfig("test.noop", &noWindow);
  }
  // The body runs before any member is destroyed, so mLibrary still holds the library loaded while
  // the configuration is removed.
  ~PushModelTest() override { mLibrary.SetUidConfig(nullptr, nullptr); }

  // Calls through the block's own pointer, so the block must have been through Create and not be
  // destroyed yet: the destroy zeroes the pointers with the rest. Without parameters it passes
  // null together with size 0, because null with another size is refused.
  QorError Initialize(PushIngestHandle& inBlock, const Format& inFormat,
                      const PropertyList* inParameters = nullptr) {
    const char* uid = "test.noop";
    return inBlock.Initialize(&inBlock, &uid, 1, mCachePath.c_str(), &inFormat.record,
                              inParameters != nullptr ? inParameters->GetData() : nullptr,
                              inParameters != nullptr ? inParameters->GetSize() : 0);
  }
  // Frame n is pushed at n/25 s, whatever rate the block was initialised with; frame 100 is
  // therefore at 4 s.
  QorError Push(PushIngestHandle& inBlock, SInt64 inFrame, const std::vector<UInt8>& inVideo,
                SInt32 inVideoSize) {
    return PushAt(inBlock, SFrac64(inFrame, 25), inVideo, inVideoSize);
  }
  // The size is stated apart from the vector, so a test can claim -1 or one byte too many; the
  // vector must really hold whatever size may be accepted. The time is taken by value because its
  // address serves as both the video and the audio time. No audio is sent.
  QorError PushAt(PushIngestHandle& inBlock, SFrac64 time, const std::vector<UInt8>& inVideo,
                  SInt32 inVideoSize) {
    SInt32 audioSize = 0;
    return inBlock.PushFrame(&inBlock, &time, inVideo.data(), &inVideoSize, &time, nullptr,
                             &audioSize);
  }
  // Makes a block over mManager (what CreatePushModelIngestTask does over the manager's).
  void Create(PushIngestHandle& outBlock) {
    // The task is bound to the address of outBlock, not just to its contents: a copied block is
    // refused with 2. Use the same object from here to its destroy. The task shares the fixture's
    // manager, so several blocks can work over it.
    InstallPushModelIngestTask(&outBlock, std::make_unique<PushModelIngestTask>(mManager));
  }
  // The times of the analyzer's samples and its "ProcessNext" time, in 1/25 s.
  std::vector<SInt64> SampleFrames(SInt64& outProcessNext) const {
    DataCache cache(1 << 20);
    SInt32 error = 0;
    std::vector<SInt64> frames;
    // Stays -1 when the cache cannot be opened, when no such time is stored, or when it cannot be
    // expressed over 25. An unopenable file gives an empty list as well, so it counts as 0 samples
    // in SampleCount.
    outProcessNext = -1;
    if (!cache.Open(UTF8String(mCachePath.c_str()), false, &error)) return frames;
    const SInt32 key = cache.GetKeyFromUid("test.noop");
    DataCacheSample sample;
    // No count is asked for: the loop ends at the first index that cannot be read, and a negative
    // key, for an analyzer the cache does not know, skips it altogether.
    for (SInt32 i = 0; key >= 0 && cache.ReadSampleByIndex(key, i, sample); ++i) {
      AvTime time = sample.GetTime();
      // Over 25 the numerator is the frame number that Push was given: a sample at 3/25 yields 3.
      time.ReDenom(25);
      frames.push_back(time.GetNum());
    }
    AvTime next;
    if (cache.GetProcessNext("test.noop", next) && next.ReDenom(25)) outProcessNext = next.GetNum();
    cache.CloseReadOnly();
    return frames;
  }
  SInt32 SampleCount() const {
    SInt64 processNext = -1;
    return static_cast<SInt32>(SampleFrames(processNext).size());
  }
  // Meant for after the writers on the path are destroyed, since a running one may still be using
  // its companion files or the lock.
  void ExpectNoLeftovers() const {
    for (const char* name : {"pushed_temp.bmf", "pushed_new.bmf", "pushed.bmf.lock"}) {
      EXPECT_FALSE(std::filesystem::exists(mTemp / name)) << name;
    }
  }
  std::string FileBytes() const {
    std::ifstream in(mCachePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Members are built in this order and destroyed in reverse. The folder must exist before the
  // variant is installed into it, and the installed path before the library is loaded from it. At
  // the end the manager is released before the test's own library reference, and the folders go
  // last.
  TempFolder mTemp;
  PluginFolder mFolder;
  std::string mPath;
  TestPluginLibrary mLibrary;
  std::shared_ptr<PluginManager> mManager;
  std::string mCachePath;
};

TEST_F(PushModelTest, FramesBecomeSamplesAndProcessNextIsTheirVideoTime) {
  PushIngestHandle block;
  Create(block);
  ASSERT_EQ(0, Initialize(block, Format().Video(10, 1, 25, 1)));
  std::vector<UInt8> video(kFrameBytes, 0);
  for (SInt64 frame = 0; frame < 3; ++frame) {
    video[0] = static_cast<UInt8>(frame + 1);
    ASSERT_EQ(0, Push(block, frame, video, kFrameBytes));
  }
  EXPECT_EQ(0, DestroyPushModelIngestTask(&block));
  // The comparison covers the function pointers too, so nothing can be called through a block once
  // it is destroyed.
  PushIngestHandle zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &block, sizeof(block)));

  DataCache cache(1 << 20);
  SInt32 error = 0;
  ASSERT_TRUE(cache.Open(UTF8String(mCachePath.c_str()), false, &error));
  const SInt32 key = cache.GetKeyFromUid("test.noop");
  EXPECT_EQ(3, cache.GetSampleCount(key));
  EXPECT_TRUE(cache.HasUid(kBasicMediaInfoTrack));
  // The time of the last push, not of the frame after it.
  AvTime processNext;
  ASSERT_TRUE(cache.GetProcessNext("test.noop", processNext));
  EXPECT_EQ(2, processNext.GetNum());
  EXPECT_EQ(25, processNext.GetDenom());
  cache.CloseReadOnly();
}

TEST_F(PushModelTest, AFileThatIsNoCacheAnswers3AndStaysByteIdentical) {
  for (const QOR::Test::DamagedCacheFile& file : QOR::Test::DamagedCacheFiles()) {
    SCOPED_TRACE(file.what);
    mTemp.WriteFile("pushed.bmf", file.bytes);
    PushIngestHandle block;
    Create(block);
    EXPECT_EQ(3, Initialize(block, Format().Video(10, 1, 25, 1)));
    std::vector<UInt8> video(kFrameBytes, 0);
    // The answers of this push and of the destroy are not checked. What counts is that neither of
    // them, coming after a refused Initialize, replaces the file or leaves a companion beside it.
    Push(block, 0, video, kFrameBytes);
    DestroyPushModelIngestTask(&block);
    EXPECT_EQ(FileBytes(), file.bytes);
    EXPECT_FALSE(std::filesystem::exists(mTemp / "pushed_temp.bmf"));
    EXPECT_FALSE(std::filesystem::exists(mTemp / "pushed_new.bmf"));
  }
}

// ---- Two writers ----

TEST_F(PushModelTest, ASecondBlockOnTheSamePathIsRefusedWith3AndTheFirstKeepsEverySample) {
  QOR::Test::LogCapture log;
  PushIngestHandle first;
  PushIngestHandle second;
  Create(first);
  Create(second);
  ASSERT_EQ(0, Initialize(first, Format().Video(10, 1, 25, 1)));
  EXPECT_EQ(3, Initialize(second, Format().Video(10, 1, 25, 1)));
  EXPECT_TRUE(log.Contains(mCachePath + " is being written by another task"));
  std::vector<UInt8> video(kFrameBytes, 0);
  for (SInt64 frame = 0; frame < 20; ++frame) ASSERT_EQ(0, Push(first, frame, video, kFrameBytes));
  // The refused block goes first, while the other is still writing. Its destroy must leave the
  // first writer's companions alone, which the 20 samples counted afterwards confirm.
  DestroyPushModelIngestTask(&second);
  EXPECT_EQ(0, DestroyPushModelIngestTask(&first));
  EXPECT_EQ(20, SampleCount());
  ExpectNoLeftovers();
}

TEST_F(PushModelTest, ABlockInAnotherProcessIsRefusedWith3WhileTheFirstWrites) {
  PushIngestHandle first;
  Create(first);
  ASSERT_EQ(0, Initialize(first, Format().Video(10, 1, 25, 1)));
  std::vector<UInt8> video(kFrameBytes, 0);
  ASSERT_EQ(0, Push(first, 0, video, kFrameBytes));
  // The child inherits a copy of the fixture and of the first block's live task. It leaves through
  // _exit, so neither destructors nor the rest of the test run there, and the temporary folder
  // stays the parent's. Its exit status carries the answer back, which works because the codes fit
  // into 8 bits.
  const pid_t child = ::fork();
  if (child == 0) {
    PushIngestHandle second;
    Create(second);
    const QorError answer = Initialize(second, Format().Video(10, 1, 25, 1));
    std::vector<UInt8> frame(kFrameBytes, 0);
    if (answer == kQorError_NoError) Push(second, 100, frame, kFrameBytes);
    DestroyPushModelIngestTask(&second);
    ::_exit(answer);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  for (SInt64 frame = 1; frame < 20; ++frame) ASSERT_EQ(0, Push(first, frame, video, kFrameBytes));
  EXPECT_EQ(0, DestroyPushModelIngestTask(&first));
  EXPECT_EQ(20, SampleCount());
  ExpectNoLeftovers();

  // One after the other, both writers' samples are kept.
  const pid_t later = ::fork();
  if (later == 0) {
    PushIngestHandle second;
    Create(second);
    QorError answer = Initialize(second, Format().Video(10, 1, 25, 1));
    std::vector<UInt8> frame(kFrameBytes, 0);
    // Frames 20 to 29 go on after the first writer's 0 to 19, so no two samples share a time and
    // the file must end with 20 + 10 = 30.
    for (SInt64 i = 20; i < 30 && answer == kQorError_NoError; ++i) {
      answer = Push(second, i, frame, kFrameBytes);
    }
    // The destroy runs even when a push failed, and an earlier failure takes precedence in the
    // exit status. Status 0 therefore means that the pushes and the commit all succeeded.
    const QorError destroyed = DestroyPushModelIngestTask(&second);
    ::_exit(answer != kQorError_NoError ? answer : destroyed);
  }
  ASSERT_EQ(later, ::waitpid(later, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  // Without parameters nothing is dropped: the file holds both writers' samples.
  EXPECT_EQ(30, SampleCount());
  ExpectNoLeftovers();
}

// ---- Memory running out ----

// An allocation failure at any point from the block's creation to its destruction (whose commit
// may run in a destructor): the process is never terminated, nothing escapes, the destruction
// answers 13 when memory ran out in its commit (or 1 for a failed commit), and the next push on
// the same path succeeds and keeps its own samples and everything the failed one got to keep.
TEST_F(PushModelTest, AnAllocationFailureAnywhereNeverEndsTheProcessAndTheNextPushRecovers) {
  // Built outside the lambda, so these allocations are neither counted nor made to fail.
  const Format format = Format().Video(10, 1, 25, 1);
  const std::vector<UInt8> video(kFrameBytes, 1);
  // Five frames from inFirst on; the first answer that is not 0, the destruction's in
  // outDestroyed (guarded as the export guards it).
  auto push = [&](SInt64 inFirst, QorError& outDestroyed) -> QorError {
    PushIngestHandle block;
    try {
      Create(block);
    } catch (const std::bad_alloc&) {
      // Nothing was installed in the block, so there is nothing to destroy. outDestroyed keeps the
      // caller's value here, which is why each round resets it first.
      return kQorError_OutOfMemory;
    }
    QorError answer = Initialize(block, format);
    for (SInt64 frame = inFirst; frame < inFirst + 5 && answer == kQorError_NoError; ++frame) {
      answer = Push(block, frame, video, kFrameBytes);
    }
    outDestroyed = GuardQorError("test", "exception thrown in the destruction",
                                 [&]() { return DestroyPushModelIngestTask(&block); });
    return answer != kQorError_NoError ? answer : outDestroyed;
  };
  QorError destroyed = kQorError_NoError;
  long allocations = 0;
  {
    // With 0 no allocation fails and the run is merely counted. The total sets the range of the
    // loop below, where failAt 1 is the first allocation after the object is made.
    QOR::Test::FailingAllocations counting(0);
    ASSERT_EQ(0, push(0, destroyed));
    allocations = counting.Stop();
  }
  ASSERT_EQ(5, SampleCount());
  // Guards the loop below: with a counter that saw next to nothing, it would pass without having
  // tested anything.
  ASSERT_GT(allocations, 20);

  for (long failAt = 1; failAt <= allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    // The counting run began without a cache file, so each round does too. With a file already
    // there the task takes another path, and allocation n would no longer be the one that was
    // counted.
    std::filesystem::remove(mCachePath);
    QorError answer = kQorError_NoError;
    destroyed = kQorError_NoError;
    {
      QOR::Test::FailingAllocations failing(failAt);
      try {
        answer = push(0, destroyed);
      } catch (const std::bad_alloc&) {
        // Failing has to end before the next line, since building the failure message allocates
        // memory itself.
        failing.Stop();
        ADD_FAILURE() << "the allocation failure escaped";
        answer = kQorError_OutOfMemory;
      }
    }
    EXPECT_TRUE(destroyed == kQorError_NoError || destroyed == kQorError_OutOfMemory ||
                destroyed == kQorError_Failure)
        << destroyed;
    const SInt32 before = SampleCount();
    ASSERT_EQ(0, push(100, destroyed));
    const SInt32 after = SampleCount();
    // Not an equality, because the second push may also recover samples that the failed one left
    // uncommitted. With 0 samples readable before, it can end at 5 or at more, up to 10.
    EXPECT_GE(after, before + 5);
    if (answer == kQorError_NoError) {
      EXPECT_EQ(after, 10) << "the first push's samples are kept, committed or recovered";
    }
  }
}

TEST_F(PushModelTest, TheMaximumIsAcceptedAndOneByteMoreCopiesNothing) {
  PushIngestHandle block;
  Create(block);
  ASSERT_EQ(0, Initialize(block, Format().Video(10, 1, 25, 1)));
  std::vector<UInt8> video(kFrameBytes + 1, 0x11);
  EXPECT_EQ(0, Push(block, 0, video, kFrameBytes));
  std::vector<UInt8> other(kFrameBytes + 1, 0x22);
  // The ring has one buffer (no window), so the front is the frame just pushed.
  EXPECT_EQ(2, Push(block, 1, other, kFrameBytes + 1));
  EXPECT_EQ(2, Push(block, 1, other, -1));
  // A push without video bytes shows what the buffer holds: still the accepted frame.
  EXPECT_EQ(0, Push(block, 1, other, 0));
  EXPECT_EQ(0, DestroyPushModelIngestTask(&block));
  DataCache cache(1 << 20);
  SInt32 error = 0;
  ASSERT_TRUE(cache.Open(UTF8String(mCachePath.c_str()), false, &error));
  const SInt32 key = cache.GetKeyFromUid("test.noop");
  // Four pushes followed the initialise and two were accepted: the full frame at 0/25 and the
  // empty one at 1/25. The refused ones did not use up the time 1/25.
  ASSERT_EQ(2, cache.GetSampleCount(key));
  DataCacheSample sample;
  ASSERT_TRUE(cache.ReadSampleByIndex(key, 1, sample));
  ASSERT_EQ(static_cast<SInt32>(sizeof(TestPluginNoopOutput)), sample.GetSize());
  TestPluginNoopOutput output;
  std::memcpy(&output, sample.GetData(), sizeof(output));
  // Four bytes of 0x11, the accepted frame. Had a refused push copied anything to the start of the
  // buffer, 0x22 bytes would show here.
  EXPECT_EQ(0x11111111u, output.firstPixel);
  cache.CloseReadOnly();
}

TEST_F(PushModelTest, RefusesBeforeAnythingIsOpened) {
  PushIngestHandle block;
  Create(block);
  const char* uid = "test.noop";
  const Format format = Format().Video(10, 1, 25, 1);
  const UInt8 garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(2, block.Initialize(&block, &uid, 1, nullptr, &format.record, nullptr, 0));
  EXPECT_EQ(2, block.Initialize(&block, nullptr, 1, mCachePath.c_str(), &format.record, nullptr, 0));
  EXPECT_EQ(2, block.Initialize(&block, &uid, 1, mCachePath.c_str(), nullptr, nullptr, 0));
  EXPECT_EQ(2, block.Initialize(&block, &uid, 1, mCachePath.c_str(), &format.record, nullptr, 4));
  EXPECT_EQ(2, block.Initialize(&block, &uid, 1, mCachePath.c_str(), &format.record, garbage, 8));
  // No file shows that the arguments, the parameter bytes included, are checked before the cache
  // is opened.
  EXPECT_FALSE(std::filesystem::exists(mCachePath));
  // A refused call leaves the block open for a valid one.
  EXPECT_EQ(0, Initialize(block, format));
  EXPECT_EQ(2, Initialize(block, format));
  EXPECT_EQ(0, DestroyPushModelIngestTask(&block));
  EXPECT_EQ(2, DestroyPushModelIngestTask(&block));
  EXPECT_EQ(2, DestroyPushModelIngestTask(nullptr));
}

TEST_F(PushModelTest, TheMaximaMustHoldOneFrameAndOneSampleFrame) {
  // A maximum must hold one whole unit: 511 bytes fall short of a 512-byte frame, and 3 bytes of a
  // 4-byte audio sample frame. One maximum that is too small refuses the whole record, even when
  // the other stream's is sufficient.
  struct Case {
    const char* what;
    SInt32 maxVideo;  // -1: no video
    SInt32 maxAudio;  // -1: no audio
    QorError answer;
  };
  // One audio sample frame: 2 channels of 2 bytes.
  const std::vector<Case> cases = {
      {"video maximum 0", 0, -1, 2},
      {"video maximum one byte short", kFrameBytes - 1, -1, 2},
      {"video maximum one frame", kFrameBytes, -1, 0},
      {"video maximum above a frame", kFrameBytes + 8, -1, 0},
      {"audio maximum 0", kFrameBytes, 0, 2},
      {"audio maximum one byte short", kFrameBytes, 3, 2},
      {"audio maximum one sample frame", kFrameBytes, 4, 0},
      {"audio maximum above", -1, 64, 0},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(mCachePath);
    Format format;
    if (c.maxVideo >= 0) format.Video(10, 1, 25, 1, c.maxVideo);
    if (c.maxAudio >= 0) format.Audio(10, 1, c.maxAudio);
    PushIngestHandle block;
    Create(block);
    LogCapture log;
    ASSERT_EQ(c.answer, Initialize(block, format)) << c.what;
    if (c.answer != 0) {
      EXPECT_TRUE(log.Contains("push-model ingest: ")) << c.what;
    } else {
      // Frames of the stated maxima, and a smaller one, are analysed without a read past a
      // buffer (the analyzer reads the frame's last pixel).
      const SInt32 video = c.maxVideo > 0 ? c.maxVideo : 0;
      const SInt32 audio = c.maxAudio > 0 ? c.maxAudio : 0;
      std::vector<UInt8> bytes(static_cast<size_t>(std::max(video, audio)) + 1, 0x33);
      // shrink is both the frame number and the bytes taken off. Round 0 pushes the full maxima at
      // 0/25 and round 1 one byte less at 1/25, for example 512 and then 511, so the times still
      // rise.
      for (SInt32 shrink : {0, 1}) {
        SFrac64 time(shrink, 25);
        SInt32 videoSize = video > 0 ? video - shrink : 0;
        SInt32 audioSize = audio > 0 ? audio - shrink : 0;
        EXPECT_EQ(0, block.PushFrame(&block, &time, bytes.data(), &videoSize, &time, bytes.data(),
                                     &audioSize))
            << c.what;
      }
    }
    // Answers 0 for the refused cases as well: Create made a live task, and a failed Initialize
    // does not remove it.
    EXPECT_EQ(0, DestroyPushModelIngestTask(&block)) << c.what;
  }
  // A frame whose size passes the largest SInt32 is refused, whatever the maximum says.
  Format huge = Format().Video(10, 1, 25, 1, 0x7FFFFFFF);
  // 65536 x 65536 pixels are 2^32, which wraps to 0 in 32-bit arithmetic and would then fit any
  // maximum. The size has to be computed in a wider type before it is compared.
  huge.record.videoWidth = 0x10000;
  huge.record.videoHeight = 0x10000;
  BasicMediaInfo info;
  EXPECT_EQ(2, PushModelIngestTask::MakeMediaInfo(&huge.record, "/x.bmf", info));
}

TEST_F(PushModelTest, StaleCopiedAndZeroedBlocksTouchNothing) {
  PushIngestHandle block;
  Create(block);
  ASSERT_EQ(0, Initialize(block, Format().Video(10, 1, 25, 1)));
  // Taken while the task is alive and kept unchanged, to compare against and to write back after
  // the destroy.
  const PushIngestHandle copy = block;
  PushIngestHandle copied = copy;
  std::vector<UInt8> video(kFrameBytes, 1);
  LogCapture log;
  // A copy names a live task, but not one created in the copy's own block.
  EXPECT_EQ(2, Push(copied, 0, video, kFrameBytes));
  EXPECT_EQ(2, Initialize(copied, Format().Video(10, 1, 25, 1)));
  EXPECT_EQ(2, DestroyPushModelIngestTask(&copied));
  EXPECT_EQ(0, std::memcmp(&copy, &copied, sizeof(copy))) << "a refused block is not zeroed";
  EXPECT_TRUE(log.Contains("the block holds no live ingest task"));
  EXPECT_EQ(0, Push(block, 0, video, kFrameBytes));
  ASSERT_EQ(0, DestroyPushModelIngestTask(&block));
  // The copy, stale now, and the same block written back after its destroy: the task is gone,
  // so nothing is called or freed twice.
  PushIngestHandle stale = copy;
  EXPECT_EQ(2, Push(stale, 1, video, kFrameBytes));
  EXPECT_EQ(2, DestroyPushModelIngestTask(&stale));
  block = copy;
  EXPECT_EQ(2, Push(block, 1, video, kFrameBytes));
  EXPECT_EQ(2, DestroyPushModelIngestTask(&block));
  // A zeroed block keeps its answers: the entries 10, destroy 2.
  PushIngestHandle zeroed{};
  // The helpers call through these pointers, so they are put back by hand. The remaining fields
  // stay zero, and that makes the entries answer 10 instead of 2.
  zeroed.Initialize = copy.Initialize;
  zeroed.PushFrame = copy.PushFrame;
  EXPECT_EQ(10, Push(zeroed, 0, video, kFrameBytes));
  EXPECT_EQ(10, Initialize(zeroed, Format().Video(10, 1, 25, 1)));
  EXPECT_EQ(2, DestroyPushModelIngestTask(&zeroed));
}

TEST_F(PushModelTest, KeepsTheStoredBasicMediaInformation) {
  PushIngestHandle block;
  Create(block);
  ASSERT_EQ(0, Initialize(block, Format().Video(10, 1, 25, 1)));
  ASSERT_EQ(0, DestroyPushModelIngestTask(&block));
  Create(block);
  // The duration and rate differ from the stored ones, so a task that added its own description at
  // each start would leave two samples in the track.
  ASSERT_EQ(0, Initialize(block, Format().Video(20, 1, 50, 1)));
  ASSERT_EQ(0, DestroyPushModelIngestTask(&block));
  DataCache cache(1 << 20);
  SInt32 error = 0;
  ASSERT_TRUE(cache.Open(UTF8String(mCachePath.c_str()), false, &error));
  EXPECT_EQ(1, cache.GetSampleCount(cache.GetKeyFromUid(kBasicMediaInfoTrack)));
  cache.CloseReadOnly();
}

TEST_F(PushModelTest, AFailedInitialiseStillCommitsAnOpenedCache) {
  PushIngestHandle block;
  Create(block);
  const char* uid = "test.unknown";
  const Format format = Format().Video(10, 1, 25, 1);
  LogCapture log;
  // The unknown analyzer is noticed only after the cache was opened, unlike the argument errors
  // that answer 2 and leave no file.
  EXPECT_EQ(14, block.Initialize(&block, &uid, 1, mCachePath.c_str(), &format.record, nullptr, 0));
  // The block is live but its task never started, which answers 1; a stale block would answer 2
  // and a zeroed one 10.
  EXPECT_EQ(1, Push(block, 0, std::vector<UInt8>(kFrameBytes), kFrameBytes));
  EXPECT_EQ(0, DestroyPushModelIngestTask(&block));
  EXPECT_TRUE(std::filesystem::exists(mCachePath));
  EXPECT_FALSE(DataCacheEx::IsMarkedIncomplete(UTF8String(mCachePath.c_str())));
}

TEST_F(PushModelTest, PushesComeInTimeOrderAndARefusedOneChangesNothing) {
  PushIngestHandle block;
  Create(block);
  ASSERT_EQ(0, Initialize(block, Format().Video(10, 1, 25, 1)));
  const std::vector<UInt8> video(kFrameBytes, 0);
  ASSERT_EQ(0, Push(block, 0, video, kFrameBytes));
  ASSERT_EQ(0, Push(block, 2, video, kFrameBytes));
  struct Case {
    const char* what;
    SFrac64 time;
  };
  // The last accepted time is 2/25, and the order is judged by value: 80/1000 is also 0.08 s, so
  // it is refused although its numerator is larger.
  const std::vector<Case> refused = {
      {"the same time", SFrac64(2, 25)},
      {"the same time over another denominator", SFrac64(80, 1000)},
      {"an earlier time", SFrac64(1, 25)},
      {"before 0 s", SFrac64(-1, 25)},
      {"the invalid time", SFrac64(-1, -1)},
      {"a zero denominator", SFrac64(3, 0)},
  };
  LogCapture log;
  for (const Case& c : refused) {
    EXPECT_EQ(2, PushAt(block, c.time, video, kFrameBytes)) << c.what;
  }
  EXPECT_TRUE(log.Contains("not after the last push"));
  EXPECT_TRUE(log.Contains("invalid video time"));
  // A refused push did not move the order on.
  EXPECT_EQ(0, Push(block, 3, video, kFrameBytes));
  EXPECT_EQ(0, DestroyPushModelIngestTask(&block));
  SInt64 processNext = 0;
  EXPECT_EQ((std::vector<SInt64>{0, 2, 3}), SampleFrames(processNext));
  EXPECT_EQ(3, processNext);
}

TEST_F(PushModelTest, APushWhoseSampleTheCacheRefusesAnswersOne) {
  PushIngestHandle block;
  Create(block);
  const std::vector<UInt8> video(kFrameBytes, 0);
  // The cache holds the basic media information, so initialise writes nothing and the first
  // push opens the companions.
  ASSERT_EQ(0, Initialize(block, Format().Video(10, 1, 25, 1)));
  ASSERT_EQ(0, DestroyPushModelIngestTask(&block));
  Create(block);
  ASSERT_EQ(0, Initialize(block, Format().Video(10, 1, 25, 1)));
  // Read after Initialize, which has nothing to store this time, so a later difference could only
  // come from the push or the destroy.
  const std::string before = FileBytes();
  LogCapture log;
  {
    FileFault fault;
    fault.operations = FileOperationBit(FileOperation::kOpen);
    // Together with sticky, the first open and those after it fail while the scope lasts, so
    // trying again within the push does not help.
    fault.failAt = 1;
    fault.sticky = true;
    fault.error = 112;
    FileFaultInjector::Scope scope(fault);
    EXPECT_EQ(1, Push(block, 0, video, kFrameBytes));
  }
  EXPECT_TRUE(log.Contains("could not add sample to datacache"));
  DestroyPushModelIngestTask(&block);
  EXPECT_EQ(before, FileBytes());
  SInt64 processNext = 0;
  EXPECT_TRUE(SampleFrames(processNext).empty());
  // The refused sample did not move the stored time on either: the cache holds no "ProcessNext"
  // for this analyzer.
  EXPECT_EQ(-1, processNext);
}

// After the reconcile's commit every open fails, so the reconcile cannot open the cache again.
void RefuseOpensAfterTheCommit(DataCacheCommitStep inStep, void*) {
  // The hook is called at the steps of a commit. Opens must work up to this one, or the commit
  // itself would fail and not the reopening that follows it.
  if (inStep != DataCacheCommitStep::kCompanionDeleted) return;
  FileFault fault;
  fault.operations = FileOperationBit(FileOperation::kOpen);
  fault.failAt = 1;
  fault.sticky = true;
  // Armed without a scope, so the fault outlasts this function; the test that installs the hook
  // must disarm it.
  FileFaultInjector::Arm(fault);
}

TEST_F(PushModelTest, AnInitializeWhoseReconcileFailsAnswersItAndStartsNothing) {
  PushIngestHandle block;
  Create(block);
  // Passing parameters is what brings the reconcile, and with it the commit that triggers the
  // hook, into Initialize.
  const PropertyList parameters = [] {
    PropertyList list;
    list.AddNodeNamed("test.noop", PropertyList("Level%i", 1));
    return list;
  }();
  LogCapture log;
  DataCacheEx::SetCommitStepHook(&RefuseOpensAfterTheCommit, nullptr);
  const QorError answer = Initialize(block, Format().Video(10, 1, 25, 1), &parameters);
  DataCacheEx::SetCommitStepHook(nullptr, nullptr);
  // Has to come before the cache is opened for the checks below, which would otherwise fail on the
  // same fault.
  FileFaultInjector::Disarm();
  EXPECT_EQ(3, answer);
  EXPECT_TRUE(log.Contains("could not reconcile the analyzer parameters"));
  EXPECT_EQ(1, Push(block, 0, std::vector<UInt8>(kFrameBytes), kFrameBytes)) << "nothing started";
  EXPECT_EQ(0, DestroyPushModelIngestTask(&block));
  DataCache cache(1 << 20);
  SInt32 error = 0;
  ASSERT_TRUE(cache.Open(UTF8String(mCachePath.c_str()), false, &error));
  // Neither track exists, so the reconcile comes before the media information is stored and before
  // an analyzer is started.
  EXPECT_FALSE(cache.HasUid(kBasicMediaInfoTrack));
  EXPECT_FALSE(cache.HasUid("test.noop"));
  cache.CloseReadOnly();
}

TEST_F(PushModelTest, ADestroyWhoseCommitFailsAnswersOneAndTheNextOpenRecovers) {
  PushIngestHandle block;
  Create(block);
  const std::vector<UInt8> video(kFrameBytes, 0);
  ASSERT_EQ(0, Initialize(block, Format().Video(10, 1, 25, 1)));
  ASSERT_EQ(0, Push(block, 0, video, kFrameBytes));
  ASSERT_EQ(0, DestroyPushModelIngestTask(&block));
  const std::string before = FileBytes();

  Create(block);
  ASSERT_EQ(0, Initialize(block, Format().Video(10, 1, 25, 1)));
  ASSERT_EQ(0, Push(block, 1, video, kFrameBytes));
  LogCapture log;
  {
    FileFault fault;
    fault.operations = FileOperationBit(FileOperation::kRename);
    fault.failAt = 1;
    fault.sticky = true;
    FileFaultInjector::Scope scope(fault);
    EXPECT_EQ(1, DestroyPushModelIngestTask(&block));
  }
  EXPECT_TRUE(log.Contains("could not commit datacache"));
  PushIngestHandle zero{};
  // The block is zeroed although the commit failed: the task is gone either way, so a second
  // destroy answers 2 and cannot retry the commit.
  EXPECT_EQ(0, std::memcmp(&zero, &block, sizeof(block)));
  EXPECT_EQ(2, DestroyPushModelIngestTask(&block));
  // The commit puts the new file in place by renaming, so with renames failing the earlier cache
  // keeps its bytes.
  EXPECT_EQ(before, FileBytes());

  // The next writer's open completes the commit.
  Create(block);
  ASSERT_EQ(0, Initialize(block, Format().Video(10, 1, 25, 1)));
  ASSERT_EQ(0, Push(block, 2, video, kFrameBytes));
  ASSERT_EQ(0, DestroyPushModelIngestTask(&block));
  SInt64 processNext = 0;
  // Frame 1 belongs to the destroy that answered 1. Its data had stayed beside the cache, and the
  // next Initialize took it up before frame 2 was added.
  EXPECT_EQ((std::vector<SInt64>{0, 1, 2}), SampleFrames(processNext));
  EXPECT_EQ(2, processNext);
}

}  // namespace
}  // namespace QOR
