// Task utilities: cache naming, opening with recovery, reading and reconciling analyzer
// parameters, the basic media information record, the information flags and rationals.
#include "TaskUtilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CacheFileBuilder.h"
#include "DataCache.h"
#include "DataCacheEx.h"
#include "DataCacheTestSupport.h"
#include "LogCapture.h"
#include "PluginTestSupport.h"
#include "PropertyListTestSupport.h"
#include "QorPrinters.h"

namespace QOR {
namespace {

using Test::CacheFileBuilder;
using Test::Golden;
using Test::M;

// ---- Naming ------------------------------------------------------------------------------------

TEST(DataCachePathTest, OnlyADotInTheLastComponentIsAnExtension) {
  // The asset path handed in and the cache path expected back.
  struct Case {
    const char* asset;
    const char* cache;
  };
  // The extension is cut at the last dot, and just if that dot stands behind the last slash.
  // "/media/clip.tar.gz" therefore loses ".gz" and becomes "/media/clip.tar.bmf", while in
  // "/m/a.b/clip" the dot belongs to a folder, nothing is cut and ".bmf" is appended. Cutting at
  // the folder's dot would give "/m/a.bmf", a cache in the wrong place.
  const Case cases[] = {
      {"clip.mov", "clip.bmf"},
      {"/media/clip.mov", "/media/clip.bmf"},
      {"/media/clip.tar.gz", "/media/clip.tar.bmf"},
      {"/m/a.b/clip", "/m/a.b/clip.bmf"},
      {"/home/u/.cache/clip", "/home/u/.cache/clip.bmf"},
      {"clip", "clip.bmf"},
  };
  QOR::Test::LogCapture log;
  for (const Case& c : cases) {
    EXPECT_EQ(MakeDataCachePathFromAsset(c.asset), UTF8String(c.cache)) << c.asset;
  }
  // A name without an extension is ordinary input, so it must not trip the assertion that the
  // empty path does.
  EXPECT_TRUE(log.Entries().empty());
}

// The assertion is logged and the call still returns. The answer is the empty path and not a bare
// ".bmf", which would name a real file in the working folder.
TEST(DataCachePathTest, AnEmptyAssetGivesTheEmptyPath) {
  QOR::Test::LogCapture log;
  EXPECT_TRUE(MakeDataCachePathFromAsset("").empty());
  EXPECT_TRUE(log.Contains("ASSERT FAILED: !inAssetReference.empty()"));
}

// ---- Opening -----------------------------------------------------------------------------------

class OpenDataCacheFileTest : public QOR::Test::DataCacheFolderTest {};

// The same header bytes make DataCacheEx::Open log "marked as corrupt". OpenDataCacheFile has to
// tell an unfinished file from a damaged one, and start over without that message. The bytes
// behind the header are given up with the old file.
TEST_F(OpenDataCacheFileTest, AnUnfinishedFileStartsAnewWithoutComplaint) {
  Write(CacheFileBuilder::NewFileBytes() + "leftover record bytes");
  DataCacheEx cache;
  EXPECT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
  EXPECT_EQ(cache.GetMainCache().GetTrackCount(), 0);
  EXPECT_FALSE(mLog.Contains("marked as corrupt"));
  EXPECT_FALSE(mLog.Contains("could not open datacache file"));
}

// The header value -5 is negative, which marks the file as corrupt, but it is not the state of a
// new file. This case therefore takes the recovery of the open itself, which logs the message, and
// the result is again an empty cache and no error.
TEST_F(OpenDataCacheFileTest, ADamagedFileIsRecreatedByTheOpen) {
  CacheFileBuilder b;
  b.Header(-5).Record(0, 1.0, "xx");
  Write(b.Bytes());
  DataCacheEx cache;
  EXPECT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
  EXPECT_TRUE(mLog.Contains("is marked as corrupt. deleting and creating new file"));
  EXPECT_EQ(cache.GetMainCache().GetTrackCount(), 0);
}

// The open creates a missing file but not a missing folder. Two messages are expected, one that
// names the path and one from the utility, and the cache object must stay closed, which its empty
// file name shows.
TEST_F(OpenDataCacheFileTest, AMissingFolderAnswers3) {
  DataCacheEx cache;
  EXPECT_EQ(OpenDataCacheFile(cache, Path("missing/clip.bmf")), kQorError_FileNotFound);
  EXPECT_TRUE(mLog.Contains("QORCore: could not open datacache file"));
  EXPECT_TRUE(mLog.Contains(PathText("missing/clip.bmf") + " could not be opened."));
  EXPECT_TRUE(cache.GetFilename().empty());
}

TEST_F(OpenDataCacheFileTest, AFinishedNewCompanionBesideAnUnfinishedMainIsKept) {
  // An interrupted commit: the merged result waits as clip_new.bmf, the main file is unfinished.
  {
    // Plain DataCache writes the companion directly, without a transaction of its own. Close
    // completes the file, and the scope ends before the main file is written and opened.
    DataCache finished(4096);
    SInt32 error = 0;
    ASSERT_TRUE(finished.Open(Path("clip_new.bmf"), true, &error));
    ASSERT_TRUE(finished.AddSampleData("A", AvTime(1.0), 2, "ab"));
    ASSERT_TRUE(finished.AddSampleData("A", AvTime(2.0), 2, "cd"));
    ASSERT_TRUE(finished.Close());
  }
  // Taken alone, this main file would be started anew, as an unfinished one is. The two samples
  // found below prove that the companion was looked at first; starting anew before that would lose
  // a finished result.
  Write(CacheFileBuilder::NewFileBytes());
  DataCacheEx cache;
  ASSERT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
  // The UID is checked fatally, because the key asked for in the next line means something just
  // for a track that exists.
  ASSERT_TRUE(cache.HasUid("A"));
  EXPECT_EQ(cache.GetMainCache().GetSampleCount(cache.GetKeyFromUid("A")), 2);
}

// ---- Parameters --------------------------------------------------------------------------------

PropertyList Value(SInt32 inValue) {
  PropertyList list;
  list.AddInt32Named("v", inValue);
  return list;
}

using NamedLists = std::vector<std::pair<std::string, PropertyList>>;

// Builds one named node for each analyzer, in the order given. The tests compare such lists byte
// by byte, so the order of the entries is part of what they check.
PropertyList ParameterList(const NamedLists& inEntries) {
  PropertyList list;
  for (const auto& entry : inEntries) list.AddNodeNamed(entry.first.c_str(), entry.second);
  return list;
}

const PropertyList pA = Value(1);
// qB (value 2) and pB (value 3) are two different lists for the same analyzer B. Storing the one
// and requesting the other is how the table makes a changed analyzer.
const PropertyList qB = Value(2);
const PropertyList pB = Value(3);
const PropertyList pC = Value(4);

// MakeCache writes the starting file, a test then runs the code on it, and Inspect reads the file
// back with a separate reader. Both helpers return void, as the fatal ASSERT macros need, so
// Inspect hands its results out through parameters. A fatal failure in a helper ends the helper,
// not the test that called it.
class ParametersTest : public QOR::Test::DataCacheFolderTest {
 protected:
  // The tracks A, B and C with one sample each, and the parameters track: absent, a list, or
  // bytes that are no list.
  void MakeCache(const std::optional<PropertyList>& inStored, bool inDamagedStored = false) {
    DataCacheEx cache;
    ASSERT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
    for (const char* uid : {"A", "B", "C"}) {
      ASSERT_TRUE(cache.Add(DataCacheSample(uid, AvTime(1.0), 2, "xy")));
    }
    // The list is stored as its raw bytes in a single sample at 0 s, the same form that Inspect
    // reads back by index 0.
    if (inStored) {
      ASSERT_TRUE(cache.Add(DataCacheSample(kRawAnalyzerParametersTrack, AvTime(0.0),
                                            inStored->GetSize(), inStored->GetData())));
    }
    // The 12 is the length of the text without its terminating zero. No caller asks for a stored
    // list and a damaged one together, so the parameters track never gets two samples here.
    if (inDamagedStored) {
      ASSERT_TRUE(cache.Add(DataCacheSample(kRawAnalyzerParametersTrack, AvTime(0.0), 12,
                                            "not a list!!")));
    }
    // The destructor would commit too, but its result could not be checked.
    ASSERT_TRUE(cache.Commit());
  }

