// PluginManager: discovery, loading each library once, UID lookups, refusals, the module dump,
// rescans and concurrent use.
#include "PluginManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ModuleDescription.h"
#include "PluginFactory.h"
#include "PluginInstance.h"
#include "PluginTestSupport.h"

namespace QOR {
namespace {

using Test::LogCapture;
using Test::PluginFolder;
using Test::TestPluginLibrary;

// Fixture giving a test its own log capture, temporary plug-ins folder and manager. The
// declaration order matters: members are destroyed in reverse, so the manager goes first, while
// the folder with its libraries and the log capture still exist. Tests that need a manager to end
// earlier, or one per variant, make a local one instead.
class PluginManagerTest : public ::testing::Test {
 protected:
  // SetFolder must come before Load, which reads whatever folder is set at that moment. Calling
  // this again with another folder on the same manager is how a rescan elsewhere is tested.
  void Scan(const std::string& inFolder) {
    mManager.SetFolder(inFolder.c_str());
    mManager.Load(PluginManager::kScanDepth);
  }
  void Scan() { Scan(mPlugins.Folder()); }

  LogCapture mLog;
  PluginFolder mPlugins;
  PluginManager mManager;
};

// Two UIDs of one library must share one factory: both lookups give the same pointer, with one
// initialize but two creates.
TEST_F(PluginManagerTest, ASecondUIDOfALoadedLibraryLoadsNothingMore) {
  const std::string path = mPlugins.Install("testplugin", "testplugin.dll");
  Scan();
  std::shared_ptr<PluginInstance> echo;
  std::shared_ptr<PluginInstance> code;
  ASSERT_EQ(mManager.CreatePluginInstance(TESTPLUGIN_UID_ECHO, echo), kQorError_NoError);
  ASSERT_EQ(mManager.CreatePluginInstance(TESTPLUGIN_UID_CODE, code), kQorError_NoError);

  std::shared_ptr<PluginFactory> echoFactory;
  std::shared_ptr<PluginFactory> codeFactory;
  ASSERT_EQ(mManager.GetFactory(TESTPLUGIN_UID_ECHO, echoFactory, true), kQorError_NoError);
  // Passing false is enough here because the factory was already made by the instance calls above;
  // a missing one would give an empty pointer and fail the comparison.
  ASSERT_EQ(mManager.GetFactory(TESTPLUGIN_UID_CODE, codeFactory, false), kQorError_NoError);
  EXPECT_EQ(echoFactory, codeFactory);
  // Opened after the manager has loaded the same path, so dlopen returns the copy already in the
  // process and the counters read are those the manager's calls moved.
  TestPluginLibrary library(path);
  EXPECT_EQ(library.Counts().initialize, 1);
  EXPECT_EQ(library.Counts().create, 2);
}

// Checks the lookup at three stages: the scanned modules, the creation of an instance, and the
// factories once the library is loaded. A match that ignored case in one of them would fail here.
TEST_F(PluginManagerTest, UIDsAreComparedByteForByte) {
  mPlugins.Install("testplugin", "testplugin.dll");
  Scan();
  EXPECT_TRUE(mManager.HasModule(TESTPLUGIN_UID_ECHO));
  EXPECT_FALSE(mManager.HasModule("Test.Echo"));
  std::shared_ptr<PluginInstance> instance;
  EXPECT_EQ(mManager.CreatePluginInstance("TEST.ECHO", instance), kQorError_NotFound);
  EXPECT_FALSE(instance);
  ASSERT_EQ(mManager.CreatePluginInstance(TESTPLUGIN_UID_ECHO, instance), kQorError_NoError);
  EXPECT_FALSE(mManager.HasFactory("TEST.ECHO"));
}

TEST_F(PluginManagerTest, HasFactoryLoadsNothing) {
  const std::string path = mPlugins.Install("testplugin", "testplugin.dll");
  Scan();
  EXPECT_FALSE(mManager.HasFactory(TESTPLUGIN_UID_ECHO));
  // IsLoaded asks with RTLD_NOLOAD and closes what it gets, so the check itself neither loads the
  // library nor keeps it. Constructing a TestPluginLibrary here would load it and spoil the test.
  EXPECT_FALSE(TestPluginLibrary::IsLoaded(path));
  std::shared_ptr<PluginFactory> factory;
  EXPECT_EQ(mManager.GetFactory(TESTPLUGIN_UID_ECHO, factory, false), kQorError_NoError);
  EXPECT_FALSE(factory) << "without create a missing factory is an empty pointer";

  std::shared_ptr<PluginInstance> instance;
  ASSERT_EQ(mManager.CreatePluginInstance(TESTPLUGIN_UID_ECHO, instance), kQorError_NoError);
  EXPECT_TRUE(mManager.HasFactory(TESTPLUGIN_UID_ECHO));
  EXPECT_TRUE(mManager.HasFactory(TESTPLUGIN_UID_SILENT)) << "the same library answers it";
}

// One refusal: the variant installed beside a working library, the UID asked for, and the code
// CreatePluginInstance must answer.
struct RefusalCase {
  const char* variant;
  const char* uid;
  QorError expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case readably in failure
// messages instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.variant << "_" << c.uid << "_answers_" << c.expected;
}

class PluginManagerRefusalTest : public PluginManagerTest,
                                 public ::testing::WithParamInterface<RefusalCase> {};

// Separates refusals of the library from refusals of the instance. When the library is refused or
// no module has the UID, GetFactory fails too; when only the instance fails, the library has been
// loaded and its factory is handed out.
TEST_P(PluginManagerRefusalTest, AnswersTheManagersCode) {
  const RefusalCase& c = GetParam();
  mPlugins.Install("testplugin", "base.dll");
  mPlugins.Install(c.variant, "plugin.dll");
  Scan();
  std::shared_ptr<PluginInstance> earlier;
  ASSERT_EQ(mManager.CreatePluginInstance(TESTPLUGIN_UID_ECHO, earlier), kQorError_NoError);
  // The out pointer starts non-null so that a failing call which cleared or replaced it would be
  // noticed; an empty one could not show a reset.
  std::shared_ptr<PluginInstance> instance = earlier;
  EXPECT_EQ(mManager.CreatePluginInstance(c.uid, instance), c.expected);
  EXPECT_EQ(instance, earlier) << "out is left unchanged on failure";
  std::shared_ptr<PluginFactory> factory;
  // For example, test.nosuite expects kQorError_PluginInstanceFailed, so GetFactory must answer 0
  // with a factory set; test.nosdk expects kQorError_NotFound, so it must answer 10 with the
  // pointer still empty.
  const QorError factoryAnswer = c.expected == kQorError_PluginInstanceFailed ? 0 : 10;
  EXPECT_EQ(mManager.GetFactory(c.uid, factory, true), factoryAnswer);
  EXPECT_EQ(factory != nullptr, factoryAnswer == 0);
}

// The first variant declares test.other, so test.undeclared is unknown to the scan. The second
// does declare test.nosdk and is listed by a scan, yet is refused when its factory is requested.
// The last two get a factory but no instance.
INSTANTIATE_TEST_SUITE_P(
    Variants, PluginManagerRefusalTest,
    ::testing::Values(
        RefusalCase{"testplugin_other", "test.undeclared", kQorError_NotFound},
        RefusalCase{"testplugin_nosdk", "test.nosdk", kQorError_NotFound},
        RefusalCase{"testplugin_nosuite", "test.nosuite", kQorError_PluginInstanceFailed},
        RefusalCase{"testplugin_failcreate", "test.failcreate", kQorError_PluginInstanceFailed}));

// Creation has already succeeded when the missing suite is noticed, so the handle must be given
// back: one create is matched by one destroy although the caller receives no instance.
TEST_F(PluginManagerTest, MissingGetSuiteDestroysTheHandle) {
  const std::string path = mPlugins.Install("testplugin_nosuite", "plugin.dll");
  Scan();
  // Held from before the request, so the counters stay readable whatever the manager does with its
  // own reference.
  TestPluginLibrary library(path);
  std::shared_ptr<PluginInstance> instance;
  EXPECT_EQ(mManager.CreatePluginInstance("test.nosuite", instance),
            kQorError_PluginInstanceFailed);
  EXPECT_EQ(library.Counts().create, 1);
  EXPECT_EQ(library.Counts().destroy, 1);
}

// Five modules must remain, one per UID of testplugin, all with the same path. The upper-case
// extension in sub/plugin.DLL is accepted, while the unreadable files and the library without UIDs
// add neither a module nor an error entry.
TEST_F(PluginManagerTest, ScanPassesOverFilesThatAreNoPluginsQuietly) {
  mPlugins.WriteFile("x.dll", "not an ELF file at all");
  mPlugins.WriteFile("empty.dll", "");
  mPlugins.Install("testplugin_nouids", "nouids.dll");
  mPlugins.Install("testplugin", "sub/plugin.DLL");
  mPlugins.Install("testplugin_other", "sub/deeper/other.dll");  // below the scan depth
  Scan();
  for (const QOR::Test::CapturedEntry& entry : mLog.Entries()) {
    EXPECT_EQ(entry.flags & QOR_LOG_FLAG_ERROR, 0u) << entry.text;
  }
  auto modules = mManager.Modules();
  ASSERT_EQ(modules->size(), 5u);
  for (const auto& description : *modules) {
    EXPECT_EQ(description->GetPath(), UTF8String((mPlugins.Folder() + "sub/plugin.DLL").c_str()));
  }
  EXPECT_FALSE(mManager.HasModule("test.other"));
}

TEST_F(PluginManagerTest, DumpWithNoModulesLogsOnlyTheHeading) {
  Scan();
  // Drops what the scan logged, so that the entries counted below come from the dump alone.
  mLog.Clear();
  mManager.DumpPlugins();
  const auto entries = mLog.Entries();
  ASSERT_EQ(entries.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The prefix stops before the source line number, so edits to PluginManager.cpp do not
  // break it.
  EXPECT_EQ(entries[0].text.rfind("QORCore: PluginManager::DumpPlugins: Found items -> "
                                  "(PluginManager.cpp, ",
                                  0),
            0u)
      << entries[0].text;
  EXPECT_EQ(entries[0].flags, QOR_LOG_FLAG_INFO);
}

// The text must come out unchanged: used as a format, %s would read a missing argument and %n
// would write through one. The folder also proves the order: "b.dll" has 5 characters and
// "100%s%n" has 7, so the folder's file comes last, though a plain alphabetical sort would put it
// first.
TEST_F(PluginManagerTest, DumpListsEveryModuleAsText) {
  // A folder name with conversions in it: names, UIDs and paths are never formats.
  const std::string folder = mPlugins.MakeFolder("100%s%n");
  mPlugins.Install("testplugin_other", "100%s%n/a.dll");
  mPlugins.Install("testplugin_nosdk", "b.dll");
  mPlugins.Install("testplugin_failcreate", "c.dll");
  Scan();
  mLog.Clear();
  mManager.DumpPlugins();
  // Scan order: shorter names first, and a folder's files at the folder's place.
  const std::vector<std::string> expected = {
      "1. NoSdk with test.nosdk in " + mPlugins.Folder() + "b.dll",
      "2. FailCreate with test.failcreate in " + mPlugins.Folder() + "c.dll",
      "3. Other with test.other in " + folder + "a.dll",
  };
  const auto entries = mLog.Entries();
  ASSERT_EQ(entries.size(), 4u);
  // Entry 0 is the heading, so module i is found at entry i + 1, giving four entries for three
  // modules.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i + 1].text, "QORCore: " + expected[i]);
    EXPECT_EQ(entries[i + 1].flags, QOR_LOG_FLAG_INFO);
  }
}

TEST_F(PluginManagerTest, TheFirstLibraryInScanOrderKeepsAUID) {
  const std::string first = mPlugins.Install("testplugin", "a.dll");
  const std::string second = mPlugins.Install("testplugin", "b.dll");
  Scan();
  // Both files are the same variant with five UIDs, so the second one collides five times and is
  // reported once per UID.
  EXPECT_EQ(mLog.Count("Already existing module UID found in: " + second), 5u);
  std::shared_ptr<PluginInstance> instance;
  ASSERT_EQ(mManager.CreatePluginInstance(TESTPLUGIN_UID_CODE, instance), kQorError_NoError);
  std::shared_ptr<PluginFactory> factory;
  // The returned code is not needed: the assertion on the pointer catches both a failure and a
  // missing factory.
  mManager.GetFactory(TESTPLUGIN_UID_CODE, factory, false);
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->GetDescription()->GetPath(), UTF8String(first.c_str()));
  EXPECT_TRUE(TestPluginLibrary::IsLoaded(first));
  EXPECT_FALSE(TestPluginLibrary::IsLoaded(second));
}

// Module list and loaded factories have separate lifetimes. After scanning an empty folder the UID
// is gone from the modules, yet its factory remains and still creates instances, even for
// TESTPLUGIN_UID_CODE, which had not been requested before the rescan.
TEST_F(PluginManagerTest, ARescanKeepsLoadedFactoriesAndSnapshotsStayIntact) {
  mPlugins.Install("testplugin", "testplugin.dll");
  Scan();
  std::shared_ptr<PluginInstance> instance;
  ASSERT_EQ(mManager.CreatePluginInstance(TESTPLUGIN_UID_ECHO, instance), kQorError_NoError);
  auto before = mManager.Modules();
  ASSERT_EQ(before->size(), 5u);

  PluginFolder empty;
  Scan(empty.Folder());
  EXPECT_FALSE(mManager.HasModule(TESTPLUGIN_UID_ECHO));
  EXPECT_TRUE(mManager.Modules()->empty());
  EXPECT_EQ(before->size(), 5u) << "a snapshot taken before the rescan is left as it was";
  EXPECT_TRUE(mManager.HasFactory(TESTPLUGIN_UID_ECHO));
  EXPECT_EQ(mManager.CreatePluginInstance(TESTPLUGIN_UID_CODE, instance), kQorError_NoError);
  EXPECT_EQ(mManager.CreatePluginInstance(TESTPLUGIN_UID_ECHO, instance), kQorError_NoError);
}

TEST_F(PluginManagerTest, ALibraryThatNoLongerDeclaresTheUIDIsNotKept) {
  // The scan saw a library declaring test.other; by the time it is asked for, the file declares
  // other UIDs. The factory made from it is released, never kept, and every request answers 10.
  const std::string path = mPlugins.Install("testplugin_other", "plugin.dll");
  Scan();
  ASSERT_TRUE(mManager.HasModule("test.other"));
  // A scan leaves the library unloaded, so the file can be replaced at the same path before the
  // first request. The manager's module list still holds the old UID.
  mPlugins.Install("testplugin", "plugin.dll");

  std::shared_ptr<PluginInstance> instance;
  EXPECT_EQ(mManager.CreatePluginInstance("test.other", instance), kQorError_NotFound);
  // Asking twice shows that the refusal is not remembered as a loaded library: the second request
  // loads and terminates it again, hence the two terminate messages expected below.
  EXPECT_EQ(mManager.CreatePluginInstance("test.other", instance), kQorError_NotFound);
  EXPECT_FALSE(mManager.HasFactory("test.other"));
  EXPECT_FALSE(mManager.HasFactory(TESTPLUGIN_UID_ECHO)) << "the library was not kept";
  EXPECT_FALSE(TestPluginLibrary::IsLoaded(path));
  // Each load was terminated under the manager's lock, while the library logged from a thread of
  // its own and waited for it.
  EXPECT_EQ(mLog.Count(TESTPLUGIN_TERMINATE_LOG_TEXT), 2u);
}

TEST_F(PluginManagerTest, AFactoryRefusedForAnyReasonAnswers10) {
  // The scan saw a plug-in; by the time it is asked for, the file has lost its UID resource (14
  // from the factory) or its resource no longer parses. The manager answers 10 either way.
  for (const char* variant : {"testplugin_nouids", "testplugin_baduids"}) {
    // Folder and manager are made anew per variant, so the second round starts from a fresh path
    // and an empty manager.
    PluginFolder plugins;
    const std::string path = plugins.Install("testplugin_other", "plugin.dll");
    PluginManager manager;
    manager.SetFolder(plugins.Folder().c_str());
    manager.Load(PluginManager::kScanDepth);
    ASSERT_TRUE(manager.HasModule("test.other"));
    plugins.Install(variant, "plugin.dll");

    std::shared_ptr<PluginFactory> factory;
    std::shared_ptr<PluginInstance> instance;
    EXPECT_EQ(manager.GetFactory("test.other", factory, true), kQorError_NotFound) << variant;
    EXPECT_FALSE(factory);
    EXPECT_EQ(manager.CreatePluginInstance("test.other", instance), kQorError_NotFound);
    EXPECT_FALSE(TestPluginLibrary::IsLoaded(path)) << variant;
  }
}

// The two library references are taken outside the inner block and outlive the manager. Without
// them the libraries could be unloaded with it, and their counters and call logs would be lost
// before they are read. Merely opening a library does not count as an initialize, so the expected
// 1 is the manager's.
TEST_F(PluginManagerTest, ReleasingTheManagerTerminatesEveryLibrary) {
  const std::string first = mPlugins.Install("testplugin", "a.dll");
  const std::string second = mPlugins.Install("testplugin_other", "b.dll");
  TestPluginLibrary firstLibrary(first);
  TestPluginLibrary secondLibrary(second);
  {
    PluginManager manager;
    manager.SetFolder(mPlugins.Folder().c_str());
    manager.Load(PluginManager::kScanDepth);
    // Declared after the manager, so the last instance is released before the manager is
    // destroyed; the assignment for the second UID has already released the first.
    std::shared_ptr<PluginInstance> instance;
    ASSERT_EQ(manager.CreatePluginInstance("test.other", instance), kQorError_NoError);
    ASSERT_EQ(manager.CreatePluginInstance(TESTPLUGIN_UID_ECHO, instance), kQorError_NoError);
    EXPECT_EQ(firstLibrary.Counts().terminate, 0);
  }
  for (const TestPluginLibrary* library : {&firstLibrary, &secondLibrary}) {
    const TestPluginCounts counts = library->Counts();
    EXPECT_EQ(counts.initialize, 1);
    EXPECT_EQ(counts.terminate, 1);
    EXPECT_EQ(counts.liveInstances, 0);
    // Terminate must be the last entry, so a call into the library after its shutdown would fail
    // here.
    EXPECT_EQ(library->CallLog().back(), "WPluginTerminate_1");
  }
}

// Eight creators run against one rescanner. A rescan must replace the module list in one step: a
// creator that saw it half built would miss a UID, and a snapshot would not hold 6 modules, five
// from testplugin and one from testplugin_other.
TEST_F(PluginManagerTest, InstancesAreCreatedOnManyThreadsWhileAnotherRescans) {
  const std::string path = mPlugins.Install("testplugin", "testplugin.dll");
  mPlugins.Install("testplugin_other", "sub/other.dll");
  Scan();
  TestPluginLibrary library(path);

  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::mutex mutex;
  std::condition_variable go;
  int ready = 0;
  bool started = false;
  // Threads count failures here, and the test asserts on the total after joining them.
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::atomic<int> rescans{0};
  // Start gate for nine threads, the eight creators and the rescanner. The last to arrive opens
  // it; the flag is checked under the mutex, so a spurious or early wake-up does no harm.
  auto waitForStart = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (++ready == kThreads + 1) {
      started = true;
      go.notify_all();
    }
    go.wait(lock, [&] { return started; });
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the loop changes it while threads run; the rest is
    // captured by reference and outlives them, as they are joined before the test ends.
    threads.emplace_back([&, t] {
      waitForStart();
      for (int round = 0; round < kRounds; ++round) {
        // Alternates the libraries, with odd and even threads out of step. Over 40 rounds a thread
        // asks for each UID 20 times.
        const char* uid = (round + t) % 2 == 0 ? TESTPLUGIN_UID_ECHO : "test.other";
        std::shared_ptr<PluginInstance> instance;
        if (mManager.CreatePluginInstance(uid, instance) != kQorError_NoError) ++failures;
        if (!mManager.HasModule(TESTPLUGIN_UID_CODE)) ++failures;
        // The second half of the rounds runs only once rescans are under way.
        while (round == kRounds / 2 && rescans.load() < 3) std::this_thread::yield();
      }
    });
  }
  std::thread rescanner([&] {
    waitForStart();
    // Rescans until the creators are done, but at most so many that they cannot starve.
    for (int scan = 0; scan < 100 && !done.load(); ++scan) {
      mManager.Load(PluginManager::kScanDepth);
      auto modules = mManager.Modules();
      if (modules->size() != 6u) ++failures;
      ++rescans;
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : threads) thread.join();
  // Set after the creators are joined. They may be waiting at round 20 for three rescans, so
  // stopping the rescanner sooner could leave them waiting forever.
  done.store(true);
  rescanner.join();
  EXPECT_EQ(mManager.Modules()->size(), 6u);

  EXPECT_EQ(failures.load(), 0);
  const TestPluginCounts counts = library.Counts();
  EXPECT_EQ(counts.initialize, 1);
  EXPECT_EQ(counts.create, counts.destroy);
  // Just the echo requests reach this library: 8 * 40 / 2 = 160 creates, all destroyed by now
  // because each instance lived for one round.
  EXPECT_EQ(counts.create, kThreads * kRounds / 2);
}

}  // namespace
}  // namespace QOR
