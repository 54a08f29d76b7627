// The writers of a data cache as a host reaches them: a feature call and a file ingest over a
// file named as the cache that is no cache (or a damaged one) answer 3 and leave it untouched;
// two writers of one cache never lose each other's samples.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace QOR
