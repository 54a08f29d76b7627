#include "Task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CoreTestSupport.h"
#include "DataCache.h"
#include "DataCacheEx.h"
#include "FileFaultInjector.h"
#include "LogCapture.h"
#include "QOR/QORBuiltInFeatures.h"
#include "RecordingProgress.h"

namespace QOR {
namespace {

namespace QT = ::QOR::Test;

using QT::CoreFixture;
using QT::Int32Of;
using QT::LogCapture;
using QT::RecordingProgress;
using QT::StringOf;

// Binary mode keeps the bytes unchanged for comparison. A file that cannot be opened gives an
// empty string.
std::string FileBytes(const std::string& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Counts a track's samples as they stand on disk, apart from any cache a task still holds open. It
// gives -1 when the file cannot be opened and 0 when the track is absent, so "at most 0" in the
// tests means that nothing was committed, whether or not a file exists. Opening and closing
// read-only keeps the check from changing the file.
SInt32 SamplesOf(const std::string& inPath, const char* inTrack) {
  DataCache cache(1 << 20);
  if (!cache.Open(inPath.c_str(), false, nullptr)) return -1;
  const SInt32 key = cache.GetKeyFromUid(inTrack);
  const SInt32 count = key < 0 ? 0 : cache.GetSampleCount(key);
  cache.CloseReadOnly();
  return count < 0 ? 0 : count;
}

class TaskTest : public ::testing::Test {
 protected:
  CoreFixture mCore;
  LogCapture mLog;
  QT::TempFolder mFiles;
};

// ---- Data cache per call ----

TEST_F(TaskTest, AKeptTaskDecidesItsDataCacheAtEveryCall) {
  struct CallCase {
    std::string asset;
    std::string cachePath;  // empty: no "CacheFilePath"
    std::string expected;   // the plug-in's "CachePath"; "<none>" without a table
  };
  const std::string clip = mFiles / "clip.mov";
  const std::string other = mFiles / "other.bmf";
  const std::string b = mFiles / "b.mov";
  // The rows run in order on one kept task. The asset's extension is swapped for .bmf, a given
  // cache path wins over the asset, and neither means no cache. The last row repeats the first to
  // show that the previous call's cache does not linger.
  const std::vector<CallCase> calls = {
      {"", "", "<none>"},
      {clip, "", mFiles / "clip.bmf"},
      {mFiles / "x", other, other},
      {b, "", mFiles / "b.bmf"},
      {"", "", "<none>"},
  };
  for (const CallCase& c : calls) {
    SCOPED_TRACE(c.asset + " / " + c.cachePath);
    // A null path leaves "CacheFilePath" out of the request, which is not the same as sending an
    // empty one.
    PropertyList response = mCore.Call(TESTPLUGIN_UID_CACHE, PropertyList(), c.asset.c_str(),
                                       c.cachePath.empty() ? nullptr : c.cachePath.c_str());
    EXPECT_EQ(0, mCore.mAnswer);
    EXPECT_EQ(c.expected, StringOf(response, "CachePath"));
    EXPECT_FALSE(response.HasProperty("QorError"));
  }
  EXPECT_EQ(1u, mCore.mConnector->GetTaskCount());
  QT::TestPluginLibrary& library = mCore.mLibrary;
  EXPECT_EQ(1, library.Counts().create) << "one UID called five times, one instance";
  PropertyList response;
  // Closing the connection is what ends a kept task; until then its instance lives on between
  // calls.
  EXPECT_EQ(0, mCore.Send(QT::CloseRequest(mCore.mConnector->GetID()), response));
  EXPECT_EQ(0u, mCore.mConnector->GetTaskCount());
  EXPECT_EQ(1, library.Counts().destroy) << "Close releases the kept task and its instance";
}

TEST_F(TaskTest, AWritingCallIsCommittedAndAReadingOneLeavesTheFileAsItWas) {
  const std::string path = mFiles / "c.bmf";
  // The constructor takes names with their types, then the values: "Write%i" with 1 asks the
  // plug-in to add a sample to its cache.
  PropertyList write("Write%i", 1);
  mCore.Call(TESTPLUGIN_UID_CACHE, write, "", path.c_str());
  EXPECT_EQ(0, mCore.mAnswer);
  // The task is still kept at this point, so the sample can only be on disk because the successful
  // call committed it.
  EXPECT_EQ(1, SamplesOf(path, TESTPLUGIN_CACHE_TRACK)) << "committed after the call";
  const std::string committed = FileBytes(path);

  for (int call = 0; call < 2; ++call) {
    PropertyList response = mCore.Call(TESTPLUGIN_UID_CACHE, PropertyList(), "", path.c_str());
    EXPECT_EQ(path, StringOf(response, "CachePath"));
  }
  // The connection owns the task, so this pointer is good only until the tasks are cleared below.
  Task* task = mCore.mConnector->GetTask(TESTPLUGIN_UID_CACHE).get();
  ASSERT_NE(nullptr, task);
  EXPECT_TRUE(task->IsDataCacheOpen()) << "an unmodified cache stays open between calls";
  // Ending the task closes the cache it held open; since nothing was modified, that must not
  // rewrite the file.
  mCore.mConnector->ClearTasks();
  EXPECT_EQ(committed, FileBytes(path));
}

// A plug-in error does not throw its data away. The sample stays in the open cache, absent from
// the file, until the end of the task writes it.
TEST_F(TaskTest, AFailingWritersSampleIsCommittedWhenItsTaskEnds) {
  const std::string path = mFiles / "f.bmf";
  PropertyList write("Write%iCode%i", 1, 5);
  PropertyList response = mCore.Call(TESTPLUGIN_UID_CACHE, write, "", path.c_str());
  // The request itself succeeded; the plug-in's 5 is found only in the response.
  EXPECT_EQ(0, mCore.mAnswer);
  EXPECT_EQ(5, Int32Of(response, "QorError"));
  EXPECT_EQ(1, Int32Of(response, "Wrote")) << "the plug-in's result comes with the error";
  EXPECT_LE(SamplesOf(path, TESTPLUGIN_CACHE_TRACK), 0) << "a failed step commits nothing";
  mCore.mConnector->ClearTasks();
  EXPECT_EQ(1, SamplesOf(path, TESTPLUGIN_CACHE_TRACK));
}

// A kept task has one data cache, so a call with another path has to replace it. The failed write
// leaves the first cache modified, and without a commit before the switch its sample would be
// lost.
TEST_F(TaskTest, AnotherFileCommitsTheModifiedOneFirst) {
  const std::string first = mFiles / "first.bmf";
  const std::string second = mFiles / "second.bmf";
  mCore.Call(TESTPLUGIN_UID_CACHE, PropertyList("Write%iCode%i", 1, 3), "", first.c_str());
  EXPECT_LE(SamplesOf(first, TESTPLUGIN_CACHE_TRACK), 0);
  mCore.Call(TESTPLUGIN_UID_CACHE, PropertyList(), "", second.c_str());
  EXPECT_EQ(1, SamplesOf(first, TESTPLUGIN_CACHE_TRACK));
}

TEST_F(TaskTest, AFeatureCallLeavesNoFileItDidNotNeed) {
  const std::string path = mFiles / "unused.bmf";
  PropertyList fetch;
  fetch.AddStringNamed(QOR_FETCH_KEY_DATA_CACHE_PATH, path.c_str());
  fetch.AddStringNamed(QOR_FETCH_KEY_UID, TESTPLUGIN_UID_CACHE);
  struct Case {
    const char* what;
    const char* uid;
    PropertyList parameters;
    SInt32 answer;
  };
  const std::vector<Case> cases = {
      {"the version", QOR_FEATURE_VERSION, PropertyList(), 0},
      {"a plug-in that only reads", TESTPLUGIN_UID_CACHE, PropertyList(), 0},
      {"a fetch of the missing file", QOR_FEATURE_FETCH_FROM_DATACACHE, fetch, 3},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      PropertyList response = mCore.Call(c.uid, c.parameters, "", path.c_str());
      EXPECT_EQ(0, mCore.mAnswer) << c.what;
      EXPECT_EQ(c.answer, response.HasProperty("QorError") ? Int32Of(response, "QorError") : 0)
          << c.what;
      EXPECT_FALSE(std::filesystem::exists(path)) << c.what << " (call " << round << ")";
    }
  }
  // A call that writes keeps the file it created; a later reading call leaves it as it is.
  mCore.Call(TESTPLUGIN_UID_CACHE, PropertyList("Write%i", 1), "", path.c_str());
  EXPECT_EQ(1, SamplesOf(path, TESTPLUGIN_CACHE_TRACK));
  const std::string written = FileBytes(path);
  mCore.Call(QOR_FEATURE_VERSION, PropertyList(), "", path.c_str());
  EXPECT_EQ(written, FileBytes(path));
}

// The file operations the failing commit is allowed before the disk is full.
void ArmFullDiskAt(DataCacheCommitStep inStep, void* inContext) {
  if (inStep != *static_cast<DataCacheCommitStep*>(inContext)) return;
  FileFault fault;
  fault.operations = FileOperationBit(FileOperation::kWrite);
  fault.failAt = 1;
  fault.sticky = true;
  fault.error = 112;
  FileFaultInjector::Arm(fault);
}

std::vector<std::string> FilesIn(const std::string& inFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(inFolder)) {
    if (!entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(TaskTest, AFeatureCallWhoseCommitFailsAnswers1AndTheNextWriterRecovers) {
  const std::string path = mFiles / "full.bmf";
  const PropertyList write("Write%i", 1);
  mCore.Call(TESTPLUGIN_UID_CACHE, write, "", path.c_str());
  ASSERT_EQ(1, SamplesOf(path, TESTPLUGIN_CACHE_TRACK));
  struct Case {
    const char* what;
    bool fullDisk;  // else the final replace is refused
  };
  for (const Case& c : {Case{"the disk fills at the merge", true},
                        Case{"the replace is refused", false}}) {
    const std::string before = FileBytes(path);
    mLog.Clear();
    PropertyList response;
    DataCacheCommitStep armAt = DataCacheCommitStep::kCachesClosed;
    if (c.fullDisk) DataCacheEx::SetCommitStepHook(&ArmFullDiskAt, &armAt);
    FileFault refuseRename;
    refuseRename.operations = FileOperationBit(FileOperation::kRename);
    refuseRename.failAt = c.fullDisk ? 0 : 1;
    refuseRename.sticky = true;
    {
      FileFaultInjector::Scope scope(refuseRename);
      response = mCore.Call(TESTPLUGIN_UID_CACHE, write, "", path.c_str());
      DataCacheEx::SetCommitStepHook(nullptr, nullptr);
    }
    EXPECT_EQ(1, Int32Of(response, "QorError")) << c.what;
    EXPECT_TRUE(mLog.Contains("could not commit datacache")) << c.what;
    EXPECT_EQ(before, FileBytes(path)) << c.what;
    // The job's own companion, and after a refused replace its finished result.
    const std::vector<std::string> left = FilesIn(mFiles.Path());
    const std::vector<std::string> expected =
        c.fullDisk ? std::vector<std::string>{"full.bmf", "full_temp.bmf"}
                   : std::vector<std::string>{"full.bmf", "full_new.bmf", "full_temp.bmf"};
    EXPECT_EQ(expected, left) << c.what;
    // The next writer merges or adopts what the failed call left, and no companion stays.
    response = mCore.Call(TESTPLUGIN_UID_CACHE, write, "", path.c_str());
    EXPECT_FALSE(response.HasProperty("QorError")) << c.what;
    EXPECT_EQ(std::vector<std::string>{"full.bmf"}, FilesIn(mFiles.Path())) << c.what;
    EXPECT_EQ(1, SamplesOf(path, TESTPLUGIN_CACHE_TRACK)) << c.what;
  }
}

// ---- Set-up ----

TEST_F(TaskTest, SetUpRefusesNonStringPaths) {
  PropertyList request = QT::FeatureCallRequest(mCore.mConnector->GetID(), TESTPLUGIN_UID_CACHE);
  request["AssetReference"].SetString("");
  // Built from the bare template because the helper's request already holds a string asset, and
  // this case needs an Int32 in its place.
  PropertyList badAsset = GetRequestTemplates().mFeatureCall;
  badAsset["pFeatureUID"].SetString(TESTPLUGIN_UID_CACHE);
  badAsset.AddInt32Named("AssetReference", 4);
  badAsset.AddNodeNamed("pParameters", PropertyList());
  badAsset.AddInt32Named("ConnectionID", mCore.mConnector->GetID());
  PropertyList response;
  EXPECT_EQ(2, mCore.Send(badAsset, response));
  EXPECT_EQ(2, Int32Of(response, "QorError"));
  // Shows that the refusal came from the asset and not from the cache path, which would give the
  // same code.
  EXPECT_FALSE(mLog.Contains("cacheFilePath pointer is zero"));

  PropertyList badCache = request;
  badCache.AddInt32Named("CacheFilePath", 1);
  EXPECT_EQ(2, mCore.Send(badCache, response));
  EXPECT_EQ(2, Int32Of(response, "QorError"));
  // The expected text stops before the source line number, so edits to that source do not break
  // the test.
  EXPECT_TRUE(mLog.Contains("QORCore: cacheFilePath pointer is zero -> (TaskFeatureCall.cpp, "));
  EXPECT_TRUE(mLog.Contains("task initialization returned error"));
}

TEST_F(TaskTest, AFeatureThatNeedsMediaOpensItAtSetUp) {
  QT::HostMediaStub media(64, 48);
  std::shared_ptr<Connector> withMedia = Connector::Create();
  withMedia->SetHostCallbacks(media.Table(), nullptr);
  // A task built by hand bypasses the manager's request handling, so the plug-ins have to be
  // loaded explicitly.
  mCore.mManager->EnsurePluginsLoaded();
  Task task(withMedia, mCore.mManager->GetPluginManager());
  // The task is driven step by step so that the state between set-up and execution can be seen,
  // which a normal request hides.
  task.SetRequest(QT::FeatureCallRequest(withMedia->GetID(), TESTPLUGIN_UID_MEDIA));
  ASSERT_EQ(0, task.Setup(withMedia->GetHostMediaCallbacks()));
  EXPECT_EQ(1, media.VideoFormatCalls()) << "read at set-up, before the plug-in runs";
  EXPECT_EQ(64, task.GetMediaInfo().mVideoWidth);
  ASSERT_EQ(0, task.Execute());
  PropertyList response;
  task.GetResult(response);
  EXPECT_EQ(0, Int32Of(response, "MediaCode"));
  EXPECT_EQ(64, Int32Of(response, "Width"));
  EXPECT_EQ(48, Int32Of(response, "Height"));

  // Without host media and without a reader: the set-up's answer.
  response = mCore.Call(TESTPLUGIN_UID_MEDIA, PropertyList(), "clip.mov");
  EXPECT_EQ(10, mCore.mAnswer);
  EXPECT_EQ(10, Int32Of(response, "QorError"));
}

// A kept task must not answer from the media of its previous call. The reader factory reports a
// width of ten times the path's length, so the two assets, whose names differ by one letter, give
// widths 10 apart.
TEST_F(TaskTest, AKeptTaskReadsTheMediaOfEachCallsAsset) {
  QT::SizedReaderFactory readers;
  const std::string a = mFiles / "a.mov";
  const std::string b = mFiles / "bb.mov";
  PropertyList response = mCore.Call(TESTPLUGIN_UID_MEDIA, PropertyList(), a.c_str());
  EXPECT_EQ(0, mCore.mAnswer);
  EXPECT_EQ(static_cast<SInt32>(a.size()) * 10, Int32Of(response, "Width"));
  response = mCore.Call(TESTPLUGIN_UID_MEDIA, PropertyList(), b.c_str());
  EXPECT_EQ(static_cast<SInt32>(b.size()) * 10, Int32Of(response, "Width"));
  Task* task = mCore.mConnector->GetTask(TESTPLUGIN_UID_MEDIA).get();
  ASSERT_NE(nullptr, task);
  EXPECT_EQ(UTF8String(b.c_str()), task->GetMediaInfo().mAssetPath);
  EXPECT_EQ(UTF8String((mFiles / "bb.bmf").c_str()), task->GetMediaInfo().mDataCachePath);
}

// ---- Progress ----

TEST_F(TaskTest, AFeatureCallStepsOneUnitOfOne) {
  RecordingProgress progress;
  IProgressStatusSuite* table = progress.Suite();
  // The progress table travels as an option holding the raw pointer's bytes, and the recorder has
  // to outlive the calls made with it.
  PropertyList options;
  options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
  mCore.mConnector->SetHostCallbacks(nullptr, &options);
  mCore.Call(TESTPLUGIN_UID_CACHE);
  // A feature call is a single unit of work: one step is opened, moved to 100 and closed.
  EXPECT_EQ((std::vector<std::string>{"BeginStep 1 1", "Step 100", "EndStep"}), progress.Calls());
  EXPECT_FALSE(mLog.Contains("complete")) << "with a table nothing is logged";
}

// ---- Built-in features ----

TEST_F(TaskTest, TheVersionFeatureAnswersExactlyTwoProperties) {
  PropertyList response = mCore.Call(QOR_FEATURE_VERSION, PropertyList("Ignored%i", 1));
  EXPECT_EQ(0, mCore.mAnswer);
  // Comparing whole lists also catches any extra property, such as an error code or an echo of the
  // ignored parameter.
  PropertyList expected;
  expected.AddStringNamed("FullVersionNumber", "2.2.6");
  expected.AddInt32Named("Changelist", 155804);
  EXPECT_EQ(expected, response);
  EXPECT_TRUE(response["Changelist"].IsInt32());
  for (const std::string& text : mLog.Texts()) EXPECT_EQ(std::string::npos, text.find("ASSERT"));
}

// Built-in features are answered by the core and are no plug-ins, so the routes that look for a
// plug-in fail: a schema request gives 14 and a nested call gives 1.
TEST_F(TaskTest, BuiltInsAreReachedOnlyByTopLevelCalls) {
  PropertyList response;
  EXPECT_EQ(0, mCore.Send(QT::SchemaRequest(mCore.mConnector->GetID(), QOR_FEATURE_VERSION),
                          response));
  EXPECT_EQ(14, Int32Of(response, "QorError"));

  PropertyList nested("Call%iTarget%s", 1, QOR_FEATURE_VERSION);
  response = mCore.Call(TESTPLUGIN_UID_HOST, nested);
  EXPECT_EQ((std::vector<SInt32>{1}), QT::CodesOf(response));
}

TEST_F(TaskTest, ABuiltInWhoseConnectionIsGoneAnswers1) {
  std::shared_ptr<Connector> gone = Connector::Create();
  Task task(gone, mCore.mManager->GetPluginManager());
  // The ID has to be taken while the connection still exists. The task does not keep it alive, so
  // after the reset the request names a connection that is gone; set-up still succeeds and
  // execution answers 1.
  const SInt32 id = gone->GetID();
  gone.reset();
  task.SetRequest(QT::FeatureCallRequest(id, QOR_FEATURE_FETCH_FROM_DATACACHE));
  ASSERT_EQ(0, task.Setup(nullptr));
  EXPECT_EQ(1, task.Execute());
  EXPECT_TRUE(mLog.Contains("ASSERT FAILED: connectorPtr != 0"));
}

TEST_F(TaskTest, TheStillImageIngestIsAnsweredByTheCore) {
  PropertyList response = mCore.Call(QOR_FEATURE_STILL_IMAGE_INGEST);
  EXPECT_EQ(0, mCore.mAnswer);
  // The request succeeds and the missing parameters show up only as code 2, the response's sole
  // property.
  PropertyList expected;
  expected.AddInt32Named("QorError", 2);
  EXPECT_EQ(expected, response) << "no parameters";
  EXPECT_EQ(1u, mLog.Count("Executing StillImageIngest without progress:"));
  EXPECT_TRUE(mLog.Contains("Invalid parameter detected in StillImageIngest"));
}

// ---- Nested calls ----

TEST_F(TaskTest, EachNestingDepthGetsAnInstanceOfItsOwn) {
  PropertyList response = mCore.Call(TESTPLUGIN_UID_RECURSE, PropertyList("Depth%i", 2));
  EXPECT_EQ(0, mCore.mAnswer);
  EXPECT_EQ(0, Int32Of(response, "NestedCode"));
  // An instance that is still running cannot serve a call made from inside it. Depth 2 therefore
  // takes three: the task's own, one for the first nested call and one for the call inside that.
  EXPECT_EQ(3, mCore.mLibrary.Counts().create) << "the task's own and one per depth";
  Task* task = mCore.mConnector->GetTask(TESTPLUGIN_UID_RECURSE).get();
  ASSERT_NE(nullptr, task);
  EXPECT_EQ(2u, task->GetNestedHostCount(TESTPLUGIN_UID_RECURSE));
  // The depth has to return to 0 after the call, otherwise the next one would start deeper and
  // make new instances.
  EXPECT_EQ(0, task->GetNestingDepth(TESTPLUGIN_UID_RECURSE));

  // A second top-level call reuses every instance.
  mCore.Call(TESTPLUGIN_UID_RECURSE, PropertyList("Depth%i", 2));
  EXPECT_EQ(3, mCore.mLibrary.Counts().create);
}

// Calls made one after another are all at the same depth, so they can share. Two instances are
// made in all: the calling plug-in's and one for its three nested calls.
TEST_F(TaskTest, SiblingNestedCallsShareTheirDepthsInstance) {
  PropertyList siblings("Call%iTarget%sRepeat%i", 1, TESTPLUGIN_UID_RECURSE, 3);
  PropertyList response = mCore.Call(TESTPLUGIN_UID_HOST, siblings);
  EXPECT_EQ((std::vector<SInt32>{0, 0, 0}), QT::CodesOf(response));
  EXPECT_EQ(2, mCore.mLibrary.Counts().create);
  PropertyList nestedResult = QT::ListOfBinary(response, "Result");
  EXPECT_EQ(0, Int32Of(nestedResult, "Depth"));
}

TEST_F(TaskTest, AnUnknownNestedUIDAnswers1AndReleasesItsDepth) {
  PropertyList unknown("Call%iTarget%sRepeat%i", 1, "test.nobody", 2);
  PropertyList response = mCore.Call(TESTPLUGIN_UID_HOST, unknown);
  EXPECT_EQ(0, mCore.mAnswer);
  EXPECT_EQ((std::vector<SInt32>{1, 1}), QT::CodesOf(response));
  // The failed lookup is remembered: two calls log the missing plug-in once, while the null
  // pointer is reported each time.
  EXPECT_EQ(1u, mLog.Count("Plugin with UID=test.nobody can't be registered."));
  EXPECT_EQ(2u, mLog.Count("retrieved null-pointer for a plugin from  host"));
  Task* task = mCore.mConnector->GetTask(TESTPLUGIN_UID_HOST).get();
  ASSERT_NE(nullptr, task);
  EXPECT_EQ(1u, task->GetNestedHostCount("test.nobody"));
  // A failed call has to give its depth back too, or each failure would push later calls one level
  // deeper.
  EXPECT_EQ(0, task->GetNestingDepth("test.nobody"));
}

TEST_F(TaskTest, ANestedSchemaRequestCopiesOnlyRealSchemas) {
  TestPluginConfig config = QT::TestPluginLibrary::DefaultConfig();
  // Makes the plug-in hand back something that is not a schema as its result schema. The request
  // still answers 0 and copies only the parameter schema.
  config.resultSchemaType = 0;
  mCore.mLibrary.SetConfig(&config);
  PropertyList response =
      mCore.Call(TESTPLUGIN_UID_HOST, PropertyList("Call%iTarget%s", 2, TESTPLUGIN_UID_CODE));
  // The configuration is a local object, so the default is restored as soon as the call is done.
  mCore.mLibrary.SetConfig(nullptr);
  EXPECT_EQ((std::vector<SInt32>{0}), QT::CodesOf(response));
  PropertyList paramSchema = QT::ListOfBinary(response, "ParamSchema");
  EXPECT_EQ(TESTPLUGIN_UID_CODE, StringOf(paramSchema, "ParameterOf"));
  EXPECT_TRUE(QT::ListOfBinary(response, "ResultSchema").IsEmpty());
}

TEST_F(TaskTest, ANestedCallOpensAStepOfOne) {
  RecordingProgress progress;
  IProgressStatusSuite* table = progress.Suite();
  PropertyList options;
  options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
  mCore.mConnector->SetHostCallbacks(nullptr, &options);
  mCore.Call(TESTPLUGIN_UID_RECURSE, PropertyList("Depth%i", 1));
  // The nested call opens and closes its step without moving it; only the outer call reports 100.
  // An extra "Step 100" inside would count the work twice.
  EXPECT_EQ((std::vector<std::string>{"BeginStep 1 1", "BeginStep 1 1", "EndStep", "Step 100",
                                      "EndStep"}),
            progress.Calls());
}

// ---- Host words ----

struct HostWordCase {
  // One question the plug-in puts to its host. The word selects it: 3 asks for raw parameters, 4
  // for media, 5 for progress. nullOut leaves out the place for the error code, and a pointer of
  // -1 means the returned pointer is not checked.
  const char* name;
  SInt32 word;
  SInt32 nullOut;
  SInt32 code;
  SInt32 pointer;
};

class TaskHostWords : public TaskTest, public ::testing::WithParamInterface<HostWordCase> {};

TEST_P(TaskHostWords, AnswerAsTheHostTableSays) {
  const HostWordCase& c = GetParam();
  PropertyList params("Call%iTarget%sNullOut%i", c.word, "test.analyzer", c.nullOut);
  PropertyList response = mCore.Call(TESTPLUGIN_UID_HOST, params);
  EXPECT_EQ((std::vector<SInt32>{c.code}), QT::CodesOf(response));
  // Int32 0 in "Pointer" stands for a null answer from the host, which the media and progress rows
  // expect along with their code.
  if (c.pointer >= 0) {
    EXPECT_EQ(c.pointer, Int32Of(response, "Pointer"));
  }
}

// Having no media is an error of 10, but having no progress table is not: it answers 0 with a null
// pointer, so a plug-in must check the pointer and not just the code. Leaving out the error's
// place gives 2 for both.
INSTANTIATE_TEST_SUITE_P(
    Words, TaskHostWords,
    ::testing::Values(HostWordCase{"RawParametersWithoutCache", 3, 0, 10, -1},
                      HostWordCase{"MediaNullOut", 4, 1, 2, 0},
                      HostWordCase{"MediaNone", 4, 0, 10, 0},
                      HostWordCase{"ProgressNullOut", 5, 1, 2, 0},
                      HostWordCase{"ProgressNone", 5, 0, 0, 0}),
    [](const ::testing::TestParamInfo<HostWordCase>& info) {
      // The name becomes part of the test's name, so it may hold only letters, digits and
      // underscores.
      return std::string(info.param.name);
    });

TEST_F(TaskTest, ProgressOfAGoneConnectionIsNullAndLogged) {
  std::shared_ptr<Connector> gone = Connector::Create();
  Task task(gone, mCore.mManager->GetPluginManager());
  gone.reset();
  // Starts at -1 so that the 0 checked below must have been written by the call.
  SInt32 error = -1;
  EXPECT_EQ(nullptr, task.GetProgressStatus(&error));
  EXPECT_EQ(0, error);
  EXPECT_TRUE(mLog.Contains("QORCore: ASSERT FAILED: connectorPtr != 0 -> (Task.cpp, "));
}

// Gives the same 10 as the call without a cache in the table above, but for another reason: a
// cache path is present and the track is missing.
TEST_F(TaskTest, RawParametersAreReadFromTheCallsDataCache) {
  const std::string path = mFiles / "p.bmf";
  PropertyList response = mCore.Call(
      TESTPLUGIN_UID_HOST, PropertyList("Call%iTarget%s", 3, "test.analyzer"), "", path.c_str());
  EXPECT_EQ((std::vector<SInt32>{10}), QT::CodesOf(response)) << "no parameters track";
}

// ---- Schema requests ----

TEST_F(TaskTest, ASchemaRequestAnswersTheSchemasThePlugInGives) {
  PropertyList response;
  EXPECT_EQ(0, mCore.Send(QT::SchemaRequest(mCore.mConnector->GetID(), TESTPLUGIN_UID_CODE),
                          response));
  EXPECT_EQ(TESTPLUGIN_UID_CODE, StringOf(response["ParameterSchema"].GetNode(), "ParameterOf"));
  EXPECT_EQ(TESTPLUGIN_UID_CODE, StringOf(response["ResultSchema"].GetNode(), "ResultOf"));
  EXPECT_EQ(0u, mCore.mConnector->GetTaskCount()) << "schema tasks are not kept";

  TestPluginConfig config = QT::TestPluginLibrary::DefaultConfig();
  config.resultSchemaType = 0;
  mCore.mLibrary.SetConfig(&config);
  // The response of the first request is reused, so the check below also shows that its result
  // schema does not survive into this answer.
  EXPECT_EQ(0, mCore.Send(QT::SchemaRequest(mCore.mConnector->GetID(), TESTPLUGIN_UID_CODE),
                          response));
  mCore.mLibrary.SetConfig(nullptr);
  EXPECT_TRUE(response.HasProperty("ParameterSchema"));
  EXPECT_FALSE(response.HasProperty("ResultSchema"));
}

// A UID of the wrong type is not refused at set-up. The request goes on to the plug-in lookup,
// answers 0, and reports the 14 of a plug-in that is not available.
TEST_F(TaskTest, ASchemaRequestWithoutAStringUIDAsksForTheEmptyOne) {
  PropertyList request;
  request.AddStringNamed("Name", "GetParameterSchema");
  request.AddInt32Named("pFeatureUID", 3);
  request.AddInt32Named("ConnectionID", mCore.mConnector->GetID());
  PropertyList response;
  EXPECT_EQ(0, mCore.Send(request, response));
  EXPECT_EQ(14, Int32Of(response, "QorError"));
}

}  // namespace
}  // namespace QOR
