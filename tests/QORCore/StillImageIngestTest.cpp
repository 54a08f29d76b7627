/*
 * Runs the still-image ingest on real files in a scratch folder and checks its answer code, result
 * keys, log lines and the files left on disk. The fixture supplies the plug-ins folder, log
 * capture, connector and target path. Builders compose the parameters, Ingest makes the call, and
 * readers from the support header open the target it wrote. Failures, cancels and kills come
 * through file-operation hooks, host progress tables and forked processes. Tests that look for
 * leftovers compare the scratch folder with a snapshot of its files, so the snapshot has to be
 * taken after the inputs are written and before the call that is checked.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BuiltInFeatures.h"
#include "Connector.h"
#include "CoreTestSupport.h"
#include "DataCacheEx.h"
#include "FileFaultInjector.h"
#include "FileLock.h"
#include "FileStream.h"
#include "LogCapture.h"
#include "Paths.h"
#include "PropertyPointer.h"
#include "QOR/QORBuiltInFeatures.h"
#include "QORManager.h"
#include "StillImageTestSupport.h"
#include "SystemInfo.h"
#include "Task.h"
#include "TempFolder.h"
#include "UTF8String.h"

namespace QOR {
namespace {

namespace QT = ::QOR::Test;

// The entry's name decides its role in the chain: "Ingest" has to match exactly, since a chain
// holding only "Initialize" and "MyIngest" is refused as invalid. Tests that need a start-up
// command add an "Initialize" node to the returned list.
PropertyList OneCommandChain(const PropertyList& inCommand) {
  PropertyList chain;
  chain.AddNodeNamed("Ingest", inCommand);
  return chain;
}

// The chain every test uses unless it says otherwise: one "Ingest" command that answers 0.
PropertyList PlainChain() { return OneCommandChain(PropertyList("Code%i", 0)); }

// Entries are added without names, in the order given and with duplicates kept. One test relies on
// that to queue the same image 1001 times.
PropertyList PathList(const std::vector<std::string>& inPaths) {
  PropertyList list;
  for (const std::string& path : inPaths) list.AddString(path.c_str());
  return list;
}

// Records hold file names in normalized form, so an expected path has to go through the same
// function before it is compared with one. The characters are copied into the returned string
// before the temporary that owns them ends.
std::string Normalized(const std::string& inPath) {
  return NormalizePath(UTF8String(inPath.c_str())).c_str();
}

// Calls are made as the feature task makes them: the calling connection, the host's progress
// table (or none), the parameters and the result list; the workers' commands reach the test
// plug-in through the process's manager.
class StillImageIngestTest : public ::testing::Test {
 protected:
  // The plug-ins folder is set on the process-wide manager before any call, because commands find
  // the test plug-in through it. Only the "out" folder is made here: a target whose folder is
  // missing makes the ingest answer 1, while the target file itself has to be absent for a plain
  // call to do any work.
  StillImageIngestTest() {
    QORManager::Instance()->SetPluginsFolder(UTF8String(mCore.ParentFolder().c_str()));
    mTarget = mFiles / "out/target.bmf";
    mFiles.MakeFolder("out");
  }
  // The order matters: first the tasks, then the connector that owns them, and the manager last,
  // so nothing made through the manager is still held when it goes. Destroying it also keeps this
  // test's plug-ins folder from carrying over to the next test in the same process.
  ~StillImageIngestTest() override {
    mConnector->ClearTasks();
    mConnector.reset();
    QORManager::DestroyInstance();
  }

  // A folder ingest into inTarget (mTarget when empty).
  PropertyList FolderParameters(const std::string& inFolder, SInt32 inMaxThreads = -1,
                                const PropertyList& inChain = PlainChain(),
                                const std::string& inTarget = std::string()) const {
    // No deletion key is set here. Over an existing target such a call keeps the file, starts no
    // worker and reports 0 samples, so a test that ingests into the same target twice has to add
    // QOR_INGEST_KEY_DELETE_DATA_CACHE itself. The default of -1 threads asks for one worker per
    // CPU.
    PropertyList parameters;
    parameters.AddStringNamed(QOR_INGEST_KEY_FOLDER_PATH, inFolder.c_str());
    parameters.AddStringNamed(QOR_INGEST_KEY_DATA_CACHE_PATH,
                              (inTarget.empty() ? mTarget : inTarget).c_str());
    parameters.AddStringNamed(QOR_INGEST_KEY_UID, QT::kStillUID);
    parameters.AddInt32Named(QOR_INGEST_KEY_MAX_THREADS, inMaxThreads);
    parameters.AddNodeNamed(QOR_INGEST_KEY_COMMAND_CHAIN, inChain);
    return parameters;
  }
  // Names the files one by one instead of a folder. Tests that depend on the order of the files
  // use this form, because a single worker keeps the list's order. The list's length also limits
  // the workers: 2 paths with 8 threads asked for give at most 2.
  PropertyList ListParameters(const std::vector<std::string>& inPaths, SInt32 inMaxThreads) const {
    PropertyList parameters;
    parameters.AddNodeNamed(QOR_INGEST_KEY_FILE_PATHES, PathList(inPaths));
    parameters.AddStringNamed(QOR_INGEST_KEY_DATA_CACHE_PATH, mTarget.c_str());
    parameters.AddStringNamed(QOR_INGEST_KEY_UID, QT::kStillUID);
    parameters.AddInt32Named(QOR_INGEST_KEY_MAX_THREADS, inMaxThreads);
    parameters.AddNodeNamed(QOR_INGEST_KEY_COMMAND_CHAIN, PlainChain());
    return parameters;
  }

  // The result is emptied first, so a list reused over several calls cannot show keys of an
  // earlier one, and the checks that a failed call leaves it empty mean something. The ingest is
  // called directly, without a feature call around it, so inProgress reaches it as given.
  QorError Ingest(const PropertyList& inParameters, PropertyList& outResult,
                  IProgressStatusSuite* inProgress = nullptr) {
    outResult = PropertyList();
    return StillImageIngest(mConnector, inProgress, inParameters, outResult);
  }

  // The files the library made: everything under the scratch folder but the given inputs.
  std::set<std::string> MadeFiles(const std::set<std::string>& inInputs) const {
    // Only names beyond the inputs are reported. An input that was changed or deleted does not
    // show up here, so tests that count "out/target.bmf" among the inputs also compare its
    // content.
    std::set<std::string> made;
    for (const std::string& file : QT::FilesUnder(mFiles.Path())) {
      if (inInputs.count(file) == 0) made.insert(file);
    }
    return made;
  }

  // Members are built in this order and destroyed in reverse, so the core fixture is there before
  // the connector is created and the scratch folder outlives it. mTarget is filled in the
  // constructor's body because it is a path inside mFiles.
  QT::CoreFixture mCore;
  QT::LogCapture mLog;
  QT::TempFolder mFiles;
  std::shared_ptr<Connector> mConnector = Connector::Create();
  std::string mTarget;
};

// ---- Workers and parameters -------------------------------------------------------------------

TEST_F(StillImageIngestTest, MaxThreadsGivesTheWorkerCount) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {2});
  const SInt32 cpus = GetCPUCount();
  ASSERT_GT(cpus, 0);
  struct ThreadsCase {
    SInt32 maxThreads;
    bool list;
    SInt32 workers;
  };
  // Zero and negative numbers other than -1 give one worker, -1 gives the CPU count, and larger
  // numbers are cut to the CPU count. In the last case 8 is cut by the 2 listed files as well: 2
  // workers on a machine with several CPUs, 1 on a machine with one.
  const std::vector<ThreadsCase> cases = {
      {0, false, 1},        {-5, false, 1},   {-1, false, cpus}, {cpus + 3, false, cpus},
      {1, false, 1},        {8, true, std::min<SInt32>(2, cpus)},
  };
  for (const ThreadsCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxThreads) + (c.list ? " with a list of 2" : ""));
    // Several cases expect the same worker count, for example 0, -5 and 1. Without clearing the
    // log, the exact count of the "Use 1 threads." line would add up over the cases.
    mLog.Clear();
    PropertyList parameters = c.list ? ListParameters(folder.images, c.maxThreads)
                                     : FolderParameters(folder.path, c.maxThreads);
    // All cases share one target. Without the deletion the second case would find the first one's
    // file, keep it and report 0 samples instead of 2.
    parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
    PropertyList result;
    EXPECT_EQ(0, Ingest(parameters, result));
    EXPECT_EQ(1u, mLog.Count("Use " + std::to_string(c.workers) + " threads."));
    EXPECT_EQ(2, QT::Int32Of(result, QOR_INGEST_KEY_DATACACHE_SAMPLES));
  }
}

TEST_F(StillImageIngestTest, InvalidParametersAnswer2AndTouchNothing) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {1});
  const std::set<std::string> inputs = QT::FilesUnder(mFiles.Path());
  // "MyIngest" contains the wanted name without being equal to it, so this chain also shows that
  // names are not matched by their ending.
  PropertyList initializeOnly;
  initializeOnly.AddNodeNamed("Initialize", PropertyList("Code%i", 0));
  initializeOnly.AddNodeNamed("MyIngest", PropertyList("Code%i", 0));
  struct InvalidCase {
    const char* name;
    const char* replacedKey;  // removed from the valid parameters, then added as `value`
    PropertyList value;       // empty: the key is left out
    bool asString;            // add the key as the string "x" instead
  };
  const std::vector<InvalidCase> cases = {
      {"a string list beside a valid folder", QOR_INGEST_KEY_FILE_PATHES, PropertyList(), true},
      {"an empty list beside a valid folder", QOR_INGEST_KEY_FILE_PATHES, PropertyList(), false},
      {"a folder that is not a string", QOR_INGEST_KEY_FOLDER_PATH, PropertyList("N%i", 1), false},
      {"no target", QOR_INGEST_KEY_DATA_CACHE_PATH, PropertyList(), false},
      {"no UID", QOR_INGEST_KEY_UID, PropertyList(), false},
      {"no chain", QOR_INGEST_KEY_COMMAND_CHAIN, PropertyList(), false},
      {"a chain that is not a node", QOR_INGEST_KEY_COMMAND_CHAIN, PropertyList(), true},
      {"a chain without Ingest commands", QOR_INGEST_KEY_COMMAND_CHAIN, initializeOnly, false},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    mLog.Clear();
    const PropertyList valid = FolderParameters(folder.path);
    PropertyList parameters;
    // The valid list is rebuilt without the key under test, so exactly one thing is wrong in each
    // case. Strings, 32-bit integers and nodes are the only types copied, as FolderParameters
    // makes no others. A new type added there needs a line here, or it would silently drop out of
    // every case.
    for (SInt32 i = 0; i < valid.Count(); ++i) {
      const PropertyPointer entry = valid[i];
      const std::string name = entry.GetName();
      if (name == c.replacedKey) continue;
      if (entry.IsString()) parameters.AddStringNamed(name.c_str(), entry.GetString());
      if (entry.IsInt32()) parameters.AddInt32Named(name.c_str(), entry.GetSInt32());
      if (entry.IsNode()) parameters.AddNodeNamed(name.c_str(), entry.GetNode());
    }
    const std::string key = c.replacedKey;
    // For the file list an empty node is itself a case, so it is added even though its value is
    // empty. For the other keys an empty value means that the key is left out: "no UID" adds
    // nothing, while "an empty list beside a valid folder" adds an empty node next to the folder
    // path.
    const bool isList = key == QOR_INGEST_KEY_FILE_PATHES;
    if (c.asString) {
      parameters.AddStringNamed(c.replacedKey, "x");
    } else if (isList || !c.value.IsEmpty()) {
      parameters.AddNodeNamed(c.replacedKey, c.value);
    }
    PropertyList result;
    EXPECT_EQ(2, Ingest(parameters, result));
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_TRUE(mLog.Contains("Invalid parameter detected in StillImageIngest"));
    EXPECT_FALSE(mLog.Contains("Start with thread")) << "no worker ran";
    EXPECT_TRUE(MadeFiles(inputs).empty());
  }
}

TEST_F(StillImageIngestTest, AnExistingTargetIsKeptUnlessItsDeletionIsAsked) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {3});
  mFiles.WriteFile("out/target.bmf", "old bytes");
  PropertyList kept = FolderParameters(folder.path);
  kept.AddInt32Named(QOR_INGEST_KEY_DELETE_DATA_CACHE, 1);  // not a bool: the default stands
  PropertyList result;
  // Keeping the target is a success: both counts are present and 0, whereas a failing call leaves
  // the result empty. The file's content is not judged either, since "old bytes" is not a data
  // cache and the call still answers 0.
  EXPECT_EQ(0, Ingest(kept, result));
  EXPECT_EQ(0, QT::Int32Of(result, QOR_INGEST_KEY_INGEST_ERROR_COUNT));
  EXPECT_EQ(0, QT::Int32Of(result, QOR_INGEST_KEY_DATACACHE_SAMPLES));
  EXPECT_EQ("old bytes", mFiles.ReadFile("out/target.bmf"));
  EXPECT_FALSE(mLog.Contains("Start with thread"));

  // The deletion takes the stale companions along, so nothing is merged or adopted later.
  mFiles.WriteFile("out/target_temp.bmf", "stale");
  mFiles.WriteFile("out/target_new.bmf", "stale");
  PropertyList parameters = FolderParameters(folder.path);
  parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
  EXPECT_EQ(0, Ingest(parameters, result));
  EXPECT_EQ(3, QT::Int32Of(result, QOR_INGEST_KEY_DATACACHE_SAMPLES));
  EXPECT_EQ(3u, QT::ReadStillTarget(mTarget).records.size());
  EXPECT_FALSE(std::filesystem::exists(mFiles / "out/target_temp.bmf"));
  EXPECT_FALSE(std::filesystem::exists(mFiles / "out/target_new.bmf"));
}

TEST_F(StillImageIngestTest, AFinishedCommitBesideAMissingTargetCountsAsTheTarget) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {2});
  PropertyList result;
  ASSERT_EQ(0, Ingest(FolderParameters(folder.path), result));
  // The rename of a finished commit over the target did not happen.
  std::filesystem::rename(mTarget, mFiles / "out/target_new.bmf");
  // The bytes are remembered to show that the second call leaves the pending file alone: it
  // neither moves it over the target nor writes to it. The 0 samples are the same answer an
  // existing target gets.
  const std::string pending = mFiles.ReadFile("out/target_new.bmf");
  PropertyList again;
  EXPECT_EQ(0, Ingest(FolderParameters(folder.path), again));
  EXPECT_EQ(0, QT::Int32Of(again, QOR_INGEST_KEY_DATACACHE_SAMPLES));
  EXPECT_FALSE(std::filesystem::exists(mTarget));
  EXPECT_EQ(pending, mFiles.ReadFile("out/target_new.bmf"));
}

TEST_F(StillImageIngestTest, AFolderTargetAnswers9) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {1});
  mFiles.MakeFolder("out/target.bmf");
  // The deletion flag covers files only. Asked to delete, the call still answers 9 and the folder
  // stays in place.
  for (bool deletion : {false, true}) {
    SCOPED_TRACE(deletion);
    PropertyList parameters = FolderParameters(folder.path);
    parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, deletion);
    PropertyList result;
    EXPECT_EQ(9, Ingest(parameters, result));
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_TRUE(std::filesystem::is_directory(mTarget));
  }
}

// ---- The join ----------------------------------------------------------------------------------

TEST_F(StillImageIngestTest, WorkersAreJoinedAtConsecutiveTimes) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {5});
  std::vector<std::string> expected;
  for (const std::string& image : folder.images) expected.push_back(Normalized(image));
  // Each worker writes its own cache, and the join puts their records on one time line. Five
  // images have to end up at seconds 0 to 4 without a gap or a repeat, with 5 as the next free
  // second, however the files were shared out.
  for (SInt32 workers : {1, 2}) {
    SCOPED_TRACE(workers);
    PropertyList parameters = ListParameters(folder.images, workers);
    parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
    PropertyList result;
    ASSERT_EQ(0, Ingest(parameters, result));
    EXPECT_EQ(0, QT::Int32Of(result, QOR_INGEST_KEY_INGEST_ERROR_COUNT));
    EXPECT_EQ(5, QT::Int32Of(result, QOR_INGEST_KEY_DATACACHE_SAMPLES));
    const QT::StillTarget target = QT::ReadStillTarget(mTarget);
    ASSERT_EQ(5u, target.records.size());
    EXPECT_EQ(5, target.processNextSeconds);
    std::vector<std::string> names;
    for (size_t i = 0; i < target.records.size(); ++i) {
      EXPECT_EQ(static_cast<SInt64>(i), target.records[i].seconds);
      names.push_back(target.records[i].fileName);
    }
    if (workers == 1) {
      EXPECT_EQ(expected, names) << "one worker keeps the list's order";
    } else {
      // With two workers the order depends on which one took which file, so the names are sorted
      // first. The comparison relies on folder.images being in ascending order, because the
      // expected list is not sorted here.
      std::sort(names.begin(), names.end());
      EXPECT_EQ(expected, names);
    }
  }
}

TEST_F(StillImageIngestTest, AnEmptyFolderGivesAnEmptyTarget) {
  const std::string empty = mFiles.MakeFolder("empty");
  PropertyList result;
  ASSERT_EQ(0, Ingest(FolderParameters(empty, 3), result));
  EXPECT_EQ(0, QT::Int32Of(result, QOR_INGEST_KEY_DATACACHE_SAMPLES));
  const QT::StillTarget target = QT::ReadStillTarget(mTarget);
  // The target has to exist and open even though no record was made. That keeps "nothing to
  // ingest", a success, apart from a failed call, which leaves no new target.
  EXPECT_TRUE(target.opened);
  EXPECT_TRUE(target.records.empty());
  EXPECT_EQ(0, target.processNextSeconds);
  EXPECT_TRUE(mLog.Contains("StillImageIngest Performance: Nothing done"));
}

TEST_F(StillImageIngestTest, TheOutputIsMadeBesideTheTarget) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {2});
  const std::string work = mFiles.MakeFolder("work");
  mFiles.MakeFolder("work/sub");
  const std::set<std::string> inputs = QT::FilesUnder(mFiles.Path());
  const std::string saved = std::filesystem::current_path().string();
  // Relative targets are resolved against the working directory, which belongs to the whole
  // process. It is changed only for the two calls and restored before the files are compared.
  ASSERT_EQ(0, ::chdir(work.c_str()));
  for (const char* relative : {"bare.bmf", "sub/nested.bmf"}) {
    SCOPED_TRACE(relative);
    PropertyList result;
    // The loop uses only non-fatal checks: a fatal one would return from the test before the
    // working directory is restored, and later tests would run in the wrong folder.
    EXPECT_EQ(0, Ingest(FolderParameters(folder.path, 2, PlainChain(), relative), result));
    EXPECT_EQ(2u, QT::ReadStillTarget(work + "/" + relative).records.size());
  }
  ASSERT_EQ(0, ::chdir(saved.c_str()));
  EXPECT_EQ((std::set<std::string>{work + "/bare.bmf", work + "/sub/nested.bmf"}),
            MadeFiles(inputs))
      << "no temporary file is left anywhere";
}

TEST_F(StillImageIngestTest, AMissingTargetFolderAnswers1BeforeAnyDecode) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {2});
  const std::set<std::string> inputs = QT::FilesUnder(mFiles.Path());
  PropertyList result;
  // The parameters are well formed, so the answer is 1 and not the 2 of invalid parameters. The
  // missing folder is noticed before the workers start, which the missing "Start with thread" line
  // shows.
  EXPECT_EQ(1, Ingest(FolderParameters(folder.path, 2, PlainChain(), mFiles / "none/t.bmf"),
                      result));
  EXPECT_TRUE(result.IsEmpty());
  EXPECT_FALSE(mLog.Contains("Start with thread"));
  EXPECT_TRUE(MadeFiles(inputs).empty());
}

TEST_F(StillImageIngestTest, FailingWorkersFailTheCall) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {3});
  const std::set<std::string> inputs = QT::FilesUnder(mFiles.Path());
  {
    // More paths than the queue holds: the filler, stuck while nobody takes, must still end.
    SCOPED_TRACE("every worker ended before its first file");
    PropertyList chain = PlainChain();
    // "Initialize" runs once on each worker before its first file, and an answer other than 0 ends
    // that worker. Both workers therefore stop without taking a path, which is why the log line
    // with the 5 is expected twice. The call itself answers 1; the command's own code appears only
    // in the log.
    chain.AddNodeNamed("Initialize", PropertyList("Code%i", 5));
    std::vector<std::string> paths(1001, folder.images[0]);
    PropertyList listed;
    listed.AddNodeNamed(QOR_INGEST_KEY_FILE_PATHES, PathList(paths));
    listed.AddStringNamed(QOR_INGEST_KEY_DATA_CACHE_PATH, mTarget.c_str());
    listed.AddStringNamed(QOR_INGEST_KEY_UID, QT::kStillUID);
    listed.AddInt32Named(QOR_INGEST_KEY_MAX_THREADS, 2);
    listed.AddNodeNamed(QOR_INGEST_KEY_COMMAND_CHAIN, chain);
    PropertyList result;
    EXPECT_EQ(1, Ingest(listed, result));
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_EQ(2u, mLog.Count("ended before taking a file (5)"));
    EXPECT_TRUE(MadeFiles(inputs).empty());
  }
  {
    SCOPED_TRACE("a worker could not store its records");
    mLog.Clear();
    PropertyList result;
    FileFault fault;
    // failAt counts only operations of the kinds selected here, so 2 means the second write,
    // whatever opens or renames come before it. Sticky makes every later write fail too, not just
    // that one.
    fault.operations = FileOperationBit(FileOperation::kWrite);
    fault.failAt = 2;  // 1 the worker's new file; every record write fails
    fault.sticky = true;
    QorError answer = 0;
    {
      // The fault is active only inside this block. The answer is carried out of it so that the
      // checks, which read files themselves, run without injected failures.
      FileFaultInjector::Scope scope(fault);
      answer = Ingest(FolderParameters(folder.path, 1), result);
    }
    EXPECT_EQ(1, answer);
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_TRUE(mLog.Contains("could not store its samples"));
    EXPECT_TRUE(MadeFiles(inputs).empty());
  }
}

// An ingest of one image, on one worker, into out/level<inLevel>.bmf, whose "Initialize" command
// is the still-image ingest of the next level, down to inLevels; the last level runs the plain
// chain. The nested levels' "Ingest" command is not an ingest of its own: it answers 2.
PropertyList NestedIngestParameters(const QT::TempFolder& inFiles, const std::string& inImage,
                                    int inLevel, int inLevels) {
  PropertyList parameters;
  parameters.AddNodeNamed(QOR_INGEST_KEY_FILE_PATHES, PathList({inImage}));
  const std::string target = inFiles / ("out/level" + std::to_string(inLevel) + ".bmf");
  parameters.AddStringNamed(QOR_INGEST_KEY_DATA_CACHE_PATH, target.c_str());
  // One worker per level makes the number of "Start with thread" lines equal to the number of
  // ingests that really started, which the depth test counts.
  parameters.AddInt32Named(QOR_INGEST_KEY_MAX_THREADS, 1);
  if (inLevel == inLevels) {
    parameters.AddStringNamed(QOR_INGEST_KEY_UID, QT::kStillUID);
    parameters.AddNodeNamed(QOR_INGEST_KEY_COMMAND_CHAIN, PlainChain());
    return parameters;
  }
  // The UID names the feature that a worker's commands are sent to. With the ingest's own UID,
  // "Initialize" becomes a nested ingest, and the plain "Ingest" command, which has none of the
  // needed keys, is refused as invalid. With three levels, 1 and 2 get this UID and level 3 gets
  // the test plug-in's.
  parameters.AddStringNamed(QOR_INGEST_KEY_UID, QOR_FEATURE_STILL_IMAGE_INGEST);
  PropertyList chain = PlainChain();
  chain.AddNodeNamed("Initialize",
                     NestedIngestParameters(inFiles, inImage, inLevel + 1, inLevels));
  parameters.AddNodeNamed(QOR_INGEST_KEY_COMMAND_CHAIN, chain);
  return parameters;
}

TEST_F(StillImageIngestTest, WorkersCountTheirNestingFromTheCallThatStartedThem) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {1});
  const std::set<std::string> inputs = QT::FilesUnder(mFiles.Path());
  {
    SCOPED_TRACE("three levels");
    PropertyList result;
    ASSERT_EQ(0, Ingest(NestedIngestParameters(mFiles, folder.images[0], 1, 3), result));
    // The top level's single image counts twice: as an error, because its "Ingest" command
    // answered 2, and as a sample, because a record is stored for a failed command as well.
    EXPECT_EQ(1, QT::Int32Of(result, QOR_INGEST_KEY_INGEST_ERROR_COUNT));
    EXPECT_EQ(1, QT::Int32Of(result, QOR_INGEST_KEY_DATACACHE_SAMPLES));
    for (int level = 1; level <= 3; ++level) {
      EXPECT_EQ(1u, QT::ReadStillTarget(mFiles / ("out/level" + std::to_string(level) + ".bmf"),
                                        level == 3 ? QT::kStillUID : QOR_FEATURE_STILL_IMAGE_INGEST)
                        .records.size())
          << level;
    }
    EXPECT_EQ(3u, mLog.Count("Start with thread"));
  }
  // The deeper runs use the same target names and set no deletion key. If the three files stayed,
  // the nested ingests would keep them and start no workers, and the counts below would be wrong.
  for (const std::string& made : MadeFiles(inputs)) std::filesystem::remove(made);
  // The call made here is level 0 and each worker's command one level more, so the ingest of
  // level kMaxDepth + 2 is the first one refused; however deep the parameters go, no more
  // workers start than the levels below it.
  for (int levels : {FeatureCallDepth::kMaxDepth + 2, 200}) {
    SCOPED_TRACE(levels);
    mLog.Clear();
    PropertyList result;
    EXPECT_EQ(1, Ingest(NestedIngestParameters(mFiles, folder.images[0], 1, levels), result));
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_EQ(1u, mLog.Count("feature calls nested deeper than 64 levels: the call is refused"));
    // With a limit of 64, levels 1 to 65 run at depths 0 to 64 and start one worker each; level 66
    // would run at depth 65 and is refused. That refusal ends the worker of level 65, whose call
    // then answers 1 and ends the worker of level 64, and so on up to the top. Both log lines
    // therefore appear 65 times, for 66 levels as well as for 200.
    const size_t started = static_cast<size_t>(FeatureCallDepth::kMaxDepth) + 1;
    EXPECT_EQ(started, mLog.Count("Start with thread"));
    EXPECT_EQ(started, mLog.Count("ended before taking a file (1)"));
    EXPECT_TRUE(MadeFiles(inputs).empty());
    // Every level has to give its depth back, also on the way out of a refusal. A count left over
    // on this thread would make later calls start deeper and be refused too early.
    EXPECT_EQ(0, FeatureCallDepth::Current());
  }
}

TEST_F(StillImageIngestTest, AWorkerWithoutACacheIsLeftOutOfTheJoin) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {3});
  FileFault fault;
  fault.operations = FileOperationBit(FileOperation::kOpen);
  fault.failAt = 1;  // the first file opened is a worker's new cache
  PropertyList result;
  QorError answer = 1;
  {
    FileFaultInjector::Scope scope(fault);
    answer = Ingest(FolderParameters(folder.path, 2), result);
  }
  // Only one open fails, since the fault is not sticky. The other worker still takes all three
  // paths from the shared queue, so losing a worker costs no image and the call succeeds.
  EXPECT_EQ(0, answer);
  EXPECT_EQ(1u, mLog.Count("Failed to open datacache"));
  EXPECT_EQ(3, QT::Int32Of(result, QOR_INGEST_KEY_DATACACHE_SAMPLES));
  EXPECT_EQ(3u, QT::ReadStillTarget(mTarget).records.size());
}

TEST_F(StillImageIngestTest, RecordsAreFetchedFromTheNewFileOnEveryConnection) {
  const std::string empty = mFiles.MakeFolder("empty");
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {3});
  PropertyList fetch;
  fetch.AddStringNamed(QOR_FETCH_KEY_DATA_CACHE_PATH, mTarget.c_str());
  fetch.AddStringNamed(QOR_FETCH_KEY_UID, QT::kStillUID);
  // Fetches through the feature call on the given connector, so the count is what that connection
  // sees, not what a fresh read of the file would give.
  auto fetched = [&](const std::shared_ptr<Connector>& inConnector) {
    PropertyList response;
    EXPECT_EQ(0, inConnector->CallFeatureAlgorithmSync(nullptr, QOR_FEATURE_FETCH_FROM_DATACACHE,
                                                       fetch, response, nullptr));
    return QT::Int32Of(response, QOR_FETCH_KEY_FILE_MAP_ITEMS);
  };
  PropertyList response;
  ASSERT_EQ(0, mConnector->CallFeatureAlgorithmSync(nullptr, QOR_FEATURE_STILL_IMAGE_INGEST,
                                                    FolderParameters(empty, 2), response,
                                                    nullptr));
  // This fetch is needed for the later check: it gives the connection a view of the empty target.
  // Without it there would be no earlier view that could wrongly survive the replacement.
  EXPECT_EQ(0, fetched(mConnector));

  PropertyList again = FolderParameters(folder.path, 2);
  again.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
  ASSERT_EQ(0, mConnector->CallFeatureAlgorithmSync(nullptr, QOR_FEATURE_STILL_IMAGE_INGEST,
                                                    again, response, nullptr));
  EXPECT_EQ(3, QT::Int32Of(response, QOR_INGEST_KEY_DATACACHE_SAMPLES));
  EXPECT_EQ(3, fetched(mConnector)) << "the connection's earlier view was dropped";
  std::shared_ptr<Connector> other = Connector::Create();
  EXPECT_EQ(3, fetched(other));
  // The second connector drops its tasks before the test ends, as the fixture's destructor does
  // for its own, because the manager is destroyed right after the test.
  other->ClearTasks();
}

// ---- Reliability ----------------------------------------------------------------------------------

// Counts the image files the workers have begun to read, and cancels through the host's table
// once a given number of them has begun.
class CancelAtImage {
 public:
  // Both the progress table and the fault hook keep a pointer to this object, so it must not be
  // copied or moved and has to outlive the ingest and the fault scope that use it.
  CancelAtImage(std::string inFolder, size_t inK) : mFolder(std::move(inFolder)), mK(inK) {
    mSuite.context = this;
    mSuite.IsAborted = &CancelAtImage::Aborted;
    mSuite.BeginStep = [](IProgressStatusSuite*, UInt64, SInt64) {};
    // Step ignores the amount and gives the same answer as IsAborted, so the cancel is seen
    // whichever of the two the call asks first.
    mSuite.Step = [](IProgressStatusSuite* inSuite, SInt64) { return Aborted(inSuite); };
    mSuite.EndStep = [](IProgressStatusSuite*) {};
    mFault.operations = FileOperationBit(FileOperation::kOpen);
    mFault.hook = &CancelAtImage::Opened;
    mFault.hookContext = this;
  }

  IProgressStatusSuite* Suite() { return &mSuite; }
  const FileFault& Fault() const { return mFault; }
  // The set holds distinct paths, so a file opened several times counts once. The lock is needed
  // because the workers' opens add to the set while the progress table reads its size.
  size_t Begun() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBegun.size();
  }

 private:
  static bool Aborted(IProgressStatusSuite* inSuite) {
    const auto* self = static_cast<CancelAtImage*>(inSuite->context);
    // The set never shrinks, so once mK files have begun the answer stays true: the cancel cannot
    // be taken back between two polls.
    return self->Begun() >= self->mK;
  }
  static void Opened(FileOperation, UInt64, const char* inPath, void* inContext) {
    auto* self = static_cast<CancelAtImage*>(inContext);
    const std::string path = inPath;
    // Only paths below the image folder count; caches and lock files opened elsewhere are ignored.
    // The test passes the folder with a trailing slash, so a neighbour such as "images2" would not
    // match, and it gives the ingest the same spelling, so that the opened paths begin the same
    // way.
    if (path.compare(0, self->mFolder.size(), self->mFolder) != 0) return;
    std::lock_guard<std::mutex> lock(self->mMutex);
    self->mBegun.insert(path);
  }

  std::string mFolder;
  size_t mK;
  IProgressStatusSuite mSuite{};
  FileFault mFault;
  mutable std::mutex mMutex;
  std::set<std::string> mBegun;
};

TEST_F(StillImageIngestTest, ACancelStopsPollingCommandsAndLeavesNothing) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {24});
  mFiles.WriteFile("out/target.bmf", "old bytes");
  const std::set<std::string> inputs = QT::FilesUnder(mFiles.Path());
  PropertyList command;
  // Ten minutes per image: the test can finish in reasonable time only if the cancel reaches
  // commands that are already running, not just the workers between two files.
  command.AddInt32Named("SleepMs", 600000);
  command.AddInt32Named("PollAbort", 1);
  PropertyList parameters = FolderParameters(folder.path + "/", 8, OneCommandChain(command));
  parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
  constexpr size_t kCancelAt = 3;
  CancelAtImage progress(folder.path + "/", kCancelAt);
  PropertyList result;
  QorError answer = 0;
  {
    FileFaultInjector::Scope scope(progress.Fault());
    answer = Ingest(parameters, result, progress.Suite());
  }
  EXPECT_EQ(12, answer);
  EXPECT_TRUE(result.IsEmpty()) << "no result keys";
  EXPECT_GE(progress.Begun(), kCancelAt);
  // When the third file begins, the cancel is pending but not yet noticed, and each of the 8
  // workers may still begin one more file. That gives at most 3 + 8 = 11 of the 24, so the rest of
  // the queue was never started.
  EXPECT_LE(progress.Begun(), kCancelAt + 8);
  EXPECT_TRUE(mLog.Contains("StillImageIngest: Aborted !"));
  EXPECT_FALSE(mLog.Contains("Concat datacaches"));
  EXPECT_EQ("old bytes", mFiles.ReadFile("out/target.bmf")) << "kept until a new one replaces it";
  std::set<std::string> made = MadeFiles(inputs);
  // The streamed text is evaluated only when the check fails, which means the set is not empty, so
  // reading its first element is valid there.
  EXPECT_TRUE(made.empty()) << *made.begin();
}

// A host table that answers a cancel at the first Step after the target appeared: the cancel
// arrives after the join has put the new target in place.
struct CancelOnceTargetExists {
  IProgressStatusSuite suite;
  std::string target;
  std::atomic<int> cancels{0};

  explicit CancelOnceTargetExists(std::string inTarget) : target(std::move(inTarget)) {
    // The table holds plain function pointers, so the lambdas capture nothing and find this object
    // through the context. For that reason it has to stay where it was built. IsAborted always
    // answers false, which leaves Step as the only source of a cancel.
    suite.context = this;
    suite.IsAborted = [](IProgressStatusSuite*) { return false; };
    suite.BeginStep = [](IProgressStatusSuite*, UInt64, SInt64) {};
    suite.Step = [](IProgressStatusSuite* inSuite, SInt64) {
      auto* self = static_cast<CancelOnceTargetExists*>(inSuite->context);
      if (!std::filesystem::exists(self->target)) return false;
      ++self->cancels;
      return true;
    };
    suite.EndStep = [](IProgressStatusSuite*) {};
  }
};

TEST_F(StillImageIngestTest, ACancelAfterTheTargetIsInPlaceIsIgnored) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {3});
  CancelOnceTargetExists progress(mTarget);
  IProgressStatusSuite* table = &progress.suite;
  PropertyList options;
  // The option's value is the address of the table, not its content, so the table has to stay
  // alive while calls on this connector use it.
  options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
  mConnector->SetHostCallbacks(nullptr, &options);
  PropertyList response;
  // This goes through the connector instead of the Ingest helper because the cancel has to hit the
  // feature call around the ingest. Its own progress step, after the join, is the first one to
  // find the target.
  EXPECT_EQ(0, mConnector->CallFeatureAlgorithmSync(nullptr, QOR_FEATURE_STILL_IMAGE_INGEST,
                                                    FolderParameters(folder.path + "/", 2),
                                                    response, nullptr));
  EXPECT_EQ(1, progress.cancels.load()) << "the feature call's own step saw the new target";
  EXPECT_EQ(3, QT::Int32Of(response, QOR_INGEST_KEY_DATACACHE_SAMPLES));
  EXPECT_EQ(0, QT::Int32Of(response, QOR_INGEST_KEY_INGEST_ERROR_COUNT));
  EXPECT_EQ(3u, QT::ReadStillTarget(mTarget).records.size());
  EXPECT_TRUE(mLog.Contains("the cancel came after the work was complete; it is ignored"));
}

// ---- One writer of the target at a time ------------------------------------------------------

// Another writer holds the target: a writer with an uncommitted sample on an existing target, or
// a bare lock on a missing one. The call changes nothing, and that writer's sample is kept.
TEST_F(StillImageIngestTest, ATargetAnotherWriterHoldsAnswers3AndStaysAsItWas) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {2});
  const UTF8String target(mTarget.c_str());
  const UTF8String otherUid("other.writer");
  // The call answers 3 and leaves every file as it found it.
  auto expectRefused = [&](const PropertyList& inParameters) {
    const std::set<std::string> before = QT::FilesUnder(mFiles.Path());
    mLog.Clear();
    PropertyList result;
    EXPECT_EQ(3, Ingest(inParameters, result));
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_TRUE(mLog.Contains(mTarget + " is being written by another task"));
    EXPECT_FALSE(mLog.Contains("Start with thread"));
    EXPECT_EQ(before, QT::FilesUnder(mFiles.Path())) << "nothing is left behind or deleted";
  };
  // Without deletion an existing target would normally be kept with answer 0. Answering 3 in both
  // rounds shows that the writer's hold on the target is noticed before that choice is made.
  for (bool deletion : {false, true}) {
    SCOPED_TRACE(deletion);
    PropertyList parameters = FolderParameters(folder.path);
    parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, deletion);
    {
      SCOPED_TRACE("an open writer with changes");
      PropertyList made;
      // Makes a real cache for the writer to open. The second round needs it again, because the
      // lock case below removes the target at the end of the first.
      ASSERT_EQ(0, Ingest(FolderParameters(folder.path), made));
      DataCacheEx writer;
      ASSERT_TRUE(writer.Open(target, false));
      // The sample has its own UID and is not committed yet, so the file on disk still has its old
      // bytes. They are read after this step and have to be the same after the refused call; the
      // sample reaches the file only with the Commit below.
      ASSERT_TRUE(writer.AddSampleData(otherUid, AvTime(7.0), 0, nullptr));
      const std::string old = mFiles.ReadFile("out/target.bmf");
      expectRefused(parameters);
      EXPECT_EQ(old, mFiles.ReadFile("out/target.bmf"));
      EXPECT_TRUE(writer.Commit());
      DataCacheEx reader;
      SInt32 error = 0;
      // The writer is still open here, so this reader must not need the writer's lock. Finding
      // both UIDs shows that the commit added the sample beside the ingest's records instead of
      // replacing them.
      ASSERT_TRUE(reader.OpenWithoutRecovery(target, &error));
      EXPECT_TRUE(reader.HasUid(otherUid)) << "the writer's sample is kept";
      EXPECT_TRUE(reader.HasUid(UTF8String(QT::kStillUID)));
    }
    {
      SCOPED_TRACE("a held lock on a missing target");
      std::filesystem::remove(mTarget);
      FileLock lock;
      // The lock's name is taken from DataCacheEx, so this is the very lock that writers of the
      // target ask for. The open writer above ended with its block; otherwise this could not be
      // acquired.
      ASSERT_EQ(FileLock::Result::kLocked, lock.Acquire(DataCacheEx::MakeLockFileName(target)));
      expectRefused(parameters);
      EXPECT_FALSE(std::filesystem::exists(mTarget));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(mTarget + ".lock"));
}

// A host table that, at its first call, tries a job's open of the target: the call is running
// then, between its look at the target and its final move.
struct OpenTargetDuringTheCall {
  IProgressStatusSuite suite;
  UTF8String target;
  std::mutex mutex;
  int tries = 0;
  // Starts as true, so the later check that the open was refused cannot pass merely because it was
  // never tried.
  bool opened = true;
  SInt32 error = 0;

  explicit OpenTargetDuringTheCall(const std::string& inTarget) : target(inTarget.c_str()) {
    suite.context = this;
    suite.IsAborted = [](IProgressStatusSuite* inSuite) { return Try(inSuite); };
    suite.BeginStep = [](IProgressStatusSuite* inSuite, UInt64, SInt64) { Try(inSuite); };
    suite.Step = [](IProgressStatusSuite* inSuite, SInt64) { return Try(inSuite); };
    suite.EndStep = [](IProgressStatusSuite*) {};
  }
  static bool Try(IProgressStatusSuite* inSuite) {
    auto* self = static_cast<OpenTargetDuringTheCall*>(inSuite->context);
    std::lock_guard<std::mutex> lock(self->mutex);
    // Only the first call tries the open, and the mutex keeps that true if the table is called
    // from several threads. The writer ends with this block, so even an open that wrongly
    // succeeded would not hold the target up to the ingest's final move.
    if (self->tries++ == 0) {
      DataCacheEx writer;
      self->opened = writer.OpenForJob(self->target, &self->error);
    }
    return false;
  }
};

TEST_F(StillImageIngestTest, AWriterOfTheTargetAnswers3WhileTheCallRuns) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {3});
  mFiles.WriteFile("out/target.bmf", "old bytes");
  PropertyList parameters = FolderParameters(folder.path, 2);
  parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
  OpenTargetDuringTheCall progress(mTarget);
  PropertyList result;
  EXPECT_EQ(0, Ingest(parameters, result, &progress.suite));
  ASSERT_GE(progress.tries, 1);
  EXPECT_FALSE(progress.opened);
  EXPECT_EQ(3, progress.error);
  EXPECT_TRUE(mLog.Contains(mTarget + " is being written by another task"));
  EXPECT_EQ(3u, QT::ReadStillTarget(mTarget).records.size());
  // This has to be checked before the open below, which takes the target's lock again to show that
  // it is free.
  EXPECT_FALSE(std::filesystem::exists(mTarget + ".lock")) << "the call gave the lock up";
  DataCacheEx writer;
  EXPECT_TRUE(writer.OpenForJob(UTF8String(mTarget.c_str())));
}

// ---- Replacing the target, and what a call that died leaves ----------------------------------

// The work folders a process made in a folder (their names carry its process identifier).
std::vector<std::string> WorkFoldersOf(const std::string& inFolder, pid_t inPid) {
  // The underscore after the process identifier ends the number: for process 12 the start
  // "StillImageIngest_12_" does not match a folder of process 123.
  const std::string start = "StillImageIngest_" + std::to_string(inPid) + "_";
  std::vector<std::string> folders;
  std::error_code error;
  // With the error code a folder that cannot be read gives no entries instead of an exception, so
  // the answer is then an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(inFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.compare(0, start.size(), start) == 0) {
      folders.push_back(entry.path().string());
    }
  }
  return folders;
}

std::set<std::string> FilesOf(const std::vector<std::string>& inFolders) {
  std::set<std::string> files;
  for (const std::string& folder : inFolders) {
    const std::set<std::string> found = QT::FilesUnder(folder);
    files.insert(found.begin(), found.end());
  }
  return files;
}

size_t FilesIn(const std::vector<std::string>& inFolders) { return FilesOf(inFolders).size(); }

std::string TemporaryFolder() {
  UTF8String folder;
  // A fatal check cannot be used here, since it returns without a value and this function returns
  // a string. After a failure the test goes on with whatever the folder then holds.
  EXPECT_TRUE(FileStream::GetSpecialPath(kSpecialPath_Temp, folder));
  return folder.c_str();
}

void KillBeforeOperation(FileOperation, UInt64 inIndex, const char*, void* inContext) {
  // SIGKILL cannot be caught, so no destructor or cleanup runs: files and locks are left as after
  // a crash.
  if (inIndex == *static_cast<UInt64*>(inContext)) std::raise(SIGKILL);
}

TEST_F(StillImageIngestTest, DeleteDataCacheKeepsTheOldTargetUntilTheNewOneReplacesIt) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {3});
  // One worker and a fixed list keep the order of file operations repeatable. The rounds below
  // count on this, as they aim at an operation by the number it had in the counting run.
  PropertyList parameters = ListParameters(folder.images, 1);
  parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
  mFiles.WriteFile("out/target.bmf", "old bytes");
  const std::set<std::string> inputs = QT::FilesUnder(mFiles.Path());
  // The file operations of one uninterrupted call.
  UInt64 operations = 0;
  // Which rename, among the renames, is the final move over the target.
  struct FinalMove {
    std::string target;
    UInt64 renames = 0;
    UInt64 final = 0;
  } move{mTarget};
  {
    FileFault count;
    count.hook = [](FileOperation inOperation, UInt64, const char* inPath, void* inContext) {
      auto& seen = *static_cast<FinalMove*>(inContext);
      if (inOperation != FileOperation::kRename) return;
      // Renames get a count of their own because the later fault selects only renames and counts
      // only those. If the third rename is the last one that names the target, final is 3 and
      // failAt = 3 hits exactly that move.
      ++seen.renames;
      if (seen.target == inPath) seen.final = seen.renames;
    };
    count.hookContext = &move;
    FileFaultInjector::Scope scope(count);
    PropertyList result;
    ASSERT_EQ(0, Ingest(parameters, result));
    operations = FileFaultInjector::CountedOperations();
  }
  // A very small count would mean that the hooks did not see the ingest's work, and the loop over
  // all operations would then prove next to nothing.
  ASSERT_GT(operations, 10u);

  // A failure at any one operation: 0 with the new target, or another answer with the old one.
  // The last rename is the final move over the target.
  std::set<QorError> answers;
  for (UInt64 at = 1; at <= operations; ++at) {
    SCOPED_TRACE("operation " + std::to_string(at));
    // A round that succeeded has replaced the file, so the old bytes are put back each time.
    // Otherwise a later failure would be compared with the wrong content.
    mFiles.WriteFile("out/target.bmf", "old bytes");
    FileFault fault;
    fault.failAt = at;
    PropertyList result;
    QorError answer = 0;
    {
      FileFaultInjector::Scope scope(fault);
      answer = Ingest(parameters, result);
    }
    answers.insert(answer);
    const std::string now = mFiles.ReadFile("out/target.bmf");
    // An injected failure may still end in 0, when the call can do without the operation that
    // failed. Then the new target has to be complete; there is no third outcome with a partly
    // written file.
    if (answer == kQorError_NoError) {
      EXPECT_EQ(3u, QT::ReadStillTarget(mTarget).records.size());
    } else {
      EXPECT_EQ("old bytes", now);
      EXPECT_TRUE(result.IsEmpty());
    }
    // What a failed deletion left lies in the call's work folders; the next call reclaims it.
    if (!MadeFiles(inputs).empty()) {
      PropertyList again;
      ASSERT_EQ(0, Ingest(parameters, again));
      EXPECT_TRUE(MadeFiles(inputs).empty());
    }
  }
  // At least two different answers must have come up. If every round answered the same, the faults
  // would have exercised only one of the two branches above.
  EXPECT_GT(answers.size(), 1u);

  // The final move refused: 3, the old target as it was.
  mLog.Clear();
  mFiles.WriteFile("out/target.bmf", "old bytes");
  FileFault refuse;
  refuse.operations = FileOperationBit(FileOperation::kRename);
  refuse.failAt = move.final;
  ASSERT_GT(move.final, 0u);
  PropertyList result;
  QorError answer = 0;
  {
    FileFaultInjector::Scope scope(refuse);
    answer = Ingest(parameters, result);
  }
  EXPECT_EQ(3, answer);
  EXPECT_TRUE(mLog.Contains("could not move"));
  EXPECT_EQ("old bytes", mFiles.ReadFile("out/target.bmf"));
  EXPECT_TRUE(MadeFiles(inputs).empty());

  // A kill at a spread of operations leaves the old or the new target, never none; the next
  // call reclaims what the dead one left.
  const UInt64 stride = operations / 12 + 1;
  // The stride is larger than a twelfth of the count, so there are at most 12 forks. With 60
  // operations it is 6, and the kills come before operations 1, 7, 13 and so on up to 55.
  for (UInt64 at = 1; at <= operations; at += stride) {
    SCOPED_TRACE("killed before operation " + std::to_string(at));
    mFiles.WriteFile("out/target.bmf", "old bytes");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FileFault fault;
      fault.hook = &KillBeforeOperation;
      fault.hookContext = &at;
      // The fault is armed without a scope because the child never leaves this block normally: it
      // is killed, or it ends with _exit. That also keeps the fixture's destructors and the test
      // framework's report from running a second time in the child.
      FileFaultInjector::Arm(fault);
      PropertyList childResult;
      const QorError childAnswer = StillImageIngest(mConnector, nullptr, parameters, childResult);
      ::_exit(childAnswer == kQorError_NoError ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(std::filesystem::exists(mTarget));
    const std::string left = mFiles.ReadFile("out/target.bmf");
    // The target is opened as a cache only if it does not hold the old bytes, which are not a
    // cache. Anything but these two states, such as a target with fewer records, fails.
    EXPECT_TRUE(left == "old bytes" || QT::ReadStillTarget(mTarget).records.size() == 3u);
    PropertyList again;
    ASSERT_EQ(0, Ingest(parameters, again));
    EXPECT_TRUE(MadeFiles(inputs).empty()) << "the dead call's files";
  }
}

TEST_F(StillImageIngestTest, TheFilesOfADeadCallAreReclaimedAndALiveHostsAreNot) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {4});
  const std::set<std::string> inputs = QT::FilesUnder(mFiles.Path());
  const std::string temporary = TemporaryFolder();
  const std::string targetFolder = mFiles / "out";
  // A host whose command sleeps on its first image until it is killed.
  PropertyList sleeping;
  // The command is not told to poll for a cancel and sleeps for ten minutes, so each host is still
  // in the middle of its work when it is inspected or killed.
  sleeping.AddInt32Named("SleepMs", 600000);
  auto startHost = [&](const std::string& inTarget) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      PropertyList childResult;
      StillImageIngest(mConnector, nullptr,
                       FolderParameters(folder.path, 2, OneCommandChain(sleeping), inTarget),
                       childResult);
      ::_exit(0);
    }
    return pid;
  };
  // Until both work folders exist and the temporary one holds all it will while the commands
  // sleep: its lock file and, for each of the two workers, its cache and the cache's writer lock.
  auto waitForWork = [&](pid_t inPid) {
    // Waits up to about ten seconds (2000 times 5 ms). The 5 files are 1 lock file plus 2 for each
    // of the 2 workers.
    for (int i = 0; i < 2000; ++i) {
      if (WorkFoldersOf(temporary, inPid).size() == 1 &&
          WorkFoldersOf(targetFolder, inPid).size() == 1 &&
          FilesIn(WorkFoldersOf(temporary, inPid)) >= 5) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  // Each host writes a target of its own, and the call made later writes a third. With a shared
  // target the second writer would be refused with 3 and make no work folders.
  const pid_t live = startHost(mFiles / "out/live.bmf");
  const pid_t dead = startHost(mFiles / "out/dead.bmf");
  ASSERT_GT(live, 0);
  ASSERT_GT(dead, 0);
  ASSERT_TRUE(waitForWork(live));
  ASSERT_TRUE(waitForWork(dead));
  ::kill(dead, SIGKILL);
  int status = 0;
  // The kill takes effect at some later moment. Waiting for the process makes sure that it is gone
  // and its locks are released before the next call decides whose folders are abandoned.
  ASSERT_EQ(dead, ::waitpid(dead, &status, 0));
  // A live host may still be opening its workers' caches: what it has now must stay.
  const std::set<std::string> liveFiles = FilesOf(WorkFoldersOf(temporary, live));
  ASSERT_GE(FilesIn(WorkFoldersOf(temporary, dead)), 3u) << "the dead call's files stay for now";

  PropertyList result;
  ASSERT_EQ(0, Ingest(FolderParameters(folder.path, 2), result));
  EXPECT_EQ(4u, QT::ReadStillTarget(mTarget).records.size());
  EXPECT_TRUE(WorkFoldersOf(temporary, dead).empty());
  EXPECT_TRUE(WorkFoldersOf(targetFolder, dead).empty());
  EXPECT_EQ(1u, WorkFoldersOf(temporary, live).size()) << "a live host's folder is not touched";
  EXPECT_EQ(1u, WorkFoldersOf(targetFolder, live).size());
  const std::set<std::string> liveFilesAfter = FilesOf(WorkFoldersOf(temporary, live));
  // The earlier files have to be a subset, not an exact match, because the live host may have
  // added some since. std::includes needs both ranges sorted, which std::set gives.
  EXPECT_TRUE(std::includes(liveFilesAfter.begin(), liveFilesAfter.end(), liveFiles.begin(),
                            liveFiles.end()));
  EXPECT_TRUE(WorkFoldersOf(temporary, ::getpid()).empty()) << "this call removed its own";

  ::kill(live, SIGKILL);
  ASSERT_EQ(live, ::waitpid(live, &status, 0));
  PropertyList again;
  PropertyList parameters = FolderParameters(folder.path, 2);
  // The target exists from the call before. Without the deletion this call would keep it and
  // ingest nothing.
  parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
  ASSERT_EQ(0, Ingest(parameters, again));
  EXPECT_TRUE(WorkFoldersOf(temporary, live).empty());
  EXPECT_TRUE(WorkFoldersOf(targetFolder, live).empty());
  // A killed writer's lock file stays, empty and unlocked, for the next writer of its target.
  EXPECT_EQ((std::set<std::string>{mTarget, mFiles / "out/dead.bmf.lock",
                                   mFiles / "out/live.bmf.lock"}),
            MadeFiles(inputs));
}

TEST_F(StillImageIngestTest, ACutJpegIsOneErrorAmongTwenty) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {19, true});
  PropertyList result;
  ASSERT_EQ(0, Ingest(FolderParameters(folder.path, 4), result));
  EXPECT_EQ(1, QT::Int32Of(result, QOR_INGEST_KEY_INGEST_ERROR_COUNT));
  // The cut file is in both counts: 19 intact images and the cut one give 20 samples, and the cut
  // one is the single error. A file that cannot be decoded neither loses its record nor fails the
  // call.
  EXPECT_EQ(20, QT::Int32Of(result, QOR_INGEST_KEY_DATACACHE_SAMPLES));
  EXPECT_EQ(1u, mLog.Count("could not decode"));
  const QT::StillTarget target = QT::ReadStillTarget(mTarget);
  ASSERT_EQ(20u, target.records.size());
  size_t intact = 0;
  for (const QT::StillRecord& record : target.records) {
    if (record.fileName == Normalized(folder.cutJpeg)) {
      EXPECT_EQ(8, QT::Int32Of(record.daBytes, QOR_RECORD_KEY_IMAGE_ERROR));
      EXPECT_EQ(-1, record.width);
      EXPECT_EQ(-1, record.height);
      continue;
    }
    // The checksum the command saw is compared with one decoded afresh by the test, so pixels
    // mixed up between the four workers would show. The intact records are counted as well: 20
    // records less the cut one must give 19.
    EXPECT_EQ(QT::DecodedChecksum(record.fileName), QT::Int32Of(record.daBytes, "Checksum"))
        << record.fileName;
    if (QT::DecodedChecksum(record.fileName) == QT::Int32Of(record.daBytes, "Checksum")) ++intact;
  }
  EXPECT_EQ(19u, intact);
}

TEST_F(StillImageIngestTest, EightWorkersGiveTheRecordsOfOne) {
  const QT::ImageFolder folder =
      MakeImageFolder(mFiles, "images", {36, true, true, true, true});
  auto ingest = [&](SInt32 inWorkers) {
    PropertyList parameters = FolderParameters(folder.path, inWorkers);
    parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
    PropertyList result;
    EXPECT_EQ(0, Ingest(parameters, result));
    const QT::StillTarget target = QT::ReadStillTarget(mTarget);
    std::set<SInt32> threads;
    for (size_t i = 0; i < target.records.size(); ++i) {
      EXPECT_EQ(static_cast<SInt64>(i), target.records[i].seconds);
      // A record whose file failed has no "Thread" entry and reads as the default 0, which is
      // erased below. The thread count is checked only as an upper limit, because a worker may
      // find the queue empty and take no file at all.
      threads.insert(QT::Int32Of(target.records[i].daBytes, "Thread", 0));
    }
    threads.erase(0);  // records without a command (the failed files)
    EXPECT_LE(threads.size(), static_cast<size_t>(inWorkers));
    EXPECT_EQ(static_cast<SInt64>(target.records.size()), target.processNextSeconds);
    return QT::RecordLines(target);
  };
  const std::multiset<std::string> one = ingest(1);
  // 36 images, the cut JPEG and the text file; the sub-folder and the link give no record.
  EXPECT_EQ(38u, one.size());
  // The records are compared as a multiset: with eight workers their order depends on timing, but
  // each has to appear exactly as often as with one worker.
  EXPECT_EQ(one, ingest(8));
}

TEST_F(StillImageIngestTest, TheFolderIsReadAsAskedAndLinksAreNeverEntered) {
  const QT::ImageFolder folder = MakeImageFolder(mFiles, "images", {2, false, true, true, true});
  std::set<std::string> top;
  for (const std::string& image : folder.images) top.insert(Normalized(image));
  // The text file belongs to the expected names although it is no image: every file found in the
  // folder gets a record, decoded or not. With two images the plain walk therefore expects 3
  // names, and the recursive one 4, with the inner image added.
  top.insert(Normalized(folder.textFile));
  std::set<std::string> deep = top;
  deep.insert(Normalized(folder.innerImage));
  struct WalkCase {
    bool useIterator;
    bool recursive;
    std::set<std::string> files;
  };
  const std::vector<WalkCase> cases = {
      {true, false, top}, {true, true, deep}, {false, false, top}, {false, true, deep}};
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(std::string(c.useIterator ? "iterator" : "listing") +
                 (c.recursive ? ", recursive" : ""));
    PropertyList parameters = FolderParameters(folder.path, 2);
    parameters.AddBoolNamed(QOR_INGEST_KEY_DELETE_DATA_CACHE, true);
    parameters.AddBoolNamed(QOR_INGEST_KEY_USE_FILE_ITERATOR, c.useIterator);
    parameters.AddBoolNamed(QOR_INGEST_KEY_SCAN_RECURSIVE, c.recursive);
    PropertyList result;
    ASSERT_EQ(0, Ingest(parameters, result));
    std::set<std::string> files;
    for (const QT::StillRecord& record : QT::ReadStillTarget(mTarget).records) {
      files.insert(record.fileName);
    }
    EXPECT_EQ(c.files, files);
  }
}

// ---- RunCommandsFromParameters --------------------------------------------------------------------

TEST_F(StillImageIngestTest, NoCommandMeansNoCall) {
  PropertyList parameters;
  parameters.AddInt32Named("NotANode", 3);
  parameters.AddNodeNamed("Empty", PropertyList());
  // There are three ways of having no command: the key is missing, its value is not a node, or its
  // node is empty. Each answers 0. The output starts with one entry, so clearing it would be
  // noticed as well as adding to it.
  for (const char* key : {"Absent", "NotANode", "Empty"}) {
    SCOPED_TRACE(key);
    PropertyList output("Kept%i", 1);
    EXPECT_EQ(0, RunCommandsFromParameters(UTF8String("test.code"), mConnector, key, parameters,
                                           nullptr, output));
    EXPECT_EQ(PropertyList("Kept%i", 1), output);
  }
  EXPECT_EQ(0u, mConnector->GetTaskCount()) << "no feature call was made";
}

TEST_F(StillImageIngestTest, ACommandsResponseIsAppendedAndItsAnswerPassedOn) {
  PropertyList parameters;
  parameters.AddNodeNamed("Go", PropertyList("Code%i", 0));
  parameters.AddNodeNamed("Fail", PropertyList("Code%i", 1));
  PropertyList output("Kept%i", 1);
  EXPECT_EQ(0, RunCommandsFromParameters(UTF8String("test.code"), mConnector, "Go", parameters,
                                         nullptr, output));
  // The entry that was there before the call is still found, so the response is added to the
  // output rather than put in its place.
  EXPECT_EQ(1, QT::Int32Of(output, "Kept"));
  EXPECT_EQ("code", QT::StringOf(output, "Answer"));
  EXPECT_EQ(0, QT::Int32Of(output, "Code"));

  // A failure's response is kept, its error included; the extra properties follow the command's.
  PropertyList failed;
  const PropertyList extra("Code%iExtra%i", 7, 2);
  // Both lists hold "Code": 1 in the command and 7 in the extra properties. A lookup by name finds
  // the first, so the answer of 1 shows that the extra ones were added behind. In the opposite
  // order the command would have answered 7.
  EXPECT_EQ(1, RunCommandsFromParameters(UTF8String("test.code"), mConnector, "Fail", parameters,
                                         &extra, failed));
  EXPECT_EQ(1, QT::Int32Of(failed, "Code")) << "the command's own parameters come first";
  EXPECT_EQ(1, QT::Int32Of(failed, "QorError"));
}

}  // namespace
}  // namespace QOR
