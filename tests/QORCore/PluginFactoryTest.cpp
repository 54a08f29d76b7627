// PluginFactory: loading and binding a real plug-in library, the order of the calls it sees, its
// refusals, instance creation and the end of a factory that still has instances.
#include "PluginFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ModuleDescription.h"
#include "ModuleInstance.h"
#include "PluginInstance.h"
#include "PluginTestSupport.h"

namespace QOR {
namespace {

using Test::LogCapture;
using Test::PluginFolder;
using Test::TestPluginLibrary;

// The refusal cases keep the default UID even though they load other variants. The two tests whose
// variant library answers a UID of its own pass that UID instead.
std::shared_ptr<ModuleDescription> Describe(const std::string& inPath,
                                            const char* inUID = TESTPLUGIN_UID_ECHO) {
  return std::make_shared<ModuleDescription>(inUID, "Test", inPath);
}

// Members are built in this order and destroyed in reverse, so the log is captured before a
// library is installed and until the folder has gone. Factories and probes are locals of the test
// body and end before both.
class PluginFactoryTest : public ::testing::Test {
 protected:
  LogCapture mLog;
  PluginFolder mPlugins;
};

TEST_F(PluginFactoryTest, LoadHandsTheLogCallbackFirstThenInitialisesOnce) {
  const std::string path = mPlugins.Install("testplugin", "plugin.dll");
  // Opened before the factory and kept to the end of the test, so calls made inside Create are on
  // record when the log is read.
  TestPluginLibrary library(path);

  std::shared_ptr<PluginFactory> factory;
  ASSERT_EQ(PluginFactory::Create(Describe(path), factory), kQorError_NoError);
  ASSERT_TRUE(factory);

  // The order is the point: the plug-in logs a line while it initialises, and that line can reach
  // the sink only if the callback was handed over first.
  EXPECT_EQ(library.CallLog(), (std::vector<std::string>{
                                   "WPluginSetGetLogProcessorSuiteCallback_1",
                                   "WPluginInitialize_1",
                               }));
  // The callback the library received answers the sink that is active now.
  EXPECT_EQ(mLog.Count(TESTPLUGIN_INIT_LOG_TEXT), 1u);
  EXPECT_EQ(PluginFactory::GetLogProcessorCallback(), mLog.Suite());
  EXPECT_EQ(factory->GetModule()->GetPath(), UTF8String(path.c_str()));
}

TEST_F(PluginFactoryTest, AnswersEveryUIDOfItsResourceByteForByte) {
  const std::string path = mPlugins.Install("testplugin", "plugin.dll");
  std::shared_ptr<PluginFactory> factory;
  ASSERT_EQ(PluginFactory::Create(Describe(path), factory), kQorError_NoError);

  // Vector equality compares element by element, so this also fixes the order of the UIDs, not
  // just the set.
  const std::vector<UTF8String> expected = {TESTPLUGIN_UID_ECHO, TESTPLUGIN_UID_RECURSE,
                                            TESTPLUGIN_UID_CODE, TESTPLUGIN_UID_ANALYZER,
                                            TESTPLUGIN_UID_SILENT};
  EXPECT_EQ(factory->GetUIDs(), expected);
  for (const UTF8String& uid : expected) EXPECT_TRUE(factory->HasUID(uid)) << uid.c_str();
  // Near misses of test.echo: other case, a trailing space, one letter short, the empty string and
  // a longer UID that starts with it. A lookup that folded case, trimmed or matched prefixes would
  // accept one of them.
  for (const char* uid : {"TEST.ECHO", "test.echo ", "test.ech", "", "test.echo.alias"}) {
    EXPECT_FALSE(factory->HasUID(uid)) << uid;
  }
}

struct RefusalCase {
  const char* variant;  // null: a file that is no library
  QorError expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase. The null variant needs its own text because streaming a null char pointer is
// undefined; that case prints not_a_library_answers_10.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << (c.variant != nullptr ? c.variant : "not_a_library") << "_answers_" << c.expected;
}

class PluginFactoryRefusalTest : public PluginFactoryTest,
                                 public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PluginFactoryRefusalTest, RefusesWithoutInitialisingOrTerminating) {
  const RefusalCase& refusal = GetParam();
  std::string path;
  if (refusal.variant != nullptr) {
    path = mPlugins.Install(refusal.variant, "plugin.dll");
  } else {
    // Carries the two-byte signature of a Windows executable and nothing usable after it, so the
    // refusal has to come from the attempt to load it.
    path = mPlugins.WriteFile("plugin.dll", "MZ this is no library");
  }
  std::unique_ptr<TestPluginLibrary> library;
  // A probe needs a loadable library, so the junk file goes without one and the checks on calls
  // below are skipped for it.
  if (refusal.variant != nullptr) library = std::make_unique<TestPluginLibrary>(path);

  std::shared_ptr<PluginFactory> factory;
  EXPECT_EQ(PluginFactory::Create(Describe(path), factory), refusal.expected);
  EXPECT_FALSE(factory);
  if (library) {
    // Loaded and released again, but never called.
    EXPECT_TRUE(library->CallLog().empty());
    EXPECT_EQ(library->Counts().initialize, 0);
    EXPECT_EQ(library->Counts().terminate, 0);
  }
  // Separates the two kinds of refusal: a file that cannot be loaded is logged once with its path,
  // while a library that loads and is then turned down must not be reported as a load failure.
  if (refusal.expected == kQorError_NotFound) {
    EXPECT_EQ(mLog.Count("QORFoundation: Failed to load: " + path), 1u);
  } else {
    EXPECT_EQ(mLog.Count("Failed to load"), 0u);
  }
}

// The three library variants load and are refused for what they lack or answer; the null entry is
// refused by the load itself.
INSTANTIATE_TEST_SUITE_P(
    Variants, PluginFactoryRefusalTest,
    ::testing::Values(RefusalCase{"testplugin_nosdk", kQorError_PluginIncomplete},
                      RefusalCase{"testplugin_nouids", kQorError_PluginNotAvailable},
                      RefusalCase{"testplugin_baduids", kQorError_PluginNotAvailable},
                      RefusalCase{nullptr, kQorError_NotFound}));

// The second call passes a null description rather than an empty path. It is refused as an invalid
// parameter, and the factory pointer is still empty after both calls.
TEST_F(PluginFactoryTest, MissingFileAnswers10AndEmptyPath2) {
  std::shared_ptr<PluginFactory> factory;
  EXPECT_EQ(PluginFactory::Create(Describe(mPlugins.Folder() + "missing.dll"), factory),
            kQorError_NotFound);
  EXPECT_EQ(mLog.Count("Failed to load: " + mPlugins.Folder() + "missing.dll"), 1u);
  EXPECT_EQ(PluginFactory::Create(nullptr, factory), kQorError_InvalidParameter);
  EXPECT_FALSE(factory);
}

TEST_F(PluginFactoryTest, CallOrderEndsWithTerminate) {
  const std::string path = mPlugins.Install("testplugin", "plugin.dll");
  // Outlives the factory below, so the terminate call can still be read from the log and the
  // counters.
  TestPluginLibrary library(path);
  {
    std::shared_ptr<PluginFactory> factory;
    ASSERT_EQ(PluginFactory::Create(Describe(path), factory), kQorError_NoError);
    {
      // This inner scope ends the instance before GetInfo is called, which is why the destroy line
      // comes ahead of the information line in the expected log.
      std::shared_ptr<PluginInstance> instance;
      ASSERT_EQ(PluginFactory::CreateInstance(factory, TESTPLUGIN_UID_CODE, instance),
                kQorError_NoError);
      ASSERT_TRUE(instance);
    }
    PluginInfo info;
    factory->GetInfo(TESTPLUGIN_UID_ECHO, &info);
  }
  // Creating an instance takes two steps, the handle first and then its suite. Terminate must come
  // last, after the handle has been destroyed.
  EXPECT_EQ(library.CallLog(), (std::vector<std::string>{
                                   "WPluginSetGetLogProcessorSuiteCallback_1",
                                   "WPluginInitialize_1",
                                   "WPluginFactoryCreate_1 test.code",
                                   "WPluginGetSuite_1 1",
                                   "WPluginFactoryDestroy_1",
                                   "WPluginFactoryGetInfo_1 test.echo",
                                   "WPluginTerminate_1",
                               }));
  const TestPluginCounts counts = library.Counts();
  EXPECT_EQ(counts.initialize, 1);
  EXPECT_EQ(counts.terminate, 1);
  EXPECT_EQ(counts.liveInstances, 0);
  EXPECT_EQ(mLog.Count(TESTPLUGIN_TERMINATE_LOG_TEXT), 1u);
  // One line from initialise and one from terminate make two; a failed assertion in the factory or
  // the instance would add a third.
  EXPECT_EQ(mLog.Entries().size(), 2u) << "only the plug-in's own lines are logged";
}

TEST_F(PluginFactoryTest, InformationRecordStartsZeroedForEveryCall) {
  const std::string path = mPlugins.Install("testplugin", "plugin.dll");
  std::shared_ptr<PluginFactory> factory;
  ASSERT_EQ(PluginFactory::Create(Describe(path), factory), kQorError_NoError);

  PluginInfo info;
  // Filled with ones so that a byte neither cleared by the factory nor written by the plug-in
  // shows up as 0xFF.
  std::memset(&info, 0xFF, sizeof(info));
  EXPECT_EQ(factory->GetInfo(TESTPLUGIN_UID_ECHO, &info), kQorError_NoError);
  // The comparison reads sizeof(info) bytes from this array, so the array must grow with
  // PluginInfo if a field is added.
  const unsigned char zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&info, zeros, sizeof(info)), 0) << "a record left alone reads as zeros";

  // Filled again, so the zeros left by the call before cannot pass for zeros written by this one.
  std::memset(&info, 0xFF, sizeof(info));
  factory->GetInfo(TESTPLUGIN_UID_ANALYZER, &info);
  EXPECT_EQ(info.audioOnly, 0);
  EXPECT_EQ(info.videoOnly, 1);
  EXPECT_EQ(info.stillImages, 0);
  EXPECT_EQ(info.needsMedia, 0);

  EXPECT_EQ(factory->GetInfo(TESTPLUGIN_UID_ECHO, nullptr), kQorError_InvalidParameter);
}