  // The tracks that still hold samples, and the stored parameters (nullopt without a track).
  void Inspect(std::string& outTracks, std::optional<PropertyList>& outStored) {
    DataCache reader(4096);
    SInt32 error = 0;
    ASSERT_TRUE(reader.Open(Path(), false, &error));
    for (const char* uid : {"A", "B", "C"}) {
      // A track counts as left if it is known and still has a sample. The letters are appended in
      // the order A, B, C, so a file that lost B gives "AC".
      if (reader.HasUid(uid) && reader.GetSampleCount(reader.GetKeyFromUid(uid)) > 0) {
        outTracks += uid;
      }
    }
    if (reader.HasUid(kRawAnalyzerParametersTrack)) {
      DataCacheSample sample;
      ASSERT_TRUE(reader.ReadSampleByIndex(reader.GetKeyFromUid(kRawAnalyzerParametersTrack), 0,
                                           sample));
      outStored = PropertyList();
      outStored->SetData(sample.GetData(), sample.GetSize(), true);
    }
    reader.CloseReadOnly();
  }
};

// One row of the reconciliation table: the state before, the request, and the state expected
// after. In the optional lists nullopt means that there is no track or no request entry at all,
// which is not the same as an empty list.
struct ParametersCase {
  const char* name;
  std::optional<NamedLists> stored;
  bool damagedStored;
  std::optional<NamedLists> incoming;
  // The analyzers about to run. Just these can lose their tracks; one with stored or incoming
  // parameters that is missing here keeps its samples.
  std::vector<UTF8String> analyzers;
  // Drops the tracks of the analyzers to run even if their parameters are unchanged.
  bool dropAll;
  const char* tracksLeft;
  std::optional<NamedLists> storedAfter;
  // True if the main file must keep its exact bytes, so that a reconciliation without a change
  // costs no rewrite.
  bool fileUntouched;
};

TEST_F(ParametersTest, ReconciliationTable) {
  // In the first row A has value 1 on both sides and stays, B goes from 2 to 3 and loses its
  // track, and C is not run, so its track and its value 4 stay. That gives "AC" and a stored list
  // of A, B and C. A list on just one side also counts as a change: with A stored and nothing
  // incoming, A is dropped and so is the parameters track. A damaged stored track reads as no
  // parameters.
  const std::vector<ParametersCase> cases = {
      {"a changed analyzer loses its track; one that is not run keeps its parameters",
       NamedLists{{"A", pA}, {"B", qB}, {"C", pC}}, false, NamedLists{{"A", pA}, {"B", pB}},
       {"A", "B"}, false, "AC", NamedLists{{"A", pA}, {"B", pB}, {"C", pC}}, false},
      {"nothing stored and nothing new does nothing", std::nullopt, false, std::nullopt, {"A"},
       false, "ABC", std::nullopt, true},
      {"run without the parameters it had", NamedLists{{"A", pA}}, false, std::nullopt, {"A"},
       false, "BC", std::nullopt, false},
      {"the push-model ingest drops every analyzer", NamedLists{{"A", pA}}, false,
       NamedLists{{"A", pA}}, {"A"}, true, "BC", NamedLists{{"A", pA}}, false},
      {"the same parameters change nothing", NamedLists{{"A", pA}, {"C", pC}}, false,
       NamedLists{{"A", pA}}, {"A"}, false, "ABC", NamedLists{{"A", pA}, {"C", pC}}, true},
      {"a new analyzer beside a stored list is stored and runs afresh", NamedLists{{"A", pA}},
       false, NamedLists{{"A", pA}, {"B", pB}}, {"A", "B"}, false, "AC",
       NamedLists{{"A", pA}, {"B", pB}}, false},
      {"an analyzer that ran without parameters now given some", std::nullopt, false,
       NamedLists{{"A", pA}}, {"A"}, false, "BC", NamedLists{{"A", pA}}, false},
      {"parameters for an analyzer not run are stored, its track kept", NamedLists{{"A", pA}},
       false, NamedLists{{"A", pA}, {"C", pC}}, {"A"}, false, "ABC",
       NamedLists{{"A", pA}, {"C", pC}}, false},
      {"a damaged stored track is replaced", std::nullopt, true, NamedLists{{"A", pA}}, {"A"},
       false, "BC", NamedLists{{"A", pA}}, false},
      {"a damaged stored track with nothing new is dropped", std::nullopt, true, std::nullopt,
       {"A"}, false, "ABC", std::nullopt, false},
  };
  for (const ParametersCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write("");  // a fresh file each round
    // The rounds share one path. Without the removal, tracks of the round before would still be
    // there, or the open would find an empty file and have to recover it.
    std::remove(PathText().c_str());
    std::optional<PropertyList> stored;
    if (c.stored) stored = ParameterList(*c.stored);
    MakeCache(stored, c.damagedStored);
    PropertyList request;
    // An unrelated entry, so that the parameters have to be found by their key and not by being
    // the first entry.
    request.AddStringNamed("Name", "Ingest");
    if (c.incoming) request.AddNodeNamed(kRawAnalyzerParametersKey, ParameterList(*c.incoming));

    const std::string before = Bytes();
    RawAnalyzerParameterMap parameters;
    // The map is an output. An entry left from earlier use must be gone afterwards, or an analyzer
    // could run with parameters nobody requested.
    parameters["stale"] = Value(9);
    {
      DataCacheEx cache;
      ASSERT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
      ASSERT_EQ(UpdateRawAnalyzerParameters(Path(), c.analyzers, request, cache, parameters,
                                            c.dropAll),
                kQorError_NoError);
      // The cache is still open here. Rows with a change must already show it in the main file, so
      // the reconciliation commits by itself and does not leave the dropping of old samples to the
      // closing commit.
      EXPECT_EQ(Bytes() == before, c.fileUntouched) << "right after the reconciliation";
    }  // the data cache commits here
    if (c.fileUntouched) {
      EXPECT_EQ(Bytes(), before) << "after the closing commit";
    }

    std::string tracks;
    std::optional<PropertyList> after;
    Inspect(tracks, after);
    EXPECT_EQ(tracks, c.tracksLeft);
    // Fatal, because the comparison below takes the value of both optionals once the first one is
    // set.
    ASSERT_EQ(after.has_value(), c.storedAfter.has_value());
    if (after) {
      EXPECT_EQ(QOR::Test::BytesOf(*after), QOR::Test::BytesOf(ParameterList(*c.storedAfter)));
    }

    EXPECT_EQ(parameters.count("stale"), 0u);
    const size_t incomingCount = c.incoming ? c.incoming->size() : 0;
    // The map holds the incoming entries and no others. It includes those of analyzers that are
    // not run, but not the stored ones that were merely kept: the first row gives 2 entries
    // although 3 are stored afterwards.
    ASSERT_EQ(parameters.size(), incomingCount);
    if (c.incoming) {
      for (const auto& entry : *c.incoming) {
        EXPECT_EQ(QOR::Test::BytesOf(parameters[entry.first]), QOR::Test::BytesOf(entry.second));
      }
    }
  }
}

TEST_F(ParametersTest, ANonNodeRequestValueIsLoggedAndCountsAsNoParameters) {
  MakeCache(ParameterList({{"A", pA}}));
  PropertyList request;
  // The key is present with a plain integer in place of a node. The call still succeeds, and the
  // entry is treated like a missing one, so A is in the position of having run with parameters and
  // now having none.
  request.AddInt32Named(kRawAnalyzerParametersKey, 5);
  RawAnalyzerParameterMap parameters;
  DataCacheEx cache;
  ASSERT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
  ASSERT_EQ(UpdateRawAnalyzerParameters(Path(), {"A"}, request, cache, parameters, false),
            kQorError_NoError);
  EXPECT_TRUE(mLog.Contains("RawAnalyzerParameters is not a node"));
  EXPECT_TRUE(parameters.empty());
  // Asked without a commit by the test: the cache object handed in has to be open again, with the
  // track already gone, when the call returns.
  EXPECT_FALSE(cache.HasUid("A")) << "A now runs without the parameters it had";
}

TEST_F(ParametersTest, AReopenFailureIsTheAnswer) {
  MakeCache(ParameterList({{"A", pA}}));
  PropertyList request;
  RawAnalyzerParameterMap parameters;
  DataCacheEx cache;
  ASSERT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
  // The request has no parameters while A has some stored, so there is a change to carry out. The
  // cache was opened under the right path, but the utility reopens it under the path it is given,
  // and the error of that open must come back unchanged.
  EXPECT_EQ(UpdateRawAnalyzerParameters(Path("missing/clip.bmf"), {"A"}, request, cache,
                                        parameters, false),
            kQorError_FileNotFound);
}

TEST_F(ParametersTest, ReadingAnAnalyzersParameters) {
  PropertyList stored = ParameterList({{"A", pA}});
  // An integer beside the node of A gives the three outcomes one file: a node, an entry of another
  // type and a name that is not there.
  stored.AddInt32Named("N", 5);
  MakeCache(stored);
  DataCacheEx cache;
  ASSERT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);

