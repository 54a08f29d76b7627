// A host's session with memory running out at each allocation in turn: this program's operator new
// fails its N-th call, for every N that the session makes (a few thousand). Whatever fails, no export crashes or
// ends the process, every answer is 0, 13 or the session's documented one, and after the closes
// no connection is registered and the plug-ins are released.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../QORCore/PluginTestSupport.h"
#include "FailingAllocator.h"
#include "MavFileBuilder.h"
#include "PluginManager.h"
#include "PropertyList.h"
#include "QOR/QORConnector.h"
#include "QORManager.h"
#include "SFrac64.h"

namespace QOR {
namespace {

constexpr SInt32 kWidth = 8;
constexpr SInt32 kHeight = 4;
constexpr SInt32 kFrameBytes = kWidth * kHeight * 4;

// One answer of the session.
struct Answer {
  const char* what;
  QorError code;
};

class ExportsOutOfMemory : public ::testing::Test {
 protected:
  ExportsOutOfMemory() : mPlugin(mFolder.Install("testplugin_host", "host.dll")) {
    const std::string& plugins = mFolder.Folder();
    mParent = plugins.substr(0, plugins.size() - std::strlen(PluginManager::kPluginsSubfolder));
    mOptions.AddStringNamed(QOR_OPTION_PARENT_FOLDER, mParent.c_str());
    mParameters.AddStringNamed("Text", "a parameter");
    std::memset(&mFormat, 0, sizeof(mFormat));
    mFormat.hasVideo = 1;
    mFormat.videoDuration = {10, 1};
    mFormat.videoWidth = kWidth;
    mFormat.videoHeight = kHeight;
    mFormat.frameRate = {25, 1};
    mFormat.maxVideoBytes = kFrameBytes;
    mCachePath = mParent + "pushed.bmf";
    mAsset = mParent + "clip.mav";
    mIngestCache = mParent + "clip.bmf";
    std::ofstream(mAsset, std::ios::binary)
        << ::QOR::Test::MavFileBuilder().Frames(::QOR::Test::MavFrameKind::kRaw, 3, 0.04).Bytes();
    mFrame.assign(kFrameBytes, 0x5A);
  }

  // The session: initialise, open, a feature call, a schema request, an ingest, a pushed frame,
  // the error messages, a deletion of temporary data, close. Every answer is appended to
  // outAnswers.
  void RunSession(std::vector<Answer>& outAnswers) {
    outAnswers.push_back({"initialize", WConnector_Initialize_1(nullptr)});
    outAnswers.push_back({"report", WConnector_ReportError_1("a host's error")});
    SInt32 handle = 0;
    // A copy of the options, so the session's own allocations are counted from the start.
    PropertyList options = mOptions;
    const QorError opened = WConnector_Open_2(0, &handle, options.GetSuite(), nullptr);
    outAnswers.push_back({"open", opened});
    if (opened != kQorError_NoError) return;
    const void* result = nullptr;
    SInt32 size = 0;
    outAnswers.push_back(
        {"call", WConnector_CallFeatureAlgorithmSync_1(handle, nullptr, "test.echo",
                                                       mParameters.GetData(), mParameters.GetSize(),
                                                       &result, &size, nullptr)});
    const void* schemas[2] = {nullptr, nullptr};
    SInt32 sizes[2] = {0, 0};
    outAnswers.push_back({"schema", WConnector_GetFeatureAlgorithmDataFormat_1(
                                        handle, "test.echo", &schemas[0], &sizes[0], &schemas[1],
                                        &sizes[1])});
    const char* analyzer = "test.noop";
    outAnswers.push_back({"ingest", WConnector_Ingest_1(handle, mAsset.c_str(), &analyzer, 1,
                                                        mIngestCache.c_str(), nullptr, 0)});
    PushIngestHandle block{};
    const QorError created = WConnector_CreateIngestTask_1(handle, &block);
    outAnswers.push_back({"create", created});
    if (created == kQorError_NoError) {
      const char* uid = "test.noop";
      const QorError initialized =
          block.Initialize(&block, &uid, 1, mCachePath.c_str(), &mFormat, nullptr, 0);
      outAnswers.push_back({"initialize", initialized});
      if (initialized == kQorError_NoError) {
        SFrac64 time(0, 25);
        SInt32 videoSize = kFrameBytes;
        SInt32 audioSize = 0;
        outAnswers.push_back({"push", block.PushFrame(&block, &time, mFrame.data(), &videoSize,
                                                      &time, nullptr, &audioSize)});
      }
      outAnswers.push_back({"destroy", WConnector_DestroyIngestTask_1(handle, &block)});
    }
    const char** messages = nullptr;
    SInt32 count = 0;
    outAnswers.push_back({"messages", WConnector_GetErrorMessages_1(handle, &messages, &count)});
    outAnswers.push_back(
        {"delete", WConnector_DeleteTemporaryInfo_1(handle, nullptr, mIngestCache.c_str())});
    SInt32 remaining = -1;
    outAnswers.push_back({"close", WConnector_Close_1(handle, &remaining)});
  }

  void RemoveCache() {
    for (const char* name : {"pushed", "clip"}) {
      for (const char* suffix : {"", "_temp", "_new"}) {
        std::error_code ignored;
        std::filesystem::remove(mParent + name + suffix + ".bmf", ignored);
      }
    }
  }

  ::QOR::Test::PluginFolder mFolder;
  std::string mPlugin;
  std::string mParent;
  PropertyList mOptions;
  PropertyList mParameters;
  PushMediaFormat mFormat;
  std::string mCachePath;
  std::string mAsset;
  std::string mIngestCache;
  std::vector<UInt8> mFrame;
};

TEST_F(ExportsOutOfMemory, EveryFailedAllocationAnswers13AndLeavesNothingBehind) {
  // The session once without failures: it succeeds and counts its allocations.
  std::vector<Answer> answers;
  RemoveCache();
  long total = 0;
  {
    ::QOR::Test::FailingAllocations counting(0);
    RunSession(answers);
    total = counting.Stop();
  }
  for (const Answer& answer : answers) ASSERT_EQ(0, answer.code) << answer.what;
  ASSERT_GT(total, 100);

  std::set<long> failedAnswers;
  for (long n = 1; n <= total; ++n) {
    answers.clear();
    RemoveCache();
    {
      ::QOR::Test::FailingAllocations failing(n);
      RunSession(answers);
    }
    for (const Answer& answer : answers) {
      const bool documented = answer.code == kQorError_NoError ||
                              answer.code == kQorError_OutOfMemory;
      EXPECT_TRUE(documented) << "allocation " << n << ": " << answer.what << " answered "
                              << answer.code;
      if (!documented) failedAnswers.insert(n);
    }
    ASSERT_EQ(0, QORManager::GetConnectorCount()) << "allocation " << n;
    ASSERT_FALSE(::QOR::Test::TestPluginLibrary::IsLoaded(mPlugin)) << "allocation " << n;
    // Nothing the failure left behind spoils the next session.
    answers.clear();
    RemoveCache();
    RunSession(answers);
    for (const Answer& answer : answers) {
      ASSERT_EQ(0, answer.code) << "after allocation " << n << ": " << answer.what;
    }
    if (failedAnswers.size() > 20) break;
  }
}

}  // namespace
}  // namespace QOR
