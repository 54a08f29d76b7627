// The ingest of still-image assets through the manager: one image, a folder, a list file; images
// an analyzer already recorded are skipped; new images never reuse a stored time, so no stored
// sample is lost; an image that cannot be decoded is passed over.
#include "StillImagesTask.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ImageFileBuilder.h"
#include "IngestTestSupport.h"
#include "LogCapture.h"

namespace QOR {
namespace {

namespace QT = QOR::Test;

constexpr const char* kStill = TESTPLUGIN_UID_STILL;
constexpr const char* kStill2 = TESTPLUGIN_UID_STILL_2;

// What one stored still-image sample says.
struct ImageSample {
  Float64 seconds;
  std::string file;
  SInt32 width;
  SInt32 height;
};

// Each test writes images into mFolder, ingests them and then reads the cache back from disk, so
// the checks see what was stored and not what the manager reports. A test may ingest several
// times. The plug-in's call log runs on across those ingests, so a test that counts calls for one
// of them resets the log just before it.
class StillImagesTaskTest : public ::testing::Test {
 protected:
  StillImagesTaskTest() {
    for (const char* uid : {kStill, kStill2}) {
      const TestPluginUidConfig config = QT::WindowConfig(0, 0);
      mCore.mLibrary.SetUidConfig(uid, &config);
    }
    mFolder = mCore.mFiles.MakeFolder("images");
  }

  std::string Image(const std::string& inName) const { return mFolder + "/" + inName; }
  // A failed ASSERT returns from the function it stands in, which is why the Write helpers return
  // void. It marks the test as failed, but the test body carries on after the call.
  void WriteBmp(const std::string& inName, SInt32 inWidth, SInt32 inHeight) const {
    QT::BmpLayout layout;
    layout.width = inWidth;
    layout.height = inHeight;
    ASSERT_TRUE(QT::WriteBytesToFile(Image(inName), QT::BuildBmp(layout)));
  }
  void WritePng(const std::string& inName, SInt32 inWidth, SInt32 inHeight) const {
    QT::PngLayout layout;
    layout.width = inWidth;
    layout.height = inHeight;
    // Three bytes per pixel, all the same value: a 5x4 image takes 60 bytes.
    layout.samples.assign(static_cast<size_t>(inWidth * inHeight * 3), 77);
    ASSERT_TRUE(QT::WriteBytesToFile(Image(inName), QT::BuildPng(layout)));
  }
  void WriteJpeg(const std::string& inName, SInt32 inWidth, SInt32 inHeight) const {
    ASSERT_TRUE(QT::WriteBytesToFile(
        Image(inName),
        QT::BuildJpeg(QT::MakePhotoLikePicture(inWidth, inHeight, 3, 5), QT::JpegOptions())));
  }
  // A JPEG whose frame header declares no lines: its signature says JPEG, its data decodes to
  // nothing.
  void WriteCorruptJpeg(const std::string& inName) const {
    QT::Bytes bytes =
        QT::BuildJpeg(QT::MakePhotoLikePicture(8, 8, 3, 9), QT::JpegOptions());
    // The zero is the line count. Patching a well-formed JPEG leaves the rest of the file as the
    // builder made it.
    ASSERT_TRUE(QT::PatchJpegFrame(bytes, 8, 0, 8));
    ASSERT_TRUE(QT::WriteBytesToFile(Image(inName), bytes));
  }