// The plug-in's own error code comes back unchanged. No handle exists after a failed create, so
// there is nothing to destroy and no suite to ask for.
TEST_F(PluginFactoryTest, FailingCreateAnswersThePluginsCodeAndDestroysNothing) {
  const std::string path = mPlugins.Install("testplugin_failcreate", "plugin.dll");
  TestPluginLibrary library(path);
  std::shared_ptr<PluginFactory> factory;
  ASSERT_EQ(PluginFactory::Create(Describe(path, "test.failcreate"), factory), kQorError_NoError);

  std::shared_ptr<PluginInstance> instance;
  EXPECT_EQ(PluginFactory::CreateInstance(factory, "test.failcreate", instance),
            TESTPLUGIN_CREATE_FAILURE);
  EXPECT_FALSE(instance);
  EXPECT_EQ(library.Counts().destroy, 0);
  EXPECT_EQ(library.Counts().getSuite, 0);
}

// The handle already exists when the suite turns out to be missing. It has to be handed back
// exactly once, or liveInstances would stay at 1.
TEST_F(PluginFactoryTest, MissingGetSuiteAnswers2AndDestroysTheHandle) {
  const std::string path = mPlugins.Install("testplugin_nosuite", "plugin.dll");
  TestPluginLibrary library(path);
  std::shared_ptr<PluginFactory> factory;
  ASSERT_EQ(PluginFactory::Create(Describe(path, "test.nosuite"), factory), kQorError_NoError);

  std::shared_ptr<PluginInstance> instance;
  EXPECT_EQ(PluginFactory::CreateInstance(factory, "test.nosuite", instance),
            kQorError_InvalidParameter);
  EXPECT_FALSE(instance);
  const TestPluginCounts counts = library.Counts();
  EXPECT_EQ(counts.create, 1);
  EXPECT_EQ(counts.destroy, 1);
  EXPECT_EQ(counts.liveInstances, 0);
}

