// PluginInstance: the plug-in table as the system drives it, the host table the plug-in calls back
// through, the safe copying of plug-in output, and the end of an instance.
#include "PluginInstance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataCacheEx.h"
#include "LogCapture.h"
#include "PluginFactory.h"
#include "PluginManager.h"
#include "PluginTestSupport.h"
#include "PropertyList.h"
#include "SFrac64.h"

namespace QOR {
namespace {

using Test::FakePluginHost;
using Test::LogCapture;
using Test::PluginFolder;
using Test::TestPluginLibrary;

// Every SInt32 named inName at the top level of the list, in order.
std::vector<SInt32> AllInt32(const PropertyList& inList, const char* inName) {
  // Positions are offsets into the list, and a negative one means no such name. A record of the
  // right name but another type is passed over by GetInt32 and the walk goes on.
  std::vector<SInt32> values;
  for (SInt32 p = inList.FindName(inName); p >= 0;) {
    SInt32 value = 0;
    if (inList.GetInt32(p, &value)) values.push_back(value);
    SInt32 next = inList.__next(p);
    // The walk must move forward. A next position at or before the current one ends it, so a
    // damaged list or the end of the list cannot loop for ever.
    if (next <= p) break;
    p = inList.FindNameFrom(inName, next);
  }
  return values;
}

// The same walk as AllInt32, for the binary records in which the recursive plug-in stores the host
// pointer it was given.
std::vector<const void*> AllHosts(const PropertyList& inList) {
  std::vector<const void*> hosts;
  for (SInt32 p = inList.FindName("Host"); p >= 0;) {
    const void* bytes = nullptr;
    SInt32 size = 0;
    // A record of another size cannot hold a pointer, and copying from it could read past its
    // bytes.
    if (inList.GetBinary(p, &bytes, &size) && size == sizeof(void*)) {
      const void* host = nullptr;
      // Copied rather than cast, because bytes inside a list need not be aligned for a pointer.
      std::memcpy(&host, bytes, sizeof(host));
      hosts.push_back(host);
    }
    SInt32 next = inList.__next(p);
    if (next <= p) break;
    p = inList.FindNameFrom("Host", next);
  }
  return hosts;
}

// The member order matters: mPath is made from mPlugins and mLibrary from mPath. mManager comes
// last and so is destroyed first, letting go of its plug-ins while the probe, the folder and the
// log capture still exist.
class PluginInstanceTest : public ::testing::Test {
 protected:
  PluginInstanceTest() : mPath(mPlugins.Install("testplugin", "testplugin.dll")), mLibrary(mPath) {
    // The folder has to be set before Load, which looks for plug-ins there.
    mManager.SetFolder(mPlugins.Folder().c_str());
    mManager.Load(PluginManager::kScanDepth);
  }

  std::shared_ptr<PluginInstance> Create(const char* inUID) {
    std::shared_ptr<PluginInstance> instance;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one. The test goes on with whatever instance holds.
    EXPECT_EQ(mManager.CreatePluginInstance(inUID, instance), kQorError_NoError) << inUID;
    return instance;
  }
  void Configure(void (*inChange)(TestPluginConfig&)) {
    // Starts from the defaults each time, so a second call replaces the earlier changes instead of
    // adding to them.
    TestPluginConfig config = TestPluginLibrary::DefaultConfig();
    inChange(config);
    mLibrary.SetConfig(&config);
  }
  bool Logged(const std::string& inLine) const {
    for (const std::string& line : mLibrary.CallLog()) {
      // Compares whole lines, so the expected text has to include every argument the plug-in
      // writes.
      if (line == inLine) return true;
    }
    return false;
  }

