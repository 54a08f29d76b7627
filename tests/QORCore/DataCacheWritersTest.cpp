// The writers of a data cache as a host reaches them: a feature call and a file ingest over a
// file named as the cache that is no cache (or a damaged one) answer 3 and leave it untouched;
// two connections writing one cache never lose each other's samples: the second is refused with
// 3 while the first has uncommitted changes, and an idle kept task holds no lock.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "DataCacheEx.h"
#include "DataCacheTestSupport.h"
#include "FileStream.h"
#include "IngestTestSupport.h"
#include "LogCapture.h"
#include "MavFileBuilder.h"
#include "MediaAccess.h"
#include "QOR/QORBuiltInFeatures.h"
#include "TempFolder.h"
#include "../plugins/testplugin/TestPluginFeatures.h"

namespace QOR {
namespace {

namespace QT = QOR::Test;

class DataCacheWritersTest : public ::testing::Test {
 protected:
  DataCacheWritersTest() {
    InstallMediaAccess();
    const TestPluginUidConfig plain = QT::WindowConfig(0, 0);
    mCore.mLibrary.SetUidConfig(TESTPLUGIN_UID_VIDEO2, &plain);
    mAsset = mCore.mFiles.WriteFile(
        "clip.mav", QT::MavFileBuilder().Frames(QT::MavFrameKind::kRaw, 10, 0.04).Bytes());
    mCache = mCore.Asset("clip.bmf");
  }
  ~DataCacheWritersTest() override { SetTemporalMediaReaderFactory(nullptr); }

  QorError FeatureCall(const char* inUID) {
    return mCore.Send(QT::FeatureCallRequest(mCore.mConnector->GetID(), inUID, PropertyList(),
                                             nullptr, mCache.c_str()));
  }
  QorError Ingest() { return mCore.Ingest(mAsset, {TESTPLUGIN_UID_VIDEO2}); }
  bool Exists(const std::string& inName) const {
    return FileStream::Exists(mCore.Asset(inName).c_str());
  }

  QT::LogCapture mLog;
  QT::IngestFixture mCore;
  std::string mAsset;
  std::string mCache;
};

TEST_F(DataCacheWritersTest, AFileThatIsNoCacheAnswers3AndStaysByteIdentical) {
  for (const QT::DamagedCacheFile& file : QT::DamagedCacheFiles()) {
    SCOPED_TRACE(file.what);
    for (const char* job : {"version", "ingest"}) {
      SCOPED_TRACE(job);
      mCore.mFiles.WriteFile("clip.bmf", file.bytes);
      mLog.Clear();
      const QorError answer =
          std::string(job) == "ingest" ? Ingest() : FeatureCall(QOR_FEATURE_VERSION);
      EXPECT_EQ(answer, kQorError_FileNotFound);
      EXPECT_TRUE(mLog.Contains(mCache + " could not be opened. (" + file.problem + ")"));
      EXPECT_EQ(mCore.mFiles.ReadFile("clip.bmf"), file.bytes);
      EXPECT_FALSE(Exists("clip_temp.bmf"));
      EXPECT_FALSE(Exists("clip_new.bmf"));
      mCore.mConnector->ClearTasks();
      EXPECT_EQ(mCore.mFiles.ReadFile("clip.bmf"), file.bytes);
    }
  }
}

TEST_F(DataCacheWritersTest, UnfinishedAndCorruptHeadersAreStillRecreated) {
  ASSERT_EQ(0, Ingest());
  const std::map<std::string, QT::CacheTrack> fresh = QT::ReadCache(mCache);
  ASSERT_EQ(1u, fresh.count(TESTPLUGIN_UID_VIDEO2));
  for (const std::string& bytes :
       {QT::CacheFileBuilder::NewFileBytes(), QT::CacheFileBuilder().Header(-2).Footer({}).Bytes()}) {
    mCore.mFiles.WriteFile("clip.bmf", bytes);
    ASSERT_EQ(0, Ingest());
    EXPECT_TRUE(QT::ReadCache(mCache) == fresh);
  }
}

// ---- Two writers: connections ----

// Two connections over one manager, writing one cache through the test plug-in's "test.cache".
class TwoConnectionsTest : public ::testing::Test {
 protected:
  TwoConnectionsTest() : mSecond(Connector::Create()), mPath(mFiles / "shared.bmf") {}
  ~TwoConnectionsTest() override { mSecond->ClearTasks(); }