  // The asset's default cache: the folder's own path with ".bmf".
  std::string CacheOf(const std::string& inAsset) const {
    // A dot counts as the start of an extension only when it comes after the last slash. So
    // /t/list.txt gives /t/list.bmf, while /t.x/images has no extension and gives /t.x/images.bmf.
    const std::string::size_type dot = inAsset.find_last_of('.');
    const std::string::size_type slash = inAsset.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      return inAsset.substr(0, dot) + ".bmf";
    }
    return inAsset + ".bmf";
  }
  QorError Ingest(const std::string& inAsset, const std::vector<std::string>& inUIDs) {
    // Cleared first, so that a CountLine found afterwards comes from this ingest and not from an
    // earlier one in the same test. Requests sent directly through mCore.Send skip this.
    mLog.Clear();
    return mCore.Ingest(inAsset, inUIDs);
  }
  std::vector<ImageSample> Samples(const std::string& inAsset, const char* inUID) const {
    std::vector<ImageSample> samples;
    const auto tracks = QT::ReadCache(CacheOf(inAsset));
    const auto track = tracks.find(inUID);
    // An analyzer without a track gives an empty list, so callers check the size before they index
    // into it.
    if (track == tracks.end()) return samples;
    for (const QT::CacheSample& sample : track->second.samples) {
      PropertyList payload;
      payload.SetData(sample.payload.data(), static_cast<SInt32>(sample.payload.size()), true);
      const char* file = payload["AssetFileName"].GetString();
      // GetString may give null, and a std::string must not be built from a null pointer, so a
      // missing name becomes a visible marker.
      samples.push_back({sample.Seconds(), file != nullptr ? file : "<none>",
                         payload["AssetFrameWidth"].GetSInt32(),
                         payload["AssetFrameHeight"].GetSInt32()});
    }
    return samples;
  }
  // Must match the task's log text word for word, as the tests search for the whole sentence.
  std::string CountLine(int inDone, int inLeft) const {
    return "StillImagesTask::DoTaskInternal_Ingest - " + std::to_string(inDone) +
           " files completely done in datacache already " + std::to_string(inLeft) +
           " left to do";
  }
  size_t FramesRun(const char* inUID) const {
    // The space after the UID keeps out calls of another analyzer whose UID merely begins with the
    // same text.
    return mCore.CallsStartingWith(std::string("ProcessFrame ") + inUID + " ").size();
  }