  PropertyList out;
  EXPECT_EQ(ReadRawAnalyzerParameters(cache, "A", out), kQorError_NoError);
  EXPECT_EQ(QOR::Test::BytesOf(out), QOR::Test::BytesOf(pA));
  // Filled beforehand, so that the empty list below can come from nothing but the call.
  out = Value(7);
  EXPECT_EQ(ReadRawAnalyzerParameters(cache, "N", out), kQorError_NoError);
  EXPECT_TRUE(out.IsEmpty()) << "an entry that is not a node gives the empty list";
  // A name that is missing from a readable list is an error, unlike an entry of the wrong type.
  // None of the three reads logs anything, so the caller has to look at the returned code.
  EXPECT_EQ(ReadRawAnalyzerParameters(cache, "Z", out), kQorError_InvalidParameter);
  EXPECT_TRUE(mLog.Entries().empty());
}

TEST_F(ParametersTest, ReadingWithoutATrackAnswers10) {
  MakeCache(std::nullopt);
  DataCacheEx cache;
  ASSERT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
  PropertyList out;
  EXPECT_EQ(ReadRawAnalyzerParameters(cache, "A", out), kQorError_NotFound);
}

// Reading reports the damage as an error and logs it, whereas the reconciliation accepts the same
// bytes and replaces or drops the track.
TEST_F(ParametersTest, ADamagedStoredListAnswers8) {
  MakeCache(std::nullopt, true);
  DataCacheEx cache;
  ASSERT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
  PropertyList out;
  EXPECT_EQ(ReadRawAnalyzerParameters(cache, "A", out), kQorError_InvalidData);
  EXPECT_TRUE(mLog.Contains("invalid data in 'RawAnalyzerParametersTrack'"));
}

TEST_F(ParametersTest, ReadingLeavesThePluginsReadPositionAlone) {
  MakeCache(ParameterList({{"A", pA}}));
  DataCacheEx cache;
  ASSERT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
  const SInt32 keyB = cache.GetKeyFromUid("B");
  // Puts the read position on the record of B, as a plugin in the middle of its own reading would
  // have it. The parameters are in another record, so fetching them has to move the position and
  // put it back.
  ASSERT_TRUE(cache.Seek(cache.GetFirstSamplePosition(keyB)));
  const SInt64 position = cache.GetMainCache().GetPosition();
  PropertyList out;
  ASSERT_EQ(ReadRawAnalyzerParameters(cache, "A", out), kQorError_NoError);
  EXPECT_EQ(cache.GetMainCache().GetPosition(), position);
  DataCacheSample next;
  // Equal numbers alone would not prove that reading can go on, so the next sample must really be
  // that of B.
  ASSERT_TRUE(cache.ReadNextSample(next));
  EXPECT_EQ(next.GetUid(), UTF8String("B"));
}

// ---- Information flags ----------------------------------------------------------------------------

TEST(PluginInfoFlagTest, EachFlagIsItsByte) {
  QOR::Test::LogCapture log;
  QOR::Test::PluginFolder plugins;
  const std::string path = plugins.Install("testplugin_media", "media.dll");
  PluginManager manager;
  manager.SetFolder(plugins.Folder().c_str());

  manager.Load(PluginManager::kScanDepth);
  EXPECT_FALSE(GetPluginInfoFlag0("test.unknown", manager));
  // This must be asked before the loop below, which loads the library. Scanning the folder and
  // failing to find a UID both have to leave it unloaded.
  EXPECT_FALSE(QOR::Test::TestPluginLibrary::IsLoaded(path)) << "an unknown UID loads nothing";

  struct Case {
    const char* uid;
    bool audioOnly, videoOnly, stillImages;
  };
  // Each of the first three plugins sets a different flag and the last sets none, so two flags
  // read from swapped places would show.
  for (const Case& c : {Case{TESTPLUGIN_UID_AUDIO, true, false, false},
                        Case{TESTPLUGIN_UID_ANALYZER, false, true, false},
                        Case{TESTPLUGIN_UID_STILL, false, false, true},
                        Case{TESTPLUGIN_UID_MULTI, false, false, false}}) {
    EXPECT_EQ(GetPluginInfoFlag0(c.uid, manager), c.audioOnly) << c.uid;
    EXPECT_EQ(GetPluginInfoFlag1(c.uid, manager), c.videoOnly) << c.uid;
    EXPECT_EQ(GetPluginInfoFlag2(c.uid, manager), c.stillImages) << c.uid;
  }
  QOR::Test::TestPluginLibrary library(path);
  // Four plugins with three questions each make 12 queries, and the library behind them may be
  // initialized just once.
  EXPECT_EQ(library.Counts().initialize, 1);
}

// ---- The basic media information record --------------------------------------------------------

Golden& NamedInt(Golden& g, const char* name, SInt32 value) {
  // The length counts the terminating zero: "VideoWidth" has 10 characters and is written with 11.
  // A tag word stands before the name and another before the value.
  g.W(M + 5).W(static_cast<UInt32>(std::strlen(name) + 1)).Text(name);
  return g.W(M + 2).W(static_cast<UInt32>(value));
}
Golden& NamedDouble(Golden& g, const char* name, Float64 value) {
  g.W(M + 5).W(static_cast<UInt32>(std::strlen(name) + 1)).Text(name).W(M + 8);
  UInt64 bits;
  // The bits are copied and then written as two words with the low one first. For 25.0, which is
  // 0x4039000000000000, that is 0 followed by 0x40390000.
  std::memcpy(&bits, &value, 8);
  return g.W(static_cast<UInt32>(bits)).W(static_cast<UInt32>(bits >> 32));
}
Golden& NamedString(Golden& g, const char* name, const char* value) {
  g.W(M + 5).W(static_cast<UInt32>(std::strlen(name) + 1)).Text(name);
  return g.W(M + 4).W(static_cast<UInt32>(std::strlen(value) + 1)).Text(value);
}
Golden& NamedInt64(Golden& g, const char* name, SInt64 value) {
  g.W(M + 5).W(static_cast<UInt32>(std::strlen(name) + 1)).Text(name).W(M + 11);
  // The cast to unsigned comes before the shift, so that the high word of a negative value does
  // not depend on how signed values are shifted.
  return g.W(static_cast<UInt32>(value)).W(static_cast<UInt32>(static_cast<UInt64>(value) >> 32));
}

class BasicMediaInfoRecordTest : public QOR::Test::DataCacheFolderTest {};

TEST_F(BasicMediaInfoRecordTest, A640x480VideoAt25FramesPerSecond) {
  BasicMediaInfo info;
  info.mHasVideo = true;
  info.mVideoWidth = 640;
  info.mVideoHeight = 480;
  info.mFrameRate = SFrac64(25, 1);
  info.mFrameDuration = AvTime(0.04);
  info.mAssetEndTime = AvTime(2.0);
  info.mMaxVideoBytes = 640 * 480 * 4;
  info.mMaxAudioBytes = 7680;
  info.mHasAudio = true;
  info.mAudioChannels = 2;
  info.mAudioSampleRate = 48000;
  info.mAudioSampleSize = 2;
  info.mAudioDuration = SFrac64(3, 2);
  info.mAssetPath = "/m/clip.mov";
  info.mDataCachePath = "/m/clip.bmf";

  // The expected bytes fix the names, the types and the order of the entries. Rates and times are
  // written as quotients, so 25/1 becomes 25.0 and 3/2 becomes 1.5, and the video buffer size is
  // 640 * 480 * 4 = 1228800. The two "has" flags get no entry of their own.
  Golden g;
  NamedInt(g, "DataCacheFileVersion", 2);
  NamedDouble(g, "AssetEndTime", 2.0);
  NamedInt(g, "VideoWidth", 640);
  NamedInt(g, "VideoHeight", 480);
  NamedDouble(g, "FrameRate", 25.0);
  NamedDouble(g, "FrameDuration", 0.04);
  NamedInt(g, "MaxVideoBufferSize", 1228800);
  NamedInt(g, "MaxAudioBufferSize", 7680);
  NamedString(g, "AssetReference", "/m/clip.mov");
  NamedString(g, "DataCacheFilepath", "/m/clip.bmf");
  NamedInt(g, "AudioChannels", 2);
  NamedInt(g, "AudioSampleRate", 48000);
  NamedInt(g, "AudioSampleSize", 2);
  NamedDouble(g, "AudioEndTime", 1.5);
  const PropertyList list = MakeBasicMediaInfoList(info);
  EXPECT_EQ(QOR::Test::BytesOf(list), g.bytes);
  EXPECT_EQ(list.Count(), 14);

  DataCacheEx cache;
  ASSERT_EQ(OpenDataCacheFile(cache, Path()), kQorError_NoError);
  ASSERT_EQ(WriteBasicMediaInfo(cache, info), kQorError_NoError);
  // The sample waits in the temporary companion, and lookups answer from the main file until the
  // commit.
  EXPECT_FALSE(cache.HasUid(kBasicMediaInfoTrack)) << "visible only after the commit";
  ASSERT_TRUE(cache.Commit());
  DataCache reader(4096);
  SInt32 error = 0;
  ASSERT_TRUE(reader.Open(Path(), false, &error));
  DataCacheSample sample;
  ASSERT_TRUE(reader.ReadSampleByIndex(reader.GetKeyFromUid(kBasicMediaInfoTrack), 0, sample));
  EXPECT_EQ(sample.GetTime(), AvTime(0.0));
  EXPECT_EQ(std::vector<UInt8>(sample.GetData(), sample.GetData() + sample.GetSize()), g.bytes);
  reader.CloseReadOnly();
}

// Media without audio leaves its audio duration invalid (-1/-1), a host's table may hand out 0/0:
// neither is a time, and the record holds 0.0 for it, never the quotient (1.0 or NaN).
TEST_F(BasicMediaInfoRecordTest, AValueThatIsNoTimeIsRecordedAsZero) {
  struct Case {
    SFrac64 value;
    Float64 recorded;
  };
  const Case cases[] = {
      {SFrac64(), 0.0},          // invalid
      {SFrac64(0, 0), 0.0},      // no denominator
      {SFrac64(3, -2), 0.0},     // negative denominator
      {SFrac64(3, 2), 1.5},      // a time
      {SFrac64(-1, 25), -0.04},  // a valid value, even when negative
  };
  for (const Case& c : cases) {
    BasicMediaInfo info;
    // The same fraction goes into four fields, so each of them is shown to follow the same rule.
    info.mAssetEndTime = c.value;
    info.mFrameRate = c.value;
    info.mFrameDuration = c.value;
    info.mAudioDuration = c.value;
    const PropertyList list = MakeBasicMediaInfoList(info);
    for (const char* key : {"AssetEndTime", "FrameRate", "FrameDuration", "AudioEndTime"}) {
      PropertyList copy(list);
      EXPECT_EQ(copy[key].GetFloat64(), c.recorded)
          << key << " of " << c.value.GetNum() << "/" << c.value.GetDenom();
    }
  }
}

TEST_F(BasicMediaInfoRecordTest, AFailedAddAnswers1) {
  DataCacheEx cache;  // never opened
  EXPECT_EQ(WriteBasicMediaInfo(cache, BasicMediaInfo()), kQorError_Failure);
}

// ---- Rationals ---------------------------------------------------------------------------------

TEST(RationalTest, WrittenAsANodeOfOneUnnamedNode) {
  PropertyList list;
  WriteRational(list, "FrameRate", SFrac64(30000, 1001));
  Golden g;
  // The sizes count what a node contains, without its closing pair of words. "Nom" takes 4 + 4 + 4
  // + 4 + 8 = 24 bytes and "Denom", two characters longer, takes 26, so the inner node has 50. The
  // outer one adds the inner tag, size and closing pair: 50 + 16 = 66.
  g.W(M + 5).W(10).Text("FrameRate").W(M + 0).W(66).W(M + 0).W(50);
  NamedInt64(g, "Nom", 30000);
  NamedInt64(g, "Denom", 1001);
  g.W(M + 9).W(0xAAAABBBB).W(M + 9).W(0xAAAABBBB);
  EXPECT_EQ(QOR::Test::BytesOf(list), g.bytes);

  SFrac64 read;
  UTF8String error;
  ASSERT_EQ(ReadRational(list, "FrameRate", read, error), kQorError_NoError);
  EXPECT_EQ(read.GetNum(), 30000);
  EXPECT_EQ(read.GetDenom(), 1001);
  EXPECT_TRUE(error.empty());
}

TEST(RationalTest, OnlyTwoPositiveSInt64ValuesInTheFirstEntryAreARational) {
  // Wraps whatever inFill adds in a node named "FrameRate", so that a case differs from a readable
  // rational just in the part it is about.
  auto rational = [](auto&& inFill) {
    PropertyList list;
    list.BeginNodeNamed("FrameRate");
    inFill(list);
    list.EndNode();
    return list;
  };
  auto inner = [](SInt64 nom, SInt64 denom) {
    // Captured by value, because the returned function runs after the parameters of this one are
    // gone.
    return [=](PropertyList& list) {
      list.BeginNode();
      list.AddInt64Named("Nom", nom);
      list.AddInt64Named("Denom", denom);
      list.EndNode();
    };
  };
  struct Case {
    const char* name;
    PropertyList list;
  };
  PropertyList asDouble;
  asDouble.AddDoubleNamed("FrameRate", 25.0);
  std::vector<Case> cases;
  cases.push_back({"Denom 0", rational(inner(30000, 0))});
  cases.push_back({"a negative Nom", rational(inner(-1, 1))});
  cases.push_back({"Nom as SInt32", rational([](PropertyList& list) {
                     list.BeginNode();
                     list.AddInt32Named("Nom", 30000);
                     list.AddInt64Named("Denom", 1001);
                     list.EndNode();
                   })});
  cases.push_back({"an empty node", rational([](PropertyList&) {})});
  // The numbers are right but one level too high; the reader wants them in a node inside the named
  // node.
  cases.push_back({"values directly in the node", rational([](PropertyList& list) {
                     list.AddInt64Named("Nom", 30000);
                     list.AddInt64Named("Denom", 1001);
                   })});
  cases.push_back({"a Float64", asDouble});
  cases.push_back({"missing", PropertyList()});

  QOR::Test::LogCapture log;
  for (const Case& c : cases) {
    // A recognizable value that must survive a failed read, so a caller may set a default
    // beforehand.
    SFrac64 fraction(7, 3);
    UTF8String error;
    EXPECT_EQ(ReadRational(c.list, "FrameRate", fraction, error), kQorError_InvalidParameter)
        << c.name;
    EXPECT_STREQ(error.c_str(), "Cannot read: \"FrameRate\" from property list") << c.name;
    EXPECT_EQ(fraction.GetNum(), 7) << c.name;
    EXPECT_EQ(fraction.GetDenom(), 3) << c.name;
  }
  // The reason comes back in the error string and is not logged. The streamed text is evaluated
  // just when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(log.Entries().empty()) << log.Texts().front();
}

}  // namespace
}  // namespace QOR