  // The call's answer: the manager's, else the response's "QorError".
  QorError Call(const std::shared_ptr<Connector>& inConnector, const PropertyList& inParameters) {
    PropertyList response;
    const QorError answer = mCore.mManager->HandleRequest(
        inConnector,
        QT::FeatureCallRequest(inConnector->GetID(), TESTPLUGIN_UID_CACHE, inParameters, "",
                               mPath.c_str()),
        response);
    if (answer != kQorError_NoError) return answer;
    mLastCount = QT::Int32Of(response, "Count");
    return QT::Int32Of(response, "QorError", kQorError_NoError);
  }
  static PropertyList Write(SInt32 inSeconds, SInt32 inCode = 0) {
    PropertyList parameters;
    parameters.AddInt32Named("Write", 1);
    parameters.AddInt32Named("Time", inSeconds);
    parameters.AddInt32Named("Code", inCode);
    return parameters;
  }
  std::vector<double> Times() const {
    std::vector<double> times;
    const std::map<std::string, QT::CacheTrack> tracks = QT::ReadCache(mPath);
    const auto track = tracks.find(TESTPLUGIN_CACHE_TRACK);
    if (track == tracks.end()) return times;
    for (const QT::CacheSample& sample : track->second.samples) times.push_back(sample.Seconds());
    return times;
  }

  QT::TempFolder mFiles;
  QT::LogCapture mLog;
  QT::CoreFixture mCore;
  std::shared_ptr<Connector> mSecond;
  std::string mPath;
  SInt32 mLastCount = -1;
};

TEST_F(TwoConnectionsTest, AFailedCallsUncommittedSampleKeepsTheFileFromASecondWriter) {
  // The failed call keeps its sample uncommitted in its kept task, and the lock with it.
  EXPECT_EQ(5, Call(mCore.mConnector, Write(1, 5)));
  EXPECT_EQ(kQorError_FileNotFound, Call(mSecond, Write(2)));
  EXPECT_TRUE(mLog.Contains(mPath + " is being written by another task"));
  mCore.mConnector->ClearTasks();  // commits the failed call's sample
  EXPECT_EQ(0, Call(mSecond, Write(2)));
  EXPECT_EQ(Times(), (std::vector<double>{1.0, 2.0}));
}

TEST_F(TwoConnectionsTest, AnIdleKeptTaskHoldsNoLockAndSeesTheOthersCommits) {
  EXPECT_EQ(0, Call(mCore.mConnector, Write(1)));
  EXPECT_EQ(0, Call(mCore.mConnector, PropertyList()));  // kept, idle, the cache open
  EXPECT_EQ(0, Call(mSecond, Write(2)));
  EXPECT_EQ(0, Call(mCore.mConnector, PropertyList()));
  EXPECT_EQ(2, mLastCount) << "the kept task reloaded what the other connection committed";
  EXPECT_EQ(0, Call(mCore.mConnector, Write(3)));
  EXPECT_EQ(Times(), (std::vector<double>{1.0, 2.0, 3.0}));
  mCore.mConnector->ClearTasks();
  mSecond->ClearTasks();
  for (const char* leftover : {"shared_temp.bmf", "shared_new.bmf", "shared.bmf.lock"}) {
    EXPECT_FALSE(FileStream::Exists((mFiles / leftover).c_str())) << leftover;
  }
}

}  // namespace
}  // namespace QOR
