/*
 * Writes small caches of analyzer records to a temporary folder and checks what FetchFromDatacache
 * answers for them: the range used, the counts, the file map, the log lines and the progress
 * steps. Data runs one way: a Record becomes a payload list, the payloads become samples of one
 * track, the fetch reads them back, and the helpers pull the "Index" values out of the answer to
 * show which records came through and in what order. A test writes its cache before it fetches,
 * because both sides share only the file at mPath. The later tests go through the connection's
 * dispatch instead of calling the function directly, so that kept tasks, nested calls and the
 * host's progress table take part.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BuiltInFeatures.h"
#include "Connector.h"
#include "CoreTestSupport.h"
#include "DataCache.h"
#include "LogCapture.h"
#include "PropertyPointer.h"
#include "QOR/QORBuiltInFeatures.h"
#include "QORManager.h"
#include "RecordingProgress.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace QT = ::QOR::Test;

// The analyzer whose track the records sit in; its feature answers its "Code" parameter.
constexpr const char* kTrack = "test.code";

// One stored record: the analyzer output, or a payload written as it stands.
struct Record {
  // Left empty, it gives a payload whose binary has no bytes, which the fetch logs as "contains no
  // data" and skips.
  PropertyList output;
  // Unsigned on purpose of matching: a request that gives the media id as a signed integer is
  // refused with 2.
  UInt32 mediaID = 0;
  std::string fileName;
  // When set, an error message takes the place of the raw data node, and output is ignored.
  bool noRawData = false;
};

// Builds the stored form of a record: the analyzer output goes in as a binary inside the raw data
// node, not as a nested list, so its bytes can be damaged separately from the payload around them.
// The media id and file name follow on the outer level in both variants.
PropertyList PayloadOf(const Record& inRecord) {
  PropertyList payload;
  if (!inRecord.noRawData) {
    payload.BeginNodeNamed(QOR_RECORD_KEY_RAW_DATA);
    // An empty output is stored as a null pointer with size 0, so the key is present but carries
    // no bytes.
    payload.AddBinary(QOR_RECORD_KEY_DA_BYTES,
                      inRecord.output.GetSize() > 0 ? inRecord.output.GetData() : nullptr,
                      inRecord.output.GetSize());
    payload.EndNode();
  } else {
    // This text reappears in the log line that the fetch writes for the sample, after the sample's
    // index.
    payload.AddStringNamed(QOR_RECORD_KEY_ERROR_MESSAGE, "decode failed");
  }
  payload.AddUInt32Named(QOR_RECORD_KEY_ASSET_MEDIA_ID, inRecord.mediaID);
  payload.AddStringNamed(QOR_RECORD_KEY_ASSET_FILE_NAME, inRecord.fileName.c_str());
  return payload;
}

// The usual record i: media id 100 + i, file "img<i>.png", output "Index" i.
Record NumberedRecord(int inIndex) {
  Record record;
  record.output.AddInt32Named("Index", inIndex);
  record.mediaID = 100 + static_cast<UInt32>(inIndex);
  record.fileName = "img" + std::to_string(inIndex) + ".png";
  return record;
}

// Puts payload i at time i on one track, so a sample's index equals its position in the vector.
// The ASSERT macros return from this helper only; a test that calls it goes on after a failure
// here.
void WriteCache(const std::string& inPath, const std::vector<PropertyList>& inPayloads,
                const char* inTrack = kTrack) {
  DataCache cache(1 << 20);
  SInt32 error = 0;
  ASSERT_TRUE(cache.Open(UTF8String(inPath.c_str()), true, &error));
  for (size_t i = 0; i < inPayloads.size(); ++i) {
    // Rising, distinct times keep the samples in vector order, which the tests rely on when they
    // expect messages such as "index 12".
    ASSERT_TRUE(cache.AddSampleData(inTrack, AvTime(static_cast<SInt64>(i), 1),
                                    inPayloads[i].GetSize(), inPayloads[i].GetData()));
  }
  // The cache is closed before the helper returns, so the following fetch opens a finished file
  // and not one with changes pending.
  ASSERT_TRUE(cache.Close());
}

// Three payloads, for example, have the media ids 100, 101 and 102 and the indices 0, 1 and 2.
std::vector<PropertyList> NumberedPayloads(int inCount) {
  std::vector<PropertyList> payloads;
  for (int i = 0; i < inCount; ++i) payloads.push_back(PayloadOf(NumberedRecord(i)));
  return payloads;
}

// A missing property or one of another type gives an empty list, so a caller's count or comparison
// fails plainly instead of reading a node that is not there.
PropertyList NodeOf(const PropertyList& inList, const char* inName) {
  const PropertyPointer node = inList[inName];
  return node.IsNode() ? node.GetNode() : PropertyList();
}

// The "Index" of every record of a FileMap, in order.
std::vector<SInt32> IndicesOf(const PropertyList& inFileMap) {
  std::vector<SInt32> indices;
  for (SInt32 i = 0; i < inFileMap.Count(); ++i) {
    const PropertyPointer item = inFileMap[i];
    // The responses of the "Prepare" and "Finalize" commands lie in the map as plain properties
    // beside the record nodes; they are no records and are passed over.
    if (!item.IsNode()) continue;
    const PropertyList entry = item.GetNode();
    // A record node without "Index" contributes the fallback -999, so it shows up in the
    // comparison instead of vanishing.
    indices.push_back(QT::Int32Of(entry, "Index"));
  }
  return indices;
}

// Commands reach the analyzer through the process's manager, as a host's calls do.
class FetchFromDatacacheTest : public ::testing::Test {
 protected:
  // Commands go to QORManager::Instance() and not to mCore.mManager, so the process's manager
  // needs the folder of the test plug-in too, before the first fetch.
  FetchFromDatacacheTest() {
    QORManager::Instance()->SetPluginsFolder(UTF8String(mCore.ParentFolder().c_str()));
    mPath = mFiles / "records.bmf";
  }
  // The tasks go first, then the connection, then the manager they were dispatched through. This
  // body runs before the members are destroyed, so the plug-in folder in mCore still exists while
  // the manager is taken down.
  ~FetchFromDatacacheTest() override {
    mConnector->ClearTasks();
    mConnector.reset();
    QORManager::DestroyInstance();
  }

  // The defaults ask for the whole track: an end of -1 stands for the sample count, so 0 and -1
  // over 8 samples give the range 0 to 8.
  PropertyList Parameters(SInt32 inStart = 0, SInt32 inEnd = -1) const {
    PropertyList parameters;
    parameters.AddStringNamed(QOR_FETCH_KEY_DATA_CACHE_PATH, mPath.c_str());
    parameters.AddStringNamed(QOR_FETCH_KEY_UID, kTrack);
    parameters.AddInt32Named(QOR_FETCH_KEY_FETCH_START, inStart);
    parameters.AddInt32Named(QOR_FETCH_KEY_FETCH_END, inEnd);
    return parameters;
  }
  // Calls the function itself, past the connection's dispatch. The result is emptied first, so a
  // check for an empty result after an error cannot be met or spoiled by an earlier fetch.
  QorError Fetch(const PropertyList& inParameters, PropertyList& outResult,
                 IProgressStatusSuite* inProgress = nullptr) {
    outResult = PropertyList();
    return FetchFromDatacache(mConnector, inProgress, inParameters, outResult);
  }

  QT::CoreFixture mCore;
  QT::LogCapture mLog;
  QT::TempFolder mFiles;
  // Separate from mCore.mConnector; the task and data cache counts in the tests are those of this
  // connection.
  std::shared_ptr<Connector> mConnector = Connector::Create();
  std::string mPath;
};

TEST_F(FetchFromDatacacheTest, TheRangeIsClampedAndReported) {
  WriteCache(mPath, NumberedPayloads(8));
  struct RangeCase {
    SInt32 start, end;
    SInt32 usedStart, usedEnd;
    std::vector<SInt32> indices;
  };
  // The end is exclusive and is settled before the start. With 8 samples, 5 to -1 becomes 5 to 8
  // and yields 5, 6, 7; 0 to 100 is cut to 0 to 8; for 6 to 3 the start is pulled down to 3, which
  // leaves an empty range and still answers 0.
  const std::vector<RangeCase> cases = {
      {5, -1, 5, 8, {5, 6, 7}},
      {6, 3, 3, 3, {}},
      {0, 100, 0, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {2, 4, 2, 4, {2, 3}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    QT::RecordingProgress progress;
    PropertyList result;
    ASSERT_EQ(0, Fetch(Parameters(c.start, c.end), result, progress.Suite()));
    EXPECT_EQ(c.usedStart, QT::Int32Of(result, QOR_FETCH_KEY_FETCH_START));
    EXPECT_EQ(c.usedEnd, QT::Int32Of(result, QOR_FETCH_KEY_FETCH_END));
    EXPECT_EQ(8, QT::Int32Of(result, QOR_FETCH_KEY_DATACACHE_SAMPLES));
    EXPECT_EQ(static_cast<SInt32>(c.indices.size()),
              QT::Int32Of(result, QOR_FETCH_KEY_FILE_MAP_ITEMS));
    EXPECT_EQ(c.indices, IndicesOf(NodeOf(result, QOR_FETCH_KEY_FILE_MAP)));
    // The step's total is the used end plus 2, whatever the start: the range 2 to 4 gives
    // "BeginStep 1 6", and 5 to -1 gives "BeginStep 1 10". The exact list also shows that a single
    // step is opened and closed.
    EXPECT_EQ((std::vector<std::string>{"BeginStep 1 " + std::to_string(c.usedEnd + 2),
                                        "EndStep"}),
              progress.Calls());
    // Four numbers and the file map; the count is asserted first because the next check indexes
    // the fifth property.
    ASSERT_EQ(5, result.Count());
    EXPECT_STREQ(QOR_FETCH_KEY_FILE_MAP, result[4].GetName());
  }
}

TEST_F(FetchFromDatacacheTest, AnEntryHoldsTheIdentityThenTheAnalyzerOutput) {
  Record record = NumberedRecord(0);
  record.output.AddStringNamed("Label", "cat");
  WriteCache(mPath, {PayloadOf(record)});
  PropertyList result;
  ASSERT_EQ(0, Fetch(Parameters(), result));
  const PropertyList fileMap = NodeOf(result, QOR_FETCH_KEY_FILE_MAP);
  ASSERT_EQ(1, fileMap.Count());
  PropertyList expected;
  expected.AddUInt32Named(QOR_FILE_MAP_KEY_MEDIA_ID, 100);
  expected.AddStringNamed(QOR_FILE_MAP_KEY_FILE_NAME, "img0.png");
  expected.AddInt32Named("Index", 0);
  expected.AddStringNamed("Label", "cat");
  // Comparing whole lists also catches extra properties, such as the stored raw data node leaking
  // into the entry.
  EXPECT_EQ(expected, fileMap[0].GetNode());
}

TEST_F(FetchFromDatacacheTest, BadParametersAnswer2AndAMissingFile3) {
  WriteCache(mPath, NumberedPayloads(2));
  std::vector<std::pair<std::string, PropertyList>> cases;
  cases.emplace_back("no path", PropertyList("UID%s", kTrack));
  cases.emplace_back("no UID", PropertyList("DataCachePath%s", mPath.c_str()));
  cases.emplace_back("UID not a string", PropertyList("DataCachePath%sUID%i", mPath.c_str(), 1));
  // An end of -1 is valid, so the start of -2 alone causes the refusal.
  cases.emplace_back("negative start", Parameters(-2, -1));
  PropertyList signedID = Parameters();
  // Record 1 really has the media id 101, so the answer 2 comes from the signed type and not from
  // a search without a match.
  signedID.AddInt32Named(QOR_FETCH_KEY_ASSET_MEDIA_ID, 101);
  cases.emplace_back("signed media id", signedID);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    mLog.Clear();
    PropertyList result;
    EXPECT_EQ(2, Fetch(c.second, result));
    EXPECT_TRUE(result.IsEmpty());
    // One line per refused call; the log is cleared at the top of the loop so that the cases do
    // not add up.
    EXPECT_EQ(1u, mLog.Count("FetchFromDatacache: \""));
  }
  mPath = mFiles / "missing.bmf";
  PropertyList result;
  EXPECT_EQ(3, Fetch(Parameters(), result));
  EXPECT_TRUE(result.IsEmpty());
  // A fetch only reads: asking for a missing cache must not create one.
  EXPECT_FALSE(std::filesystem::exists(mPath));
}

TEST_F(FetchFromDatacacheTest, NoTrackAnswersZerosAndRunsNoCommand) {
  WriteCache(mPath, NumberedPayloads(3), "other.track");
  PropertyList parameters = Parameters();
  // This command would succeed if it ran. The task count of 0 at the end shows that it was never
  // sent, since a call made through the connection would leave a kept task.
  parameters.AddNodeNamed(QOR_FETCH_KEY_PREPARE, PropertyList("Code%i", 0));
  QT::RecordingProgress progress;
  PropertyList result;
  ASSERT_EQ(0, Fetch(parameters, result, progress.Suite()));
  PropertyList expected;
  expected.AddInt32Named(QOR_FETCH_KEY_FETCH_START, 0);
  expected.AddInt32Named(QOR_FETCH_KEY_FETCH_END, 0);
  expected.AddInt32Named(QOR_FETCH_KEY_DATACACHE_SAMPLES, 0);
  expected.AddInt32Named(QOR_FETCH_KEY_FILE_MAP_ITEMS, 0);
  expected.AddNodeNamed(QOR_FETCH_KEY_FILE_MAP, PropertyList());
  EXPECT_EQ(expected, result);
  EXPECT_TRUE(progress.Calls().empty());
  EXPECT_TRUE(mLog.Contains("Datacache is missing expected track: test.code"));
  EXPECT_EQ(0u, mConnector->GetTaskCount());
}

TEST_F(FetchFromDatacacheTest, AMediaIDTakesTheMatchOnlyAndReadsNoFurther) {
  std::vector<PropertyList> payloads = NumberedPayloads(4);
  // Damaged samples behind the match are never read.
  Record damaged;
  damaged.output = PropertyList();
  payloads.push_back(PayloadOf(damaged));
  payloads.push_back(PayloadOf(damaged));
  WriteCache(mPath, payloads);
  PropertyList parameters = Parameters();
  // 103 is record 3, the last intact one, so the search has to pass three records that do not
  // match before it stops.
  parameters.AddUInt32Named(QOR_FETCH_KEY_ASSET_MEDIA_ID, 103);
  PropertyList result;
  ASSERT_EQ(0, Fetch(parameters, result));
  EXPECT_EQ(1, QT::Int32Of(result, QOR_FETCH_KEY_FILE_MAP_ITEMS));
  EXPECT_EQ((std::vector<SInt32>{3}), IndicesOf(NodeOf(result, QOR_FETCH_KEY_FILE_MAP)));
  EXPECT_TRUE(mLog.Contains("Found asset with ID 103"));
  // The samples at indices 4 and 5 would each log this line if they were read, so its absence
  // proves that the search ended at the match.
  EXPECT_FALSE(mLog.Contains("contains no data"));
}

TEST_F(FetchFromDatacacheTest, DamagedSamplesAreSkippedAndLoggedNineTimesAtMost) {
  std::vector<PropertyList> payloads;
  Record empty;
  // These fill indices 0 to 11. Index 12 then holds the record with an error message, and index 13
  // the only usable one.
  for (int i = 0; i < 12; ++i) payloads.push_back(PayloadOf(empty));
  Record withoutData = NumberedRecord(20);
  withoutData.noRawData = true;
  payloads.push_back(PayloadOf(withoutData));
  payloads.push_back(PayloadOf(NumberedRecord(21)));
  WriteCache(mPath, payloads);
  PropertyList result;
  ASSERT_EQ(0, Fetch(Parameters(), result));
  EXPECT_EQ(9u, mLog.Count("contains no data"));
  // The message for index 12 still appears after nine "contains no data" lines, so that limit does
  // not silence this other kind of failure.
  EXPECT_EQ(1u, mLog.Count("Couldn't retrieve item from data cache sample (index 12): decode "
                           "failed"));
  EXPECT_EQ(1, QT::Int32Of(result, QOR_FETCH_KEY_FILE_MAP_ITEMS));
  EXPECT_EQ((std::vector<SInt32>{21}), IndicesOf(NodeOf(result, QOR_FETCH_KEY_FILE_MAP)));
}

TEST_F(FetchFromDatacacheTest, AnInvalidPayloadOrOutputIsCountedAndSkipped) {
  std::vector<PropertyList> payloads;
  const UInt8 junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  payloads.push_back(PropertyList(junk, sizeof(junk)));  // the payload itself is no list
  // Sample 1 is a valid list on the outside with junk as its analyzer output, so it passes the
  // check that sample 0 fails and is caught one level deeper.
  PropertyList badOutput;
  badOutput.BeginNodeNamed(QOR_RECORD_KEY_RAW_DATA);
  badOutput.AddBinary(QOR_RECORD_KEY_DA_BYTES, junk, sizeof(junk));
  badOutput.EndNode();
  payloads.push_back(badOutput);
  payloads.push_back(PayloadOf(NumberedRecord(2)));
  WriteCache(mPath, payloads);
  PropertyList result;
  ASSERT_EQ(0, Fetch(Parameters(), result));
  EXPECT_EQ((std::vector<SInt32>{2}), IndicesOf(NodeOf(result, QOR_FETCH_KEY_FILE_MAP)));
  EXPECT_TRUE(mLog.Contains("ASSERT FAILED: PropertyList::IsValidPropertyListData"));
  EXPECT_TRUE(mLog.Contains("Raw data is not a valid property list (index 1)"));
}

TEST_F(FetchFromDatacacheTest, PrepareFirstRecordCommandsThenFinalizeLast) {
  std::vector<PropertyList> payloads;
  for (int i = 0; i < 4; ++i) {
    Record record = NumberedRecord(i);
    // Records 1 and 2 name the command "Tag"; the reserved "UID" and the empty "Blank" before it
    // hide nothing.
    if (i == 1 || i == 2) {
      record.output.AddStringNamed("UID", "x");
      record.output.AddInt32Named("Blank", 0);
      record.output.AddInt32Named("Tag", i);
    }
    payloads.push_back(PayloadOf(record));
  }
  WriteCache(mPath, payloads);
  PropertyList parameters = Parameters();
  parameters.AddNodeNamed(QOR_FETCH_KEY_PREPARE, PropertyList("Code%iStage%s", 0, "prepare"));
  parameters.AddNodeNamed(QOR_FETCH_KEY_FINALIZE, PropertyList("Code%iStage%s", 0, "finalize"));
  // An empty node under a name that records 1 and 2 carry ahead of "Tag": it must be passed over
  // so that the search goes on to the real command.
  parameters.AddNodeNamed("Blank", PropertyList());
  parameters.AddNodeNamed("Tag", PropertyList("Code%i", 0));
  PropertyList result;
  ASSERT_EQ(0, Fetch(parameters, result));
  const PropertyList fileMap = NodeOf(result, QOR_FETCH_KEY_FILE_MAP);
  // Guards the indexing of the first and last property below, which needs a map that is not empty.
  ASSERT_GE(fileMap.Count(), 3);
  EXPECT_STREQ("Answer", fileMap[0].GetName()) << "the Prepare response comes first";
  EXPECT_STREQ("Code", fileMap[fileMap.Count() - 1].GetName()) << "the Finalize one last";
  // Counts records only; the properties that the two commands added to the map are not included.
  EXPECT_EQ(4, QT::Int32Of(result, QOR_FETCH_KEY_FILE_MAP_ITEMS));
  EXPECT_EQ((std::vector<SInt32>{0, 1, 2, 3}), IndicesOf(fileMap));
  // The record command's response closes the entry.
  for (SInt32 i = 0; i < fileMap.Count(); ++i) {
    if (!fileMap[i].IsNode()) continue;
    const PropertyList entry = fileMap[i].GetNode();
    const SInt32 index = QT::Int32Of(entry, "Index");
    // Records 0 and 3 name no command, so their entries must lack the "Answer" that the command's
    // response adds.
    EXPECT_EQ(index == 1 || index == 2, entry.HasProperty("Answer")) << index;
  }
}

TEST_F(FetchFromDatacacheTest, AFailingRecordCommandDropsTheRecordACancelEndsAtOnce) {
  std::vector<PropertyList> payloads;
  for (int i = 0; i < 3; ++i) {
    Record record = NumberedRecord(i);
    if (i == 1) record.output.AddInt32Named("Fail", 1);
    if (i == 2) record.output.AddInt32Named("Stop", 1);
    payloads.push_back(PayloadOf(record));
  }
  WriteCache(mPath, payloads);
  // The end of 2 keeps record 2 and its "Stop" command out of the first fetch, so only the
  // ordinary failure of record 1 is seen.
  PropertyList parameters = Parameters(0, 2);
  parameters.AddNodeNamed("Fail", PropertyList("Code%i", 1));
  parameters.AddNodeNamed("Stop", PropertyList("Code%i", 12));
  PropertyList result;
  // The command answers 1 for record 1, yet the fetch answers 0: such a failure costs the record,
  // not the whole result.
  ASSERT_EQ(0, Fetch(parameters, result));
  EXPECT_EQ(1, QT::Int32Of(result, QOR_FETCH_KEY_FILE_MAP_ITEMS));
  EXPECT_EQ((std::vector<SInt32>{0}), IndicesOf(NodeOf(result, QOR_FETCH_KEY_FILE_MAP)));
  EXPECT_TRUE(mLog.Contains("Error return for executing command on sample (index 1)"));

  // Now the range runs to the end and no "Fail" command is given, so record 1 passes and record
  // 2's command answers 12, which becomes the answer of the fetch itself.
  parameters = Parameters();
  parameters.AddNodeNamed("Stop", PropertyList("Code%i", 12));
  parameters.AddNodeNamed(QOR_FETCH_KEY_FINALIZE, PropertyList("Code%i", 0));
  QT::RecordingProgress progress;
  EXPECT_EQ(12, Fetch(parameters, result, progress.Suite()));
  EXPECT_TRUE(result.IsEmpty());
  // Three samples plus 2 give the total of 5, and the step is closed although the fetch ended
  // early.
  EXPECT_EQ((std::vector<std::string>{"BeginStep 1 5", "EndStep"}), progress.Calls());
}

TEST_F(FetchFromDatacacheTest, ALargeFirstEntryOverManyIndicesStillFits) {
  std::vector<PropertyList> payloads;
  Record big = NumberedRecord(0);
  // A result size projected from this first entry over all indices would be 65536 times 40000,
  // about 2.6 billion bytes, which is more than a signed 32-bit size can hold.
  std::vector<UInt8> block(64 * 1024, 7);
  big.output.AddBinary("Block", block.data(), static_cast<SInt32>(block.size()));
  payloads.push_back(PayloadOf(big));
  Record withoutData;
  withoutData.noRawData = true;
  // Built once and copied, since the remaining 39999 samples are alike; none of them yields an
  // entry, so the real result stays close to the size of the first one.
  const PropertyList small = PayloadOf(withoutData);
  for (int i = 1; i < 40000; ++i) payloads.push_back(small);
  WriteCache(mPath, payloads);
  mLog.Clear();
  PropertyList result;
  ASSERT_EQ(0, Fetch(Parameters(), result));
  EXPECT_EQ(1, QT::Int32Of(result, QOR_FETCH_KEY_FILE_MAP_ITEMS));
}

TEST_F(FetchFromDatacacheTest, TheFeatureIsReachedThroughAConnection) {
  WriteCache(mPath, NumberedPayloads(2));
  PropertyList response;
  ASSERT_EQ(0, mConnector->CallFeatureAlgorithmSync(nullptr, QOR_FEATURE_FETCH_FROM_DATACACHE,
                                                    Parameters(), response, nullptr));
  EXPECT_EQ(2, QT::Int32Of(response, QOR_FETCH_KEY_FILE_MAP_ITEMS));
  EXPECT_EQ(1u, mConnector->GetDataCacheCount()) << "the view stays open for the next fetch";
  // A missing path gives the same 2 through the dispatch as in the direct call, so the feature's
  // own error reaches the caller.
  EXPECT_EQ(2, mConnector->CallFeatureAlgorithmSync(nullptr, QOR_FEATURE_FETCH_FROM_DATACACHE,
                                                    PropertyList("UID%s", kTrack), response,
                                                    nullptr));
}

// A fetch whose "UID" is the fetch itself: its "Prepare" command re-enters the connection's
// dispatch while the connection's kept fetch task runs. Level k's command is the fetch of level
// k + 1, up to inDepth.
PropertyList SelfFetchParameters(const std::string& inPath, int inDepth) {
  PropertyList parameters;
  parameters.AddStringNamed(QOR_FETCH_KEY_DATA_CACHE_PATH, inPath.c_str());
  // The name serves twice, as the track to read and as the feature that commands are sent to. A
  // test using these parameters must therefore write its cache under this track name.
  parameters.AddStringNamed(QOR_FETCH_KEY_UID, QOR_FEATURE_FETCH_FROM_DATACACHE);
  if (inDepth > 0) {
    PropertyList inner = SelfFetchParameters(inPath, inDepth - 1);
    // Set on the nested levels only: with the range 0 to 0 they read no records and answer just
    // their keys, while the outermost fetch still covers the whole track.
    inner.AddInt32Named(QOR_FETCH_KEY_FETCH_END, 0);
    parameters.AddNodeNamed(QOR_FETCH_KEY_PREPARE, inner);
  }
  return parameters;
}

TEST_F(FetchFromDatacacheTest, AFetchThatReEntersItselfGetsATaskOfItsOwn) {
  WriteCache(mPath, NumberedPayloads(3), QOR_FEATURE_FETCH_FROM_DATACACHE);
  PropertyList response;
  ASSERT_EQ(0, mConnector->CallFeatureAlgorithmSync(nullptr, QOR_FEATURE_FETCH_FROM_DATACACHE,
                                                    SelfFetchParameters(mPath, 1), response,
                                                    nullptr));
  // One set of result keys: the running task's result was not rewritten by the inner fetch.
  SInt32 fileMapItemsKeys = 0;
  // Counted by walking the list, because a lookup by name yields one property and would hide a
  // duplicate.
  for (SInt32 i = 0; i < response.Count(); ++i) {
    if (std::string(response[i].GetName()) == QOR_FETCH_KEY_FILE_MAP_ITEMS) ++fileMapItemsKeys;
  }
  EXPECT_EQ(1, fileMapItemsKeys);
  EXPECT_EQ(3, QT::Int32Of(response, QOR_FETCH_KEY_FILE_MAP_ITEMS));
  const PropertyList fileMap = NodeOf(response, QOR_FETCH_KEY_FILE_MAP);
  // The inner fetch's answer (range 0 to 0: five keys) stands first, then the three records.
  ASSERT_EQ(8, fileMap.Count());
  EXPECT_STREQ(QOR_FETCH_KEY_FETCH_START, fileMap[0].GetName());
  // This is the inner fetch's own count, lying directly in the outer file map; the outer count of
  // 3 is checked above on the response.
  EXPECT_EQ(0, QT::Int32Of(fileMap, QOR_FETCH_KEY_FILE_MAP_ITEMS));
  EXPECT_EQ(1u, mConnector->GetTaskCount()) << "the re-entered call's task is not kept";
}

TEST_F(FetchFromDatacacheTest, SelfFetchesDeeperThanTheLimitAreRefusedWithoutGrowth) {
  WriteCache(mPath, NumberedPayloads(1), QOR_FEATURE_FETCH_FROM_DATACACHE);
  PropertyList response;
  mLog.Clear();
  // The 200 nested levels go well past the limit of 64, yet the outermost call still answers 0 and
  // returns its one record: the refusal stays inside the chain of "Prepare" commands.
  ASSERT_EQ(0, mConnector->CallFeatureAlgorithmSync(nullptr, QOR_FEATURE_FETCH_FROM_DATACACHE,
                                                    SelfFetchParameters(mPath, 200), response,
                                                    nullptr));
  EXPECT_TRUE(mLog.Contains("feature calls nested deeper than 64 levels"));
  EXPECT_EQ(1, QT::Int32Of(response, QOR_FETCH_KEY_FILE_MAP_ITEMS));
  // Each level adds its own keys once: the answer grows with the depth, never doubles.
  EXPECT_LT(response.GetSize(), 64 * 1024);
}

TEST_F(FetchFromDatacacheTest, AThrowingProgressTableInARecordCommandLeavesEveryStepClosed) {
  std::vector<PropertyList> payloads;
  Record record = NumberedRecord(0);
  // Names the command given in the parameters below, so this record triggers a nested feature
  // call.
  record.output.AddInt32Named("Tag", 0);
  payloads.push_back(PayloadOf(record));
  WriteCache(mPath, payloads);
  QT::RecordingProgress progress;
  // Step 1 is the record command's own loop: the fetch's task has not stepped yet.
  progress.ThrowAtStep(1);
  IProgressStatusSuite* table = progress.Suite();
  PropertyList options;
  // The option carries the pointer itself as its bytes, not a copy of the table, so progress has
  // to outlive the call.
  options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
  mConnector->SetHostCallbacks(nullptr, &options);
  PropertyList parameters = Parameters();
  parameters.AddNodeNamed("Tag", PropertyList("Code%i", 0));
  PropertyList response;
  // The exception travels out through the nested call and the fetch to the caller instead of
  // becoming an error code; the steps opened on the way must be closed as it passes.
  EXPECT_ANY_THROW(mConnector->CallFeatureAlgorithmSync(
      nullptr, QOR_FEATURE_FETCH_FROM_DATACACHE, parameters, response, nullptr));
  int begun = 0;
  // A search from the back limited to position 0 is a prefix test; its result adds 1 for a match
  // and 0 otherwise.
  for (const std::string& call : progress.Calls()) begun += call.rfind("BeginStep", 0) == 0;
  // The fetch task's loop, the fetch and the command's loop each opened one.
  EXPECT_EQ(3, begun);
  EXPECT_EQ(begun, progress.Count("EndStep"));
}

}  // namespace
}  // namespace QOR
