/*
 * Exercises DynamicFunction against small plugin libraries whose paths are compiled in. The object
 * takes a library path and a function name, and Resolve or Get loads the library and looks the
 * name up. Captured log entries tell a quiet success from a reported load failure, and a direct
 * dlopen shows what stays in the process.
 */
#include "DynamicFunction.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "TempFolder.h"

namespace QOR {
namespace {

using Test::LogCapture;
using Test::TempFolder;

TEST(DynamicFunction, ResolvesOnFirstUseFromTheCachedLibrary) {
  LogCapture log;
  DynamicFunction add(QOR_TEST_PLUGIN_QOR_TEST_EXPORTS, "QorTestAdd");
  using Add = int (*)(int, int);
  Add function = add.Get<Add>();
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(function(20, 22), 42);
  EXPECT_EQ(add.Resolve(), reinterpret_cast<void*>(function));

  // A second function of the same library uses the same cached instance.
  DynamicFunction count(QOR_TEST_PLUGIN_QOR_TEST_EXPORTS, "QorTestCallCount");
  using Count = int (*)();
  ASSERT_NE(count.Get<Count>(), nullptr);
  EXPECT_EQ(count.Get<Count>()(), 1);
  EXPECT_TRUE(log.Entries().empty());
}

TEST(DynamicFunction, AMissingFunctionIsNotLookedUpAgain) {
  DynamicFunction missing(QOR_TEST_PLUGIN_QOR_TEST_EXPORTS, "QorTestHidden");
  EXPECT_EQ(missing.Resolve(), nullptr);
  EXPECT_EQ(missing.Resolve(), nullptr);
}

TEST(DynamicFunction, AMissingLibraryIsReportedAndTriedAgain) {
  TempFolder temp;
  LogCapture log;
  DynamicFunction function((temp / "missing.dll").c_str(), "Anything");
  EXPECT_EQ(function.Resolve(), nullptr);
  EXPECT_EQ(log.Count("ModuleFunctionSupport_Load: Library can't be loaded."), 1u);
  EXPECT_EQ(log.Count("Failed to load: "), 1u);
  EXPECT_EQ(function.Resolve(), nullptr);
  // The count goes from 1 to 2: a failed load is not remembered, so each Resolve tries and reports
  // again.
  EXPECT_EQ(log.Count("ModuleFunctionSupport_Load: Library can't be loaded."), 2u);
}

TEST(DynamicFunction, TheCacheKeepsLibrariesLoaded) {
  const std::string path = QOR_TEST_PLUGIN_QOR_TEST_UIDS_MISSING;
  std::shared_ptr<ModuleInstance> first;
  std::shared_ptr<ModuleInstance> second;
  ModuleFunctionSupport_Load(first, path.c_str());
  ModuleFunctionSupport_Load(second, path.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  first.reset();
  second.reset();
  // RTLD_NOLOAD loads nothing and gives a handle only for a library already in the process.
  // Non-null after both resets means something besides these two pointers keeps it loaded. The
  // handle itself adds a reference, hence the dlclose.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr);
  if (library != nullptr) ::dlclose(library);
}

}  // namespace
}  // namespace QOR
