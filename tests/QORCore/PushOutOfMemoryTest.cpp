// A push-model ingest when memory runs out at any allocation from its initialise to its
// destruction (whose commit may run in a destructor): the process is never terminated, nothing
// escapes, the destruction answers 13 when memory ran out in its commit, and the next push on
// the same path succeeds and keeps its samples. The allocation
// failures come from FailingAllocator.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CBoundaryGuard.h"
#include "DataCache.h"
#include "FailingAllocator.h"
#include "LogCapture.h"
#include "PluginManager.h"
#include "PluginTestSupport.h"
#include "PushModelIngestTask.h"
#include "TempFolder.h"


namespace QOR {
namespace {

constexpr SInt32 kFrameBytes = 4 * 2 * 4;

class PushOutOfMemoryTest : public ::testing::Test {
 protected:
  PushOutOfMemoryTest()
      : mPath(mFolder.Install("testplugin_host", "host.dll")),
        mLibrary(mPath),
        mManager(std::make_shared<PluginManager>()),
        mCachePath(mTemp / "pushed.bmf") {
    mManager->SetFolder(UTF8String(mFolder.Folder().c_str()));
    mManager->Load(PluginManager::kScanDepth);
    TestPluginUidConfig noWindow{};
    mLibrary.SetUidConfig("test.noop", &noWindow);
    std::memset(&mFormat, 0, sizeof(mFormat));
    mFormat.hasVideo = 1;
    mFormat.videoDuration = {10, 25};
    mFormat.videoWidth = 4;
    mFormat.videoHeight = 2;
    mFormat.frameRate = {25, 1};
    mFormat.maxVideoBytes = kFrameBytes;
  }
  ~PushOutOfMemoryTest() override { mLibrary.SetUidConfig(nullptr, nullptr); }

  // Initialise, five frames from inFirst on, destruction (guarded as the export guards it); the
  // first answer that is not 0. outDestroyed gets the destruction's own answer.
  QorError Push(SInt64 inFirst, QorError* outDestroyed = nullptr) {
    PushIngestHandle block;
    std::memset(&block, 0, sizeof(block));
    try {
      block.task = new PushModelIngestTask(mManager);
    } catch (const std::bad_alloc&) {
      return kQorError_OutOfMemory;
    }
    block.Initialize = &PushModelIngestTask::InitializeCallback;
    block.PushFrame = &PushModelIngestTask::PushFrameCallback;
    const char* uid = "test.noop";
    QorError answer = block.Initialize(&block, &uid, 1, mCachePath.c_str(), &mFormat, nullptr, 0);
    for (SInt64 frame = inFirst; frame < inFirst + 5 && answer == kQorError_NoError; ++frame) {
      const SFrac64 time(frame, 25);
      SInt32 videoSize = kFrameBytes;
      SInt32 audioSize = 0;
      answer = block.PushFrame(&block, &time, mVideo.data(), &videoSize, &time, nullptr, &audioSize);
    }
    const QorError destroyed = GuardQorError("test", "exception thrown in the destruction",
                                             [&]() { return DestroyPushModelIngestTask(&block); });
    if (outDestroyed != nullptr) *outDestroyed = destroyed;
    return answer != kQorError_NoError ? answer : destroyed;
  }
  SInt32 Samples() const {
    DataCache cache(1 << 20);
    SInt32 error = 0;
    if (!cache.Open(UTF8String(mCachePath.c_str()), false, &error)) return -1;
    const SInt32 count =
        cache.HasUid("test.noop") ? cache.GetSampleCount(cache.GetKeyFromUid("test.noop")) : 0;
    cache.CloseReadOnly();
    return count;
  }

  QOR::Test::TempFolder mTemp;
  QOR::Test::PluginFolder mFolder;
  std::string mPath;
  QOR::Test::TestPluginLibrary mLibrary;
  std::shared_ptr<PluginManager> mManager;
  std::string mCachePath;
  PushMediaFormat mFormat;
  std::vector<UInt8> mVideo = std::vector<UInt8>(kFrameBytes, 1);
  QOR::Test::LogCapture mLog;
};

TEST_F(PushOutOfMemoryTest, EveryAllocationMayFailAndTheNextPushRecovers) {
  long allocations = 0;
  {
    QOR::Test::FailingAllocations counting(0);
    ASSERT_EQ(0, Push(0));
    allocations = counting.Stop();
  }
  ASSERT_EQ(5, Samples());
  ASSERT_GT(allocations, 20);
  std::remove(mCachePath.c_str());

  for (long failAt = 1; failAt <= allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    std::remove(mCachePath.c_str());
    QorError answer = kQorError_NoError;
    QorError destroyed = kQorError_NoError;
    {
      QOR::Test::FailingAllocations failing(failAt);
      try {
        answer = Push(0, &destroyed);
      } catch (const std::bad_alloc&) {
        failing.Stop();
        ADD_FAILURE() << "the allocation failure escaped";
        answer = kQorError_OutOfMemory;
      }
    }
    // Memory that runs out in the destruction's commit is answered with 13 (or the commit's
    // failure, 1).
    EXPECT_TRUE(destroyed == kQorError_NoError || destroyed == kQorError_OutOfMemory ||
                destroyed == kQorError_Failure)
        << destroyed;
    // The destroy's commit never ends the process. Whatever the failed push left, the next one
    // works and keeps its own samples and what reached the file or the companions; a push that
    // answered 0 has every sample kept (committed, or recovered by the next commit).
    const SInt32 before = Samples();
    ASSERT_EQ(0, Push(100));
    const SInt32 after = Samples();
    EXPECT_GE(after, (before > 0 ? before : 0) + 5);
    if (answer == kQorError_NoError) {
      EXPECT_EQ(after, 10) << "the first push's samples are kept";
    }
  }
}

}  // namespace
}  // namespace QOR
