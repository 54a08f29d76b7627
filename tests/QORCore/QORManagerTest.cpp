/*
 * Exercises QORManager from request to response, using a real test plug-in library. Most requests
 * go through CoreFixture, which sends them to its own manager, and the tests compare the returned
 * answer, the response list, the log and the plug-in's call counts. The answer and the QorError
 * inside the response are separate results: a request can be handled with 0 while its work failed.
 * Other tests cover plug-in scanning, replacement of the singleton while it is in use, deletion of
 * cache files and the connector registry. The singleton tests need the executable path set before
 * the instance is made.
 */
#include "QORManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "CoreTestSupport.h"
#include "LogCapture.h"
#include "ModuleLoading.h"
#include "PluginManager.h"
#include "RecordingProgress.h"

namespace QOR {
namespace {

namespace QT = ::QOR::Test;
using QT::CoreFixture;
using QT::Int32Of;
using QT::LogCapture;

class QORManagerTest : public ::testing::Test {
 protected:
  // mLog is built after mCore, so messages logged while the core is being set up are not captured.
  CoreFixture mCore;
  LogCapture mLog;
  QT::TempFolder mFiles;

  SInt32 ID() const { return mCore.mConnector->GetID(); }
};

PropertyList OnlyError(SInt32 inError) {
  PropertyList list;
  list.AddInt32Named("QorError", inError);
  return list;
}

// ---- Dispatch ----

TEST_F(QORManagerTest, MalformedRequestsAreRefused) {
  struct RefusedCase {
    const char* name;
    PropertyList request;
    QorError answer;
    PropertyList response;
    const char* logged;
  };
  PropertyList noName("ConnectionID%i", ID());
  PropertyList closeWithoutID("Name%S", "Close");
  PropertyList taskWithoutID("Name%SpFeatureUID%s", "CallFeatureAlgorithmSync", "test.code");
  PropertyList noUID("Name%SConnectionID%i", "CallFeatureAlgorithmSync", ID());
  PropertyList intUID("Name%SpFeatureUID%iConnectionID%i", "CallFeatureAlgorithmSync", 7, ID());
  // The answer and the response can differ: a close without an ID answers 2 and a task without one
  // answers 10, yet both responses hold QorError 1. A missing name or a bad UID leaves the
  // response empty.
  const std::vector<RefusedCase> cases = {
      {"no name", noName, 2, PropertyList(), "Request does not have required property \"Name\""},
      {"close without id", closeWithoutID, 2, OnlyError(1), "request does not have a connection ID"},
      {"task without id", taskWithoutID, 10, OnlyError(1), "request does not have a connection ID"},
      {"no uid", noUID, 2, PropertyList(),
       "request CallFeatureAlgorithmSync does not have required property \"pFeatureUID\""},
      {"SInt32 uid", intUID, 2, PropertyList(), "property \"pFeatureUID\" is not of type String"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    mLog.Clear();
    // The response starts with an unrelated entry, so the comparison also shows that a refused
    // request does not keep old contents.
    PropertyList response("Stale%i", 1);
    EXPECT_EQ(c.answer, mCore.Send(c.request, response));
    EXPECT_EQ(c.response, response);
    EXPECT_EQ(1u, mLog.Count(std::string("QORCore: ") + c.logged + " -> (QORManager.cpp, "));
  }
  EXPECT_EQ(0, mCore.mLibrary.Counts().create) << "no task ran";
}

TEST_F(QORManagerTest, AnUnknownNameIsSetUpButNotRun) {
  PropertyList request("Name%SConnectionID%i", "Frobnicate", ID());
  PropertyList response;
  // An unknown name is no error: the answer is 0, with an empty response, no task and nothing
  // logged.
  EXPECT_EQ(0, mCore.Send(request, response));
  EXPECT_TRUE(response.IsEmpty());
  EXPECT_EQ(0u, mCore.mConnector->GetTaskCount());
  EXPECT_TRUE(mLog.Texts().empty());
}

TEST_F(QORManagerTest, AFailedWorkAnswers0WithItsResultAndError) {
  PropertyList response = mCore.Call(TESTPLUGIN_UID_CODE, PropertyList("Code%i", 5));
  // The 0 says the request was carried out; the failure of the work, 5, travels in the response
  // beside the plug-in's own result.
  EXPECT_EQ(0, mCore.mAnswer);
  PropertyList expected("Answer%sCode%iQorError%i", "code", 5, 5);
  EXPECT_EQ(expected, response);
  EXPECT_EQ(1u, mLog.Count("QORCore: task execution returned error -> (QORManager.cpp, "));
}

TEST_F(QORManagerTest, AQorErrorOfThePlugInCannotHideTheFailure) {
  struct HiddenCase {
    const char* name;
    PropertyList parameters;
  };
  // The plug-in is told to fail with 5 and to put its own QorError into the result as 0, a string
  // or a node. The manager's value must win whatever the type of the plug-in's entry.
  const std::vector<HiddenCase> cases = {
      {"SInt32 0", PropertyList("Code%iResultQorError%i", 5, 0)},
      {"string", PropertyList("Code%iResultQorError%s", 5, "fine")},
      {"node", PropertyList("Code%iResultQorError%n%[Inner%i%]", 5, 0)},
  };
  for (const HiddenCase& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyList response = mCore.Call(TESTPLUGIN_UID_CODE, c.parameters);
    EXPECT_EQ(0, mCore.mAnswer);
    EXPECT_EQ(5, Int32Of(response, "QorError"));
    // A count of 4 would mean that the plug-in's QorError was kept beside the manager's.
    EXPECT_EQ(3, response.Count()) << "one QorError among Answer and Code";
    EXPECT_EQ(5, Int32Of(response, "Code"));
  }
}

TEST_F(QORManagerTest, ACancelAnswers12UnloggedWhetherThePlugInOrTheHostCancels) {
  PropertyList response = mCore.Call(TESTPLUGIN_UID_CODE, PropertyList("Code%i", 12));
  EXPECT_EQ(12, Int32Of(response, "QorError"));

  QT::RecordingProgress progress;
  progress.CancelAtStep(1);
  IProgressStatusSuite* table = progress.Suite();
  PropertyList options;
  // The option holds the bytes of the pointer, not the table itself, so progress must stay alive
  // while the connector can report to it.
  options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
  std::shared_ptr<Connector> cancelling = Connector::Create();
  cancelling->SetHostCallbacks(nullptr, &options);
  EXPECT_EQ(0, mCore.mManager->HandleRequest(
                   cancelling, QT::FeatureCallRequest(cancelling->GetID(), TESTPLUGIN_UID_CODE),
                   response));
  EXPECT_EQ(12, Int32Of(response, "QorError"));
  EXPECT_EQ(1, progress.Count("EndStep"));
  // The log is not cleared between the two halves, so this covers the plug-in's cancel and the
  // host's.
  EXPECT_FALSE(mLog.Contains("task execution returned error"));
  cancelling->ClearTasks();
}

TEST_F(QORManagerTest, TasksAreKeptPerFeatureUID) {
  mCore.Call(TESTPLUGIN_UID_CODE);
  mCore.Call(TESTPLUGIN_UID_CODE);
  mCore.Call(TESTPLUGIN_UID_CACHE);
  // Three calls with two different UIDs make two tasks and two plug-in instances; the second call
  // with the same UID reuses the first task.
  EXPECT_EQ(2u, mCore.mConnector->GetTaskCount());
  EXPECT_EQ(2, mCore.mLibrary.Counts().create);
}

// ---- Scans and the singleton ----

TEST_F(QORManagerTest, TheFirstRequestScansEvenAClose) {
  EXPECT_FALSE(mCore.mManager->ArePluginsLoaded());
  EXPECT_FALSE(mCore.mManager->GetPluginManager()->HasModule(TESTPLUGIN_UID_CODE));
  PropertyList response;
  // A close needs no plug-in, so the scan it sets off comes from being the first request, not from
  // a feature lookup.
  EXPECT_EQ(0, mCore.Send(QT::CloseRequest(ID()), response));
  EXPECT_TRUE(mCore.mManager->ArePluginsLoaded());
  EXPECT_TRUE(mCore.mManager->GetPluginManager()->HasModule(TESTPLUGIN_UID_CODE));
}

TEST_F(QORManagerTest, APlugInsFolderMustExist) {
  const std::string parent = mFiles.Path() + "/";
  // The temporary folder exists but holds no plug-ins folder, hence the answer 3. The parent
  // folder is stored even so, while the plug-in manager stays on the folder it had.
  EXPECT_EQ(3, mCore.mManager->SetPluginsFolder(parent.c_str()));
  EXPECT_EQ(UTF8String(parent.c_str()), mCore.mManager->GetParentFolder());
  EXPECT_EQ(UTF8String(mCore.mPlugins.Folder().c_str()),
            mCore.mManager->GetPluginManager()->GetFolder())
      << "the plug-in manager keeps its folder";
  EXPECT_EQ(0, mCore.mManager->SetPluginsFolder(mCore.ParentFolder().c_str()));
}

class QORManagerSingletonTest : public QORManagerTest {
 protected:
  QORManagerSingletonTest() {
    // The default folder is derived from the executable's path, so a made-up host next to the
    // fixture's plug-ins leads the singleton there.
    const std::string host = mCore.ParentFolder() + "host";
    SetExecutablePathForTesting(host.c_str());
    // Any earlier instance is dropped after the path is set, so the next Instance call starts from
    // the new path. The destructor likewise drops the instance so that this path does not outlive
    // the test in a manager.
    QORManager::DestroyInstance();
  }
  ~QORManagerSingletonTest() override {
    QORManager::DestroyInstance();
    SetExecutablePathForTesting(nullptr);
  }
};

TEST_F(QORManagerSingletonTest, AManagerMadeAnewStartsFromTheDefaultFolder) {
  std::shared_ptr<QORManager> first = QORManager::Instance();
  EXPECT_EQ(first, QORManager::Instance());
  EXPECT_EQ(UTF8String(mCore.ParentFolder().c_str()), first->GetParentFolder());
  EXPECT_EQ(UTF8String(mCore.ParentFolder().c_str()), GetMediaParentFolder());
  PropertyList response;
  first->HandleRequest(mCore.mConnector, QT::CloseRequest(ID()), response);
  EXPECT_TRUE(first->GetPluginManager()->HasModule(TESTPLUGIN_UID_CODE));
  // The first manager is moved to another folder so that the second can be seen to start from the
  // default and not inherit the change.
  first->SetPluginsFolder((mFiles.Path() + "/").c_str());
  // Without this the test's own reference would keep the first manager alive past DestroyInstance.
  first.reset();

  QORManager::DestroyInstance();
  EXPECT_EQ(UTF8String(), GetMediaParentFolder()) << "no manager, no parent folder";
  std::shared_ptr<QORManager> second = QORManager::Instance();
  EXPECT_EQ(UTF8String(mCore.ParentFolder().c_str()), second->GetParentFolder());
  EXPECT_FALSE(second->ArePluginsLoaded());
  second->HandleRequest(mCore.mConnector, QT::CloseRequest(ID()), response);
  EXPECT_TRUE(second->GetPluginManager()->HasModule(TESTPLUGIN_UID_CODE));
}

TEST_F(QORManagerSingletonTest, ARequestBlockedInItsStepSurvivesDestroyInstance) {
  QT::RecordingProgress progress;
  progress.BlockAtStep(1);
  IProgressStatusSuite* table = progress.Suite();
  PropertyList options;
  options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
  std::shared_ptr<Connector> connector = Connector::Create();
  connector->SetHostCallbacks(nullptr, &options);

  // The initial -1 differs from the expected 0, so an answer that was never written would be
  // noticed.
  QorError answer = -1;
  PropertyList response;
  std::thread request([&] {
    // The shared pointer returned by Instance is a temporary that lives until the whole call ends,
    // so the request holds its manager even after the singleton is dropped.
    answer = QORManager::Instance()->HandleRequest(
        connector, QT::FeatureCallRequest(connector->GetID(), TESTPLUGIN_UID_CODE,
                                          PropertyList("Code%i", 0)),
        response);
  });
  // Waiting until the step is entered makes sure that DestroyInstance runs in the middle of the
  // request, not before or after it.
  ASSERT_TRUE(progress.Entered().Wait());
  QORManager::DestroyInstance();
  progress.Release();
  // The join must come before answer and response are read, since the other thread writes both.
  request.join();
  EXPECT_EQ(0, answer);
  EXPECT_EQ(0, Int32Of(response, "Code"));
  EXPECT_EQ((std::vector<std::string>{"BeginStep 1 1", "Step 100", "EndStep"}), progress.Calls());
  connector->ClearTasks();
}

// ---- Temporary data ----

TEST_F(QORManagerTest, DeleteTemporaryInfoRefusesBadArguments) {
  const std::string cache = mFiles.WriteFile("a.bmf", "x");
  // With neither argument the call answers 2 silently; an asset reference gives the same answer
  // but logs a message and leaves the cache alone.
  EXPECT_EQ(2, mCore.mManager->DeleteTemporaryInfo(nullptr, nullptr));
  EXPECT_TRUE(mLog.Texts().empty());
  EXPECT_EQ(2, mCore.mManager->DeleteTemporaryInfo("clip.mov", cache.c_str()));
  EXPECT_TRUE(mLog.Contains(
      "QORManager::DeleteTemporaryInfo - AssetReference handling not implemented yet"));
  EXPECT_TRUE(std::filesystem::exists(cache));
  const std::string bare = mFiles.WriteFile("noextension", "x");
  // A path without an extension answers 1 and its file is kept.
  EXPECT_EQ(1, mCore.mManager->DeleteTemporaryInfo(nullptr, bare.c_str()));
  EXPECT_TRUE(std::filesystem::exists(bare));
}

TEST_F(QORManagerTest, DeleteTemporaryInfoDeletesTheCacheAndItsCompanions) {
  const std::string cache = mFiles.WriteFile("clip.bmf", "main");
  // The companions are named by putting _temp or _new before the extension, so clip.bmf also takes
  // clip_temp.bmf and clip_new.bmf with it.
  const std::string temp = mFiles.WriteFile("clip_temp.bmf", "temp");
  const std::string fresh = mFiles.WriteFile("clip_new.bmf", "new");
  EXPECT_EQ(0, mCore.mManager->DeleteTemporaryInfo(nullptr, cache.c_str()));
  for (const std::string& path : {cache, temp, fresh}) EXPECT_FALSE(std::filesystem::exists(path));
  // Files that are already gone count as success and are not logged.
  EXPECT_EQ(0, mCore.mManager->DeleteTemporaryInfo(nullptr, cache.c_str())) << "none left";
  EXPECT_TRUE(mLog.Texts().empty());

  // A folder with a cache's name cannot be deleted as a file: that is logged once, but the answer
  // stays 0.
  const std::string folder = mFiles.MakeFolder("dir.bmf");
  EXPECT_EQ(0, mCore.mManager->DeleteTemporaryInfo(nullptr, folder.c_str()));
  EXPECT_EQ(1u, mLog.Count("Could not delete file " + folder));
}

TEST_F(QORManagerTest, DeleteTemporaryInfoAsksOnlyLoadedPlugIns) {
  const std::string cache = mFiles / "clip.bmf";
  PropertyList response;
  // The close sets off the scan without running a feature, so the plug-in is known but not loaded,
  // and the deletion below must not reach it.
  mCore.Send(QT::CloseRequest(ID()), response);
  mCore.mLibrary.ResetCallLog();
  EXPECT_EQ(0, mCore.mManager->DeleteTemporaryInfo(nullptr, cache.c_str()));
  for (const std::string& line : mCore.mLibrary.CallLog()) {
    EXPECT_EQ(std::string::npos, line.find("DeleteTemporaryInfo")) << line;
  }
  // Running a feature loads the library; from then on the same deletion is passed to its
  // instances.
  mCore.Call(TESTPLUGIN_UID_CODE);
  mCore.mLibrary.ResetCallLog();
  EXPECT_EQ(0, mCore.mManager->DeleteTemporaryInfo(nullptr, cache.c_str()));
  size_t asked = 0;
  for (const std::string& line : mCore.mLibrary.CallLog()) {
    // The plug-in's log writes the null asset reference as (null), followed by the cache path.
    if (line == "DeleteTemporaryInfo (null) " + cache) ++asked;
  }
  EXPECT_EQ(8u, asked) << "one instance per UID of the loaded library";
}

// ---- The registry's front ----

TEST_F(QORManagerTest, TheRegistryFrontAnswersAsTheRegistry) {
  std::shared_ptr<Connector> connector = Connector::Create();
  // Counts are compared with this starting value because other connectors may be registered
  // already.
  const SInt32 before = QORManager::GetConnectorCount();
  EXPECT_EQ(0, QORManager::AddConnector(connector, 77));
  EXPECT_EQ(before + 1, QORManager::GetConnectorCount());
  std::shared_ptr<Connector> found;
  EXPECT_EQ(0, QORManager::FindConnectorByID(connector->GetID(), found));
  EXPECT_EQ(connector, found);
  EXPECT_EQ(0, QORManager::FindConnectorByThread(77, found));
  EXPECT_EQ(0, QORManager::RemoveConnector(connector));
  // A second removal finds nothing and answers 1, and the count is back at its start.
  EXPECT_EQ(1, QORManager::RemoveConnector(connector));
  EXPECT_EQ(before, QORManager::GetConnectorCount());
}

}  // namespace
}  // namespace QOR