  // Declared before mCore, so it is built first and destroyed last, and is in place while mCore
  // starts up and shuts down.
  QT::LogCapture mLog;
  QT::IngestFixture mCore;
  std::string mFolder;
};

TEST_F(StillImagesTaskTest, AFolderIsIngestedInPathOrderAndARerunDoesNothing) {
  WriteBmp("b.bmp", 3, 2);
  WritePng("aa.png", 5, 4);
  WriteJpeg("c.jpg", 16, 8);
  // Not an image: the folder holds four files, but the count expected below is three.
  ASSERT_TRUE(QT::WriteBytesToFile(Image("notes.txt"), {'h', 'i'}));
  ASSERT_EQ(0, Ingest(mFolder, {kStill, kStill2}));
  EXPECT_TRUE(mLog.Contains(CountLine(0, 3)));
  for (const char* uid : {kStill, kStill2}) {
    SCOPED_TRACE(uid);
    const std::vector<ImageSample> samples = Samples(mFolder, uid);
    ASSERT_EQ(3u, samples.size());
    // Shorter paths first: b.bmp, c.jpg, then aa.png.
    EXPECT_EQ(Image("b.bmp"), samples[0].file);
    EXPECT_EQ(Image("c.jpg"), samples[1].file);
    EXPECT_EQ(Image("aa.png"), samples[2].file);
    // One second per image, from zero: 0, 1, 2.
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(Float64(i), samples[i].seconds, 1e-6);
    EXPECT_EQ(3, samples[0].width);
    EXPECT_EQ(2, samples[0].height);
    EXPECT_EQ(16, samples[1].width);
    EXPECT_EQ(4, samples[2].height);
  }
  // The progress steps of the whole run add up to 100, with both analyzers taken together. Summed
  // before the rerun, which could add steps of its own.
  EXPECT_EQ(100, [this] {
    SInt64 total = 0;
    for (SInt64 count : mCore.mProgress->StepCounts()) total += count;
    return total;
  }());

  const std::string before = mCore.mFiles.ReadFile("images.bmf");
  mCore.mLibrary.ResetCallLog();
  ASSERT_EQ(0, Ingest(mFolder, {kStill, kStill2}));
  EXPECT_TRUE(mLog.Contains(CountLine(3, 0)));
  EXPECT_TRUE(mCore.CallsStartingWith("ProcessFrame").empty());
  EXPECT_EQ(before, mCore.mFiles.ReadFile("images.bmf")) << "a rerun leaves the file as it was";
}

TEST_F(StillImagesTaskTest, OnlyWhatIsMissingRunsAndNewSamplesComeAfterTheStoredOnes) {
  WriteBmp("a.bmp", 2, 2);
  WriteBmp("b.bmp", 2, 2);
  WriteBmp("c.bmp", 2, 2);
  ASSERT_EQ(0, Ingest(mFolder, {kStill}));

  // An image added: only it runs, after the stored ones.
  WriteBmp("d.bmp", 2, 2);
  mCore.mLibrary.ResetCallLog();
  ASSERT_EQ(0, Ingest(mFolder, {kStill}));
  EXPECT_TRUE(mLog.Contains(CountLine(3, 1)));
  EXPECT_EQ(1u, FramesRun(kStill));
  std::vector<ImageSample> samples = Samples(mFolder, kStill);
  ASSERT_EQ(4u, samples.size());
  EXPECT_EQ(Image("d.bmp"), samples[3].file);
  EXPECT_NEAR(3.0, samples[3].seconds, 1e-6);

  // An image removed and another added: the new one must not land on a stored time.
  std::filesystem::remove(Image("a.bmp"));
  WriteBmp("e.bmp", 2, 2);
  ASSERT_EQ(0, Ingest(mFolder, {kStill}));
  // The removed a.bmp is not counted: b, c and d are done, e is left.
  EXPECT_TRUE(mLog.Contains(CountLine(3, 1)));
  samples = Samples(mFolder, kStill);
  ASSERT_EQ(5u, samples.size()) << "no stored sample is lost";
  EXPECT_EQ(Image("e.bmp"), samples[4].file);
  // In the folder e.bmp is now fourth (index 3), but 3.0 already belongs to d.bmp. A time taken
  // from the index would overwrite that sample, so the new one follows the last stored time.
  EXPECT_NEAR(4.0, samples[4].seconds, 1e-6);

  // A second analyzer: it runs on every image, the first on none.
  mCore.mLibrary.ResetCallLog();
  ASSERT_EQ(0, Ingest(mFolder, {kStill, kStill2}));
  // An image counts as done only when every requested analyzer has recorded it. The second
  // analyzer has nothing yet, so none of the four is done, though the first has them all.
  EXPECT_TRUE(mLog.Contains(CountLine(0, 4)));
  EXPECT_EQ(0u, FramesRun(kStill));
  EXPECT_EQ(4u, FramesRun(kStill2));
  // Five against four: the first analyzer keeps its sample of the removed a.bmp, which the second
  // never saw.
  EXPECT_EQ(5u, Samples(mFolder, kStill).size());
  EXPECT_EQ(4u, Samples(mFolder, kStill2).size());
}

TEST_F(StillImagesTaskTest, AnUndecodableImageIsPassedOverAndRunsOnceFixed) {
  WriteBmp("a.bmp", 2, 2);
  WriteCorruptJpeg("b.jpg");
  WriteBmp("c.bmp", 2, 2);
  // One bad image does not fail the ingest.
  ASSERT_EQ(0, Ingest(mFolder, {kStill}));
  EXPECT_TRUE(mLog.Contains(CountLine(0, 3)));
  std::vector<ImageSample> samples = Samples(mFolder, kStill);
  ASSERT_EQ(2u, samples.size());
  EXPECT_EQ(Image("a.bmp"), samples[0].file);
  EXPECT_EQ(Image("c.bmp"), samples[1].file);
  // c.bmp keeps the time of its place in the folder, so 1.0 stays unused where b.jpg was passed
  // over.
  EXPECT_NEAR(2.0, samples[1].seconds, 1e-6);

  WriteJpeg("b.jpg", 8, 8);
  ASSERT_EQ(0, Ingest(mFolder, {kStill}));
  // Nothing was recorded for b.jpg, so it is still left to do and is tried again.
  EXPECT_TRUE(mLog.Contains(CountLine(2, 1)));
  samples = Samples(mFolder, kStill);
  ASSERT_EQ(3u, samples.size()) << "no stored sample is lost";
  EXPECT_EQ(Image("b.jpg"), samples[2].file);
  // The repaired image goes after the last stored time, 2.0, and does not fill the gap at 1.0.
  EXPECT_NEAR(3.0, samples[2].seconds, 1e-6);
}

TEST_F(StillImagesTaskTest, EveryImageIsOfferedTheSameFormatRecord) {
  WriteBmp("a.bmp", 3, 2);
  // The single image has its own cache, a.bmf, so the folder ingest below starts from an empty
  // images.bmf and offers all three images.
  ASSERT_EQ(0, Ingest(Image("a.bmp"), {kStill}));
  const size_t first = mCore.mLibrary.OfferedCandidate(kStill).size();
  // Without this check, two empty offers would compare as equal.
  ASSERT_GT(first, 0u);
  WriteJpeg("b.jpg", 16, 8);
  // The two-letter name makes this the longest path, so it is ingested last.
  WritePng("cc.png", 5, 4);
  ASSERT_EQ(0, Ingest(mFolder, {kStill}));
  // The last image of the folder is the third: its offer differs only in its values.
  EXPECT_EQ(first, mCore.mLibrary.OfferedCandidate(kStill).size());
}

TEST_F(StillImagesTaskTest, ParametersAreKeptInTheDefaultCache) {
  WriteBmp("a.bmp", 3, 2);
  WriteBmp("b.bmp", 4, 2);
  // No "CacheFilePath": the reconciliation commits to, and reopens, the folder's own cache.
  PropertyList request = mCore.Request(mFolder, {kStill});
  request.BeginNodeNamed("RawAnalyzerParameters");
  request.BeginNodeNamed(kStill);
  request.AddInt32Named("Level", 3);
  request.EndNode();
  request.EndNode();
  ASSERT_EQ(0, mCore.Send(request));
  EXPECT_EQ(2u, Samples(mFolder, kStill).size());
  const auto tracks = QT::ReadCache(CacheOf(mFolder));
  // The parameters are stored in a track of their own, beside the analyzer's samples.
  ASSERT_EQ(1u, tracks.count("RawAnalyzerParametersTrack"));
  // The same parameters again: nothing runs, nothing is lost.
  mCore.mLibrary.ResetCallLog();
  ASSERT_EQ(0, mCore.Send(request));
  EXPECT_EQ(0u, FramesRun(kStill));
  EXPECT_EQ(2u, Samples(mFolder, kStill).size());
}

TEST_F(StillImagesTaskTest, AssetKinds) {
  WriteBmp("a.bmp", 2, 2);
  WritePng("bb.png", 3, 3);
  struct Case {
    const char* name;
    std::string listName;  // empty: the asset is the single image
    std::string listText;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one image", "", "", {Image("a.bmp")}},
      {"list.TXT with CRLF lines", "list.TXT", Image("bb.png") + "\r\n" + Image("a.bmp") + "\r\n",
       {Image("a.bmp"), Image("bb.png")}},
      {"list.txt with a missing entry", "list.txt",
       Image("a.bmp") + "\n" + Image("gone.bmp") + "\n", {Image("a.bmp")}},
      {"list.Txt is one path, and no image", "list.Txt", Image("a.bmp") + "\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string asset =
        c.listName.empty() ? Image("a.bmp") : mCore.mFiles.WriteFile(c.listName, c.listText);
    // All three list names map to the same list.bmf. Left in place, the first case's samples would
    // still be there in the later ones, and the last case expects none.
    std::filesystem::remove(CacheOf(asset));
    ASSERT_EQ(0, Ingest(asset, {kStill}));
    std::vector<std::string> files;
    for (const ImageSample& sample : Samples(asset, kStill)) files.push_back(sample.file);
    EXPECT_EQ(c.expected, files);
  }
}

}  // namespace
}  // namespace QOR