  LogCapture mLog;
  PluginFolder mPlugins;
  std::string mPath;
  TestPluginLibrary mLibrary;
  PluginManager mManager;
};

// ---- The plug-in table ------------------------------------------------------------------------

TEST_F(PluginInstanceTest, GetUIDsGivesTheInstancesLists) {
  auto echo = Create(TESTPLUGIN_UID_ECHO);
  const char** provided = nullptr;
  const char** required = nullptr;
  // Starting at -1 keeps an untouched count from passing for a real one.
  SInt32 providedCount = -1;
  SInt32 requiredCount = -1;
  ASSERT_EQ(echo->GetUIDs(&provided, &providedCount, &required, &requiredCount), kQorError_NoError);
  // Fatal, because the string checks below index the arrays and need an element in each.
  ASSERT_EQ(providedCount, 1);
  ASSERT_EQ(requiredCount, 1);
  EXPECT_STREQ(provided[0], TESTPLUGIN_UID_ECHO);
  EXPECT_STREQ(required[0], TESTPLUGIN_UID_ECHO_ALIAS);
}

// The silent plug-in leaves its outputs alone, so the null pointers and zero counts must come from
// the wrapper clearing them. Without that, the caller would read the 7 entries claimed here from
// an array of one.
TEST_F(PluginInstanceTest, GetUIDsThatWritesNothingGivesNoUIDs) {
  auto silent = Create(TESTPLUGIN_UID_SILENT);
  const char* garbage[1] = {"left over"};
  const char** provided = garbage;
  const char** required = garbage;
  SInt32 providedCount = 7;
  SInt32 requiredCount = 7;
  silent->GetUIDs(&provided, &providedCount, &required, &requiredCount);
  EXPECT_EQ(provided, nullptr);
  EXPECT_EQ(required, nullptr);
  EXPECT_EQ(providedCount, 0);
  EXPECT_EQ(requiredCount, 0);
}

TEST_F(PluginInstanceTest, InitializeForIngestPassesNullForAUIDWithoutParameters) {
  // A code the wrapper has no reason to produce itself, so an answer of 7 can only have come from
  // the plug-in.
  Configure([](TestPluginConfig& config) { config.initializeCode = 7; });
  auto analyzer = Create(TESTPLUGIN_UID_ANALYZER);
  PropertyList parameters("Threshold%i", 5);
  const char* uids[] = {TESTPLUGIN_UID_ANALYZER, "test.second"};
  // One list and one gap. The plug-in must see the size of the first and null for the second; with
  // no array at all, in the second call, it sees null for both.
  PropertyList* lists[] = {&parameters, nullptr};

  EXPECT_EQ(analyzer->InitializeForIngest(uids, 2, lists), 7) << "the plug-in's code is answered";
  EXPECT_EQ(analyzer->InitializeForIngest(uids, 2, nullptr), 7);
  EXPECT_TRUE(Logged("InitializeForIngest 2 2 test.analyzer=" +
                     std::to_string(parameters.GetSize()) + " test.second=null"));
  EXPECT_TRUE(Logged("InitializeForIngest 2 2 test.analyzer=null test.second=null"));
  // The answer is the wrapper's own code and not the configured 7, so a null UID array with a
  // count of 1 does not get as far as the plug-in's answer.
  EXPECT_EQ(analyzer->InitializeForIngest(nullptr, 1, nullptr), kQorError_InvalidParameter);
}

TEST_F(PluginInstanceTest, MediaFormatAndFrameWindowReachThePlugin) {
  Configure([](TestPluginConfig& config) {
    // Two different numbers, so that swapped outputs would fail.
    config.framesBehind = 2;
    config.framesAhead = 3;
    config.selectMediaFormatCode = 9;
  });
  auto analyzer = Create(TESTPLUGIN_UID_ANALYZER);
  PropertyList candidates[1];
  candidates[0].AddInt32Named("width", 640);
  candidates[0].AddInt32Named("height", 480);

  SInt32 behind = -1;
  SInt32 ahead = -1;
  analyzer->GetFrameWindow(&behind, &ahead);
  EXPECT_EQ(behind, 2);
  EXPECT_EQ(ahead, 3);
  EXPECT_EQ(analyzer->SelectMediaFormat(candidates, 1), 9);
  // The plug-in wrote this line from the candidate list, which shows that the count and the named
  // values arrive readable through the suite.
  EXPECT_TRUE(Logged("SelectMediaFormat 1 640x480"));
}

TEST_F(PluginInstanceTest, ProcessFrameHandsOverCopiesOfTheTimesAndTakesOneOutput) {
  auto analyzer = Create(TESTPLUGIN_UID_ANALYZER);
  PropertyList candidates[1];
  candidates[0].AddInt32Named("width", 2);
  candidates[0].AddInt32Named("height", 1);
  // Gives the plug-in the frame size, 2 x 1, before it is handed a frame.
  ASSERT_EQ(analyzer->SelectMediaFormat(candidates, 1), kQorError_NoError);

  // Two BGRA frames of 2 x 1 pixels, newest first.
  UInt8 newest[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  UInt8 older[8] = {5, 6, 7, 8, 0, 0, 0, 0};
  // Index 0 is the newest frame, and firstPixel in the output follows the same order.
  void* frames[] = {newest, older};
  const UInt8 audio[3] = {0, 0, 0};
  const void* outData[1] = {nullptr};
  SInt32 outSizes[1] = {0};
  const SFrac64 frameTime(3, 25);
  analyzer->ProcessFrame(frameTime, 2, frames, SFrac64(1, 10), audio, 3, outData, outSizes);

  ASSERT_EQ(outSizes[0], static_cast<SInt32>(sizeof(TestPluginFrameOutput)));
  ASSERT_NE(outData[0], nullptr);
  TestPluginFrameOutput output;
  // Copied out into a local struct, because the output is raw bytes owned by the plug-in with no
  // promise of alignment.
  std::memcpy(&output, outData[0], sizeof(output));
  EXPECT_EQ(output.timeNum, 3);
  EXPECT_EQ(output.timeDenom, 25);
  EXPECT_EQ(output.frameCount, 2);
  EXPECT_EQ(output.audioBytes, 3);
  // The first four bytes 1, 2, 3, 4 read as one little-endian 32-bit value give 0x04030201; 5, 6,
  // 7, 8 give 0x08070605 in the same way.
  const UInt32 expectedNewest = 0x04030201u;
  const UInt32 expectedOlder = 0x08070605u;
  EXPECT_EQ(output.firstPixel[0], expectedNewest);
  EXPECT_EQ(output.firstPixel[1], expectedOlder);
  // The caller's time must be unchanged after the call, since the plug-in works on a copy.
  EXPECT_EQ(frameTime.GetNum(), 3);
}

// The null asset has to arrive as null, which the plug-in logs as (null), and must not be refused
// on the way.
TEST_F(PluginInstanceTest, DeleteTemporaryInfoTakesANullAsset) {
  auto echo = Create(TESTPLUGIN_UID_ECHO);
  EXPECT_EQ(echo->DeleteTemporaryInfo(nullptr, "/data/clip.bmf"), kQorError_NoError);
  EXPECT_TRUE(Logged("DeleteTemporaryInfo (null) /data/clip.bmf"));
  echo->FinalizeIngest();
  // The plug-in logs this text when a table word that the system has no use for is called. None of
  // the calls made so far may have reached one.
  for (const std::string& line : mLibrary.CallLog()) EXPECT_NE(line, "UNUSED WORD CALLED");
}

// ---- Feature calls and their output ------------------------------------------------------------

TEST_F(PluginInstanceTest, FeatureResultIsCopiedWhateverTheCode) {
  auto code = Create(TESTPLUGIN_UID_CODE);
  FakePluginHost host;
  // One success and two error codes. The plug-in returns result bytes along with each, so a caller
  // that dropped the bytes on error would lose the result for 12 and 21.
  for (SInt32 answer : {0, 12, 21}) {
    PropertyList parameters("Code%i", answer);
    const void* bytes = nullptr;
    SInt32 size = 0;
    EXPECT_EQ(code->CallFeatureAlgorithm(TESTPLUGIN_UID_CODE, nullptr, parameters.GetData(),
                                         parameters.GetSize(), &bytes, &size, &host),
              answer);
    PropertyList result;
    // Takes the result into a list of our own while the plug-in's bytes are still valid, before
    // the next call to the plug-in.
    ASSERT_EQ(PluginInstance::CopyResult(bytes, size, result), kQorError_NoError);
    EXPECT_EQ(AllInt32(result, "Code"), std::vector<SInt32>{answer}) << "code " << answer;
  }
  // The size does not depend on the value stored, so a list holding 0 gives the size logged for
  // each of the three calls.
  EXPECT_TRUE(Logged("CallFeatureAlgorithm test.code cache=null params=" +
                     std::to_string(PropertyList("Code%i", 0).GetSize())));
}

TEST_F(PluginInstanceTest, FeatureCallGetsTheDataCachesTable) {
  auto echo = Create(TESTPLUGIN_UID_ECHO);
  FakePluginHost host;
  DataCacheEx cache;
  const void* bytes = nullptr;
  SInt32 size = 0;
  echo->CallFeatureAlgorithm(TESTPLUGIN_UID_ECHO, &cache, nullptr, 0, &bytes, &size, &host);
  char table[32];
  // Builds the pointer text the way the plug-in logs it. What must reach the plug-in is the
  // cache's suite, not the address of the cache object.
  std::snprintf(table, sizeof(table), "%p", static_cast<void*>(cache.GetSuite()));
  EXPECT_TRUE(Logged(std::string("CallFeatureAlgorithm test.echo cache=") + table + " params=0"));
  EXPECT_EQ(size, 0) << "no parameters, nothing echoed";
}

// Null data, a size of zero or less, or too few bytes all count as no result: the call still
// succeeds and leaves an empty list.
TEST(PluginInstanceCopyTest, ResultCopiesOnlyRealBytes) {
  const PropertyList list("Name%S", "value");
  struct Case {
    const void* data;
    SInt32 size;
    SInt32 expectedSize;
  } cases[] = {
      {list.GetData(), list.GetSize(), list.GetSize()},
      {nullptr, 8, 0},
      {list.GetData(), 0, 0},
      {list.GetData(), -4, 0},
      {list.GetData(), 3, 0},  // fewer bytes than a record's type word: no list
  };
  for (const Case& c : cases) {
    // Begins with a record in it, so a copy that merely did nothing would leave the stale bytes
    // and fail the size check.
    PropertyList out("Stale%i", 1);
    EXPECT_EQ(PluginInstance::CopyResult(c.data, c.size, out), kQorError_NoError);
    EXPECT_EQ(out.GetSize(), c.expectedSize) << "size " << c.size;
    // The list must own its bytes; one that borrowed the plug-in's buffer would dangle once the
    // plug-in reuses or frees it.
    EXPECT_TRUE(out.OwnsData());
  }
}

// paramTaken and resultTaken are the answers expected from CopySchema. empty marks schemas that
// are taken but carry no bytes, which is different from not being taken.
struct SchemaCase {
  SInt32 paramType;
  SInt32 resultType;
  SInt32 nullPointers;
  SInt32 usedSize;  // -1: the real size
  bool paramTaken;
  bool resultTaken;
  bool empty;
};

// Names a case by its inputs alone, for example types_3_3_null_0_used_-1 for the first one.
void PrintTo(const SchemaCase& c, std::ostream* os) {
  *os << "types_" << c.paramType << "_" << c.resultType << "_null_" << c.nullPointers << "_used_"
      << c.usedSize;
}

class PluginSchemaTest : public PluginInstanceTest,
                         public ::testing::WithParamInterface<SchemaCase> {};

// Type and pointer together decide whether there is a schema. The used size decides only what is
// in it, so 0 and -8 still count as taken and give empty lists.
TEST_P(PluginSchemaTest, OnlyType3WithAPointerIsASchema) {
  const SchemaCase& c = GetParam();
  mLibrary.SetConfig(nullptr);
  TestPluginConfig config = TestPluginLibrary::DefaultConfig();
  config.paramSchemaType = c.paramType;
  config.resultSchemaType = c.resultType;
  config.nullSchemaPointers = c.nullPointers;
  config.schemaUsedSize = c.usedSize;
  mLibrary.SetConfig(&config);
  // Created after the configuration is set, so the instance works with the case's values from the
  // start.
  auto echo = Create(TESTPLUGIN_UID_ECHO);

  SInt32 paramType = -1;
  SInt32 resultType = -1;
  void* paramSchema = nullptr;
  void* resultSchema = nullptr;
  echo->GetFeatureAlgorithmDataFormat(TESTPLUGIN_UID_ECHO, &paramType, &paramSchema, &resultType,
                                      &resultSchema);
  // The marker tells the two outcomes apart: a schema that is not taken must leave it in place,
  // and one that is taken replaces the whole list.
  PropertyList params("Untouched%i", 1);
  PropertyList result("Untouched%i", 1);
  EXPECT_EQ(PluginInstance::CopySchema(paramType, paramSchema, params), c.paramTaken);
  EXPECT_EQ(PluginInstance::CopySchema(resultType, resultSchema, result), c.resultTaken);
  if (!c.paramTaken) {
    EXPECT_TRUE(params.HasProperty("Untouched"));
  }
  if (!c.resultTaken) {
    EXPECT_TRUE(result.HasProperty("Untouched"));
  }
  if (c.paramTaken && !c.empty) {
    const char* text = nullptr;
    ASSERT_TRUE(params.GetString(params.FindName("ParameterOf"), &text));
    EXPECT_STREQ(text, TESTPLUGIN_UID_ECHO);
  }
  if (c.resultTaken && !c.empty) {
    EXPECT_TRUE(result.HasProperty("ResultOf"));
  }
  // Size 0 also proves that the marker has gone, so an empty schema overwrites the list rather
  // than leaving it alone.
  if (c.empty) {
    EXPECT_EQ(params.GetSize(), 0);
    EXPECT_EQ(result.GetSize(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, PluginSchemaTest,
    ::testing::Values(SchemaCase{3, 3, 0, -1, true, true, false},
                      SchemaCase{3, 0, 0, -1, true, false, false},   // type 0: ignored
                      SchemaCase{2, 4, 0, -1, false, false, false},  // other types: no schema
                      SchemaCase{3, 3, 1, -1, false, false, false},  // type 3, null pointer
                      SchemaCase{3, 3, 0, 0, true, true, true},      // used size 0: empty
                      SchemaCase{3, 3, 0, -8, true, true, true}));   // negative: empty

// ---- The host table ----------------------------------------------------------------------------

TEST_F(PluginInstanceTest, HostWordZeroIsTheHostAndNestedCallsReachTheSameHost) {
  // Given the manager so that nested calls coming back through the host table can be answered by
  // real plug-in instances.
  FakePluginHost host(&mManager);
  auto recurse = Create(TESTPLUGIN_UID_RECURSE);
  // Depth 2 calls itself with 1 and then 0, so three levels each add a record. Only the lower two
  // go through the host, hence two nested codes and two entries in mCalls.
  PropertyList parameters("Depth%i", 2);
  const void* bytes = nullptr;
  SInt32 size = 0;
  ASSERT_EQ(recurse->CallFeatureAlgorithm(TESTPLUGIN_UID_RECURSE, nullptr, parameters.GetData(),
                                          parameters.GetSize(), &bytes, &size, &host),
            kQorError_NoError);
  PropertyList result;
  ASSERT_EQ(PluginInstance::CopyResult(bytes, size, result), kQorError_NoError);

  EXPECT_EQ(AllInt32(result, "Depth"), (std::vector<SInt32>{2, 1, 0}));
  const std::vector<SInt32> instances = AllInt32(result, "Instance");
  ASSERT_EQ(instances.size(), 3u);
  // Compared in all three pairs, because instance 0 could match instance 2 even when both differ
  // from instance 1.
  EXPECT_NE(instances[0], instances[1]) << "each depth is answered by an instance of its own";
  EXPECT_NE(instances[1], instances[2]);
  EXPECT_NE(instances[0], instances[2]);
  // Cast to the interface first: the plug-in holds the address of the IPluginHost part, which need
  // not equal the address of the whole fake.
  EXPECT_EQ(AllHosts(result), (std::vector<const void*>(3, static_cast<IPluginHost*>(&host))));
  EXPECT_EQ(AllInt32(result, "NestedCode"), (std::vector<SInt32>{0, 0}));
  EXPECT_EQ(host.mCalls, (std::vector<std::string>(2, "CallFeatureAlgorithm test.recurse")));
}

TEST_F(PluginInstanceTest, HostTableCarriesTheCallbacksAndNoHost) {
  auto echo = Create(TESTPLUGIN_UID_ECHO);
  const PluginHostSuite& table = echo->GetHostSuiteTemplate();
  // The template stays without a host because the host belongs to a single call, as
  // CallFeatureAlgorithm takes it as an argument.
  EXPECT_EQ(table.host, nullptr);
  EXPECT_EQ(table.CallFeatureAlgorithm, &PluginInstance::HostCallFeatureAlgorithm);
  EXPECT_EQ(table.GetFeatureAlgorithmDataFormat,
            &PluginInstance::HostGetFeatureAlgorithmDataFormat);
  EXPECT_EQ(table.GetRawAnalyzerParameters, &PluginInstance::HostGetRawAnalyzerParameters);
  EXPECT_EQ(table.GetMediaAccessSuite, &PluginInstance::HostGetMediaAccessSuite);
  EXPECT_EQ(table.GetProgressStatus, &PluginInstance::HostGetProgressStatus);
}

TEST(PluginHostCallbackTest, NullArgumentsAnswer2WithoutReachingTheHost) {
  FakePluginHost host;
  PropertyList in("A%i", 1);
  PropertyList out;
  // Copies of the function tables, so clearing one word leaves the lists' own tables whole for the
  // other calls.
  PropertyListSuite noGetData = *in.GetSuite();
  noGetData.GetData = nullptr;
  PropertyListSuite noSetData = *out.GetSuite();
  noSetData.SetData = nullptr;
  MediaAccessSuite* media = nullptr;
  IProgressStatusSuite* progress = nullptr;
  // The callbacks receive the host as an untyped pointer and read it as an IPluginHost, so it must
  // be converted to that type before the type is lost.
  void* h = &static_cast<IPluginHost&>(host);

  EXPECT_EQ(PluginInstance::HostCallFeatureAlgorithm(nullptr, "u", in.GetSuite(), out.GetSuite()),
            2);
  EXPECT_EQ(PluginInstance::HostCallFeatureAlgorithm(h, nullptr, in.GetSuite(), out.GetSuite()), 2);
  EXPECT_EQ(PluginInstance::HostCallFeatureAlgorithm(h, "u", nullptr, out.GetSuite()), 2);
  EXPECT_EQ(PluginInstance::HostCallFeatureAlgorithm(h, "u", in.GetSuite(), nullptr), 2);
  EXPECT_EQ(PluginInstance::HostCallFeatureAlgorithm(h, "u", &noGetData, out.GetSuite()), 2);
  EXPECT_EQ(PluginInstance::HostCallFeatureAlgorithm(h, "u", in.GetSuite(), &noSetData), 2);
  EXPECT_EQ(PluginInstance::HostGetFeatureAlgorithmDataFormat(h, "u", nullptr, out.GetSuite()), 2);
  EXPECT_EQ(PluginInstance::HostGetFeatureAlgorithmDataFormat(h, "u", out.GetSuite(), nullptr), 2);
  EXPECT_EQ(PluginInstance::HostGetRawAnalyzerParameters(h, "u", nullptr), 2);
  EXPECT_EQ(PluginInstance::HostGetRawAnalyzerParameters(nullptr, "u", out.GetSuite()), 2);
  EXPECT_EQ(PluginInstance::HostGetMediaAccessSuite(h, nullptr), 2);
  EXPECT_EQ(PluginInstance::HostGetMediaAccessSuite(nullptr, &media), 2);
  EXPECT_EQ(PluginInstance::HostGetProgressStatus(h, nullptr), 2);
  EXPECT_EQ(PluginInstance::HostGetProgressStatus(nullptr, &progress), 2);
  // Checked once for all the calls above: each must be refused before the host is asked, even
  // where the host pointer itself is good.
  EXPECT_TRUE(host.mCalls.empty());
}

TEST(PluginHostCallbackTest, MediaAndProgressWords) {
  FakePluginHost host;
  void* h = &static_cast<IPluginHost&>(host);
  // A non-null value that is compared but not dereferenced. It shows that the callback clears the
  // output even when it has nothing to give.
  MediaAccessSuite* media = reinterpret_cast<MediaAccessSuite*>(&host);
  EXPECT_EQ(PluginInstance::HostGetMediaAccessSuite(h, &media), kQorError_NotFound);
  EXPECT_EQ(media, nullptr) << "no media open";
  MediaAccessSuite suite{};
  host.mMedia = &suite;
  EXPECT_EQ(PluginInstance::HostGetMediaAccessSuite(h, &media), kQorError_NoError);
  EXPECT_EQ(media, &suite);

  IProgressStatusSuite* progress = reinterpret_cast<IProgressStatusSuite*>(&host);
  // Unlike missing media, a missing progress table is no error: the code is success and the
  // plug-in has to test the pointer.
  EXPECT_EQ(PluginInstance::HostGetProgressStatus(h, &progress), kQorError_NoError);
  EXPECT_EQ(progress, nullptr) << "no progress table injected";
  IProgressStatusSuite table{};
  host.mProgress = &table;
  EXPECT_EQ(PluginInstance::HostGetProgressStatus(h, &progress), kQorError_NoError);
  EXPECT_EQ(progress, &table);
}

TEST(PluginHostCallbackTest, ListsAreGivenBackInEveryCase) {
  FakePluginHost host;
  void* h = &static_cast<IPluginHost&>(host);
  PropertyList params("Depth%i", 3);

  // An error with a result: the plug-in's list receives the bytes, the host's code is answered.
  host.mCannedCode = 5;
  // The plug-in must get this partial result even though the host answers 5, so the callback has
  // to write the list before it returns the code.
  host.mCannedResult = PropertyList("Partial%i", 1);
  PropertyList result;
  EXPECT_EQ(PluginInstance::HostCallFeatureAlgorithm(h, "u", params.GetSuite(), result.GetSuite()),
            5);
  EXPECT_EQ(result, host.mCannedResult);
  EXPECT_EQ(host.mLastParameters, params) << "the parameters reach the host unchanged";

  // No result: the plug-in's list is emptied, and its SetData refusing fewer than 4 bytes is no
  // failure of the call.
  host.mCannedCode = 0;
  host.mCannedResult = PropertyList();
  EXPECT_EQ(PluginInstance::HostCallFeatureAlgorithm(h, "u", params.GetSuite(), result.GetSuite()),
            0);
  EXPECT_EQ(result.GetSize(), 0);

  host.mParamSchema = PropertyList("P%i", 1);
  host.mResultSchema = PropertyList("R%i", 2);
  PropertyList paramSchema;
  // The stale record must be replaced by the host's schema, not kept beside it.
  PropertyList resultSchema("Stale%i", 0);
  EXPECT_EQ(PluginInstance::HostGetFeatureAlgorithmDataFormat(h, "u", paramSchema.GetSuite(),
                                                              resultSchema.GetSuite()),
            0);
  EXPECT_EQ(paramSchema, host.mParamSchema);
  EXPECT_EQ(resultSchema, host.mResultSchema);

  // The host's error is passed on as 10, and the plug-in's stale list is still written so that old
  // bytes cannot be taken for stored parameters.
  host.mCannedCode = kQorError_NotFound;
  host.mCannedResult = PropertyList();
  PropertyList stored("Stale%i", 0);
  EXPECT_EQ(PluginInstance::HostGetRawAnalyzerParameters(h, "a", stored.GetSuite()), 10);
  EXPECT_EQ(stored.GetSize(), 0) << "given back empty";
}

// An empty parameter list is valid input and differs from a null one: the call goes through, and
// the host sees a list of size 0.
TEST(PluginHostCallbackTest, EmptyParameterBytesAreTheEmptyList) {
  FakePluginHost host;
  void* h = &static_cast<IPluginHost&>(host);
  PropertyList empty;
  PropertyList result;
  EXPECT_EQ(PluginInstance::HostCallFeatureAlgorithm(h, "u", empty.GetSuite(), result.GetSuite()),
            0);
  EXPECT_EQ(host.mLastParameters.GetSize(), 0);
}

// The caller on the other side of the table is plug-in code that expects an error code, so an
// exception must be turned into one inside the callback. Out of memory keeps a code of its own;
// whatever else is thrown shares the general one.
TEST(PluginHostCallbackTest, ExceptionsStopAtTheTable) {
  struct Case {
    FakePluginHost::Throw kind;
    QorError expected;
  } cases[] = {
      {FakePluginHost::Throw::kBadAlloc, kQorError_OutOfMemory},
      {FakePluginHost::Throw::kRuntimeError, kQorError_Exception},
      {FakePluginHost::Throw::kOther, kQorError_Exception},
  };
  for (const Case& c : cases) {
    // A fresh capture for each kind of exception, so the line counts below cover just the five
    // calls of this round.
    LogCapture log;
    FakePluginHost host;
    host.mThrow = c.kind;
    void* h = &static_cast<IPluginHost&>(host);
    PropertyList params;
    // The plug-in's lists hold stale bytes: a throwing host gives them back empty.
    PropertyList out("Stale%i", 1);
    PropertyList second("Stale%i", 2);
    MediaAccessSuite* media = nullptr;
    IProgressStatusSuite* progress = nullptr;
    EXPECT_EQ(PluginInstance::HostCallFeatureAlgorithm(h, "u", params.GetSuite(), out.GetSuite()),
              c.expected);
    EXPECT_EQ(out.GetSize(), 0);
    // Filled again, because the call before emptied it and the next check would otherwise prove
    // nothing.
    out = PropertyList("Stale%i", 1);
    EXPECT_EQ(PluginInstance::HostGetFeatureAlgorithmDataFormat(h, "u", out.GetSuite(),
                                                                second.GetSuite()),
              c.expected);
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_EQ(second.GetSize(), 0);
    out = PropertyList("Stale%i", 1);
    EXPECT_EQ(PluginInstance::HostGetRawAnalyzerParameters(h, "u", out.GetSuite()), c.expected);
    EXPECT_EQ(out.GetSize(), 0);
    // Non-null to begin with, so the null checks show that the output is cleared although the host
    // throws.
    media = reinterpret_cast<MediaAccessSuite*>(&host);
    progress = reinterpret_cast<IProgressStatusSuite*>(&host);
    EXPECT_EQ(PluginInstance::HostGetMediaAccessSuite(h, &media), c.expected);
    EXPECT_EQ(media, nullptr);
    EXPECT_EQ(PluginInstance::HostGetProgressStatus(h, &progress), c.expected);
    EXPECT_EQ(progress, nullptr);
    // One line per call, naming the callback, and nothing else.
    EXPECT_EQ(log.Texts().size(), 5u);
    EXPECT_EQ(log.Count("QORCore: PluginHostSuite::"), 5u);
    EXPECT_EQ(log.Count("QORCore: PluginHostSuite::CallFeatureAlgorithm -> "), 1u);
  }
}

// ---- Null words and the end of an instance ------------------------------------------------------

struct NullWordCase {
  // Position of the function in the plug-in table. It selects both the bit to clear and the
  // matching case in the test's switch.
  SInt32 word;
  QorError expected;
};

void PrintTo(const NullWordCase& c, std::ostream* os) {
  *os << "word_" << c.word << "_answers_" << c.expected;
}

class PluginNullWordTest : public PluginInstanceTest,
                           public ::testing::WithParamInterface<NullWordCase> {};

// Takes one function out of the table and calls the wrapper method that would use it. The wrapper
// has to notice the null, answer a fixed code and leave its outputs in a defined state.
TEST_P(PluginNullWordTest, ANullWordIsNeverCalled) {
  const NullWordCase& c = GetParam();
  TestPluginConfig config = TestPluginLibrary::DefaultConfig();
  // One bit for each word: word 5 gives 1 << 5 = 32, which nulls that word alone.
  config.nullWords = 1u << c.word;
  mLibrary.SetConfig(&config);
  auto analyzer = Create(TESTPLUGIN_UID_ANALYZER);
  // Creating the instance already logged calls. Dropping them lets the test require an empty log
  // at the end.
  mLibrary.ResetCallLog();

  FakePluginHost host;
  PropertyList candidates[1];
  const char* uids[] = {TESTPLUGIN_UID_ANALYZER};
  const char** provided = nullptr;
  SInt32 count = -1;
  SInt32 behind = -1;
  SInt32 ahead = -1;
  SInt32 type = -1;
  // Outputs start as non-null pointers or -1, so the nulls and zeros checked below must have been
  // written by the wrapper.
  void* schema = &host;
  const void* result = &host;
  SInt32 resultSize = -1;
  const void* outData[1] = {nullptr};
  SInt32 outSizes[1] = {0};
  // No case expects -1, so a word added to the list without a branch in the switch fails instead
  // of passing unnoticed.
  QorError answer = -1;
  switch (c.word) {
    case 1:
      // Both pairs of outputs share the same variables, which is enough here since both counts
      // have to come back as 0.
      answer = analyzer->GetUIDs(&provided, &count, &provided, &count);
      EXPECT_EQ(count, 0);
      break;
    case 3:
      answer = analyzer->InitializeForIngest(uids, 1, nullptr);
      break;
    case 4:
      answer = analyzer->FinalizeIngest();
      break;
    case 5:
      answer = analyzer->SelectMediaFormat(candidates, 1);
      break;
    case 6:
      answer = analyzer->GetFrameWindow(&behind, &ahead);
      EXPECT_EQ(behind, 0);
      EXPECT_EQ(ahead, 0);
      break;
    case 7:
      // The null frame array with a count of 1 does no harm here, as the word that would read it
      // is gone.
      answer = analyzer->ProcessFrame(SFrac64(0, 1), 1, nullptr, SFrac64(0, 1), nullptr, 0, outData,
                                      outSizes);
      EXPECT_EQ(outSizes[0], 0);
      break;
    case 8:
      answer = analyzer->GetFeatureAlgorithmDataFormat(uids[0], &type, &schema, &type, &schema);
      EXPECT_EQ(type, 0);
      EXPECT_EQ(schema, nullptr);
      break;
    case 9:
      answer =
          analyzer->CallFeatureAlgorithm(uids[0], nullptr, nullptr, 0, &result, &resultSize, &host);
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(resultSize, 0);
      break;
    case 10:
      answer = analyzer->DeleteTemporaryInfo(nullptr, "x.bmf");
      break;
  }
  EXPECT_EQ(answer, c.expected);
  EXPECT_TRUE(mLibrary.CallLog().empty()) << "word " << c.word;
}

// Words 3, 5 and 9, which initialise, select the format and run a feature, answer 20 when missing,
// because the caller depends on their work. The others count as having nothing to do and answer 0.
INSTANTIATE_TEST_SUITE_P(Words, PluginNullWordTest,
                         ::testing::Values(NullWordCase{1, 0}, NullWordCase{3, 20},
                                           NullWordCase{4, 0}, NullWordCase{5, 20},
                                           NullWordCase{6, 0}, NullWordCase{7, 0},
                                           NullWordCase{8, 0}, NullWordCase{9, 20},
                                           NullWordCase{10, 0}));

TEST_F(PluginInstanceTest, InstanceOutlivingItsFactoryDestroysNoHandle) {
  // A folder and library apart from the fixture's, whose probe and manager keep theirs loaded.
  // Here the library's life depends on this test's manager and instance alone.
  PluginFolder plugins;
  const std::string path = plugins.Install("testplugin", "own.dll");
  std::shared_ptr<PluginInstance> instance;
  TestPluginCounts counts{};
  {
    // The manager and the factory it holds end with this scope, while the instance declared
    // outside lives on.
    PluginManager manager;
    manager.SetFolder(plugins.Folder().c_str());
    manager.Load(PluginManager::kScanDepth);
    ASSERT_EQ(manager.CreatePluginInstance(TESTPLUGIN_UID_ECHO, instance), kQorError_NoError);
  }
  {
    // Taken before the reset, since the instance has the last other hold on the library and the
    // counters must still be readable afterwards.
    auto library = TestPluginLibrary::IfLoaded(path);
    ASSERT_TRUE(library) << "the instance keeps the library loaded";
    instance.reset();
    // Read between the reset and the clean-up: at this point the handle is still live and destroy
    // has not been called, which is what the checks below rely on.
    counts = library->Counts();
    EXPECT_EQ(library->FreeLiveInstances(), 1);
  }
  // The instance finds its factory gone and reports it once. Without a factory it cannot destroy
  // the handle, so the handle is left for the probe to free.
  EXPECT_EQ(mLog.Count("QORCore: ASSERT FAILED: inFactory != 0 -> (PluginInstance.cpp, "), 1u);
  EXPECT_EQ(counts.destroy, 0);
  EXPECT_EQ(counts.liveInstances, 1);
  // Holds only once the probe's scope has closed and the instance has been reset; either one would
  // keep the library loaded.
  EXPECT_FALSE(TestPluginLibrary::IsLoaded(path));
}

}  // namespace
}  // namespace QOR