// Ends the two objects in the wrong order on purpose: the factory goes first while the instance
// still shares its module.
TEST_F(PluginFactoryTest, FactoryEndingBeforeItsInstanceTerminatesAndKeepsTheLibraryLoaded) {
  const std::string path = mPlugins.Install("testplugin", "plugin.dll");
  std::shared_ptr<PluginInstance> instance;
  {
    std::shared_ptr<PluginFactory> factory;
    ASSERT_EQ(PluginFactory::Create(Describe(path), factory), kQorError_NoError);
    ASSERT_EQ(PluginFactory::CreateInstance(factory, TESTPLUGIN_UID_ECHO, instance),
              kQorError_NoError);
  }
  // The text stops after the file name so that the source line number in the message does not
  // matter to the test.
  EXPECT_EQ(mLog.Count("QORCore: ASSERT FAILED: mModule.use_count() == 1 -> (PluginFactory.cpp, "),
            1u);
  ASSERT_TRUE(TestPluginLibrary::IsLoaded(path));
  {
    // Scoped so that this probe's hold on the library is gone before the instance is released
    // further down.
    auto library = TestPluginLibrary::IfLoaded(path);
    ASSERT_TRUE(library);
    const TestPluginCounts counts = library->Counts();
    EXPECT_EQ(counts.terminate, 1);
    EXPECT_EQ(counts.liveInstances, 1);
  }

  {
    // Taken before the reset: the instance lets go of the library there, and the probe keeps it
    // loaded long enough to free the handle that was left behind. The scope must close before
    // IsLoaded is asked.
    auto library = TestPluginLibrary::IfLoaded(path);
    ASSERT_TRUE(library);
    instance.reset();
    EXPECT_EQ(library->FreeLiveInstances(), 1) << "its handle was never destroyed";
  }
  EXPECT_FALSE(TestPluginLibrary::IsLoaded(path)) << "the instance held the last reference";
}

}  // namespace
}  // namespace QOR
